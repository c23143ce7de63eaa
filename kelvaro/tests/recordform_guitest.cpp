// The record-sound dialog, driven through its buttons with a scripted
// capture device.
#include <memory>

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include "support/FakeMessages.h"
#include "Levelbar.h"
#include "Recordform.h"
#include "support/ScriptedWaveIn.h"
#include "support/WorkflowSupport.h"

using wftest::WaitUntil;

namespace {

class RecordFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        script->SetPace(WaveInScript::Pace::AsFastAsQueued);
        form.PrepareRecording(sound.get());
    }
    void TearDown() override {
        form.close();
        FreeSoundBuffer(sound.release());
    }

    // Opens the dialog, records until `frames` frames are counted, stops.
    void RecordFrames(int frames) {
        form.show();
        QTest::mouseClick(form.RecBtn, Qt::LeftButton);
        const QString count = QString::number(frames);
        ASSERT_TRUE(WaitUntil([&] { return form.SizeFramesLabel->text() == count; }));
        QTest::mouseClick(form.StopBtn, Qt::LeftButton);
        ASSERT_TRUE(WaitUntil([&] { return !form.isVisible(); }));
    }

    FakeMessages messages;
    std::shared_ptr<WaveInScript> script = std::make_shared<WaveInScript>();
    ScopedWaveInScript useScript{script};
    CFrameRecorder recorder;
    std::unique_ptr<SoundBuffer> sound = std::make_unique<SoundBuffer>();
    TRecForm form{&recorder};
};

TEST_F(RecordFormTest, ShowsTheFormatAndEmptyStatisticsWhenShown) {
    form.show();
    EXPECT_EQ(form.windowTitle(), "Record sound");
    EXPECT_EQ(form.SampleRateLabel->text(), "8000 Hz");
    EXPECT_EQ(form.SampleSizeLabel->text(), "16 bits");
    EXPECT_EQ(form.SizeMsLabel->text(), "0.0 s");
    EXPECT_EQ(form.SizeFramesLabel->text(), "0");
    EXPECT_TRUE(form.RecBtn->isEnabled());
}

TEST_F(RecordFormTest, HundredFramesReadThreeSecondsAndTheBufferHoldsThemInOrder) {
    script->SetSamples(WaveInScript::Ramp(100 * 240));
    RecordFrames(100);
    EXPECT_EQ(form.SizeMsLabel->text(), "3.0 s");
    EXPECT_EQ(form.SizeFramesLabel->text(), "100");
    ASSERT_EQ(sound->size(), 100u);
    // The ramp continues across frames: frame k starts with sample 240 k.
    for (size_t k = 0; k < sound->size(); ++k) {
        const SoundFrame *frame = (*sound)[k];
        ASSERT_EQ(frame->Size, 480u);
        const int16_t first = int16_t(frame->Data[0] | frame->Data[1] << 8);
        EXPECT_EQ(first, int16_t((240 * k) % 2001) - 1000) << "frame " << k;
    }
    EXPECT_FALSE(recorder.Recording);
    EXPECT_TRUE(form.RecBtn->isEnabled());
}

TEST_F(RecordFormTest, AnAllZeroFrameLeavesEveryBarAtZero) {
    script->SetSamples(std::vector<int16_t>(240, 0));
    RecordFrames(1);
    ASSERT_EQ(form.Bars.size(), 240u);
    for (int bar : form.Bars) EXPECT_EQ(bar, 0);
}

TEST_F(RecordFormTest, BarsAreRelativeToEachBarsOwnPeak) {
    // 1250 Hz is bar 8 (156.25 Hz apart). The first frame puts every bar
    // with any magnitude at 25; a second frame at half the amplitude halves
    // bar 8 against its peak.
    std::vector<int16_t> samples = WaveInScript::Tone(240, 1250.0, 8000.0);
    const std::vector<int16_t> half = WaveInScript::Tone(240, 1250.0, 4000.0);
    script->SetSamples(samples);
    RecordFrames(1);
    ASSERT_EQ(form.Bars.size(), 240u);
    EXPECT_EQ(form.Bars[8], 25);
    for (size_t i = 0; i < 52; ++i) EXPECT_TRUE(form.Bars[i] == 25 || form.Bars[i] == 0) << i;
    for (size_t i = 52; i < form.Bars.size(); ++i) EXPECT_EQ(form.Bars[i], 0) << i;

    samples.insert(samples.end(), half.begin(), half.end());
    script->SetSamples(samples);
    FreeSoundBuffer(sound.release());
    sound = std::make_unique<SoundBuffer>();
    form.Sound = sound.get();
    RecordFrames(2);
    EXPECT_EQ(form.Bars[8], 12);
}

TEST_F(RecordFormTest, StoppingBeforeAnyFrameLeavesTheBufferEmptyAndCloses) {
    script->SetSamples({});
    form.show();
    QTest::mouseClick(form.RecBtn, Qt::LeftButton);
    EXPECT_FALSE(form.RecBtn->isEnabled());
    QTest::mouseClick(form.StopBtn, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return !form.isVisible(); }));
    EXPECT_TRUE(sound->empty());
    EXPECT_FALSE(form.Recording());
    EXPECT_FALSE(recorder.Recording);
}

TEST_F(RecordFormTest, ClosingTheWindowWhileRecordingStopsAndWaitsForTheWorker) {
    script->SetSamples(WaveInScript::Ramp(2400));
    script->SetRepeat(true);
    script->SetPace(WaveInScript::Pace::RealTime);
    form.show();
    QTest::mouseClick(form.RecBtn, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return form.SizeFramesLabel->text().toInt() >= 3; }));
    form.close();
    // Closing returned only after the worker ended: nothing records any more
    // and the buffer is complete.
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(form.Recording());
    EXPECT_FALSE(recorder.Recording);
    const size_t frames = sound->size();
    EXPECT_GE(frames, 3u);
    wftest::Pump(100);
    EXPECT_EQ(sound->size(), frames);
    EXPECT_EQ(script->queuedAtClose.load(), 0);
}

TEST_F(RecordFormTest, ShowingAgainAfterARecordingStartsFresh) {
    script->SetSamples(WaveInScript::Ramp(5 * 240));
    RecordFrames(5);
    FreeSoundBuffer(sound.release());
    sound = std::make_unique<SoundBuffer>();
    form.Sound = sound.get();
    form.show();
    EXPECT_EQ(form.SizeMsLabel->text(), "0.0 s");
    EXPECT_EQ(form.SizeFramesLabel->text(), "0");
    QTest::mouseClick(form.RecBtn, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return form.SizeFramesLabel->text() == "5"; }));
    QTest::mouseClick(form.StopBtn, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return !form.isVisible(); }));
    EXPECT_EQ(sound->size(), 5u);
}

// A device that fails to open is reported (on the window thread, without
// owner) and ends the recording at once: the dialog closes with nothing
// recorded and its Record button usable, without waiting for Stop.
TEST_F(RecordFormTest, ADeviceThatFailsToOpenShowsTheBoxAndEndsTheRecording) {
    script->FailOpen(-9985, "Device unavailable");
    form.show();
    QTest::mouseClick(form.RecBtn, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return messages.shown().size() == 1u; }));
    const MessageRequest box = messages.shown()[0];
    EXPECT_EQ(box.caption, QString("Error opening recording device"));
    EXPECT_EQ(box.text, QString("Device unavailable"));
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.parent, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return !form.isVisible() && !form.Recording(); }));
    EXPECT_TRUE(form.RecBtn->isEnabled());
    EXPECT_TRUE(sound->empty());
    EXPECT_EQ(messages.shown().size(), 1u);
}

// A device that stops delivering sound mid-recording (5 frames, then
// nothing) ends the recording after about a second with a box; what came
// before is kept.
TEST_F(RecordFormTest, ADeviceThatGoesQuietEndsTheRecordingWithABox) {
    script->SetSamples(WaveInScript::Ramp(5 * 240));
    form.show();
    QTest::mouseClick(form.RecBtn, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return !form.isVisible(); }));
    ASSERT_EQ(messages.shown().size(), 1u);
    EXPECT_EQ(messages.shown()[0].caption, QString("Recording error"));
    EXPECT_TRUE(messages.shown()[0].text.startsWith("No sound came from the recording device"));
    EXPECT_FALSE(form.Recording());
    EXPECT_TRUE(form.RecBtn->isEnabled());
    EXPECT_EQ(sound->size(), 5u);
}

TEST(RecordFormPaint, DrawsTheGridAndStacksSquaresFromTheBottom) {
    TRecForm form(nullptr);
    form.Bars = {0, 3, 25};
    const QImage image = form.FreqPaintBox->grab().toImage();
    const int h = form.FreqPaintBox->height();
    ASSERT_EQ(form.FreqPaintBox->width(), 237);
    ASSERT_EQ(h, 151);
    const QColor green(0, 128, 0), lime(0, 255, 0), black(0, 0, 0);
    EXPECT_EQ(image.pixelColor(0, 0), green);
    EXPECT_EQ(image.pixelColor(7, 5), green);   // a grid line
    EXPECT_EQ(image.pixelColor(7, 7), black);   // inside a cell
    // Bar 0 is empty; bar 1 (value 3) is two squares; bar 2 is 24 squares.
    EXPECT_EQ(image.pixelColor(1, h - 2), black);
    EXPECT_EQ(image.pixelColor(6, h - 2), lime);
    EXPECT_EQ(image.pixelColor(6, h - 7), lime);
    EXPECT_EQ(image.pixelColor(6, h - 12), black);
    EXPECT_EQ(image.pixelColor(11, h - 2 - 5 * 23), lime);
    EXPECT_EQ(image.pixelColor(11, h - 2 - 5 * 24), black);
}

}  // namespace

namespace {

TEST_F(RecordFormTest, PauseKeepsNoFramesUntilResumedAndTheMeterShowsTheLevel) {
    script->SetPace(WaveInScript::Pace::RealTime);  // a frame every 30 ms
    script->SetSamples(WaveInScript::Tone(8000 * 20, 440, 3277));  // -20 dBFS
    form.show();
    EXPECT_FALSE(form.PauseBtn->isEnabled());
    QTest::mouseClick(form.RecBtn, Qt::LeftButton);
    EXPECT_TRUE(form.PauseBtn->isEnabled());
    ASSERT_TRUE(WaitUntil([&] { return form.SizeFramesLabel->text().toInt() >= 5; }));
    QTest::mouseClick(form.PauseBtn, Qt::LeftButton);
    EXPECT_TRUE(form.Paused);
    EXPECT_TRUE(form.PauseBtn->isChecked());
    EXPECT_EQ(form.PauseBtn->toolTip(), "Resume");
    wftest::Pump(60);  // frames that were on their way
    const QString heldFrames = form.SizeFramesLabel->text();
    const long delivered = script->samplesDelivered.load();
    wftest::Pump(300);  // ten frames' time: the device goes on, nothing is kept
    EXPECT_EQ(form.SizeFramesLabel->text(), heldFrames);
    EXPECT_GT(script->samplesDelivered.load(), delivered + 5 * 240);
    EXPECT_NEAR(form.LevelMeter->PeakDb(), -20.0, 0.5);  // the meter still listens

    QTest::mouseClick(form.PauseBtn, Qt::LeftButton);  // resume
    EXPECT_FALSE(form.Paused);
    ASSERT_TRUE(WaitUntil([&] { return form.SizeFramesLabel->text().toInt() >= heldFrames.toInt() + 3; }));
    QTest::mouseClick(form.StopBtn, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return !form.isVisible(); }));
    // Only the frames recorded while not paused are in the sound.
    const long kept = static_cast<long>(sound->size());
    EXPECT_EQ(form.SizeFramesLabel->text().toLong(), kept);
    EXPECT_LT(kept * 240, script->samplesDelivered.load() - 5 * 240);
    EXPECT_FALSE(form.PauseBtn->isEnabled());
}

}  // namespace
