// Distances, the metric index table and the vantage-point tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "fvector/distfunc.h"
#include "fvector/msindex_internal.h"
#include "fvector/vptree.h"
#include "modelutil.h"
#include "testutil.h"

namespace {

using tvxtest::makeSet;
using tvxtest::ReportRecorder;
using tvxtest::Rows;
using tvxtest::SetPtr;

struct TreeDeleter {
    void operator()(VpTree *t) const { vptDestroy(t); }
};
using TreePtr = std::unique_ptr<VpTree, TreeDeleter>;

// ---- An independent, literal version of the build and the search ----------

struct RefNode {
    int vantage;
    double threshold;
    std::unique_ptr<RefNode> left, right;
};

std::unique_ptr<RefNode> refBuild(const Rows &rows, std::vector<int> &numbers, std::vector<double> &dist,
                                  int start, int n) {
    if (n <= 0) return nullptr;
    auto node = std::make_unique<RefNode>();
    int *num = numbers.data() + start;
    node->vantage = num[0];
    node->threshold = 0.0;
    if (n == 1) return node;
    const int dim = static_cast<int>(rows[0].size());
    for (int k = 1; k < n; ++k) dist[k] = distEuclidean(rows[num[0] - 1].data(), rows[num[k] - 1].data(), dim, nullptr);
    for (int k = 1; k < n; ++k) node->threshold = node->threshold + dist[k] / (n - 1);
    const double t = node->threshold;
    int i = 1, j = n - 1;
    while (i < j) {
        while (dist[i] <= t && i < j) ++i;
        if (i < j)
            while (dist[j] > t && i < j) --j;
        if (i < j) {
            std::swap(num[i], num[j]);
            std::swap(dist[i], dist[j]);
            ++i;
        }
    }
    // The last position scanned goes left when it is not above t.
    if (i < n && dist[i] <= t) ++i;
    // Vectors exactly at t are shared between the sides to even them: the
    // ones nearest the end of the left block move right.
    int below = 0, ties = 0;
    for (int k = 1; k < i; ++k) (dist[k] == t ? ties : below) += 1;
    const int above = n - i;
    int move = ties - std::clamp((ties + above - below + 1) / 2, 0, ties);
    for (int k = i - 1; k >= 1 && move > 0; --k) {
        if (dist[k] != t) continue;
        std::swap(num[k], num[i - 1]);
        std::swap(dist[k], dist[i - 1]);
        --i;
        --move;
    }
    node->left = refBuild(rows, numbers, dist, start + 1, i - 1);
    node->right = refBuild(rows, numbers, dist, start + i, n - i);
    return node;
}

// Compares the flat tree with the reference, node by node in build order.
void expectSameTree(const RefNode *ref, const VpTree &tree, int32_t index) {
    if (ref == nullptr) {
        EXPECT_EQ(index, -1);
        return;
    }
    ASSERT_GE(index, 0);
    const VpNode &node = tree.nodes[index];
    EXPECT_EQ(node.vantage, ref->vantage);
    EXPECT_EQ(node.threshold, ref->threshold);
    expectSameTree(ref->left.get(), tree, node.left);
    expectSameTree(ref->right.get(), tree, node.right);
}

struct RefSearch {
    const Rows &rows;
    const double *query;
    int best = -1;
    double bestDistance = 0.0;
    void visit(const RefNode *node) {
        const int dim = static_cast<int>(rows[0].size());
        const double d = distEuclidean(rows[node->vantage - 1].data(), query, dim, nullptr);
        if (best < 0 || d < bestDistance) {
            best = node->vantage;
            bestDistance = d;
        }
        const double slack = vptSlack(dim);
        if (node->left && vptVisitLeft(d, bestDistance, node->threshold, slack)) visit(node->left.get());
        if (node->right && vptVisitRight(d, bestDistance, node->threshold, slack)) visit(node->right.get());
    }
};

// The set-up the randomized tree tests share: n rows of one kind (0 uniform
// in `dim` dimensions, 1 on a grid in 3, 2 in `clusters` clusters in `dim`),
// their set, the tree built over them and the literal reference tree.
struct TreeCase {
    int dim;
    Rows rows;
    SetPtr set;
    TreePtr tree;
    std::unique_ptr<RefNode> ref;
};

TreeCase makeTreeCase(std::mt19937 &rng, int n, int kind, int dim, int clusters) {
    TreeCase c;
    c.dim = kind == 1 ? 3 : dim;
    c.rows = kind == 0   ? tvxtest::uniformRows(rng, n, c.dim)
             : kind == 1 ? tvxtest::gridRows(rng, n, c.dim)
                         : tvxtest::clusteredRows(rng, n, c.dim, clusters);
    c.set = makeSet(c.rows);
    c.tree.reset(vptBuild(c.set.get(), distEuclidean, nullptr));
    std::vector<int> numbers(n);
    for (int k = 0; k < n; ++k) numbers[k] = k + 1;
    std::vector<double> dist(n);
    c.ref = refBuild(c.rows, numbers, dist, 0, n);
    return c;
}

// ---- distEuclidean -----------------------------------------------------------

TEST(DistEuclidean, ThreeFourFiveAndFailures) {
    const double a[] = {0, 0}, b[] = {3, 4};
    EXPECT_EQ(distEuclidean(a, b, 2, nullptr), 5.0);
    EXPECT_EQ(distEuclidean(a, b, 1, nullptr), 3.0);
    ReportRecorder rec;
    EXPECT_EQ(distEuclidean(a, b, 0, nullptr), -1.0);
    EXPECT_EQ(distEuclidean(nullptr, b, 2, nullptr), -1.0);
    EXPECT_EQ(distEuclidean(a, nullptr, 2, nullptr), -1.0);
    EXPECT_EQ(rec.codes(), (std::vector<int>{1, 1, 1}));
}

// ---- msindex -------------------------------------------------------------------

TEST(MetricIndex, OnlyKindOneAndArgumentChecks) {
    ReportRecorder rec;
    EXPECT_EQ(msiCreateOps(2), nullptr);
    EXPECT_EQ(msiCreateOps(0), nullptr);
    EXPECT_EQ(rec.codes(), (std::vector<int>{1, 1}));
    msiDestroyOps(nullptr);

    MetricIndexOps ops = msiCreateOps(1);
    ASSERT_NE(ops, nullptr);
    EXPECT_EQ(ops->kind, 1);
    SetPtr set = makeSet({{0, 0}, {1, 0}, {5, 5}});
    MetricIndex index = msiBuild(ops, set.get(), distEuclidean, nullptr);
    ASSERT_NE(index, nullptr);

    rec.clear();
    const double q[] = {4.0, 4.0};
    double d = 7.0;
    EXPECT_EQ(msiNearest(ops, index, set.get(), q, &d), 3);
    EXPECT_DOUBLE_EQ(d, std::sqrt(2.0));
    EXPECT_TRUE(rec.codes().empty());

    EXPECT_EQ(msiNearest(ops, index, set.get(), q, nullptr), 0);
    d = 7.0;
    EXPECT_EQ(msiNearest(ops, index, set.get(), nullptr, &d), 0);
    EXPECT_EQ(d, -1.0);
    d = 7.0;
    EXPECT_EQ(msiNearest(nullptr, index, set.get(), q, &d), 0);
    EXPECT_EQ(d, -1.0);
    EXPECT_EQ(msiNearest(ops, nullptr, set.get(), q, &d), 0);
    EXPECT_EQ(msiNearest(ops, index, nullptr, q, &d), 0);
    EXPECT_EQ(rec.codes(), (std::vector<int>{1, 1, 1, 1, 1}));

    rec.clear();
    EXPECT_EQ(msiBuild(nullptr, set.get(), distEuclidean, nullptr), nullptr);
    EXPECT_EQ(msiBuild(ops, nullptr, distEuclidean, nullptr), nullptr);
    EXPECT_EQ(rec.codes(), (std::vector<int>{1, 1}));

    msiDestroy(ops, index);
    msiDestroy(ops, nullptr);
    msiDestroyOps(ops);
}

TEST(MetricIndex, EmptySetFailsWithCode18Only) {
    MetricIndexOps ops = msiCreateOps(1);
    SetPtr empty(fvsCreate(0, 3));
    ReportRecorder rec;
    EXPECT_EQ(msiBuild(ops, empty.get(), distEuclidean, nullptr), nullptr);
    EXPECT_EQ(rec.codes(), (std::vector<int>{18}));
    msiDestroyOps(ops);
}

// ---- vptree: build -------------------------------------------------------------

TEST(VpTreeBuild, SingleVectorIsALeaf) {
    SetPtr set = makeSet({{1, 2}});
    TreePtr tree(vptBuild(set.get(), distEuclidean, nullptr));
    ASSERT_TRUE(tree);
    ASSERT_EQ(tree->nodes.size(), 1u);
    EXPECT_EQ(tree->nodes[0].vantage, 1);
    EXPECT_EQ(tree->nodes[0].threshold, 0.0);
    EXPECT_EQ(tree->nodes[0].left, -1);
    EXPECT_EQ(tree->nodes[0].right, -1);
    const double q[] = {4, 6};
    double d = 0;
    EXPECT_EQ(vptNearest(tree.get(), set.get(), q, &d), 1);
    EXPECT_EQ(d, 5.0);
}

TEST(VpTreeBuild, TwoVectorsSecondGoesLeft) {
    SetPtr set = makeSet({{0, 0}, {3, 4}});
    TreePtr tree(vptBuild(set.get(), distEuclidean, nullptr));
    ASSERT_TRUE(tree);
    const VpNode &root = tree->nodes[0];
    EXPECT_EQ(root.vantage, 1);
    EXPECT_EQ(root.threshold, 5.0);
    ASSERT_GE(root.left, 0);
    EXPECT_EQ(tree->nodes[root.left].vantage, 2);
    EXPECT_EQ(root.right, -1);
}

TEST(VpTreeBuild, MeanThresholdSplitsNearAndFar) {
    struct Case {
        const char *name;
        Rows rows;
        double threshold;
        int left, right;  // vantage numbers of the children
    } cases[] = {
        {"distances 1 and 3", {{0}, {1}, {3}}, 2.0, 2, 3},
        {"far one first", {{0}, {3}, {1}}, 2.0, 3, 2},
        {"equal distances", {{0}, {2}, {-2}}, 2.0, 2, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetPtr set = makeSet(c.rows);
        TreePtr tree(vptBuild(set.get(), distEuclidean, nullptr));
        ASSERT_TRUE(tree);
        const VpNode &root = tree->nodes[0];
        EXPECT_EQ(root.vantage, 1);
        EXPECT_EQ(root.threshold, c.threshold);
        ASSERT_GE(root.left, 0);
        ASSERT_GE(root.right, 0);
        EXPECT_EQ(tree->nodes[root.left].vantage, c.left);
        EXPECT_EQ(tree->nodes[root.right].vantage, c.right);
    }
}

TEST(VpTreeBuild, FailuresAndEmptySet) {
    ReportRecorder rec;
    EXPECT_EQ(vptBuild(nullptr, distEuclidean, nullptr), nullptr);
    EXPECT_EQ(rec.codes(), (std::vector<int>{1}));
    rec.clear();
    SetPtr empty(fvsCreate(0, 2));
    EXPECT_EQ(vptBuild(empty.get(), distEuclidean, nullptr), nullptr);
    EXPECT_TRUE(rec.codes().empty());
    vptDestroy(nullptr);

    SetPtr set = makeSet({{0, 0}});
    TreePtr tree(vptBuild(set.get(), distEuclidean, nullptr));
    const double q[] = {0, 0};
    EXPECT_EQ(vptNearest(nullptr, set.get(), q, nullptr), 0);
    EXPECT_EQ(vptNearest(tree.get(), nullptr, q, nullptr), 0);
    EXPECT_EQ(vptNearest(tree.get(), set.get(), nullptr, nullptr), 0);
    EXPECT_EQ(rec.codes(), (std::vector<int>{1, 1, 1}));
}

// Every vector held by exactly one node; the partition rule followed on
// random, clustered and duplicate-laden sets of many sizes.
TEST(VpTreeBuild, MatchesLiteralRecursiveBuild) {
    std::mt19937 rng(11);
    for (int n : {1, 2, 3, 4, 5, 7, 8, 16, 31, 64, 65, 200, 1000}) {
        for (int kind = 0; kind < 3; ++kind) {
            SCOPED_TRACE(testing::Message() << "n=" << n << " kind=" << kind);
            const TreeCase c = makeTreeCase(rng, n, kind, 12, 4);
            const TreePtr &tree = c.tree;
            ASSERT_TRUE(tree);
            ASSERT_EQ(static_cast<int>(tree->nodes.size()), n);
            std::vector<int> seen(n, 0);
            for (const VpNode &node : tree->nodes) ++seen[node.vantage - 1];
            for (int s : seen) EXPECT_EQ(s, 1);
            for (int v = 1; v <= n; ++v) EXPECT_EQ(tree->nodes[tree->nodeOf[v - 1]].vantage, v);
            expectSameTree(c.ref.get(), *tree, 0);
        }
    }
}

// ---- vptree: search ------------------------------------------------------------

TEST(VpTreeSearch, QueryEqualToAVectorAndTies) {
    SetPtr set = makeSet({{0, 0}, {2, 0}, {-2, 0}, {5, 5}});
    TreePtr tree(vptBuild(set.get(), distEuclidean, nullptr));
    for (int v = 1; v <= 4; ++v) {
        double d = -7;
        EXPECT_EQ(vptNearest(tree.get(), set.get(), fvsGetVector(set.get(), v), &d), v);
        EXPECT_EQ(d, 0.0);
    }
    // (1, 0) lies at distance 1 from vectors 1 and 2, (-1, 0) from vectors 1
    // and 3: the root (vector 1) is visited first and stays best.
    const double q[] = {1, 0};
    double d = 0;
    EXPECT_EQ(vptNearest(tree.get(), set.get(), q, &d), 1);
    EXPECT_EQ(d, 1.0);
    const double q2[] = {-1, 0};
    EXPECT_EQ(vptNearest(tree.get(), set.get(), q2, &d), 1);
    EXPECT_EQ(d, 1.0);
}

TEST(VpTreeSearch, DuplicatesAnswerTheFirstVisited) {
    // Vectors 2 and 3 are the same point. Root 1 (threshold 11/3) sends both
    // left; there 2 is the node and 3 its left child, so 2 is met first and
    // 3, equally near, does not replace it.
    SetPtr set = makeSet({{0}, {1}, {1}, {9}});
    TreePtr tree(vptBuild(set.get(), distEuclidean, nullptr));
    const VpNode &root = tree->nodes[0];
    ASSERT_EQ(tree->nodes[root.left].vantage, 2);
    EXPECT_EQ(tree->nodes[tree->nodes[root.left].left].vantage, 3);
    const double q[] = {1.2};
    double d = 0;
    EXPECT_EQ(vptNearest(tree.get(), set.get(), q, &d), 2);
    EXPECT_EQ(d, 1.2 - 1.0);
}

// The search returns the true nearest distance (brute force) and exactly the
// number and distance of the literal recursive search, ties included.
TEST(VpTreeSearch, AgreesWithBruteForceAndLiteralSearch) {
    std::mt19937 rng(5);
    for (int n : {1, 2, 3, 5, 8, 13, 64, 100, 257, 1000}) {
        for (int kind = 0; kind < 3; ++kind) {
            SCOPED_TRACE(testing::Message() << "n=" << n << " kind=" << kind);
            const TreeCase c = makeTreeCase(rng, n, kind, 12, 5);
            const int dim = c.dim;
            const Rows &rows = c.rows;
            const SetPtr &set = c.set;
            const TreePtr &tree = c.tree;
            const RefNode *refTree = c.ref.get();
            ASSERT_TRUE(tree);

            Rows queries = kind == 1 ? tvxtest::gridRows(rng, 60, dim) : tvxtest::uniformRows(rng, 60, dim);
            for (int i = 0; i < 10 && i < n; ++i) queries.push_back(rows[(i * 7) % n]);
            for (const auto &q : queries) {
                double d = -1;
                const int found = vptNearest(tree.get(), set.get(), q.data(), &d);
                ASSERT_GE(found, 1);
                ASSERT_LE(found, n);
                double brute = std::numeric_limits<double>::infinity();
                for (const auto &r : rows) brute = std::min(brute, tvxtest::plainDistance(r.data(), q.data(), dim));
                EXPECT_EQ(d, brute);
                EXPECT_EQ(d, distEuclidean(rows[found - 1].data(), q.data(), dim, nullptr));
                RefSearch ref{rows, q.data()};
                ref.visit(refTree);
                EXPECT_EQ(found, ref.best);
                EXPECT_EQ(d, ref.bestDistance);
            }
        }
    }
}

// The constant-time proof must be sound: whenever it says the nearest
// vector's node is surely visited, the literal search answers with exactly
// that distance. It must also be useful: on continuous data it settles most
// queries.
TEST(VpTreeSearch, SureVisitIsSoundAndUseful) {
    std::mt19937 rng(17);
    long settled = 0, asked = 0;
    for (int n : {2, 3, 5, 8, 16, 33, 64, 128, 300}) {
        for (int kind = 0; kind < 3; ++kind) {
            SCOPED_TRACE(testing::Message() << "n=" << n << " kind=" << kind);
            const TreeCase c = makeTreeCase(rng, n, kind, 12, 5);
            const int dim = c.dim;
            const Rows &rows = c.rows;
            const TreePtr &tree = c.tree;
            const RefNode *refTree = c.ref.get();
            Rows queries = kind == 1 ? tvxtest::gridRows(rng, 200, dim) : tvxtest::clusteredRows(rng, 200, dim, 5);
            for (int i = 0; i < 20 && i < n; ++i) queries.push_back(rows[i]);
            for (const auto &q : queries) {
                int arg = 0;
                double m = distEuclidean(rows[0].data(), q.data(), dim, nullptr);
                for (int k = 1; k < n; ++k) {
                    const double d = distEuclidean(rows[k].data(), q.data(), dim, nullptr);
                    if (d < m) m = d, arg = k;
                }
                ++asked;
                if (!vptSurelyVisited(*tree, arg, m)) continue;
                ++settled;
                RefSearch ref{rows, q.data()};
                ref.visit(refTree);
                ASSERT_EQ(ref.bestDistance, m);
            }
        }
    }
    EXPECT_GT(settled, asked / 2);

    // Not for other distances.
    SetPtr set = makeSet({{0.0}, {1.0}, {5.0}});
    auto other = [](const double *a, const double *b, int dim, void *) { return distEuclidean(a, b, dim, nullptr); };
    TreePtr tree(vptBuild(set.get(), other, nullptr));
    EXPECT_FALSE(vptSurelyVisited(*tree, 0, 0.5));
}

// A distance of the caller's own goes through the function pointer with its
// user value, the node's vector first.
TEST(VpTreeSearch, CallsTheTreesDistanceWithItsUserValue) {
    struct Counter {
        int calls = 0;
        const double *lastB = nullptr;
    } counter;
    auto counting = [](const double *a, const double *b, int dim, void *user) {
        auto *c = static_cast<Counter *>(user);
        ++c->calls;
        c->lastB = b;
        return distEuclidean(a, b, dim, nullptr);
    };
    SetPtr set = makeSet({{0}, {1}, {4}, {6}});
    TreePtr tree(vptBuild(set.get(), counting, &counter));
    EXPECT_GT(counter.calls, 0);
    counter.calls = 0;
    const double q[] = {5.9};
    double d = 0;
    EXPECT_EQ(vptNearest(tree.get(), set.get(), q, &d), 4);
    EXPECT_GT(counter.calls, 0);
    EXPECT_EQ(counter.lastB, q);
    EXPECT_NEAR(d, 0.1, 1e-12);
}

// Equal vectors are shared between the sides, so the tree stays about
// log n deep: a model file of many identical lines loads in n log n.
TEST(VpTreeBuild, EqualVectorsGiveAShallowTree) {
    for (int n : {2, 3, 1000, 100000}) {
        SCOPED_TRACE(n);
        Rows rows(n, std::vector<double>{1.0, 2.0});
        SetPtr set = makeSet(rows);
        TreePtr tree(vptBuild(set.get(), distEuclidean, nullptr));
        ASSERT_TRUE(tree);
        EXPECT_LE(tree->height, 2 + static_cast<int>(std::log2(n)));
        const double q[] = {1.0, 2.5};
        double d = 0;
        EXPECT_EQ(vptNearest(tree.get(), set.get(), q, &d), 1);
        EXPECT_EQ(d, 0.5);
    }
    // Half equal, half spread: the tree is still shallow.
    Rows rows(20000, std::vector<double>{0.0});
    for (int k = 0; k < 10000; ++k) rows[2 * k][0] = k;
    SetPtr set = makeSet(rows);
    TreePtr tree(vptBuild(set.get(), distEuclidean, nullptr));
    ASSERT_TRUE(tree);
    EXPECT_LT(tree->height, 200);
}

// A vector that is exactly at its node's threshold on the far side, and sums
// that absorb their smaller term, must not hide an exact match; neither may
// distances that overflow.
TEST(VpTreeSearch, FindsExactMatchesAtLargeMagnitudes) {
    const std::vector<Rows> sets = {
        {{3.3e17}, {3}, {0}},
        {{1e154}, {-1e154}, {0}},
        {{1e154, 1e154}, {-1e154, -1e154}, {0, 0}, {1e153, -1e154}},
        {{1.7e308}, {-1.7e308}, {1}, {-1}},
        {{1e-160}, {-1e-160}, {0}, {3e-160}},
    };
    for (const Rows &rows : sets) {
        SCOPED_TRACE(rows[0][0]);
        SetPtr set = makeSet(rows);
        TreePtr tree(vptBuild(set.get(), distEuclidean, nullptr));
        ASSERT_TRUE(tree);
        for (size_t v = 0; v < rows.size(); ++v) {
            double d = -1;
            const int found = vptNearest(tree.get(), set.get(), rows[v].data(), &d);
            EXPECT_EQ(d, 0.0) << "vector " << v + 1 << " found " << found;
        }
    }
}

// The search gives the smallest computed distance for every finite query,
// whatever the magnitudes: random sets whose values span many orders.
TEST(VpTreeSearch, AgreesWithBruteForceAcrossMagnitudes) {
    std::mt19937 rng(23);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-300, 300);
    for (int trial = 0; trial < 300; ++trial) {
        const int n = 1 + static_cast<int>(rng() % 40);
        const int dim = 1 + static_cast<int>(rng() % 3);
        const double scale = std::ldexp(1.0, exponent(rng) * 3);
        Rows rows(n, std::vector<double>(dim));
        for (auto &r : rows)
            for (double &x : r) x = rng() % 4 == 0 ? std::round(unit(rng) * 4) : unit(rng) * scale;
        SetPtr set = makeSet(rows);
        TreePtr tree(vptBuild(set.get(), distEuclidean, nullptr));
        ASSERT_TRUE(tree);
        Rows queries = rows;
        for (int i = 0; i < 5; ++i) {
            std::vector<double> q(dim);
            for (double &x : q) x = unit(rng) * scale;
            queries.push_back(q);
        }
        for (const auto &q : queries) {
            double brute = std::numeric_limits<double>::infinity();
            for (const auto &r : rows) brute = std::min(brute, distEuclidean(r.data(), q.data(), dim, nullptr));
            double d = -1;
            vptNearest(tree.get(), set.get(), q.data(), &d);
            ASSERT_EQ(d, brute) << "trial " << trial;
        }
    }
}

}  // namespace
