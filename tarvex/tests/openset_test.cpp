#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "openset/openset.h"
#include "testutil.h"

namespace {

using tvxtest::ReportRecorder;
using V = std::vector<double>;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Rates and thresholds worked by hand on the detection curve (accept at or
// below the threshold).
TEST(OpenSetErrorRates, EqualErrorRateAndItsThreshold) {
    struct Case {
        const char *name;
        V targets, nonTargets;
        double eer, threshold;
    } cases[] = {
        // Rates meet at 1/3 from 2.5 up to (not at) 3: the middle of that range.
        {"meet on a range", {1, 2, 3}, {2.5, 4, 5}, 1.0 / 3, 2.75},
        // Separable: no error, the threshold in the middle of the gap.
        {"separable", {1, 2}, {3, 4}, 0.0, 2.5},
        // The rates cross between 1.5 (fa 1/2, miss 2/3) and 2 (fa 1/2,
        // miss 1/3): half way.
        {"interpolated", {1, 2, 3}, {1.5, 4}, 0.5, 1.75},
        // Every non-target closer than every target.
        {"inverted", {5}, {1}, 1.0, 3.0},
    };
    for (const Case &c : cases) {
        double t = 0;
        EXPECT_NEAR(osEqualErrorRate(c.targets.data(), (int)c.targets.size(), c.nonTargets.data(),
                                     (int)c.nonTargets.size(), &t),
                    c.eer, 1e-12)
            << c.name;
        EXPECT_NEAR(t, c.threshold, 1e-12) << c.name;
    }
}

TEST(OpenSetErrorRates, MinimumDetectionCost) {
    V targets = {1, 2, 3}, nonTargets = {2.5, 4, 5};
    double t = 0;
    // Prior 0.01: costs .01*miss + .99*fa, least .01/3 at threshold 2; over
    // the trivial cost .01 that is 1/3.
    EXPECT_NEAR(osMinDetectionCost(targets.data(), 3, nonTargets.data(), 3, nullptr, &t), 1.0 / 3, 1e-12);
    EXPECT_EQ(t, 2.0);
    // Even prior: .5*miss + .5*fa is 1/6 at thresholds 2 and 3; the lower
    // wins. Over the trivial .5: 1/3.
    OsDetectionCost even = {0.5, 1.0, 1.0};
    EXPECT_NEAR(osMinDetectionCost(targets.data(), 3, nonTargets.data(), 3, &even, &t), 1.0 / 3, 1e-12);
    EXPECT_EQ(t, 2.0);
    // All targets far from the non-targets with a high target prior:
    // accepting everything is best, the threshold +inf.
    V far = {10}, near = {1, 2};
    OsDetectionCost likely = {0.99, 1.0, 1.0};
    EXPECT_NEAR(osMinDetectionCost(far.data(), 1, near.data(), 2, &likely, &t), 1.0, 1e-12);
    EXPECT_EQ(t, kInf);

    OsDetectionCost d = osDefaultDetectionCost();
    EXPECT_EQ(d.pTarget, 0.01);
    EXPECT_EQ(d.cMiss, 1.0);
    EXPECT_EQ(d.cFalseAlarm, 1.0);
}

TEST(OpenSetErrorRates, DetCurvePoints) {
    V targets = {1, 2, 3}, nonTargets = {2.5, 4, 5, 2};  // 2 is a tie of both kinds
    double fa[16], miss[16];
    ASSERT_EQ(osDetCurve(targets.data(), 3, nonTargets.data(), 4, fa, miss, 16), 7);
    const double expFa[] = {0, 0, 0.25, 0.5, 0.5, 0.75, 1};
    const double expMiss[] = {1, 2.0 / 3, 1.0 / 3, 1.0 / 3, 0, 0, 0};
    for (int i = 0; i < 7; ++i) {
        EXPECT_NEAR(fa[i], expFa[i], 1e-12) << i;
        EXPECT_NEAR(miss[i], expMiss[i], 1e-12) << i;
    }
    // Counting only; a short buffer gets the first points.
    EXPECT_EQ(osDetCurve(targets.data(), 3, nonTargets.data(), 4, nullptr, nullptr, 0), 7);
    EXPECT_EQ(osDetCurve(targets.data(), 3, nonTargets.data(), 4, fa, miss, 2), 7);
}

TEST(OpenSetErrorRates, RefuseEmptyOrNonFiniteTrials) {
    ReportRecorder rec;
    V good = {1, 2}, bad = {1, std::nan("")};
    EXPECT_EQ(osEqualErrorRate(good.data(), 2, nullptr, 0, nullptr), -1.0);
    EXPECT_EQ(osEqualErrorRate(good.data(), 2, bad.data(), 2, nullptr), -1.0);
    EXPECT_EQ(osMinDetectionCost(good.data(), 0, good.data(), 2, nullptr, nullptr), -1.0);
    OsDetectionCost silly = {1.0, 1.0, 1.0};
    EXPECT_EQ(osMinDetectionCost(good.data(), 2, good.data(), 2, &silly, nullptr), -1.0);
    EXPECT_EQ(osDetCurve(bad.data(), 2, good.data(), 2, nullptr, nullptr, 0), -1);
    EXPECT_EQ(rec.codes(), (std::vector<int>{1, 1, 1, 1, 1}));
}

TEST(OpenSetNormalisation, CohortOfTheClosestRivals) {
    V scores = {1, 2, 4, 6};
    V out(4);
    // Every rival: model 0 against {2, 4, 6}, mean 4, deviation sqrt(8/3).
    ASSERT_EQ(osCohortNormalise(scores.data(), 4, 0, out.data()), 1);
    EXPECT_NEAR(out[0], -3.0 / std::sqrt(8.0 / 3), 1e-12);
    // The two closest rivals: model 0 against {2, 4} (mean 3, dev 1), model
    // 1 against {1, 4} (2.5, 1.5), model 3 against {1, 2} (1.5, 0.5).
    ASSERT_EQ(osCohortNormalise(scores.data(), 4, 2, out.data()), 1);
    EXPECT_NEAR(out[0], -2.0, 1e-12);
    EXPECT_NEAR(out[1], -0.5 / 1.5, 1e-12);
    EXPECT_NEAR(out[2], (4 - 1.5) / 0.5, 1e-12);
    EXPECT_NEAR(out[3], 9.0, 1e-12);
    // In place, and a tie with the model's own score skips only itself.
    V tied = {2, 2, 4};
    ASSERT_EQ(osCohortNormalise(tied.data(), 3, 0, tied.data()), 1);
    EXPECT_NEAR(tied[0], (2 - 3.0) / 1.0, 1e-12);
    EXPECT_NEAR(tied[1], (2 - 3.0) / 1.0, 1e-12);
    EXPECT_NEAR(tied[2], (4 - 2.0) / (2 * 1e-9), 1e-3);  // identical rivals: the floor
}

TEST(OpenSetNormalisation, ScaleAndShiftOfAllScoresChangeNothing) {
    V scores = {3.1, 2.7, 5.0, 4.4, 3.9}, moved(5), a(5), b(5);
    for (int i = 0; i < 5; ++i) moved[i] = 7.5 * scores[i] + 2.0;
    ASSERT_EQ(osCohortNormalise(scores.data(), 5, 3, a.data()), 1);
    ASSERT_EQ(osCohortNormalise(moved.data(), 5, 3, b.data()), 1);
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(a[i], b[i], 1e-9) << i;
}

// The earlier spelling is the same function: same results, same refusals.
TEST(OpenSetNormalisation, EarlierSpellingIsTheSameFunction) {
    V scores = {3.1, 2.7, 5.0, 4.4, 3.9}, a(5), b(5);
    ASSERT_EQ(osCohortNormalise(scores.data(), 5, 3, a.data()), 1);
    ASSERT_EQ(osCohortNormalize(scores.data(), 5, 3, b.data()), 1);
    EXPECT_EQ(a, b);
    ReportRecorder rec;
    EXPECT_EQ(osCohortNormalize(scores.data(), 2, 0, b.data()), 0);
    EXPECT_EQ(rec.codes(), std::vector<int>{1});
}

TEST(OpenSetNormalisation, RefusesTooFewRivalsAndBadScores) {
    ReportRecorder rec;
    V two = {1, 2}, three = {1, 2, 3}, negative = {1, -2, 3}, out(3);
    EXPECT_EQ(osCohortNormalise(two.data(), 2, 0, out.data()), 0);
    EXPECT_EQ(osCohortNormalise(three.data(), 3, 1, out.data()), 0);
    EXPECT_EQ(osCohortNormalise(negative.data(), 3, 0, out.data()), 0);
    EXPECT_EQ(osCohortNormalise(nullptr, 3, 0, out.data()), 0);
    EXPECT_EQ(rec.codes(), (std::vector<int>{1, 1, 1, 1}));
}

TEST(OpenSetNormalisation, ScoreStats) {
    V s = {2, 4, 4, 4, 5, 5, 7, 9};
    double mean = 0, dev = 0;
    ASSERT_EQ(osScoreStats(s.data(), 8, &mean, &dev), 1);
    EXPECT_DOUBLE_EQ(mean, 5.0);
    EXPECT_DOUBLE_EQ(dev, 2.0);
}

TEST(OpenSetNormalDeviate, KnownQuantiles) {
    struct Case {
        double p, z;
    } cases[] = {{0.5, 0.0},          {0.975, 1.959963984540054}, {0.001, -3.090232306167813},
                 {0.8413447460685429, 1.0}, {1e-10, -6.361340902404056}, {0.02425, -1.972961}};
    for (const Case &c : cases) EXPECT_NEAR(osNormalDeviate(c.p), c.z, 1e-6) << c.p;
    EXPECT_EQ(osNormalDeviate(0.0), -kInf);
    EXPECT_EQ(osNormalDeviate(1.0), kInf);
}

}  // namespace
