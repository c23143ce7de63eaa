// tarvex verify DB NAME FILE...: accepts or rejects the claim that NAME
// speaks in each recording.
#include <cstdint>
#include <cstdio>

#include "command.h"
#include "decide.h"
#include "output.h"
#include "progress.h"

namespace tool {

int runVerify(int argc, char **argv) {
    Options opts("verify DB NAME FILE... [--threshold T] [--format FORMAT]",
                 "Checks the claim that speaker NAME of DB speaks in each recording FILE (any format\n"
                 "libsndfile reads, any rate): \"accept\" when the recording's normalised score for NAME\n"
                 "(lower is closer) is at or below the threshold, else \"reject\". Scores are compared with\n"
                 "the recording's closest other speakers (a robust database from seven speakers on, a\n"
                 "classic one from three), and, for a robust database of fewer, one with labelled\n"
                 "trials of both kinds (tarvex calibrate) or one whose speakers all have plain models,\n"
                 "with the library's background cohort; the threshold is the database's (DB.cal) or the\n"
                 "cohort's (moved by the labelled trials) unless --threshold is given.\n"
                 "A recording that cannot be read is reported on stderr and the others are processed.\n"
                 "exit codes: 0 every claim decided (accepted or not), 1 usage error, 2 a file could not\n"
                 "be read, NAME is not enrolled, or a classic DB has fewer than three speakers",
                 {{"threshold", "T", "decide with this normalised threshold instead of the database's"},
                  {"format", "FORMAT", "text (default), csv or json"}});
    Format format;
    if (int rc = opts.start(argc, argv, 3, SIZE_MAX, "DB, NAME and at least one FILE", &format); rc >= 0) return rc;
    const auto &args = opts.positional();

    std::string error;
    Db db = openForScoring(args[0], error);
    if (!db) return failure(error);
    double threshold;
    if (!thresholdOption(opts, threshold))
        return opts.usageError("--threshold needs a number");
    if (opts.has("threshold")) recSetThreshold(db.get(), REC_VERIFY, threshold);
    const int claimed = recFindSpeaker(db.get(), args[1].c_str());
    if (claimed == 0) return failure(args[0] + ": no speaker named " + args[1]);
    const int rate = recGetSampleRate(db.get());

    Table table({"file", "speaker", "decision", "score", "threshold"});
    int status = kExitOk;
    {
        Progress progress("verifying", static_cast<long>(args.size() - 2));
        for (size_t i = 2; i < args.size(); ++i) {
            std::vector<double> x;
            RecResult *r = nullptr;
            if (!loadRecording(args[i], rate, x, error)) {
                status = failure(args[i] + ": " + error);
            } else if ((r = recVerify(db.get(), claimed, x.data(), static_cast<int>(x.size()), rate)) == nullptr) {
                status = failure(args[i] + ": " + lastError(args[i]));
            } else if (!r->normalised) {
                status = failure(args[i] + ": no verdict: a classic database needs at least 3 enrolled speakers");
                recFreeResult(r);
            } else {
                table.add({Table::text(args[i]), Table::text(args[1]), Table::text(r->accepted ? "accept" : "reject"),
                           Table::real(r->scores[r->claimed].score, 3), Table::real(r->threshold, 3)});
                recFreeResult(r);
            }
            progress.step();
        }
    }
    table.print(stdout, format);
    return status;
}

}  // namespace tool
