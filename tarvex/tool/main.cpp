// tarvex: the library's command-line tool.
//   tarvex COMMAND [ARGS...]     tarvex --help     tarvex COMMAND --help
#include <cstdio>
#include <cstring>

#include "command.h"
#include "errors/errors.h"

namespace tool {

const Command kCommands[] = {
    {"enroll", "train a speaker from recordings and add it to a database", runEnroll},
    {"identify", "name the speaker of each recording, or say unknown", runIdentify},
    {"verify", "accept or reject a claimed speaker for each recording", runVerify},
    {"list", "list the speakers of a database", runList},
    {"remove", "remove a speaker from a database", runRemove},
    {"calibrate", "fit the thresholds to recordings whose speaker is known", runCalibrate},
    {"eval", "measure identification accuracy over a manifest of recordings", runEval},
    {nullptr, nullptr, nullptr},
};

}  // namespace tool

namespace {

void printUsage(std::FILE *out) {
    std::fprintf(out, "usage: tarvex COMMAND [OPTIONS] [ARGS]\n\ncommands:\n");
    for (const tool::Command *c = tool::kCommands; c->name != nullptr; ++c)
        std::fprintf(out, "  %-10s %s\n", c->name, c->summary);
    std::fprintf(out, "\n'tarvex COMMAND --help' describes a command.\n"
                      "exit codes: 0 done, 1 usage error, 2 data error\n");
}

}  // namespace

int main(int argc, char **argv) {
    // The commands say what failed in their own words, from the library's
    // last error; its reports stay off the terminal.
    SetReportError([](int, const char *, const char *, int) { return 0; });
    if (argc < 2) {
        printUsage(stderr);
        return tool::kExitUsage;
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
        std::strcmp(argv[1], "help") == 0) {
        printUsage(stdout);
        return tool::kExitOk;
    }
    for (const tool::Command *c = tool::kCommands; c->name != nullptr; ++c)
        if (std::strcmp(argv[1], c->name) == 0) return c->run(argc - 1, argv + 1);
    std::fprintf(stderr, "tarvex: unknown command '%s'\n", argv[1]);
    printUsage(stderr);
    return tool::kExitUsage;
}
