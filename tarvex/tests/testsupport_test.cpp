// The tests' own support: what every suite's fixtures rest on.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "support/soundio.h"
#include "support/synthvoice.h"
#include "support/waitfor.h"
#include "testutil.h"

namespace {

// Written files read back as written, with their format: samples given as
// values, and data given as bytes (8-bit unsigned, 24-bit, stereo).
TEST(TestSupportSound, FilesReadBackAsWritten) {
    tvxtest::TempDir dir;
    // Zero, both signs and both ends of the 16-bit range, so a lost sign or an overflow in either
    // direction shows up.
    const std::vector<int16_t> ramp = {0, 1, -1, 32767, -32768, 1234, -4321, 77};
    ASSERT_TRUE(tvxtest::writeWav(dir.file("a.wav"), ramp, 11025));
    tvxtest::Sound s;
    ASSERT_TRUE(tvxtest::readSound(dir.file("a.wav"), s));
    EXPECT_EQ(s.samples, ramp);
    EXPECT_EQ(s.rate, 11025);
    EXPECT_EQ(s.channels, 1);

    // Voice values are rounded and clipped to 16 bits.
    ASSERT_TRUE(tvxtest::writeWav(dir.file("v.wav"), std::vector<double>{0.4, 0.6, -2.5, 40000.0, -40000.0}));
    ASSERT_TRUE(tvxtest::readSound(dir.file("v.wav"), s));
    // -2.5 gives -3, so halves round away from zero; truncation or rounding to even would give -2.
    // The first file's samples are gone from s, since a read replaces them.
    EXPECT_EQ(s.samples, (std::vector<int16_t>{0, 1, -3, 32767, -32768}));

    struct Case {
        int bits, channels;
        // Little-endian data. The literals hold zero bytes, so each needs its explicit length;
        // without it the string would end at the first zero.
        std::string bytes;
        // 8-bit data is centred on 128 and scaled by 256: 0x80 gives 0, 0xff gives 127 * 256 and
        // 0x00 gives -32768. 24-bit data keeps its upper two bytes, so 00 34 12 gives 0x1234.
        // Stereo stays interleaved, two frames giving four values.
        std::vector<int16_t> expected;
    } cases[] = {
        {8, 1, std::string("\x80\xff\x00", 3), {0, 127 * 256, -32768}},
        {16, 2, std::string("\x01\x00\xff\xff\x00\x80\xff\x7f", 8), {1, -1, -32768, 32767}},
        {24, 1, std::string("\x00\x34\x12\x00\x00\x80", 6), {0x1234, -32768}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bits);
        const std::string path = dir.file("b" + std::to_string(c.bits) + ".wav");
        ASSERT_TRUE(tvxtest::writeSoundBytes(path, c.bytes, {tvxtest::wavFormat(c.bits), c.channels, 8000}));
        ASSERT_TRUE(tvxtest::readSound(path, s));
        EXPECT_EQ(s.channels, c.channels);
        EXPECT_EQ(s.samples, c.expected);
    }

    // Headerless samples; an empty file has none.
    tvxtest::writeFile(dir.file("r.raw"), std::string("\x02\x00\xfe\xff", 4));
    EXPECT_EQ(tvxtest::readRaw16(dir.file("r.raw")), (std::vector<int16_t>{2, -2}));
    tvxtest::writeFile(dir.file("e.raw"), "");
    EXPECT_TRUE(tvxtest::readRaw16(dir.file("e.raw")).empty());
}

TEST(TestSupportSound, FailuresNameTheFile) {
    tvxtest::TempDir dir;
    // The folder "none" is never created, so writing fails as well as reading; a missing file in
    // an existing folder would simply be created.
    const std::string missing = dir.file("none/x.wav");
    // The macro expects exactly one non-fatal failure containing this text, so the helper must
    // report the failure itself, not just return false.
    EXPECT_NONFATAL_FAILURE(tvxtest::writeWav(missing, std::vector<int16_t>{1}), "cannot write " + missing);
    tvxtest::Sound s;
    EXPECT_NONFATAL_FAILURE(tvxtest::readSound(missing, s), "cannot read " + missing);
}

TEST(TestSupportWait, WaitsForTheConditionAndNamesItWhenLate) {
    int polls = 0, pumps = 0;
    EXPECT_TRUE(tvxtest::waitFor("the third poll", [&] { return ++polls == 3; }, std::chrono::seconds(5),
                                 [&] { ++pumps; }));
    EXPECT_EQ(polls, 3);
    // The pump runs only between polls: after the first and the second, but not after the third,
    // which succeeds.
    EXPECT_EQ(pumps, 2);

    // The result is kept rather than asserted, because here the missed deadline is the expected
    // outcome.
    const ::testing::AssertionResult late = tvxtest::waitFor("never", [] { return false; },
                                                             std::chrono::milliseconds(20));
    EXPECT_FALSE(late);
    EXPECT_STREQ(late.message(), "never: not within 20 ms");
}

// The voices differ per speaker and per part, and each is the same every time.
TEST(TestSupportVoices, DeterministicAndDistinct) {
    EXPECT_EQ(tvxtest::syntheticVoice(1, 2, 0.5), tvxtest::syntheticVoice(1, 2, 0.5));
    EXPECT_NE(tvxtest::syntheticVoice(1, 2, 0.5), tvxtest::syntheticVoice(1, 3, 0.5));
    EXPECT_NE(tvxtest::syntheticVoice(1, 2, 0.5), tvxtest::syntheticVoice(2, 2, 0.5));
    // 1.5 s at 22050 samples per second is 33075 samples.
    EXPECT_EQ(tvxtest::syntheticVoice(0, 0, 1.5, 22050).size(), 33075u);
    EXPECT_EQ(tvxtest::voiceOf(2, 3, 7), tvxtest::voiceOf(2, 3, 7));
    EXPECT_NE(tvxtest::voiceOf(2, 3, 7), tvxtest::voiceOf(2, 3, 8));
    // The second argument counts frames, so the length is three times kFrameSamples.
    EXPECT_EQ(tvxtest::voiceOf(0, 3, 1).size(), 3u * tvxtest::kFrameSamples);
}

}  // namespace
