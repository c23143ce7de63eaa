// What enroll, identify, verify, list and remove share: the database with
// its profile and models, one recording scored against every model, and the
// threshold in force.
#ifndef TARVEX_TOOL_DECIDE_H
#define TARVEX_TOOL_DECIDE_H

#include <memory>
#include <string>
#include <vector>

#include "options.h"
#include "recognizer.h"
#include "voicedb.h"

namespace tool {

// Prints "tarvex: MESSAGE" on stderr (messages name their path) and returns
// kExitData.
int failure(const std::string &message);

// A database opened for scoring: its recognizer and every model loaded.
struct ScoringDb {
    std::unique_ptr<VoiceDb> db;
    std::unique_ptr<Recognizer> recognizer;
};
// False with `error` (naming the path) when the database or a model cannot
// be read, or the database has no speakers.
bool openForScoring(const std::string &path, ScoringDb &out, std::string &error);

// The recognizer of a profile number (RP_PROFILE_*); null with `error`.
std::unique_ptr<Recognizer> recognizerFor(int profile, std::string &error);

struct RecordingScores {
    std::vector<double> raw;         // one per model, lower is closer
    std::vector<double> normalised;  // empty with fewer than three models
    int best = -1;                   // the closest model by raw score
};
// Reads the recording (any format and rate) and scores it. False with a
// message that does not repeat the path (missing, unreadable, empty, too
// short to score).
bool scoreRecording(Recognizer &recognizer, const std::vector<Recognizer::Handle> &models, const std::string &path,
                    RecordingScores &out, std::string &error);

// The value of --threshold, or `fallback` when it is not given. False when
// the value is not a number.
bool thresholdOption(const Options &opts, double fallback, double &threshold);

}  // namespace tool

#endif
