// The robust profile: features against a straightforward computation,
// speech-frame selection and normalisation, pitch, codebook training and
// scoring, enrollment determinism and its simulated conditions,
// identification under noise, model files of either profile, the
// database's profile field and the running stream.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "openset/openset.h"
#include "robust/robust.h"
#include "robust/rpinternal.h"
#include "robust/search.h"
#include "srdb/speakerdb.h"
#include "srmodel/vq.h"
#include "support/soundio.h"
#include "support/synthvoice.h"
#include "testutil.h"

using namespace tarvex::robust;

namespace {

// Vector numbers start at 1 in a set. The values are copied out, so the result stays usable after
// the set it came from is destroyed.
std::vector<double> toVector(FVectorSet set, int i) {
    const int dim = fvsGetVectorSize(set);
    const double *v = fvsGetVector(set, i);
    return std::vector<double>(v, v + dim);
}

// Works in place and needs a non-empty signal, since the mean power divides by its size. A given
// seed gives the same noise on each run, which keeps the identification results repeatable.
void addWhiteNoise(std::vector<double> &x, double snrDb, uint32_t seed) {
    double p = 0.0;
    for (double v : x) p += v * v;
    p /= x.size();
    // Uniform noise in [-sd, sd) has power sd*sd/3, hence the factor 3. With a signal power of 300
    // and 10 dB, the noise power must be 30, so sd is sqrt(90), about 9.49.
    const double sd = std::sqrt(p / std::pow(10.0, snrDb / 10.0) * 3.0);  // uniform noise
    for (double &v : x) {
        // Unsigned arithmetic wraps modulo 2^32 by definition. The low 8 bits, the least random of
        // such a generator, are dropped; the other 24 divided by 2^24 lie in [0, 1) and are then
        // stretched to [-1, 1).
        seed = seed * 1664525u + 1013904223u;
        v += sd * (2.0 * ((seed >> 8) / 16777216.0) - 1.0);
    }
}

// Ties the profile to a scope, so that it is also destroyed when a failing ASSERT leaves the test
// early. A null configuration stands for the defaults.
struct ProfileHolder {
    explicit ProfileHolder(const RpConfig *c = nullptr) : p(rpCreate(c)) {}
    ~ProfileHolder() { rpDestroy(p); }
    RpProfile p;
};

}  // namespace

TEST(RobustConfig, DefaultsAndRefusedValues) {
    const RpConfig c = rpDefaultConfig();
    // At 8000 Hz a frame of 200 samples lasts 25 ms and a shift of 80 samples 10 ms. Other tests
    // here write these numbers out, so a changed default has to be followed there as well.
    EXPECT_EQ(c.sampleRate, 8000);
    EXPECT_EQ(c.frameLength, 200);
    EXPECT_EQ(c.frameShift, 80);
    EXPECT_EQ(c.codebookSize, 128);
    EXPECT_EQ(c.pitchWeight, 8.0);
    EXPECT_EQ(c.seed, 1u);
    ProfileHolder ok;
    ASSERT_NE(ok.p, nullptr);
    EXPECT_EQ(rpGetDimension(ok.p), featureDim(c));

    // Each entry alters one field of an otherwise default configuration, so a refusal can be put
    // down to that field alone. The lambdas capture nothing, which lets them convert to plain
    // function pointers.
    struct Case {
        const char *what;
        void (*change)(RpConfig &);
    } cases[] = {
        {"fft below frame", [](RpConfig &x) { x.fftSize = 128; }},
        {"fft not a power of two", [](RpConfig &x) { x.fftSize = 300; }},
        {"high above Nyquist", [](RpConfig &x) { x.highHz = 4500; }},
        {"low above high", [](RpConfig &x) { x.lowHz = 3900; }},
        {"cepstra not below filters", [](RpConfig &x) { x.cepstra = x.filters; }},
        {"delta order 3", [](RpConfig &x) { x.deltaOrder = 3; }},
        {"codebook not a power of two", [](RpConfig &x) { x.codebookSize = 48; }},
        {"unknown normalisation", [](RpConfig &x) { x.normalisation = 9; }},
        {"negative pitch weight", [](RpConfig &x) { x.pitchWeight = -1; }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        RpConfig bad = rpDefaultConfig();
        k.change(bad);
        // A fresh recorder for each case keeps the codes of earlier cases out of the comparison:
        // one refused configuration must give exactly one report, with code 1.
        tvxtest::ReportRecorder rec;
        EXPECT_EQ(rpCreate(&bad), nullptr);
        EXPECT_EQ(rec.codes(), std::vector<int>{1});
    }
}

// One frame's cepstra against a plain DFT, mel filters and DCT in double
// precision written out here.
TEST(RobustFeatures, FrameCepstraMatchAStraightforwardComputation) {
    RpConfig c = rpDefaultConfig();
    FrontEnd fe(c);
    std::vector<float> frame(c.frameLength);
    // Two tones plus a small sawtooth that runs through 0 to 10 times 20. The sawtooth averages
    // about 100, so the frame has an offset and a missing mean removal would show up in the
    // energy.
    for (int i = 0; i < c.frameLength; ++i)
        frame[i] = static_cast<float>(800.0 * std::sin(2 * M_PI * 440.0 * i / 8000) +
                                      300.0 * std::sin(2 * M_PI * 1730.0 * i / 8000 + 0.3) + 20.0 * ((i * 37) % 11));
    std::vector<float> got(c.cepstra);
    const float energy = fe.frame(frame.data(), got.data());

    const int L = c.frameLength, N = c.fftSize, F = c.filters;
    // The mean is taken off before anything else, because both the energy and the windowed samples
    // are built from the mean-free frame.
    double mean = 0;
    for (float v : frame) mean += v;
    mean /= L;
    std::vector<double> w(L);
    double e = 0;
    for (int i = 0; i < L; ++i) {
        const double d = frame[i] - mean;
        e += d * d;
        w[i] = d * (0.54 - 0.46 * std::cos(2 * M_PI * i / (L - 1)));
    }
    // The energy is measured before the window is applied. The added 1 keeps the logarithm finite:
    // a constant frame has e = 0 and gives log(1) = 0.
    EXPECT_NEAR(energy, std::log(e / L + 1.0), 1e-4);
    // Bins 0 to N/2 are enough for a real signal, as the upper half mirrors them. The sum runs
    // over L samples only, which equals padding the frame with zeros up to N.
    std::vector<double> power(N / 2 + 1);
    for (int k = 0; k <= N / 2; ++k) {
        std::complex<double> s = 0;
        for (int i = 0; i < L; ++i) s += w[i] * std::polar(1.0, -2 * M_PI * k * i / N);
        power[k] = std::norm(s);
    }
    // The two lambdas are inverses of each other: edges are spaced evenly on the mel scale and
    // then taken back to Hz.
    auto mel = [](double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); };
    auto hz = [](double m) { return 700.0 * (std::pow(10.0, m / 2595.0) - 1.0); };
    std::vector<double> logmel(F);
    // F triangles need F + 2 edges, so the mel range is cut into F + 1 equal steps. Filter j spans
    // edges j to j + 2, which makes each filter's peak the lower edge of the next one.
    for (int j = 0; j < F; ++j) {
        const double lo = hz(mel(c.lowHz) + (mel(c.highHz) - mel(c.lowHz)) * j / (F + 1));
        const double mid = hz(mel(c.lowHz) + (mel(c.highHz) - mel(c.lowHz)) * (j + 1) / (F + 1));
        const double hi = hz(mel(c.lowHz) + (mel(c.highHz) - mel(c.lowHz)) * (j + 2) / (F + 1));
        double s = 0;
        for (int k = 0; k <= N / 2; ++k) {
            // With an fftSize of 256 the bins lie 31.25 Hz apart, so bin 32 is 1000 Hz. A bin
            // exactly on the peak falls in the rising branch and gets weight 1, so it is counted
            // once.
            const double f = k * 8000.0 / N;
            if (f > lo && f <= mid) s += power[k] * (f - lo) / (mid - lo);
            else if (f > mid && f < hi) s += power[k] * (hi - f) / (hi - mid);
        }
        // The floor of 1 turns a filter that caught almost nothing into 0 and avoids the logarithm
        // of zero.
        logmel[j] = std::log(std::max(s, 1.0));
    }
    // The count starts at 1 because the zeroth coefficient is not among the cepstra, so
    // coefficient i sits at got[i - 1]. The tolerance grows with the size of the sum, since the
    // front end returns floats.
    for (int i = 1; i <= c.cepstra; ++i) {
        double s = 0;
        for (int j = 0; j < F; ++j) s += logmel[j] * std::cos(M_PI * i * (j + 0.5) / F);
        EXPECT_NEAR(got[i - 1], s * std::sqrt(2.0 / F), 2e-3 * (1.0 + std::fabs(s))) << "c" << i;
    }
}

TEST(RobustFeatures, QuietFramesAreLeftOutAndTheRestNormalised) {
    ProfileHolder prof;
    std::vector<double> x = tvxtest::syntheticVoice(0, 0, 2.0);
    const int loud = static_cast<int>(x.size());
    x.resize(x.size() + 16000, 0.0);  // two seconds of near silence
    // The remainder lies in 0 to 12, so the tail varies between -6 and 6. It is quiet without
    // being constant, which means its frames have some energy and must be rejected for being low.
    for (size_t i = loud; i < x.size(); ++i) x[i] = ((i * 7919) % 13) - 6.0;
    FVectorSet f = rpExtract(prof.p, x.data(), static_cast<int>(x.size()));
    ASSERT_NE(f, nullptr);
    // The integer division drops an incomplete last frame. A signal of 32000 samples gives 1 +
    // 31800 / 80 = 398 frames, so the vector count would have to lie between 49 and 199, both
    // excluded.
    const int frames = 1 + (static_cast<int>(x.size()) - 200) / 80;
    const int n = fvsGetSize(f);
    EXPECT_GT(n, frames / 8);   // the voice's syllables
    EXPECT_LT(n, frames / 2);   // none of the silence, none of the pauses
    EXPECT_EQ(fvsGetVectorSize(f), cepstralDim(rpDefaultConfig()) + 1);  // and the pitch value
    // Only the cepstral values are expected to have mean 0 and variance 1; the pitch value behind
    // them is left out. As the mean is nearly 0, the mean square can stand for the variance.
    for (int d = 0; d < cepstralDim(rpDefaultConfig()); ++d) {
        double s = 0, s2 = 0;
        for (int i = 1; i <= n; ++i) {
            s += fvsGetVector(f, i)[d];
            s2 += fvsGetVector(f, i)[d] * fvsGetVector(f, i)[d];
        }
        EXPECT_NEAR(s / n, 0.0, 1e-3) << d;
        EXPECT_NEAR(s2 / n, 1.0, 1e-2) << d;
    }
    fvsDestroy(f);

    // Nothing but silence, or less than a frame: no vectors, no failure.
    std::vector<double> zeros(8000, 0.0);
    f = rpExtract(prof.p, zeros.data(), 8000);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fvsGetSize(f), 0);
    fvsDestroy(f);
    // 199 samples are one short of a frame. Callers can rely on an empty set here, distinct from
    // the null of a failure, and still have to destroy it.
    f = rpExtract(prof.p, zeros.data(), 199);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fvsGetSize(f), 0);
    fvsDestroy(f);
}

TEST(RobustFeatures, PitchOfAVoicedFrameAndOfNoise) {
    RpConfig c = rpDefaultConfig();
    // Weight 1 lets the result be compared with the bare logarithm of the frequency ratio, without
    // a scale factor.
    c.pitchWeight = 1.0;
    FrontEnd fe(c);
    for (double f0 : {90.0, 150.0, 210.0, 320.0}) {
        std::vector<float> frame(c.frameLength);
        for (int i = 0; i < c.frameLength; ++i) {
            double s = 0;
            // Harmonics with amplitude 1/h, stopped below 3500 Hz to stay clear of the 4000 Hz
            // Nyquist limit. At 320 Hz that leaves 10 of them, the last at 3200 Hz.
            for (int h = 1; h * f0 < 3500; ++h) s += std::sin(2 * M_PI * h * f0 * i / 8000) / h;
            frame[i] = static_cast<float>(1000 * s);
        }
        // Pitch is a log ratio to 150 Hz: 90 Hz gives about -0.51, 150 Hz gives 0 and 320 Hz about
        // 0.76. The tolerance of 0.03 allows an error of roughly 3 percent in frequency.
        EXPECT_NEAR(fe.pitch(frame.data()), std::log(f0 / 150.0), 0.03) << f0;
    }
    std::vector<float> noise(c.frameLength);
    uint32_t r = 99;
    for (float &v : noise) {
        r = r * 1664525u + 1013904223u;
        v = static_cast<float>((r >> 8) / 16777216.0 - 0.5) * 1000.0f;
    }
    // A frame without pitch gives exactly 0, the same value as a voice at 150 Hz, so 0 alone does
    // not tell that a frame is unvoiced.
    EXPECT_EQ(fe.pitch(noise.data()), 0.0f);
}

TEST(RobustCodebook, SplittingFindsSeparatedClustersAndScoresMatchPlainDistances) {
    // Four clusters at the corners of a rectangle, one of them wider.
    const double centres[4][3] = {{0, 0, 0}, {12, 0, 1}, {0, 8, 2}, {12, 8, 3}};
    // The matrix is filled by hand, row after row in one flat array; dim and rows must agree with
    // its length, here 400 times 3 values.
    Matrix m;
    m.dim = 3;
    uint32_t r = 5;
    for (int i = 0; i < 400; ++i)
        for (int d = 0; d < 3; ++d) {
            r = r * 1664525u + 1013904223u;
            const double width = i % 4 == 3 ? 2.0 : 1.0;
            // Points spread 0.5 to either side of their centre in each dimension, or 1 for the
            // fourth cluster. With centres at least 8 apart the clusters cannot overlap, so the
            // right codebook is clear.
            m.data.push_back(static_cast<float>(centres[i % 4][d] + width * ((r >> 8) / 16777216.0 - 0.5)));
        }
    m.rows = 400;
    Codebook cb;
    ASSERT_TRUE(trainCodebook(m, 4, 20, 0.001, cb));
    ASSERT_EQ(cb.size, 4);
    // The order of the codewords is left open, so each centre looks for its nearest one. A squared
    // distance below 0.1 is a distance below 0.32, far less than the gap between centres, so no
    // codeword can serve two of them.
    for (const auto &centre : centres) {
        double best = 1e9;
        for (int k = 0; k < 4; ++k) {
            double s = 0;
            for (int d = 0; d < 3; ++d) s += std::pow(cb.words[k * 3 + d] - centre[d], 2);
            best = std::min(best, s);
        }
        EXPECT_LT(best, 0.1);
    }
    // The reference sums, over the rows, the squared distance to the nearest codeword, in double.
    // The comparison below is relative because the codebook and the rows are stored as floats.
    double plain = 0;
    for (int t = 0; t < m.rows; ++t) {
        double best = 1e300;
        for (int k = 0; k < cb.size; ++k) {
            double s = 0;
            for (int d = 0; d < 3; ++d) s += std::pow(double(m.row(t)[d]) - cb.words[k * 3 + d], 2);
            best = std::min(best, s);
        }
        plain += best;
    }
    EXPECT_NEAR(sumMinDistances(cb, m), plain, 1e-3 * plain);
}

// The distance kernels take codewords sixteen and eight at a time and rows
// four at a time: every count around those steps, against distances written
// out in double precision, for the sums, each row's distance, the frame
// statistic (whose logarithms are summed as one product) and training's
// assignment; with each kernel this processor has.
class RobustKernels : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        if (!selectDistanceKernels(GetParam())) GTEST_SKIP() << GetParam() << " kernels: not on this processor";
        ASSERT_STREQ(distanceKernelKind(), GetParam());
    }
    void TearDown() override { selectDistanceKernels("best"); }
};

INSTANTIATE_TEST_SUITE_P(Kinds, RobustKernels, ::testing::Values("scalar", "avx2", "avx512"));

TEST_P(RobustKernels, NearestDistancesMatchWrittenOutForAnySizes) {
    uint32_t r = 11;
    auto next = [&r] {
        r = r * 1664525u + 1013904223u;
        return static_cast<float>((r >> 8) / 16777216.0 - 0.5);
    };
    const int dim = 37;
    for (int words : {1, 7, 8, 9, 16, 24, 40, 128}) {
        Codebook cb;
        cb.size = words;
        cb.dim = dim;
        cb.words.resize(static_cast<size_t>(words) * dim);
        for (float &v : cb.words) v = 4.0f * next();
        cb.layout();
        for (int rows : {1, 3, 4, 5, 8, 13}) {
            Matrix m;
            m.rows = rows;
            m.dim = dim;
            m.data.resize(static_cast<size_t>(rows) * dim);
            for (float &v : m.data) v = 4.0f * next();
            // One row on a codeword: distance 0, floored in the statistic.
            std::copy(cb.words.begin(), cb.words.begin() + dim, m.row(rows - 1));
            double sum = 0.0, logSum = 0.0;
            std::vector<double> each;
            for (int t = 0; t < rows; ++t) {
                double best = HUGE_VAL;
                for (int k = 0; k < words; ++k) {
                    double d = 0.0;
                    for (int i = 0; i < dim; ++i) d += std::pow(double(m.row(t)[i]) - cb.words[k * dim + i], 2);
                    best = std::min(best, d);
                }
                each.push_back(best);
                sum += best;
                logSum += 10.0 * std::log10(std::max(best, RP_LOG_FLOOR));
            }
            const std::string where = std::to_string(words) + " codewords, " + std::to_string(rows) + " rows";
            std::vector<float> norms, d;
            squaredNorms(m, norms);
            EXPECT_NEAR(sumMinDistances(cb, m), sum, 1e-4 * sum) << where;
            EXPECT_EQ(sumMinDistances(cb, m, norms.data()), sumMinDistances(cb, m)) << where;
            double s = 0.0, l = 0.0;
            sumMinDistances(cb, m, s, l, norms.data());
            EXPECT_EQ(s, sumMinDistances(cb, m)) << where;
            // Each distance to about 1e-5 of the row's size: the last row's
            // is a difference of nearly equal values in single precision.
            EXPECT_NEAR(l / rows, logSum / rows, 0.05) << where;
            minDistances(cb, m, d);
            ASSERT_EQ(d.size(), static_cast<size_t>(rows));
            for (int t = 0; t < rows; ++t) EXPECT_NEAR(d[t], each[t], 1e-4 * (1.0 + norms[t])) << where << ", row " << t;
            // Training's assignment: a nearest codeword of each row, with
            // the same total.
            std::vector<int> labels;
            EXPECT_NEAR(assign(cb, m, labels), sumMinDistances(cb, m), 1e-12 * sum) << where;
            ASSERT_EQ(labels.size(), static_cast<size_t>(rows));
            for (int t = 0; t < rows; ++t) {
                ASSERT_TRUE(labels[t] >= 0 && labels[t] < words) << where;
                double dl = 0.0;
                for (int i = 0; i < dim; ++i) dl += std::pow(double(m.row(t)[i]) - cb.words[labels[t] * dim + i], 2);
                EXPECT_NEAR(dl, each[t], 1e-4 * (1.0 + norms[t])) << where << ", row " << t;
            }
        }
    }
    // Equally near codewords: the first of them, wherever they lie in the
    // kernel's steps (here codeword k repeats as k + 8, k + 16, ...).
    Codebook cb;
    cb.size = 40;
    cb.dim = 3;
    for (int k = 0; k < cb.size; ++k)
        for (int d = 0; d < 3; ++d) cb.words.push_back(static_cast<float>((k % 8) * (d + 1)));
    cb.layout();
    Matrix m;
    m.rows = 8;
    m.dim = 3;
    for (int t = 0; t < 8; ++t)
        for (int d = 0; d < 3; ++d) m.data.push_back(static_cast<float>(t * (d + 1)));
    std::vector<int> labels;
    assign(cb, m, labels);
    for (int t = 0; t < 8; ++t) EXPECT_EQ(labels[t], t);
}

// The frame statistic's sum of logarithms, kept as a product with its binary
// exponent moved out: the sum of the floored logarithms, in any mix of single
// and fourfold additions, down to the floor and up to the largest float.
TEST(RobustFrameStatistic, LogarithmOfTheProductIsTheSumOfLogarithms) {
    const float big = std::numeric_limits<float>::max();
    const std::vector<std::vector<float>> cases = {
        {2.5f},
        {0.0f, 1e-9f, 1e-3f, 0.5f},                                  // below the floor counts as the floor
        {big, big, big, big, big, big, big, big, big, big, big, 3.0f},  // far past a double's range in all
        {1e-3f, 1e-3f, 1e-3f, 1e-3f, 1e-3f, 1e-3f, 1e-3f, 1e-3f, 1e-3f, 7.0f, big, 1e-3f, 1e-3f},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        const std::vector<float> &d = cases[c];
        double expected = 0.0;
        for (float v : d) expected += 10.0 * std::log10(static_cast<double>(std::max(v, static_cast<float>(RP_LOG_FLOOR))));
        for (bool fourfold : {false, true}) {
            LogDistanceSum s;
            size_t i = 0;
            for (; fourfold && i + 4 <= d.size(); i += 4) s.add4(&d[i]);
            for (; i < d.size(); ++i) s.add(d[i]);
            EXPECT_NEAR(s.decibels(), expected, 1e-9 * std::max(1.0, std::fabs(expected))) << c << " " << fourfold;
        }
    }
    LogDistanceSum inf;
    inf.add(std::numeric_limits<float>::infinity());
    for (int i = 0; i < 9; ++i) inf.add(1.0f);
    EXPECT_EQ(inf.decibels(), HUGE_VAL);
}

TEST(RobustEnroll, SameSeedSameModelOtherSeedOtherModel) {
    const std::vector<double> x = tvxtest::syntheticVoice(1, 0, 6.0);
    RpConfig c = rpDefaultConfig();
    c.conditions = 3;
    ProfileHolder a(&c), b(&c);
    // The configuration is changed only after a and b were created from it. The test thus also
    // relies on a profile keeping its own copy: with a shared one all three would train with seed
    // 2 and the models could not differ.
    c.seed = 2;
    ProfileHolder other(&c);
    RpModel m1 = rpEnroll(a.p, x.data(), static_cast<int>(x.size()));
    RpModel m2 = rpEnroll(b.p, x.data(), static_cast<int>(x.size()));
    RpModel m3 = rpEnroll(other.p, x.data(), static_cast<int>(x.size()));
    ASSERT_TRUE(m1 && m2 && m3);
    // Codewords are compared exactly, not within a tolerance, so enrollment has to be repeatable
    // down to the last bit.
    EXPECT_EQ(m1->codebook.codewords(), m2->codebook.codewords());
    EXPECT_NE(m1->codebook.codewords(), m3->codebook.codewords());
    rpDestroyModel(m1);
    rpDestroyModel(m2);
    rpDestroyModel(m3);

    tvxtest::ReportRecorder rec;
    // 1000 samples hold only 1 + 800 / 80 = 11 frames, far fewer than the codewords to be trained.
    EXPECT_EQ(rpEnroll(a.p, x.data(), 1000), nullptr);  // too little speech for 128 codewords
    EXPECT_EQ(rec.codes(), std::vector<int>{32});
}

namespace {

// Power at `hz` over the samples (Goertzel), per sample.
double powerAt(const std::vector<double> &x, double hz, double rate) {
    const double w = 2.0 * 3.141592653589793 * hz / rate, k = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (double v : x) {
        const double s0 = v + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / (static_cast<double>(x.size()) * x.size());
}

}  // namespace

// Each copy's condition is of its kind, and drawn alike whatever the length
// of the speech: one that lost its last 10 ms gets the same copies of the
// rest (once the conditions' draws followed the length, so that enrolling
// 30 s or 29.99 s met wholly different conditions).
TEST(RobustEnroll, EachCopyIsOfItsKindWhateverTheSpeechLength) {
    const RpConfig c = rpDefaultConfig();
    std::vector<double> tones(16000);
    for (size_t i = 0; i < tones.size(); ++i)
        tones[i] = 8000.0 * (std::sin(2.0 * 3.141592653589793 * 60.0 * i / 8000.0) +
                             std::sin(2.0 * 3.141592653589793 * 1000.0 * i / 8000.0));
    const std::vector<double> shorter(tones.begin(), tones.end() - 80);
    const double cleanRatio = powerAt(tones, 60.0, 8000.0) / powerAt(tones, 1000.0, 8000.0);
    Random a(c.seed), b(c.seed);
    for (int copy = 0; copy < 8; ++copy) {
        SCOPED_TRACE(testing::Message() << "copy " << copy);
        std::vector<double> x, y;
        simulateCondition(c, a, copy, tones, x);
        simulateCondition(c, b, copy, shorter, y);
        ASSERT_EQ(x.size(), tones.size());
        ASSERT_EQ(y.size(), shorter.size());
        double diff = 0.0, power = 0.0, change = 0.0;
        for (size_t i = 0; i < y.size(); ++i) {
            diff += (x[i] - y[i]) * (x[i] - y[i]);
            power += x[i] * x[i];
            change += (x[i] - tones[i]) * (x[i] - tones[i]);
        }
        EXPECT_LT(diff, 1e-3 * power);  // the same condition
        EXPECT_GT(change, 1e-4 * power);  // and a condition at all
        // The telephone channel (copies 1, 5) takes away the 60 Hz tone; noise
        // alone (copies 0, 2, 4, 6) leaves both tones as they were.
        const double ratio = powerAt(x, 60.0, 8000.0) / powerAt(x, 1000.0, 8000.0);
        if (copy % 4 == 1) {
            EXPECT_LT(ratio, cleanRatio * 0.01);
        } else if (copy % 2 == 0) {
            EXPECT_NEAR(10.0 * std::log10(ratio / cleanRatio), 0.0, 1.0);
        }
    }
}

TEST(RobustIdentify, EachVoiceIsNamedCleanAndInNoiseAndScoresAgree) {
    RpConfig c = rpDefaultConfig();
    c.conditions = 4;
    ProfileHolder prof(&c);
    std::vector<RpModel> models;
    for (int v = 0; v < 4; ++v) {
        const std::vector<double> x = tvxtest::syntheticVoice(v, 0, 10.0);
        models.push_back(rpEnroll(prof.p, x.data(), static_cast<int>(x.size())));
        ASSERT_NE(models.back(), nullptr);
    }
    // At 100 dB the noise power is a ten-thousand-millionth of the signal's, so this pass is in
    // effect the clean case.
    for (double snr : {100.0, 10.0}) {
        for (int v = 0; v < 4; ++v) {
            SCOPED_TRACE(testing::Message() << "voice " << v << " snr " << snr);
            std::vector<double> x = tvxtest::syntheticVoice(v, 3, 3.0);
            addWhiteNoise(x, snr, 17u + v);
            FVectorSet f = rpExtract(prof.p, x.data(), static_cast<int>(x.size()));
            ASSERT_GT(fvsGetSize(f), 0);
            std::vector<double> scores(models.size());
            // The return value is the number of models scored. Scoring them together must give the
            // same figures as scoring one at a time, which the loop below compares.
            ASSERT_EQ(rpScoreModels(prof.p, models.data(), 4, f, scores.data()), 4);
            int best = 0;
            for (int k = 1; k < 4; ++k) {
                EXPECT_DOUBLE_EQ(scores[k], rpScore(prof.p, models[k], f));
                // Scores are distances, so the lowest one names the speaker.
                if (scores[k] < scores[best]) best = k;
            }
            EXPECT_EQ(best, v);
            fvsDestroy(f);
        }
    }
    // A model scored against its own codewords: 0.
    FVectorSet own = rpGetCodebook(models[0]);
    EXPECT_NEAR(rpScore(prof.p, models[0], own), 0.0, 1e-3);
    // Vectors of another dimension are refused.
    FVectorSet wrong = fvsCreate(1, 5);
    const double v5[5] = {1, 2, 3, 4, 5};
    fvsAddVectorCopy(wrong, v5);
    {
        tvxtest::ReportRecorder rec;
        // Since the lowest score wins, the -1 of a refusal would rank ahead of a perfect match at
        // 0. Callers have to check for it before they compare scores.
        EXPECT_EQ(rpScore(prof.p, models[0], wrong), -1.0);
        EXPECT_EQ(rec.codes(), std::vector<int>{1});
    }
    fvsDestroy(wrong);
    // The set returned by rpGetCodebook belongs to the caller and is destroyed apart from the
    // model.
    fvsDestroy(own);
    for (RpModel m : models) rpDestroyModel(m);
}

TEST(RobustModelFile, RoundTripFirstLineAndWrongProfileRefused) {
    tvxtest::TempDir dir;
    RpConfig c = rpDefaultConfig();
    c.conditions = 1;
    ProfileHolder prof(&c);
    const std::vector<double> x = tvxtest::syntheticVoice(2, 0, 6.0);
    RpModel m = rpEnroll(prof.p, x.data(), static_cast<int>(x.size()));
    ASSERT_NE(m, nullptr);
    const std::string robustPath = dir.file("a.mod");
    ASSERT_EQ(rpSaveModel(m, robustPath.c_str()), 1);
    const std::string text = tvxtest::readFile(robustPath);
    const std::string first = text.substr(0, text.find('\n'));
    // Searching backwards from position 0 can only match at the very start, so this tests for a
    // prefix. The space at its end makes sure that fft=256 is the whole value and not the
    // beginning of a longer number.
    EXPECT_EQ(first.rfind("#tarvex-model robust 1 rate=8000 frame=200 shift=80 fft=256 ", 0), 0u) << first;
    EXPECT_NE(first.find(" codewords=128 dim=" + std::to_string(rpGetDimension(prof.p))), std::string::npos);

    RpModel back = rpLoadModel(prof.p, robustPath.c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->codebook.codewords(), m->codebook.codewords());  // shortest round-trip text
    const std::vector<double> t = tvxtest::syntheticVoice(2, 1, 2.0);
    FVectorSet f = rpExtract(prof.p, t.data(), static_cast<int>(t.size()));
    // Exact equality holds only because the text form gives back the same floats; a shorter number
    // format would break it.
    EXPECT_EQ(rpScore(prof.p, back, f), rpScore(prof.p, m, f));
    EXPECT_EQ(rpFileProfile(robustPath.c_str()), RP_PROFILE_ROBUST);

    // A classic model file next to it.
    const std::string classicPath = dir.file("c.mod");
    tvxtest::writeFile(classicPath, "1.00000 2.00000 3.00000 \n4.00000 5.00000 6.00000 \n");
    EXPECT_EQ(rpFileProfile(classicPath.c_str()), RP_PROFILE_CLASSIC);

    {
        tvxtest::ReportRecorder rec;
        // The classic loader must turn the file down instead of reading its header as numbers. The
        // recorder collects codes until it is cleared, hence the clear before each further check.
        EXPECT_EQ(fvsLoad(robustPath.c_str()), nullptr);
        EXPECT_EQ(rec.codes(), std::vector<int>{6});
        rec.clear();
        VectorQuantizer vq = vqCreate(nullptr);
        EXPECT_EQ(vqLoadModel(vq, robustPath.c_str()), nullptr);
        // Two reports in this order: code 6, as from fvsLoad on the same file, followed by
        // vqLoadModel's own 5.
        EXPECT_EQ(rec.codes(), (std::vector<int>{6, 5}));
        vqDestroy(vq);
        rec.clear();
        EXPECT_EQ(rpLoadModel(prof.p, classicPath.c_str()), nullptr);
        EXPECT_EQ(rec.codes(), std::vector<int>{6});
        rec.clear();
        // A robust profile of other feature parameters refuses the file too.
        RpConfig other = c;
        // A codebook only makes sense with features computed the same way, so a difference in the
        // number of filters alone is enough for a refusal.
        other.filters = 20;
        ProfileHolder otherProf(&other);
        EXPECT_EQ(rpLoadModel(otherProf.p, robustPath.c_str()), nullptr);
        EXPECT_EQ(rec.codes(), std::vector<int>{6});
        rec.clear();
        const std::string junk = dir.file("junk.mod");
        tvxtest::writeFile(junk, "no numbers here\n");
        EXPECT_EQ(rpFileProfile(junk.c_str()), 0);
        // Only the last code is pinned here; the test leaves open whether other reports come
        // before it.
        EXPECT_EQ(rec.codes().back(), 6);
        rec.clear();
        // A damaged robust file (a codeword missing).
        tvxtest::writeFile(dir.file("short.mod"), text.substr(0, text.rfind('\n', text.size() - 2) + 1));
        // The file was cut by searching for a line end from the last but one character, which
        // skips the final line end and drops the last line: "h\n1\n2\n" becomes "h\n1\n". The
        // header still promises 128 codewords, so the loader has to count them.
        EXPECT_EQ(rpLoadModel(prof.p, dir.file("short.mod").c_str()), nullptr);
        EXPECT_EQ(rec.codes(), std::vector<int>{6});
    }
    fvsDestroy(f);
    rpDestroyModel(back);
    rpDestroyModel(m);
}

TEST(RobustDatabase, ProfileLivesInTheFourthField) {
    tvxtest::TempDir dir;
    const std::string path = dir.file("s.db");
    SpeakerDb db = sdbOpen(path.c_str(), 2);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(rpDbGetProfile(db), 0);  // no records: no profile yet
    // The new record has four fields, its number is returned and it becomes the current one, which
    // the setters below then work on.
    ASSERT_EQ(sdbAddRecord(db, 4), 1);
    sdbSetSpeakerID(db, 1);
    sdbSetSpeakerName(db, "A");
    sdbSetSpeakerModelPath(db, "a.mod");
    EXPECT_EQ(rpDbGetProfile(db), RP_PROFILE_CLASSIC);
    EXPECT_EQ(rpDbSetProfile(db, RP_PROFILE_ROBUST), 1);
    ASSERT_EQ(sdbAddRecord(db, 4), 2);
    sdbSetSpeakerID(db, 2);
    sdbSetSpeakerName(db, "B");
    sdbSetSpeakerModelPath(db, "b.mod");
    // Classic is stored as an empty fourth field, not as a word, as the file text compared below
    // shows.
    EXPECT_EQ(rpDbSetProfile(db, RP_PROFILE_CLASSIC), 1);
    {
        tvxtest::ReportRecorder rec;
        EXPECT_EQ(rpDbSetProfile(db, 7), 0);
        EXPECT_EQ(rec.codes(), std::vector<int>{1});
    }
    // The database is closed before the file is read back, so that the comparison sees what was
    // finally written.
    sdbClose(db);
    EXPECT_EQ(tvxtest::readFile(path), tvxtest::withSystemLineEnds("1,A,a.mod,robust\n2,B,b.mod,"));

    tvxtest::writeFile(path, "1,A,a.mod,robust\n2,B,b.mod,\n3,C,c.mod\n4,D,d.mod,gmm\n");
    db = sdbOpen(path.c_str(), 0);
    ASSERT_NE(db, nullptr);
    // Each selected record stands for one form of the fourth field: the known name, empty, absent,
    // and a text that is not a profile name.
    sdbSelect(db, 1);
    EXPECT_EQ(rpDbGetProfile(db), RP_PROFILE_ROBUST);
    sdbSelect(db, 2);
    EXPECT_EQ(rpDbGetProfile(db), RP_PROFILE_CLASSIC);
    sdbSelect(db, 3);
    EXPECT_EQ(rpDbGetProfile(db), RP_PROFILE_CLASSIC);  // three fields: as ever, classic
    sdbSelect(db, 4);
    {
        // Any other text is classic: files of the classic path may carry
        // their own text in the fourth field.
        tvxtest::ReportRecorder rec;
        EXPECT_EQ(rpDbGetProfile(db), RP_PROFILE_CLASSIC);
        EXPECT_TRUE(rec.codes().empty());
    }
    EXPECT_EQ(rpDbSetProfile(db, RP_PROFILE_ROBUST), 0);  // read-only
    sdbClose(db);

    EXPECT_STREQ(rpProfileName(RP_PROFILE_ROBUST), "robust");
    EXPECT_STREQ(rpProfileName(RP_PROFILE_CLASSIC), "classic");
    EXPECT_EQ(rpProfileName(3), nullptr);
    EXPECT_EQ(rpProfileFromName("robust"), RP_PROFILE_ROBUST);
    // Names are matched with regard to case; a name that is not known gives 0, which is neither
    // profile.
    EXPECT_EQ(rpProfileFromName("Robust"), 0);
}

TEST(RobustStream, BlockSizeDoesNotChangeTheFeatures) {
    RpConfig c = rpDefaultConfig();
    c.pitchWeight = 8.0;
    ProfileHolder prof(&c);
    const std::vector<double> x = tvxtest::syntheticVoice(3, 0, 6.0);
    auto run = [&](int block, RpStream s) {
        std::vector<std::vector<double>> out;
        // The last block may be shorter than the rest. A block that completes no speech frame
        // still has to yield a set, possibly empty, and each set is destroyed once its vectors are
        // copied.
        for (size_t at = 0; at < x.size(); at += block) {
            const int n = static_cast<int>(std::min<size_t>(block, x.size() - at));
            FVectorSet f = rpStreamFeed(s, x.data() + at, n);
            EXPECT_NE(f, nullptr);
            for (int i = 1; i <= fvsGetSize(f); ++i) out.push_back(toVector(f, i));
            fvsDestroy(f);
        }
        return out;
    };
    RpStream a = rpStreamCreate(prof.p), b = rpStreamCreate(prof.p);
    ASSERT_TRUE(a && b);
    const auto in1600 = run(1600, a);
    // 333 is a multiple of neither the shift of 80 nor the frame of 200, so frames straddle the
    // blocks and the stream must carry samples over. Blocks of 1600 are exactly 20 shifts.
    const auto in333 = run(333, b);
    // The comparison is exact, so neither the choice of frames nor their normalisation may depend
    // on where a block ends.
    EXPECT_EQ(in1600, in333);
    ASSERT_FALSE(in1600.empty());
    EXPECT_EQ(static_cast<int>(in1600[0].size()), rpGetDimension(prof.p));
    // About as many speech frames as the whole-utterance path finds.
    FVectorSet whole = rpExtract(prof.p, x.data(), static_cast<int>(x.size()));
    // The running stream cannot know the whole recording while it chooses frames, so the counts
    // may differ by a fifth: for 200 vectors, between 160 and 240.
    EXPECT_NEAR(static_cast<double>(in1600.size()), fvsGetSize(whole), 0.2 * fvsGetSize(whole));
    // After a reset the stream starts afresh.
    rpStreamReset(a);
    // Any samples or normalisation state left over from the first run would change these vectors,
    // so the reset has to clear both.
    EXPECT_EQ(run(1600, a), in1600);
    fvsDestroy(whole);
    rpStreamDestroy(a);
    rpStreamDestroy(b);
}

TEST(RobustFeatures, WarpingReplacesValuesByNormalQuantilesOfTheirRanks) {
    RpConfig c = rpDefaultConfig();
    c.normalisation = RP_NORM_WARP;
    ProfileHolder prof(&c);
    const std::vector<double> x = tvxtest::syntheticVoice(4, 0, 3.0);
    FVectorSet f = rpExtract(prof.p, x.data(), static_cast<int>(x.size()));
    const int n = fvsGetSize(f);
    ASSERT_GT(n, 10);
    // Every seventh dimension is taken as a sample, which keeps the number of checks down.
    for (int d = 0; d < cepstralDim(c); d += 7) {
        std::vector<double> column;
        for (int i = 1; i <= n; ++i) column.push_back(fvsGetVector(f, i)[d]);
        std::sort(column.begin(), column.end());
        // After sorting, the value of rank r must be the normal quantile at (r + 0.5) / n. For n =
        // 4 these are 0.125, 0.375, 0.625 and 0.875. The half keeps the argument off 0 and 1,
        // where the quantile is infinite.
        for (int r = 0; r < n; ++r) EXPECT_NEAR(column[r], osNormalDeviate((r + 0.5) / n), 1e-5) << d << " " << r;
    }
    fvsDestroy(f);
}

TEST(RobustReadSamples, FileAtTheProfilesRateOnlyStereoAveraged) {
    tvxtest::TempDir dir;
    RpProfile p = rpCreate(nullptr);
    ASSERT_NE(p, nullptr);
    // Stereo 16-bit at 8000 Hz: left and right differ, the mean is read.
    auto write = [&](const std::string &path, int rate) {
        std::vector<short> frames;
        for (int i = 0; i < 1000; ++i) {
            // The channels are interleaved, left then right. The largest values, 19980 and -9990,
            // fit into 16 bits.
            frames.push_back(static_cast<short>(i * 20));
            frames.push_back(static_cast<short>(-i * 10));
        }
        // A failing ASSERT inside a lambda leaves only the lambda, not the test that called it.
        ASSERT_TRUE(tvxtest::writeSound(path, frames, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, rate}));
    };
    write(dir.file("a.wav"), 8000);
    int count = -1;
    double *x = rpReadSamples(p, dir.file("a.wav").c_str(), &count);
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(count, 1000);
    // The mean is 5 * i, for example 485 at i = 97. Samples therefore keep the scale of 16-bit
    // integers and are not brought into the range -1 to 1.
    for (int i = 0; i < count; i += 97) EXPECT_DOUBLE_EQ(x[i], (i * 20 - i * 10) / 2.0);
    rpFreeSamples(x);

    tvxtest::ReportRecorder reports;
    write(dir.file("b.wav"), 16000);
    // A file at another rate is refused with code 1 and not resampled; a file that cannot be
    // opened gives code 4. The recorder sees both in that order.
    EXPECT_EQ(rpReadSamples(p, dir.file("b.wav").c_str(), &count), nullptr);
    EXPECT_EQ(rpReadSamples(p, dir.file("missing.wav").c_str(), &count), nullptr);
    EXPECT_EQ(reports.codes(), (std::vector<int>{1, 4}));
    rpFreeSamples(nullptr);
    rpDestroy(p);
}

// The sliding window of a live search keeps each frame's distances; its
// scores must be those of scoring the window's frames afresh, whatever the
// block sizes, after models were dropped from it and came back, and with
// trimmed scores.
TEST(RobustSearch, WindowScoresAreThoseOfTheWindowsFramesScoredAfresh) {
    for (const double trim : {0.0, 0.1}) {
        SCOPED_TRACE(trim);
        RpConfig c = rpDefaultConfig();
        c.scoreTrim = trim;
        ProfileHolder prof(&c);
        std::vector<RpModel> models;
        for (int v = 0; v < 3; ++v) {
            const std::vector<double> x = tvxtest::syntheticVoice(v, 0, 6.0);
            models.push_back(rpEnroll(prof.p, x.data(), static_cast<int>(x.size())));
            ASSERT_NE(models.back(), nullptr);
        }
        const std::vector<double> speech = tvxtest::syntheticVoice(1, 2, 12.0);
        FVectorSet all = rpExtract(prof.p, speech.data(), static_cast<int>(speech.size()));
        const int dim = rpGetDimension(prof.p), total = fvsGetSize(all);
        // More than 300 frames are needed so that the window of 150 fills and slides, and so that
        // frames remain after the reset, which comes once 258 have been pushed.
        ASSERT_GT(total, 300);
        std::vector<float> rows;
        for (int i = 1; i <= total; ++i)
            for (int d = 0; d < dim; ++d) rows.push_back(static_cast<float>(fvsGetVector(all, i)[d]));
        const int window = 150;
        WindowScorer scorer(models, window, dim, trim, false);
        int pushed = 0, start = 0, step = 0;
        while (pushed < total) {
            // Block sizes run unevenly between 3 and 42: 3, 10, 17, 24, 31, 38, 5 and so on, cut
            // short at the end of the speech.
            const int n = std::min(total - pushed, 3 + (step * 7) % 40);
            scorer.push(rows.data() + static_cast<size_t>(pushed) * dim, n);
            pushed += n;
            ++step;
            if (step == 12) {  // a reset empties the window
                scorer.reset();
                // Frames before this point no longer belong to the window, so the reference must
                // not reach back past it. The comparison is skipped for this step, as there is
                // nothing to score.
                start = pushed;
                continue;
            }
            // Drops models 1 and 2 from the running search. They are scored again further down in
            // this same step, so the scorer has to make up for the frames it did not follow for
            // them.
            if (step % 5 == 0) scorer.keepOnly({0});
            // Until the window is full, pushed - window lies before the start, and the maximum
            // holds it there. After the reset at 258 and a push of 7 frames this is max(258, 115)
            // = 258, so the window holds 7 frames.
            const int from = std::max(start, pushed - window);
            ASSERT_EQ(scorer.frames(), pushed - from);
            FVectorSet w = fvsCreate(pushed - from, dim);
            // Frames are counted from 0 here but from 1 in the set, hence the i + 1.
            for (int i = from; i < pushed; ++i) fvsAddVectorCopy(w, fvsGetVector(all, i + 1));
            // The scores must be equal to the last bit. A total kept up by adding new frames and
            // subtracting old ones would drift through rounding and fail here.
            for (size_t m = 0; m < models.size(); ++m)
                EXPECT_EQ(scorer.exact(m), rpScore(prof.p, models[m], w)) << "step " << step << ", model " << m;
            fvsDestroy(w);
        }
        fvsDestroy(all);
        for (RpModel m : models) rpDestroyModel(m);
    }
}
