// The pieces behind the recording and result displays: input levels in dBFS
// with their decay, the amount of speech in a sample (measured on synthesized
// speech, silence and noise), and the ordering of match results.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "Levelmeter.h"
#include "Matchresults.h"
#include "Speechcheck.h"
#include "support/soundio.h"
#include "testutil.h"

namespace {

std::vector<int16_t> sine(long n, double amplitude, double hz = 440, long rate = 8000) {
    std::vector<int16_t> s(static_cast<size_t>(n));
    for (long i = 0; i < n; ++i)
        s[static_cast<size_t>(i)] =
            static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * i / rate)));
    return s;
}

std::vector<double> noise(long n, double rmsAmplitude, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> dist(0.0, rmsAmplitude);
    std::vector<double> s(static_cast<size_t>(n));
    for (double &v : s) v = std::round(dist(gen));
    return s;
}

}  // namespace

TEST(LevelMeter, ReadsPeakAndRmsInDbfs) {
    const struct {
        double amplitude;
        double peakDb, rmsDb;
    } cases[] = {
        {32767, 0.0, -3.01},          // full-scale sine
        {3276.8, -20.0, -23.01},      // 20 dB down
        {0, CLevelMeter::FloorDb, CLevelMeter::FloorDb},  // silence: the floor
        {10, CLevelMeter::FloorDb, CLevelMeter::FloorDb}, // below -60 dB: the floor
    };
    for (const auto &c : cases) {
        CLevelMeter meter;
        const std::vector<int16_t> s = sine(8000, c.amplitude, 500);  // whole periods
        meter.Feed(s.data(), static_cast<long>(s.size()));
        EXPECT_NEAR(meter.PeakDb(), c.peakDb, 0.02) << c.amplitude;
        EXPECT_NEAR(meter.RmsDb(), c.rmsDb, 0.02) << c.amplitude;
    }
    CLevelMeter meter;
    const int16_t clipped[3] = {0, -32768, 5};
    meter.Feed(clipped, 3);
    EXPECT_TRUE(meter.Clipped());
    EXPECT_NEAR(meter.PeakDb(), 0.0, 1e-9);
}

TEST(LevelMeter, LevelsFallAtTheDecayRateWithTheSamplesFed) {
    CLevelMeter meter(8000);
    const std::vector<int16_t> loud = sine(240, 3276.8, 500);
    meter.Feed(loud.data(), 240);
    const double peak = meter.PeakDb();
    const std::vector<int16_t> quiet(240, 0);
    meter.Feed(quiet.data(), 240);  // 30 ms later
    EXPECT_NEAR(meter.PeakDb(), peak - CLevelMeter::DecayDbPerSecond * 0.03, 1e-9);
    for (int i = 1; i < 1000 / 30 + 1; ++i) meter.Feed(quiet.data(), 240);
    EXPECT_LT(meter.PeakDb(), peak - CLevelMeter::DecayDbPerSecond + 0.01);
    for (int i = 0; i < 100; ++i) meter.Feed(quiet.data(), 240);
    EXPECT_EQ(meter.PeakDb(), CLevelMeter::FloorDb);
    EXPECT_EQ(meter.RmsDb(), CLevelMeter::FloorDb);
    // A louder block shows at once.
    meter.Feed(loud.data(), 240);
    EXPECT_NEAR(meter.PeakDb(), peak, 1e-9);
    // Frame bytes read as little-endian samples.
    CLevelMeter bytes;
    const unsigned char frame[4] = {0x00, 0x80, 0x00, 0x00};  // -32768, 0
    bytes.FeedBytes(frame, 4);
    EXPECT_NEAR(bytes.PeakDb(), 0.0, 1e-9);
}

// ---------------------------------------------------------------------------
// Speech amount

namespace {

// Speech synthesized now, at 8000 Hz, as doubles; empty when the tools are missing.
std::vector<double> speech(const tvxtest::TempDir &dir, const std::string &text) {
    const std::string wav = dir.file("speech.wav"), raw = dir.file("speech.raw");
    const std::string command = "espeak-ng -w '" + wav + "' '" + text + "' 2>/dev/null && sox '" +
                                wav + "' -r 8000 -c 1 -b 16 -e signed-integer -t raw '" + raw +
                                "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) return {};
    const std::vector<int16_t> samples = tvxtest::readRaw16(raw);
    return {samples.begin(), samples.end()};
}

const char kLongText[] =
    "Speaker recognition needs enough speech from every person who enrolls, so this "
    "sentence keeps going for a while longer than usual, with a few more words about "
    "the weather, the trains, the river and numbers like forty two and seventeen. "
    "Then it goes on about the garden, the kitchen and the small red car.";

}  // namespace

TEST(SpeechCheck, SpeechSilenceAndNoiseAreToldApart) {
    tvxtest::TempDir dir;
    const std::vector<double> talk = speech(dir, kLongText);
    if (talk.empty()) GTEST_SKIP() << "espeak-ng and sox are needed to make speech";
    const long rate = 8000;
    ASSERT_GT(talk.size(), 14u * rate);

    // Continuous speech over a quiet microphone's noise: neither warning.
    std::vector<double> noisy = noise(static_cast<long>(talk.size()), 10, 3);  // about -70 dBFS
    for (size_t i = 0; i < talk.size(); ++i) noisy[i] += talk[i];
    const TSpeechAmount full = MeasureSpeech(noisy.data(), static_cast<long>(noisy.size()), rate, 10.0);
    EXPECT_FALSE(full.MostlySilence) << full.SpeechSeconds << " of " << full.TotalSeconds;
    EXPECT_FALSE(full.TooShort) << full.SpeechSeconds;
    EXPECT_GT(full.SpeechSeconds, 0.6 * full.TotalSeconds);

    // Three seconds of it followed by ten seconds of silence: both warnings.
    std::vector<double> mostlySilent(talk.begin(), talk.begin() + 3 * rate);
    mostlySilent.resize(13 * rate, 0.0);
    const TSpeechAmount part =
        MeasureSpeech(mostlySilent.data(), static_cast<long>(mostlySilent.size()), rate, 10.0);
    EXPECT_TRUE(part.MostlySilence) << part.SpeechSeconds;
    EXPECT_TRUE(part.TooShort);
    EXPECT_NEAR(part.TotalSeconds, 13.0, 1e-9);
    EXPECT_GT(part.SpeechSeconds, 1.5);
    EXPECT_LT(part.SpeechSeconds, 3.0);

    // Five seconds of speech alone: enough of the sample, too little for a model.
    const TSpeechAmount shortTalk = MeasureSpeech(talk.data(), 5 * rate, rate, 10.0);
    EXPECT_FALSE(shortTalk.MostlySilence);
    EXPECT_TRUE(shortTalk.TooShort);

    // A muted or dead microphone: digital silence, or steady noise at any level.
    for (double level : {0.0, 10.0, 300.0}) {
        const std::vector<double> quiet = noise(5 * rate, level, 11);
        const TSpeechAmount none = MeasureSpeech(quiet.data(), 5 * rate, rate, 10.0);
        EXPECT_TRUE(none.MostlySilence) << level << ": " << none.SpeechSeconds;
        EXPECT_TRUE(none.TooShort);
    }
    EXPECT_TRUE(MeasureSpeech(nullptr, 0, rate, 10.0).TooShort);

    // Real-time blocks of 0.2 s: silence and faint noise are "no speech";
    // a block inside a word is not.
    const long block = 1600;
    const std::vector<double> zeros(block, 0.0), faint = noise(block, 100, 5);  // about -50 dBFS
    EXPECT_TRUE(IsSilentBlock(zeros.data(), block, rate));
    EXPECT_TRUE(IsSilentBlock(faint.data(), block, rate));
    long spoken = 0, blocks = 0;
    for (long at = 0; at + block <= 3 * rate; at += block, ++blocks)
        if (!IsSilentBlock(talk.data() + at, block, rate)) ++spoken;
    EXPECT_GT(spoken, blocks / 2) << spoken << " of " << blocks;
}

// ---------------------------------------------------------------------------
// Match results

TEST(MatchResults, BestFirstWithTiesInRecordOrderAndUnscoredLast) {
    std::vector<TMatchScore> scores = {
        {1, 10, "Ann", true, 2.5},  {2, 20, "Ben", false, 0},  {3, 30, "Cid", true, 1.25},
        {4, 40, "Dee", true, 1.25}, {5, 50, "Eve", true, 0.75}, {6, 60, "Fay", false, 0},
    };
    SortBestFirst(scores);
    std::vector<int> order;
    for (const TMatchScore &s : scores) order.push_back(s.Record);
    EXPECT_EQ(order, (std::vector<int>{5, 3, 4, 1, 2, 6}));

    double margin = 0, share = 0;
    ASSERT_TRUE(MarginToRunnerUp(scores, margin, share));
    EXPECT_DOUBLE_EQ(margin, 0.5);
    EXPECT_DOUBLE_EQ(share, 0.4);

    // A tie has no margin; one scored speaker has no runner-up.
    std::vector<TMatchScore> tie = {{1, 1, "A", true, 1.0}, {2, 2, "B", true, 1.0}};
    ASSERT_TRUE(MarginToRunnerUp(tie, margin, share));
    EXPECT_EQ(margin, 0.0);
    std::vector<TMatchScore> alone = {{1, 1, "A", true, 1.0}, {2, 2, "B", false, 0}};
    SortBestFirst(alone);
    EXPECT_FALSE(MarginToRunnerUp(alone, margin, share));
    std::vector<TMatchScore> empty;
    EXPECT_FALSE(MarginToRunnerUp(empty, margin, share));

    // The texts of the results page, in the memo's classic line format.
    EXPECT_EQ(MatchScoreLines(scores),
              (QStringList{"Speaker Eve : 0.750", "Speaker Cid : 1.250", "Speaker Dee : 1.250",
                           "Speaker Ann : 2.500", "Speaker Ben : N/A", "Speaker Fay : N/A"}));
    EXPECT_EQ(RunnerUpText(scores), QStringLiteral("Runner-up Cid is 0.500 behind (40 %)"));
    EXPECT_EQ(RunnerUpText(tie), QStringLiteral("Runner-up B has the same score"));
    EXPECT_EQ(RunnerUpText(alone), QString());

    // Ranked by the recognizer (a second codebook may put a higher score
    // first): its rank decides, and the runner-up's lower score is said so.
    std::vector<TMatchScore> ranked = {
        {1, 1, "A", true, 2.0}, {2, 2, "B", true, 1.5}, {3, 3, "C", false, 0}, {4, 4, "D", true, 1.0}};
    ranked[0].Rank = 0;
    ranked[1].Rank = 1;
    ranked[3].Rank = 2;
    SortBestFirst(ranked);
    order.clear();
    for (const TMatchScore &s : ranked) order.push_back(s.Record);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 4, 3}));
    EXPECT_EQ(RunnerUpText(ranked),
              QStringLiteral("Runner-up B scores 0.500 lower but is farther in the voice's overall spectrum"));
}
