// The tool's command table and exit codes.
#ifndef TARVEX_TOOL_COMMAND_H
#define TARVEX_TOOL_COMMAND_H

namespace tool {

// Exit codes of every command.
enum Exit : int {
    kExitOk = 0,     // done
    kExitUsage = 1,  // bad command line (message and usage on stderr)
    kExitData = 2,   // a file could not be read or written, or held bad data
};

// A command: argv[0] is the command's name, argv[1..] its arguments.
struct Command {
    const char *name;
    const char *summary;  // one line for `tarvex --help`
    int (*run)(int argc, char **argv);
};

// The table, in the order `tarvex --help` lists it, ended by a null name.
extern const Command kCommands[];

// Commands (one source file each).
int runEval(int argc, char **argv);
int runEnroll(int argc, char **argv);
int runIdentify(int argc, char **argv);
int runVerify(int argc, char **argv);
int runList(int argc, char **argv);
int runRemove(int argc, char **argv);
int runCalibrate(int argc, char **argv);

}  // namespace tool

#endif
