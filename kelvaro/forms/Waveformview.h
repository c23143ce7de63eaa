// The waveform view: a sound's samples drawn on a black canvas with a time
// ruler in seconds above it, a horizontal scroll bar below it, zoom buttons,
// and a play cursor.
//
// Zoom is in whole samples per pixel column. At 1 sample per pixel every
// sample is a point and consecutive points are joined; at coarser zoom each
// column shows the smallest and largest sample of its stretch. A newly shown
// sound is fitted to the window. The wheel scrolls; Ctrl+wheel zooms around
// the sample under the mouse. The scroll bar moves in steps of 30 pixel
// columns (30 samples at 1 sample per pixel), and its last position shows the
// end of the sound.
//
// Samples are read through a CSampleSource, a stretch at a time; the view
// never needs the whole sound as one array. Window thread only.
#ifndef KELVARO_WAVEFORMVIEW_H
#define KELVARO_WAVEFORMVIEW_H

#include <functional>
#include <memory>

#include <QWidget>

#include "Dialogkit.h"  // TPaintBox
#include "Samplesource.h"

class QPainter;
class QScrollBar;
class QToolButton;

// Draws `source` into a canvas of `size`: black background, a green centre
// line across `clip`, the waveform in lime from sample `offset` on. A sample s
// is drawn at row H × 0.5 − y with y = s ÷ peak × (H × 0.5 − 1) cut toward zero
// (8-bit samples are taken as s − 128). Nothing but the background and the
// centre line when peak is 0 or offset is past the end.
void DrawWaveform(QPainter &canvas, const QSize &size, const QRect &clip,
                  const CSampleSource &source, long offset, int samplesPerPixel, int peak);

// The time ruler above the waveform: ticks and labels in seconds.
class TTimeRuler : public QWidget {
    Q_OBJECT
public:
    explicit TTimeRuler(QWidget *parent = nullptr);
    // What the canvas below shows: from sample `offset` on, samplesPerPixel
    // per column, `rate` samples a second; cursor < 0 hides the cursor mark.
    void SetView(long offset, int samplesPerPixel, long rate, long cursor);
    // The seconds between labelled ticks for the current view.
    double TickSeconds() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    long offset_ = 0;
    int samplesPerPixel_ = 1;
    long rate_ = 8000;
    long cursor_ = -1;
};

class TWaveformView : public QWidget {
    Q_OBJECT
public:
    explicit TWaveformView(QWidget *parent = nullptr);

    // Controls, built once.
    QToolButton *ZoomInButton;
    QToolButton *ZoomOutButton;
    QToolButton *ZoomFitButton;
    QToolButton *ZoomOneButton;  // 1 sample per pixel
    TTimeRuler *Ruler;
    TPaintBox *Canvas;
    QScrollBar *ScrollBar;

    // Columns per scroll step.
    static constexpr int ScrollStep = 30;

    // Shows a sound (null: none) scaled by `peak`, from its start, fitted to
    // the window. The cursor is hidden.
    void SetSource(std::shared_ptr<const CSampleSource> source, int peak);
    std::shared_ptr<const CSampleSource> Source() const { return source_; }
    int Peak() const { return peak_; }

    long Offset() const { return offset_; }
    int SamplesPerPixel() const { return samplesPerPixel_; }
    // The zoom at which the whole sound fits the canvas (at least 1).
    int FitSamplesPerPixel() const;
    // Sets the zoom (1 .. FitSamplesPerPixel), keeping the sample at column
    // `anchorColumn` (-1: the middle) where it is as nearly as the scroll
    // steps allow.
    void SetSamplesPerPixel(int samplesPerPixel, int anchorColumn = -1);
    void ZoomIn(int anchorColumn = -1);
    void ZoomOut(int anchorColumn = -1);
    void ZoomToFit();

    // Shows the samples from scroll position `position` on (Offset = position
    // × ScrollStep × samples per pixel), clamped to the scroll range.
    void ScrollTo(int position);
    // Sets the scroll range for the sound and the canvas's width.
    void UpdateScrollRange();

    // The play cursor at sample `position` (-1 hides it). With `follow`, a
    // cursor that leaves the canvas pages the view after it.
    void SetCursor(long position, bool follow = true);
    long Cursor() const { return cursor_; }
    // The canvas column of a sample, or -1 when it is not in view.
    int ColumnOf(long sample) const;

    // Draws the canvas (its paint handler unless replaced).
    void Paint(QPainter &canvas, const QRect &clip);

    // Called whenever Offset or the zoom changed.
    std::function<void()> OnViewChanged;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void ViewChanged();
    long MaxOffset() const;

    std::shared_ptr<const CSampleSource> source_;
    int peak_ = 0;
    long offset_ = 0;
    int samplesPerPixel_ = 1;
    long cursor_ = -1;
    bool fitted_ = true;  // the zoom follows the window until the user zooms
};

#endif
