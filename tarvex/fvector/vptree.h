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

#include "fvector/distfunc.h"
#include "fvector/fvector.h"

struct VpNode {
    int32_t vantage;    // 1-based number of the node's vector in the set
    double threshold;   // mean distance from the vantage vector to the rest of the subtree
    int32_t left;       // node index of the left child (distance not above threshold), -1: none
    int32_t right;      // node index of the right child (above threshold), -1: none
};

struct VpTree {
    std::vector<VpNode> nodes;  // nodes[0] is the root; never empty in a built tree
    DistanceFn distance;        // used to build and to search
    void *user;                 // distance's user value
    // Bookkeeping for callers that prove a search result without running it:
    std::vector<int32_t> parent;   // per node: node index of its parent, -1 for the root
    std::vector<int32_t> nodeOf;   // per vector number - 1: the node that holds it
    int height;                    // nodes on the longest root-to-leaf path
};

// Builds the tree over the set with the distance and its user value. Null set:
// code 1, null; no memory: code 2, null; an empty set: null without a report.
VpTree *vptBuild(FVectorSet set, DistanceFn distance, void *user);

// The 1-based number of the vector of `set` nearest to `query`; its distance
// is written to *outDistance when that is not null. Tree, set or query null:
// code 1, 0. Equally near vectors: the one visited first (node, then left
// subtree, then right subtree) wins. Allocates nothing (unless the tree is
// deeper than 64 levels). With distEuclidean the distance is computed inline,
// and a node whose partial sum already proves it beyond reach is left early;
// the nodes visited and the answer are those of the full computation.
int vptNearest(const VpTree *tree, FVectorSet set, const double *query, double *outDistance);

// Releases the tree; null is ignored.
void vptDestroy(VpTree *tree);

#endif
