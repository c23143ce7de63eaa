// The dialogs' worker pipeline, without any widget: the one record loop, the
// sample-to-vectors step and a dialog's worker.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "Pipeline.h"
#include "support/ScriptedWaveIn.h"
#include "support/Voices.h"

namespace {

class PipelineTest : public ::testing::Test {
protected:
    void SetUp() override { script->SetPace(WaveInScript::Pace::AsFastAsQueued); }

    std::shared_ptr<WaveInScript> script = std::make_shared<WaveInScript>();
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
    std::atomic<long> taken{-1};
    worker.Start([&] { taken = RunRecordLoop(recorder, stop, nullptr, nullptr); });
    ASSERT_TRUE(worker.Active());
    StopRecordLoop(stop, &recorder, worker);
    worker.Wait();  // a join: returns once the loop has ended
    EXPECT_FALSE(worker.Active());
    EXPECT_EQ(taken, 0);
    EXPECT_FALSE(recorder.Recording);
}

// The wizards' step: a vector every frame shift where all of the frame was
// recorded, progress by the shift after each frame.
TEST(SampleToVectors, OneVectorPerWholeFrameAndProgressByTheShift) {
    CSREngine engine;
    const std::vector<int16_t> voice = wftest::VoiceOf(0, 10, 1);  // 2400 samples
    SoundBuffer sound;
    for (size_t at = 0; at < voice.size(); at += 240) {
        SoundFrame *frame = NewSoundFrame(480);
        frame->Size = 480;
        std::memcpy(frame->Data, voice.data() + at, 480);
        sound.push_back(frame);
    }
    std::atomic<bool> stop{false};
    int steps = 0, advanced = 0;
    FVectorSet vectors = SampleToVectors(&engine, 8000, sound, stop, [&](int shift) {
        ++steps;
        advanced += shift;
    });
    ASSERT_NE(vectors, nullptr);
    EXPECT_EQ(engine.FrameShift(), 160);
    EXPECT_EQ(fvsGetVectorSize(vectors), CSREngine::FeatureDimension);
    // Frames start at 0, 160, ..., 2080: the one at 2240 would run past the end.
    EXPECT_EQ(fvsGetSize(vectors), 14);
    EXPECT_EQ(steps, 14);
    EXPECT_EQ(advanced, 14 * 160);
    fvsDestroy(vectors);

    // A stop request before the copy: nothing is extracted.
    stop = true;
    EXPECT_EQ(SampleToVectors(&engine, 8000, sound, stop, nullptr), nullptr);
    stop = false;
    EXPECT_EQ(SampleToVectors(nullptr, 8000, sound, stop, nullptr), nullptr);
    for (SoundFrame *f : sound) FreeSoundFrame(f);
}

}  // namespace
