// Internal (hidden, not exported): the vantage-point tree, index kind 1.
//
// The tree holds vector numbers of the set it was built over, never copies of
// vectors. Its nodes sit in one array in build order (node, its left subtree,
// its right subtree), the root at index 0; children are array indices.
// Building needs exclusive use; a built tree is only read, so searches may run
// concurrently.
#ifndef TARVEX_FVECTOR_VPTREE_H
#define TARVEX_FVECTOR_VPTREE_H

#include <cstdint>
#include <vector>

#include "fvector/distfunc_internal.h"
#include "fvector/fvector.h"

struct VpNode {
    int32_t vantage;    // 1-based number of the node's vector in the set
    double threshold;   // mean distance from the vantage vector to the rest of the subtree
    int32_t left;       // node index of the left child (distance not above threshold), -1: none
    int32_t right;      // node index of the right child (not below threshold), -1: none
};

// The search's two tests. A computed distance is within a relative
// (dim + 4) 2^-53 of the real one (plus a tiny absolute amount near the
// bottom of the range), and the triangle inequality holds for real
// distances; the tests skip a subtree only when that proves no vector in it
// lies nearer than `best`, with ten times that error as margin. So the search
// finds the nearest computed distance even where a sum absorbs its smaller
// term (1e17 + 3 == 1e17), and a NaN or an infinity in a test never skips.
// A vector exactly at its node's threshold may sit on either side.
constexpr double kVptTiny = 1e-140;
inline double vptSlack(int dim) { return 10.0 * (static_cast<double>(dim) + 4.0) * 0x1p-53; }
// Left subtree: vectors whose distance to the node's vector is at most t.
inline bool vptVisitLeft(double d, double best, double t, double slack) {
    return !(d - best > t + slack * (t + d + best) + kVptTiny);
}
// Right subtree: vectors whose distance to the node's vector is at least t.
inline bool vptVisitRight(double d, double best, double t, double slack) {
    return !(d + best <= t - slack * (t + d + best) - kVptTiny);
}

struct VpTree {
    std::vector<VpNode> nodes;  // nodes[0] is the root; never empty in a built tree
    DistanceFn distance;        // used to build and to search
    void *user;                 // distance's user value
    double slack;               // vptSlack of the set's dimension
    // Bookkeeping for callers that prove a search result without running it:
    std::vector<int32_t> parent;   // per node: node index of its parent, -1 for the root
    std::vector<int32_t> nodeOf;   // per vector number - 1: the node that holds it
    int height;                    // nodes on the longest root-to-leaf path
    // Per node, for trees built with distEuclidean (see vptSurelyVisited):
    // the largest query distance for which every left turn towards the node
    // is sure, and whether every right turn towards it is sure whatever the
    // query. Empty for other distances or very large trees.
    std::vector<double> leftReach;
    std::vector<unsigned char> rightSure;
};

// Builds the tree over the set with the distance and its user value. Null set:
// code 1, null; no memory: code 2, null; an empty set: null without a report.
VpTree *vptBuild(FVectorSet set, DistanceFn distance, void *user);

// The 1-based number of the vector of `set` nearest to `query`; its distance
// is written to *outDistance when that is not null. Tree, set or query null:
// code 1, 0. Equally near vectors: the one visited first (node, then left
// subtree, then right subtree) wins. Allocates nothing (unless the tree is
// deeper than 64 levels). With distEuclidean the distance is computed inline,
// with the same operations, so the nodes visited and the answer are the same.
int vptNearest(const VpTree *tree, FVectorSet set, const double *query, double *outDistance);

// True when a search for any query whose computed distance to the vector with
// 0-based number k is m is sure to visit that vector's node, so that a search
// for a query to which that vector is the nearest answers with distance m.
// The test is sufficient, not necessary: false says nothing. Constant time:
// the bounds come from the build, which measured every node against its
// ancestors; they hold for distEuclidean's rounding (each computed distance
// within a relative (dim + 4) 2^-53 of the real one) and the triangle
// inequality, with room to spare. Always false for other distances.
bool vptSurelyVisited(const VpTree &tree, int k, double m);

// Releases the tree; null is ignored.
void vptDestroy(VpTree *tree);

#endif
