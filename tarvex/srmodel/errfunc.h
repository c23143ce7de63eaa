/* tarvex: plain distortion functions.
 *
 * A distortion function measures how well a codebook represents a set of
 * vectors: every vector is quantized to its nearest codeword and the squared
 * distances are averaged (lower is better). The plain functions compare every
 * vector with every codeword.
 *
 * Neither function keeps state or changes its arguments: concurrent calls on
 * shared read-only sets are safe.
 */
#ifndef TARVEX_SRMODEL_ERRFUNC_H
#define TARVEX_SRMODEL_ERRFUNC_H

#include "errors/errors.h"
#include "fvector/distfunc.h"
#include "fvector/fvector.h"

TARVEX_BEGIN_DECLS

/* (codebook, vectors, distance or null, the distance's user value) -> double */
typedef double (*DistortionFn)(FVectorSet codebook, FVectorSet vectors, DistanceFn distance,
                               void *user);

/* Mean squared quantization error: the mean over the vectors of the squared
 * distance to the nearest codeword (not divided by the dimension), 0.0 or more.
 * A null distance means the Euclidean distance. Only the leading components
 * that both sets have take part (the smaller dimension).
 * Codebook or vectors null: code 1, -1.0. Either set empty: code 1, 0.0 (a
 * perfect-looking score: do not compare it with real scores; after
 * ClearLastError, GetLastErrorCode tells it from a real 0.0). */
TARVEX_API double errMSE(FVectorSet codebook, FVectorSet vectors, DistanceFn distance, void *user);

/* Total squared error: not implemented. Reports code 3 and returns -1.0. */
TARVEX_API double errTSE(FVectorSet codebook, FVectorSet vectors, DistanceFn distance, void *user);

TARVEX_END_DECLS

#endif
