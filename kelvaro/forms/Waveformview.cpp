/*
 * Draws a stretch of a sound and lets wheel, buttons, scroll bar and window size change which
 * stretch that is. The first sample shown, the samples per column and the cursor position make up
 * the view's state, and painting just reads it. The methods that change it end in ViewChanged,
 * which passes the state on to the ruler, the buttons, the canvas and the listener. ScrollTo
 * derives the first sample from the scroll position and clamps to the scroll range, so a new zoom
 * has to be followed by UpdateScrollRange before ScrollTo.
 */
#include "Waveformview.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPolygon>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {

const QColor kCentreLine(0, 128, 0);
const QColor kWave(0, 255, 0);
const QColor kCursor(255, 255, 0);

}  // namespace

// Fills and draws the full size on each call; clip bounds just the centre line. Up to one sample
// per column the samples are joined as a polyline, above that each column becomes a vertical bar.
void DrawWaveform(QPainter &canvas, const QSize &size, const QRect &clip,
                  const CSampleSource &source, long offset, int samplesPerPixel, int peak) {
    const int w = size.width();
    const int h = size.height();
    canvas.setRenderHint(QPainter::Antialiasing, false);
    canvas.fillRect(QRect(0, 0, w, h), Qt::black);
    // Width 0 is Qt's cosmetic pen: one pixel wide under any transformation of the canvas.
    canvas.setPen(QPen(kCentreLine, 0));
    canvas.drawLine(clip.left(), h / 2, clip.right(), h / 2);
    canvas.setPen(QPen(kWave, 0));
    const long count = source.Count();
    // Leaves after the background, so an empty or silent sound still gets a clean canvas. It also
    // keeps heightOf from dividing by a peak of 0.
    if (count <= offset || peak == 0 || offset < 0) return;

    const bool wide = source.Bits() > 8;
    // The 1 taken off keeps full swing inside the canvas: at h = 100 the scale is 49, so a sample
    // at +peak lands on row 1 and one at -peak on row 99.
    const double scale = h * 0.5 - 1;
    auto heightOf = [&](int s) {
        // 8-bit samples are unsigned with silence at 128. With peak 128 and h = 100, sample 192
        // becomes 64, its height 24.5 is cut to 24, and it is drawn on row 26.
        if (!wide) s -= 128;
        return static_cast<int>(static_cast<double>(s) / peak * scale);
    };
    auto rowOf = [h](int y) { return static_cast<int>(h * 0.5 - y); };

    if (samplesPerPixel <= 1) {
        // One sample per column, consecutive points joined.
        std::vector<int> samples(static_cast<size_t>(w) + 1);
        // One sample more than there are columns, so the line runs out through the right edge.
        // Fewer samples read means fewer points, and the rest stays black.
        const long got = source.Read(offset, samples.data(), w + 1);
        if (got <= 0) return;
        QPolygon line;
        line.reserve(static_cast<int>(got));
        for (long x = 0; x < got; ++x)
            line << QPoint(static_cast<int>(x), rowOf(heightOf(samples[static_cast<size_t>(x)])));
        // A polyline needs two points to show anything, so a single sample is drawn as a dot.
        if (line.size() == 1) canvas.drawPoint(line[0]);
        else canvas.drawPolyline(line);
        return;
    }

    // Each column spans from its smallest to its largest sample; the last
    // sample of the column before is taken in, so the columns join.
    std::vector<int> block(static_cast<size_t>(samplesPerPixel) + 1);
    for (int x = 0; x <= w; ++x) {
        const long first = offset + static_cast<long>(x) * samplesPerPixel;
        if (first >= count) break;
        // At 100 samples per pixel and offset 0, column 2 reads samples 199 to 299. That is 101
        // values, the reason block has one element more than samplesPerPixel.
        const long from = x > 0 ? first - 1 : first;
        const long got = source.Read(from, block.data(), first + samplesPerPixel - from);
        if (got <= 0) break;
        // Stops at got, because the rest of block may still hold values of the column before.
        const auto [lo, hi] = std::minmax_element(block.begin(), block.begin() + got);
        const int top = rowOf(heightOf(*hi));
        const int bottom = rowOf(heightOf(*lo));
        if (top == bottom) canvas.drawPoint(x, top);
        else canvas.drawLine(x, top, x, bottom);
    }
}

// ---------------------------------------------------------------------------
// Time ruler

TTimeRuler::TTimeRuler(QWidget *parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(sizeHint().height());
}

// The 8 pixels beyond the text height make room below the labels for the ticks, which take up to 7
// rows.
QSize TTimeRuler::sizeHint() const { return QSize(100, fontMetrics().height() + 8); }

// Zoom and rate are forced above 0 here because the painting code divides by both.
void TTimeRuler::SetView(long offset, int samplesPerPixel, long rate, long cursor) {
    offset_ = offset;
    samplesPerPixel_ = std::max(1, samplesPerPixel);
    rate_ = rate > 0 ? rate : 8000;
    cursor_ = cursor;
    update();
}

// Tries 1, 2 and 5 times each power of ten until one is wide enough. At 8000 samples a second and
// 40 per pixel, 80 pixels are 0.4 s; 0.1 and 0.2 are too small, so the step is 0.5 s, or 100
// pixels. The limit on decade ends the loop for extreme zooms.
double TTimeRuler::TickSeconds() const {
    // Labelled ticks at least about 80 pixels apart, at a 1-2-5 step.
    const double secondsPerPixel = static_cast<double>(samplesPerPixel_) / rate_;
    const double wanted = 80 * secondsPerPixel;
    for (double decade = 0.0001;; decade *= 10) {
        for (double m : {1.0, 2.0, 5.0})
            if (m * decade >= wanted) return m * decade;
        if (decade > 1e6) return decade;
    }
}

void TTimeRuler::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    p.setPen(palette().windowText().color());
    p.drawLine(0, height() - 1, width(), height() - 1);
    const double step = TickSeconds();
    const double secondsPerPixel = static_cast<double>(samplesPerPixel_) / rate_;
    const double start = static_cast<double>(offset_) / rate_;
    const double end = start + width() * secondsPerPixel;
    // As many decimals as the step needs: 0.5 gives 1, 0.02 gives 2, 5 gives 0. The 1e-9 keeps
    // rounding noise in a step such as 0.1 from adding a digit.
    const int decimals = std::max(0, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
    // Minor ticks at a fifth of the step, labelled ticks at the step.
    const double minor = step / 5;
    // k counts fifths of a step from the start of the sound, not from the left edge, so the ticks
    // stay on round times while the view scrolls. With a step of 0.5 s, k = 15 is the tick
    // labelled 1.5 s.
    for (long k = static_cast<long>(std::floor(start / minor)); k * minor <= end; ++k) {
        const double t = k * minor;
        const int x = static_cast<int>(std::lround((t - start) / secondsPerPixel));
        if (x < 0) continue;
        const bool major = k % 5 == 0;
        p.drawLine(x, height() - (major ? 7 : 3), x, height() - 1);
        if (major) {
            const QString text = QStringLiteral("%1 s").arg(t, 0, 'f', decimals);
            p.drawText(x + 2, fontMetrics().ascent() + 1, text);
        }
    }
    // The offset is not negative, so a cursor of -1 fails this test and no mark is drawn.
    if (cursor_ >= offset_) {
        // The same division as in ColumnOf, which puts the tip of the mark above the cursor line
        // on the canvas.
        const int x = static_cast<int>((cursor_ - offset_) / samplesPerPixel_);
        if (x < width()) {
            QPolygon mark;
            mark << QPoint(x - 4, height() - 7) << QPoint(x + 4, height() - 7)
                 << QPoint(x, height() - 1);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(200, 0, 0));
            p.drawPolygon(mark);
        }
    }
}

// ---------------------------------------------------------------------------
// The view

TWaveformView::TWaveformView(QWidget *parent) : QWidget(parent) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *tools = new QHBoxLayout;
    tools->setContentsMargins(2, 2, 2, 2);
    tools->setSpacing(2);
    auto makeButton = [this, tools](const QString &text, const QString &tip) {
        auto *b = new QToolButton(this);
        b->setText(text);
        b->setToolTip(tip);
        b->setAutoRaise(true);
        tools->addWidget(b);
        return b;
    };
    ZoomInButton = makeButton(QStringLiteral("Zoom in"), QStringLiteral("Zoom in (Ctrl+wheel up)"));
    ZoomOutButton =
        makeButton(QStringLiteral("Zoom out"), QStringLiteral("Zoom out (Ctrl+wheel down)"));
    ZoomFitButton = makeButton(QStringLiteral("Fit"), QStringLiteral("Show the whole sound"));
    ZoomOneButton = makeButton(QStringLiteral("1:1"), QStringLiteral("One sample per pixel"));
    tools->addStretch(1);
    layout->addLayout(tools);

    Ruler = new TTimeRuler(this);
    layout->addWidget(Ruler);
    Canvas = new TPaintBox(this);
    Canvas->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    Canvas->setMinimumSize(16, 16);
    Canvas->OnPaint = [this](QPainter &canvas, const QRect &clip) { Paint(canvas, clip); };
    // Wheel and resize events of the canvas are handled in eventFilter.
    Canvas->installEventFilter(this);
    layout->addWidget(Canvas, 1);
    ScrollBar = new QScrollBar(Qt::Horizontal, this);
    ScrollBar->setFixedHeight(16);
    ScrollBar->setRange(0, 0);
    ScrollBar->setSingleStep(1);
    ScrollBar->setPageStep(1);
    layout->addWidget(ScrollBar);

    // The lambdas drop the bool that clicked carries; connected directly, it would arrive as
    // anchorColumn 0 instead of the default, the middle.
    connect(ZoomInButton, &QToolButton::clicked, this, [this] { ZoomIn(); });
    connect(ZoomOutButton, &QToolButton::clicked, this, [this] { ZoomOut(); });
    connect(ZoomFitButton, &QToolButton::clicked, this, [this] { ZoomToFit(); });
    connect(ZoomOneButton, &QToolButton::clicked, this, [this] { SetSamplesPerPixel(1); });
    // Steps and a released thumb move the view; dragging waits for the release.
    connect(ScrollBar, &QScrollBar::actionTriggered, this, [this](int action) {
        // Qt emits actionTriggered before value() changes, so the new place is read from
        // sliderPosition(). setValue does not emit it, so ScrollTo can set the bar without being
        // called again.
        switch (action) {
        case QAbstractSlider::SliderSingleStepAdd:
        case QAbstractSlider::SliderSingleStepSub:
        case QAbstractSlider::SliderPageStepAdd:
        case QAbstractSlider::SliderPageStepSub: ScrollTo(ScrollBar->sliderPosition()); break;
        case QAbstractSlider::SliderMove:
            if (!ScrollBar->isSliderDown()) ScrollTo(ScrollBar->sliderPosition());
            break;
        default: break;
        }
    });
    connect(ScrollBar, &QScrollBar::sliderReleased, this,
            [this] { ScrollTo(ScrollBar->sliderPosition()); });
}

// Rounds up so that no sample is left over: 1001 samples on 500 columns need 3 per column, since 2
// would cover just 1000.
int TWaveformView::FitSamplesPerPixel() const {
    if (!source_) return 1;
    const long w = std::max(1, Canvas->width());
    return static_cast<int>(std::max(1L, (source_->Count() + w - 1) / w));
}

long TWaveformView::MaxOffset() const {
    return static_cast<long>(ScrollBar->maximum()) * ScrollStep * samplesPerPixel_;
}

// The zoom must be known before the range is computed. The fields are set directly, so listeners
// hear of the new sound once, when all of it is in place.
void TWaveformView::SetSource(std::shared_ptr<const CSampleSource> source, int peak) {
    source_ = std::move(source);
    peak_ = peak;
    cursor_ = -1;
    offset_ = 0;
    samplesPerPixel_ = FitSamplesPerPixel();
    fitted_ = true;
    UpdateScrollRange();
    ScrollBar->setValue(0);
    ViewChanged();
}

// Rounds up to a whole scroll step. With 10100 samples, 100 columns and 10 samples per column,
// 9100 samples lie beyond the first view; at 300 a step that makes 31 positions, and the last
// starts at sample 9300.
void TWaveformView::UpdateScrollRange() {
    const long w = Canvas->width();
    const long n = source_ ? source_->Count() : 0;
    const long step = static_cast<long>(ScrollStep) * samplesPerPixel_;
    // The last position shows the end of the sound; one that fits needs none.
    const long visible = w * samplesPerPixel_;
    const long maximum = n > visible ? (n - visible + step - 1) / step : 0;
    ScrollBar->setRange(0, static_cast<int>(maximum));
}

// Calls ViewChanged even when the position stays the same; SetCursor relies on that for its
// repaint.
void TWaveformView::ScrollTo(int position) {
    position = std::clamp(position, ScrollBar->minimum(), ScrollBar->maximum());
    offset_ = static_cast<long>(position) * ScrollStep * samplesPerPixel_;
    if (ScrollBar->value() != position) ScrollBar->setValue(position);
    ViewChanged();
}

void TWaveformView::SetSamplesPerPixel(int samplesPerPixel, int anchorColumn) {
    samplesPerPixel = std::clamp(samplesPerPixel, 1, std::max(1, FitSamplesPerPixel()));
    // Reaching the fit by any route makes the zoom follow the window again.
    fitted_ = samplesPerPixel == FitSamplesPerPixel();
    if (anchorColumn < 0) anchorColumn = Canvas->width() / 2;
    // Must be computed with the old zoom, before samplesPerPixel_ is replaced. From offset 3000 at
    // 10 per pixel, column 100 holds sample 4000. At 5 per pixel the wanted offset is 3500, which
    // rounds to position 23, offset 3450, and the sample moves to column 110.
    const long anchor = offset_ + static_cast<long>(anchorColumn) * samplesPerPixel_;
    samplesPerPixel_ = samplesPerPixel;
    UpdateScrollRange();
    const long step = static_cast<long>(ScrollStep) * samplesPerPixel_;
    const long wanted = anchor - static_cast<long>(anchorColumn) * samplesPerPixel_;
    const long position = wanted > 0 ? (wanted + step / 2) / step : 0;
    ScrollTo(static_cast<int>(std::min<long>(position, ScrollBar->maximum())));
}

// Halves with the fraction cut, so zooming in and out need not retrace the same values: a fit of 5
// goes to 2 and 1, then back through 2 and 4 to 5.
void TWaveformView::ZoomIn(int anchorColumn) {
    SetSamplesPerPixel(std::max(1, samplesPerPixel_ / 2), anchorColumn);
}

void TWaveformView::ZoomOut(int anchorColumn) {
    SetSamplesPerPixel(samplesPerPixel_ * 2, anchorColumn);
}

void TWaveformView::ZoomToFit() { SetSamplesPerPixel(FitSamplesPerPixel(), 0); }

int TWaveformView::ColumnOf(long sample) const {
    if (sample < offset_) return -1;
    const long x = (sample - offset_) / samplesPerPixel_;
    return x < Canvas->width() ? static_cast<int>(x) : -1;
}

void TWaveformView::SetCursor(long position, bool follow) {
    const long previous = cursor_;
    cursor_ = position;
    // The scroll position is rounded down, which puts the cursor near the left edge: at 10 samples
    // per pixel, sample 5000 gives position 16, offset 4800 and column 20. Near the end of the
    // sound the last position is used instead.
    if (follow && position >= 0 && ColumnOf(position) < 0) {
        const long step = static_cast<long>(ScrollStep) * samplesPerPixel_;
        ScrollTo(static_cast<int>(std::min<long>(position / step, ScrollBar->maximum())));
        return;
    }
    if (previous != cursor_) ViewChanged();
}

// Without a sound nothing is drawn here, not even the black background. The cursor comes last
// because DrawWaveform fills the whole canvas.
void TWaveformView::Paint(QPainter &canvas, const QRect &clip) {
    if (!source_) return;
    DrawWaveform(canvas, Canvas->size(), clip, *source_, offset_, samplesPerPixel_, peak_);
    const int x = cursor_ >= 0 ? ColumnOf(cursor_) : -1;
    if (x >= 0) {
        canvas.setPen(QPen(kCursor, 0));
        canvas.drawLine(x, 0, x, Canvas->height() - 1);
    }
}

// Cursor moves come through here too, so an OnViewChanged handler must expect calls with offset
// and zoom unchanged.
void TWaveformView::ViewChanged() {
    Ruler->SetView(offset_, samplesPerPixel_, source_ ? source_->Rate() : 8000, cursor_);
    ZoomInButton->setEnabled(source_ && samplesPerPixel_ > 1);
    ZoomOneButton->setEnabled(source_ && samplesPerPixel_ > 1);
    ZoomOutButton->setEnabled(source_ && samplesPerPixel_ < FitSamplesPerPixel());
    ZoomFitButton->setEnabled(source_ && samplesPerPixel_ != FitSamplesPerPixel());
    Canvas->update();
    if (OnViewChanged) OnViewChanged();
}

bool TWaveformView::eventFilter(QObject *watched, QEvent *event) {
    if (watched == Canvas && event->type() == QEvent::Wheel) {
        auto *wheel = static_cast<QWheelEvent *>(event);
        const QPoint delta = wheel->angleDelta();
        const int amount = delta.y() != 0 ? delta.y() : delta.x();
        // Returning true consumes the event, so the wheel does not also act on a parent widget.
        if (amount == 0 || !source_) return true;
        if (wheel->modifiers() & Qt::ControlModifier) {
            const int column = static_cast<int>(wheel->position().x());
            if (amount > 0) ZoomIn(column);
            else ZoomOut(column);
        } else {
            // Three steps a notch; down (or left) moves on through the sound.
            const int steps = std::max(1, std::abs(amount) / 40);
            // A usual notch is 120, hence 3 steps or 90 columns; smaller amounts from fine-grained
            // devices still move one step. ScrollTo clamps the result at both ends.
            ScrollTo(ScrollBar->value() + (amount < 0 ? steps : -steps));
        }
        return true;
    }
    if (watched == Canvas && event->type() == QEvent::Resize && source_) {
        // A fitted view is fitted again to the new width; one the user has zoomed keeps its zoom
        // and offset.
        if (fitted_) {
            samplesPerPixel_ = FitSamplesPerPixel();
            offset_ = 0;
        }
        UpdateScrollRange();
        ViewChanged();
    }
    return QWidget::eventFilter(watched, event);
}
