// Pieces the recording and recognition dialogs share on top of the core's
// worker pipeline: posting work to a form, the device error box, progress
// labels and bars, the logo picture and the glyphs of the bitmap buttons.
#ifndef KELVARO_DIALOGKIT_H
#define KELVARO_DIALOGKIT_H

#include <functional>

#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

class QDialog;
class QPushButton;

#include "Pipeline.h"
#include "Srecorder.h"
#include "Windowthread.h"

class CLogger;
class QLabel;
class QPainter;
class QPaintEvent;
class QProgressBar;

// What a recording or recognition dialog borrows from the main window for
// its whole life: the engine, the recorder and the log (may be null: then
// the dialog logs nothing). Given to the dialog's constructor.
struct SDialogTools {
    CSREngine *Engine = nullptr;
    CFrameRecorder *Recorder = nullptr;
    CLogger *Log = nullptr;
};

// A plain drawing surface whose painting is done by its form.
class TPaintBox : public QWidget {
    Q_OBJECT
public:
    explicit TPaintBox(QWidget *parent) : QWidget(parent) {}
    std::function<void(QPainter &, const QRect &)> OnPaint;

protected:
    void paintEvent(QPaintEvent *event) override;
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

// The record loop's `started` callback of a dialog: when the device failed to
// open or start, writes the device's text to the log (may be null) and queues
// the box "Error opening recording device" with it for the window thread.
// Returns whether the device started, so a failed start ends the recording
// and the dialog's controls come back at once. Any thread.
bool ReportRecordStart(const SRecordStart &start, CLogger *log);
// The record loop's `stalled` callback of a dialog: the reason to the log and
// in the box "Recording error". Any thread.
std::function<void(const std::string &)> ReportRecordStall(CLogger *log);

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
// A 49 x 25 button at (x, y) showing the glyph, with the tip when one is
// given; Enter in the dialog does not press it.
QPushButton *MakeBitmapButton(QWidget *parent, TGlyph glyph, int x, int y, const QString &tip = QString());

// The frame the wizards and the real-time window share: the title, 442 x 373
// (it may grow; a size grip shows it) and the logo at the left (100 x 320 at
// 8, 8), whose label it returns. Their pages go at (116, 8), 318 x 320.
QLabel *MakeWizardFrame(QDialog *dialog, const QString &title);

// Text of a recorded length: "%.1f s" of frames x frameLengthMs x 0.001.
QString FormatSeconds(long frames, int frameLengthMs);

#endif
