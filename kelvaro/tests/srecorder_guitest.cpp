// The recorder's device error box: shown on the window thread with the
// device's own text, also when Start runs on a worker, and Start returns only
// once the box was answered.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <atomic>
#include <thread>

#include "Srecorder.h"
#include "Windowthread.h"
#include "support/FakeMessages.h"
#include "support/ScriptedWaveIn.h"

namespace {

// Records which thread each box was presented on, keeps it open for a while
// (the user reading it) and notes whether Start returned meanwhile.
class ThreadCheckingMessages : public FakeMessages {
public:
    explicit ThreadCheckingMessages(const std::atomic<bool> &startReturned) : returned_(startReturned) {}
    QMessageBox::StandardButton present(const MessageRequest &r) override {
        onWindow = onWindowThread();
        QTest::qWait(100);
        returnedWhileOpen = returned_.load();
        return FakeMessages::present(r);
    }
    std::atomic<bool> onWindow{false};
    std::atomic<bool> returnedWhileOpen{false};

private:
    const std::atomic<bool> &returned_;
};

}  // namespace

TEST(FrameRecorderGui, OpenFailureFromAWorkerShowsTheDeviceTextOnTheWindowThread) {
    auto script = std::make_shared<WaveInScript>();
    script->FailOpen(-9985, "Device unavailable");
    ScopedWaveInScript use(script);
    std::atomic<bool> done{false};
    ThreadCheckingMessages messages(done);

    CFrameRecorder rec;
    std::atomic<bool> result{true};
    std::thread worker([&] {
        result = rec.Start(true);
        done = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 10000));
    worker.join();
    EXPECT_FALSE(messages.returnedWhileOpen);

    EXPECT_FALSE(result);
    EXPECT_FALSE(rec.Recording);
    EXPECT_TRUE(messages.onWindow);
    auto shown = messages.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, QString("Error opening recording device"));
    EXPECT_EQ(shown[0].text, QString("Device unavailable"));
    EXPECT_EQ(shown[0].icon, QMessageBox::Critical);
    EXPECT_EQ(shown[0].parent, nullptr);
}

TEST(FrameRecorderGui, StartFailureOnTheWindowThreadShowsTheBoxToo) {
    auto script = std::make_shared<WaveInScript>();
    script->FailStart(3, "The device would not start");
    ScopedWaveInScript use(script);
    FakeMessages messages;

    CFrameRecorder rec;
    EXPECT_FALSE(rec.Start(false));
    auto shown = messages.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, QString("Error opening recording device"));
    EXPECT_EQ(shown[0].text, QString("The device would not start"));
    EXPECT_EQ(script->opens, script->closes);
    EXPECT_EQ(script->queued, 0);
}

TEST(FrameRecorderGui, SuccessfulStartShowsNoBox) {
    auto script = std::make_shared<WaveInScript>();
    script->SetSamples(WaveInScript::Ramp(240));
    ScopedWaveInScript use(script);
    FakeMessages messages;
    CFrameRecorder rec;
    ASSERT_TRUE(rec.Start(true));
    rec.Stop();
    EXPECT_TRUE(messages.shown().empty());
}
