/* tarvex: indexed distortion functions.
 *
 * Like the plain distortion functions (errfunc.h), but the nearest codeword of
 * each vector is found through a metric-space index built over the codebook;
 * the distance is the one the index was built with.
 *
 * Neither function keeps state or changes its arguments: concurrent calls on
 * shared read-only sets and indexes are safe.
 */
#ifndef TARVEX_SRMODEL_IDXERRFUNC_H
#define TARVEX_SRMODEL_IDXERRFUNC_H

#include "errors/errors.h"
#include "fvector/fvector.h"
#include "fvector/msindex.h"

TARVEX_BEGIN_DECLS

/* (codebook, vectors, index operations table, index built over the codebook)
 * -> double */
typedef double (*IndexedDistortionFn)(FVectorSet codebook, FVectorSet vectors, MetricIndexOps ops,
                                       MetricIndex index);

/* Mean squared quantization error through the index; with the same distance
 * and codebook it equals errMSE. An empty vector set gives 0.0 without a
 * report. Codebook, vectors, ops or index null, or vectors with fewer
 * components than the codebook: code 1, -1.0. Vectors with more components
 * than the codebook are compared on their leading components. */
TARVEX_API double idxMSE(FVectorSet codebook, FVectorSet vectors, MetricIndexOps ops,
                         MetricIndex index);

/* Total squared error through the index: not implemented. Reports code 3 and
 * returns -1.0 (it never ends the process). */
TARVEX_API double idxTSE(FVectorSet codebook, FVectorSet vectors, MetricIndexOps ops,
                         MetricIndex index);

TARVEX_END_DECLS

#endif
