// Internal: open-set decisions: normalised scores and the thresholds they are compared
// with, calibrated on the database's own enrollment speech.
//
// A test is scored against every enrolled model; each raw score is then
// normalised against the test's scores for the closest other models
// (osCohortNormalise), so it says how far the test lies closer to that
// speaker than to the speaker's nearest rivals, in units of the rivals'
// spread. The robust profile adds the raw distortion itself, relative to a
// typical value and in units of a typical spread (its features are
// normalised per utterance, so distortions have one scale everywhere): a
// voice far from every model then stays far even when one model is the
// least far. Measured on the project's corpus this pair beats either alone
// (verification EER, 5 s clean: cohort alone 5.2 %, distortion alone 9.5 %,
// both 2.9 %). Normalised scores need at least three enrolled speakers and
// are steadiest from six on (a full cohort). Lower is closer: a test is
// accepted when its normalised score is at or below the threshold.
//
// Calibration file (NAME.db.cal, text, any locale reads it the same):
//   #tarvex-calibration 1
//   threshold,identify,VALUE,SOURCE     SOURCE: "enrollment" or "default"
//   threshold,verify,VALUE,SOURCE
//   target,SCORE,NAME                   trials made at enrollment, see below
//   impostor,SCORE,NAME
//   nontarget,SCORE,NAME
// Enrolling a speaker cuts the speech into pieces and scores them:
//   target     a piece against a model trained on the speaker's OTHER pieces
//              (held out), normalised among the models already enrolled;
//   impostor   the best normalised score of a piece among the models enrolled
//              before the speaker: a voice the database does not know, as
//              identification sees it;
//   nontarget  a piece against each earlier model (verification's view).
// The identify threshold is the equal-error point of target against impostor
// trials, the verify threshold that of target against nontarget trials, each
// once there are enough trials; until then the profile's default applies.
//
// Labelled trials (recAddTrial) are recordings a user says are of an enrolled
// speaker or of nobody enrolled, scored on the background cohort's scale,
// which does not depend on who else is enrolled:
//   labelled,target,SCORE,SECONDS,NAME    SCORE: against speaker NAME
//   labelled,unknown,SCORE,SECONDS,NAME   SCORE: against NAME, the closest
//                                         speaker when it was added
// (SECONDS of speech). Each holds while speaker NAME is enrolled; they move
// the cohort scale's stored thresholds by one shift (labelledShift). A
// trial judged on both codebooks (recognizer.h) is kept at its offset from
// that scale's stored identify threshold, placed against the cohort's:
// SCORE = score - both's threshold + cohort's threshold, for its SECONDS; so
// the shift is an offset from either scale's thresholds. A file has such
// lines only once a trial was added.
#ifndef TARVEX_RECOGNIZER_CALIBRATION_H
#define TARVEX_RECOGNIZER_CALIBRATION_H

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "recognizer/engine.h"

namespace tarvex::rec {

// Rivals a score is normalised against by default: the closest this many
// other models (RecConfig.cohortSize).
constexpr int kCohortSize = 5;
// Fewest enrolled speakers for normalised scores.
constexpr int kMinSpeakersForDecisions = 3;
// Fewest feature vectors a test needs to be scored (0.2 s of speech).
constexpr int kMinTestFrames = 20;
// Enrolled speakers of the development draws that the cohort's identify
// thresholds were chosen on (bench/bench_verdict.cpp calibrate).
constexpr size_t kIdentifyChosenAmong = 4;

// The identify threshold among `searched` speakers, fewer than
// kIdentifyChosenAmong: ln(searched) / ln(kIdentifyChosenAmong) of the way
// from the verify threshold (one speaker: the same question as verifying
// it) to the stored identify threshold; that one from there on.
inline double identifyThresholdAmong(double verify, double identify, size_t searched) {
    if (searched == 0 || searched >= kIdentifyChosenAmong) return identify;
    return verify + (identify - verify) * std::log(static_cast<double>(searched)) /
                        std::log(static_cast<double>(kIdentifyChosenAmong));
}

// Normalised scores of one test's raw scores (one per model) for a profile
// (REC_PROFILE_*). False when there are too few models.
bool normaliseScores(int profile, int cohortSize, const std::vector<double> &raw, std::vector<double> &normalised);

// The threshold used until a database has calibrated its own.
double defaultThreshold(int profile, bool verify);

struct Trial {
    enum Kind { Target, Impostor, NonTarget } kind;
    double score;
    std::string name;  // the enrolled speaker whose speech made the trial
};

struct Labelled {
    bool target;     // of speaker `name`; else of a voice nobody enrolled
    double score;    // on the cohort scale, against speaker `name`
    double seconds;  // of speech
    std::string name;  // the speaker; for an unknown voice, the closest one
};

// Shrinkage of the labelled trials' shift towards none: the stored
// thresholds count as this many trials of each kind.
constexpr double kLabelledPrior = 2.0;

// How far the cohort scale's thresholds move for a database's labelled
// trials: the offset from the stored identify threshold (`storedThreshold`
// of a test's speech seconds) that best separates the target trials' scores
// from the unknown ones' (the middle of the offsets where the lower of the
// share of targets accepted and of unknown voices rejected is highest),
// times n / (n + kLabelledPrior) for n the fewer trials of the two kinds.
// 0 without a trial of each kind.
template <typename StoredThreshold>
double labelledShift(const std::vector<Labelled> &labelled, StoredThreshold storedThreshold);

struct Calibration {
    std::vector<Trial> trials;
    std::vector<Labelled> labelled;
    double identifyThreshold = 0.0;
    double verifyThreshold = 0.0;
    bool identifyCalibrated = false;
    bool verifyCalibrated = false;

    // Sets both thresholds from the trials, or the profile's defaults.
    void recompute(int profile);
    // Drops the trials made from a speaker's speech and the labelled trials
    // scored against that speaker.
    void forget(const std::string &name);

    // Reads a calibration file. A missing file is no error (empty trials,
    // default thresholds); a damaged one is (`error` names the path).
    bool read(const std::string &path, int profile, std::string &error);
    // Writes the file whole to PATH.new and moves it into place. False with
    // `error` naming the path; `systemError` gets the reason (errno).
    bool write(const std::string &path, std::string &error, int &systemError) const;
};

// The trials of a new speaker's enrollment speech against the models
// enrolled before (see above), named `name`. Appends to `out`; false when
// feature extraction fails (after the library's report).
bool enrollmentTrials(Engine &engine, int cohortSize, const std::vector<const Model *> &enrolled,
                      const std::vector<double> &samples, const std::string &name, std::vector<Trial> &out);

// The offset that best separates targets (accepted at or below) from
// others: the middle of the first run of candidate offsets whose worse rate
// is the best. 0 when either list is empty or nothing separates them.
double balancedOffset(std::vector<double> targets, std::vector<double> others);

// Whether labelled trials of both kinds are there (the cohort scale's
// thresholds are then calibrated).
bool bothKinds(const std::vector<Labelled> &labelled);

template <typename StoredThreshold>
double labelledShift(const std::vector<Labelled> &labelled, StoredThreshold storedThreshold) {
    std::vector<double> targets, unknown;
    for (const Labelled &l : labelled) {
        const double offset = l.score - storedThreshold(l.seconds);
        if (std::isfinite(offset)) (l.target ? targets : unknown).push_back(offset);  // none stored: no shift
    }
    if (targets.empty() || unknown.empty()) return 0.0;
    const double n = static_cast<double>(std::min(targets.size(), unknown.size()));
    return balancedOffset(std::move(targets), std::move(unknown)) * n / (n + kLabelledPrior);
}

}  // namespace tarvex::rec

#endif
