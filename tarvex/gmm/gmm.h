/* tarvex: Gaussian mixture models over the robust profile's features: a
 * background model of many voices and speaker models adapted from it.
 *
 * The background model (universal background model) is a mixture of
 * `components` Gaussians with diagonal covariances, trained by
 * expectation-maximisation on the features of many voices that are nobody's
 * users; it is grown from one component by splitting. A speaker model is the
 * background model with its means moved towards the speaker's enrollment
 * features by maximum a posteriori adaptation: for component k with
 * occupation n_k and mean of its frames E_k,
 *
 *     mean_k = a_k E_k + (1 - a_k) background mean_k,   a_k = n_k / (n_k + r)
 *
 * (r the relevance factor); weights and variances stay the background's.
 *
 * Scores. A test is scored by the log-likelihood ratio of the speaker model
 * to the background model, averaged over the test's frames. For each frame
 * only the `top` background components that give it the highest likelihood
 * are evaluated, in both models (the speaker's components stay close to
 * their background components). To keep the library's convention that lower
 * is closer, a score is the NEGATED average ratio: below 0 the test is
 * closer to the speaker than to voices in general, above 0 farther. Because
 * the reference is the same background for every speaker, one threshold
 * means the same whoever else is enrolled.
 *
 * Thresholds. A background model file keeps default thresholds for
 * identification (the closest enrolled speaker is named when its score
 * passes) and verification (a claimed speaker is accepted), each at a few
 * test lengths in seconds of speech; gmmThreshold reads them linearly between
 * lengths and holds the end values outside. They are chosen on development
 * voices (never the benchmark's test speakers) by the project's script.
 *
 * Files (text, "C" locale, LF or CR LF; numbers in the shortest form that
 * reads back exactly):
 *   #tarvex-gmm background 1 components=K dim=D relevance=R top=C
 *   #tarvex-model robust 1 rate=8000 ...   the feature profile's line
 *   threshold,identify,SECONDS,VALUE       any number, any order
 *   threshold,verify,SECONDS,VALUE
 *   then K lines: weight, D means, D variances
 * and a speaker model:
 *   #tarvex-gmm speaker 1 components=K dim=D background=HASH
 *   #tarvex-model robust 1 rate=8000 ...
 *   then K lines of D means
 * HASH (16 hexadecimal digits) identifies the background model's contents:
 * a speaker model loads only with the background it was adapted from, and
 * any model only for a profile of the same feature parameters.
 *
 * Where the installed background model is found (gmmOpenDefault): the file
 * named by the environment variable TARVEX_BACKGROUND when it is set; else
 * gmm.background in share/tarvex beside the library's own folder, in the
 * data folder of the install prefix, and in the source tree (as the
 * background cohort, cohort/cohort.h).
 *
 * Ownership: every model belongs to the caller until gmmDestroy; a speaker
 * model keeps no reference to its background (but is only scored with it).
 *
 * Threading: models are only read by scoring; several threads may score with
 * the same models at once. Nothing here draws random numbers: training and
 * adaptation are deterministic for their inputs.
 *
 * Failures follow the library's rule: one report, then null for a model,
 * 0 for yes/no, -1 for a count, NaN for a score.
 */
#ifndef TARVEX_GMM_GMM_H
#define TARVEX_GMM_GMM_H

#include "errors/errors.h"
#include "fvector/fvector.h"
#include "robust/robust.h"

TARVEX_BEGIN_DECLS

typedef struct GmmConfig {
    int components;       /* Gaussians of the background model, a power of
                             two (256) */
    int iterations;       /* EM iterations at each size while splitting (5);
                             the final size gets twice as many */
    int maxFrames;        /* training frames used, taken evenly from all that
                             are given (300000) */
    double varianceFloor; /* smallest variance, as a fraction of the training
                             data's variance in that dimension (0.01) */
    double relevance;     /* MAP relevance factor r (16) */
    int top;              /* background components evaluated per test frame
                             (5) */
} GmmConfig;

typedef struct GmmModelRec *GmmModel;

/* Which threshold (gmmThreshold, gmmSetThreshold). */
#define GMM_IDENTIFY 1
#define GMM_VERIFY 2

/* The default configuration (the values in parentheses above). */
TARVEX_API GmmConfig gmmDefaultConfig(void);

/* A background model trained on `count` sets of feature vectors of the
 * profile (for example one per voice, from rpExtractEnrollment). Null after
 * code 1 (null argument, a set of another dimension, a configuration value
 * out of range), code 32 (fewer frames than 4 per component) or code 2. */
TARVEX_API GmmModel gmmTrainBackground(RpProfile profile, const FVectorSet *sets, int count,
                                       const GmmConfig *config);
/* A speaker model adapted from the background with the speaker's features.
 * Null after code 1 (null argument, other dimension, a speaker model given as
 * background) or code 32 (no vectors) or code 2. */
TARVEX_API GmmModel gmmAdapt(GmmModel background, FVectorSet vectors);
/* Releases a model; null is ignored. */
TARVEX_API void gmmDestroy(GmmModel model);

/* 1 for a background model, 0 for a speaker model; -1 after code 1. */
TARVEX_API int gmmIsBackground(GmmModel model);
/* The number of components; -1 after code 1. */
TARVEX_API int gmmGetComponents(GmmModel model);
/* The dimension of the feature vectors; -1 after code 1. */
TARVEX_API int gmmGetDimension(GmmModel model);
/* The configuration of a background model (components, relevance, top; the
 * training values as given) into *config. 1, or 0 after code 1. */
TARVEX_API int gmmGetConfig(GmmModel background, GmmConfig *config);

/* The test's score against the speaker model (see above): the negated mean
 * log-likelihood ratio per frame. NaN after code 1 (null argument, no
 * vectors, other dimension, a speaker model of another background). */
TARVEX_API double gmmScore(GmmModel background, GmmModel speaker, FVectorSet vectors);
/* Scores the test against `count` speaker models at once (the background is
 * evaluated once per frame) into scores[0 .. count-1]. Returns count, or -1
 * after code 1 (as gmmScore, for any model) or code 2. */
TARVEX_API int gmmScoreModels(GmmModel background, const GmmModel *speakers, int count, FVectorSet vectors,
                              double *scores);

/* Writes the model file (see above). 1, or 0 after code 1 or code 4 (cannot
 * write; detail the path, the system's reason in the last error). */
TARVEX_API int gmmSave(GmmModel model, const char *path);
/* Reads a background model file for the profile. Null after code 1, code 4
 * (cannot open; detail the path), code 6 (not a background model file,
 * damaged, or of other feature parameters; detail the path) or code 2. */
TARVEX_API GmmModel gmmLoadBackground(RpProfile profile, const char *path);
/* Reads a speaker model file adapted from this background. Null after
 * code 1, code 4, code 6 (as above, or adapted from another background) or
 * code 2. */
TARVEX_API GmmModel gmmLoadSpeaker(GmmModel background, const char *path);

/* The installed background model for the profile, found as described above.
 * Null after the report of the last place tried (code 4 when no file was
 * found, detail the last path; code 6 for a damaged one or one of other
 * feature parameters). */
TARVEX_API GmmModel gmmOpenDefault(RpProfile profile);
/* The path gmmOpenDefault reads, in a static buffer: null when no file is
 * found (no report). */
TARVEX_API const char *gmmDefaultPath(void);

/* The background model's default threshold of the kind (GMM_IDENTIFY,
 * GMM_VERIFY) for a test of `seconds` of speech; NaN after code 1 (null, a
 * speaker model, unknown kind) or code 6 (no threshold of that kind). */
TARVEX_API double gmmThreshold(GmmModel background, int kind, double seconds);
/* Sets (or replaces) the threshold of the kind at a test length in seconds
 * (above 0). 1, or 0 after code 1. */
TARVEX_API int gmmSetThreshold(GmmModel background, int kind, double seconds, double value);
/* Forgets every threshold. 1, or 0 after code 1. */
TARVEX_API int gmmClearThresholds(GmmModel background);

TARVEX_END_DECLS

#endif
