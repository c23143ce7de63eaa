// The calibration file and thresholds, and the normalised scores.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <string>
#include <vector>

#include "openset/openset.h"
#include "recognizer/calibration.h"
#include "recognizer/ranking.h"
#include "testutil.h"

namespace {

using tarvex::rec::Calibration;
using tarvex::rec::Trial;

// Builds overlapping targets and impostors: with eight of each, targets run from -5.0 to -1.5 and
// impostors from -3.0 to 0.5, while non-targets start at 0. Targets are all named "a" and the rest
// "b", which the test of forget relies on.
Calibration withTrials(int targets, int impostors, int nonTargets) {
    Calibration c;
    for (int i = 0; i < targets; ++i) c.trials.push_back({Trial::Target, -5.0 + 0.5 * i, "a"});
    for (int i = 0; i < impostors; ++i) c.trials.push_back({Trial::Impostor, -3.0 + 0.5 * i, "b"});
    for (int i = 0; i < nonTargets; ++i) c.trials.push_back({Trial::NonTarget, 0.25 * i, "b"});
    return c;
}

// Identification is set from targets against impostors, verification from targets against
// non-targets. Exact equality is fair because the same function is run on the same scores in the
// same order.
TEST(Calibration, ThresholdsAtTheEqualErrorPointsOnceThereAreEnoughTrials) {
    Calibration c = withTrials(8, 8, 8);
    c.recompute(RP_PROFILE_ROBUST);
    ASSERT_TRUE(c.identifyCalibrated);
    ASSERT_TRUE(c.verifyCalibrated);
    std::vector<double> t, i, n;
    // The nested conditional yields a reference to one of the three vectors, so the score lands in
    // that vector and not in a copy.
    for (const Trial &x : c.trials) (x.kind == Trial::Target ? t : x.kind == Trial::Impostor ? i : n).push_back(x.score);
    double expected = 0;
    osEqualErrorRate(t.data(), 8, i.data(), 8, &expected);
    EXPECT_EQ(c.identifyThreshold, expected);
    osEqualErrorRate(t.data(), 8, n.data(), 8, &expected);
    EXPECT_EQ(c.verifyThreshold, expected);

    // Too few trials of a kind: that threshold is the profile's default.
    Calibration few = withTrials(8, 2, 8);
    // Two impostors are too few for identification, yet verification keeps its own eight
    // non-targets: the two thresholds are decided separately.
    few.recompute(RP_PROFILE_ROBUST);
    EXPECT_FALSE(few.identifyCalibrated);
    EXPECT_EQ(few.identifyThreshold, tarvex::rec::defaultThreshold(RP_PROFILE_ROBUST, false));
    EXPECT_TRUE(few.verifyCalibrated);
}

TEST(Calibration, FileRoundTripInAnyLocaleAndForgettingASpeaker) {
    tvxtest::TempDir dir;
    const std::string path = dir.file("v.db.cal");
    Calibration c = withTrials(8, 8, 8);
    // One third has no exact decimal form, so it tests the printing of scores.
    c.trials.push_back({Trial::Target, -1.0 / 3.0, "name with spaces"});
    c.recompute(RP_PROFILE_ROBUST);
    std::string error;
    const char *old = std::setlocale(LC_ALL, nullptr);
    // Copied at once, because a later setlocale may overwrite the string that old points to.
    const std::string saved = old ? old : "C";
    // The file separates its fields with commas, so a score printed with a decimal comma would
    // split in two. If the locale is missing, the call returns null and changes nothing.
    const bool comma = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;  // decimal comma where installed
    int systemError = 0;
    ASSERT_TRUE(c.write(path, error, systemError)) << error;
    Calibration back;
    ASSERT_TRUE(back.read(path, RP_PROFILE_ROBUST, error)) << error;
    // Restored only after the read, so writing and parsing both ran under the changed locale.
    std::setlocale(LC_ALL, saved.c_str());
    if (!comma) std::printf("de_DE.UTF-8 is not installed; the file was written in the C locale\n");
    ASSERT_EQ(back.trials.size(), c.trials.size());
    for (size_t k = 0; k < c.trials.size(); ++k) {
        EXPECT_EQ(back.trials[k].kind, c.trials[k].kind) << k;
        EXPECT_EQ(back.trials[k].score, c.trials[k].score) << k;  // exact: shortest round-trip form
        EXPECT_EQ(back.trials[k].name, c.trials[k].name) << k;
    }
    EXPECT_EQ(back.identifyThreshold, c.identifyThreshold);
    EXPECT_NE(tvxtest::readFile(path).find("threshold,identify,"), std::string::npos);

    // Drops the 8 impostors and 8 non-targets, leaving 8 + 1 targets. With no impostors left,
    // recomputing must give up the calibrated identification threshold.
    back.forget("b");
    back.recompute(RP_PROFILE_ROBUST);
    EXPECT_EQ(back.trials.size(), 9u);
    EXPECT_FALSE(back.identifyCalibrated);
}

TEST(Calibration, MissingFileIsEmptyAndDamagedFileIsNamed) {
    tvxtest::TempDir dir;
    std::string error;
    Calibration c;
    // A missing file counts as success, with no trials and the profile's default threshold.
    ASSERT_TRUE(c.read(dir.file("none.cal"), RP_PROFILE_CLASSIC, error));
    EXPECT_TRUE(c.trials.empty());
    EXPECT_EQ(c.identifyThreshold, tarvex::rec::defaultThreshold(RP_PROFILE_CLASSIC, false));

    const struct {
        const char *name, *content;
    } damaged[] = {{"nohead.cal", "target,1,a\n"}, {"badnum.cal", "#tarvex-calibration 1\ntarget,1x,a\n"},
                   {"badkind.cal", "#tarvex-calibration 1\nfriend,1,a\n"}};
    for (const auto &d : damaged) {
        tvxtest::writeFile(dir.file(d.name), d.content);
        // Emptied each round so that the path found below comes from this read.
        error.clear();
        EXPECT_FALSE(c.read(dir.file(d.name), RP_PROFILE_ROBUST, error)) << d.name;
        EXPECT_NE(error.find(dir.file(d.name)), std::string::npos) << error;
    }
}

// Labelled trials: the offset between the kinds that best separates them,
// drawn towards none while the trials are few.
TEST(Calibration, LabelledTrialsShiftByTheBestSeparatingOffsetShrunkWhileFew) {
    using tarvex::rec::Labelled;
    const auto stored = [](double seconds) { return seconds > 3.0 ? -0.2 : -0.1; };  // as per length
    const struct {
        const char *what;
        std::vector<double> targets, unknown;  // offsets from the stored threshold
        double offset;                         // before shrinking
    } cases[] = {
        {"apart: the middle of the gap", {-0.4, -0.2}, {0.2, 0.4}, 0.0},
        {"targets above the threshold", {0.1, 0.3}, {0.5, 0.9}, 0.4},
        {"overlapping: the middle of the best run", {-0.3, 0.1, 0.2}, {0.0, 0.4, 0.6}, 0.25},
        {"one each", {-0.5}, {-0.1}, -0.3},
        {"the wrong way round: nothing to learn", {0.5}, {0.1}, 0.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(tarvex::rec::balancedOffset(c.targets, c.unknown), c.offset, 1e-12);
        std::vector<Labelled> trials;
        // Half of them at 2 s, where the stored threshold is another.
        for (size_t i = 0; i < c.targets.size(); ++i) {
            const double seconds = i % 2 ? 2.0 : 4.0;
            trials.push_back({true, c.targets[i] + stored(seconds), seconds, "a"});
        }
        for (size_t i = 0; i < c.unknown.size(); ++i) {
            const double seconds = i % 2 ? 4.0 : 2.0;
            trials.push_back({false, c.unknown[i] + stored(seconds), seconds, ""});
        }
        const double n = static_cast<double>(std::min(c.targets.size(), c.unknown.size()));
        EXPECT_NEAR(tarvex::rec::labelledShift(trials, stored), c.offset * n / (n + tarvex::rec::kLabelledPrior),
                    1e-12);
    }
    // A trial of one kind only moves nothing.
    EXPECT_EQ(tarvex::rec::labelledShift(std::vector<Labelled>{{true, 0.5, 4.0, "a"}}, stored), 0.0);
    EXPECT_EQ(tarvex::rec::labelledShift(std::vector<Labelled>{{false, -0.5, 4.0, ""}}, stored), 0.0);
    // A cohort without stored thresholds gives nothing to move.
    EXPECT_EQ(tarvex::rec::labelledShift(std::vector<Labelled>{{true, -0.5, 4.0, "a"}, {false, 0.5, 4.0, ""}},
                                         [](double) { return std::nan(""); }),
              0.0);
}

TEST(Calibration, LabelledTrialsRoundTripAndGoWithTheirSpeaker) {
    tvxtest::TempDir dir;
    const std::string path = dir.file("v.db.cal");
    Calibration c = withTrials(8, 8, 8);
    // An unknown voice's trial is scored against its closest speaker, "b".
    c.labelled = {{true, -1.0 / 3.0, 4.25, "name, with a comma"}, {false, 0.125, 1.5, "b"}, {true, -0.5, 3.0, "c"}};
    c.recompute(RP_PROFILE_ROBUST);
    std::string error;
    int systemError = 0;
    ASSERT_TRUE(c.write(path, error, systemError)) << error;
    EXPECT_NE(tvxtest::readFile(path).find("\nlabelled,unknown,0.125,1.5,b\n"), std::string::npos);
    Calibration back;
    ASSERT_TRUE(back.read(path, RP_PROFILE_ROBUST, error)) << error;
    ASSERT_EQ(back.labelled.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(back.labelled[k].target, c.labelled[k].target) << k;
        EXPECT_EQ(back.labelled[k].score, c.labelled[k].score) << k;
        EXPECT_EQ(back.labelled[k].seconds, c.labelled[k].seconds) << k;
        EXPECT_EQ(back.labelled[k].name, c.labelled[k].name) << k;
    }
    EXPECT_EQ(back.trials.size(), c.trials.size());
    EXPECT_TRUE(tarvex::rec::bothKinds(back.labelled));
    // A speaker takes along the trials scored against it, of both kinds.
    back.forget("b");
    EXPECT_EQ(back.labelled.size(), 2u);
    EXPECT_FALSE(tarvex::rec::bothKinds(back.labelled));
    back.forget("name, with a comma");
    ASSERT_EQ(back.labelled.size(), 1u);
    EXPECT_EQ(back.labelled[0].name, "c");

    for (const char *line : {"labelled,target,0.1,4,", "labelled,unknown,0.1,4,", "labelled,friend,0.1,4,a",
                             "labelled,target,x,4,a", "labelled,unknown,0.1,0,a", "labelled,unknown,0.1,nan,a",
                             "labelled,target,0.1"}) {
        tvxtest::writeFile(path, std::string("#tarvex-calibration 1\n") + line + "\n");
        EXPECT_FALSE(back.read(path, RP_PROFILE_ROBUST, error)) << line;
    }
}

TEST(Calibration, NormalisedScoresNeedThreeModelsAndAddTheRobustDistortion) {
    std::vector<double> out;
    // Two scores are refused; the four used next are enough.
    EXPECT_FALSE(tarvex::rec::normaliseScores(REC_PROFILE_ROBUST, tarvex::rec::kCohortSize, {20.0, 25.0}, out));
    const std::vector<double> raw = {20.0, 24.0, 26.0, 30.0};
    // cohort is sized beforehand because it is filled through a bare pointer.
    std::vector<double> cohort(4), classic, robust;
    ASSERT_EQ(osCohortNormalise(raw.data(), 4, tarvex::rec::kCohortSize, cohort.data()), 1);
    ASSERT_TRUE(tarvex::rec::normaliseScores(REC_PROFILE_CLASSIC, tarvex::rec::kCohortSize, raw, classic));
    ASSERT_TRUE(tarvex::rec::normaliseScores(REC_PROFILE_ROBUST, tarvex::rec::kCohortSize, raw, robust));
    // Relies on raw being in rising order. The first round has no predecessor, so -1e9 stands in
    // as a bound that is easily passed.
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(classic[i], cohort[i]) << i;
        // The distortion term grows with the distortion: a voice far from
        // every model scores worse than its cohort position alone says.
        EXPECT_GT(robust[i] - cohort[i], i == 0 ? -1e9 : robust[i - 1] - cohort[i - 1]) << i;
    }
}

}  // namespace

namespace {

// The rank order: raw score; with plain scores, ln raw + ln plain for the
// closest; with both codebooks' frame statistics too, a fifth of it from
// them; a candidate without a value leaves the order to what all have.
TEST(Ranking, PlainScoresAndFrameStatisticsReorderTheClosest) {
    const double nan = std::nan("");
    // Speaker 1 is closer by its mean distances, speaker 0 by its plain
    // model, speaker 2 by the frame statistics of both.
    const std::vector<double> raw = {1.2, 1.0, 1.25}, plain = {0.7, 1.0, 1.0};
    const std::vector<double> logs = {0.0, 0.0, -8.0}, plainLogs = {0.0, 0.0, -8.0};
    struct Case {
        const char *what;
        std::vector<double> plain, logs, plainLogs;
        std::vector<size_t> expected;
    } cases[] = {
        {"raw scores alone", {}, {}, {}, {1, 0, 2}},
        {"with the plain models", plain, {}, {}, {0, 1, 2}},
        {"with frame statistics", plain, logs, plainLogs, {2, 0, 1}},
        {"a plain score missing", {0.7, nan, 1.0}, logs, plainLogs, {1, 0, 2}},
        {"a frame statistic missing", plain, {0.0, nan, -8.0}, plainLogs, {0, 1, 2}},
        {"the plain side's statistics missing", plain, logs, {}, {0, 1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tarvex::rec::rankSpeakers(raw, c.plain, c.logs, c.plainLogs), c.expected);
    }
}

}  // namespace
