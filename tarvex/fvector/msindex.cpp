// The operations table of metric-space indexes and the calls through it.
#include "fvector/msindex_internal.h"

#include <new>

#include "errors/report.h"
#include "fvector/vptree.h"

namespace {

// The handle is the VpTree pointer itself under an opaque type; vpNearest and vpDestroy cast it
// back, so they must receive nothing else.
MetricIndex vpBuild(FVectorSet set, DistanceFn distance, void *user) {
    return reinterpret_cast<MetricIndex>(vptBuild(set, distance, user));
}

// The tree stores vector numbers, not vectors, so the set must be the one it was built over:
// number 3 is read from slots[2].
int vpNearest(MetricIndex index, FVectorSet set, const double *query, double *outDistance) {
    return vptNearest(reinterpret_cast<const VpTree *>(index), set, query, outDistance);
}

void vpDestroy(MetricIndex index) {
    vptDestroy(reinterpret_cast<VpTree *>(index));
}

}  // namespace

MetricIndexOps msiCreateOps(int kind) {
    if (kind != kMetricIndexVpTree) return TVX_FAIL(tarvex::kErrParam, nullptr, MetricIndexOps{});
    // The initializers follow the field order of MetricIndexOpsRec; reordering its fields means
    // reordering these.
    auto *ops = new (std::nothrow) MetricIndexOpsRec{kind, vpBuild, vpNearest, vpDestroy};
    if (ops == nullptr) return TVX_FAIL(tarvex::kErrMemory, nullptr, MetricIndexOps{});
    return ops;
}

// msiDestroy needs a table, so release the indexes while one of their kind still exists.
void msiDestroyOps(MetricIndexOps ops) {
    delete ops;
}

MetricIndex msiBuild(MetricIndexOps ops, FVectorSet set, DistanceFn distance, void *user) {
    if (ops == nullptr || set == nullptr) return TVX_FAIL(tarvex::kErrParam, nullptr, MetricIndex{});
    MetricIndex index = ops->build(set, distance, user);
    // For an empty set vptBuild returns null silently, so this is the only report; after a memory
    // failure it follows vptBuild's own.
    if (index == nullptr) return TVX_FAIL(tarvex::kErrIndexCreate, nullptr, MetricIndex{});
    return index;
}

void msiDestroy(MetricIndexOps ops, MetricIndex index) {
    if (ops != nullptr && index != nullptr) ops->destroy(index);
}

int msiNearest(MetricIndexOps ops, MetricIndex index, FVectorSet set, const double *query,
               double *outDistance) {
    if (ops == nullptr || index == nullptr || set == nullptr || query == nullptr || outDistance == nullptr) {
        // outDistance may itself be the null argument that led here.
        if (outDistance != nullptr) *outDistance = -1.0;
        return TVX_FAIL(tarvex::kErrParam, nullptr, 0);
    }
    const int found = ops->nearest(index, set, query, outDistance);
    if (found == 0) return TVX_FAIL(tarvex::kErrIndexNearest, nullptr, 0);
    return found;
}
