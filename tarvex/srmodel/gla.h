/* tarvex: GLA (generalized Lloyd algorithm) clustering.
 *
 * glaRun improves a codebook in place: it alternates between assigning every
 * training vector to its nearest codeword (the lowest codeword number on equal
 * distances) and moving every codeword to the mean of its vectors (a codeword
 * that no vector chose becomes the zero vector).
 *
 * Threading: glaRun changes only the codebook it is given.
 */
#ifndef TARVEX_SRMODEL_GLA_H
#define TARVEX_SRMODEL_GLA_H

#include "errors/errors.h"
#include "fvector/distfunc.h"
#include "fvector/fvector.h"
#include "srmodel/errfunc.h"
#include "srmodel/idxerrfunc.h"

TARVEX_BEGIN_DECLS

/* Flag bits of GlaParams.flags. */
#define GLA_FLAG_DISTANCE 1u      /* take the distance from the record (else Euclidean) */
#define GLA_FLAG_DISTORTION 2u    /* take the distortion from the record (else errMSE) */
#define GLA_FLAG_NO_DISTORTION 4u /* never evaluate the distortion: exactly one iteration */
#define GLA_FLAG_QUANTIZER 8u     /* set by the vector quantizer; read by no operation */

typedef struct GlaParams {
    int maxIterations;                     /* upper bound on iterations (default 100) */
    double threshold;                      /* stop at this relative change (default 0.00001) */
    DistanceFn distance;                   /* with GLA_FLAG_DISTANCE; null means Euclidean */
    DistortionFn distortion;               /* with GLA_FLAG_DISTORTION; null means errMSE */
    IndexedDistortionFn indexedDistortion; /* kept for the quantizer; not read by glaRun */
    unsigned int flags;                    /* GLA_FLAG_* bits (default 4) */
} GlaParams;

/* Clusters `vectors` (n training vectors) into `codebook` (K codewords of the
 * same dimension, holding the initial solution), overwriting the codebook.
 * params null means: 100 iterations, threshold 0.00001, Euclidean distance,
 * errMSE, flags GLA_FLAG_NO_DISTORTION (so one iteration). Stops when the
 * relative change of the distortion is at most the threshold (checked from the
 * second iteration on) or after maxIterations. Writes the final distortion
 * (1.7976931348623157e+308 when it is never evaluated) to *outDistortion.
 * Returns 1, or 0 on failure: null argument (code 1), no memory (code 2), an
 * empty set (code 1 twice, then code 37). After a failure the codebook may be
 * partly updated. Both sets stay the caller's. */
TARVEX_API int glaRun(FVectorSet codebook, FVectorSet vectors, const GlaParams *params,
                      double *outDistortion);

TARVEX_END_DECLS

#endif
