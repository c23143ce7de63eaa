// Command-line options of one command: "--name value", "--name=value" and
// flags, mixed with positional arguments; "--" ends the options.
#ifndef TARVEX_TOOL_OPTIONS_H
#define TARVEX_TOOL_OPTIONS_H

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace tool {

enum class Format;

struct OptionSpec {
    const char *name;     // without the dashes, e.g. "format"
    const char *valueName;  // e.g. "FORMAT"; null for a flag
    const char *help;     // one line
};

class Options {
public:
    // usage: the synopsis after "usage: tarvex ", e.g. "eval MANIFEST [OPTIONS]".
    Options(std::string usage, std::string description, std::vector<OptionSpec> specs);

    // Parses argv[1..]. Returns false with a message in error() on an unknown
    // option or a missing value. "--help" sets helpWanted().
    bool parse(int argc, char **argv);

    bool helpWanted() const { return help_; }
    const std::string &error() const { return error_; }
    bool has(const std::string &name) const { return values_.count(name) != 0; }
    std::string value(const std::string &name, const std::string &fallback = "") const;
    const std::vector<std::string> &positional() const { return positional_; }

    // What every command does first: parses argv, prints the help when it is
    // asked for, checks that there are `minArgs` to `maxArgs` positional
    // arguments (`needs` says which, e.g. "DB and NAME") and reads --format
    // into `format` when given. Returns -1 to go on, or the exit code to
    // return: `if (int rc = opts.start(...); rc >= 0) return rc;`.
    int start(int argc, char **argv, size_t minArgs, size_t maxArgs, const std::string &needs,
              Format *format = nullptr);

    // The command's help text (usage line, description, options).
    void printHelp(std::FILE *out) const;
    // "tarvex: <command>: <message>" and the usage line on stderr; returns
    // kExitUsage for `return opts.usageError("...")`.
    int usageError(const std::string &message) const;

private:
    std::string usage_, description_;
    std::vector<OptionSpec> specs_;
    std::map<std::string, std::string> values_;
    std::vector<std::string> positional_;
    std::string error_;
    bool help_ = false;
};

// Reports a data error "tarvex: <path>: <message>" on stderr and returns
// kExitData.
int dataError(const std::string &path, const std::string &message);

}  // namespace tool

#endif
