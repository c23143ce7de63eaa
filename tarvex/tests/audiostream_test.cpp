/*
 * Exercises the audio stream calls from open to close, using files written by libsndfile as the
 * reference for reading and files written by the stream itself for writing. Reads are counted in
 * frames, and the tests follow one path: asOpen fills the info record, asRead hands out blocks
 * until a short one, and asEndOfStream then turns to 1. Failures are checked twice over, by the
 * return value and by the list of codes that a ReportRecorder gathers while it is in scope. The
 * last test replaces the process-wide error reporter instead, because it needs the report text
 * seen by separate threads.
 */
#include <gtest/gtest.h>

#include <thread>

#include <atomic>

#include <sndfile.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "audiostream/audiostream.h"
#include "support/soundio.h"
#include "testutil.h"

namespace {

using tvxtest::ReportRecorder;
using tvxtest::TempDir;

// Sound files are made with libsndfile itself (tvxtest::writeSound),
// independently of the stream under test.

std::vector<short> ramp(int n) {
    // 37 shares no factor with 20000, so the first 20000 values all differ and a lost, repeated or
    // shifted block cannot compare equal. Values run from -10000 to 9999: sample 0 is -10000,
    // sample 540 is 9980, and sample 541 wraps round to -9983.
    std::vector<short> v(n);
    for (int i = 0; i < n; ++i) v[i] = static_cast<short>((i * 37) % 20000 - 10000);
    return v;
}

// Deleter for the unique_ptr alias, so a stream is closed even when an ASSERT leaves the test
// early. unique_ptr skips the deleter for a null pointer, so a refused open never reaches asClose
// through here.
struct StreamCloser {
    void operator()(AudioStreamRec *s) const { asClose(s); }
};
using Stream = std::unique_ptr<AudioStreamRec, StreamCloser>;

// The 8000 frames do not divide evenly by 240: 33 full blocks make 7920 and leave 80, so the test
// meets both a full read and a short one.
TEST(AudioStreamRead, Mono16BitWavInBlocksOf240) {
    TempDir dir;
    std::string path = dir.file("mono16.wav");
    std::vector<short> samples = ramp(8000);
    ASSERT_TRUE(tvxtest::writeSound(path, samples, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000}));

    AudioStreamInfo info{};
    Stream s(asOpen(0, 0, &info, path.c_str()));
    ASSERT_TRUE(s);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.sampleRate, 8000);
    EXPECT_EQ(info.bitsPerSample, 16);
    EXPECT_EQ(info.isSigned, 1);
    EXPECT_EQ(asGetSize(s.get()), 8000);
    EXPECT_EQ(asGetType(s.get()), 0);
    EXPECT_EQ(asGetMode(s.get()), 0);
    EXPECT_EQ(asGetChannels(s.get()), 1);
    EXPECT_EQ(asGetRate(s.get()), 8000);
    EXPECT_EQ(asGetBitsPerSample(s.get()), 16);

    std::vector<short> got;
    short block[240];
    // After each full block the end flag must still be 0; it may turn only when a read comes up
    // short.
    for (int i = 0; i < 33; ++i) {
        ASSERT_EQ(asRead(s.get(), block, 240), 240) << i;
        EXPECT_EQ(asEndOfStream(s.get()), 0);
        got.insert(got.end(), block, block + 240);
    }
    // Asking for 240 with 80 left delivers the 80 and sets the end flag in the same call.
    ASSERT_EQ(asRead(s.get(), block, 240), 80);
    got.insert(got.end(), block, block + 80);
    EXPECT_EQ(asEndOfStream(s.get()), 1);
    EXPECT_EQ(got, samples);
    // A read at the end is no error: it gives 0, not -1, and the flag stays set.
    EXPECT_EQ(asRead(s.get(), block, 240), 0);
    EXPECT_EQ(asEndOfStream(s.get()), 1);

    // Without an info record the stream opens just the same.
    Stream t(asOpen(0, 0, nullptr, path.c_str()));
    EXPECT_TRUE(t);
}

// How each sample layout reads back: the stream hands over samples as stored
// (8-bit as bytes, unsigned or signed; 16-bit as shorts; 24- and 32-bit as
// ints), frames of interleaved channels, in the reads asked for.
struct LayoutRead {
    // Frames, not samples: a stereo read of 2 frames delivers 4 values. When this exceeds what is
    // left, got is the smaller number.
    int frames;                // asked for
    int got;                   // frames delivered
    std::vector<long> values;  // the first got x channels samples delivered
    int endOfStream;           // asEndOfStream afterwards; -1: not looked at
};
// One file to write and what must come back from it. Leaving ints empty selects shorts as the
// source, so a case fills one of the two.
struct LayoutCase {
    const char *name;
    int format, channels, rate;
    std::vector<short> shorts;  // written as shorts, or
    std::vector<int> ints;      // as ints when given
    bool checkFormat;           // info.format must be the format written
    int bits, isSigned;
    long size;                  // asGetSize; -1: not looked at
    std::vector<LayoutRead> reads;
};

// Sample i of what asRead put into the buffer.
long sampleAt(const std::vector<unsigned char> &buffer, int bits, int isSigned, int i) {
    // The same byte 255 is -1 in a signed file and 255 in an unsigned one, so the sign flag
    // matters at this width only.
    if (bits == 8) return isSigned ? long(static_cast<signed char>(buffer[i])) : long(buffer[i]);
    // memcpy is used because the buffer is plain bytes, and reading it through a short or int
    // pointer would break the aliasing rules.
    if (bits == 16) {
        short v;
        std::memcpy(&v, buffer.data() + 2 * i, sizeof v);
        return v;
    }
    // Covers 24 as well as 32 bits, since both arrive as four-byte ints.
    int v;
    std::memcpy(&v, buffer.data() + 4 * i, sizeof v);
    return v;
}

// Shorts are narrowed to 8 bits by dropping the low byte: 32512 is 127 x 256, which gives 255 once
// the unsigned offset of 128 is added, and 512 reads back as 2 in the signed file. The stereo case
// holds six samples but has size 3, as sizes count frames.
TEST(AudioStreamRead, EachSampleLayoutAsStored) {
    const LayoutCase cases[] = {
        // 8-bit unsigned counts bytes: -32768 is 0, 0 is 128.
        {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 8000, {-32768, -256, 0, 256, 32512, 0, 0}, {}, false, 8, 0, -1,
         {{5, 5, {0, 127, 128, 129, 255}, 0}, {16, 2, {128, 128}, 1}}},
        {"s8.au", SF_FORMAT_AU | SF_FORMAT_PCM_S8, 1, 8000, {-256, 512}, {}, true, 8, 1, -1, {{2, 2, {-1, 2}, -1}}},
        // libsndfile keeps 24-bit samples in the top bits of an int.
        {"pcm24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 8000, {}, {0x123400 << 8, -(0x10 << 8), 0x7fffff << 8},
         false, 24, 1, -1, {{4, 3, {0x123400 << 8, -(0x10 << 8), 0x7fffff << 8}, 1}}},
        {"stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 16000, {1, -1, 2, -2, 3, -3}, {}, false, 16, 1, 3,
         {{2, 2, {1, -1, 2, -2}, -1}, {4, 1, {3, -3}, 1}}},
    };
    TempDir dir;
    for (const LayoutCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        // The ints branch always writes mono at 8000, so a case that supplies ints must state 1
        // channel and rate 8000 or the info checks below fail.
        if (c.ints.empty())
            ASSERT_TRUE(tvxtest::writeSound(path, c.shorts, {c.format, c.channels, c.rate}));
        else
            ASSERT_TRUE(tvxtest::writeSound(path, c.ints, {c.format, 1, 8000}));
        AudioStreamInfo info{};
        Stream s(asOpen(0, 0, &info, path.c_str()));
        ASSERT_TRUE(s);
        if (c.checkFormat) {
            EXPECT_EQ(info.format, c.format);
        }
        EXPECT_EQ(info.bitsPerSample, c.bits);
        EXPECT_EQ(info.isSigned, c.isSigned);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.sampleRate, c.rate);
        if (c.size >= 0) {
            EXPECT_EQ(asGetSize(s.get()), c.size);
        }
        for (const LayoutRead &r : c.reads) {
            // Four bytes a sample is the widest layout, so the buffer holds the request whatever
            // the width: 2 stereo frames take 2 x 2 x 4 = 16 bytes.
            std::vector<unsigned char> buffer(size_t(r.frames) * c.channels * 4, 0);
            // Fatal on mismatch, because comparing values after a short read would only look at
            // the zeros the buffer was filled with.
            ASSERT_EQ(asRead(s.get(), buffer.data(), r.frames), r.got);
            for (size_t i = 0; i < r.values.size(); ++i)
                EXPECT_EQ(sampleAt(buffer, c.bits, c.isSigned, int(i)), r.values[i]) << i;
            if (r.endOfStream >= 0) {
                EXPECT_EQ(asEndOfStream(s.get()), r.endOfStream);
            }
        }
    }
}

// The reported width is that of the samples asRead delivers, which need not be the width stored:
// u-law and double files both come back as 16 bits, float as 32.
TEST(AudioStreamRead, WidthsOfOtherEncodings) {
    TempDir dir;
    struct Case {
        const char *name;
        int format, bits;
    } cases[] = {
        {"pcm32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 32},
        {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 32},
        {"ulaw.au", SF_FORMAT_AU | SF_FORMAT_ULAW, 16},
        {"pcm16.au", SF_FORMAT_AU | SF_FORMAT_PCM_16, 16},
        {"double.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 16},
    };
    for (const Case &c : cases) {
        std::string path = dir.file(c.name);
        ASSERT_TRUE(tvxtest::writeSound(path, ramp(100), {c.format, 1, 11025}));
        AudioStreamInfo info{};
        Stream s(asOpen(0, 0, &info, path.c_str()));
        ASSERT_TRUE(s) << c.name;
        EXPECT_EQ(info.format, c.format) << c.name;
        EXPECT_EQ(info.sampleRate, 11025) << c.name;
        EXPECT_EQ(info.bitsPerSample, c.bits) << c.name;
        EXPECT_EQ(info.isSigned, 1) << c.name;
        EXPECT_EQ(asGetSize(s.get()), 100) << c.name;
        std::vector<int> buffer(100);  // room for 32-bit frames
        EXPECT_EQ(asRead(s.get(), buffer.data(), 100), 100) << c.name;
    }
}

// Floating-point files deliver full-scale integers, not values rounded to 0.
TEST(AudioStreamRead, FloatSamplesAreScaledToTheIntegerRange) {
    TempDir dir;
    // Float is delivered in 32 bits and double in 16, so the two formats between them take both
    // branches below.
    for (int format : {SF_FORMAT_WAV | SF_FORMAT_FLOAT, SF_FORMAT_WAV | SF_FORMAT_DOUBLE}) {
        // Both rounds use the same name. That works because the stream of the first round is
        // closed at the end of the loop body, before the file is written again.
        std::string path = dir.file("f.wav");
        std::vector<short> samples = {16384, -16384, 32767, 0};
        ASSERT_TRUE(tvxtest::writeSound(path, samples, {format, 1, 8000}));
        Stream s(asOpen(0, 0, nullptr, path.c_str()));
        ASSERT_TRUE(s);
        // The buffer type has to follow the reported width. For 32 bits, half of full scale is
        // 1073741824, and dividing by 65536 brings it back to the 16384 that was written; the
        // tolerance of 1 allows for rounding.
        if (asGetBitsPerSample(s.get()) == 32) {
            int got[4] = {};
            ASSERT_EQ(asRead(s.get(), got, 4), 4);
            for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i] / 65536.0, samples[i], 1.0) << format << " " << i;
        } else {
            short got[4] = {};
            ASSERT_EQ(asRead(s.get(), got, 4), 4);
            for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], samples[i], 1.0) << format << " " << i;
        }
    }
}

// Writes 1000 frames in two unequal pieces, closes, then reads them back in a single call, so the
// join between the pieces is checked too.
TEST(AudioStreamWrite, WrittenFileReadsBack) {
    TempDir dir;
    std::string path = dir.file("out.wav");
    // Format, channels and rate are what the writer is given; the last two fields stay 0 and the
    // open must still succeed.
    AudioStreamInfo info{SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, 0, 0};
    std::vector<short> samples = ramp(1000);
    {
        // The enclosing block ends the writer's life before the file is opened again. libsndfile
        // completes the header when it closes a file, so reading earlier could find wrong lengths.
        Stream w(asOpen(0, 1, &info, path.c_str()));
        ASSERT_TRUE(w);
        EXPECT_EQ(asGetMode(w.get()), 1);
        // For a writer the size counts the frames written so far: 0 at first, 1000 after 600 and
        // 400.
        EXPECT_EQ(asGetSize(w.get()), 0);
        EXPECT_EQ(asWrite(w.get(), samples.data(), 600), 600);
        EXPECT_EQ(asWrite(w.get(), samples.data() + 600, 400), 400);
        // Writing nothing is allowed and returns 0, unlike the negative count below.
        EXPECT_EQ(asWrite(w.get(), samples.data(), 0), 0);
        EXPECT_EQ(asGetSize(w.get()), 1000);
        // A stream for writing records no format of its own.
        EXPECT_EQ(asGetChannels(w.get()), 0);
        EXPECT_EQ(asGetRate(w.get()), 0);
        EXPECT_EQ(asGetBitsPerSample(w.get()), 0);

        // Started only after the valid calls, so the list holds the refused ones alone.
        ReportRecorder rec;
        short buffer[10];
        // Wrong direction, negative count and null buffer are each refused with -1 and a single
        // report of code 1.
        EXPECT_EQ(asRead(w.get(), buffer, 10), -1);
        EXPECT_EQ(asWrite(w.get(), samples.data(), -1), -1);
        EXPECT_EQ(asWrite(w.get(), nullptr, 5), -1);
        // The extra parentheses are needed: the preprocessor does not treat braces as grouping and
        // would split the macro argument at the commas.
        EXPECT_EQ(rec.codes(), (std::vector<int>{1, 1, 1}));
    }
    AudioStreamInfo back{};
    Stream r(asOpen(0, 0, &back, path.c_str()));
    ASSERT_TRUE(r);
    EXPECT_EQ(back.sampleRate, 8000);
    EXPECT_EQ(asGetSize(r.get()), 1000);
    std::vector<short> got(1000);
    EXPECT_EQ(asRead(r.get(), got.data(), 1000), 1000);
    EXPECT_EQ(got, samples);

    // The same three refusals from the reading side.
    ReportRecorder rec;
    EXPECT_EQ(asWrite(r.get(), samples.data(), 10), -1);
    EXPECT_EQ(asRead(r.get(), got.data(), -1), -1);
    EXPECT_EQ(asRead(r.get(), nullptr, 10), -1);
    EXPECT_EQ(rec.codes(), (std::vector<int>{1, 1, 1}));
}

// Each bad argument is tried by itself: an unknown type, writing without an info record, an
// unknown mode, and a null path.
TEST(AudioStreamOpen, RefusedArguments) {
    ReportRecorder rec;
    TempDir dir;
    AudioStreamInfo info{SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, 0, 0};
    EXPECT_EQ(asOpen(1, 0, nullptr, dir.file("a.wav").c_str()), nullptr);
    EXPECT_EQ(asOpen(0, 1, nullptr, dir.file("a.wav").c_str()), nullptr);
    EXPECT_EQ(asOpen(0, 2, &info, dir.file("a.wav").c_str()), nullptr);
    EXPECT_EQ(asOpen(0, 0, &info, nullptr), nullptr);
    // Round brackets make four elements of value 1. With braces it would be the two codes 4 and 1,
    // which is what a failed open is expected to report elsewhere.
    EXPECT_EQ(rec.codes(), (std::vector<int>(4, 1)));
    // One of the calls asked for writing, so this shows that arguments are checked before a file
    // is created.
    EXPECT_FALSE(std::filesystem::exists(dir.file("a.wav")));

    // With a null stream, reading and writing fail quietly and closing does nothing, so callers
    // get no report from these three.
    rec.clear();
    short buffer[4];
    EXPECT_EQ(asRead(nullptr, buffer, 4), -1);
    EXPECT_EQ(asWrite(nullptr, buffer, 4), -1);
    asClose(nullptr);
    EXPECT_TRUE(rec.codes().empty());

    // The queries differ: each returns 0 for a null stream but does report code 1, giving seven in
    // all.
    EXPECT_EQ(asEndOfStream(nullptr), 0);
    EXPECT_EQ(asGetSize(nullptr), 0);
    EXPECT_EQ(asGetType(nullptr), 0);
    EXPECT_EQ(asGetMode(nullptr), 0);
    EXPECT_EQ(asGetChannels(nullptr), 0);
    EXPECT_EQ(asGetRate(nullptr), 0);
    EXPECT_EQ(asGetBitsPerSample(nullptr), 0);
    EXPECT_EQ(rec.codes(), (std::vector<int>(7, 1)));
}

// A file libsndfile cannot open: code 4 with libsndfile's own text, then 1.
TEST(AudioStreamOpen, UnopenableFilesReportLibraryText) {
    TempDir dir;
    std::string garbage = dir.file("garbage.wav");
    tvxtest::writeFile(garbage, std::string(200, 'x'));
    // Serves both writing cases, since writing without an info record would be refused earlier
    // with code 1 alone and never reach libsndfile.
    AudioStreamInfo badFormat{0x7fff0000, 1, 8000, 0, 0};
    struct Case {
        const char *what;
        int mode;
        AudioStreamInfo *info;
        std::string path;
    } cases[] = {
        {"missing", 0, nullptr, dir.file("missing.wav")},
        {"garbage", 0, nullptr, garbage},
        {"folder", 0, nullptr, dir.path().string()},
        {"bad format", 1, &badFormat, dir.file("new.wav")},
        {"no such folder", 1, &badFormat, dir.file("no/such/folder.wav")},
    };
    for (const Case &c : cases) {
        // A new recorder for each case, so the count of exactly two reports cannot include those
        // of the case before.
        ReportRecorder rec;
        EXPECT_EQ(asOpen(0, c.mode, c.info, c.path.c_str()), nullptr) << c.what;
        std::vector<tvxtest::Report> reports = rec.reports();
        ASSERT_EQ(reports.size(), 2u) << c.what;
        EXPECT_EQ(reports[0].code, 4) << c.what;
        EXPECT_TRUE(reports[0].hasDetail) << c.what;
        EXPECT_FALSE(reports[0].detail.empty()) << c.what;
        EXPECT_EQ(reports[1].code, 1) << c.what;
        EXPECT_FALSE(reports[1].hasDetail) << c.what;

        // The detail is exactly libsndfile's own message for this failure.
        SF_INFO sfinfo{};
        // The direct call must be given the same settings as the stream was, or it could fail for
        // another reason. For reading, the record stays zeroed, as libsndfile expects.
        if (c.mode == 1) {
            sfinfo.format = c.info->format;
            sfinfo.channels = c.info->channels;
            sfinfo.samplerate = c.info->sampleRate;
        }
        // sf_strerror with a null handle returns the text of the latest failed open, so no other
        // open may come between this call and the comparison.
        EXPECT_EQ(sf_open(c.path.c_str(), c.mode == 0 ? SFM_READ : SFM_WRITE, &sfinfo), nullptr);
        EXPECT_EQ(reports[0].detail, sf_strerror(nullptr)) << c.what;
    }
}

// Reading a damaged file to its end: what could be read, then the end flag;
// the loop a caller writes around asRead ends.
TEST(AudioStreamRead, TruncatedFileEndsWhereItsDataEnds) {
    TempDir dir;
    std::vector<short> samples = ramp(8000);
    std::string whole = dir.file("whole.wav");
    ASSERT_TRUE(tvxtest::writeSound(whole, samples, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000}));
    const auto size = std::filesystem::file_size(whole);
    // The cuts below are counted from a 44-byte header followed by 8000 two-byte samples; if the
    // header had another size, they would fall in the wrong place.
    ASSERT_EQ(size, 44u + 16000u);

    // keep is the number of bytes left, header included. 1001 bytes of data are 500 whole samples
    // and one odd byte, which must not be delivered; 3200 bytes are exactly 1600 samples.
    struct Case {
        std::uintmax_t keep;
        long minFrames, maxFrames;
    } cases[] = {
        {44 + 1001, 500, 500},  // cut inside a sample
        {44 + 3200, 1600, 1600},
        {44, 0, 0},  // header only
    };
    for (const Case &c : cases) {
        // The size goes into the name because copy_file fails when the target already exists.
        std::string cut = dir.file("cut" + std::to_string(c.keep) + ".wav");
        std::filesystem::copy_file(whole, cut);
        // Only the tail is removed, so the header still promises all 16000 bytes.
        std::filesystem::resize_file(cut, c.keep);

        ReportRecorder rec;
        Stream s(asOpen(0, 0, nullptr, cut.c_str()));
        if (!s) {
            // libsndfile may refuse a file with nothing in it; then it says so.
            EXPECT_EQ(rec.codes(), (std::vector<int>{4, 1})) << c.keep;
            continue;
        }
        std::vector<short> got;
        short block[240];
        int reads = 0;
        // The cap turns an end flag that never comes into a failed check instead of a hang. The
        // longest case needs about 7 reads, six of 240 and one of 160.
        while (!asEndOfStream(s.get()) && reads < 1000) {
            int n = asRead(s.get(), block, 240);
            // Must come before the insert, because an n of -1 would give it a range that ends
            // before it begins.
            ASSERT_GE(n, 0);
            got.insert(got.end(), block, block + n);
            ++reads;
        }
        EXPECT_LT(reads, 1000) << c.keep;
        EXPECT_GE(static_cast<long>(got.size()), c.minFrames) << c.keep;
        EXPECT_LE(static_cast<long>(got.size()), c.maxFrames) << c.keep;
        // Compares only as many samples as were read, so it checks that they are the beginning of
        // the original.
        EXPECT_TRUE(std::equal(got.begin(), got.end(), samples.begin())) << c.keep;
    }

    // A header that promises more than a gigabyte over a few bytes of data.
    std::string liar = dir.file("liar.wav");
    // 100 bytes of real data, which is 50 samples and the reason for the limit on the total below.
    std::string bytes = tvxtest::readFile(whole).substr(0, 44 + 100);
    const std::uint32_t huge = 0x7ffffff0u;
    // Bytes 40 to 43 are the last field of the 44-byte header, the length of the data chunk. WAV
    // stores it low byte first, which is how a little-endian host lays out huge.
    bytes.replace(40, 4, reinterpret_cast<const char *>(&huge), 4);
    tvxtest::writeFile(liar, bytes);
    ReportRecorder rec;
    Stream s(asOpen(0, 0, nullptr, liar.c_str()));
    if (s) {
        std::vector<short> buffer(4096);
        long total = 0;
        int reads = 0;
        while (!asEndOfStream(s.get()) && reads < 100000) {
            total += asRead(s.get(), buffer.data(), 4096);
            ++reads;
        }
        EXPECT_LT(reads, 100000);
        EXPECT_LE(total, 50);
    }
}

// ---- Data safety ---------------------------------------------------------------

thread_local std::string tDetail;
// Reporter that stores the text per thread, tDetail being thread_local, so each thread compares
// only what its own calls reported. Codes other than 4 are ignored, because the code 1 that
// follows a failed open would otherwise overwrite the text.
int keepDetail(int code, const char *detail, const char *, int) {
    if (code == 4) tDetail = detail != nullptr ? detail : "";
    return 0;
}

// libsndfile keeps the error of a failed open in one global place: two
// threads whose opens fail at the same time must each report their own.
TEST(AudioStreamSafety, ConcurrentFailedOpensReportTheirOwnError) {
    TempDir dir;
    const std::string garbage = dir.file("garbage.wav");
    tvxtest::writeFile(garbage, std::string(4096, 'g'));
    const std::string missing = dir.file("missing.wav");
    const ErrorReportFn previous = ReportError;
    SetReportError(keepDetail);
    // The expected texts are taken while only one thread is running, when no other open can
    // disturb them.
    ASSERT_EQ(asOpen(AS_TYPE_FILE, AS_MODE_READ, nullptr, garbage.c_str()), nullptr);
    const std::string garbageText = tDetail;
    ASSERT_EQ(asOpen(AS_TYPE_FILE, AS_MODE_READ, nullptr, missing.c_str()), nullptr);
    const std::string missingText = tDetail;
    // If both failures had the same text, a mix-up between threads could not be noticed.
    ASSERT_NE(garbageText, missingText);

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while threads run. Everything else is
        // captured by reference and must outlive the threads, which the joins below ensure.
        threads.emplace_back([&, t] {
            // Even threads open the damaged file and odd ones the missing file, so two threads of
            // each kind compete.
            const std::string &path = t % 2 == 0 ? garbage : missing;
            const std::string &want = t % 2 == 0 ? garbageText : missingText;
            for (int i = 0; i < 5000; ++i) {
                // Without clearing, an open that reported nothing would pass on the text left by
                // the previous round.
                tDetail.clear();
                if (asOpen(AS_TYPE_FILE, AS_MODE_READ, nullptr, path.c_str()) != nullptr) ++wrong;
                if (tDetail != want) ++wrong;
            }
        });
    }
    // Joined before the old reporter is put back, so no thread is still failing an open while it
    // changes.
    for (auto &th : threads) th.join();
    SetReportError(previous);
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
