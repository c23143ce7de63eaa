/*
 * Draws the input level from frames fed by the recording thread. FeedFrame updates the meter under
 * mutex_ and queues a repaint; paintEvent, on the window thread, copies the readings under the
 * same lock and paints after releasing it, so drawing does not hold up recording.
 */
#include "Levelbar.h"

#include <algorithm>
#include <cmath>

#include <QMetaObject>
#include <QPainter>

TLevelMeter::TLevelMeter(QWidget *parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumWidth(80);
    setToolTip(QStringLiteral("Input level (RMS bar, peak mark) in dBFS"));
}

QSize TLevelMeter::sizeHint() const { return QSize(160, fontMetrics().height() + 4); }

void TLevelMeter::FeedFrame(const SoundFrame *frame) {
    if (!frame) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        meter_.FeedBytes(frame->Data, frame->Size);
    }
    QMetaObject::invokeMethod(this, qOverload<>(&QWidget::update), Qt::QueuedConnection);
}

void TLevelMeter::Reset() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        meter_.Reset();
    }
    update();
}

double TLevelMeter::PeakDb() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return meter_.PeakDb();
}

double TLevelMeter::RmsDb() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return meter_.RmsDb();
}

QString TLevelMeter::LevelText() const {
    const double peak = PeakDb();
    if (peak <= CLevelMeter::FloorDb) return QStringLiteral("silent");
    return QStringLiteral("%1 dBFS").arg(static_cast<int>(std::lround(peak)));
}

void TLevelMeter::paintEvent(QPaintEvent *) {
    double peak, rms;
    bool clipped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        peak = meter_.PeakDb();
        rms = meter_.RmsDb();
        clipped = meter_.Clipped();
    }
    QPainter p(this);
    // LevelText locks mutex_ again through PeakDb, so it may be called only after the block above
    // has released it: a std::mutex cannot be locked twice by one thread.
    const QString text = LevelText();
    const int textWidth = fontMetrics().horizontalAdvance(QStringLiteral("-60 dBFS")) + 6;
    const QRect bar(0, 1, std::max(10, width() - textWidth), height() - 2);
    p.fillRect(bar, QColor(32, 32, 32));
    // Maps dB to a pixel, clamped to the bar. With a floor of -60 and a bar 100 pixels wide, -12
    // dB gives 48/60 = 0.8, 80 pixels from the left.
    auto xOf = [&bar](double db) {
        const double share = (db - CLevelMeter::FloorDb) / -CLevelMeter::FloorDb;
        return bar.left() + static_cast<int>(std::clamp(share, 0.0, 1.0) * bar.width());
    };
    // The RMS bar: green, yellow from -12 dB, red from -3 dB.
    const struct {
        double from, to;
        QColor color;
    } zones[] = {{CLevelMeter::FloorDb, -12, QColor(0, 200, 0)},
                 {-12, -3, QColor(230, 200, 0)},
                 {-3, 0, QColor(220, 0, 0)}};
    // An RMS of -6 dB fills green up to -12 and yellow from -12 to -6, then stops before red.
    for (const auto &z : zones) {
        if (rms <= z.from) break;
        const int left = xOf(z.from), right = xOf(std::min(rms, z.to));
        p.fillRect(QRect(left, bar.top(), right - left, bar.height()), z.color);
    }
    if (peak > CLevelMeter::FloorDb) {
        // The mark is 2 pixels wide; at 0 dB xOf gives a position just past the bar, so it is held
        // back to fit.
        const int x = std::min(xOf(peak), bar.right() - 1);
        p.fillRect(QRect(x, bar.top(), 2, bar.height()), clipped ? Qt::red : Qt::white);
    }
    p.setPen(palette().windowText().color());
    p.drawText(QRect(bar.right() + 4, 0, textWidth - 4, height()), Qt::AlignVCenter | Qt::AlignLeft,
               text);
}
