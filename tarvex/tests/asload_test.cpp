/*
 * Checks asLoadSamples from written sound files to returned samples: a synthetic tone is saved in
 * several formats, loaded at 8000 Hz and measured by its amplitude at chosen frequencies. Further
 * tests compare untouched samples one by one and check that failures return null with the expected
 * report. Each test writes into its own temporary directory, and a small owner struct frees loaded
 * samples even when an assertion leaves the test early.
 */
#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <string>
#include <vector>

#include "audiostream/audiostream.h"
#include "support/soundio.h"
#include "testutil.h"

namespace {

using tvxtest::ReportRecorder;
using tvxtest::TempDir;

constexpr double kPi = 3.14159265358979323846;

// A tone of `hz` for `seconds`; channel c has amplitude amps[c].
std::vector<double> tone(double hz, int rate, double seconds, const std::vector<double> &amps) {
    // Counts frames, not values: the result is interleaved, so two channels give left 0, right 0,
    // left 1, right 1 and 2 * n values.
    int n = static_cast<int>(rate * seconds);
    std::vector<double> v;
    for (int i = 0; i < n; ++i)
        for (double a : amps) v.push_back(a * std::sin(2 * kPi * hz * i / rate));
    return v;
}

// Amplitude of the component at `hz` (a single-bin Fourier sum), on the
// middle of the signal so that the converter's edges do not count.
double amplitudeAt(const double *x, int n, double hz, int rate) {
    // For 8000 samples this is 2000 to 6000, half a second at 8000 Hz. That holds 220 full cycles
    // of 440 Hz and 500 of 1000 Hz, so a tone at one adds almost nothing to the sum at the other.
    int from = n / 4, to = 3 * n / 4;
    double re = 0, im = 0;
    for (int i = from; i < to; ++i) {
        re += x[i] * std::cos(2 * kPi * hz * i / rate);
        im += x[i] * std::sin(2 * kPi * hz * i / rate);
    }
    // A sine of amplitude A sums to about A * N / 2 over N samples, so 2 / N brings back A; hypot
    // makes the result independent of the phase.
    return 2 * std::hypot(re, im) / (to - from);
}

// Must not be copied, since both destructors would free the same samples.
struct Samples {
    double *data = nullptr;
    int count = 0;
    ~Samples() { asFreeSamples(data); }
};

TEST(AsLoadSamples, ConvertsRateAndMixesChannelsOfEveryFormat) {
    TempDir dir;
    struct Case {
        const char *name;
        int format, channels, rate;
        double tolerance;  // of the amplitude, relative: lossy codecs get more
    } cases[] = {
        {"cd.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 0.01},
        {"wide.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, 0.01},
        {"wb.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 16000, 0.01},
        {"mid.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 22050, 0.1},
        {"mac.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 1, 11025, 0.01},
        {"same.au", SF_FORMAT_AU | SF_FORMAT_PCM_16, 1, 8000, 0.01},
        {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 8000, 0.02},
    };
    for (const Case &c : cases) {
        std::string path = dir.file(c.name);
        // Left 0.5 and right 0.3 of full scale mix down to 0.4.
        std::vector<double> amps = c.channels == 2 ? std::vector<double>{0.5, 0.3} : std::vector<double>{0.4};
        // Which formats can be written depends on the libsndfile in use, so an unsupported one is
        // skipped and does not fail the test.
        if (!tvxtest::canWrite({c.format, c.channels, c.rate})) {
            std::printf("libsndfile cannot write %s here; case left out\n", c.name);
            continue;
        }
        ASSERT_TRUE(tvxtest::writeSound(path, tone(440.0, c.rate, 1.0, amps), {c.format, c.channels, c.rate}));
        ReportRecorder rec;
        Samples s;
        s.data = asLoadSamples(path.c_str(), 8000, &s.count);
        ASSERT_NE(s.data, nullptr) << c.name;
        EXPECT_TRUE(rec.codes().empty()) << c.name;
        // One second at any source rate must give about 8000 samples; the margin of 2 leaves room
        // for rounding in the conversion.
        EXPECT_NEAR(s.count, 8000, 2) << c.name;
        // Samples come back on the 16-bit scale, so 0.4 of full scale is 13107.2. A tolerance of
        // 0.01 allows about 131 either way, the 0.1 for Vorbis about 1311.
        double expected = 0.4 * 32768.0;
        EXPECT_NEAR(amplitudeAt(s.data, s.count, 440.0, 8000), expected, c.tolerance * expected) << c.name;
        // Nothing of the tone leaks to other frequencies.
        EXPECT_LT(amplitudeAt(s.data, s.count, 1000.0, 8000), 0.01 * expected) << c.name;
    }
}

TEST(AsLoadSamples, SameRateKeepsTheSamplesExactly) {
    TempDir dir;
    std::string path = dir.file("pcm16.wav");
    // Includes both ends of the 16-bit range, where scaling or clipping would show first. Whole
    // numbers of this size are exact in a double, so plain equality is right.
    std::vector<short> samples = {0, 1, -1, 32767, -32768, 1234, -4321};
    ASSERT_TRUE(tvxtest::writeWav(path, samples));

    Samples s;
    s.data = asLoadSamples(path.c_str(), 8000, &s.count);
    ASSERT_NE(s.data, nullptr);
    ASSERT_EQ(s.count, static_cast<int>(samples.size()));
    for (int i = 0; i < s.count; ++i) EXPECT_EQ(s.data[i], samples[i]) << i;
}

TEST(AsLoadSamples, FailuresNameTheFile) {
    TempDir dir;
    std::string missing = dir.file("missing.wav");
    std::string garbage = dir.file("garbage.wav");
    // The length 44 takes in the text's 43 characters and its terminating zero byte; 500 filler
    // bytes follow.
    tvxtest::writeFile(garbage, std::string("this is not a sound file at all, only text\n", 44) + std::string(500, '\x7f'));
    std::string empty = dir.file("empty.wav");
    tvxtest::writeFile(empty, "");
    // A valid header without samples: the file opens, so it gets code 5 where the unreadable ones
    // get 4.
    std::string noFrames = dir.file("noframes.wav");
    ASSERT_TRUE(tvxtest::writeWav(noFrames, std::vector<int16_t>{}));
    struct Case {
        std::string path;
        int code;
    } cases[] = {{missing, 4}, {garbage, 4}, {empty, 4}, {noFrames, 5}, {dir.path().string(), 4}};
    for (const Case &c : cases) {
        ReportRecorder rec;
        // Starts at a value no failure should leave, so the check below proves that the loader
        // itself wrote 0.
        int count = 99;
        EXPECT_EQ(asLoadSamples(c.path.c_str(), 8000, &count), nullptr) << c.path;
        EXPECT_EQ(count, 0) << c.path;
        auto reports = rec.reports();
        ASSERT_EQ(reports.size(), 1u) << c.path;
        EXPECT_EQ(reports[0].code, c.code) << c.path;
        // rfind with start position 0 can match only at the beginning, so this tests that the
        // detail starts with the path and a colon.
        EXPECT_EQ(reports[0].detail.rfind(c.path + ": ", 0), 0u) << reports[0].detail;
    }
}

TEST(AsLoadSamples, RefusesBadArguments) {
    ReportRecorder rec;
    int count = 0;
    EXPECT_EQ(asLoadSamples(nullptr, 8000, &count), nullptr);
    EXPECT_EQ(asLoadSamples("x.wav", 8000, nullptr), nullptr);
    // A rate of 0 must give code 1, not the 4 of a missing file, so the arguments have to be
    // checked before the file is opened.
    EXPECT_EQ(asLoadSamples("x.wav", 0, &count), nullptr);
    EXPECT_EQ(rec.codes(), (std::vector<int>{1, 1, 1}));
    asFreeSamples(nullptr);
}

}  // namespace
