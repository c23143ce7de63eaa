/* tarvex: the background cohort of the robust profile, and the one score
 * scale that verdicts are made on.
 *
 * A cohort is a set of robust speaker models of voices that are nobody's
 * users (recorded development voices and synthetic voices of many languages),
 * shipped with the library, together with the thresholds chosen for it. A
 * test recording is scored against the cohort as well as against the
 * enrolled models; each raw score s of the test is then put on one scale
 * against the test's own cohort scores:
 *
 *     normalised = 10 log10(s / r)
 *
 * where r is the geometric mean of the `select` lowest cohort scores of that
 * test (its closest background voices): how many decibels closer (negative)
 * or farther (positive) the test lies to the speaker's model than to the
 * background voices most like it. Lower is closer, as for every score of the
 * library; a test is accepted for a speaker when the normalised score is at
 * or below the threshold. The reference comes from the test and the cohort
 * only, never from who else is enrolled, so one threshold means the same with
 * 1 or 10,000 enrolled speakers. (A plain ratio kept one threshold across the
 * real and the synthetic development voices; dividing by the cohort scores'
 * spread, as test normalisation does, did not.)
 *
 * A second scale, the frame scale (COH_SCALE_FRAMES), compares statistics
 * of rpScoreModelsLog instead: each frame's distance to the nearest codeword
 * in dB, averaged over the test's frames. A test's statistic L against a
 * speaker is put against the mean L of its `select` closest cohort models:
 *
 *     normalised = L - mean(lowest `select` cohort L)
 *
 * (dB, lower is closer). A frame that fits no model well (a noise, a sound
 * unlike speech) raises every model's distance alike and so cancels out,
 * where in the ratio above its large distance outweighs the frames that
 * tell voices apart. On the development voices this named far more enrolled
 * speakers of real recordings, and of telephone-band ones, for as many
 * impostors kept out. Which scale a cohort's thresholds belong to is stored
 * in its file (cohGetScale); callers score and normalise on that scale:
 * cohScoreTest and cohNormalise for the ratio, cohScoreTestLog and
 * cohNormaliseLog for frames.
 *
 * Thresholds. The cohort file keeps a default threshold for identification
 * (the closest enrolled speaker is named when its score passes) and one for
 * verification (a claimed speaker is accepted), each at a few test lengths in
 * seconds of speech; cohThreshold reads them linearly between lengths and
 * holds the end values outside. They were chosen on development voices only
 * (never the benchmark's test speakers) by simulating open-set use.
 *
 * Cohort file (text, "C" locale, LF or CR LF):
 *   #tarvex-cohort 1
 *   #tarvex-model robust 1 rate=8000 ...   the profile line of rpSaveModel
 *   select,10
 *   scale,frames                           the frame scale (absent: ratio)
 *   threshold,identify,SECONDS,VALUE       one line per length, any order
 *   threshold,verify,SECONDS,VALUE
 *   model,NAME                             then its codewords, one per line
 * A cohort loads only for a profile whose model line is the same text: a
 * cohort belongs to the profile's feature and codebook parameters.
 *
 * Where the installed cohort is found (cohOpenDefault): the file named by
 * the environment variable TARVEX_COHORT when it is set (tests, packagers);
 * else robust.cohort in share/tarvex beside the library's own folder
 * (LIBDIR/../share/tarvex), in the data folder of the install prefix the
 * library was built for, and in the source tree it was built from.
 *
 * Ownership: a cohort belongs to the caller until cohDestroy. Names returned
 * belong to the cohort.
 *
 * Threading: a loaded cohort is only read by scoring and normalisation:
 * several threads may use one cohort at once, each with its own profile
 * (a profile is used by one thread at a time, see robust.h). Building
 * (cohAddModel, cohSetThreshold) needs the cohort to itself.
 *
 * Failures follow the library's rule: one report, then null for a cohort,
 * 0 for yes/no, -1 for a count, NaN where a value has no failure value of
 * its own (a normalised score or threshold may be any real number).
 * Nothing here draws random numbers.
 */
#ifndef TARVEX_COHORT_COHORT_H
#define TARVEX_COHORT_COHORT_H

#include "errors/errors.h"
#include "fvector/fvector.h"
#include "robust/robust.h"

TARVEX_BEGIN_DECLS

/* Which threshold (cohThreshold, cohSetThreshold). */
#define COH_IDENTIFY 1
#define COH_VERIFY 2

/* The scale of a cohort's thresholds (cohGetScale): cohNormalise's ratio,
 * or cohNormaliseLog's frame statistics. */
#define COH_SCALE_RATIO 1
#define COH_SCALE_FRAMES 2

/* Closest cohort models a test is normalised against, unless the file says. */
#define COH_DEFAULT_SELECT 10

typedef struct CohCohortRec *CohCohort;

/* Reads a cohort file for the profile. Null after code 1 (null argument),
 * code 4 (cannot open; detail the path), code 6 (not a cohort file, damaged,
 * or made for other profile parameters; detail the path) or code 2. */
TARVEX_API CohCohort cohLoad(RpProfile profile, const char *path);
/* The installed cohort for the profile, found as described above. Null
 * after the report of the last place tried (code 4 when no file was found,
 * detail the last path; code 6 for a damaged one). */
TARVEX_API CohCohort cohOpenDefault(RpProfile profile);
/* The path cohOpenDefault reads, in a static buffer: null when no cohort file
 * is found (no report). For messages and diagnostics. */
TARVEX_API const char *cohDefaultPath(void);
/* Releases the cohort; null is ignored. */
TARVEX_API void cohDestroy(CohCohort cohort);

/* Number of cohort models; -1 after code 1 for a null cohort. */
TARVEX_API int cohGetSize(CohCohort cohort);
/* The name of model `index` (1-based, as positions of the library are); null
 * after code 1. */
TARVEX_API const char *cohGetName(CohCohort cohort, int index);
/* Closest cohort models a test is normalised against; -1 after code 1. */
TARVEX_API int cohGetSelect(CohCohort cohort);

/* The test's raw scores against every cohort model, into
 * cohortScores[0 .. cohGetSize - 1] (rpScoreModels' scale). Returns the count,
 * or -1 after code 1 (null argument, no vectors, vectors or cohort of other
 * parameters than the profile's) or code 2. Uses the profile's working
 * buffers. */
TARVEX_API int cohScoreTest(RpProfile profile, CohCohort cohort, FVectorSet vectors, double *cohortScores);

/* The test's reference score r (see above): the geometric mean of the
 * `select` lowest of its cohort scores. A score of +infinity (HUGE_VAL) leaves
 * that cohort model out, for example a voice known to be the speaker's own in
 * a development experiment; scores below 1e-12 count as 1e-12. Returns 1; 0
 * after code 1 for a null argument, or no finite score. */
TARVEX_API int cohReference(CohCohort cohort, const double *cohortScores, double *reference);

/* Normalises `count` raw scores of one test (its scores against enrolled
 * models) into normalised[0 .. count-1] with the test's cohort scores (see
 * above). `normalised` may be `raw` itself. Returns 1; 0 after code 1 (as
 * cohReference, a null array or count < 0). */
TARVEX_API int cohNormalise(CohCohort cohort, const double *cohortScores, const double *raw, int count,
                            double *normalised);

/* Which scale the cohort's thresholds are on: COH_SCALE_RATIO or
 * COH_SCALE_FRAMES; -1 after code 1 for a null cohort. */
TARVEX_API int cohGetScale(CohCohort cohort);

/* The test's frame statistics (rpScoreModelsLog) against every cohort model,
 * into cohortLogScores[0 .. cohGetSize - 1]. Returns the count, or -1 as
 * cohScoreTest. */
TARVEX_API int cohScoreTestLog(RpProfile profile, CohCohort cohort, FVectorSet vectors, double *cohortLogScores);

/* The frame scale (see above): normalised[i] = logRaw[i] less the mean of
 * the `select` lowest finite cohortLogScores (the test's rpScoreModelsLog
 * statistics against the enrolled models and against the cohort). +infinity
 * leaves a cohort model out, as for cohReference. `normalised` may be
 * `logRaw` itself. Returns 1; 0 after code 1 (a null argument, count < 0, no
 * finite cohort statistic). */
TARVEX_API int cohNormaliseLog(CohCohort cohort, const double *cohortLogScores, const double *logRaw, int count,
                               double *normalised);

/* The default threshold of the kind (COH_IDENTIFY, COH_VERIFY) for a test of
 * `seconds` of speech (speech frames x frame shift); NaN after code 1 for a
 * null cohort or an unknown kind, or when the cohort has no threshold of that
 * kind (code 6). */
TARVEX_API double cohThreshold(CohCohort cohort, int kind, double seconds);

/* Building a cohort (the project's cohort script).
 * An empty cohort for the profile; null after code 1 or 2. */
TARVEX_API CohCohort cohCreate(RpProfile profile);
/* Adds a copy of the model under the name (no comma or line break). 1, or 0
 * after code 1 (null, bad name, model of other parameters) or code 2. */
TARVEX_API int cohAddModel(CohCohort cohort, const char *name, RpModel model);
/* Sets how many of the closest cohort models are used (1 or more). 1, or 0
 * after code 1. */
TARVEX_API int cohSetSelect(CohCohort cohort, int select);
/* Sets (or replaces) the threshold of the kind at a test length in seconds
 * (above 0). 1, or 0 after code 1. */
TARVEX_API int cohSetThreshold(CohCohort cohort, int kind, double seconds, double value);
/* Sets the scale of the cohort's thresholds (COH_SCALE_RATIO,
 * COH_SCALE_FRAMES). 1, or 0 after code 1. */
TARVEX_API int cohSetScale(CohCohort cohort, int scale);
/* Forgets every threshold (before a new calibration). 1, or 0 after code 1. */
TARVEX_API int cohClearThresholds(CohCohort cohort);
/* Writes the cohort file (see above). 1, or 0 after code 1 or code 4 (cannot
 * write; detail the path). */
TARVEX_API int cohSave(CohCohort cohort, const char *path);

TARVEX_END_DECLS

#endif
