// Gaussian mixture models: training a background, adapting speakers, the
// scores against a direct computation, the files, and the installed
// background with its thresholds.
#include "gmm/gmm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/synthvoice.h"
#include "testutil.h"

using tvxtest::ReportRecorder;
using tvxtest::TempDir;

namespace {

// A small background (16 components) of four synthetic voices, and two of
// those voices' features for adaptation; the gmm profile's features (mean
// normalisation), no simulated conditions.
struct Fixture {
    RpProfile profile = nullptr;
    GmmModel background = nullptr;
    // Owned by the fixture. Only the first four train the background; 4 and 5 are kept as voices
    // it has not heard.
    std::vector<FVectorSet> voices;  // enrollment features of voices 0..5
    Fixture() {
        RpConfig c = rpDefaultConfig();
        c.normalisation = RP_NORM_CMN;
        // Must be set before rpCreate, which gets the configuration; both enrollment and test
        // features then come from this one profile.
        c.conditions = 0;
        profile = rpCreate(&c);
        for (int v = 0; v < 6; ++v) {
            std::vector<double> x = tvxtest::syntheticVoice(v, 0, 8.0);
            voices.push_back(rpExtractEnrollment(profile, x.data(), static_cast<int>(x.size())));
        }
        GmmConfig g = gmmDefaultConfig();
        g.components = 16;
        // Reads voices[0] to voices[3]. A failure leaves background null, which the first test
        // checks before using it.
        background = gmmTrainBackground(profile, voices.data(), 4, &g);
    }
    // Releases in the reverse order of creation: the model, then the feature sets, then the
    // profile they were extracted with.
    ~Fixture() {
        gmmDestroy(background);
        for (FVectorSet f : voices) fvsDestroy(f);
        rpDestroy(profile);
    }
    // Passes 1 to syntheticVoice where the constructor passes 0, so scoring does not run on the
    // enrollment signal. The caller owns the returned set and must call fvsDestroy on it.
    FVectorSet test(int voice, double seconds = 3.0) const {
        std::vector<double> x = tvxtest::syntheticVoice(voice, 1, seconds);
        return rpExtract(profile, x.data(), static_cast<int>(x.size()));
    }
};

// The log density of a diagonal Gaussian mixture, written out.
double mixtureLogDensity(const std::vector<double> &w, const std::vector<std::vector<double>> &mu,
                         const std::vector<std::vector<double>> &var, const double *x, const std::vector<int> &only) {
    double sum = 0.0;
    // The entries are component indices from 0. The weights are not rescaled to sum to 1 over the
    // chosen ones, so two results compare fairly only when both use the same list and weights.
    for (int k : only) {
        // Starts from the log weight and subtracts the Gaussian terms one dimension at a time.
        // With weight 1, one dimension, variance 1 and x on the mean, this gives -0.5 * log(2 *
        // pi), about -0.919.
        double l = std::log(w[k]);
        for (size_t d = 0; d < mu[k].size(); ++d)
            l -= 0.5 * (std::log(2 * M_PI * var[k][d]) + (x[d] - mu[k][d]) * (x[d] - mu[k][d]) / var[k][d]);
        sum += std::exp(l);
    }
    return std::log(sum);
}

// One entry per component, in file order. For a speaker file w and var stay empty, since it holds
// means only.
struct Parsed {
    std::vector<double> w;
    std::vector<std::vector<double>> mu, var;
};

// The numbers of a saved model file, after the header lines.
Parsed parse(const std::string &text, bool background, int dim) {
    Parsed p;
    std::istringstream in(text);
    std::string line;
    // Drops the two header lines. Each line after them is one component, apart from threshold
    // lines.
    std::getline(in, line);
    std::getline(in, line);
    while (std::getline(in, line)) {
        if (line.rfind("threshold,", 0) == 0) continue;
        std::istringstream ls(line);
        double v;
        // A background line holds the weight, then dim means, then dim variances, so 1 + 2 * dim
        // numbers; a speaker line holds just the dim means.
        if (background) {
            ls >> v;
            p.w.push_back(v);
        }
        p.mu.emplace_back();
        // The comma operator makes reading and storing a single loop body, so each value is stored
        // right after it is read.
        for (int d = 0; d < dim; ++d) ls >> v, p.mu.back().push_back(v);
        if (background) {
            p.var.emplace_back();
            for (int d = 0; d < dim; ++d) ls >> v, p.var.back().push_back(v);
        }
    }
    return p;
}

}  // namespace

TEST(Gmm, AdaptedSpeakersScoreTheirOwnSpeechClosestAndBelowTheBackground) {
    Fixture f;
    ASSERT_NE(f.background, nullptr);
    EXPECT_EQ(gmmIsBackground(f.background), 1);
    EXPECT_EQ(gmmGetComponents(f.background), 16);
    EXPECT_EQ(gmmGetDimension(f.background), rpGetDimension(f.profile));
    // Voices 4 and 5 are not in the background, as users' voices are not.
    std::vector<GmmModel> speakers;
    for (int v : {0, 4, 5}) speakers.push_back(gmmAdapt(f.background, f.voices[v]));
    for (GmmModel m : speakers) {
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(gmmIsBackground(m), 0);
    }
    // Same order as the speakers above, so model i belongs to test voice i and s[i] is the score
    // of the true speaker.
    const int voices[] = {0, 4, 5};
    for (int i = 0; i < 3; ++i) {
        FVectorSet t = f.test(voices[i]);
        double s[3];
        // Returns the number of models scored, and fills s in the order of the models.
        ASSERT_EQ(gmmScoreModels(f.background, speakers.data(), 3, t, s), 3);
        for (int j = 0; j < 3; ++j) {
            if (j != i) {
                EXPECT_LT(s[i], s[j]) << "voice " << voices[i] << " against " << voices[j];
            }
            // Scoring one model alone must give the same as scoring it in a batch, so callers can
            // use either.
            EXPECT_DOUBLE_EQ(gmmScore(f.background, speakers[j], t), s[j]);
        }
        EXPECT_LT(s[i], 0.0) << "own speech is closer to the speaker than to the background";
        fvsDestroy(t);
    }
    for (GmmModel m : speakers) gmmDestroy(m);
}

TEST(Gmm, ScoresAreTheNegatedMeanRatioOverTheTopComponents) {
    Fixture f;
    TempDir dir;
    GmmModel speaker = gmmAdapt(f.background, f.voices[4]);
    const std::string bgPath = dir.file("bg.gmm"), spPath = dir.file("sp.gmm");
    ASSERT_EQ(gmmSave(f.background, bgPath.c_str()), 1);
    ASSERT_EQ(gmmSave(speaker, spPath.c_str()), 1);
    const int dim = gmmGetDimension(f.background);
    const Parsed bg = parse(tvxtest::readFile(bgPath), true, dim), sp = parse(tvxtest::readFile(spPath), false, dim);
    ASSERT_EQ(bg.w.size(), 16u);
    ASSERT_EQ(sp.mu.size(), 16u);
    // Taken from the trained model, because c.top decides how many components per frame enter the
    // score.
    GmmConfig c;
    ASSERT_EQ(gmmGetConfig(f.background, &c), 1);

    FVectorSet t = f.test(4, 1.0);
    double expected = 0.0;
    const int n = fvsGetSize(t);
    // Feature vectors are numbered from 1, the parsed components from 0.
    for (int i = 1; i <= n; ++i) {
        const double *x = fvsGetVector(t, i);
        // The background's top components for the frame.
        std::vector<std::pair<double, int>> each;
        // A list with a single index gives that component's own weighted log density, which is
        // used to rank it.
        for (int k = 0; k < 16; ++k) each.push_back({mixtureLogDensity(bg.w, bg.mu, bg.var, x, {k}), k});
        // Sorting through reverse iterators puts the largest density first.
        std::sort(each.rbegin(), each.rend());
        std::vector<int> top;
        for (int k = 0; k < c.top; ++k) top.push_back(each[k].second);
        // The background alone picks the components, and the speaker is evaluated on the same
        // ones. It borrows the background's weights and variances, so the two terms differ only in
        // the means.
        expected += mixtureLogDensity(bg.w, sp.mu, bg.var, x, top) - mixtureLogDensity(bg.w, bg.mu, bg.var, x, top);
    }
    // The sign is turned so that smaller means closer: if the speaker model's log density is
    // higher by 2 on average, the score is -2. Dividing by n keeps the score from growing with the
    // length of the speech.
    expected = -expected / n;
    EXPECT_NEAR(gmmScore(f.background, speaker, t), expected, 1e-3 * (1.0 + std::fabs(expected)));
    fvsDestroy(t);
    gmmDestroy(speaker);
}

TEST(Gmm, FilesReadBackAndBelongToTheirBackground) {
    Fixture f;
    TempDir dir;
    // Set before gmmSave so that they end up in the file. The longer length is stored first, so
    // the interpolation checked below may not rely on the order of the calls.
    ASSERT_EQ(gmmSetThreshold(f.background, GMM_IDENTIFY, 4.0, -0.5), 1);
    ASSERT_EQ(gmmSetThreshold(f.background, GMM_IDENTIFY, 2.0, -0.3), 1);
    ASSERT_EQ(gmmSetThreshold(f.background, GMM_VERIFY, 4.0, -0.25), 1);
    GmmModel speaker = gmmAdapt(f.background, f.voices[5]);
    const std::string bgPath = dir.file("bg.gmm"), spPath = dir.file("sp.gmm");
    ASSERT_EQ(gmmSave(f.background, bgPath.c_str()), 1);
    ASSERT_EQ(gmmSave(speaker, spPath.c_str()), 1);

    GmmModel bg2 = gmmLoadBackground(f.profile, bgPath.c_str());
    ASSERT_NE(bg2, nullptr);
    GmmModel sp2 = gmmLoadSpeaker(bg2, spPath.c_str());
    ASSERT_NE(sp2, nullptr);
    FVectorSet t = f.test(5);
    // The reloaded pair must score like the pair in memory, so the text has to carry enough digits
    // for the means, weights and variances.
    EXPECT_DOUBLE_EQ(gmmScore(bg2, sp2, t), gmmScore(f.background, speaker, t));
    // Thresholds: stored values, linear between lengths, held outside.
    EXPECT_DOUBLE_EQ(gmmThreshold(bg2, GMM_IDENTIFY, 4.0), -0.5);
    // 3 lies halfway between the stored lengths 2 and 4, so the result is (-0.3 + -0.5) / 2 =
    // -0.4. A length of 1 takes the value at 2, and GMM_VERIFY, with a single stored point, gives
    // that value at 9.
    EXPECT_NEAR(gmmThreshold(bg2, GMM_IDENTIFY, 3.0), -0.4, 1e-12);
    EXPECT_DOUBLE_EQ(gmmThreshold(bg2, GMM_IDENTIFY, 1.0), -0.3);
    EXPECT_DOUBLE_EQ(gmmThreshold(bg2, GMM_VERIFY, 9.0), -0.25);
    // Saving again writes the very same text (CR LF reads the same).
    const std::string again = dir.file("again.gmm");
    ASSERT_EQ(gmmSave(bg2, again.c_str()), 1);
    EXPECT_EQ(tvxtest::readFile(again), tvxtest::readFile(bgPath));
    std::string crlf;
    for (char ch : tvxtest::readFile(spPath)) ch == '\n' ? crlf += "\r\n" : crlf += ch;
    tvxtest::writeFile(dir.file("crlf.gmm"), crlf);
    GmmModel sp3 = gmmLoadSpeaker(bg2, dir.file("crlf.gmm").c_str());
    ASSERT_NE(sp3, nullptr);
    EXPECT_DOUBLE_EQ(gmmScore(bg2, sp3, t), gmmScore(bg2, sp2, t));
    gmmDestroy(sp3);

    // Another background: the same layout, other numbers. The speaker model
    // is refused with it, and scoring it against that background too.
    GmmConfig g = gmmDefaultConfig();
    // The same component count and profile, so the sizes match and only the numbers can tell the
    // two backgrounds apart.
    g.components = 16;
    GmmModel other = gmmTrainBackground(f.profile, f.voices.data() + 1, 4, &g);
    ASSERT_NE(other, nullptr);
    ReportRecorder rec;
    EXPECT_EQ(gmmLoadSpeaker(other, spPath.c_str()), nullptr);
    EXPECT_EQ(rec.codes(), std::vector<int>{6});
    double s;
    // A refused batch gives -1 and not a count, while a refused single score gives NaN, since any
    // ordinary number could be a real score.
    EXPECT_EQ(gmmScoreModels(other, &sp2, 1, t, &s), -1);
    EXPECT_TRUE(std::isnan(gmmScore(other, sp2, t)));

    // Another feature profile refuses the background file.
    RpConfig c = rpDefaultConfig();
    RpProfile robust = rpCreate(&c);  // variance normalisation: other features
    rec.clear();
    EXPECT_EQ(gmmLoadBackground(robust, bgPath.c_str()), nullptr);
    EXPECT_EQ(rec.codes(), std::vector<int>{6});
    rpDestroy(robust);
    fvsDestroy(t);
    gmmDestroy(other);
    gmmDestroy(sp2);
    gmmDestroy(bg2);
    gmmDestroy(speaker);
}

TEST(Gmm, DamagedFilesAndBadArgumentsAreRefused) {
    Fixture f;
    TempDir dir;
    const std::string bgPath = dir.file("bg.gmm");
    ASSERT_EQ(gmmSave(f.background, bgPath.c_str()), 1);
    const std::string good = tvxtest::readFile(bgPath);
    // Offsets at which the cases splice the text: secondLine is the start of the profile line and
    // body the start of the first component line. No thresholds were stored, so no threshold lines
    // come in between. The cases that cut at the last space hit the final variance.
    const size_t secondLine = good.find('\n') + 1, body = good.find('\n', secondLine) + 1;
    struct Case {
        const char *what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"a speaker model as background", "#tarvex-gmm speaker 1" + good.substr(good.find(" components"))},
        {"a number missing", good.substr(0, good.rfind(' '))},
        {"a number too many", good + "1\n"},
        {"a zero variance", good.substr(0, good.rfind(' ') + 1) + "0\n"},
        {"not a number", good.substr(0, body) + "x" + good.substr(body + 1)},
        {"a bad threshold line", good.substr(0, body) + "threshold,identify,-1,0.5\n" + good.substr(body)},
        {"an unknown threshold kind", good.substr(0, body) + "threshold,accept,4,0.5\n" + good.substr(body)},
        {"another profile line", good.substr(0, secondLine) + "#tarvex-model robust 1 rate=16000\n" +
                                     good.substr(body)},
    };
    ReportRecorder rec;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        rec.clear();
        tvxtest::writeFile(dir.file("bad.gmm"), c.text);
        EXPECT_EQ(gmmLoadBackground(f.profile, dir.file("bad.gmm").c_str()), nullptr);
        // Each damaged text must be refused with a single report, so a file with one fault does
        // not set off a chain of messages.
        EXPECT_EQ(rec.codes(), std::vector<int>{6});
    }
    rec.clear();
    EXPECT_EQ(gmmLoadBackground(f.profile, dir.file("missing.gmm").c_str()), nullptr);
    // A file that cannot be opened reports 4, apart from the 6 for content that is not accepted.
    EXPECT_EQ(rec.codes(), std::vector<int>{4});
    EXPECT_EQ(gmmSave(f.background, dir.file("no/such/folder/x.gmm").c_str()), 0);

    // Also drops whatever the failed save reported; the list checked at the end starts here.
    rec.clear();
    GmmConfig bad = gmmDefaultConfig();
    bad.components = 12;  // not a power of two
    EXPECT_EQ(gmmTrainBackground(f.profile, f.voices.data(), 4, &bad), nullptr);
    GmmConfig big = gmmDefaultConfig();
    // Is a power of two, so it passes the rule that stops the 12 above and fails for lack of
    // training frames instead.
    big.components = 65536;  // more than the frames can train
    EXPECT_EQ(gmmTrainBackground(f.profile, f.voices.data(), 1, &big), nullptr);
    GmmModel speaker = gmmAdapt(f.background, f.voices[0]);
    EXPECT_EQ(gmmAdapt(speaker, f.voices[1]), nullptr);  // not a background
    EXPECT_TRUE(std::isnan(gmmThreshold(f.background, GMM_VERIFY, 4.0)));  // none stored
    EXPECT_TRUE(std::isnan(gmmThreshold(speaker, GMM_VERIFY, 4.0)));
    EXPECT_EQ(gmmSetThreshold(f.background, 3, 4.0, 0.0), 0);
    // Has the right dimension, so the two refusals below come from its having no frames.
    FVectorSet empty = fvsCreate(0, gmmGetDimension(f.background));
    EXPECT_EQ(gmmAdapt(f.background, empty), nullptr);
    EXPECT_TRUE(std::isnan(gmmScore(f.background, speaker, empty)));
    // The codes of the eight refused calls since the last clear, in call order. Adding or moving a
    // failing call above changes this list.
    EXPECT_EQ(rec.codes(), (std::vector<int>{1, 32, 1, 6, 1, 1, 32, 1}));
    fvsDestroy(empty);
    gmmDestroy(speaker);
}

TEST(Gmm, TheShippedBackgroundIsFoundAndCarriesThresholds) {
    const char *saved = std::getenv("TARVEX_BACKGROUND");
    // A set variable stops the test at once, so the checks below do not run against some other
    // background.
    ASSERT_EQ(saved, nullptr) << "the test looks for the installed background";
    RpConfig c = rpDefaultConfig();
    // The only change from the default configuration; gmmOpenDefault has to accept a profile made
    // this way.
    c.normalisation = RP_NORM_CMN;
    RpProfile p = rpCreate(&c);
    ASSERT_NE(gmmDefaultPath(), nullptr);
    GmmModel bg = gmmOpenDefault(p);
    ASSERT_NE(bg, nullptr);
    EXPECT_GE(gmmGetComponents(bg), 256);
    for (int kind : {GMM_IDENTIFY, GMM_VERIFY})
        for (double seconds : {1.5, 4.0}) {
            const double t = gmmThreshold(bg, kind, seconds);
            // Checked apart from the sign, because minus infinity would pass the comparison with 0
            // although no score could lie below it.
            EXPECT_TRUE(std::isfinite(t));
            EXPECT_LT(t, 0.0) << "a speaker is accepted only closer than the background";
        }
    gmmDestroy(bg);
    rpDestroy(p);
}
