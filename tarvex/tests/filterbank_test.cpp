/*
 * Tests banks of band filters and the mel-spaced bank built on top of them. A bank is filled by
 * fbAddFilter or made whole by melCreateFilterBank, applied to a spectrum and ended with
 * fbDestroy; the tests also read its slots and capacity directly. Refusals are checked by return
 * value and by the codes a ReportRecorder collects. Those codes are compared as a whole ordered
 * list, so a surplus report fails a test just as a wrong one does.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/filterbank.h"
#include "dsp/melfilters.h"
#include "testutil.h"

namespace {

using tvxtest::ReportRecorder;

// Both ends of a filter's range are inclusive, so points 2 to 4 mean 3 weights. The index is
// zero-based and unchecked; the result is a copy that outlives the bank.
std::vector<double> weightsOf(FilterBank bank, int i) {
    const BandFilter *f = bank->slots[i];
    return std::vector<double>(f->weights, f->weights + (f->last - f->first + 1));
}

TEST(FilterBank, CreateDefaultsAndRefusals) {
    ReportRecorder rec;
    // A capacity of 0 asks for the default, 10 slots, while a negative one is refused.
    FilterBank bank = fbCreate(0);
    ASSERT_NE(bank, nullptr);
    EXPECT_EQ(bank->capacity, 10);
    EXPECT_EQ(fbGetSize(bank), 0);
    fbDestroy(bank);
    EXPECT_TRUE(rec.codes().empty());

    EXPECT_EQ(fbCreate(-1), nullptr);
    EXPECT_EQ(fbGetSize(nullptr), 0);
    fbDestroy(nullptr);
    EXPECT_EQ(rec.codes(), (std::vector<int>{1, 1}));
}

TEST(FilterBank, GrowsByDoublingWithNullSlots) {
    FilterBank bank = fbCreate(0);
    const double w[] = {1.0};
    // fbAddFilter returns the new count, so the filter in slot i yields i + 1. These ten just fill
    // the default capacity.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(fbAddFilter(bank, i, i, w), i + 1);
    EXPECT_EQ(bank->capacity, 10);
    EXPECT_EQ(fbAddFilter(bank, 10, 10, w), 11);
    EXPECT_EQ(bank->capacity, 20);
    for (int i = 11; i < 20; ++i) EXPECT_EQ(bank->slots[i], nullptr) << i;
    EXPECT_EQ(bank->slots[10]->first, 10);
    fbDestroy(bank);
}

TEST(FilterBank, FilterCreationCopiesAndChecksWeights) {
    ReportRecorder rec;
    double w[] = {0.25, 0.5, 0.0};
    BandFilter *f = fbCreateFilter(3, 5, w);
    ASSERT_NE(f, nullptr);
    w[0] = 9.0;
    EXPECT_EQ(f->first, 3);
    EXPECT_EQ(f->last, 5);
    EXPECT_EQ(f->weights[0], 0.25);
    fbDestroyFilter(f);
    EXPECT_TRUE(rec.codes().empty());

    const double negative[] = {0.5, -0.1};
    // Each call breaks one rule: first point below 0, last before first, no weights, a negative
    // weight. A weight of 0 is accepted, as the filter above shows.
    EXPECT_EQ(fbCreateFilter(-1, 0, w), nullptr);
    EXPECT_EQ(fbCreateFilter(4, 3, w), nullptr);
    EXPECT_EQ(fbCreateFilter(0, 0, nullptr), nullptr);
    EXPECT_EQ(fbCreateFilter(0, 1, negative), nullptr);
    EXPECT_EQ(rec.codes(), (std::vector<int>(4, 1)));

    // A refused filter is reported again by the bank (28), which stays as it was.
    rec.clear();
    FilterBank bank = fbCreate(2);
    EXPECT_EQ(fbAddFilter(bank, 0, 1, negative), 0);
    EXPECT_EQ(rec.codes(), (std::vector<int>{1, 28}));
    EXPECT_EQ(fbGetSize(bank), 0);
    rec.clear();
    EXPECT_EQ(fbAddFilter(nullptr, 0, 0, w), 0);
    EXPECT_EQ(rec.codes(), (std::vector<int>{1}));
    fbDestroy(bank);
}

TEST(FilterBank, FilterOutputIsWeightedMean) {
    ReportRecorder rec;
    FilterBank bank = fbCreate(0);
    const double tri[] = {0.5, 1.0, 0.5};
    fbAddFilter(bank, 2, 4, tri);
    std::vector<double> ones(8, 1.0);
    // The sum is divided by the number of weights, not by their total: (0.5 + 1 + 0.5) / 3, where
    // dividing by the total would give 1.
    EXPECT_DOUBLE_EQ(fbApplyFilter(bank, ones.data(), 8, 0), 2.0 / 3);

    std::vector<double> ramp = {0, 1, 2, 3, 4, 5, 6, 7};
    EXPECT_DOUBLE_EQ(fbApplyFilter(bank, ramp.data(), 8, 0), (0.5 * 2 + 1.0 * 3 + 0.5 * 4) / 3);
    EXPECT_TRUE(rec.codes().empty());

    // A bad index or a null argument yields -1, which a spectrum without negative values cannot
    // produce. A filter reaching past the spectrum yields 0, and its report alone tells that from
    // a true 0.
    EXPECT_EQ(fbApplyFilter(bank, ones.data(), 8, 1), -1.0);
    EXPECT_EQ(fbApplyFilter(bank, ones.data(), 8, -1), -1.0);
    EXPECT_EQ(fbApplyFilter(nullptr, ones.data(), 8, 0), -1.0);
    EXPECT_EQ(fbApplyFilter(bank, nullptr, 8, 0), -1.0);
    // The filter reaches point 4, beyond a spectrum of 4 points.
    EXPECT_EQ(fbApplyFilter(bank, ones.data(), 4, 0), 0.0);
    EXPECT_EQ(rec.codes(), (std::vector<int>(5, 1)));
    fbDestroy(bank);
}

TEST(FilterBank, ApplyWritesAtMostTheAskedOutputs) {
    FilterBank bank = melCreateFilterBank(27, 8000, 256);
    ASSERT_NE(bank, nullptr);
    std::vector<double> spectrum(256, 2.0), out(27, -7.0);
    // An output count of 0 means one output per filter, here 27.
    EXPECT_EQ(fbApply(bank, spectrum.data(), 256, out.data(), 0), 27);
    for (int i = 0; i < 27; ++i) {
        std::vector<double> w = weightsOf(bank, i);
        double mean = 0;
        for (double x : w) mean += 2.0 * x;
        EXPECT_NEAR(out[i], mean / w.size(), 1e-15) << i;
    }
    std::fill(out.begin(), out.end(), -7.0);
    EXPECT_EQ(fbApply(bank, spectrum.data(), 256, out.data(), 5), 5);
    EXPECT_GT(out[4], 0.0);
    EXPECT_EQ(out[5], -7.0);
    fbDestroy(bank);
}

TEST(FilterBank, ApplyStopsAtNegativeOutput) {
    ReportRecorder rec;
    FilterBank bank = fbCreate(0);
    const double w[] = {1.0, 1.0};
    fbAddFilter(bank, 0, 1, w);
    fbAddFilter(bank, 2, 3, w);
    fbAddFilter(bank, 4, 5, w);
    std::vector<double> spectrum = {1, 1, -3, 1, 1, 1};
    std::vector<double> out(3, 42.0);
    // Filter 0 gives (1 + 1) / 2 = 1 and filter 1 gives (-3 + 1) / 2 = -1. The negative value is
    // still stored, then the run ends with code 27, so the 42 meant for filter 2 stays.
    EXPECT_EQ(fbApply(bank, spectrum.data(), 6, out.data(), 0), 0);
    EXPECT_EQ(rec.codes(), (std::vector<int>{27}));
    EXPECT_EQ(out[0], 1.0);
    EXPECT_EQ(out[1], -1.0);
    EXPECT_EQ(out[2], 42.0);

    rec.clear();
    EXPECT_EQ(fbApply(nullptr, spectrum.data(), 6, out.data(), 0), 0);
    EXPECT_EQ(fbApply(bank, nullptr, 6, out.data(), 0), 0);
    EXPECT_EQ(fbApply(bank, spectrum.data(), 6, nullptr, 0), 0);
    EXPECT_EQ(rec.codes(), (std::vector<int>(3, 1)));
    fbDestroy(bank);
}

TEST(MelScale, HzToMel) {
    EXPECT_EQ(melHzToMel(0.0), 0.0);
    EXPECT_NEAR(melHzToMel(700.0), 2595.0 * std::log10(2.0), 1e-12);
    EXPECT_NEAR(melHzToMel(700.0), 781.17, 0.005);
    EXPECT_NEAR(melHzToMel(4000.0), 2146.06, 0.005);
    ReportRecorder rec;
    EXPECT_EQ(melHzToMel(-1.0), -1.0);
    EXPECT_EQ(rec.codes(), (std::vector<int>{1}));
}

TEST(MelScale, HzToIndex) {
    struct Case {
        double hz;
        int rate, points, index;
    } cases[] = {
        {4000, 8000, 256, 128}, {31.3, 8000, 256, 1}, {31.2, 8000, 256, 0},
        {0, 8000, 256, 0},      {1000, 8000, 256, 32}, {3999.9, 8000, 256, 127},
        {8000, 16000, 512, 256}, {100, 11025, 1, 0},
    };
    // The index is hz * points / rate cut down to a whole number: 31.3 * 256 / 8000 = 1.0016 gives
    // 1, while 31.2 gives 0.9984 and so 0.
    for (const Case &c : cases) {
        EXPECT_EQ(melHzToIndex(c.hz, c.rate, c.points), c.index) << c.hz << " " << c.rate << " " << c.points;
    }
    ReportRecorder rec;
    // Half the rate is the highest frequency taken, so 4000 passes at 8000 and 4000.1 does not.
    // -0.5 has to be refused before the cut, which would turn it into a valid 0.
    EXPECT_EQ(melHzToIndex(4000.1, 8000, 256), -1);
    EXPECT_EQ(melHzToIndex(-0.5, 8000, 256), -1);
    EXPECT_EQ(melHzToIndex(10, 0, 256), -1);
    EXPECT_EQ(melHzToIndex(10, 8000, 0), -1);
    EXPECT_EQ(rec.codes(), (std::vector<int>(4, 1)));
}

// The application's bank: 27 filters at 8000 Hz over 256 points.
TEST(MelBank, ApplicationSettingMatchesWorkedExample) {
    FilterBank bank = melCreateFilterBank(27, 8000, 256);
    ASSERT_NE(bank, nullptr);
    ASSERT_EQ(fbGetSize(bank), 27);
    auto range = [&](int i) { return std::pair(bank->slots[i]->first, bank->slots[i]->last); };

    EXPECT_EQ(range(0), std::pair(0, 1));
    EXPECT_EQ(weightsOf(bank, 0), (std::vector<double>{1.0, 0.5}));

    // The rise is (k - first + 1) / (peak - first + 1) and the fall (last - k + 1) / (last - peak
    // + 1). With first 0, peak 1 and last 3 that makes 1/2, 1, 2/3, 1/3, so no end point weighs 0.
    EXPECT_EQ(range(1), std::pair(0, 3));
    std::vector<double> w = weightsOf(bank, 1);
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[0], 0.5);
    EXPECT_EQ(w[1], 1.0);
    EXPECT_NEAR(w[2], 2.0 / 3, 1e-15);
    EXPECT_NEAR(w[3], 1.0 / 3, 1e-15);

    EXPECT_EQ(range(2), std::pair(1, 5));
    EXPECT_EQ(weightsOf(bank, 2)[3 - 1], 1.0);  // peak at point 3

    EXPECT_EQ(range(25), std::pair(99, 117));
    w = weightsOf(bank, 25);
    EXPECT_EQ(w[108 - 99], 1.0);
    EXPECT_NEAR(w[0], 1.0 / 10, 1e-15);
    EXPECT_NEAR(w.back(), 1.0 / 10, 1e-15);

    // The last filter has no falling side: it climbs over the 148 points from 108 to 255, hence
    // 1/148 at the start and 1 at the end.
    EXPECT_EQ(range(26), std::pair(108, 255));
    w = weightsOf(bank, 26);
    EXPECT_EQ(w.back(), 1.0);
    EXPECT_NEAR(w[0], 1.0 / 148, 1e-15);
    for (size_t k = 1; k < w.size(); ++k) EXPECT_GT(w[k], w[k - 1]);

    // Each inner filter rises to the peak its right neighbour starts from.
    for (int i = 1; i < 26; ++i) {
        // The peak is the point whose weight is exactly 1. The loop ends at filter 25 because
        // filter 26 has no right neighbour.
        int peak = 0;
        std::vector<double> wi = weightsOf(bank, i);
        for (size_t k = 0; k < wi.size(); ++k) {
            if (wi[k] == 1.0) peak = bank->slots[i]->first + static_cast<int>(k);
        }
        EXPECT_EQ(bank->slots[i + 1]->first, peak) << i;
    }
    fbDestroy(bank);
}

TEST(MelBank, CornerCases) {
    ReportRecorder rec;
    // One filter: it rises from point 0 to the last point.
    FilterBank one = melCreateFilterBank(1, 8000, 4);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->slots[0]->first, 0);
    EXPECT_EQ(one->slots[0]->last, 3);
    EXPECT_EQ(weightsOf(one, 0), (std::vector<double>{0.25, 0.5, 0.75, 1.0}));
    fbDestroy(one);

    // More filters than points: coinciding corners give one-point filters.
    FilterBank dense = melCreateFilterBank(10, 8000, 2);
    ASSERT_NE(dense, nullptr);
    EXPECT_EQ(fbGetSize(dense), 10);
    EXPECT_EQ(weightsOf(dense, 0), (std::vector<double>{1.0}));
    fbDestroy(dense);
    EXPECT_TRUE(rec.codes().empty());

    EXPECT_EQ(melCreateFilterBank(0, 8000, 256), nullptr);
    EXPECT_EQ(melCreateFilterBank(27, 0, 256), nullptr);
    EXPECT_EQ(melCreateFilterBank(27, 8000, 0), nullptr);
    EXPECT_EQ(rec.codes(), (std::vector<int>(3, 1)));
}

}  // namespace
