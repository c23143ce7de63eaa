// The input level meter of the recording dialogs: a bar for the RMS level and
// a mark for the peak, in dBFS from -60 to 0, falling back slowly (Levelmeter.h).
//
// FeedFrame may be called from any thread (the recording worker); the bar is
// repainted through the event loop. Everything else on the window thread.
#ifndef KELVARO_LEVELBAR_H
#define KELVARO_LEVELBAR_H

#include <mutex>

#include <QWidget>

#include "Levelmeter.h"
#include "Srecorder.h"

class TLevelMeter : public QWidget {
    Q_OBJECT
public:
    explicit TLevelMeter(QWidget *parent = nullptr);

    // Any thread: one recorded frame (16-bit samples).
    void FeedFrame(const SoundFrame *frame);
    // Back to silence.
    void Reset();

    double PeakDb() const;
    double RmsDb() const;
    // The text shown beside the bar, e.g. "-23 dBFS".
    QString LevelText() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    mutable std::mutex mutex_;
    CLevelMeter meter_;
};

#endif
