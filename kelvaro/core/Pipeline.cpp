/*
 * Runs recording work on a dialog's own thread. CDialogWorker owns the thread, and RunRecordLoop
 * takes frames from the recorder and passes their ownership on until the shared stop flag is set
 * or the device stalls. To end a recording, StopRecordLoop comes first and Wait after it, since
 * Wait only joins and does not ask the loop to stop.
 */
#include "Pipeline.h"

#include <chrono>
#include <vector>

#include <QCoreApplication>
#include <QEvent>

#include "Windowthread.h"

CDialogWorker::~CDialogWorker() {
    if (thread_.joinable()) thread_.join();
}

void CDialogWorker::Start(std::function<void()> fn) {
    Wait();
    // Set before the thread exists; set afterwards, it could overwrite the false of a function
    // that returned at once.
    active_ = true;
    thread_ = std::thread([this, fn = std::move(fn)] {
        fn();
        active_ = false;
    });
}

void CDialogWorker::Wait() {
    if (!thread_.joinable()) return;
    thread_.join();
    // What the worker queued for the window thread before it ended.
    if (onWindowThread()) QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
}

long RunRecordLoop(CFrameRecorder &recorder, const std::atomic<bool> &stop,
                   const std::function<bool(const SRecordStart &)> &started,
                   const std::function<void(SoundFrame *, long)> &onFrame,
                   const std::function<void(const std::string &)> &stalled) {
    using Clock = std::chrono::steady_clock;
    SRecordStart result;
    result.Started = recorder.Start(true);
    if (!result.Started) result.DeviceError = recorder.LastError();
    // Without a started callback the loop goes on even after a failed start, and then polls until
    // stop is set, because the stall check applies only to a started device.
    const bool goOn = started ? started(result) : true;
    long count = 0;
    Clock::time_point lastFrame = Clock::now();
    while (goOn && !stop) {
        SoundFrame *frame = recorder.GetNextFrame();
        if (frame == nullptr) {
            const int limitMs = count == 0 ? RecordFirstFrameMs : RecordStallMs;
            if (stalled && result.Started && !stop &&
                Clock::now() - lastFrame >= std::chrono::milliseconds(limitMs)) {
                stalled("No sound came from the recording device for " + std::to_string(limitMs / 1000) +
                        " s; the recording was stopped");
                break;
            }
            // No frame now (or the device did not start): ask again.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        lastFrame = Clock::now();
        ++count;
        // The loop owns the frame until onFrame takes it, so without a callback it must be freed
        // here.
        if (onFrame)
            onFrame(frame, count);
        else
            FreeSoundFrame(frame);
    }
    recorder.Stop();
    return count;
}

std::function<void(SoundFrame *, long)> AppendTo(SoundBuffer &sound) {
    // Holds a reference to the buffer, which must outlive the returned function.
    return [&sound](SoundFrame *frame, long) { sound.push_back(frame); };
}

void StopRecordLoop(std::atomic<bool> &stop, CFrameRecorder *recorder, const CDialogWorker &worker) {
    // The flag is set before the wake, so the woken loop finds it set and ends.
    stop = true;
    if (recorder != nullptr && worker.Active()) recorder->WakeConsumer();
}
