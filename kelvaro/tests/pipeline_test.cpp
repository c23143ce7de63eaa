// The dialogs' worker pipeline, without any widget: the one record loop, the
// sample-to-vectors step and a dialog's worker.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "Pipeline.h"
#include "support/ScriptedWaveIn.h"

namespace {

// Runs RunRecordLoop against a scripted capture device and checks what its callbacks receive, what
// count it returns and whether the recorder has stopped. Two tests call the loop on their own
// thread, ending it by the stop flag or by the start callback's answer. The third runs it on a
// CDialogWorker and stops it from outside.
class PipelineTest : public ::testing::Test {
protected:
    void SetUp() override { script->SetPace(WaveInScript::Pace::AsFastAsQueued); }

    std::shared_ptr<WaveInScript> script = std::make_shared<WaveInScript>();
    // Members are built in declaration order, so the script must come before this line, which
    // reads it; the recorder, declared last, is destroyed first.
    ScopedWaveInScript use{script};
    CFrameRecorder recorder;
};

TEST_F(PipelineTest, RecordLoopHandsEveryFrameOverInOrderWithItsCount) {
    const std::vector<int16_t> ramp = WaveInScript::Ramp(5 * recorder.FrameSamples);
    script->SetSamples(ramp);
    std::atomic<bool> stop{false};
    SRecordStart seen;
    SoundBuffer sound;
    std::vector<long> counts;
    const long taken = RunRecordLoop(
        recorder, stop,
        [&](const SRecordStart &start) {
            seen = start;
            return true;
        },
        [&](SoundFrame *frame, long count) {
            // The frame now belongs to the test, which frees it at the end, after comparing its
            // samples.
            sound.push_back(frame);
            counts.push_back(count);
            if (count == 5) stop = true;
        });
    EXPECT_EQ(taken, 5);
    EXPECT_TRUE(seen.Started);
    EXPECT_EQ(seen.DeviceError, "");
    EXPECT_EQ(counts, (std::vector<long>{1, 2, 3, 4, 5}));
    std::vector<int16_t> got(size_t(GetSoundBufferSamples(sound)));
    size_t at = 0;
    for (const SoundFrame *f : sound) {
        std::memcpy(got.data() + at, f->Data, f->Size);
        // Size counts bytes but `at` counts 16-bit samples: a frame of 480 bytes moves it on by
        // 240.
        at += f->Size / 2;
    }
    EXPECT_EQ(got, ramp);
    EXPECT_FALSE(recorder.Recording);  // the loop stopped the recorder
    EXPECT_EQ(script->opens, script->closes);
    for (SoundFrame *f : sound) FreeSoundFrame(f);
}

TEST_F(PipelineTest, RecordLoopTellsAFailedStartAndEndsWhenAsked) {
    script->FailOpen(-9985, "Device unavailable");
    std::atomic<bool> stop{false};
    SRecordStart seen;
    int frames = 0;
    const long taken = RunRecordLoop(
        recorder, stop,
        [&](const SRecordStart &start) {
            seen = start;
            // Nothing sets `stop` in this test, so this answer alone has to end the loop.
            return false;  // as real-time identification: the run ends
        },
        [&](SoundFrame *frame, long) {
            ++frames;
            FreeSoundFrame(frame);
        });
    EXPECT_EQ(taken, 0);
    EXPECT_EQ(frames, 0);
    EXPECT_FALSE(seen.Started);
    EXPECT_EQ(seen.DeviceError, "Device unavailable");
    EXPECT_FALSE(recorder.Recording);
}

TEST_F(PipelineTest, StopWakesALoopWhoseDeviceIsQuiet) {
    script->SetSamples({});  // the device delivers nothing
    std::atomic<bool> stop{false};
    CDialogWorker worker;
    // No loop can return -1, so the 0 expected below shows that the loop returned and stored its
    // count.
    std::atomic<long> taken{-1};
    worker.Start([&] { taken = RunRecordLoop(recorder, stop, nullptr, nullptr); });
    ASSERT_TRUE(worker.Active());
    StopRecordLoop(stop, &recorder, worker);
    // The worker's lambda holds references to this test's locals, and `taken` is final only after
    // this wait.
    worker.Wait();  // a join: returns once the loop has ended
    EXPECT_FALSE(worker.Active());
    EXPECT_EQ(taken, 0);
    EXPECT_FALSE(recorder.Recording);
}

}  // namespace
