// The vantage-point tree: build with mean thresholds, nearest-neighbour search
// that prunes with the triangle inequality.
#include "fvector/vptree.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "errors/report.h"

namespace {

// One pending subtree of the build: a slice of the number array.
struct BuildItem {
    int start;
    int count;
    int32_t parent;  // node index, -1 for the root
    bool isLeft;
    int depth;
};

// Splits positions 1..n-1 of the slice around the threshold and returns i:
// positions 1..i-1 go left (distance not above the threshold), i..n-1 go
// right (distance not below it). Positions exactly at the threshold may go
// either way (see vptVisitLeft and vptVisitRight); they are shared so that
// the two sides are as even as they can be, which keeps a tree over many
// equal vectors about log n deep instead of n.
int partition(int32_t *numbers, double *dist, int n, double threshold) {
    int i = 1;
    int j = n - 1;
    while (i < j) {
        while (dist[i] <= threshold && i < j) ++i;
        if (i < j) {
            while (dist[j] > threshold && i < j) --j;
        }
        if (i < j) {
            const int32_t t = numbers[i];
            numbers[i] = numbers[j];
            numbers[j] = t;
            std::swap(dist[i], dist[j]);
            ++i;
        }
    }
    // The scan stops on the last position without looking at it.
    if (i < n && dist[i] <= threshold) ++i;

    // Positions 1..i-1 are not above the threshold: count those exactly at
    // it, and move as many of them to the right as evens the sides.
    int ties = 0;
    for (int k = 1; k < i; ++k) ties += dist[k] == threshold ? 1 : 0;
    if (ties == 0) return i;
    const int below = i - 1 - ties;
    const int above = n - i;
    int keepLeft = (ties + above - below + 1) / 2;
    keepLeft = std::clamp(keepLeft, 0, ties);
    int move = ties - keepLeft;
    // Take the ties nearest the end of the left block, so the order of the
    // rest stays as the scan left it.
    for (int k = i - 1; k >= 1 && move > 0; --k) {
        if (dist[k] != threshold) continue;
        const int last = i - 1;
        std::swap(numbers[k], numbers[last]);
        std::swap(dist[k], dist[last]);
        --i;
        --move;
    }
    return i;
}

bool buildNodes(VpTree &tree, double *const *slots, int dim, int n) {
    std::vector<double> dist(n);
    std::vector<int32_t> numbers(n);
    for (int k = 0; k < n; ++k) numbers[k] = k + 1;
    tree.nodes.reserve(n);
    tree.parent.reserve(n);
    tree.nodeOf.assign(n, -1);
    tree.height = 0;

    std::vector<BuildItem> work;
    work.push_back({0, n, -1, false, 1});
    while (!work.empty()) {
        const BuildItem item = work.back();
        work.pop_back();
        if (item.count <= 0) continue;
        int32_t *slice = numbers.data() + item.start;
        const auto index = static_cast<int32_t>(tree.nodes.size());
        VpNode node{slice[0], 0.0, -1, -1};
        if (item.parent >= 0) {
            if (item.isLeft)
                tree.nodes[item.parent].left = index;
            else
                tree.nodes[item.parent].right = index;
        }
        if (item.depth > tree.height) tree.height = item.depth;
        const int m = item.count;
        int split = 1;
        if (m > 1) {
            const double *vantage = slots[slice[0] - 1];
            for (int k = 1; k < m; ++k) {
                dist[k] = tree.distance(vantage, slots[slice[k] - 1], dim, tree.user);
            }
            double threshold = 0.0;
            for (int k = 1; k < m; ++k) threshold = threshold + dist[k] / (m - 1);
            node.threshold = threshold;
            split = partition(slice, dist.data(), m, threshold);
        }
        tree.nodes.push_back(node);
        tree.parent.push_back(item.parent);
        tree.nodeOf[slice[0] - 1] = index;
        if (m > 1) {
            // Right pushed first so that the left subtree is built (and
            // numbered) first.
            work.push_back({item.start + split, m - split, index, false, item.depth + 1});
            work.push_back({item.start + 1, split - 1, index, true, item.depth + 1});
        }
    }
    return true;
}

// The sure-visit bounds (see vptSurelyVisited). Write d(x, y) for a computed
// distance and D(x, y) for the real one; |d - D| <= eta D with
// eta = (dim + 4) 2^-53 (twice what the sum, its terms and the root can
// lose), plus a tiny absolute term for values at the bottom of the range.
// The search's best distance is never below m = d(p, q), and its tests only
// get easier as best grows, so it suffices that they pass with m:
// - p left of ancestor a, so d(a, p) <= t: by the triangle inequality
//   d(a, q) - m <= d(a, p) + 3 eta (t + m), hence fl(d(a, q) - m) <= t
//   whenever the gap t - d(a, p) >= 10 eta (t + m) + tiny, that is
//   m <= (gap - tiny) / (10 eta) - t;
// - p right of a: d(a, q) + m >= d(a, p)(1 - 3 eta) - tiny whatever the
//   query, hence fl(d(a, q) + m) > t whenever d(a, p) - t > 10 eta d(a, p)
//   + tiny.
// Every margin is more than twice what the argument needs. Computing them
// costs one distance per node and ancestor, so very deep or very large trees
// go without.
constexpr long long kSureBudget = 1 << 22;  // node-ancestor pairs
constexpr double kTiny = 1e-140;

void computeSureBounds(VpTree &tree, double *const *slots, int dim) {
    const int n = static_cast<int>(tree.nodes.size());
    if (static_cast<long long>(n) * tree.height > kSureBudget) return;
    const double eta = (dim + 4) * 0x1p-53;
    const double c = 10.0 * eta;
    tree.leftReach.assign(n, 0.0);
    tree.rightSure.assign(n, 0);
    for (int32_t p = 0; p < n; ++p) {
        const double *v = slots[tree.nodes[p].vantage - 1];
        double reach = std::numeric_limits<double>::infinity();
        bool sure = true;
        int32_t child = p;
        for (int32_t a = tree.parent[p]; a >= 0; child = a, a = tree.parent[a]) {
            const VpNode &anc = tree.nodes[a];
            const double d = distEuclidean(slots[anc.vantage - 1], v, dim, nullptr);
            const double t = anc.threshold;
            if (!(std::isfinite(d) && std::isfinite(t) && t >= 0.0)) {
                reach = -1.0;
                sure = false;
                break;
            }
            if (anc.left == child) {
                // Rounded down: a smaller reach only certifies less.
                const double r = ((t - d - kTiny) / c) * (1.0 - 1e-9) - t * (1.0 + 1e-9);
                reach = std::min(reach, r);
            } else {
                sure = sure && (d - t > c * d + kTiny);
            }
        }
        tree.leftReach[p] = reach;
        tree.rightSure[p] = sure ? 1 : 0;
    }
}

struct Pending {
    int32_t node;
    double d;
};

// The search, written once for any distance: `dist(node)` gives the distance
// from the node's vector to the query.
template <typename Dist>
int search(const VpTree &tree, Dist &&dist, double &bestDistance) {
    const VpNode *nodes = tree.nodes.data();
    Pending inlineStack[64];
    std::vector<Pending> heapStack;
    Pending *stack = inlineStack;
    if (tree.height > 64) {
        // Only degenerate trees get this deep; a codebook tree never does.
        heapStack.resize(tree.height);
        stack = heapStack.data();
    }
    int top = 0;
    int best = -1;
    bestDistance = 0.0;
    int32_t cur = 0;
    for (;;) {
        if (cur >= 0) {
            const VpNode &node = nodes[cur];
            const double d = dist(node);
            if (best < 0 || d < bestDistance) {
                best = node.vantage;
                bestDistance = d;
            }
            if (node.right >= 0) stack[top++] = {cur, d};
            cur = (node.left >= 0 && vptVisitLeft(d, bestDistance, node.threshold, tree.slack)) ? node.left
                                                                                                : -1;
        } else {
            if (top == 0) break;
            const Pending p = stack[--top];
            const VpNode &node = nodes[p.node];
            if (vptVisitRight(p.d, bestDistance, node.threshold, tree.slack)) cur = node.right;
        }
    }
    return best;
}

}  // namespace

VpTree *vptBuild(FVectorSet set, DistanceFn distance, void *user) {
    if (set == nullptr) return TVX_FAIL(tarvex::kErrParam, nullptr, static_cast<VpTree *>(nullptr));
    const int n = fvsGetSize(set);
    const int dim = fvsGetVectorSize(set);
    double *const *slots = fvsGetVectorBuff(set);
    VpTree *tree = new (std::nothrow) VpTree;
    if (tree == nullptr) return TVX_FAIL(tarvex::kErrMemory, nullptr, static_cast<VpTree *>(nullptr));
    tree->distance = distance;
    tree->user = user;
    tree->height = 0;
    tree->slack = vptSlack(dim);
    if (n <= 0 || slots == nullptr) {
        delete tree;
        return nullptr;
    }
    try {
        buildNodes(*tree, slots, dim, n);
        if (distance == distEuclidean) computeSureBounds(*tree, slots, dim);
    } catch (const std::bad_alloc &) {
        delete tree;
        return TVX_FAIL(tarvex::kErrMemory, nullptr, static_cast<VpTree *>(nullptr));
    }
    return tree;
}

int vptNearest(const VpTree *tree, FVectorSet set, const double *query, double *outDistance) {
    if (tree == nullptr || set == nullptr || query == nullptr) return TVX_FAIL(tarvex::kErrParam, nullptr, 0);
    const int dim = fvsGetVectorSize(set);
    double *const *slots = fvsGetVectorBuff(set);
    double bestDistance = 0.0;
    int best;
    if (tree->distance == distEuclidean && dim > 0) {
        // Same sums and roots as distEuclidean, without the call per node.
        // (Leaving a node early once its partial sum proves it out of reach
        // was tried: in 12 dimensions that proof comes too rarely to pay for
        // its tests.)
        best = search(*tree, [&](const VpNode &node) {
            return std::sqrt(tarvex::euclideanSquared(slots[node.vantage - 1], query, dim));
        }, bestDistance);
    } else {
        const DistanceFn fn = tree->distance;
        void *const user = tree->user;
        best = search(*tree, [&](const VpNode &node) { return fn(slots[node.vantage - 1], query, dim, user); },
                      bestDistance);
    }
    if (outDistance != nullptr) *outDistance = bestDistance;
    return best;
}

bool vptSurelyVisited(const VpTree &tree, int k, double m) {
    if (tree.leftReach.empty()) return false;
    const int32_t node = tree.nodeOf[k];
    return tree.rightSure[node] != 0 && m >= 0.0 && m <= tree.leftReach[node];
}

void vptDestroy(VpTree *tree) {
    delete tree;
}
