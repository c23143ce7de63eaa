// GLA clustering and the random initial codebook.
#include <gtest/gtest.h>

#include <cmath>

#include <algorithm>
#include <cfloat>
#include <cstdlib>
#include <random>
#include <set>
#include <vector>

#include "fvector/distfunc.h"
#include "modelutil.h"
#include "srmodel/errfunc.h"
#include "srmodel/gla.h"
#include "srmodel/vq_internal.h"
#include "testutil.h"

namespace {

using tvxtest::makeSet;
using tvxtest::ReportRecorder;
using tvxtest::Rows;
using tvxtest::rowsOf;
using tvxtest::SetPtr;

// The tests that check this counter set it back to 0 just before glaRun; without that, evaluations
// from earlier runs would add up.
int gDistortionCalls = 0;
// Passes everything on to errMSE, so the distortions are the real ones and only the number of
// evaluations is observed.
double countingMSE(FVectorSet codebook, FVectorSet vectors, DistanceFn distance, void *user) {
    ++gDistortionCalls;
    return errMSE(codebook, vectors, distance, user);
}

// Fields not set here stay zero. The flags mark the distance and distortion functions as supplied;
// tests add to the flags or replace single fields afterwards.
GlaParams iterating(int maxIterations) {
    GlaParams p{};
    p.maxIterations = maxIterations;
    p.threshold = 0.00001;
    p.distance = distEuclidean;
    p.distortion = countingMSE;
    p.flags = GLA_FLAG_DISTANCE | GLA_FLAG_DISTORTION;
    return p;
}

const Rows kLine = {{0}, {2}, {10}, {12}};

TEST(GlaRun, WithoutParametersExactlyOneIteration) {
    // One iteration from {0, 2} gives {0, 8}; a second would give {1, 11}.
    SetPtr codebook = makeSet({{0}, {2}});
    SetPtr vectors = makeSet(kLine);
    double distortion = 0;
    // The 1 means success and is not an iteration count: the table in
    // IteratesUntilTheDistortionSettles expects 1 for every limit. The single iteration shows in
    // the codebook: 0 stays alone, while 2, 10 and 12 go to codeword 2 and average to 24 / 3 = 8.
    EXPECT_EQ(glaRun(codebook.get(), vectors.get(), nullptr, &distortion), 1);
    EXPECT_EQ(rowsOf(codebook.get()), (Rows{{0}, {8}}));
    // DBL_MAX written out. It stands in place of a measured distortion, and starting the variable
    // at 0 shows that glaRun really wrote it.
    EXPECT_EQ(distortion, 1.7976931348623157e+308);
}

TEST(GlaRun, NoDistortionFlagStopsAfterOneIterationWhateverTheMaximum) {
    SetPtr codebook = makeSet({{0}, {2}});
    SetPtr vectors = makeSet(kLine);
    GlaParams p = iterating(100);
    // The |= keeps the distance and distortion bits from iterating(), so a distortion function is
    // on offer and GLA_FLAG_NO_DISTORTION has to win over it. The call count of 0 below shows that
    // it does.
    p.flags |= GLA_FLAG_NO_DISTORTION | GLA_FLAG_QUANTIZER;
    gDistortionCalls = 0;
    double distortion = 0;
    EXPECT_EQ(glaRun(codebook.get(), vectors.get(), &p, &distortion), 1);
    EXPECT_EQ(rowsOf(codebook.get()), (Rows{{0}, {8}}));
    EXPECT_EQ(distortion, DBL_MAX);
    EXPECT_EQ(gDistortionCalls, 0);
}

TEST(GlaRun, IteratesUntilTheDistortionSettles) {
    // Distortions: 41 initially, then 6, 1, 1 -> the fourth check stops.
    struct Case {
        int maxIterations;
        Rows codebook;
        // Mean squared error of the codebook beside it. For {0, 2} it is (0 + 0 + 64 + 100) / 4 =
        // 41, for {0, 8} it is (0 + 4 + 4 + 16) / 4 = 6, and for {1, 11} every vector is off by 1.
        double distortion;
        // One evaluation before the first iteration and one after each: a limit of 2 gives 3. With
        // 100, the third iteration leaves the distortion at 1, which ends the run after 4. Limits
        // of 0 and below leave just the first evaluation.
        int calls;
    } cases[] = {
        {100, {{1}, {11}}, 1.0, 4},
        {2, {{1}, {11}}, 1.0, 3},
        {1, {{0}, {8}}, 6.0, 2},
        {0, {{0}, {2}}, 41.0, 1},
        {-5, {{0}, {2}}, 41.0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.maxIterations);
        // Built anew for each case, because glaRun overwrites the codebook with its result.
        SetPtr codebook = makeSet({{0}, {2}});
        SetPtr vectors = makeSet(kLine);
        GlaParams p = iterating(c.maxIterations);
        gDistortionCalls = 0;
        double distortion = 0;
        EXPECT_EQ(glaRun(codebook.get(), vectors.get(), &p, &distortion), 1);
        EXPECT_EQ(rowsOf(codebook.get()), c.codebook);
        EXPECT_DOUBLE_EQ(distortion, c.distortion);
        EXPECT_EQ(gDistortionCalls, c.calls);
    }
}

TEST(GlaRun, WritesTheDistortionOfTheFinalCodebook) {
    std::mt19937 rng(21);
    const Rows xs = tvxtest::clusteredRows(rng, 400, 12, 8);
    SetPtr vectors = makeSet(xs);
    SetPtr codebook = makeSet(Rows(xs.begin(), xs.begin() + 16));
    GlaParams p = iterating(100);
    p.distortion = errMSE;
    p.threshold = 0.0;
    double distortion = 0;
    ASSERT_EQ(glaRun(codebook.get(), vectors.get(), &p, &distortion), 1);
    // Exact equality is meant: the reported value has to belong to the codebook as returned, not
    // to the one before its last update. It also needs errMSE with a null distance to agree with
    // the distEuclidean used in the run.
    EXPECT_EQ(distortion, errMSE(codebook.get(), vectors.get(), nullptr, nullptr));
}

TEST(GlaRun, TiesGoToTheLowestCodewordAndEmptyCellsBecomeZero) {
    // 5 lies at distance 1 from codewords 2 and 5; codewords 1, 3 and 4 are
    // far away and attract nothing.
    SetPtr codebook = makeSet({{-100, 1}, {4, 0}, {100, 3}, {200, 4}, {6, 0}});
    SetPtr vectors = makeSet({{5, 0}});
    double distortion = 0;
    ASSERT_EQ(glaRun(codebook.get(), vectors.get(), nullptr, &distortion), 1);
    // Row 2 wins the tie and becomes the mean of its one vector. Row 5 was just as near but gets
    // nothing, so it is zeroed like the far ones; an empty cell does not keep its old codeword.
    EXPECT_EQ(rowsOf(codebook.get()), (Rows{{0, 0}, {5, 0}, {0, 0}, {0, 0}, {0, 0}}));
}

TEST(GlaRun, DistanceFromTheRecordGetsTrainingVectorFirstAndNoUserValue) {
    struct Seen {
        int calls = 0;
        bool userNull = true;
    };
    // Static, so that the lambda can reach it without a capture; only a lambda without captures
    // converts to a plain function pointer.
    static Seen seen;
    static FVectorSet training;
    // Statics outlive the test body, so a repeated run in the same process would otherwise start
    // with old counts.
    seen = {};
    auto fn = [](const double *a, const double *b, int dim, void *user) {
        ++seen.calls;
        if (user != nullptr) seen.userNull = false;
        bool found = false;
        // Compares addresses, not values: the codewords 0 and 2 also occur as training values, so
        // comparing values would not notice swapped arguments. Vectors are numbered from 1.
        for (int i = 1; i <= fvsGetSize(training); ++i) found = found || a == fvsGetVector(training, i);
        EXPECT_TRUE(found);
        return distEuclidean(a, b, dim, nullptr);
    };
    SetPtr codebook = makeSet({{0}, {2}});
    SetPtr vectors = makeSet(kLine);
    training = vectors.get();
    GlaParams p{};
    p.maxIterations = 100;
    p.distance = fn;
    p.flags = GLA_FLAG_DISTANCE | GLA_FLAG_NO_DISTORTION;
    double distortion = 0;
    EXPECT_EQ(glaRun(codebook.get(), vectors.get(), &p, &distortion), 1);
    // 4 vectors times 2 codewords for a single iteration; the limit of 100 has no effect without a
    // distortion.
    EXPECT_EQ(seen.calls, 8);
    EXPECT_TRUE(seen.userNull);
}

TEST(GlaRun, Failures) {
    SetPtr codebook = makeSet({{0}, {2}});
    SetPtr vectors = makeSet(kLine);
    // Has the same dimension as the other sets, so its emptiness is the only reason for refusal.
    SetPtr empty(fvsCreate(0, 1));
    double distortion = 0;
    ReportRecorder rec;
    EXPECT_EQ(glaRun(nullptr, vectors.get(), nullptr, &distortion), 0);
    EXPECT_EQ(glaRun(codebook.get(), nullptr, nullptr, &distortion), 0);
    EXPECT_EQ(glaRun(codebook.get(), vectors.get(), nullptr, nullptr), 0);
    EXPECT_EQ(rec.codes(), (std::vector<int>{1, 1, 1}));

    rec.clear();
    EXPECT_EQ(glaRun(codebook.get(), empty.get(), nullptr, &distortion), 0);
    EXPECT_EQ(rec.codes(), (std::vector<int>{1, 1, 37}));
    rec.clear();
    EXPECT_EQ(glaRun(empty.get(), vectors.get(), nullptr, &distortion), 0);
    EXPECT_EQ(rec.codes(), (std::vector<int>{1, 1, 37}));

    // With the distortion evaluated, its own report comes first.
    rec.clear();
    GlaParams p = iterating(100);
    EXPECT_EQ(glaRun(codebook.get(), empty.get(), &p, &distortion), 0);
    EXPECT_EQ(rec.codes(), (std::vector<int>{1, 1, 1, 37}));

    // Codewords of another dimension would be read and written out of bounds.
    rec.clear();
    SetPtr wide = makeSet({{0, 0}, {2, 2}});
    EXPECT_EQ(glaRun(wide.get(), vectors.get(), nullptr, &distortion), 0);
    EXPECT_EQ(rec.codes(), (std::vector<int>{1}));

    // A NaN or an infinity in either set would spread into the codewords:
    // refused, codebook untouched.
    for (double bad : {std::nan(""), HUGE_VAL}) {
        rec.clear();
        SetPtr badVectors = makeSet({{0}, {bad}, {10}, {12}});
        EXPECT_EQ(glaRun(codebook.get(), badVectors.get(), nullptr, &distortion), 0);
        SetPtr badCodebook = makeSet({{0}, {bad}});
        EXPECT_EQ(glaRun(badCodebook.get(), vectors.get(), nullptr, &distortion), 0);
        EXPECT_EQ(rec.codes(), (std::vector<int>{1, 1}));
        // Since every refused call above that was given this codebook came before this check, it
        // covers those calls too.
        EXPECT_EQ(tvxtest::rowsOf(codebook.get()), (tvxtest::Rows{{0}, {2}}));
    }
}

// ---- vqRandomCodebook ------------------------------------------------------------

TEST(RandomCodebook, DistinctTrainingVectorsInDrawOrder) {
    for (unsigned seed : {1u, 2u, 77u, 12345u}) {
        for (int n : {6, 65, 300}) {
            // Gives 5, 64 and 64. K stays below n, so distinct draws are possible and the replay
            // loop below ends; with n = 65 nearly all vectors are taken and many repeated draws
            // must be skipped.
            const int K = std::min(n - 1, 64);
            SCOPED_TRACE(testing::Message() << "seed=" << seed << " n=" << n);
            Rows xs(n, std::vector<double>(2));
            // The first component is the vector's own number, counted from 1, so a codeword tells
            // which vector it was copied from.
            for (int i = 0; i < n; ++i) xs[i] = {static_cast<double>(i + 1), -1.0};
            SetPtr vectors = makeSet(xs);
            SetPtr codebook(fvsCreate(K, 2));

            // The draws the rule prescribes, replayed from the same seed.
            std::srand(seed);
            std::vector<int> expected;
            while (static_cast<int>(expected.size()) < K) {
                const int c = std::rand() % n + 1;
                if (std::find(expected.begin(), expected.end(), c) == expected.end()) expected.push_back(c);
            }
            // The value that follows the last draw. Meeting it again after vqRandomCodebook shows
            // that the function used exactly as many rand() calls as the replay, repeats included.
            const int next = std::rand();

            std::srand(seed);
            ASSERT_EQ(vqRandomCodebook(codebook.get(), vectors.get(), K), 1);
            ASSERT_EQ(fvsGetSize(codebook.get()), K);
            std::set<double> distinct;
            for (int k = 1; k <= K; ++k) {
                const double *c = fvsGetVector(codebook.get(), k);
                EXPECT_EQ(c[0], expected[k - 1]);
                EXPECT_NE(c, fvsGetVector(vectors.get(), expected[k - 1]));  // a copy
                distinct.insert(c[0]);
            }
            EXPECT_EQ(static_cast<int>(distinct.size()), K);
            EXPECT_EQ(std::rand(), next);
        }
    }
}

TEST(RandomCodebook, EveryVectorCanBeDrawnBeyondRandMax) {
    // With RAND_MAX at 32767 (Windows) one rand() reaches only the first 32768
    // vectors; the draw must reach the rest too.
    const int n = 100000, K = 64;
    Rows xs(n, std::vector<double>(1));
    for (int i = 0; i < n; ++i) xs[i][0] = i + 1;
    SetPtr vectors = makeSet(xs);
    SetPtr codebook(fvsCreate(K, 1));
    std::srand(7);
    ASSERT_EQ(vqRandomCodebook(codebook.get(), vectors.get(), K), 1);
    std::set<double> chosen;
    for (const auto &row : rowsOf(codebook.get())) chosen.insert(row[0]);
    EXPECT_EQ(static_cast<int>(chosen.size()), K);
    // Vector 32768 is the last one a draw of 0 to 32767 can reach. If all numbers are equally
    // likely, 64 draws from 100000 staying at or below it has a chance of about 1 in 10^31, so the
    // fixed seed is not a delicate choice.
    EXPECT_GT(*chosen.rbegin(), 32768.0);
}

TEST(RandomCodebook, FewerVectorsThanCodewordsRepeats) {
    SetPtr vectors = makeSet({{1}, {2}, {3}});
    SetPtr codebook(fvsCreate(5, 1));
    std::srand(99);
    ASSERT_EQ(vqRandomCodebook(codebook.get(), vectors.get(), 5), 1);
    const Rows rows = rowsOf(codebook.get());
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(Rows(rows.begin(), rows.begin() + 3), (Rows{{1}, {2}, {3}}));
    std::srand(99);
    // Only the rows after the first three are drawn, and the replay starts right at the seed:
    // copying the three vectors in order must not use up any rand() value.
    for (int k = 3; k < 5; ++k) EXPECT_EQ(rows[k][0], std::rand() % 3 + 1);
}

}  // namespace
