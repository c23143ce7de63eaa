/*
 * Turns a command's argv into stored option values and positional arguments, and prints its help
 * text and usage errors. A command enters through start(), which calls parse() and then checks the
 * result in a fixed order. parse() fills values_, positional_, help_ and error_, and the accessors
 * declared in the header read them afterwards, so they are of use only once parsing has run.
 * Requested help goes to stdout, while errors go to stderr and come back as an exit code.
 */
#include "options.h"

#include <cstdio>

#include "command.h"
#include "output.h"

namespace tool {

int Options::start(int argc, char **argv, size_t minArgs, size_t maxArgs, const std::string &needs,
                   Format *format) {
    if (!parse(argc, argv)) return usageError(error());
    // Tested before the argument count, so "--help" works without the positional arguments. A
    // parse error still comes first: "--help --bogus" is a usage error.
    if (helpWanted()) {
        printHelp(stdout);
        return kExitOk;
    }
    if (positional_.size() < minArgs || positional_.size() > maxArgs)
        return usageError(std::string(argv[0]) + " needs " + needs);
    // With no --format the fallback "text" is parsed, so *format is set whenever start() returns
    // -1.
    if (format != nullptr && !parseFormat(value("format", "text"), *format))
        return usageError("unknown format '" + value("format") + "' (text, csv or json)");
    return -1;
}

Options::Options(std::string usage, std::string description, std::vector<OptionSpec> specs)
    : usage_(std::move(usage)), description_(std::move(description)), specs_(std::move(specs)) {}

bool Options::parse(int argc, char **argv) {
    bool optionsDone = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Strings under three characters, such as "-" and "--", cannot be long options and are
        // sorted out here.
        if (optionsDone || a.size() < 3 || a.compare(0, 2, "--") != 0) {
            if (a == "--") {
                optionsDone = true;
                continue;
            }
            // A lone "-" stays positional. An argument such as "-5" is refused unless "--" came
            // before it.
            if (!optionsDone && a.size() > 1 && a[0] == '-') {
                error_ = "unknown option '" + a + "'";
                return false;
            }
            positional_.push_back(a);
            continue;
        }
        std::string name = a.substr(2), value;
        // Splits at the first '=' only, so "--settings=filters=30" gives the name "settings" and
        // the value "filters=30".
        const size_t eq = name.find('=');
        const bool inlineValue = eq != std::string::npos;
        if (inlineValue) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        if (name == "help") {
            help_ = true;
            continue;
        }
        const OptionSpec *spec = nullptr;
        for (const OptionSpec &s : specs_)
            if (name == s.name) spec = &s;
        if (spec == nullptr) {
            error_ = "unknown option '--" + name + "'";
            return false;
        }
        if (spec->valueName != nullptr && !inlineValue) {
            if (i + 1 >= argc) {
                error_ = "option '--" + name + "' needs a value";
                return false;
            }
            value = argv[++i];
        } else if (spec->valueName == nullptr && inlineValue) {
            error_ = "option '--" + name + "' takes no value";
            return false;
        }
        // A repeated option keeps its last value. A flag is stored with an empty string, so has()
        // detects it and value() cannot.
        values_[name] = value;
    }
    return true;
}

std::string Options::value(const std::string &name, const std::string &fallback) const {
    auto it = values_.find(name);
    return it == values_.end() ? fallback : it->second;
}

void Options::printHelp(std::FILE *out) const {
    std::fprintf(out, "usage: tarvex %s\n\n%s\n", usage_.c_str(), description_.c_str());
    if (!specs_.empty()) std::fprintf(out, "\noptions:\n");
    for (const OptionSpec &s : specs_) {
        std::string left = std::string("--") + s.name;
        if (s.valueName != nullptr) left += std::string(" ") + s.valueName;
        std::fprintf(out, "  %-24s %s\n", left.c_str(), s.help);
    }
    std::fprintf(out, "  %-24s %s\n", "--help", "show this text");
}

int Options::usageError(const std::string &message) const {
    std::fprintf(stderr, "tarvex: %s\nusage: tarvex %s\n", message.c_str(), usage_.c_str());
    return kExitUsage;
}

int dataError(const std::string &path, const std::string &message) {
    std::fprintf(stderr, "tarvex: %s: %s\n", path.c_str(), message.c_str());
    return kExitData;
}

}  // namespace tool
