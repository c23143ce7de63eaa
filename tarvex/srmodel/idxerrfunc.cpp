// Indexed distortion functions: the nearest codeword through a metric index.
#include "srmodel/idxerrfunc.h"

#include <cmath>
#include <new>
#include <vector>

#include "errors/report.h"
#include "fvector/msindex_internal.h"
#include "fvector/vptree.h"
#include "srmodel/cbscan.h"

namespace {

// True when the vantage-point search for a query is sure to visit the node of
// codeword `arg` (0-based), whose distance m is the smallest of all. Then the
// search answers with distance m, whichever codeword it names. `squared` holds
// the squared distance to every codeword.
//
// The search goes from a node to its left child when d - best <= threshold
// and to its right child when d + best > threshold, where best is the best
// distance at that moment and never below m. Rounding is monotone, so
// d - m <= threshold implies the first test and d + m > threshold the second:
// checking every ancestor of the node with m in place of best proves the
// visit.
bool visitCertain(const VpTree &tree, const double *squared, int arg, double m) {
    const VpNode *nodes = tree.nodes.data();
    const int32_t *parent = tree.parent.data();
    // Written without a branch per level: which side the path takes varies
    // from query to query and would be mispredicted.
    bool certain = true;
    int32_t child = tree.nodeOf[arg];
    for (int32_t p = parent[child]; p >= 0; child = p, p = parent[p]) {
        const VpNode &a = nodes[p];
        const double d = std::sqrt(squared[a.vantage - 1]);
        const bool left = a.left == child;
        const bool leftVisited = d - m <= a.threshold;
        const bool rightVisited = d + m > a.threshold;
        certain &= (left & leftVisited) | (!left & rightVisited);
    }
    return certain;
}

void prefetchAll(const void *data, size_t bytes) {
    const char *p = static_cast<const char *>(data);
    for (size_t i = 0; i < bytes; i += 64) __builtin_prefetch(p + i);
}

// idxMSE over a vantage-point tree built with distEuclidean: every codeword's
// distance is computed side by side, the nearest is proved to be the one the
// search would reach (so its distance is the search's answer), and the tree
// search is run only for the rare query that neither proof settles. The
// result is the same sum as with one search per vector.
double treeEuclideanMSE(FVectorSet codebook, FVectorSet vectors, MetricIndexOps ops, MetricIndex index,
                        const VpTree &tree) {
    const int n = fvsGetSize(vectors);
    const int dim = fvsGetVectorSize(codebook);
    double *const *xs = fvsGetVectorBuff(vectors);
    // Bring in the tree's bookkeeping while the codebook is laid out.
    prefetchAll(tree.nodeOf.data(), tree.nodeOf.size() * sizeof(int32_t));
    prefetchAll(tree.leftReach.data(), tree.leftReach.size() * sizeof(double));
    prefetchAll(tree.rightSure.data(), tree.rightSure.size());
    const tarvex::CodebookScan scan(codebook, dim);
    std::vector<double> squared(scan.paddedSize());
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        const auto r = scan.scan(xs[i], squared.data());
        double d = r.finite ? std::sqrt(r.minimum) : 0.0;
        // The bounds from the build settle nearly every query at once; the
        // walk up the tree settles most of the rest.
        if (!r.finite || !(vptSurelyVisited(tree, r.argmin, d) || visitCertain(tree, squared.data(), r.argmin, d))) {
            msiNearest(ops, index, codebook, xs[i], &d);
        }
        sum += d * d / n;
    }
    return sum;
}

}  // namespace

double idxMSE(FVectorSet codebook, FVectorSet vectors, MetricIndexOps ops, MetricIndex index) {
    if (codebook == nullptr || vectors == nullptr || ops == nullptr || index == nullptr)
        return TVX_FAIL(tarvex::kErrParam, nullptr, -1.0);
    const int n = fvsGetSize(vectors);
    if (n == 0) return 0.0;
    // The index measures with the codebook's dimension: shorter vectors
    // would be read past their end.
    if (fvsGetVectorSize(vectors) < fvsGetVectorSize(codebook)) return TVX_FAIL(tarvex::kErrParam, nullptr, -1.0);

    if (ops->kind == kMetricIndexVpTree) {
        const auto *tree = reinterpret_cast<const VpTree *>(index);
        if (tree->distance == distEuclidean &&
            static_cast<int>(tree->nodeOf.size()) == fvsGetSize(codebook)) {
            try {
                return treeEuclideanMSE(codebook, vectors, ops, index, *tree);
            } catch (const std::bad_alloc &) {
                // fall through to the path that needs no memory
            }
        }
    }
    double *const *xs = fvsGetVectorBuff(vectors);
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        double d = 0.0;
        msiNearest(ops, index, codebook, xs[i], &d);
        sum += d * d / n;
    }
    return sum;
}

double idxTSE(FVectorSet, FVectorSet, MetricIndexOps, MetricIndex) {
    return TVX_FAIL(tarvex::kErrNotImplemented, "idxTSE (Total Squared Error with indexing", -1.0);
}
