// The sound file: whole signal into frames of one channel, 16-bit (or bytes for
// 8-bit files), from every file the library opens.
#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "Soundfile.h"
#include "support/soundio.h"
#include "testutil.h"

namespace {

// Appends the low 16 bits of v, low byte first as WAV stores them: 0x1234 becomes 34 12. Higher
// bits are dropped, so a negative sample has to be cast to uint16_t or uint32_t by the caller.
void put16(std::string &s, uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
// The low half goes first, which makes all four bytes little-endian: 0x11223344 becomes 44 33 22
// 11.
void put32(std::string &s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}
// High byte first, for the AU header: 24 becomes 00 00 00 18. The shift has to be signed, since
// the loop ends when it reaches -8.
void put32be(std::string &s, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xFF);
}

// WAV files of any format tag (1 PCM, 3 float), sample bytes as given.

std::vector<int16_t> ramp(int count) {
    // Values climb from -10000 in steps of 37 and wrap after 541 samples (541 * 37 = 20017 gives
    // -9983). Neighbours differ, so a lost, doubled or shifted sample shows up in a comparison.
    std::vector<int16_t> v(count);
    for (int i = 0; i < count; ++i) v[i] = static_cast<int16_t>((i * 37) % 20000 - 10000);
    return v;
}

// Joins the frames back into one signal. Size counts bytes, hence the halving; the odd byte of an
// odd-sized frame would be left out.
std::vector<int16_t> samples16(const SoundBuffer &buffer) {
    std::vector<int16_t> all;
    for (const SoundFrame *f : buffer) {
        const size_t n = f->Size / 2;
        const size_t at = all.size();
        all.resize(at + n);
        std::memcpy(all.data() + at, f->Data, n * 2);
    }
    return all;
}

std::vector<uint32_t> sizes(const SoundBuffer &buffer) {
    std::vector<uint32_t> v;
    for (const SoundFrame *f : buffer) v.push_back(f->Size);
    return v;
}

// Opens and reads a file in frames of n samples.
struct Loaded {
    CSoundFile file;
    SoundBuffer *buffer = nullptr;
    // A failed Open is recorded but does not end the test, because gtest's fatal assertions cannot
    // be used in a constructor. ReadFrames then gives null for the closed file, so each test
    // asserts the buffer before it dereferences it.
    Loaded(const std::string &path, int n) {
        EXPECT_TRUE(file.Open(QString::fromStdString(path))) << path;
        buffer = file.ReadFrames(n);
    }
    // Runs when a failed ASSERT leaves the test early too, so the frames are released on every
    // path out of the test.
    ~Loaded() { FreeSoundBuffer(buffer); }
};

}  // namespace

TEST(SoundFile, SixteenBitFileGivesFullFramesAndAShortLastOne) {
    tvxtest::TempDir dir;
    struct Case {
        int samples;
        std::vector<uint32_t> sizes;
    };
    // Sizes are in bytes, two per sample: 241 samples make one frame of 240 (480 bytes) and a last
    // one of 1 (2 bytes). An exact multiple such as 480 must not add an empty frame at the end.
    const Case cases[] = {{0, {}}, {240, {480}}, {480, {480, 480}}, {241, {480, 2}}, {100, {200}}};
    for (const Case &c : cases) {
        const std::string path = dir.file("s" + std::to_string(c.samples) + ".wav");
        auto sound = ramp(c.samples);
        tvxtest::writeWav(path, sound);
        Loaded l(path, 240);
        ASSERT_NE(l.buffer, nullptr);  // an empty file gives an empty buffer, not null
        EXPECT_EQ(sizes(*l.buffer), c.sizes) << c.samples << " samples";
        EXPECT_EQ(samples16(*l.buffer), sound);
        EXPECT_EQ(l.file.Info.bitsPerSample, 16);
        EXPECT_EQ(l.file.Info.sampleRate, 8000);
    }
}

TEST(SoundFile, EightBitFileStaysBytesAsStored) {
    tvxtest::TempDir dir;
    const std::string path = dir.file("u8.wav");
    std::string bytes;
    // 7 is odd, so the 241 values are all different and lie on both sides of 128. A change of sign
    // or a shift by 128 on the way would alter them.
    for (int i = 0; i < 241; ++i) bytes += static_cast<char>((i * 7) & 0xFF);
    tvxtest::writeSoundBytes(path, bytes, {tvxtest::wavFormat(8), 1});
    Loaded l(path, 240);
    ASSERT_NE(l.buffer, nullptr);
    EXPECT_EQ(l.file.Info.bitsPerSample, 8);
    // One byte per sample here, so a frame of 240 samples is 240 bytes and not 480.
    EXPECT_EQ(sizes(*l.buffer), (std::vector<uint32_t>{240, 1}));
    std::string read;
    for (const SoundFrame *f : *l.buffer) read.append(reinterpret_cast<const char *>(f->Data), f->Size);
    EXPECT_EQ(read, bytes);
}

// Several channels become one, their mean; wider samples keep their top 16 bits.
TEST(SoundFile, ChannelsAreMixedDownAndWideSamplesScaledTo16Bits) {
    tvxtest::TempDir dir;
    const int count = 300;
    std::vector<int16_t> left = ramp(count), right(count), mean(count);
    for (int i = 0; i < count; ++i) {
        right[i] = static_cast<int16_t>(i * 50 - 7000);
        // The sum is formed in int and the division rounds toward zero: for i = 1, (-9963 - 6950)
        // / 2 = -8456.5 becomes -8456. The mixed result has to round the same way to match.
        mean[i] = static_cast<int16_t>((left[i] + right[i]) / 2);
    }

    std::string stereo16, mono24, mono32, stereo32;
    for (int i = 0; i < count; ++i) {
        put16(stereo16, static_cast<uint16_t>(left[i]));
        put16(stereo16, static_cast<uint16_t>(right[i]));
        // The low byte 0x7F checks that the extra bits are cut off and not divided away: -10000 *
        // 256 + 127 shifted right by 8 is -10000, while a division rounding toward zero would give
        // -9999. The mask leaves the three bytes that are stored.
        uint32_t v24 = static_cast<uint32_t>(left[i] * 256 + 0x7F) & 0xFFFFFF;  // low bits dropped
        mono24 += static_cast<char>(v24 & 0xFF);
        mono24 += static_cast<char>((v24 >> 8) & 0xFF);
        mono24 += static_cast<char>((v24 >> 16) & 0xFF);
        // The low 16 bits hold 0x1234, which must vanish without moving the sample above them.
        // With samples inside ±10000 the product fits a 32-bit int.
        put32(mono32, static_cast<uint32_t>(left[i] * 65536 + 0x1234));
        put32(stereo32, static_cast<uint32_t>(left[i] * 65536));
        put32(stereo32, static_cast<uint32_t>(right[i] * 65536));
    }
    struct Case {
        const char *name;
        int channels;
        int bits;
        // References to the strings and vectors above, which outlive the table, so nothing is
        // copied.
        const std::string &data;
        const std::vector<int16_t> &expected;
    };
    const Case cases[] = {{"stereo16.wav", 2, 16, stereo16, mean},
                          {"mono24.wav", 1, 24, mono24, left},
                          {"mono32.wav", 1, 32, mono32, left},
                          {"stereo32.wav", 2, 32, stereo32, mean}};
    for (const Case &c : cases) {
        tvxtest::writeSoundBytes(dir.file(c.name), c.data, {tvxtest::wavFormat(c.bits), c.channels});
        Loaded l(dir.file(c.name), 240);
        ASSERT_NE(l.buffer, nullptr) << c.name;
        // Info describes the file as stored, while the frames checked below are one channel of 16
        // bits in all four cases.
        EXPECT_EQ(l.file.Info.channels, c.channels) << c.name;
        EXPECT_EQ(l.file.Info.bitsPerSample, c.bits) << c.name;
        // 300 samples per channel give 240 + 60, that is 480 and 120 bytes, whatever the file's
        // channel count and width.
        EXPECT_EQ(sizes(*l.buffer), (std::vector<uint32_t>{480, 120})) << c.name;
        EXPECT_EQ(samples16(*l.buffer), c.expected) << c.name;
    }
}

// 8-bit files with several channels are mixed in their own representation:
// unsigned bytes around 128 (WAV), signed bytes (AU).
TEST(SoundFile, EightBitChannelsAreMixedAsStored) {
    tvxtest::TempDir dir;
    std::string wav;
    for (int i = 0; i < 10; ++i) {
        // Each pair adds up to 300, so the mean is 150 throughout. Taken as signed bytes, 100 and
        // 200 would be 100 and -56, with a mean of 22.
        wav += static_cast<char>(100 + i);
        wav += static_cast<char>(200 - i);
    }
    tvxtest::writeSoundBytes(dir.file("u8x2.wav"), wav, {tvxtest::wavFormat(8), 2});
    {
        Loaded l(dir.file("u8x2.wav"), 240);
        ASSERT_NE(l.buffer, nullptr);
        // Ten pairs become ten bytes in a single frame. The assertion also protects the index [0]
        // below.
        ASSERT_EQ(sizes(*l.buffer), std::vector<uint32_t>{10});
        for (int i = 0; i < 10; ++i) EXPECT_EQ((*l.buffer)[0]->Data[i], 150);
    }

    // AU, 8-bit signed linear, two channels, big-endian header.
    std::string au = ".snd";
    // Six 32-bit words including the magic make a header of 24 bytes, which is where the data
    // starts. The next word is the data size: 4 pairs of 2 bytes are 8.
    put32be(au, 24);
    put32be(au, 8);
    put32be(au, 2);  // 8-bit linear PCM
    put32be(au, 8000);
    put32be(au, 2);
    // The third pair sums to 254, too much for a signed byte, so the sum needs a wider type. The
    // last pair tells signed from unsigned: -128 and 0 give -64 (byte 192), where unsigned 128 and
    // 0 would give 64.
    const signed char frames[4][2] = {{-100, -50}, {10, 20}, {127, 127}, {-128, 0}};
    for (auto &f : frames) {
        au += static_cast<char>(f[0]);
        au += static_cast<char>(f[1]);
    }
    tvxtest::writeFile(dir.file("s8x2.au"), au);
    Loaded l(dir.file("s8x2.au"), 240);
    ASSERT_NE(l.buffer, nullptr);
    EXPECT_EQ(l.file.Info.bitsPerSample, 8);
    ASSERT_EQ(sizes(*l.buffer), std::vector<uint32_t>{4});
    const unsigned char expected[4] = {static_cast<unsigned char>(-75), 15, 127,
                                       static_cast<unsigned char>(-64)};
    for (int i = 0; i < 4; ++i) EXPECT_EQ((*l.buffer)[0]->Data[i], expected[i]) << i;
}

// A file whose data ends before its header says: reading stops there and
// keeps every sample that could be read.
TEST(SoundFile, ReadingThatFailsMidFileKeepsWhatWasRead) {
    tvxtest::TempDir dir;
    const std::string wav = dir.file("whole.wav");
    const std::string flac = dir.file("cut.flac");
    std::vector<int16_t> sound(40000);  // noise-like, so that the cut falls after many blocks
    // A fixed start makes every run use the same samples; the unsigned arithmetic wraps by
    // definition.
    uint32_t x = 12345;
    for (int16_t &v : sound) {
        x = x * 1664525u + 1013904223u;
        // The high half is used because the low bits of such a generator repeat after short
        // periods.
        v = static_cast<int16_t>(x >> 16);
    }
    tvxtest::writeWav(wav, sound);
    // Needs the sox program on the path. FLAC is lossless, which is what allows the exact
    // comparison with the original samples below.
    ASSERT_EQ(std::system(("sox '" + wav + "' '" + flac + "'").c_str()), 0);
    const auto full = std::filesystem::file_size(flac);
    // Cutting the tail leaves the header as it was, so the file still opens and the loss is met
    // while reading.
    std::filesystem::resize_file(flac, full / 2);

    CSoundFile file;
    ASSERT_TRUE(file.Open(QString::fromStdString(flac)));
    // The size comes from the header and still counts the samples that were cut off.
    EXPECT_EQ(asGetSize(file.Stream), 40000);
    SoundBuffer *buffer = file.ReadFrames(240);
    ASSERT_NE(buffer, nullptr);
    auto read = samples16(*buffer);
    EXPECT_GT(read.size(), 0u);
    // How many samples survive depends on FLAC's blocks, so the test asks for a shorter, non-empty
    // beginning of the signal and not for a fixed count.
    EXPECT_LT(read.size(), sound.size());
    EXPECT_TRUE(std::equal(read.begin(), read.end(), sound.begin()));
    // Where reading breaks off, no empty frame may be appended.
    for (const SoundFrame *f : *buffer) EXPECT_GT(f->Size, 0u);
    FreeSoundBuffer(buffer);
}

TEST(SoundFile, MissingFileDoesNotOpen) {
    tvxtest::TempDir dir;
    tvxtest::ReportRecorder reports;
    CSoundFile file;
    EXPECT_EQ(file.ReadFrames(240), nullptr);  // closed: nothing to read
    EXPECT_FALSE(file.Open(QString::fromStdString(dir.file("missing.wav"))));
    EXPECT_EQ(file.Stream, nullptr);
    EXPECT_EQ(file.ReadFrames(240), nullptr);
    // Compared in full and in order, so a further report from either ReadFrames call on the closed
    // file would fail here.
    EXPECT_EQ(reports.codes(), (std::vector<int>{4, 1}));
}

// A file too large to be shown whole is refused before anything is read,
// with a message naming it (a sparse file: no disk space is used).
TEST(SoundFileLimit, AFileTooLongToShowIsRefusedByName) {
    tvxtest::TempDir dir;
    const std::string path = dir.file("huge.wav");
    // Four bytes are not a complete WAV header, so the file could not be opened in any case. The
    // check for "too long" below shows that the size was the reason given.
    tvxtest::writeFile(path, "RIFF");
    // One byte above the limit. The cast comes before the addition, so the sum is formed in the
    // wide type.
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(CSoundFile::MaxFileBytes) + 1);
    CSoundFile sound;
    EXPECT_FALSE(sound.Open(QString::fromStdString(path)));
    EXPECT_EQ(sound.Stream, nullptr);
    EXPECT_TRUE(sound.Problem.contains(QString::fromStdString(path))) << sound.Problem.toStdString();
    EXPECT_TRUE(sound.Problem.contains("too long")) << sound.Problem.toStdString();
}

// A file at another rate arrives at 8000 Hz: one channel of 16-bit samples,
// the same sound (a tone keeps its pitch), in full frames; Info keeps the
// file's own format. TargetRate 0 keeps the file's rate.
TEST(SoundFileConversion, AFileAtAnotherRateArrivesAt8000HzMono) {
    tvxtest::TempDir dir;
    const int rate = 44100;
    const int count = rate;  // one second
    std::string stereo8, stereo16;
    for (int i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / rate;
        // Both channels carry the same tone, so mixing them leaves its level and pitch alone.
        const auto tone = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 500 * t));
        put16(stereo16, static_cast<uint16_t>(tone));
        put16(stereo16, static_cast<uint16_t>(tone));
        // The peak 12000 / 256 = 46 gives bytes from 82 to 174. Widened again that is 46 * 256 =
        // 11776, within the 400 allowed for the peak below.
        const auto byte = static_cast<char>(128 + tone / 256);
        stereo8 += byte;
        stereo8 += byte;
    }
    tvxtest::writeSoundBytes(dir.file("tone16.wav"), stereo16, {tvxtest::wavFormat(16), 2, rate});
    tvxtest::writeSoundBytes(dir.file("tone8.wav"), stereo8, {tvxtest::wavFormat(8), 2, rate});
    tvxtest::writeSoundBytes(dir.file("empty.wav"), std::string(), {tvxtest::wavFormat(16), 2, rate});
    for (const char *name : {"tone16.wav", "tone8.wav"}) {
        SCOPED_TRACE(name);
        Loaded l(dir.file(name), 240);
        ASSERT_NE(l.buffer, nullptr);
        EXPECT_TRUE(l.file.Converted());
        EXPECT_EQ(l.file.Info.sampleRate, rate);
        EXPECT_EQ(l.file.Info.channels, 2);
        EXPECT_EQ(l.file.Rate(), 8000);
        EXPECT_EQ(l.file.Bits(), 16);
        EXPECT_NEAR(l.file.Length(), 8000, 1);
        const std::vector<int16_t> s = samples16(*l.buffer);
        // Length is known before the samples are counted and has to agree with what was delivered,
        // even where it is one off 8000.
        EXPECT_EQ(static_cast<long>(s.size()), l.file.Length());
        // The last frame is exempt: 8000 samples are 33 full frames and 80 over. Writing f + 1 on
        // the left keeps an empty buffer from wrapping the unsigned size.
        for (size_t f = 0; f + 1 < l.buffer->size(); ++f) EXPECT_EQ((*l.buffer)[f]->Size, 480u);
        // 500 Hz: 1000 sign changes a second; the level is kept.
        int changes = 0, peak = 0;
        // 100 samples at each end are left out, where the resampler has signal on one side alone.
        // The same margin keeps s[i + 1] inside the vector.
        for (size_t i = 100; i + 100 < s.size(); ++i) {
            changes += (s[i] < 0) != (s[i + 1] < 0);
            peak = std::max(peak, std::abs(static_cast<int>(s[i])));
        }
        // With 8000 samples, 7800 are examined and 975 changes expected. Samples passed on at the
        // file's rate would give about 177.
        EXPECT_NEAR(changes, 1000 * (s.size() - 200) / 8000.0, 4);
        EXPECT_NEAR(peak, 12000, 400);
        EXPECT_TRUE(l.file.FormatText().startsWith(QStringLiteral("WAV, 44100 Hz, 2 channels")))
            << l.file.FormatText().toStdString();
    }
    {
        Loaded l(dir.file("empty.wav"), 240);  // nothing to convert: empty, not refused
        ASSERT_NE(l.buffer, nullptr);
        EXPECT_TRUE(l.buffer->empty());
        EXPECT_EQ(l.file.Length(), 0);
    }
    CSoundFile kept;
    kept.TargetRate = 0;
    ASSERT_TRUE(kept.Open(QString::fromStdString(dir.file("tone16.wav"))));
    EXPECT_FALSE(kept.Converted());
    EXPECT_EQ(kept.Rate(), rate);
    // Length counts samples per channel: 44100 for this stereo file, not 88200.
    EXPECT_EQ(kept.Length(), count);
}
