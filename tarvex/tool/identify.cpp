// tarvex identify DB FILE...: names the speaker of each recording among the
// database's speakers, or "unknown" when nobody enrolled is close enough.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <numeric>

#include "calibration.h"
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
                 "speaker with the recording's closest other speakers, so open-set decisions need at\n"
                 "least three enrolled speakers; with fewer, the closest speaker is named and the score\n"
                 "is the raw distortion. The threshold is the database's (DB.cal, calibrated at\n"
                 "enrollment, or the profile's default). One row per recording and rank:\n"
                 "decision, its score and threshold, then the N closest speakers.\n"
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

    ScoringDb sdb;
    std::string error;
    if (!openForScoring(args[0], sdb, error)) return failure(error);
    double threshold;
    if (!thresholdOption(opts, sdb.db->calibration().identifyThreshold, threshold))
        return opts.usageError("--threshold needs a number");
    const auto &speakers = sdb.db->speakers();
    const bool openSet = speakers.size() >= static_cast<size_t>(kMinSpeakersForDecisions);
    if (!openSet)
        std::fprintf(stderr, "tarvex: %s: fewer than %d speakers: the closest is named, without an open-set "
                             "decision\n",
                     args[0].c_str(), kMinSpeakersForDecisions);

    Table table({"file", "decision", "score", "threshold", "rank", "speaker", "speaker_score", "distortion"});
    int status = kExitOk;
    {
        Progress progress("identifying", static_cast<long>(args.size() - 1));
        for (size_t i = 1; i < args.size(); ++i) {
            RecordingScores s;
            if (!scoreRecording(*sdb.recognizer, sdb.db->models(), args[i], s, error)) {
                status = failure(args[i] + ": " + error);
                progress.step();
                continue;
            }
            const std::vector<double> &shown = openSet ? s.normalised : s.raw;
            const double score = shown[s.best];
            const bool accepted = !openSet || score <= threshold;
            const std::string decision = accepted ? speakers[s.best].name : "unknown";
            std::vector<int> order(s.raw.size());
            std::iota(order.begin(), order.end(), 0);
            std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return s.raw[a] < s.raw[b]; });
            for (int r = 0; r < top && r < static_cast<int>(order.size()); ++r) {
                const int k = order[r];
                table.add({Table::text(args[i]), Table::text(decision), Table::real(score, 3),
                           openSet ? Table::real(threshold, 3) : Table::text(""), Table::integer(r + 1),
                           Table::text(speakers[k].name), Table::real(shown[k], 3), Table::real(s.raw[k], 4)});
            }
            progress.step();
        }
    }
    table.print(stdout, format);
    return status;
}

}  // namespace tool
