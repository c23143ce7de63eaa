// The library's own use of the background cohort (not exported).
#ifndef TARVEX_COHORT_COHINTERNAL_H
#define TARVEX_COHORT_COHINTERNAL_H

#include <vector>

#include "cohort/cohort.h"

namespace tarvex::cohort {

// Scores the test against the cohort on the cohort's own scale and
// normalises `count` speakers' scores of the same test with it into
// normalised[0 .. count-1]: `raw` (rpScoreModels) on the ratio scale, `logs`
// (rpScoreModelsLog) on the frame scale; the one the scale does not use may
// be null. False after a report, or when the scale's scores are not given.
bool normaliseTest(RpProfile profile, CohCohort cohort, FVectorSet vectors, const double *raw, const double *logs,
                   int count, double *normalised);

// Normalises `count` speakers' scores of a test with the test's scores
// against every cohort model (`cohortScores`, on the cohort's own scale:
// rpScoreModelsLog's statistics on the frame scale, rpScoreModels' scores on
// the ratio scale): `logs` or `raw` of the speakers, as the scale needs (the
// other may be null). False after a report, or when that one is null.
bool normaliseWith(CohCohort cohort, const double *cohortScores, const double *raw, const double *logs, int count,
                   double *normalised);

// Whether the cohort has thresholds of the kind (COH_IDENTIFY, COH_VERIFY);
// no report.
bool hasThresholds(CohCohort cohort, int kind);

// The cohort's models, in the order of its scores (for scorers of their
// own, such as a live session's window).
const std::vector<RpModel> &modelsOf(CohCohort cohort);

}  // namespace tarvex::cohort

#endif
