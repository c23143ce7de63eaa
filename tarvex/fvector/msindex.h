/* tarvex: metric-space index, used through a table of operations.
 *
 * An index (MetricIndex) is built over one FVectorSet and finds the vector of
 * that set nearest to a query. Callers use it through the operations table
 * (MetricIndexOps) of its kind without knowing the kind; kind 1, the
 * vantage-point tree, is the only one.
 *
 * The handle types are part of the public interface (the indexed distortion
 * and quantizer headers use them); the operations on an index are internal
 * (msindex_internal.h) and not exported.
 */
#ifndef TARVEX_FVECTOR_MSINDEX_H
#define TARVEX_FVECTOR_MSINDEX_H

#include "errors/errors.h"
#include "fvector/distfunc.h"
#include "fvector/fvector.h"

TARVEX_BEGIN_DECLS

/* The operations table of one kind of index; shared by all its indexes. */
typedef struct MetricIndexOpsRec *MetricIndexOps;
/* An index over one set, understood only by the table of its kind. */
typedef struct MetricIndexRec *MetricIndex;

TARVEX_END_DECLS

#endif
