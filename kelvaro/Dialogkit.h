// Pieces the recording and recognition dialogs share: a worker thread that
// belongs to its dialog, the logo picture and the glyphs of the bitmap buttons.
#ifndef KELVARO_DIALOGKIT_H
#define KELVARO_DIALOGKIT_H

#include <atomic>
#include <functional>
#include <thread>

#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "Srecorder.h"
#include "Windowthread.h"

class QLabel;
class QProgressBar;

// One worker thread of a dialog. The dialog starts it, can always ask whether
// it still runs, and waits for it before anything the worker uses goes away.
class CDialogWorker {
public:
    CDialogWorker() = default;
    // Waits for a thread still running (without processing events: by then
    // the dialog has stopped it).
    ~CDialogWorker();
    CDialogWorker(const CDialogWorker &) = delete;
    CDialogWorker &operator=(const CDialogWorker &) = delete;

    // Starts fn on a new thread. A thread of an earlier start is waited for
    // first (see Wait). Window thread only.
    void Start(std::function<void()> fn);
    // True from Start until fn has returned.
    bool Active() const { return active_.load(); }
    // Window thread: waits until fn has returned and joins the thread. The
    // window thread's queued work keeps running meanwhile, so a worker that
    // waits on the window thread (a message box, a blocking call) can go on;
    // the work the worker queued before it ended has run when Wait returns.
    // The caller sets the worker's stop flag first.
    void Wait();

private:
    std::thread thread_;
    std::atomic<bool> active_{false};
};

// Runs fn on the window thread later, unless the widget is gone by then.
// Callable from any thread; `guard` is created on the window thread.
template <class W, class F>
void PostToForm(const QPointer<W> &guard, F fn) {
    QPointer<W> copy = guard;
    runOnWindowThread([copy, fn]() mutable {
        if (!copy.isNull()) fn();
    });
}

// The body of a dialog's recording worker (worker thread). Starts the
// recorder waiting for frames, runs `started`, then until `stop` is set
// appends every frame the recorder gives to `sound` and runs `progress` with
// the number of frames taken so far; at the end stops the recorder. The
// callbacks run on the worker thread, so work on controls goes through
// PostToForm. Returns the number of frames taken.
// `onFrame`, when given, sees every frame before it is kept (worker thread).
long RunRecordLoop(CFrameRecorder &recorder, SoundBuffer &sound, const std::atomic<bool> &stop,
                   const std::function<void()> &started, const std::function<void(long)> &progress,
                   const std::function<void(const SoundFrame &)> &onFrame = {});

// A stop button of a recording dialog: sets `stop` and wakes the recording
// worker when it waits for a frame. Window thread.
void StopRecordLoop(std::atomic<bool> &stop, CFrameRecorder *recorder, const CDialogWorker &worker);

// Window thread: shows the recorded-length label and readies the bar for up to
// `maximum` frames.
void ShowRecordStarted(QLabel *sizeLabel, QProgressBar *bar, int maximum);
// Window thread: the recorded length of `frames` frames in the label, and the
// bar one step further (never past its maximum).
void ShowRecordedLength(QLabel *sizeLabel, QProgressBar *bar, long frames, int frameLengthMs);

// A label at (x, y), w x h; one taller than a line wraps its words and sits at
// the top left.
QLabel *MakeLabel(QWidget *parent, const QString &text, int x, int y, int w, int h = 17);
// A wizard page's progress bar: 294 x 18 at (12, y), no text, 0 of 0..100.
QProgressBar *MakeBar(QWidget *parent, int y);
// Moves the bar `by` further, never past its maximum.
void StepIt(QProgressBar *bar, int by = 1);

// The picture at the left of the wizards: 100 x 320.
QPixmap MakeLogoPixmap();

enum class TGlyph { Record, Stop, Pause };
// A 16 x 16 glyph for a bitmap button.
QPixmap MakeGlyph(TGlyph glyph);

// Text of a recorded length: "%.1f s" of frames x frameLengthMs x 0.001.
QString FormatSeconds(long frames, int frameLengthMs);

#endif
