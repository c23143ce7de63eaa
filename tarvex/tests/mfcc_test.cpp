/*
 * Tests the MFCC extractor mainly by comparing it with a second, independent computation in
 * referenceMfcc, and by worked numbers and exact error codes. Each test fills an MfccConfig,
 * usually starting from appConfig, creates a processor from it, passes frames through extract, and
 * compares the returned coefficients or the buffers the processor exposes. ReportRecorder collects
 * the codes reported while it is in scope, so refusals are checked by their codes as well as by
 * the null result. Later tests cover the preprocessing chains, input that bypasses the built-in
 * transform, creation and release on several threads, and refusal of unusable sizes and samples.
 * Processors are reused for several frames in many tests, so state left over from an earlier frame
 * would show up as a mismatch.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

#include "dsp/filterbank.h"
#include "dsp/mfcc.h"
#include "dsp/preprocess.h"
#include "fvector/fvector.h"
#include "testutil.h"

namespace {

using tvxtest::ReportRecorder;

// This is 2^-52. It is added to the power of each point, so a silent frame has a spectrum of 2^-26
// and its logarithm stays finite.
constexpr double kEps = 2.220446049250313e-16;
constexpr double kPi = 3.141592653589793;

// ---------------------------------------------------------------------------
// A straightforward computation of the coefficients, step by step as the
// extractor is meant to work, sharing no code with it: naive DFT, mel
// triangles built from their corner points, weighted means, log10, DCT.

struct Reference {
    // The defaults match appConfig(), so a test of the usual setting can use a Reference as it
    // stands. Kinds 0 and 1 both select the magnitude spectrum, and other values select power.
    int coefficients = 12, filters = 27, frameLength = 240, rate = 8000, kind = 0;
    // When false, the first filter's logarithm is dropped before the cosine transform, so 27
    // filters feed only 26 values into it.
    bool useFirst = false;
    std::vector<double> window;  // empty: none
};

// Doubles from 1 until the length fits: 240 gives 256, 256 stays 256 and 257 gives 512.
int fftSizeFor(int length) {
    int n = 1;
    while (n < length) n *= 2;
    return n;
}

// Each returned row has points + 1 entries: the weights, then the filter's width in points. The
// caller divides by that last entry, so it must not be summed as a weight.
std::vector<std::vector<double>> referenceMelWeights(int filters, int rate, int points) {
    // Full weight rows over all points (zero outside each filter).
    double melTop = 2595.0 * std::log10(1.0 + (rate / 2.0) / 700.0);
    // The entry past the last step stays 0. It exists so that the last filter can read corner[f +
    // 1]; the value is replaced before it is used.
    std::vector<int> corner(filters + 1, 0);  // corner[i] for steps i = 0..F-1
    for (int i = 1; i < filters; ++i) {
        double mel = i * melTop / filters;
        double hz = 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0);
        // Turns a frequency into a point index by truncation, limited to the last point. With 27
        // filters, 8000 Hz and 256 points, one point spans 31.25 Hz; step 1 lies near 51 Hz and
        // falls on point 1, step 2 near 106 Hz on point 3.
        corner[i] = std::min(static_cast<int>(hz / ((rate / 2.0) / (points / 2.0))), points - 1);
    }
    std::vector<std::vector<double>> rows(filters, std::vector<double>(points, 0.0));
    for (int f = 0; f < filters; ++f) {
        int lo = f >= 1 ? corner[f - 1] : 0;
        int mid = corner[f];
        int hi = corner[f + 1];
        if (f == 0) lo = 0;
        if (f == filters - 1) {
            // The last filter has no falling side. It rises from the corner two steps back up to
            // the very last point, so it also takes in the mirrored upper half of the spectrum. A
            // single filter rises over all points.
            lo = filters >= 2 ? corner[filters - 2] : 0;
            mid = hi = points - 1;
        }
        for (int k = lo; k <= hi; ++k) {
            double w = 1.0;
            // The + 1 terms keep both end points above zero and the divisors at 1 or more, even
            // when neighbouring corners fall on the same point. For lo 0, mid 1, hi 3 the weights
            // are 1/2, 1, 2/3, 1/3.
            if (k < mid) w = double(k - lo + 1) / (mid - lo + 1);
            if (k > mid) w = double(hi - k + 1) / (hi - mid + 1);
            rows[f][k] = w;
        }
        rows[f].push_back(hi - lo + 1);  // width, kept at the end
    }
    return rows;
}

// Follows one frame from samples to coefficients: window, centring, DFT, floor, mel filters,
// logarithm, DCT. The argument n may differ from frameLength, as it may for the extractor.
std::vector<double> referenceMfcc(const Reference &r, const double *x, int n) {
    const int N = fftSizeFor(r.frameLength);
    // A 240-sample frame in 256 points gets 8 zeros on each side. An odd difference leaves the
    // extra zero at the end: 101 samples in 128 points start at point 13 and have 14 zeros after
    // them.
    const int offset = N > r.frameLength ? (N - r.frameLength) / 2 : 0;
    std::vector<double> in(N, 0.0);
    // The offset comes from frameLength and not from n, so a short frame keeps its start position
    // and is filled with zeros at the end instead of being centred anew. Samples past frameLength
    // are ignored.
    for (int i = 0; i < r.frameLength && i < n; ++i) {
        in[offset + i] = r.window.empty() ? x[i] : x[i] * r.window[i];
    }
    const bool magnitude = r.kind == 0 || r.kind == 1;
    std::vector<double> spectrum(N);
    for (int k = 0; k < N; ++k) {
        long double re = 0, im = 0;
        for (int t = 0; t < N; ++t) {
            // Reducing the phase modulo N keeps the angle within one turn, which preserves
            // precision for large k * t. The product is formed in long long so that it cannot
            // overflow an int.
            long long phase = (static_cast<long long>(k) * t) % N;
            long double angle = 2.0L * 3.14159265358979323846264338327950288L * phase / N;
            re += in[t] * std::cos(angle);
            im -= in[t] * std::sin(angle);
        }
        double p = static_cast<double>(re * re + im * im) + kEps;
        // The floor goes in under the square root, so a zero point gives sqrt(kEps) for the
        // magnitude and kEps for the power.
        spectrum[k] = magnitude ? std::sqrt(p) : p;
    }
    auto rows = referenceMelWeights(r.filters, r.rate, N);
    std::vector<double> logs;
    for (int f = 0; f < r.filters; ++f) {
        double sum = 0;
        // Runs over all N points, not just the lower half, because the last filter reaches into
        // the mirrored half.
        for (int k = 0; k < N; ++k) sum += rows[f][k] * spectrum[k];
        // Divides by the number of points, not by the sum of the weights, so a triangle over a
        // flat spectrum gives less than the spectrum's level.
        double out = sum / rows[f][N];
        // For the power spectrum the filter's mean is squared before the logarithm, which doubles
        // the logged value. The second kEps is added after the logarithm and so is not what keeps
        // it finite.
        logs.push_back(magnitude ? std::log10(out) + kEps : std::log10(out * out) + kEps);
    }
    if (!r.useFirst) logs.erase(logs.begin());
    const int K = static_cast<int>(logs.size());
    std::vector<double> c(r.coefficients);
    for (int i = 0; i < r.coefficients; ++i) {
        double sum = 0;
        // An unscaled DCT: coefficient 0 is the plain sum of the logs. K counts the logs left
        // after the first may have been dropped, and i may go beyond K, as when 30 coefficients
        // are made from 9 logs.
        for (int j = 0; j < K; ++j) sum += logs[j] * std::cos(kPi * i * (j + 0.5) / K);
        c[i] = sum;
    }
    return c;
}

// ---------------------------------------------------------------------------

MfccConfig appConfig() {
    // The empty braces zero everything not set below, so there are no flags, chains, window, own
    // bank or external buffer, and the spectrum kind is 0.
    MfccConfig cfg{};
    cfg.coefficients = 12;
    cfg.filters = 27;
    cfg.frameLength = 240;
    cfg.sampleRate = 8000;
    return cfg;
}

struct ProcessorDeleter {
    void operator()(MfccProcessorRec *p) const { mfccDestroy(p); }
};
using Processor = std::unique_ptr<MfccProcessorRec, ProcessorDeleter>;

// Copies the vector and releases it, so callers never hold library memory. A refused frame comes
// back as an empty vector. The count must match what the processor produces, since that many
// values are read; the frame is not const because a frame chain may write into it.
std::vector<double> extract(MfccProcessor p, double *frame, int n, int coefficients) {
    double *v = mfccExtractVector(p, frame, n);
    if (v == nullptr) return {};
    std::vector<double> out(v, v + coefficients);
    fvDestroy(v);
    return out;
}

std::vector<double> sine(double amplitude, double hz, int rate, int n) {
    std::vector<double> x(n);
    for (int i = 0; i < n; ++i) x[i] = amplitude * std::sin(2 * kPi * hz * i / rate);
    return x;
}

void expectNear(const std::vector<double> &a, const std::vector<double> &b, double tol, const char *what) {
    // A failed size check leaves only this helper and the calling test goes on. It also catches a
    // refused frame, whose empty vector would otherwise skip the loop and pass unnoticed.
    ASSERT_EQ(a.size(), b.size()) << what;
    // A tolerance of 0.0 demands equal values; several tests use it where both sides must take the
    // same arithmetic path.
    for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], tol) << what << " coefficient " << i;
}

int hammingWindow(double *w, int n) {
    // Divides by n and not n - 1, so the window starts at 0.08 but does not return to it at the
    // last sample. The reference is filled by this same function, so the comparison does not
    // depend on the window's exact shape.
    for (int i = 0; i < n; ++i) w[i] = 0.54 - 0.46 * std::cos(2 * kPi * i / n);
    return n;
}

TEST(MfccSize, PowerOfTwoNotBelowLength) {
    const int cases[][2] = {{1, 1}, {2, 2}, {3, 4}, {240, 256}, {256, 256}, {257, 512}, {480, 512}};
    for (const auto &c : cases) EXPECT_EQ(mfccEstimateFftwSize(c[0]), c[1]) << c[0];
    ReportRecorder rec;
    EXPECT_EQ(mfccEstimateFftwSize(0), -1);
    EXPECT_EQ(mfccEstimateFftwSize(-5), -1);
    // One report with code 1 for each of the two refused lengths.
    EXPECT_EQ(rec.codes(), (std::vector<int>{1, 1}));
}

TEST(MfccWorkedNumbers, ZeroFrameAndSine) {
    MfccConfig cfg = appConfig();
    Processor p(mfccCreate(&cfg));
    ASSERT_TRUE(p);

    std::vector<double> zeros(240, 0.0);
    std::vector<double> c = extract(p.get(), zeros.data(), 240, 12);
    ASSERT_EQ(c.size(), 12u);
    // The sum of 26 logs of about -8.08 each. That is lower than log10(2^-26), about -7.83,
    // because the triangles' weights average less than 1.
    EXPECT_NEAR(c[0], -210.07, 0.005);
    for (double v : c) EXPECT_TRUE(std::isfinite(v));
    // Buffer 2 holds the spectrum of the latest extraction, so it has to be read before the sine
    // frame goes through. The floor alone is left for a zero frame, at each of the 256 points.
    const double *spectrum = mfccGetBuffer(p.get(), 2);
    for (int k = 0; k < 256; ++k) EXPECT_DOUBLE_EQ(spectrum[k], std::sqrt(kEps)) << k;

    // With points 31.25 Hz apart, 1000 Hz falls exactly on point 32 of the padded transform.
    std::vector<double> x = sine(1000, 1000, 8000, 240);
    c = extract(p.get(), x.data(), 240, 12);
    EXPECT_NEAR(c[0], 76.26, 0.005);
    EXPECT_NEAR(c[1], 4.26, 0.005);
}

// mfccDefaultConfig is the classic setting the engines have always written
// out by hand (four numbers in an otherwise zero record): the same record and
// the same coefficients, the worked numbers included.
TEST(MfccWorkedNumbers, DefaultConfigurationIsTheClassicSetting) {
    const MfccConfig d = mfccDefaultConfig(), z = appConfig();
    EXPECT_EQ(d.coefficients, z.coefficients);
    EXPECT_EQ(d.filters, z.filters);
    EXPECT_EQ(d.frameLength, z.frameLength);
    EXPECT_EQ(d.spectrumKind, z.spectrumKind);
    EXPECT_EQ(d.sampleRate, z.sampleRate);
    EXPECT_EQ(d.windowFn, z.windowFn);
    EXPECT_EQ(d.filterBank, z.filterBank);
    // Walks the chain members through pointers to members. A chain field added to the
    // configuration has to be added here too, or its default goes unchecked.
    for (PreprocessChain MfccConfig::*chain : {&MfccConfig::frameChain, &MfccConfig::spectrumChain,
                                               &MfccConfig::postBankChain, &MfccConfig::vectorChain,
                                               &MfccConfig::spareChain})
        EXPECT_EQ(d.*chain, nullptr);
    EXPECT_EQ(d.flags, z.flags);
    EXPECT_EQ(d.externalBuffer, z.externalBuffer);

    Processor byDefault(mfccCreate(&d)), byHand(mfccCreate(&z));
    ASSERT_TRUE(byDefault && byHand);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> noise(-3000.0, 3000.0);
    std::vector<double> x = sine(1000, 1000, 8000, 240);
    EXPECT_NEAR(extract(byDefault.get(), x.data(), 240, 12)[0], 76.26, 0.005);
    for (double &v : x) v += noise(rng);
    // Compares with ==, not a tolerance: two processors of equal configuration must agree to the
    // last bit, here on a noisy frame that excites the whole spectrum.
    EXPECT_EQ(extract(byDefault.get(), x.data(), 240, 12), extract(byHand.get(), x.data(), 240, 12));
}

// The transform input is the frame centred in N points: an impulse at sample
// 0 lands at point 8 of 256, so X[k] = exp(-2 pi i 8 k / 256) for every k,
// the mirrored half included.
TEST(MfccBuffers, FrameIsCentredAndTransformComplete) {
    MfccConfig cfg = appConfig();
    Processor p(mfccCreate(&cfg));
    std::vector<double> x(240, 0.0);
    x[0] = 1.0;
    double *v = mfccExtractVector(p.get(), x.data(), 240);
    ASSERT_NE(v, nullptr);
    fvDestroy(v);
    // These pointers are fetched once and read again after the second extraction below, so the
    // test also relies on the processor keeping its buffers at the same address between frames.
    const double *out = mfccGetBuffer(p.get(), 1);
    const double *spectrum = mfccGetBuffer(p.get(), 2);
    ASSERT_NE(out, nullptr);
    for (int k = 0; k < 256; ++k) {
        // The output is interleaved, with the real part of point k at 2k and the imaginary part at
        // 2k + 1.
        EXPECT_NEAR(out[2 * k], std::cos(2 * kPi * 8 * k / 256), 1e-14) << k;
        EXPECT_NEAR(out[2 * k + 1], -std::sin(2 * kPi * 8 * k / 256), 1e-14) << k;
        EXPECT_NEAR(spectrum[k], std::sqrt(1.0 + kEps), 1e-14) << k;
    }
    // The last sample lands at point 247.
    x[0] = 0.0;
    x[239] = 1.0;
    v = mfccExtractVector(p.get(), x.data(), 240);
    fvDestroy(v);
    for (int k = 0; k < 256; ++k) {
        // Sample 239 plus the offset of 8 gives point 247. The product is reduced modulo 256
        // first, which keeps the angle within one turn and the rounding error within the tight
        // tolerance.
        double angle = 2 * kPi * (247 * k % 256) / 256;
        EXPECT_NEAR(out[2 * k], std::cos(angle), 1e-14) << k;
        EXPECT_NEAR(out[2 * k + 1], -std::sin(angle), 1e-14) << k;
    }

    ReportRecorder rec;
    EXPECT_EQ(mfccGetBuffer(p.get(), 3), nullptr);
    EXPECT_EQ(mfccGetBuffer(p.get(), 0), nullptr);
    EXPECT_EQ(mfccGetBuffer(nullptr, 1), nullptr);
    // Buffer numbers 3 and 0 and the null processor each give one report with code 1.
    EXPECT_EQ(rec.codes(), (std::vector<int>(3, 1)));
}

// Random frames in several settings against the straightforward computation.
TEST(MfccReference, MatchesStraightforwardComputation) {
    struct Setting {
        const char *name;
        int coefficients, filters, frameLength, rate, kind;
        bool useFirst, window;
        double amplitude;
    } settings[] = {
        {"application", 12, 27, 240, 8000, 0, false, false, 1000},
        {"full scale", 12, 27, 240, 8000, 0, false, false, 32767},
        {"faint", 12, 27, 240, 8000, 0, false, false, 1e-6},
        {"magnitude kind 1", 12, 27, 240, 8000, 1, false, false, 100},
        {"power", 12, 27, 240, 8000, 2, false, false, 1000},
        {"first filter", 13, 27, 240, 8000, 0, true, false, 1000},
        {"hamming", 12, 27, 240, 8000, 0, false, true, 1000},
        {"16 kHz", 20, 40, 480, 16000, 0, false, true, 3000},
        {"length is power of two", 12, 20, 256, 8000, 0, false, false, 1000},
        {"odd length", 8, 15, 101, 11025, 0, false, false, 1000},
        {"more coefficients than filters", 30, 10, 64, 8000, 0, false, false, 1000},
    };
    // The fixed seed keeps the frames the same from run to run, so a failure can be repeated.
    std::mt19937 rng(12345);
    for (const Setting &s : settings) {
        MfccConfig cfg{};
        cfg.coefficients = s.coefficients;
        cfg.filters = s.filters;
        cfg.frameLength = s.frameLength;
        cfg.sampleRate = s.rate;
        cfg.spectrumKind = s.kind;
        cfg.windowFn = s.window ? hammingWindow : nullptr;
        // The flag and the reference's useFirst below must be set together; otherwise the two
        // sides would feed different numbers of logs to the DCT.
        cfg.flags = s.useFirst ? MFCC_USE_FIRST_FILTER : 0;
        Processor p(mfccCreate(&cfg));
        ASSERT_TRUE(p) << s.name;

        Reference r;
        r.coefficients = s.coefficients;
        r.filters = s.filters;
        r.frameLength = s.frameLength;
        r.rate = s.rate;
        r.kind = s.kind;
        r.useFirst = s.useFirst;
        if (s.window) {
            r.window.resize(s.frameLength);
            hammingWindow(r.window.data(), s.frameLength);
        }
        std::uniform_real_distribution<double> sample(-s.amplitude, s.amplitude);
        // Three frames go through the same processor, so anything carried over from one frame to
        // the next would break the later comparisons.
        for (int trial = 0; trial < 3; ++trial) {
            std::vector<double> x(s.frameLength);
            for (double &v : x) v = sample(rng);
            expectNear(extract(p.get(), x.data(), s.frameLength, s.coefficients),
                       referenceMfcc(r, x.data(), s.frameLength), 1e-9, s.name);
        }
    }
}

// Short frames are padded with zeros, long frames cut at L; a null frame of
// no samples is a zero frame.
TEST(MfccReference, FrameLengthDiffersFromL) {
    MfccConfig cfg = appConfig();
    Processor p(mfccCreate(&cfg));
    Reference r;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> sample(-2000, 2000);
    // Longer than the frame length of 240, so one set of samples can serve as a short, a full and
    // an overlong frame.
    std::vector<double> x(300);
    for (double &v : x) v = sample(rng);

    expectNear(extract(p.get(), x.data(), 100, 12), referenceMfcc(r, x.data(), 100), 1e-9, "short");
    std::vector<double> padded(x.begin(), x.begin() + 100);
    padded.resize(240, 0.0);
    expectNear(extract(p.get(), x.data(), 100, 12), extract(p.get(), padded.data(), 240, 12), 1e-12,
               "short equals padded");
    // After a short frame the tail of the transform input must not keep the
    // previous frame's samples.
    expectNear(extract(p.get(), x.data(), 300, 12), extract(p.get(), x.data(), 240, 12), 0.0, "long");
    expectNear(extract(p.get(), x.data(), 240, 12), referenceMfcc(r, x.data(), 240), 1e-9, "full");

    std::vector<double> zeros(240, 0.0);
    // A null frame is accepted only together with a count of zero; RefusesBadConfigurations checks
    // that null with 240 samples is refused.
    expectNear(extract(p.get(), nullptr, 0, 12), extract(p.get(), zeros.data(), 240, 12), 0.0, "empty");
}

TEST(MfccCreate, RefusesBadConfigurations) {
    ReportRecorder rec;
    EXPECT_EQ(mfccCreate(nullptr), nullptr);
    const int MfccConfig::*fields[] = {&MfccConfig::coefficients, &MfccConfig::filters, &MfccConfig::frameLength,
                                       &MfccConfig::sampleRate};
    for (auto field : fields) {
        MfccConfig cfg = appConfig();
        // The member pointers are to const int, so the cast is needed to write. It is well defined
        // because cfg itself is not const. A fresh cfg in each round leaves just one field at
        // zero.
        const_cast<int &>(cfg.*field) = 0;
        EXPECT_EQ(mfccCreate(&cfg), nullptr);
    }
    // One code for the null configuration and one for each of the four zeroed fields.
    EXPECT_EQ(rec.codes(), (std::vector<int>(5, 1)));

    rec.clear();
    MfccConfig cfg = appConfig();
    cfg.flags = MFCC_OWN_FILTER_BANK;
    EXPECT_EQ(mfccCreate(&cfg), nullptr);  // no bank given
    cfg.flags = MFCC_EXTERNAL_SPECTRUM;
    EXPECT_EQ(mfccCreate(&cfg), nullptr);  // no buffer given
    // Room for 256 interleaved pairs, enough for either kind of external buffer at a frame length
    // of 240.
    std::vector<double> buffer(512);
    cfg.externalBuffer = buffer.data();
    cfg.flags = MFCC_EXTERNAL_SPECTRUM | MFCC_EXTERNAL_FFT_OUTPUT;
    EXPECT_EQ(mfccCreate(&cfg), nullptr);  // one buffer cannot be both
    EXPECT_EQ(rec.codes(), (std::vector<int>(3, 1)));

    rec.clear();
    FilterBank empty = fbCreate(0);
    cfg = appConfig();
    cfg.flags = MFCC_OWN_FILTER_BANK;
    cfg.filterBank = empty;
    EXPECT_EQ(mfccCreate(&cfg), nullptr);
    // An empty bank has its own code, 26, unlike the missing bank above, which is reported as 1.
    EXPECT_EQ(rec.codes(), (std::vector<int>{26}));
    fbDestroy(empty);

    rec.clear();
    cfg = appConfig();
    Processor p(mfccCreate(&cfg));
    EXPECT_EQ(mfccExtractVector(nullptr, buffer.data(), 240), nullptr);
    EXPECT_EQ(mfccExtractVector(p.get(), nullptr, 240), nullptr);
    EXPECT_EQ(rec.codes(), (std::vector<int>{1, 1}));
    mfccDestroy(nullptr);
}

// A bank of the caller's: one flat filter over points 1..4 and one over
// 0..255; the bank stays the caller's after the processor is gone.
TEST(MfccOwnBank, UsesCallersBankAndLeavesItAlive) {
    FilterBank bank = fbCreate(0);
    std::vector<double> ones(256, 1.0);
    // With all weights 1 and a flat spectrum, a filter's mean equals the spectrum's level whatever
    // its width, so both filters give the same log.
    fbAddFilter(bank, 1, 4, ones.data());
    fbAddFilter(bank, 0, 255, ones.data());
    MfccConfig cfg = appConfig();
    cfg.coefficients = 1;
    cfg.filters = 99;  // replaced by the bank's size
    // Without MFCC_USE_FIRST_FILTER the first filter would be dropped, leaving one log, and
    // coefficient 0 would be y instead of the 2 * y expected below.
    cfg.flags = MFCC_OWN_FILTER_BANK | MFCC_USE_FIRST_FILTER;
    cfg.filterBank = bank;
    Processor p(mfccCreate(&cfg));
    ASSERT_TRUE(p);
    std::vector<double> x(240, 0.0);
    x[0] = 1.0;  // flat magnitude sqrt(1 + eps) everywhere
    std::vector<double> c = extract(p.get(), x.data(), 240, 1);
    ASSERT_EQ(c.size(), 1u);
    double y = std::log10(std::sqrt(1.0 + kEps)) + kEps;
    EXPECT_NEAR(c[0], 2 * y, 1e-15);
    // The processor goes first, so that the size check below reads the bank after mfccDestroy has
    // run. The test then destroys the bank itself.
    p.reset();
    EXPECT_EQ(fbGetSize(bank), 2);
    fbDestroy(bank);
}

// ---------------------------------------------------------------------------
// Chains at their four places.

struct StepLog {
    // One entry per call, so the size of either vector also tells how many times the step ran.
    std::vector<int> counts;
    std::vector<bool> inPlace;
};

// Records the call and returns 0 without touching out, while the steps below fill out and return
// 1. The data pointer must be a StepLog that outlives the extractions.
int logStep(double *in, double *out, int n, void *data) {
    auto *log = static_cast<StepLog *>(data);
    log->counts.push_back(n);
    log->inPlace.push_back(in == out);
    return 0;
}

int doubleStep(double *in, double *out, int n, void *) {
    // Each element is read before its own place is written, so the step works equally when in and
    // out are the same array.
    for (int i = 0; i < n; ++i) out[i] = 2.0 * in[i];
    return 1;
}

int negateStep(double *in, double *out, int n, void *) {
    for (int i = 0; i < n; ++i) out[i] = -in[i];
    return 1;
}

TEST(MfccChains, FrameChainInPlaceOrOnCopy) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> sample(-500, 500);
    std::vector<double> x(240);
    for (double &v : x) v = sample(rng);
    std::vector<double> twice(x);
    for (double &v : twice) v *= 2;

    MfccConfig plain = appConfig();
    Processor ref(mfccCreate(&plain));
    // The reference gets samples doubled by hand and no chain, so a match shows that the chain's
    // result is what reaches the transform.
    std::vector<double> expected = extract(ref.get(), twice.data(), 240, 12);

    PreprocessChain chain = ppCreate();
    ppAddFunction(chain, doubleStep, nullptr);
    MfccConfig cfg = appConfig();
    cfg.frameChain = chain;

    cfg.flags = MFCC_FRAME_CHAIN | MFCC_CHAIN_ON_COPY;
    Processor onCopy(mfccCreate(&cfg));
    std::vector<double> frame(x);
    expectNear(extract(onCopy.get(), frame.data(), 240, 12), expected, 1e-12, "on copy");
    // On a copy, the caller's samples must come back unchanged; in place, further down, they come
    // back doubled.
    EXPECT_EQ(frame, x);

    cfg.flags = MFCC_FRAME_CHAIN;
    Processor inPlace(mfccCreate(&cfg));
    expectNear(extract(inPlace.get(), frame.data(), 240, 12), expected, 1e-12, "in place");
    EXPECT_EQ(frame, twice);

    // Without the flag the chain is not run.
    cfg.flags = 0;
    Processor off(mfccCreate(&cfg));
    // The in-place run left the frame doubled, so it is restored before checking that an unflagged
    // chain leaves it alone.
    frame = x;
    extract(off.get(), frame.data(), 240, 12);
    EXPECT_EQ(frame, x);
    // Chains belong to the caller: the test destroys this one itself, while the processors that
    // were configured with it are still to be released.
    ppDestroy(chain);

    // A chain of null entries only: the frame is taken as it is, copy or not.
    std::vector<double> plainVector = extract(ref.get(), x.data(), 240, 12);
    PreprocessChain empty = ppCreate();
    ppAddFunction(empty, nullptr, nullptr);
    cfg.frameChain = empty;
    cfg.flags = MFCC_FRAME_CHAIN | MFCC_CHAIN_ON_COPY;
    Processor emptyOnCopy(mfccCreate(&cfg));
    expectNear(extract(emptyOnCopy.get(), x.data(), 240, 12), plainVector, 0.0, "null steps on copy");
    ppDestroy(empty);
}

TEST(MfccChains, SpectrumPostBankAndVectorChains) {
    StepLog spectrumLog, postLog, spareLog;
    PreprocessChain spectrumChain = ppCreate(), postChain = ppCreate(), vectorChain = ppCreate(),
                    spareChain = ppCreate();
    ppAddFunction(spectrumChain, logStep, &spectrumLog);
    ppAddFunction(postChain, logStep, &postLog);
    ppAddFunction(vectorChain, negateStep, nullptr);
    ppAddFunction(spareChain, logStep, &spareLog);

    MfccConfig cfg = appConfig();
    cfg.spectrumChain = spectrumChain;
    cfg.postBankChain = postChain;
    cfg.vectorChain = vectorChain;
    cfg.spareChain = spareChain;
    cfg.flags = MFCC_SPECTRUM_CHAIN | MFCC_POST_BANK_CHAIN | MFCC_VECTOR_CHAIN | MFCC_SPARE_CHAIN;
    Processor p(mfccCreate(&cfg));
    MfccConfig plain = appConfig();
    Processor ref(mfccCreate(&plain));

    std::vector<double> x = sine(800, 440, 8000, 240);
    std::vector<double> c = extract(p.get(), x.data(), 240, 12);
    std::vector<double> expected = extract(ref.get(), x.data(), 240, 12);
    // Negating the plain result mirrors negateStep. Exact equality also shows that the two logging
    // steps, which return 0, left the data as it was.
    for (double &v : expected) v = -v;
    expectNear(c, expected, 0.0, "vector chain");
    EXPECT_EQ(spectrumLog.counts, (std::vector<int>{256}));
    EXPECT_EQ(spectrumLog.inPlace, (std::vector<bool>{true}));
    // The post-bank step is handed a count of 256 too, not the 27 filters.
    EXPECT_EQ(postLog.counts, (std::vector<int>{256}));
    // The spare chain is not run, even though its flag is set.
    EXPECT_TRUE(spareLog.counts.empty());
    for (PreprocessChain ch : {spectrumChain, postChain, vectorChain, spareChain}) ppDestroy(ch);
}

// A spectrum step that makes the spectrum negative: the bank's failure is
// reported and no vector is made of the outputs left over.
TEST(MfccChains, NegativeSpectrumGivesNoVector) {
    PreprocessChain chain = ppCreate();
    ppAddFunction(chain, negateStep, nullptr);
    MfccConfig cfg = appConfig();
    cfg.spectrumChain = chain;
    cfg.flags = MFCC_SPECTRUM_CHAIN;
    Processor p(mfccCreate(&cfg));
    std::vector<double> x = sine(800, 440, 8000, 240);
    ReportRecorder rec;
    EXPECT_EQ(mfccExtractVector(p.get(), x.data(), 240), nullptr);
    // A single refused frame produces two reports, both with code 27.
    EXPECT_EQ(rec.codes(), (std::vector<int>{27, 27}));
    ppDestroy(chain);
}

// ---------------------------------------------------------------------------
// Modes without the library's own transform.

TEST(MfccModes, ExternalTransformOrSpectrumGiveTheSameVector) {
    MfccConfig cfg = appConfig();
    Processor p(mfccCreate(&cfg));
    std::vector<double> x = sine(1200, 700, 8000, 240);
    std::vector<double> expected = extract(p.get(), x.data(), 240, 12);
    // Copies 256 interleaved pairs, hence 512 doubles. The extraction above has to come first,
    // because the buffers hold the latest frame's data.
    std::vector<double> transform(mfccGetBuffer(p.get(), 1), mfccGetBuffer(p.get(), 1) + 512);
    std::vector<double> spectrum(mfccGetBuffer(p.get(), 2), mfccGetBuffer(p.get(), 2) + 256);

    MfccConfig ext = appConfig();
    ext.flags = MFCC_EXTERNAL_FFT_OUTPUT;
    ext.externalBuffer = transform.data();
    Processor fromTransform(mfccCreate(&ext));
    ASSERT_TRUE(fromTransform);
    EXPECT_EQ(mfccGetBuffer(fromTransform.get(), 1), transform.data());
    // No samples are passed, since the input is the external buffer. The spectrum is recomputed
    // from the transform here, so a small tolerance is allowed; a ready spectrum, below, must
    // match exactly.
    expectNear(extract(fromTransform.get(), nullptr, 0, 12), expected, 1e-12, "external transform");

    ext.flags = MFCC_EXTERNAL_SPECTRUM;
    ext.externalBuffer = spectrum.data();
    Processor fromSpectrum(mfccCreate(&ext));
    ASSERT_TRUE(fromSpectrum);
    EXPECT_EQ(mfccGetBuffer(fromSpectrum.get(), 2), spectrum.data());
    expectNear(extract(fromSpectrum.get(), nullptr, 0, 12), expected, 0.0, "external spectrum");
    ReportRecorder rec;
    // With an external spectrum there is no transform output to hand out, so buffer 1 is refused
    // with code 1.
    EXPECT_EQ(mfccGetBuffer(fromSpectrum.get(), 1), nullptr);
    EXPECT_EQ(rec.codes(), (std::vector<int>{1}));

    // Without a transform the frame is taken as the spectrum.
    ext.flags = MFCC_NO_FFT;
    ext.externalBuffer = nullptr;
    Processor noFft(mfccCreate(&ext));
    ASSERT_TRUE(noFft);
    std::vector<double> copy(spectrum);
    // The frame now stands for the spectrum, so it has 256 points rather than 240 samples.
    expectNear(extract(noFft.get(), copy.data(), 256, 12), expected, 0.0, "frame as spectrum");
    rec.clear();
    EXPECT_EQ(mfccGetBuffer(noFft.get(), 2), nullptr);
    EXPECT_EQ(rec.codes(), (std::vector<int>{1}));
}

// ---------------------------------------------------------------------------
// Processors made, used and released on several threads at once: FFTW's
// planner is not re-entrant, the library serialises it.

TEST(MfccThreads, ConcurrentCreationExtractionAndRelease) {
    // The transforms have 256, 256, 512, 1024, 64 and 32 points. The shortest still has room for
    // the 27 filters, as a processor with more filters than points is refused. The longest length
    // sets the size of x below.
    const int lengths[] = {240, 200, 480, 1000, 64, 30};
    std::vector<double> x = sine(900, 600, 8000, 1000);
    std::vector<std::vector<double>> expected;
    for (int L : lengths) {
        MfccConfig cfg = appConfig();
        cfg.frameLength = L;
        Processor p(mfccCreate(&cfg));
        // Expected vectors are made on one thread before the others start, and are only read
        // afterwards.
        expected.push_back(extract(p.get(), x.data(), L, 12));
    }
    std::atomic<int> mismatches{0}, failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 500; ++round) {
                // Each thread cycles through all six lengths from a different start, so different
                // sizes tend to be planned at the same time.
                int which = (t + round) % 6;
                MfccConfig cfg = appConfig();
                cfg.frameLength = lengths[which];
                MfccProcessor p = mfccCreate(&cfg);
                if (p == nullptr) {
                    ++failures;
                    continue;
                }
                // Each round works on its own copy because the extractor takes a non-const frame;
                // x is shared between the threads and only read.
                std::vector<double> frame(x);
                double *v = mfccExtractVector(p, frame.data(), lengths[which]);
                // The comparison is exact, so even a last-bit difference from the single-threaded
                // result counts. The null test must come first to keep std::equal from reading
                // through it.
                if (v == nullptr || !std::equal(v, v + 12, expected[which].begin())) ++mismatches;
                fvDestroy(v);
                mfccDestroy(p);
            }
        });
    }
    // Joining comes before the counters are read, and before the locals that the threads hold by
    // reference go out of scope.
    for (auto &th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(mismatches.load(), 0);
}

// ---- Data safety ---------------------------------------------------------------

// A frame that would give a non-finite coefficient (a NaN or infinite sample,
// or samples whose spectrum overflows) gives no vector at all.
TEST(MfccSafety, NonFiniteCoefficientsAreRefused) {
    MfccConfig cfg = appConfig();
    Processor p(mfccCreate(&cfg));
    ASSERT_TRUE(p);
    struct Case {
        const char *name;
        // Squaring 1e300 exceeds the range of a double, so this finite sample still leads to an
        // infinite power.
        double value;
    } cases[] = {{"NaN", std::nan("")}, {"infinity", HUGE_VAL}, {"minus infinity", -HUGE_VAL}, {"huge", 1e300}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> x(240, 100.0);
        // One bad sample among 240 is enough, since every point of a DFT depends on all samples.
        x[17] = c.value;
        ReportRecorder rec;
        EXPECT_EQ(mfccExtractVector(p.get(), x.data(), 240), nullptr);
        EXPECT_EQ(rec.codes(), std::vector<int>{1});
    }
    // Full-scale and silent frames still give vectors.
    for (double v : {32767.0, -32768.0, 0.0}) {
        // The same processor that refused the frames above must still work, so a refusal may not
        // leave it in a bad state.
        std::vector<double> x(240, v);
        double *c = mfccExtractVector(p.get(), x.data(), 240);
        EXPECT_NE(c, nullptr);
        fvDestroy(c);
    }
}

// More filters or coefficients than the transform has points can serve no
// frame: refused with code 1 before anything is allocated for them.
TEST(MfccSafety, SizesNoFrameCanUseAreRefused) {
    struct Case {
        const char *name;
        // The limit is the transform size, 256 for a frame of 240, and it is inclusive: 256 passes
        // and 257 does not.
        int coefficients, filters;
        bool ok;
    } cases[] = {
        {"filters INT_MAX", 12, INT_MAX, false},
        {"coefficients INT_MAX", INT_MAX, 27, false},
        {"filters above the 256 points", 12, 257, false},
        {"coefficients above the 256 points", 257, 27, false},
        {"filters at the 256 points", 12, 256, true},
        {"coefficients at the 256 points", 256, 27, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MfccConfig cfg = appConfig();
        cfg.coefficients = c.coefficients;
        cfg.filters = c.filters;
        ReportRecorder rec;
        Processor p(mfccCreate(&cfg));
        EXPECT_EQ(p != nullptr, c.ok);
        EXPECT_EQ(rec.codes(), c.ok ? std::vector<int>{} : std::vector<int>{1});
    }
}

// The complex plans that callers make for their own transforms go through the
// library's planner lock, so they may be made while processors are created on
// other threads; they run over interleaved (re, im) doubles.
TEST(MfccSafety, ComplexPlansAreMadeUnderThePlannerLock) {
    ReportRecorder rec;
    EXPECT_EQ(mfccCreateFftPlan(0, MFCC_FFT_FORWARD), nullptr);
    EXPECT_EQ(mfccCreateFftPlan(-4, MFCC_FFT_FORWARD), nullptr);
    EXPECT_EQ(mfccCreateFftPlan(8, 0), nullptr);
    // Zero and negative lengths and a direction that is neither forward nor backward give one
    // report each.
    EXPECT_EQ(rec.codes(), (std::vector<int>{1, 1, 1}));
    mfccDestroyFftPlan(nullptr);

    // An 8-point transform of a unit impulse at 1: e^(-+2 pi i k / 8); the
    // input is only read.
    for (int direction : {MFCC_FFT_FORWARD, MFCC_FFT_BACKWARD}) {
        SCOPED_TRACE(direction);
        MfccFftPlan plan = mfccCreateFftPlan(8, direction);
        ASSERT_NE(plan, nullptr);
        double in[16] = {}, out[16];
        // With interleaved pairs, index 2 is the real part of sample 1.
        in[2] = 1.0;
        EXPECT_EQ(mfccExecuteFftPlan(plan, in, out), 1);
        for (int k = 0; k < 8; ++k) {
            EXPECT_NEAR(out[2 * k], std::cos(2 * std::numbers::pi * k / 8), 1e-12);
            // The direction is used directly as the sign of the exponent, which needs the forward
            // constant to be -1 and the backward one +1. The backward transform is not divided by
            // its length.
            EXPECT_NEAR(out[2 * k + 1], direction * std::sin(2 * std::numbers::pi * k / 8), 1e-12);
        }
        for (int i = 0; i < 16; ++i) EXPECT_EQ(in[i], i == 2 ? 1.0 : 0.0);
        mfccDestroyFftPlan(plan);
    }

    // The transform agrees with the DFT's sum for a size that is no power of
    // two; null arrays and overlapping ones are refused.
    MfccFftPlan plan = mfccCreateFftPlan(12, MFCC_FFT_FORWARD);
    ASSERT_NE(plan, nullptr);
    std::vector<double> in(24), out(24);
    for (int j = 0; j < 12; ++j) {
        in[2 * j] = std::sin(0.7 * j) + 0.25 * j;
        in[2 * j + 1] = std::cos(1.3 * j);
    }
    ASSERT_EQ(mfccExecuteFftPlan(plan, in.data(), out.data()), 1);
    for (int k = 0; k < 12; ++k) {
        double re = 0.0, im = 0.0;
        for (int j = 0; j < 12; ++j) {
            const double a = -2 * std::numbers::pi * j * k / 12;
            // The real and imaginary parts of the complex product of input j and e^(ia). The input
            // has both parts non-zero, so a mistake in either would show.
            re += in[2 * j] * std::cos(a) - in[2 * j + 1] * std::sin(a);
            im += in[2 * j] * std::sin(a) + in[2 * j + 1] * std::cos(a);
        }
        EXPECT_NEAR(out[2 * k], re, 1e-9);
        EXPECT_NEAR(out[2 * k + 1], im, 1e-9);
    }
    // Exactly two 12-point arrays of 24 doubles, so the halves can be placed to touch without
    // overlapping.
    std::vector<double> shared(48);
    rec.clear();
    EXPECT_EQ(mfccExecuteFftPlan(nullptr, in.data(), out.data()), 0);
    EXPECT_EQ(mfccExecuteFftPlan(plan, nullptr, out.data()), 0);
    EXPECT_EQ(mfccExecuteFftPlan(plan, in.data(), nullptr), 0);
    EXPECT_EQ(mfccExecuteFftPlan(plan, shared.data(), shared.data()), 0);
    // An offset of 23 makes the arrays share a single double, which is already refused, here and
    // in the reverse order below. An offset of 24 makes them adjacent and is accepted.
    EXPECT_EQ(mfccExecuteFftPlan(plan, shared.data(), shared.data() + 23), 0);
    EXPECT_EQ(mfccExecuteFftPlan(plan, shared.data() + 23, shared.data()), 0);
    EXPECT_EQ(rec.codes(), (std::vector<int>(6, 1)));
    EXPECT_EQ(mfccExecuteFftPlan(plan, shared.data(), shared.data() + 24), 1);
    mfccDestroyFftPlan(plan);

    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // Even threads make plain plans of 64 to 512 points while odd ones create
                // processors for lengths from 100 to 248, so both users of the planner run against
                // each other.
                if (t % 2 == 0) {
                    MfccFftPlan p = mfccCreateFftPlan(64 << (i % 4), MFCC_FFT_FORWARD);
                    if (p == nullptr) ++failures;
                    mfccDestroyFftPlan(p);
                } else {
                    MfccConfig cfg = appConfig();
                    cfg.frameLength = 100 + 37 * (i % 5);
                    MfccProcessor m = mfccCreate(&cfg);
                    if (m == nullptr) ++failures;
                    mfccDestroy(m);
                }
            }
        });
    }
    for (auto &th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
