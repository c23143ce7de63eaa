// Internal (hidden, not exported): the library's own side of msindex.h.
#ifndef TARVEX_FVECTOR_MSINDEX_INTERNAL_H
#define TARVEX_FVECTOR_MSINDEX_INTERNAL_H

#include "fvector/msindex.h"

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
