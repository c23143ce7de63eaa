// The background cohort: its file, finding the installed one, both score
// scales against a straightforward computation, and verdicts with a single
// enrolled speaker, and how the recognizer takes the cohort's plain models.
#include "cohort/cohinternal.h"
#include "cohort/cohort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <zlib.h>

#include "recognizer/recognizer.h"
#include "testutil.h"
#include "support/synthvoice.h"

using tvxtest::ReportRecorder;
using tvxtest::TempDir;

namespace {

// `text` as gzip -9 writes it, cut into `members` compressed members one
// after the other (as concatenated .gz files are).
std::string gzipped(const std::string &text, int members = 1) {
    std::string out;
    const size_t step = text.size() / members + 1;
    for (size_t at = 0; at < text.size() || (at == 0 && text.empty()); at += step) {
        z_stream z{};
        if (deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
        std::string part = text.substr(at, step);
        std::string buf(deflateBound(&z, part.size()), '\0');
        z.next_in = reinterpret_cast<Bytef *>(part.data());
        z.avail_in = static_cast<uInt>(part.size());
        z.next_out = reinterpret_cast<Bytef *>(buf.data());
        z.avail_out = static_cast<uInt>(buf.size());
        const int r = deflate(&z, Z_FINISH);
        buf.resize(buf.size() - z.avail_out);
        deflateEnd(&z);
        if (r != Z_STREAM_END) return {};
        out += buf;
        if (text.empty()) break;
    }
    return out;
}

// A null value removes the variable. The Windows call has no separate way to unset, but treats an
// empty value as removal.
void setEnv(const char *name, const char *value) {
#if defined(_WIN32)
    _putenv_s(name, value == nullptr ? "" : value);
#else
    if (value == nullptr) unsetenv(name);
    else setenv(name, value, 1);
#endif
}

// Restores TARVEX_COHORT when a test is done with it.
class CohortEnv {
public:
    // The value is copied because the pointer from getenv may not survive a later change to the
    // environment. had_ keeps an unset variable apart from one set to an empty value.
    CohortEnv() {
        const char *v = std::getenv("TARVEX_COHORT");
        had_ = v != nullptr;
        if (had_) old_ = v;
    }
    ~CohortEnv() { setEnv("TARVEX_COHORT", had_ ? old_.c_str() : nullptr); }

private:
    bool had_ = false;
    std::string old_;
};

// A small profile (16 codewords, no simulated conditions) keeps the tests
// quick; a cohort of three synthetic voices.
struct Fixture {
    RpProfile profile = nullptr;
    std::vector<RpModel> models;
    CohCohort cohort = nullptr;
    // Voice v is stored under the name "voice v", and its model is also kept in models, so tests
    // can score against the original or add it to another cohort. A Fixture is not meant to be
    // copied, as both copies would destroy the same handles.
    explicit Fixture(int voices = 3) {
        RpConfig c = rpDefaultConfig();
        c.codebookSize = 16;
        c.conditions = 0;
        profile = rpCreate(&c);
        cohort = cohCreate(profile);
        for (int v = 0; v < voices; ++v) {
            std::vector<double> x = tvxtest::syntheticVoice(v, 0, 6.0);
            models.push_back(rpEnroll(profile, x.data(), static_cast<int>(x.size())));
            cohAddModel(cohort, ("voice " + std::to_string(v)).c_str(), models.back());
        }
    }
    // The cohort goes before the models added to it, and the profile that made them goes last.
    ~Fixture() {
        cohDestroy(cohort);
        for (RpModel m : models) rpDestroyModel(m);
        rpDestroy(profile);
    }
};

}  // namespace

TEST(Cohort, SavedAndLoadedWithNamesSelectAndThresholds) {
    Fixture f;
    TempDir dir;
    ASSERT_EQ(cohSetSelect(f.cohort, 2), 1);
    // A cohort starts on the ratio scale and says nothing of it in its file.
    EXPECT_EQ(cohGetScale(f.cohort), COH_SCALE_RATIO);
    const std::string ratio = dir.file("ratio.cohort");
    ASSERT_EQ(cohSave(f.cohort, ratio.c_str()), 1);
    EXPECT_EQ(tvxtest::readFile(ratio).find("scale,"), std::string::npos);
    ASSERT_EQ(cohSetScale(f.cohort, COH_SCALE_FRAMES), 1);
    ASSERT_EQ(cohSetThreshold(f.cohort, COH_IDENTIFY, 2.0, -1.0), 1);
    ASSERT_EQ(cohSetThreshold(f.cohort, COH_IDENTIFY, 5.0, -0.4), 1);
    ASSERT_EQ(cohSetThreshold(f.cohort, COH_VERIFY, 4.0, -0.25), 1);
    // Without own scores asked for, the file says nothing of them.
    EXPECT_FALSE(tarvex::cohort::ownOf(f.cohort).used);
    ASSERT_EQ(cohSave(f.cohort, ratio.c_str()), 1);
    EXPECT_EQ(tvxtest::readFile(ratio).find("own,"), std::string::npos);
    EXPECT_FALSE(tarvex::cohort::setOwn(f.cohort, {true, 0.0, -0.5, {}}));  // a weight must be above 0
    EXPECT_FALSE(tarvex::cohort::setOwn(f.cohort, {true, 0.5, -0.5, {{10.0, -0.2}, {10.0, -0.3}}}));  // rising
    ASSERT_TRUE(tarvex::cohort::setOwn(f.cohort, {true, 0.5, -0.7060255216547571, {{9.5, -0.19}, {28.25, -0.79}}}));
    EXPECT_TRUE(std::isnan(tarvex::cohort::softReference(f.cohort)));
    EXPECT_FALSE(tarvex::cohort::setSoftReference(f.cohort, -1.0));
    ASSERT_TRUE(tarvex::cohort::setSoftReference(f.cohort, 0.5));
    const std::string path = dir.file("voices.cohort");
    ASSERT_EQ(cohSave(f.cohort, path.c_str()), 1);

    CohCohort back = cohLoad(f.profile, path.c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(cohGetSize(back), 3);
    EXPECT_STREQ(cohGetName(back, 2), "voice 1");
    EXPECT_EQ(cohGetSelect(back), 2);
    EXPECT_EQ(cohGetScale(back), COH_SCALE_FRAMES);
    const tarvex::cohort::Own own = tarvex::cohort::ownOf(back);
    EXPECT_TRUE(own.used);
    EXPECT_EQ(own.weight, 0.5);
    EXPECT_EQ(own.centre, -0.7060255216547571);
    EXPECT_EQ(own.lengths, (std::vector<std::pair<double, double>>{{9.5, -0.19}, {28.25, -0.79}}));
    // A speaker's correction: its own score against the median for its
    // enrollment's length at the weight, that median against the centre whole.
    struct {
        double score, seconds, expected;
    } corrections[] = {
        {-0.5, NAN, 0.5 * (-0.5 + 0.7060255216547571)},           // no length: the centre
        {-0.5, 30.0, 0.5 * (-0.5 + 0.79) + (-0.79 + 0.7060255216547571)},  // held at the end
        {-0.5, 5.0, 0.5 * (-0.5 + 0.19) + (-0.19 + 0.7060255216547571)},
        {-0.5, 18.875, 0.5 * (-0.5 + 0.49) + (-0.49 + 0.7060255216547571)},  // half way
        {NAN, 10.0, 0.0},                                          // no own score
    };
    for (const auto &c : corrections)
        EXPECT_NEAR(tarvex::cohort::ownCorrection(own, c.score, c.seconds), c.expected, 1e-12) << c.seconds;
    EXPECT_EQ(tarvex::cohort::softReference(back), 0.5);
    // Linear between lengths, the end values outside them.
    EXPECT_DOUBLE_EQ(cohThreshold(back, COH_IDENTIFY, 3.5), -0.7);
    EXPECT_DOUBLE_EQ(cohThreshold(back, COH_IDENTIFY, 1.0), -1.0);
    EXPECT_DOUBLE_EQ(cohThreshold(back, COH_IDENTIFY, 9.0), -0.4);
    EXPECT_DOUBLE_EQ(cohThreshold(back, COH_VERIFY, 0.5), -0.25);

    // The loaded models score as the originals.
    std::vector<double> x = tvxtest::syntheticVoice(1, 3, 3.0);
    FVectorSet test = rpExtract(f.profile, x.data(), static_cast<int>(x.size()));
    double scores[3];
    ASSERT_EQ(cohScoreTest(f.profile, back, test, scores), 3);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(scores[i], rpScore(f.profile, f.models[i], test), 1e-4 * scores[i]);

    // Written again, the same text.
    const std::string again = dir.file("again.cohort");
    ASSERT_EQ(cohSave(back, again.c_str()), 1);
    EXPECT_EQ(tvxtest::readFile(again), tvxtest::readFile(path));

    // Compressed with gzip (as the shipped files are), in one member or
    // several, it loads as the same cohort.
    for (int members : {1, 3}) {
        SCOPED_TRACE(members);
        const std::string gz = dir.file("voices.cohort.gz");
        tvxtest::writeFile(gz, gzipped(tvxtest::readFile(path), members));
        CohCohort c = cohLoad(f.profile, gz.c_str());
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(cohSave(c, again.c_str()), 1);
        EXPECT_EQ(tvxtest::readFile(again), tvxtest::readFile(path));
        cohDestroy(c);
    }
    EXPECT_EQ(cohClearThresholds(back), 1);
    ReportRecorder rec;
    EXPECT_TRUE(std::isnan(cohThreshold(back, COH_VERIFY, 4.0)));
    EXPECT_EQ(rec.codes(), std::vector<int>{6});
    fvsDestroy(test);
    cohDestroy(back);
}

TEST(Cohort, MissingDamagedOrForeignFilesAreReported) {
    Fixture f(1);
    TempDir dir;
    const std::string good = dir.file("good.cohort");
    ASSERT_EQ(cohSetThreshold(f.cohort, COH_VERIFY, 4.0, -0.25), 1);
    ASSERT_EQ(cohSave(f.cohort, good.c_str()), 1);
    const std::string text = tvxtest::readFile(good);
    const size_t firstWord = text.find("model,voice 0\n") + 14;
    const size_t lastLine = text.rfind('\n', text.size() - 2) + 1;

    struct Case {
        const char *what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"another magic", "#tarvex-cohort 2" + text.substr(text.find('\n'))},
        {"a codeword short", text.substr(0, lastLine)},
        {"a codeword too many", text + text.substr(lastLine)},
        {"not a number", text.substr(0, firstWord) + "x" + text.substr(firstWord + 1)},
        {"unknown threshold kind", text.substr(0, firstWord - 14) + "threshold,other,2,1\n" + text.substr(firstWord - 14)},
        {"select 0", text.substr(0, text.find("select,")) + "select,0" + text.substr(text.find("select,") + 9)},
        {"unknown scale", text.substr(0, firstWord - 14) + "scale,loud\n" + text.substr(firstWord - 14)},
        {"scale after a model", text + "scale,frames\n"},
        {"own weight 0", text.substr(0, firstWord - 14) + "own,0,-0.5\n" + text.substr(firstWord - 14)},
        {"own without a centre", text.substr(0, firstWord - 14) + "own,0.5\n" + text.substr(firstWord - 14)},
        {"own twice", text.substr(0, firstWord - 14) + "own,0.5,-0.5\nown,0.5,-0.5\n" + text.substr(firstWord - 14)},
        {"own after a model", text + "own,0.5,-0.5\n"},
        {"a length without own", text.substr(0, firstWord - 14) + "ownlength,10,-0.2\n" + text.substr(firstWord - 14)},
        {"lengths not rising", text.substr(0, firstWord - 14) + "own,0.5,-0.5\nownlength,10,-0.2\nownlength,10,-0.3\n" +
                                   text.substr(firstWord - 14)},
        {"a length of 0", text.substr(0, firstWord - 14) + "own,0.5,-0.5\nownlength,0,-0.2\n" + text.substr(firstWord - 14)},
        {"a soft reference on the ratio scale",
         text.substr(0, firstWord - 14) + "reference,soft,0.5\n" + text.substr(firstWord - 14)},
        {"a soft reference of 0", [&] {
             std::string t = text;
             t.insert(t.find("select,"), "scale,frames\nreference,soft,0\n");
             return t;
         }()},
        {"no models", text.substr(0, firstWord - 14)},
        {"unknown line", text + "hello\n"},
        {"compressed, cut short", gzipped(text).substr(0, gzipped(text).size() / 2)},
        {"compressed, without its check", gzipped(text).substr(0, gzipped(text).size() - 8)},
        {"compressed, a byte changed", [&] {
             std::string z = gzipped(text);
             z[z.size() / 2] ^= 0x20;
             return z;
         }()},
        {"compressed, then other bytes", gzipped(text) + "junk"},
        {"compressed, a damaged text", gzipped("#tarvex-cohort 2" + text.substr(text.find('\n')))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("bad.cohort");
        tvxtest::writeFile(path, c.text);
        ReportRecorder rec;
        EXPECT_EQ(cohLoad(f.profile, path.c_str()), nullptr);
        ASSERT_EQ(rec.codes(), std::vector<int>{6});
        EXPECT_EQ(rec.reports()[0].detail, path);
    }

    // Another profile's parameters (64 codewords) do not load it.
    RpConfig other = rpDefaultConfig();
    other.codebookSize = 64;
    RpProfile p64 = rpCreate(&other);
    {
        ReportRecorder rec;
        EXPECT_EQ(cohLoad(p64, good.c_str()), nullptr);
        EXPECT_EQ(rec.codes(), std::vector<int>{6});
        CohCohort c64 = cohCreate(p64);
        EXPECT_EQ(cohAddModel(c64, "x", f.models[0]), 0);
        EXPECT_EQ(rec.codes(), (std::vector<int>{6, 1}));
        cohDestroy(c64);
    }
    rpDestroy(p64);

    ReportRecorder rec;
    const std::string missing = dir.file("missing.cohort");
    EXPECT_EQ(cohLoad(f.profile, missing.c_str()), nullptr);
    ASSERT_EQ(rec.codes(), std::vector<int>{4});
    EXPECT_EQ(rec.reports()[0].detail, missing);
    rec.clear();
    EXPECT_EQ(cohAddModel(f.cohort, "a,b", f.models[0]), 0);
    EXPECT_EQ(cohAddModel(f.cohort, "", f.models[0]), 0);
    EXPECT_EQ(cohSetThreshold(f.cohort, COH_IDENTIFY, 0.0, 1.0), 0);
    EXPECT_EQ(cohSetThreshold(f.cohort, 3, 1.0, 1.0), 0);
    EXPECT_EQ(cohGetName(f.cohort, 2), nullptr);
    EXPECT_EQ(cohSetScale(f.cohort, 3), 0);
    EXPECT_EQ(cohGetScale(nullptr), -1);
    EXPECT_EQ(rec.codes(), std::vector<int>(7, 1));
}

// Checks the scale against plain arithmetic: the reference is the geometric mean of the lowest
// finite cohort scores, and a score becomes ten times the logarithm of its ratio to it.
TEST(Cohort, NormalisedScoresAreDecibelsAgainstTheClosestCohortVoices) {
    Fixture f(1);
    // A cohort of 14 scores (the models themselves do not matter here).
    for (int i = 1; i < 14; ++i) cohAddModel(f.cohort, ("copy " + std::to_string(i)).c_str(), f.models[0]);
    ASSERT_EQ(cohGetSelect(f.cohort), COH_DEFAULT_SELECT);
    ASSERT_EQ(cohSetSelect(f.cohort, 4), 1);
    // One score for each of the 14 models, since the calls are given no array length and must go
    // by the size of the cohort.
    const double cohortScores[14] = {31.0, 28.5, HUGE_VAL, 40.0, 27.0, 29.0, 35.0,
                                     30.5, 26.0, 33.0, 32.0, 38.0, 36.0, 34.0};
    // Left out: +inf. The four lowest of the rest: 26, 27, 28.5, 29.
    const double reference = std::pow(26.0 * 27.0 * 28.5 * 29.0, 0.25);
    double r = 0.0;
    ASSERT_EQ(cohReference(f.cohort, cohortScores, &r), 1);
    EXPECT_NEAR(r, reference, 1e-12 * reference);
    // The reference is about 27.6, so 20 becomes about -1.40, the reference itself 0, and 40 about
    // 1.61. Lower means closer to the enrolled voice.
    const double raw[3] = {20.0, reference, 40.0};
    double norm[3];
    ASSERT_EQ(cohNormalise(f.cohort, cohortScores, raw, 3, norm), 1);
    EXPECT_NEAR(norm[0], 10.0 * std::log10(20.0 / reference), 1e-12);
    EXPECT_NEAR(norm[1], 0.0, 1e-12);
    EXPECT_NEAR(norm[2], 10.0 * std::log10(40.0 / reference), 1e-12);
    // In place, and with more selected than there are finite scores.
    double inPlace[3] = {20.0, reference, 40.0};
    // Asking for 50 is accepted, and all 13 finite scores are then used.
    ASSERT_EQ(cohSetSelect(f.cohort, 50), 1);
    ASSERT_EQ(cohNormalise(f.cohort, cohortScores, inPlace, 3, inPlace), 1);
    double logSum = 0.0;
    for (double s : cohortScores)
        if (std::isfinite(s)) logSum += std::log10(s);
    // Subtracting the mean logarithm is the same as dividing by the geometric mean.
    EXPECT_NEAR(inPlace[0], 10.0 * (std::log10(20.0) - logSum / 13.0), 1e-12);

    ReportRecorder rec;
    // With no finite score there is no reference to form, so the call must fail.
    const double none[14] = {HUGE_VAL, HUGE_VAL, HUGE_VAL, HUGE_VAL, HUGE_VAL, HUGE_VAL, HUGE_VAL,
                             HUGE_VAL, HUGE_VAL, HUGE_VAL, HUGE_VAL, HUGE_VAL, HUGE_VAL, HUGE_VAL};
    EXPECT_EQ(cohReference(f.cohort, none, &r), 0);
    EXPECT_EQ(cohNormalise(nullptr, cohortScores, raw, 3, norm), 0);
    EXPECT_EQ(cohNormalise(f.cohort, cohortScores, raw, -1, norm), 0);
    // Three calls but four codes, so at least one of them reports more than once.
    EXPECT_EQ(rec.codes(), (std::vector<int>{1, 1, 1, 1}));
}

// The frame scale: each frame's distance to the nearest codeword in dB,
// averaged, against the mean of the closest cohort models' statistics.
TEST(Cohort, FrameStatisticsAreMeanDecibelsAndNormaliseAgainstTheClosest) {
    Fixture f;
    std::vector<double> x = tvxtest::syntheticVoice(2, 5, 3.0);
    FVectorSet test = rpExtract(f.profile, x.data(), static_cast<int>(x.size()));
    ASSERT_NE(test, nullptr);
    double logs[3], both[3];
    ASSERT_EQ(rpScoreModelsLog(f.profile, f.models.data(), 3, test, logs), 3);
    ASSERT_EQ(cohScoreTestLog(f.profile, f.cohort, test, both), 3);
    for (int m = 0; m < 3; ++m) {
        // Written out: every frame against every codeword.
        FVectorSet words = rpGetCodebook(f.models[m]);
        const int dim = fvsGetVectorSize(test);
        double sum = 0.0;
        for (int t = 1; t <= fvsGetSize(test); ++t) {
            double best = HUGE_VAL;
            for (int k = 1; k <= fvsGetSize(words); ++k) {
                double d = 0.0;
                for (int i = 0; i < dim; ++i) {
                    const double diff = fvsGetVector(test, t)[i] - fvsGetVector(words, k)[i];
                    d += diff * diff;
                }
                best = std::min(best, d);
            }
            sum += 10.0 * std::log10(std::max(best, RP_LOG_FLOOR));
        }
        EXPECT_NEAR(logs[m], sum / fvsGetSize(test), 1e-3) << "model " << m;
        EXPECT_NEAR(both[m], logs[m], 1e-9);
        fvsDestroy(words);
    }
    // The own voice's model lies closest on this statistic too.
    EXPECT_LT(logs[2], std::min(logs[0], logs[1]));

    // Normalised: less the mean of the `select` lowest finite statistics.
    for (int i = 3; i < 6; ++i) cohAddModel(f.cohort, ("copy " + std::to_string(i)).c_str(), f.models[0]);
    ASSERT_EQ(cohSetSelect(f.cohort, 3), 1);
    const double cohortLogs[6] = {12.0, HUGE_VAL, 9.5, 15.0, 10.0, 11.0};
    const double raw[2] = {8.0, 13.0};
    double norm[2];
    ASSERT_EQ(cohNormaliseLog(f.cohort, cohortLogs, raw, 2, norm), 1);
    EXPECT_NEAR(norm[0], 8.0 - (9.5 + 10.0 + 11.0) / 3.0, 1e-12);
    EXPECT_NEAR(norm[1], 13.0 - (9.5 + 10.0 + 11.0) / 3.0, 1e-12);
    double inPlace[2] = {8.0, 13.0};
    ASSERT_EQ(cohSetSelect(f.cohort, 50), 1);
    ASSERT_EQ(cohNormaliseLog(f.cohort, cohortLogs, inPlace, 2, inPlace), 1);
    EXPECT_NEAR(inPlace[0], 8.0 - (12.0 + 9.5 + 15.0 + 10.0 + 11.0) / 5.0, 1e-12);

    ReportRecorder rec;
    const double none[6] = {HUGE_VAL, HUGE_VAL, HUGE_VAL, HUGE_VAL, HUGE_VAL, HUGE_VAL};
    EXPECT_EQ(cohNormaliseLog(f.cohort, none, raw, 2, norm), 0);
    EXPECT_EQ(cohNormaliseLog(nullptr, cohortLogs, raw, 2, norm), 0);
    EXPECT_EQ(cohNormaliseLog(f.cohort, cohortLogs, raw, -1, norm), 0);
    EXPECT_EQ(rpScoreModelsLog(f.profile, f.models.data(), 3, test, nullptr), -1);
    EXPECT_EQ(cohScoreTestLog(f.profile, f.cohort, nullptr, both), -1);
    EXPECT_EQ(rec.codes(), std::vector<int>(5, 1));
    fvsDestroy(test);
}

TEST(Cohort, EnvironmentNamesTheCohortAndAMissingOneIsReported) {
    // Declared before the variable is changed, so its destructor puts the old value back however
    // the test ends.
    CohortEnv keep;
    Fixture f(1);
    TempDir dir;
    const std::string path = dir.file("named.cohort");
    ASSERT_EQ(cohSave(f.cohort, path.c_str()), 1);
    setEnv("TARVEX_COHORT", path.c_str());
    ASSERT_NE(cohDefaultPath(), nullptr);
    // Wrapped in a string so that the text is compared and not the pointers.
    EXPECT_EQ(std::string(cohDefaultPath()), path);
    CohCohort c = cohOpenDefault(f.profile);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(cohGetSize(c), 1);
    cohDestroy(c);

    const std::string missing = dir.file("none.cohort");
    // A named cohort that is missing is not replaced by another: no path is returned, and opening
    // reports code 4 with the name that was asked for.
    setEnv("TARVEX_COHORT", missing.c_str());
    EXPECT_EQ(cohDefaultPath(), nullptr);
    ReportRecorder rec;
    EXPECT_EQ(cohOpenDefault(f.profile), nullptr);
    ASSERT_EQ(rec.codes(), std::vector<int>{4});
    EXPECT_EQ(rec.reports()[0].detail, missing);
}

// The shipped cohort, found without configuration, verifies a single
// enrolled speaker: its own later speech accepted, other voices refused.
// (The test voices are simple synthetic ones; most pairs are far apart, a few
// are close.)
TEST(Cohort, ShippedCohortVerifiesASingleEnrolledSpeaker) {
    CohortEnv keep;
    setEnv("TARVEX_COHORT", nullptr);
    RpProfile profile = rpCreate(nullptr);
    CohCohort cohort = cohOpenDefault(profile);
    ASSERT_NE(cohort, nullptr) << "no robust.cohort found";
    EXPECT_GT(cohGetSize(cohort), 20);
    ASSERT_EQ(cohGetScale(cohort), COH_SCALE_FRAMES);
    constexpr int kVoices = 6;
    std::vector<FVectorSet> tests;
    std::vector<std::vector<double>> cohortScores;
    for (int voice = 0; voice < kVoices; ++voice) {
        std::vector<double> t = tvxtest::syntheticVoice(voice, 4, 5.0);
        tests.push_back(rpExtract(profile, t.data(), static_cast<int>(t.size())));
        cohortScores.emplace_back(cohGetSize(cohort));
        ASSERT_EQ(cohScoreTestLog(profile, cohort, tests.back(), cohortScores.back().data()), cohGetSize(cohort));
    }
    int rejected = 0;
    for (int enrolled = 0; enrolled < kVoices; ++enrolled) {
        std::vector<double> x = tvxtest::syntheticVoice(enrolled, 0, 20.0);
        RpModel model = rpEnroll(profile, x.data(), static_cast<int>(x.size()));
        ASSERT_NE(model, nullptr);
        for (int voice = 0; voice < kVoices; ++voice) {
            SCOPED_TRACE(testing::Message() << "enrolled " << enrolled << ", test of " << voice);
            double raw, norm;
            ASSERT_EQ(rpScoreModelsLog(profile, &model, 1, tests[voice], &raw), 1);
            ASSERT_EQ(cohNormaliseLog(cohort, cohortScores[voice].data(), &raw, 1, &norm), 1);
            const double threshold = cohThreshold(cohort, COH_VERIFY, fvsGetSize(tests[voice]) * 0.01);
            ASSERT_FALSE(std::isnan(threshold));
            if (voice == enrolled) EXPECT_LE(norm, threshold);
            else rejected += norm > threshold;
        }
        rpDestroyModel(model);
    }
    EXPECT_GE(rejected, 27) << "of 30 other-voice trials";
    for (FVectorSet t : tests) fvsDestroy(t);
    cohDestroy(cohort);
    rpDestroy(profile);
}

namespace {

// The cohort's plain models beside a cohort file: a damaged one, or one
// without thresholds of both kinds, is reported once (from enrollment on)
// and not used, so the verdict stays on the normalised codebook alone at the
// cohort's thresholds,
// as the scale and threshold the database reports say; an intact copy is
// used.
TEST(Cohort, APlainCohortFileThatCannotServeLeavesTheVerdictOnTheNormalisedCodebook) {
    CohortEnv keep;
    setEnv("TARVEX_COHORT", nullptr);
    const char *shipped = cohDefaultPath();
    ASSERT_NE(shipped, nullptr);
    const std::string cohortPath = shipped;
    const std::string plainText = tvxtest::readFile(cohortPath + ".plain");
    std::string noThresholds;
    for (size_t at = 0; at < plainText.size();) {
        const size_t end = std::min(plainText.find('\n', at), plainText.size());
        const std::string line = plainText.substr(at, end - at);
        if (line.rfind("threshold,verify,", 0) != 0) noThresholds += line + "\n";
        at = end + 1;
    }
    struct Case {
        const char *what;
        std::string plain;  // the text beside the cohort file
        int used;           // verdicts on both codebooks
    } cases[] = {
        {"an intact copy", plainText, 1},
        {"a damaged file", "#tarvex-cohort 1\nnot a cohort\n", 0},
        {"no verify thresholds", noThresholds, 0},
    };
    RpProfile profile = rpCreate(nullptr);
    CohCohort cohort = cohLoad(profile, cohortPath.c_str());
    ASSERT_NE(cohort, nullptr);
    const std::vector<double> enrollment = tvxtest::syntheticVoice(0, 0, 12.0),
                              test = tvxtest::syntheticVoice(0, 3, 5.0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string copy = dir.file("robust.cohort");
        tvxtest::writeFile(copy, tvxtest::readFile(cohortPath));
        tvxtest::writeFile(copy + ".plain", c.plain);
        setEnv("TARVEX_COHORT", copy.c_str());
        RecDb db = recCreate(dir.file("one.db").c_str(), nullptr);
        ASSERT_NE(db, nullptr);
        // (Enrollment looks for the file already: the own score it may ask
        // for is taken then.)
        ReportRecorder rec;
        RecTrained t = recTrain(db, enrollment.data(), static_cast<int>(enrollment.size()), 8000);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(recAdd(db, "only", t), 1);
        recFreeTrained(t);
        EXPECT_EQ(recGetScale(db), REC_SCALE_COHORT);
        const double reported = recGetThreshold(db, REC_IDENTIFY, nullptr);
        RecResult *r = recIdentify(db, test.data(), static_cast<int>(test.size()), 8000);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->scale, REC_SCALE_COHORT);
        EXPECT_EQ(r->plain, c.used);
        if (!c.used) {
            // (One speaker: the verify threshold.)
            EXPECT_DOUBLE_EQ(reported, cohThreshold(cohort, COH_VERIFY, 4.0));
            EXPECT_DOUBLE_EQ(r->threshold, cohThreshold(cohort, COH_VERIFY, r->frames * 0.01));
            ASSERT_EQ(rec.codes().size(), 1u);  // the file, once
            EXPECT_EQ(rec.codes()[0], TVX_ERR_FILE_FORMAT);
        } else {
            EXPECT_TRUE(rec.codes().empty());
        }
        EXPECT_EQ(r->accepted, 1);
        recFreeResult(r);
        recClose(db, 0);
    }
    cohDestroy(cohort);
    rpDestroy(profile);
}

}  // namespace
