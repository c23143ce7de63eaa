// The frame recorder over the scripted device: frames in recording order,
// hand-over at Stop, restarts, failures, and the sound-buffer helpers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "support/ScriptedWaveIn.h"
#include "support/waitfor.h"
#include "Srecorder.h"

namespace {

constexpr int kFrame = 240;

std::vector<int16_t> samplesOf(const SoundFrame *frame) {
    std::vector<int16_t> v(frame->Size / 2);
    std::memcpy(v.data(), frame->Data, v.size() * 2);
    return v;
}

// Takes frames until `count` have come or nothing came for a while.
std::vector<SoundFrame *> takeFrames(CFrameRecorder &rec, int count) {
    std::vector<SoundFrame *> frames;
    (void)tvxtest::waitFor("frames", [&] {
        while (SoundFrame *f = static_cast<int>(frames.size()) < count ? rec.GetNextFrame() : nullptr) frames.push_back(f);
        return static_cast<int>(frames.size()) >= count;
    }, std::chrono::seconds(10));
    return frames;
}

std::vector<int16_t> joined(const std::vector<SoundFrame *> &frames) {
    std::vector<int16_t> all;
    for (const SoundFrame *f : frames) {
        auto s = samplesOf(f);
        all.insert(all.end(), s.begin(), s.end());
    }
    return all;
}

void freeAll(std::vector<SoundFrame *> &frames) {
    for (SoundFrame *f : frames) delete f;
    frames.clear();
}

// Waits until the scripted device has written `samples` samples.
void waitDelivered(WaveInScript &script, long samples) {
    ASSERT_TRUE(tvxtest::waitFor("the device delivers " + std::to_string(samples) + " samples",
                                 [&] { return script.samplesDelivered >= samples; }, std::chrono::seconds(10)));
}

// Every device made went back closed, with nothing left queued on it.
void expectDevicesClean(const WaveInScript &script) {
    EXPECT_EQ(script.opens, script.closes);
    EXPECT_EQ(script.queued, 0);
    EXPECT_EQ(script.queuedAtClose, 0);
    EXPECT_EQ(script.addsOnClosedDevice, 0);
}

class RecorderTest : public ::testing::Test {
protected:
    std::shared_ptr<WaveInScript> script = std::make_shared<WaveInScript>();
    ScopedWaveInScript use{script};
};

}  // namespace

TEST(FrameRecorder, FormatAndSizesAreFixed) {
    CFrameRecorder rec;
    EXPECT_EQ(rec.FrameLength, 30);
    EXPECT_EQ(rec.FrameSamples, 240);
    EXPECT_EQ(rec.FrameSize, 480);
    EXPECT_EQ(rec.WaveFormat.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(rec.WaveFormat.nChannels, 1);
    EXPECT_EQ(rec.WaveFormat.nSamplesPerSec, 8000u);
    EXPECT_EQ(rec.WaveFormat.nAvgBytesPerSec, 16000u);
    EXPECT_EQ(rec.WaveFormat.nBlockAlign, 2);
    EXPECT_EQ(rec.WaveFormat.wBitsPerSample, 16);
    EXPECT_EQ(rec.WaveFormat.cbSize, 0);
    ASSERT_EQ(rec.Headers.size(), 20u);
    for (auto &h : rec.Headers) EXPECT_EQ(h->dwBufferLength, 480u);
    EXPECT_FALSE(rec.Recording);
    EXPECT_EQ(rec.GetNextFrame(), nullptr);  // before the first Start
}

TEST_F(RecorderTest, DeliversExactlyTheRecordedFramesInOrder) {
    auto sound = WaveInScript::Ramp(5 * kFrame);
    script->SetSamples(sound);
    CFrameRecorder rec;
    ASSERT_TRUE(rec.Start(true));
    EXPECT_TRUE(rec.Recording);
    auto frames = takeFrames(rec, 5);
    ASSERT_EQ(frames.size(), 5u);
    for (const SoundFrame *f : frames) EXPECT_EQ(f->Size, 480u);
    EXPECT_EQ(joined(frames), sound);
    EXPECT_TRUE(rec.Stop());
    EXPECT_FALSE(rec.Recording);
    EXPECT_EQ(rec.GetNextFrame(), nullptr);  // after Stop, nothing left: null at once
    expectDevicesClean(*script);
    freeAll(frames);
}

// A consumer that falls behind still gets the oldest frame first.
TEST_F(RecorderTest, WaitingFramesComeOldestFirst) {
    auto sound = WaveInScript::Ramp(15 * kFrame);
    script->SetSamples(sound);
    CFrameRecorder rec;
    ASSERT_TRUE(rec.Start(true));
    waitDelivered(*script, 15 * kFrame);
    auto frames = takeFrames(rec, 15);
    ASSERT_EQ(frames.size(), 15u);
    EXPECT_EQ(joined(frames), sound);
    rec.Stop();
    freeAll(frames);
}

// The buffer being filled at Stop becomes a last, shorter frame; buffers
// handed back empty by the reset make no frame; waiting frames stay available
// after Stop and are dropped by the next Start.
TEST_F(RecorderTest, StopHandsOverThePartialBufferAndKeepsWaitingFrames) {
    auto sound = WaveInScript::Ramp(2 * kFrame + 100);
    script->SetSamples(sound);
    CFrameRecorder rec;
    ASSERT_TRUE(rec.Start(true));
    waitDelivered(*script, 2 * kFrame + 100);
    SoundFrame *first = rec.GetNextFrame();
    ASSERT_NE(first, nullptr);
    rec.Stop();
    expectDevicesClean(*script);

    std::vector<SoundFrame *> frames{first};
    while (SoundFrame *f = rec.GetNextFrame()) frames.push_back(f);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0]->Size, 480u);
    EXPECT_EQ(frames[1]->Size, 480u);
    EXPECT_EQ(frames[2]->Size, 200u);
    EXPECT_EQ(joined(frames), sound);
    freeAll(frames);

    // Left-over frames: available after Stop, gone after the next Start.
    ASSERT_TRUE(rec.Start(true));
    waitDelivered(*script, 2 * (2 * kFrame + 100));
    rec.Stop();
    script->SetSamples(WaveInScript::Ramp(kFrame, 500));
    ASSERT_TRUE(rec.Start(true));
    auto again = takeFrames(rec, 1);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(samplesOf(again[0]), WaveInScript::Ramp(kFrame, 500));
    rec.Stop();
    EXPECT_EQ(rec.GetNextFrame(), nullptr);
    freeAll(again);
    expectDevicesClean(*script);
}

TEST_F(RecorderTest, WithoutWaitingNullComesAtOnce) {
    CFrameRecorder rec;  // the script holds no sound: no frame ever comes
    ASSERT_TRUE(rec.Start(false));
    auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(rec.GetNextFrame(), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - begin,
              std::chrono::milliseconds(CFrameRecorder::FrameWaitMs));
    rec.Stop();
}

// A device that has gone quiet does not keep a waiting consumer forever.
TEST_F(RecorderTest, WaitingConsumerOfAQuietDeviceGetsNull) {
    script->SetSamples(WaveInScript::Ramp(kFrame));
    CFrameRecorder rec;
    ASSERT_TRUE(rec.Start(true));
    auto frames = takeFrames(rec, 1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(rec.GetNextFrame(), nullptr);
    EXPECT_EQ(rec.GetNextFrame(), nullptr);
    rec.Stop();
    freeAll(frames);
}

TEST_F(RecorderTest, FailedOpenLeavesTheRecorderIdleAndUsable) {
    script->FailOpen(-9985, "Device unavailable");
    script->SetSamples(WaveInScript::Ramp(kFrame));
    CFrameRecorder rec;
    EXPECT_FALSE(rec.Start(true));
    EXPECT_FALSE(rec.Recording);
    EXPECT_EQ(rec.WaveIn, nullptr);
    EXPECT_EQ(rec.GetNextFrame(), nullptr);
    EXPECT_TRUE(rec.Stop());

    script->FailOpen(0);
    ASSERT_TRUE(rec.Start(true));
    auto frames = takeFrames(rec, 1);
    EXPECT_EQ(frames.size(), 1u);
    rec.Stop();
    freeAll(frames);
    expectDevicesClean(*script);
}

TEST_F(RecorderTest, FailedStartClosesTheDeviceWithNothingQueued) {
    script->FailStart(7, "cannot start");
    CFrameRecorder rec;
    EXPECT_FALSE(rec.Start(true));
    EXPECT_FALSE(rec.Recording);
    EXPECT_EQ(script->opens, 1);
    expectDevicesClean(*script);
    script->FailStart(0);
    EXPECT_TRUE(rec.Start(true));
    rec.Stop();
    expectDevicesClean(*script);
}

// The recorder shows nothing itself (the core links no widgets): a device
// that fails reaches the caller as false from Start and the device's own text
// from LastError, also when Start runs on a worker.
TEST_F(RecorderTest, OpenFailureOnAWorkerGivesTheCallerTheDeviceText) {
    script->FailOpen(-9985, "Device unavailable");
    CFrameRecorder rec;
    std::atomic<bool> result{true};
    std::thread worker([&] { result = rec.Start(true); });
    worker.join();
    EXPECT_FALSE(result);
    EXPECT_FALSE(rec.Recording);
    EXPECT_EQ(rec.LastError(), "Device unavailable");
}

TEST_F(RecorderTest, StartFailureGivesTheDeviceTextAndAGoodStartClearsIt) {
    script->FailStart(3, "The device would not start");
    CFrameRecorder rec;
    EXPECT_FALSE(rec.Start(false));
    EXPECT_EQ(rec.LastError(), "The device would not start");
    EXPECT_EQ(script->opens, script->closes);
    EXPECT_EQ(script->queued, 0);

    script->FailStart(0);
    script->SetSamples(WaveInScript::Ramp(kFrame));
    ASSERT_TRUE(rec.Start(true));
    EXPECT_EQ(rec.LastError(), "");
    rec.Stop();
    expectDevicesClean(*script);
}

TEST_F(RecorderTest, StartWhileRecordingBeginsAFreshRecording) {
    script->SetSamples(WaveInScript::Ramp(3 * kFrame));
    CFrameRecorder rec;
    ASSERT_TRUE(rec.Start(true));
    waitDelivered(*script, 3 * kFrame);
    ASSERT_TRUE(rec.Start(true));
    auto frames = takeFrames(rec, 3);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(joined(frames), WaveInScript::Ramp(3 * kFrame));
    rec.Stop();
    freeAll(frames);
    expectDevicesClean(*script);
}

// Many recordings, each stopped while the device keeps filling buffers and
// frames are waiting: every recording's frames continue each other without a
// gap or a swap, and every buffer comes back so it can be queued again.
TEST_F(RecorderTest, ManyStartStopCyclesWithFramesInFlight) {
    const int period = 2001 * kFrame;  // the ramp repeats after this many samples
    script->SetSamples(WaveInScript::Ramp(period));
    script->SetRepeat(true);
    CFrameRecorder rec;
    for (int cycle = 0; cycle < 150; ++cycle) {
        ASSERT_TRUE(rec.Start(cycle % 2 == 0));
        auto frames = takeFrames(rec, 3);
        ASSERT_EQ(frames.size(), 3u) << "cycle " << cycle;
        rec.Stop();
        while (SoundFrame *f = rec.GetNextFrame()) frames.push_back(f);
        auto all = joined(frames);
        ASSERT_EQ(all, std::vector<int16_t>(WaveInScript::Ramp(static_cast<int>(all.size()))))
            << "cycle " << cycle;
        for (const SoundFrame *f : frames) ASSERT_GT(f->Size, 0u);
        freeAll(frames);
        ASSERT_EQ(script->queued, 0) << "cycle " << cycle;
        for (auto &h : rec.Headers) ASSERT_EQ(h->dwFlags & WHDR_INQUEUE, 0u);
    }
    expectDevicesClean(*script);
    EXPECT_EQ(script->opens, 150);
}

// The real-time pace: a consumer that keeps up gets the sound as recorded.
TEST_F(RecorderTest, RealTimeDeliveryKeepsTheSound) {
    auto sound = WaveInScript::Tone(8 * kFrame, 440.0, 8000.0);
    script->SetSamples(sound);
    script->SetPace(WaveInScript::Pace::RealTime);
    CFrameRecorder rec;
    ASSERT_TRUE(rec.Start(true));
    auto frames = takeFrames(rec, 8);
    rec.Stop();
    ASSERT_EQ(frames.size(), 8u);
    EXPECT_EQ(joined(frames), sound);
    freeAll(frames);
}

TEST(SoundBuffer, PeakOfSixteenAndEightBitSound) {
    EXPECT_EQ(GetSoundBufferPeak(nullptr, 16), 0);
    SoundBuffer empty;
    EXPECT_EQ(GetSoundBufferPeak(&empty, 16), 0);
    EXPECT_EQ(GetSoundBufferPeak(&empty, 8), 0);

    struct Case {
        std::vector<int16_t> samples;
        int peak;
    };
    const Case cases[] = {{{0, 0}, 0}, {{5, -7, 3}, 7}, {{-32768, 100}, 32768}, {{32767, -1}, 32767}};
    for (const Case &c : cases) {
        auto *buffer = new SoundBuffer;
        buffer->push_back(nullptr);  // null entries are skipped
        SoundFrame *f = NewSoundFrame(static_cast<uint32_t>(c.samples.size() * 2 + 1));
        std::memcpy(f->Data, c.samples.data(), c.samples.size() * 2);
        f->Data[c.samples.size() * 2] = 0x7F;  // an odd last byte is no sample
        f->Size = static_cast<uint32_t>(c.samples.size() * 2 + 1);
        buffer->push_back(f);
        EXPECT_EQ(GetSoundBufferPeak(buffer, 16), c.peak);
        FreeSoundBuffer(buffer);
    }

    // 8-bit: the largest raw byte, not centred on 128.
    auto *buffer = new SoundBuffer;
    for (std::vector<unsigned char> bytes : {std::vector<unsigned char>{128, 3, 200}, {255}, {0, 1}}) {
        SoundFrame *f = NewSoundFrame(static_cast<uint32_t>(bytes.size()));
        std::memcpy(f->Data, bytes.data(), bytes.size());
        f->Size = static_cast<uint32_t>(bytes.size());
        buffer->push_back(f);
    }
    EXPECT_EQ(GetSoundBufferPeak(buffer, 8), 255);
    (*buffer)[1]->Size = 0;  // only the first Size bytes count
    EXPECT_EQ(GetSoundBufferPeak(buffer, 8), 200);
    FreeSoundBuffer(buffer);
    FreeSoundBuffer(nullptr);
}

// Samples as doubles, frame after frame: null frames and an odd last byte are
// no samples, a full destination takes no more, a set stop flag ends the copy.
TEST(SoundBuffer, SamplesAsDoubles) {
    SoundBuffer buffer;
    const std::vector<int16_t> first = {1, -2, 32767}, second = {-32768, 400};
    for (const auto *samples : {&first, &second}) {
        buffer.push_back(nullptr);
        SoundFrame *f = NewSoundFrame(static_cast<uint32_t>(samples->size() * 2 + 1));
        std::memcpy(f->Data, samples->data(), samples->size() * 2);
        f->Data[samples->size() * 2] = 0x55;
        f->Size = static_cast<uint32_t>(samples->size() * 2 + 1);
        buffer.push_back(f);
    }
    EXPECT_EQ(GetSoundBufferSamples(buffer), 5);

    std::vector<double> out = {9.0};
    EXPECT_TRUE(AppendSoundBufferSamples(buffer, out));
    EXPECT_EQ(out, (std::vector<double>{9.0, 1.0, -2.0, 32767.0, -32768.0, 400.0}));

    double two[3] = {0.0, 0.0, 7.0};
    EXPECT_EQ(SoundFrameToDoubles(*buffer[1], two, 2), 2u);
    EXPECT_EQ(two[0], 1.0);
    EXPECT_EQ(two[1], -2.0);
    EXPECT_EQ(two[2], 7.0);

    std::atomic<bool> stop{true};
    std::vector<double> none;
    EXPECT_FALSE(AppendSoundBufferSamples(buffer, none, &stop));
    EXPECT_TRUE(none.empty());

    for (SoundFrame *f : buffer) FreeSoundFrame(f);
}
