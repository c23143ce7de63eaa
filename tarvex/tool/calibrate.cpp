// tarvex calibrate DB (--speaker NAME | --unknown) FILE...: adds labelled
// trials, recordings whose speaker is known, to a robust database's
// calibration; they move the background cohort scale's thresholds.
#include <cstdint>
#include <cstdio>

#include "command.h"
#include "decide.h"
#include "output.h"

namespace tool {

int runCalibrate(int argc, char **argv) {
    Options opts("calibrate DB (--speaker NAME | --unknown) FILE... | calibrate DB --clear [--format FORMAT]",
                 "Adds labelled trials to the calibration of a robust database (DB.cal): each recording\n"
                 "FILE is speech of the enrolled speaker NAME (--speaker) or of someone nobody enrolled\n"
                 "(--unknown). Each is scored on the library's background cohort scale and kept; with\n"
                 "at least one trial of each kind, the thresholds of that scale move by the shift that\n"
                 "best separates the two kinds, drawn towards none while the trials are few (n / (n + 2)\n"
                 "of it, n the fewer of the two kinds). A database with trials of both kinds is judged on\n"
                 "the cohort scale whatever its size. A trial goes with the speaker it was scored against\n"
                 "(for an unknown voice, the closest one): removing that speaker drops it. --clear drops\n"
                 "every labelled trial first. One row per recording: its label, score and seconds of\n"
                 "sound, then the trials kept and the shift.\n"
                 "A recording that cannot be read or scored is reported on stderr and the others are\n"
                 "processed.\n"
                 "exit codes: 0 all recordings added, 1 usage error, 2 DB or a file could not be read or\n"
                 "written",
                 {{"speaker", "NAME", "the recordings are speech of enrolled speaker NAME"},
                  {"unknown", nullptr, "the recordings are speech of someone nobody enrolled"},
                  {"clear", nullptr, "drop every labelled trial of DB first"},
                  {"format", "FORMAT", "text (default), csv or json"}});
    Format format;
    if (int rc = opts.start(argc, argv, 1, SIZE_MAX, "DB", &format); rc >= 0) return rc;
    const auto &args = opts.positional();
    const bool speaker = opts.has("speaker"), unknown = opts.has("unknown"), clear = opts.has("clear");
    if (speaker && unknown) return opts.usageError("--speaker and --unknown exclude each other");
    if (args.size() > 1 && !speaker && !unknown) return opts.usageError("say whose speech FILE is: --speaker NAME or --unknown");
    if (args.size() == 1 && !clear) return opts.usageError("needs at least one FILE, or --clear");
    const std::string name = speaker ? opts.value("speaker") : std::string();
    if (speaker && name.empty()) return opts.usageError("--speaker needs a name");

    Db db(recOpen(args[0].c_str(), REC_WRITE, nullptr));
    if (!db) return failure(args[0] + ": " + lastError(args[0]));
    if (speaker && recFindSpeaker(db.get(), name.c_str()) == 0) return failure(args[0] + ": no speaker named " + name);
    if (clear && recClearTrials(db.get()) == 0) return failure(args[0] + ": " + lastError(args[0]));
    const int rate = recGetSampleRate(db.get());

    Table table({"file", "label", "score", "seconds", "targets", "unknown", "shift"});
    int status = kExitOk;
    auto addRow = [&](const std::string &file, const std::string &label, const Table::Cell &score,
                      const Table::Cell &seconds) {
        int targets = 0, others = 0;
        recGetTrialCount(db.get(), &targets, &others);
        table.add({Table::text(file), Table::text(label), score, seconds, Table::integer(targets),
                   Table::integer(others), Table::real(recGetTrialShift(db.get()), 3)});
    };
    for (size_t i = 1; i < args.size(); ++i) {
        std::vector<double> x;
        std::string error;
        double score = 0.0;
        if (!loadRecording(args[i], rate, x, error)) {
            status = failure(args[i] + ": " + error);
            continue;
        }
        if (recAddTrial(db.get(), speaker ? name.c_str() : nullptr, x.data(), static_cast<int>(x.size()), rate,
                        &score) == 0) {
            status = failure(args[i] + ": " + lastError(args[i]));
            continue;
        }
        addRow(args[i], speaker ? name : "unknown", Table::real(score, 3),
               Table::real(static_cast<double>(x.size()) / rate, 2));
    }
    if (args.size() == 1) addRow("", "cleared", Table::text(""), Table::text(""));
    table.print(stdout, format);
    return status;
}

}  // namespace tool
