/* tarvex: metric-space index, used through a table of operations.
 *
 * An index (MetricIndex) is built over one FVectorSet and finds the vector of
 * that set nearest to a query. Callers use it through the operations table
 * (MetricIndexOps) of its kind without knowing the kind; kind 1, the
 * vantage-point tree, is the only one.
 *
 * The handle types are part of the public interface (the indexed distortion
 * and quantizer headers use them); the operations below the C part are
 * internal to the library and not exported.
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

#ifdef __cplusplus

// Internal (hidden, not exported).

// The only kind of index.
constexpr int kMetricIndexVpTree = 1;

struct MetricIndexOpsRec {
    int kind;
    MetricIndex (*build)(FVectorSet set, DistanceFn distance, void *user);
    int (*nearest)(MetricIndex index, FVectorSet set, const double *query, double *outDistance);
    void (*destroy)(MetricIndex index);
};

// The table of a kind (1: vantage-point tree). Owned by the caller, released
// with msiDestroyOps. Other kinds: code 1, null; no memory: code 2, null.
MetricIndexOps msiCreateOps(int kind);
// Releases a table; null is ignored.
void msiDestroyOps(MetricIndexOps ops);

// Builds an index over the set with the distance and its user value. The set
// stays the caller's; it must outlive the index and keep its vectors, in
// order, while the index exists. Null ops or set: code 1, null; the kind's
// build failed (an empty set included): code 18, null.
MetricIndex msiBuild(MetricIndexOps ops, FVectorSet set, DistanceFn distance, void *user);
// Releases an index through the table of its kind; does nothing when ops is
// null; a null index is ignored.
void msiDestroy(MetricIndexOps ops, MetricIndex index);
// The 1-based number of the vector of `set` nearest to `query` (which has the
// set's dimension), its distance written to *outDistance; 0 on failure. Null
// argument: code 1 (and -1.0 written when outDistance is not null); the
// search failed: code 20. Reads only: searches may run concurrently.
int msiNearest(MetricIndexOps ops, MetricIndex index, FVectorSet set, const double *query,
               double *outDistance);

#endif

#endif
