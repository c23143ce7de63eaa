#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/preprocess.h"
#include "dsp/sremoval.h"
#include "testutil.h"

namespace {

using tvxtest::ReportRecorder;

// A frame of four samples whose energy (sum of squares) is `energy`.
std::vector<double> frameOfEnergy(double energy) { return std::vector<double>(4, std::sqrt(energy / 4)); }
// A frame whose level is `db` decibels.
std::vector<double> frameOfLevel(double db) { return frameOfEnergy(std::pow(10.0, db / 10)); }

struct DetectorDeleter {
    void operator()(SilenceDetectorRec *d) const { srDestroy(d); }
};
using Detector = std::unique_ptr<SilenceDetectorRec, DetectorDeleter>;

bool silent(SilenceDetector d, const std::vector<double> &frame) {
    return srIsSilent(d, frame.data(), static_cast<int>(frame.size())) == 1;
}
int train(SilenceDetector d, const std::vector<double> &frame) {
    return srTrain(d, frame.data(), static_cast<int>(frame.size()));
}

TEST(SilenceMethod0, ThresholdGrowsWithLogOfRange) {
    Detector d(srCreate(0, nullptr));
    ASSERT_TRUE(d);
    EXPECT_EQ(train(d.get(), frameOfEnergy(1)), 1);
    EXPECT_EQ(train(d.get(), frameOfEnergy(100)), 1);
    // threshold = 1 * (1 + 2 * log10(100)) = 5
    EXPECT_TRUE(silent(d.get(), frameOfEnergy(4.9)));
    EXPECT_FALSE(silent(d.get(), frameOfEnergy(5.0)));
    EXPECT_FALSE(silent(d.get(), frameOfEnergy(50)));
    // Energy is a plain sum: doubling the frame's length doubles it.
    std::vector<double> longer(8, std::sqrt(3.0 / 4));  // energy 6
    EXPECT_FALSE(silent(d.get(), longer));
    EXPECT_TRUE(silent(d.get(), std::vector<double>(longer.begin(), longer.begin() + 4)));  // energy 3
}

TEST(SilenceMethod1, LowestTenthOfLevelRange) {
    Detector d(srCreate(1, nullptr));
    train(d.get(), frameOfEnergy(100));      // 20 dB
    train(d.get(), frameOfEnergy(1000000));  // 60 dB
    // threshold 24 dB
    EXPECT_TRUE(silent(d.get(), frameOfLevel(23.0)));
    EXPECT_TRUE(silent(d.get(), frameOfLevel(23.99)));
    EXPECT_FALSE(silent(d.get(), frameOfLevel(24.01)));
    EXPECT_FALSE(silent(d.get(), frameOfLevel(40)));

    const double ratio = 0.5;
    Detector half(srCreate(1, &ratio));
    train(half.get(), frameOfEnergy(100));
    train(half.get(), frameOfEnergy(1000000));
    EXPECT_TRUE(silent(half.get(), frameOfLevel(39.9)));
    EXPECT_FALSE(silent(half.get(), frameOfLevel(40.1)));
}

TEST(SilenceDetector, UntrainedAnswersNoAndSetInitialRestarts) {
    for (int method : {0, 1}) {
        Detector d(srCreate(method, nullptr));
        std::vector<double> zeros(4, 0.0);
        EXPECT_FALSE(silent(d.get(), zeros)) << method;
        EXPECT_FALSE(silent(d.get(), frameOfEnergy(1e-6))) << method;

        train(d.get(), frameOfEnergy(1));
        train(d.get(), frameOfEnergy(1e6));
        EXPECT_TRUE(silent(d.get(), frameOfEnergy(1.5))) << method;

        EXPECT_EQ(srSetInitial(d.get()), 1);
        EXPECT_FALSE(silent(d.get(), frameOfEnergy(1.5))) << method;
        // The range restarts: a quiet recording gets a threshold of its own.
        train(d.get(), frameOfEnergy(1e-4));
        train(d.get(), frameOfEnergy(1e-2));
        EXPECT_TRUE(silent(d.get(), frameOfEnergy(1.05e-4))) << method;
        EXPECT_FALSE(silent(d.get(), frameOfEnergy(1.5))) << method;
    }
}

// Digital silence while training: judged silent, but it does not enter the
// range, so the threshold stays a number and the detector keeps working.
TEST(SilenceDetector, ZeroEnergyTrainingFrameDoesNotPoisonThreshold) {
    for (int method : {0, 1}) {
        Detector d(srCreate(method, nullptr));
        std::vector<double> zeros(160, 0.0);
        EXPECT_EQ(train(d.get(), zeros), 1);
        EXPECT_FALSE(silent(d.get(), zeros)) << "still untrained, method " << method;
        train(d.get(), frameOfEnergy(100));
        train(d.get(), zeros);
        train(d.get(), frameOfEnergy(1000000));
        EXPECT_TRUE(silent(d.get(), zeros)) << method;
        EXPECT_TRUE(silent(d.get(), frameOfEnergy(101))) << method;
        EXPECT_FALSE(silent(d.get(), frameOfEnergy(500000))) << method;
    }
    // Method 1 keeps the threshold of the non-zero frames: 20 .. 60 dB gives 24.
    Detector d(srCreate(1, nullptr));
    std::vector<double> zeros(4, 0.0);
    train(d.get(), zeros);
    train(d.get(), frameOfEnergy(100));
    train(d.get(), frameOfEnergy(1000000));
    EXPECT_TRUE(silent(d.get(), frameOfLevel(23.99)));
    EXPECT_FALSE(silent(d.get(), frameOfLevel(24.01)));
}

TEST(SilenceDetector, RefusedArguments) {
    ReportRecorder rec;
    EXPECT_EQ(srCreate(2, nullptr), nullptr);
    EXPECT_EQ(srCreate(-1, nullptr), nullptr);
    EXPECT_EQ(rec.codes(), (std::vector<int>{1, 1}));

    rec.clear();
    Detector d(srCreate(0, nullptr));
    std::vector<double> f = frameOfEnergy(10);
    EXPECT_EQ(srTrain(nullptr, f.data(), 4), 0);
    EXPECT_EQ(srTrain(d.get(), nullptr, 4), 0);
    EXPECT_EQ(srTrain(d.get(), f.data(), 0), 0);
    EXPECT_EQ(srIsSilent(nullptr, f.data(), 4), 0);
    EXPECT_EQ(srIsSilent(d.get(), nullptr, 4), 0);
    EXPECT_EQ(srIsSilent(d.get(), f.data(), -1), 0);
    EXPECT_EQ(srSetInitial(nullptr), 0);
    EXPECT_EQ(rec.codes(), (std::vector<int>(7, 1)));
    // Refused training left the detector untrained.
    rec.clear();
    train(d.get(), frameOfEnergy(1));
    train(d.get(), frameOfEnergy(100));
    EXPECT_TRUE(silent(d.get(), frameOfEnergy(4.9)));
    EXPECT_TRUE(rec.codes().empty());
    srDestroy(nullptr);
}

// srDestroy and ppDestroy are one operation: each releases either kind of
// record completely (the sanitizer build checks that nothing leaks).
int nopStep(double *, double *, int, void *) { return 0; }

TEST(SilenceDetector, EitherReleaseFreesEitherRecord) {
    ReportRecorder rec;
    SilenceDetector d = srCreate(1, nullptr);
    train(d, frameOfEnergy(10));
    ppDestroy(reinterpret_cast<PreprocessChain>(d));

    PreprocessChain chain = ppCreate();
    for (int i = 0; i < 100; ++i) ppAddFunction(chain, nopStep, nullptr);
    srDestroy(reinterpret_cast<SilenceDetector>(chain));

    srDestroy(srCreate(0, nullptr));
    ppDestroy(ppCreate());
    EXPECT_TRUE(rec.codes().empty());
}

}  // namespace
