// The worker pipeline the recording and recognition dialogs share: a worker
// thread that belongs to its dialog, the one record loop (a per-frame
// callback does each dialog's own work), and the one step from a recorded
// sample to its feature vectors.
//
// No widgets here: a callback that changes a control hands the work to the
// window thread itself (runOnWindowThread, Windowthread.h).
#ifndef KELVARO_PIPELINE_H
#define KELVARO_PIPELINE_H

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "Srecorder.h"
#include "Srengine.h"
#include "fvector/fvector.h"

// One worker thread of a dialog. The dialog starts it, can always ask whether
// it still runs, and waits for it before anything the worker uses goes away.
// A worker never waits for the window thread (it only queues work there), so
// the window thread may block in Wait.
class CDialogWorker {
public:
    CDialogWorker() = default;
    // Joins a thread still running (by then the dialog has stopped it).
    ~CDialogWorker();
    CDialogWorker(const CDialogWorker &) = delete;
    CDialogWorker &operator=(const CDialogWorker &) = delete;

    // Starts fn on a new thread. A thread of an earlier start is waited for
    // first (see Wait). Window thread only.
    void Start(std::function<void()> fn);
    // True from Start until fn has returned.
    bool Active() const { return active_.load(); }
    // Waits until fn has returned (a join; the caller sets the worker's stop
    // flag first). Called on the window thread, it then runs the work the
    // worker queued there before it ended, so the dialog shows the worker's
    // last state when Wait returns.
    void Wait();

private:
    std::thread thread_;
    std::atomic<bool> active_{false};
};

// How the recorder's start went, as the record loop tells its `started`
// callback.
struct SRecordStart {
    bool Started = false;
    std::string DeviceError;  // the device's own text when Started is false
};

// The record loop, the body of every recording worker (worker thread):
//  1. starts the recorder waiting for frames and runs started(result); when
//     the start failed and started returns false, the loop ends here (the
//     recorder is stopped all the same);
//  2. until `stop` is set: takes the recorder's next frame (none now: asks
//     again) and hands it to onFrame with the number of frames taken so far,
//     including this one; onFrame owns the frame from then on;
//  3. stops the recorder.
// With `stalled` given, a started recording that goes RecordStallMs without a
// frame (the device or its sound server is gone) ends the loop after
// stalled(text) was called with the reason; before the first frame the device
// gets RecordFirstFrameMs, since a sound server may take over a second to
// start a capture stream.
// Returns the number of frames taken. The callbacks run on the worker thread.
constexpr int RecordStallMs = 1000;
constexpr int RecordFirstFrameMs = 3000;
long RunRecordLoop(CFrameRecorder &recorder, const std::atomic<bool> &stop,
                   const std::function<bool(const SRecordStart &)> &started,
                   const std::function<void(SoundFrame *frame, long count)> &onFrame,
                   const std::function<void(const std::string &reason)> &stalled = {});

// Appends every frame the loop takes to `sound` (which owns them).
std::function<void(SoundFrame *, long)> AppendTo(SoundBuffer &sound);

// A stop button of a recording dialog: sets `stop` and wakes the recording
// worker when it waits for a frame. Window thread.
void StopRecordLoop(std::atomic<bool> &stop, CFrameRecorder *recorder, const CDialogWorker &worker);

#endif
