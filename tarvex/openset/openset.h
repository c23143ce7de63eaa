/* tarvex: open-set scoring: score normalisation, detection error rates and
 * threshold calibration.
 *
 * Every score here follows the library's convention: LOWER means closer to
 * the speaker (distortions, and the normalised scores made from them). A
 * trial is accepted when its score is at or below the threshold. A target
 * trial is a test of the claimed speaker's own speech, a non-target trial a
 * test of someone else's.
 *
 * Rates are fractions (0..1), not percent. The functions keep no state and
 * allocate nothing that outlives the call: any thread may call them at any
 * time. Arrays are only read unless stated otherwise.
 */
#ifndef TARVEX_OPENSET_H
#define TARVEX_OPENSET_H

#include "errors/errors.h"

TARVEX_BEGIN_DECLS

/* Cohort normalisation of one test's scores against every model of a
 * database (test normalisation): for each model i,
 *     normalised[i] = (scores[i] - m) / s,
 * where m and s are the mean and standard deviation of the `cohortSize`
 * lowest scores of the OTHER models (all of them when cohortSize < 1 or
 * larger than count - 1). A normalised score is how many deviations the
 * test lies closer to model i than to its closest rivals, so one threshold
 * means the same for every test length, speaker and database.
 * `normalised` (count values, written) may be `scores` itself.
 * Returns 1; 0 after a code 1 report when count < 3 (fewer than two rivals),
 * cohortSize is 1 (one rival has no spread), an array is null or a score is
 * negative or not finite. A spread below 1e-9 of the mean counts as 1e-9 of
 * it (identical rivals). */
TARVEX_API int osCohortNormalise(const double *scores, int count, int cohortSize, double *normalised);
/* The same function under its earlier spelling, kept for existing callers. */
TARVEX_API int osCohortNormalize(const double *scores, int count, int cohortSize, double *normalised);

/* Mean and standard deviation (over n, not n - 1) of `count` scores, for
 * normalising a model by its own non-target distribution (z = (score -
 * mean) / deviation). Returns 1; 0 after a code 1 report for a null array or
 * pointer or count < 1. */
TARVEX_API int osScoreStats(const double *scores, int count, double *mean, double *deviation);

/* The equal error rate of the trials: where the miss rate (targets above the
 * threshold) meets the false-alarm rate (non-targets at or below it), read by
 * linear interpolation along the detection curve between the two thresholds
 * that enclose the crossing. When `threshold` is not null it receives the
 * calibrated threshold: the interpolated threshold of the crossing, or, where
 * the two rates are exactly equal over a range of thresholds, the middle of
 * that range (so separable trials get the middle of the gap).
 * Returns the rate (0..1); -1.0 after a code 1 report when either list is
 * empty or null or holds a value that is not finite. */
TARVEX_API double osEqualErrorRate(const double *targets, int targetCount, const double *nonTargets,
                                   int nonTargetCount, double *threshold);

/* Costs of the detection cost function
 *     C(t) = cMiss * pTarget * Pmiss(t) + cFalseAlarm * (1 - pTarget) * Pfa(t). */
typedef struct OsDetectionCost {
    double pTarget;     /* prior of a target trial; default 0.01 */
    double cMiss;       /* cost of a miss; default 1 */
    double cFalseAlarm; /* cost of a false alarm; default 1 */
} OsDetectionCost;

/* The default costs above. */
TARVEX_API OsDetectionCost osDefaultDetectionCost(void);

/* The minimum over all thresholds of C(t), divided by the cost of the best
 * trivial decision, min(cMiss * pTarget, cFalseAlarm * (1 - pTarget)), so 1.0
 * is no better than always accepting or always rejecting. `cost` null uses
 * the defaults. When `threshold` is not null it receives the threshold that
 * reaches the minimum (the lowest such score; -inf when rejecting all wins,
 * +inf when accepting all wins). Returns the normalised cost; -1.0 after a
 * code 1 report for empty or null lists, values that are not finite, or a
 * prior outside (0, 1) or costs that are not positive. */
TARVEX_API double osMinDetectionCost(const double *targets, int targetCount, const double *nonTargets,
                                     int nonTargetCount, const OsDetectionCost *cost, double *threshold);

/* The detection (DET) curve: one point for "reject all" and one for each
 * distinct score taken as the threshold, in rising threshold order, so the
 * false-alarm rate rises and the miss rate falls along it. Writes at most
 * `room` points into falseAlarm[] and miss[] (either may be null to count
 * only) and returns how many points the curve has (at most targetCount +
 * nonTargetCount + 1); -1 after a code 1 report for empty or null lists or
 * values that are not finite. */
TARVEX_API int osDetCurve(const double *targets, int targetCount, const double *nonTargets, int nonTargetCount,
                          double *falseAlarm, double *miss, int room);

/* The standard normal deviate of a probability p (the inverse of the normal
 * distribution function), the axis scale of DET plots: 0.5 gives 0, 0.8413
 * gives about 1. p at or below 0 gives -inf, at or above 1 +inf. */
TARVEX_API double osNormalDeviate(double p);

TARVEX_END_DECLS

#endif
