/*
 * Compares the window functions with values worked by hand for short arrays and with cosine
 * formulas evaluated separately for 240 points. Two helpers carry the value tests: one runs a
 * window over a prefilled array and checks the returned length, the other compares element by
 * element. The remaining tests fix what happens without usable input: which calls stay quiet,
 * which set the last error and which send a report.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/winfunc.h"
#include "testutil.h"

namespace {

using WindowFn = int (*)(double *, int);

std::vector<double> windowOf(WindowFn fn, int n) {
    // No window yields -7, so an element the function skipped shows up in the comparison.
    std::vector<double> w(static_cast<size_t>(n), -7.0);
    EXPECT_EQ(fn(w.data(), n), n);
    return w;
}

void expectNear(const std::vector<double> &got, const std::vector<double> &want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-15) << i;
}

TEST(WindowFunctions, WorkedValuesForFourPoints) {
    // At i = 1 of 4 the angle is a quarter turn with cosine 0, leaving 0.54. At i = 2 the cosine
    // is -1, giving 0.54 + 0.46 = 1.
    expectNear(windowOf(wfHamming, 4), {0.08, 0.54, 1.0, 0.54});
    expectNear(windowOf(wfHanning, 4), {0.0, 0.5, 1.0, 0.5});
    expectNear(windowOf(wfBarlett, 4), {0.0, 0.5, 1.0, 0.5});
    expectNear(windowOf(wfBlackman, 4), {0.0, 0.34, 1.0, 0.34});
    EXPECT_EQ(windowOf(wfBarlett, 4)[2], 1.0);  // the middle is exactly 1
}

TEST(WindowFunctions, PeriodicFormsAgainstDirectFormulas) {
    // An independent evaluation with the angle computed from the long-double pi.
    const long double pi = 3.141592653589793238462643383279502884L;
    const int n = 240;
    auto ham = windowOf(wfHamming, n), han = windowOf(wfHanning, n), bl = windowOf(wfBlackman, n);
    for (int i = 0; i < n; ++i) {
        double a = static_cast<double>(2 * pi * i / n);
        EXPECT_NEAR(ham[i], 0.54 - 0.46 * std::cos(a), 1e-12);
        EXPECT_NEAR(han[i], 0.5 - 0.5 * std::cos(a), 1e-12);
        EXPECT_NEAR(bl[i], 0.42 - 0.5 * std::cos(a) + 0.08 * std::cos(2 * a), 1e-12);
    }
    // Periodic: symmetric around n/2, and the last value is not the first.
    for (int i = 1; i < n; ++i) EXPECT_NEAR(han[i], han[n - i], 1e-12);
    // A symmetric window would end on its first value, 0. The periodic one stops a step earlier.
    EXPECT_GT(han[n - 1], han[0]);
}

TEST(WindowFunctions, BartlettOddLengthSplitsAtHalf) {
    // n = 5: i = 0, 1, 2 rise (2 <= 2.5), i = 3, 4 fall.
    expectNear(windowOf(wfBarlett, 5), {0.0, 0.4, 0.8, 0.8, 0.4});
}

TEST(WindowFunctions, NonPositiveLengthWritesNothing) {
    const WindowFn fns[] = {wfHamming, wfHanning, wfBlackman, wfBarlett};
    tvxtest::ReportRecorder rec;
    for (WindowFn fn : fns) {
        double guard = 3.0;
        EXPECT_EQ(fn(&guard, 0), 0);
        // A length of zero or less is handed back unchanged, so -2 returns -2.
        EXPECT_EQ(fn(&guard, -2), -2);
        EXPECT_EQ(fn(nullptr, 0), 0);
        EXPECT_EQ(guard, 3.0);
    }
    EXPECT_TRUE(rec.codes().empty());
}

// A positive length without an array is refused (0), quietly but with the
// last error set, instead of writing through a null pointer.
TEST(WindowFunctions, NullArrayIsRefused) {
    const WindowFn fns[] = {wfHamming, wfHanning, wfBlackman, wfBarlett};
    tvxtest::ReportRecorder rec;
    for (WindowFn fn : fns) {
        // Cleared for each function, so an error left by the previous one cannot satisfy the
        // check.
        ClearLastError();
        EXPECT_EQ(fn(nullptr, 8), 0);
        EXPECT_EQ(GetLastErrorCode(), TVX_ERR_PARAM);
    }
    EXPECT_TRUE(rec.codes().empty());
}

TEST(WindowFunctions, GaussianIsNotImplemented) {
    tvxtest::ReportRecorder rec;
    std::vector<double> w(8, 5.0);
    EXPECT_EQ(wfGaussian(w.data(), 8), 0);
    EXPECT_EQ(wfGaussian(nullptr, -1), 0);
    EXPECT_EQ(w, std::vector<double>(8, 5.0));
    auto reports = rec.reports();
    // Both calls report, even the one with a null array and a negative length.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].code, 3);
    EXPECT_EQ(reports[0].detail, "wfGaussian (Gaussian window)");
}

}  // namespace
