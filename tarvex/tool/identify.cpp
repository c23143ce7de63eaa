// tarvex identify DB FILE...: names the speaker of each recording among the
// database's speakers, or "unknown" when nobody enrolled is close enough.
#include <cstdint>
#include <cstdio>

#include "command.h"
#include "decide.h"
#include "output.h"
#include "progress.h"

namespace tool {

int runIdentify(int argc, char **argv) {
    Options opts("identify DB FILE... [--top N] [--threshold T] [--format FORMAT]",
                 "Scores each recording FILE (any format libsndfile reads, any rate) against every speaker\n"
                 "of DB and decides who speaks: the closest speaker when its normalised score is at or\n"
                 "below the threshold, else \"unknown\". Normalised scores (lower is closer) compare a\n"
                 "speaker with the recording's closest other speakers; a robust database of fewer than\n"
                 "seven speakers, one with labelled trials of both kinds (tarvex calibrate), or one\n"
                 "whose speakers all have plain models (as enrollment trains them) is compared with the\n"
                 "library's background cohort instead, whose threshold follows the recording's length\n"
                 "and, below four speakers, their number (one speaker: the verify threshold), moved by\n"
                 "the labelled trials. A classic database of fewer than three speakers has no\n"
                 "open-set decision: the closest speaker is named and the score is the raw distortion.\n"
                 "Otherwise the threshold is the database's (DB.cal, calibrated at enrollment, or the\n"
                 "profile's default). One row per recording and rank: decision, its score and\n"
                 "threshold, then the N closest speakers.\n"
                 "A recording that cannot be read is reported on stderr and the others are processed.\n"
                 "exit codes: 0 all recordings decided, 1 usage error, 2 a file could not be read",
                 {{"top", "N", "list the N closest speakers of each recording (default 1)"},
                  {"threshold", "T", "decide with this normalised threshold instead of the database's"},
                  {"format", "FORMAT", "text (default), csv or json"}});
    Format format;
    if (int rc = opts.start(argc, argv, 2, SIZE_MAX, "DB and at least one FILE", &format); rc >= 0) return rc;
    const auto &args = opts.positional();
    int top = 1;
    if (opts.has("top")) {
        try {
            size_t used = 0;
            top = std::stoi(opts.value("top"), &used);
            if (used != opts.value("top").size() || top < 1) throw std::invalid_argument("top");
        } catch (const std::exception &) {
            return opts.usageError("--top needs a whole number of at least 1");
        }
    }

    std::string error;
    Db db = openForScoring(args[0], error);
    if (!db) return failure(error);
    double threshold;
    if (!thresholdOption(opts, threshold))
        return opts.usageError("--threshold needs a number");
    if (opts.has("threshold")) recSetThreshold(db.get(), REC_IDENTIFY, threshold);
    const int rate = recGetSampleRate(db.get());

    Table table({"file", "decision", "score", "threshold", "rank", "speaker", "speaker_score", "distortion"});
    int status = kExitOk;
    bool warned = false, shortlistSaid = false;
    {
        Progress progress("identifying", static_cast<long>(args.size() - 1));
        for (size_t i = 1; i < args.size(); ++i) {
            std::vector<double> x;
            RecResult *r = nullptr;
            if (!loadRecording(args[i], rate, x, error)) {
                status = failure(args[i] + ": " + error);
            } else if ((r = recIdentify(db.get(), x.data(), static_cast<int>(x.size()), rate)) == nullptr) {
                status = failure(args[i] + ": " + lastError(args[i]));
            } else {
                if (!r->normalised && !warned) {
                    std::fprintf(stderr, "tarvex: %s: no open-set decision (a classic database of fewer than "
                                         "3 speakers): the closest is named\n",
                                 args[0].c_str());
                    warned = true;
                }
                if (r->shortlisted && !shortlistSaid) {
                    std::fprintf(stderr,
                                 "tarvex: %s: %d speakers: each recording was scored exactly against the %d its "
                                 "quick pass ranked closest (a shortlist)\n",
                                 args[0].c_str(), r->searched, r->count);
                    shortlistSaid = true;
                }
                const bool accepted = !r->normalised || r->accepted;
                const std::string decision = accepted ? r->scores[0].name : "unknown";
                for (int k = 0; k < top && k < r->count; ++k) {
                    const RecScore &s = r->scores[k];
                    table.add({Table::text(args[i]), Table::text(decision), Table::real(r->scores[0].score, 3),
                               r->normalised ? Table::real(r->threshold, 3) : Table::text(""),
                               Table::integer(k + 1), Table::text(s.name), Table::real(s.score, 3),
                               Table::real(s.raw, 4)});
                }
                recFreeResult(r);
            }
            progress.step();
        }
    }
    table.print(stdout, format);
    return status;
}

}  // namespace tool
