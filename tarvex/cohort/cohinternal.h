// The library's own use of the background cohort (not exported).
#ifndef TARVEX_COHORT_COHINTERNAL_H
#define TARVEX_COHORT_COHINTERNAL_H

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "cohort/cohort.h"

namespace tarvex::cohort {

// Scores the test against the cohort on the cohort's own scale and
// normalises `count` speakers' scores of the same test with it into
// normalised[0 .. count-1]: `raw` (rpScoreModels) on the ratio scale, `logs`
// (rpScoreModelsLog) on the frame scale; the one the scale does not use may
// be null. False after a report, or when the scale's scores are not given.
// `cohortScoresOut` (when not null) gets the test's scores against the
// cohort.
bool normaliseTest(RpProfile profile, CohCohort cohort, FVectorSet vectors, const double *raw, const double *logs,
                   int count, double *normalised, std::vector<double> *cohortScoresOut = nullptr);

// Normalises `count` speakers' scores of a test with the test's scores
// against every cohort model (`cohortScores`, on the cohort's own scale:
// rpScoreModelsLog's statistics on the frame scale, rpScoreModels' scores on
// the ratio scale): `logs` or `raw` of the speakers, as the scale needs (the
// other may be null). False after a report, or when that one is null.
bool normaliseWith(CohCohort cohort, const double *cohortScores, const double *raw, const double *logs, int count,
                   double *normalised);

// How a speaker's own score (ownScore) enters its verdicts on the scale
// whose thresholds the cohort file keeps: each score less weight x (own -
// centre), so that a voice whose own speech lies far below the reference
// (very distinct from every cohort voice, or very even, as synthetic ones
// are) must come as close to pass, and one whose speech lies near it less
// so. The file's line "own,WEIGHT,CENTRE"; `used` false without one.
struct Own {
    bool used = false;
    double weight = 0.0, centre = 0.0;
    // The development voices' median own score by the enrollment's speech
    // seconds (lines "ownlength,SECONDS,MEDIAN", by rising seconds; may be
    // empty). A shorter enrollment fits its own later speech less closely,
    // and so does every later test of it: that part of a speaker's own score
    // is taken in whole, the rest (how the voice lies among the cohort's) at
    // the weight.
    std::vector<std::pair<double, double>> lengths;
};
// The cohort's (one not used for a null cohort); lives as long as the
// cohort, until setOwn.
const Own &ownOf(CohCohort cohort);
// Sets it (used false: none); false when the numbers do not fit.
bool setOwn(CohCohort cohort, Own own);
// What a speaker's score on both codebooks is lowered by: weight x (own -
// expected) + (expected - centre), where expected is the median own score
// for the enrollment's speech seconds (interpolated in `lengths`, held at
// either end; the centre without them or without the seconds); 0 for a
// speaker without an own score (NaN).
double ownCorrection(const Own &own, double score, double seconds);

// The normalised codebook's reference taken frame by frame, for verdicts on
// both codebooks: the line "reference,soft,T" of the cohort's plain file
// (frame scale only); NaN without one. Each frame's soft minimum
// -T ln(mean exp(-d / T)) over its distances d in dB to the cohort models
// with the closest statistics, averaged over the frames, stands for the mean
// of those models' statistics.
double softReference(CohCohort cohort);
// Sets it (NaN: none); false when T does not fit.
bool setSoftReference(CohCohort cohort, double temperature);
// Each frame's distance in dB to cohort model k (0-based), in frame order,
// the same frames for every model; false when there are none.
using FrameDecibels = std::function<bool(size_t k, std::vector<float> &decibels)>;
// How much the soft reference at `temperature` lies below the mean
// statistic of the cohort models closest by `cohortLogs` (the test's frame
// statistics against `cohort`, one a model): what a score normalised
// against that mean gains. NaN when `frames` fails. Throws std::bad_alloc.
double softShift(CohCohort cohort, const double *cohortLogs, double temperature, const FrameDecibels &frames);
// The same from the test's features.
double featureShift(CohCohort cohort, const double *cohortLogs, double temperature, FVectorSet vectors);

// Fewest frames of held-out speech that an own score is taken from.
constexpr int kOwnFrames = 100;

// A speaker's own score: the last third of its enrollment samples (at the
// profile's rate) scored on the cohort's frame scale against a model of the
// profile trained on the first two thirds, leaving out cohort model
// `leaveOut` (0-based; -1 none). NaN when there is too little speech for
// either part or the cohort is not on the frame scale; no report.
// `speechSeconds`, when given, is set to the seconds of speech frames of the
// whole enrollment (NaN with the score).
double ownScore(RpProfile profile, CohCohort cohort, const double *samples, size_t count, int leaveOut = -1,
                double *speechSeconds = nullptr);

// Whether the cohort has thresholds of the kind (COH_IDENTIFY, COH_VERIFY);
// no report.
bool hasThresholds(CohCohort cohort, int kind);

// The cohort's models, in the order of its scores (for scorers of their
// own, such as a live session's window).
const std::vector<RpModel> &modelsOf(CohCohort cohort);

}  // namespace tarvex::cohort

#endif
