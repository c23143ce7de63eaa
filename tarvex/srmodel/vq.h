/* tarvex: vector quantizer (speaker models) and the model file.
 *
 * A VectorQuantizer holds the modeling configuration. With it a caller trains
 * a speaker model (VqModel: a codebook of K codewords plus, by default, a
 * vantage-point index over it), saves and loads models, and scores vectors
 * against a model: the mean squared distance from each vector to its nearest
 * codeword (lower is better; -1.0 means failure).
 *
 * Ownership: the quantizer belongs to the caller from vqCreate to vqDestroy.
 * A model belongs to the caller from vqTrain or vqLoadModel to vqDestroyModel;
 * it may outlive the quantizer that made it and be scored and destroyed with
 * any quantizer of the same configuration.
 *
 * The model file is the codebook as a vector-set text file (fvsSave), one
 * codeword per line and nothing else; the index is rebuilt on loading. Values
 * keep five decimals, so scores against a loaded model differ slightly from
 * scores against the model as trained.
 *
 * Threading: vqMatch only reads the quantizer and the model, so one thread may
 * score against several models while no thread trains, loads or destroys with
 * the same quantizer. Training seeds and draws from the C library's random
 * generator (srand/rand), which the whole process shares.
 */
#ifndef TARVEX_SRMODEL_VQ_H
#define TARVEX_SRMODEL_VQ_H

#include "errors/errors.h"
#include "fvector/distfunc.h"
#include "fvector/fvector.h"
#include "fvector/msindex.h"
#include "srmodel/errfunc.h"
#include "srmodel/gla.h"
#include "srmodel/idxerrfunc.h"

TARVEX_BEGIN_DECLS

typedef struct VectorQuantizerRec *VectorQuantizer;
typedef struct VqModelRec *VqModel;

/* The training procedure of a kind: (quantizer, vectors, K) -> a new codebook,
 * or null after a report. */
typedef FVectorSet (*VqTrainFn)(VectorQuantizer quantizer, FVectorSet vectors, int K);

/* The quantizer's configuration; vqDefaultConfig gives the defaults (in
 * parentheses). vqCreate reads kind, glaFlagChoice, useIndex, runs,
 * distance, the distortion of the chosen mode (indexedDistortion when
 * useIndex is not 0, else distortion) and glaParams; distanceUser, indexOps
 * and train are ignored (the quantizer makes its own). */
typedef struct VqConfig {
    int kind;                              /* 1: codebooks from repeated GLA runs, the
                                              only kind (1) */
    GlaParams *glaParams;                  /* parameters of every glaRun, copied; null:
                                              100 iterations, threshold 0.00001, the
                                              quantizer's distance and distortion,
                                              flags 15 or 11 after glaFlagChoice (null) */
    int useIndex;                          /* not 0: models get a vantage-point index and
                                              are scored through it (any value but 0
                                              counts as 1) (1) */
    DistanceFn distance;                   /* distance of two vectors; null: Euclidean
                                              (null) */
    void *distanceUser;                    /* passed with the distance; always 0 (null) */
    DistortionFn distortion;               /* scoring when useIndex is 0; null: errMSE
                                              (null) */
    IndexedDistortionFn indexedDistortion; /* scoring when useIndex is set; null: idxMSE
                                              (idxMSE) */
    int glaFlagChoice;                     /* bit 0 set: default GLA flags 15 (one
                                              iteration per run), clear: 11 (iterate
                                              until the threshold) (1) */
    int runs;                              /* GLA runs per training, the lowest
                                              distortion wins; 0 keeps 3 (3) */
    MetricIndexOps indexOps;               /* the quantizer's index table; ignored (null) */
    VqTrainFn train;                       /* the kind's training procedure; ignored (null) */
} VqConfig;

/* The default configuration (the values in parentheses above): vqCreate
 * given it makes the same quantizer as vqCreate(NULL). */
TARVEX_API VqConfig vqDefaultConfig(void);

/* A new quantizer: the defaults (kind 1, use index 1, Euclidean distance,
 * idxMSE, 3 runs, GLA flag choice 1 and GLA parameters 100 iterations,
 * threshold 0.00001, flags 15), changed by `config` when it is not null.
 * Kind other than 1: code 1, null; no memory: code 2, null. When the index
 * table cannot be made, the quantizer has none: its models get no index and
 * indexed scoring fails. Release it with vqDestroy. */
TARVEX_API VectorQuantizer vqCreate(const VqConfig *config);
/* Releases the quantizer (not its models); null is ignored. */
TARVEX_API void vqDestroy(VectorQuantizer quantizer);

/* Trains a model of K codewords from the vectors (only read): the C library's
 * generator is seeded with srand(time(NULL)), then each run draws K distinct
 * training vectors with rand() as initial codewords and runs glaRun; the run
 * with the smallest distortion (the earliest on ties) gives the codebook. With
 * the defaults every run is one GLA iteration and run 1 gives the model. Needs
 * K >= 3 and more than K vectors, all of them finite (a NaN or an infinity
 * is refused with code 1). Failure: null after code 1 (arguments), 2
 * (memory) or the procedure's own code, then 32. When only the index cannot be
 * built, the model is returned without one. The caller owns the model. */
TARVEX_API VqModel vqTrain(VectorQuantizer quantizer, FVectorSet vectors, int K);

/* Scores the vectors against the model (the quantizer's indexed distortion
 * through the model's index, or its plain distortion without index). A score
 * is 0.0 or more; null argument: code 1, -1.0; a model without an index scored
 * by an indexing quantizer: code 1, -1.0. */
TARVEX_API double vqMatch(VectorQuantizer quantizer, VqModel model, FVectorSet vectors);

/* Writes the model's codebook to the path (fvsSave). The quantizer is not
 * used and may be null. Returns 1, or 0 after a report (null model, or a
 * codeword that is not finite: code 1; then nothing is written). */
TARVEX_API int vqSaveModel(VectorQuantizer quantizer, VqModel model, const char *path);

/* Reads a model from the path. With a quantizer whose use index is set, the
 * index is rebuilt and a failure to build it fails the load; with a null
 * quantizer the model has no index. The file cannot be read (missing, empty,
 * not numbers, ...): the file code's report, then code 5, null. The caller
 * owns the model. */
TARVEX_API VqModel vqLoadModel(VectorQuantizer quantizer, const char *path);

/* Destroys the model: its codebook and its index; null is ignored. */
TARVEX_API void vqDestroyModel(VectorQuantizer quantizer, VqModel model);

TARVEX_END_DECLS

#endif
