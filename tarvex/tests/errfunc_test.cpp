// Plain and indexed distortion functions, and the side-by-side codebook scan
// they share.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "fvector/distfunc.h"
#include "fvector/msindex_internal.h"
#include "modelutil.h"
#include "srmodel/cbscan.h"
#include "srmodel/errfunc.h"
#include "srmodel/idxerrfunc.h"
#include "testutil.h"

namespace {

using tvxtest::makeSet;
using tvxtest::ReportRecorder;
using tvxtest::Rows;
using tvxtest::SetPtr;

// Euclidean, but not the library's function: takes the one-by-one paths.
double otherEuclidean(const double *a, const double *b, int dim, void *) {
    // Gives the same value as distEuclidean from a different address, so a path chosen by the
    // function pointer changes while the results can still be compared exactly.
    return distEuclidean(a, b, dim, nullptr);
}

// The mean squared error written out plainly, from the definition.
double referenceMSE(const Rows &codebook, const Rows &vectors, int dim) {
    double sum = 0.0;
    for (const auto &x : vectors) {
        // The search starts from the first codeword, so the codebook must not be empty.
        double best = tvxtest::plainDistance(codebook[0].data(), x.data(), dim);
        for (const auto &c : codebook) best = std::min(best, tvxtest::plainDistance(c.data(), x.data(), dim));
        sum += best * best / static_cast<double>(vectors.size());
    }
    return sum;
}

// idxMSE with one msiNearest per vector, as the indexed distortion is defined.
double searchedMSE(FVectorSet codebook, FVectorSet vectors, MetricIndexOps ops, MetricIndex index) {
    const int n = fvsGetSize(vectors);
    double sum = 0.0;
    // Vectors in a set are numbered from 1, unlike the rows of a Rows value.
    for (int i = 1; i <= n; ++i) {
        double d = 0;
        msiNearest(ops, index, codebook, fvsGetVector(vectors, i), &d);
        // The order of operations matters: squaring the returned distance, dividing by n and then
        // adding, in vector order, fixes the rounding. The result is compared with idxMSE by
        // EXPECT_EQ, so a rearranged sum could fail in the last bit.
        sum += d * d / n;
    }
    return sum;
}

// Runs the test body once with every scan kernel this processor has.
class EveryKernel : public testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        // A kernel the processor lacks skips the test instead of failing it. GoogleTest still
        // calls TearDown after a skip in SetUp.
        if (!tarvex::selectCodebookScanKind(GetParam())) GTEST_SKIP() << GetParam() << " not available";
    }
    // The selected kernel outlives the fixture, so without this the tests that run later would
    // keep the last one chosen.
    void TearDown() override { tarvex::selectCodebookScanKind("best"); }
};

INSTANTIATE_TEST_SUITE_P(Kernels, EveryKernel, testing::Values("scalar", "avx2", "avx512"));

// Owns the index operations and the indexes a test builds through build(), so that a test body can
// leave early on a failed assertion without cleaning up. TearDown destroys the indexes first
// because msiDestroy still needs ops_. The codebooks are locals of the test body and are gone by
// then, so destroying an index must not depend on its set.
class Indexed : public testing::Test {
protected:
    void SetUp() override { ops_ = msiCreateOps(1); }
    void TearDown() override {
        for (MetricIndex i : indexes_) msiDestroy(ops_, i);
        msiDestroyOps(ops_);
    }
    MetricIndex build(FVectorSet set, DistanceFn fn = distEuclidean) {
        MetricIndex i = msiBuild(ops_, set, fn, nullptr);
        indexes_.push_back(i);
        return i;
    }
    MetricIndexOps ops_ = nullptr;
    std::vector<MetricIndex> indexes_;
};

TEST(ErrMSE, WorkedExample) {
    // The nearest codewords are at distances 1, 1 and 5, so the mean is (1 + 1 + 25) / 3 = 9.
    SetPtr codebook = makeSet({{0, 0}, {10, 0}});
    SetPtr vectors = makeSet({{1, 0}, {9, 0}, {5, 0}});
    EXPECT_DOUBLE_EQ(errMSE(codebook.get(), vectors.get(), distEuclidean, nullptr), 9.0);
    // A null function stands for the Euclidean distance.
    EXPECT_DOUBLE_EQ(errMSE(codebook.get(), vectors.get(), nullptr, nullptr), 9.0);
    EXPECT_DOUBLE_EQ(errMSE(codebook.get(), vectors.get(), otherEuclidean, nullptr), 9.0);
    EXPECT_EQ(errMSE(codebook.get(), codebook.get(), nullptr, nullptr), 0.0);
}

// Only the components both sets have are compared, whichever set is longer. The 100 and -100 would
// dominate the result if they were read. With the sets swapped, the two vectors are each 1 away
// from their nearest codeword, which gives (1 + 1) / 2.
TEST(ErrMSE, SmallerDimensionDecides) {
    SetPtr codebook = makeSet({{0, 0, 100}, {10, 0, -100}});
    SetPtr vectors = makeSet({{1, 0}, {9, 0}, {5, 0}});
    EXPECT_DOUBLE_EQ(errMSE(codebook.get(), vectors.get(), nullptr, nullptr), 9.0);
    EXPECT_DOUBLE_EQ(errMSE(vectors.get(), codebook.get(), nullptr, nullptr), (1.0 + 1.0) / 2);
}

TEST(ErrMSE, PassesCodewordFirstAndUserValue) {
    struct Seen {
        FVectorSet codebook;
        int calls = 0;
        bool codewordFirst = true;
    };
    SetPtr codebook = makeSet({{0}, {4}});
    SetPtr vectors = makeSet({{1}, {3}, {7}});
    Seen seen{codebook.get()};
    // A lambda without captures converts to a plain function pointer, so what it records must
    // travel through the user value.
    auto fn = [](const double *a, const double *b, int dim, void *user) {
        auto *s = static_cast<Seen *>(user);
        ++s->calls;
        // Compares addresses, not contents: the function must receive the codeword stored in the
        // set itself, and as its first argument.
        if (a != fvsGetVector(s->codebook, 1) && a != fvsGetVector(s->codebook, 2)) s->codewordFirst = false;
        return distEuclidean(a, b, dim, nullptr);
    };
    // Vectors 1 and 3 lie 1 away from codewords 0 and 4, and 7 lies 3 away from 4.
    EXPECT_DOUBLE_EQ(errMSE(codebook.get(), vectors.get(), fn, &seen), (1.0 + 1.0 + 9.0) / 3);
    // Two codewords times three vectors: a caller's own function is called for each pair, with no
    // shortcut.
    EXPECT_EQ(seen.calls, 6);
    EXPECT_TRUE(seen.codewordFirst);
}

TEST(ErrMSE, FailureValues) {
    SetPtr set = makeSet({{1, 2}});
    SetPtr empty(fvsCreate(0, 2));
    ReportRecorder rec;
    EXPECT_EQ(errMSE(nullptr, set.get(), nullptr, nullptr), -1.0);
    EXPECT_EQ(errMSE(set.get(), nullptr, nullptr, nullptr), -1.0);
    // An empty set gives 0.0, the same value as a perfect match, so only the report tells the two
    // apart. A null set gives -1.0, which no mean of squares can be.
    EXPECT_EQ(errMSE(set.get(), empty.get(), nullptr, nullptr), 0.0);
    EXPECT_EQ(errMSE(empty.get(), set.get(), nullptr, nullptr), 0.0);
    EXPECT_EQ(rec.codes(), (std::vector<int>{1, 1, 1, 1}));
    for (const auto &r : rec.reports()) EXPECT_FALSE(r.hasDetail);
}

TEST(TotalSquaredError, PlaceholdersReportAndReturn) {
    SetPtr set = makeSet({{1, 2}});
    ReportRecorder rec;
    EXPECT_EQ(errTSE(set.get(), set.get(), nullptr, nullptr), -1.0);
    EXPECT_EQ(errTSE(nullptr, nullptr, nullptr, nullptr), -1.0);
    EXPECT_EQ(idxTSE(set.get(), set.get(), nullptr, nullptr), -1.0);
    EXPECT_EQ(idxTSE(nullptr, nullptr, nullptr, nullptr), -1.0);
    const auto reports = rec.reports();
    ASSERT_EQ(reports.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(reports[i].code, 3);
    EXPECT_EQ(reports[0].detail, "errTSE (Total Squared Error)");
    EXPECT_EQ(reports[2].detail, "idxTSE (Total Squared Error with indexing");
}

TEST_F(Indexed, WorkedExampleAndSelf) {
    SetPtr codebook = makeSet({{0, 0}, {10, 0}});
    SetPtr vectors = makeSet({{1, 0}, {9, 0}, {5, 0}});
    MetricIndex index = build(codebook.get());
    EXPECT_DOUBLE_EQ(idxMSE(codebook.get(), vectors.get(), ops_, index), 9.0);
    EXPECT_EQ(idxMSE(codebook.get(), codebook.get(), ops_, index), 0.0);
}

TEST_F(Indexed, FailureValuesAndEmptySet) {
    SetPtr codebook = makeSet({{0, 0, 0}, {10, 0, 0}});
    SetPtr vectors = makeSet({{1, 0, 0}});
    SetPtr empty(fvsCreate(0, 3));
    SetPtr shorter = makeSet({{1, 0}});
    MetricIndex index = build(codebook.get());
    ReportRecorder rec;
    // Unlike errMSE, an empty set of vectors is an ordinary 0.0 here and makes no report.
    EXPECT_EQ(idxMSE(codebook.get(), empty.get(), ops_, index), 0.0);
    EXPECT_TRUE(rec.codes().empty());
    EXPECT_EQ(idxMSE(nullptr, vectors.get(), ops_, index), -1.0);
    EXPECT_EQ(idxMSE(codebook.get(), nullptr, ops_, index), -1.0);
    EXPECT_EQ(idxMSE(codebook.get(), vectors.get(), nullptr, index), -1.0);
    EXPECT_EQ(idxMSE(codebook.get(), vectors.get(), ops_, nullptr), -1.0);
    // Vectors shorter than the codewords would be read past their end.
    EXPECT_EQ(idxMSE(codebook.get(), shorter.get(), ops_, index), -1.0);
    EXPECT_EQ(rec.codes(), (std::vector<int>{1, 1, 1, 1, 1}));
}

TEST_F(Indexed, LongerVectorsUseTheLeadingComponents) {
    SetPtr codebook = makeSet({{0, 0}, {10, 0}});
    // The third components have no counterpart in the codebook and are ignored, which leaves the
    // distances 1, 1 and 5. Only this direction is allowed for idxMSE: vectors shorter than the
    // codewords are refused.
    SetPtr vectors = makeSet({{1, 0, 50}, {9, 0, -50}, {5, 0, 7}});
    EXPECT_DOUBLE_EQ(idxMSE(codebook.get(), vectors.get(), ops_, build(codebook.get())), 9.0);
    EXPECT_DOUBLE_EQ(errMSE(codebook.get(), vectors.get(), nullptr, nullptr), 9.0);
}

// The heart of the matter: on random data, many codebook sizes, grid data
// full of ties and duplicate codewords, the indexed and plain distortions give
// the same value, bit for bit, whichever path computes them.
TEST_P(EveryKernel, IndexedAgreesWithPlainDistortionEverywhere) {
    MetricIndexOps ops = msiCreateOps(1);
    std::vector<MetricIndex> indexes;
    auto build = [&](FVectorSet set, DistanceFn fn = distEuclidean) {
        indexes.push_back(msiBuild(ops, set, fn, nullptr));
        return indexes.back();
    };
    // The fixed seed gives each kernel the same data, so a failure can be repeated.
    std::mt19937 rng(3);
    // Sizes such as 8 and 9, 16 and 17, or 64 and 65 make the kernels handle both full groups of
    // lanes and a partly filled last one.
    for (int K : {1, 2, 3, 5, 8, 9, 16, 17, 31, 64, 65, 128}) {
        for (int kind = 0; kind < 3; ++kind) {
            SCOPED_TRACE(testing::Message() << "K=" << K << " kind=" << kind);
            // Kind 0 is uniform, 1 is grid data in few dimensions, where equal distances are
            // common, and 2 is clustered.
            const int dim = kind == 1 ? 4 : 12;
            Rows cb = kind == 0   ? tvxtest::uniformRows(rng, K, dim)
                      : kind == 1 ? tvxtest::gridRows(rng, K, dim)
                                  : tvxtest::clusteredRows(rng, K, dim, 6);
            if (K > 2) cb[K - 1] = cb[0];  // a duplicate codeword
            const Rows xs = kind == 1 ? tvxtest::gridRows(rng, 300, dim) : tvxtest::clusteredRows(rng, 300, dim, 6);
            SetPtr codebook = makeSet(cb);
            SetPtr vectors = makeSet(xs);
            MetricIndex fast = build(codebook.get());
            // The same codebook indexed under the other function, so that idxMSE is compared
            // across both of its paths.
            MetricIndex slow = build(codebook.get(), otherEuclidean);

            const double plain = errMSE(codebook.get(), vectors.get(), nullptr, nullptr);
            EXPECT_EQ(plain, errMSE(codebook.get(), vectors.get(), otherEuclidean, nullptr));
            EXPECT_EQ(plain, idxMSE(codebook.get(), vectors.get(), ops, fast));
            EXPECT_EQ(plain, idxMSE(codebook.get(), vectors.get(), ops, slow));
            EXPECT_EQ(plain, searchedMSE(codebook.get(), vectors.get(), ops, fast));
            // The reference may round differently, so it is compared within a tolerance. The added
            // 1 keeps the tolerance from vanishing when the distortion is near 0.
            EXPECT_NEAR(plain, referenceMSE(cb, xs, dim), 1e-9 * (1 + plain));
        }
    }
    for (MetricIndex i : indexes) msiDestroy(ops, i);
    msiDestroyOps(ops);
}

// Vectors with infinite or undefined components are left to the one-by-one
// paths, which give the defined answer.
TEST_F(Indexed, NonFiniteVectorsTakeTheDefinedPath) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    SetPtr codebook = makeSet({{0, 0}, {1, 1}, {4, 4}});
    SetPtr vectors = makeSet({{0.5, 0.5}, {inf, 0}, {nan, 1}});
    const double expectFast = errMSE(codebook.get(), vectors.get(), nullptr, nullptr);
    const double expectSlow = errMSE(codebook.get(), vectors.get(), otherEuclidean, nullptr);
    // NaN compares unequal even to itself, so the two results cannot be checked with EXPECT_EQ.
    EXPECT_TRUE(std::isnan(expectFast));
    EXPECT_TRUE(std::isnan(expectSlow));
    // Without the NaN vector the mean is infinite, and infinities do compare equal. This allows a
    // direct comparison of the two index paths.
    SetPtr infOnly = makeSet({{0.5, 0.5}, {inf, 0}});
    EXPECT_EQ(idxMSE(codebook.get(), infOnly.get(), ops_, build(codebook.get())),
              idxMSE(codebook.get(), infOnly.get(), ops_, build(codebook.get(), otherEuclidean)));
    EXPECT_EQ(errMSE(codebook.get(), infOnly.get(), nullptr, nullptr), inf);
}

TEST_P(EveryKernel, EveryLaneEqualsTheScalarDistance) {
    // Makes sure the requested kernel is the one in force; otherwise the test could pass while
    // exercising another.
    ASSERT_STREQ(tarvex::codebookScanKind(), GetParam());
    std::mt19937 rng(9);
    for (int K = 1; K <= 70; ++K) {
        for (int dim : {1, 3, 12, 13}) {
            const Rows cb = tvxtest::clusteredRows(rng, K, dim, 3);
            SetPtr codebook = makeSet(cb);
            const tarvex::CodebookScan scan(codebook.get(), dim);
            ASSERT_EQ(scan.size(), K);
            // The scan may write whole groups of lanes, so the buffer needs the padded size, not
            // K. Only the first K entries are compared.
            std::vector<double> out(scan.paddedSize());
            for (const auto &q : tvxtest::clusteredRows(rng, 5, dim, 3)) {
                const auto r = scan.scan(q.data(), out.data());
                double best = std::numeric_limits<double>::infinity();
                int arg = -1;
                for (int k = 0; k < K; ++k) {
                    const double s = tarvex::euclideanSquared(cb[k].data(), q.data(), dim);
                    // Exact equality is intended: the indexed and plain distortions can only agree
                    // bit for bit if each lane rounds as the scalar code does.
                    ASSERT_EQ(out[k], s) << "K=" << K << " dim=" << dim << " k=" << k;
                    ASSERT_EQ(std::sqrt(out[k]), distEuclidean(cb[k].data(), q.data(), dim, nullptr));
                    // The strict comparison keeps the first of equal minima, the rule argmin must
                    // follow. Positions here count from 0, not from 1 as in fvsGetVector.
                    if (s < best) {
                        best = s;
                        arg = k;
                    }
                }
                EXPECT_TRUE(r.finite);
                EXPECT_EQ(r.minimum, best);
                EXPECT_EQ(r.argmin, arg);
            }
        }
    }
}

TEST_P(EveryKernel, FirstOfEqualMinimaAndNonFiniteFlag) {
    // The value 1 stands at positions 1, 3, 5, 8 and 9, so equal minima occur both within a group
    // of lanes and across groups; position 1 must win.
    SetPtr codebook = makeSet({{5}, {1}, {3}, {1}, {9}, {1}, {0}, {2}, {1}, {1}});
    const tarvex::CodebookScan scan(codebook.get(), 1);
    std::vector<double> out(scan.paddedSize());
    const double q[] = {1.0};
    auto r = scan.scan(q, out.data());
    EXPECT_TRUE(r.finite);
    EXPECT_EQ(r.minimum, 0.0);
    EXPECT_EQ(r.argmin, 1);
    const double bad[] = {std::numeric_limits<double>::quiet_NaN()};
    // For such queries only the finite flag is checked; minimum and argmin are not relied on.
    EXPECT_FALSE(scan.scan(bad, out.data()).finite);
    const double huge[] = {std::numeric_limits<double>::infinity()};
    EXPECT_FALSE(scan.scan(huge, out.data()).finite);
}

}  // namespace
