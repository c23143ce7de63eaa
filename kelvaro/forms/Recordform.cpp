/*
 * Records sound from a frame recorder on a worker thread while the window shows the time, the
 * input level and a bar spectrum. The caller lends the buffer before a recording starts; starting
 * resets the shared state and launches the worker. For each frame it keeps, the worker appends it
 * to the buffer, transforms it, updates Bars and Peaks under BarsMutex and posts a repaint. Atomic
 * flags carry the stop and pause requests to it, and closing waits for it to end.
 */
#include "Recordform.h"

#include "Levelbar.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <QGroupBox>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>

#include "Spectrum.h"

namespace {

constexpr int kBarTop = 25;  // height of a bar at its peak

}  // namespace

TRecForm::TRecForm(CFrameRecorder *recorder, QWidget *parent, CLogger *log)
    : QDialog(parent), Recorder(recorder), Log(log), Self(this) {
    setWindowTitle(QStringLiteral("Record sound"));
    setFixedSize(429, 203);

    GroupBox1 = new QGroupBox(this);
    GroupBox1->setGeometry(8, 8, 241, 161);
    FreqPaintBox = new TPaintBox(GroupBox1);
    FreqPaintBox->setObjectName(QStringLiteral("FreqPaintBox"));
    FreqPaintBox->setGeometry(2, 8, 237, 151);
    FreqPaintBox->OnPaint = [this](QPainter &canvas, const QRect &clip) {
        FreqPaintBoxPaint(canvas, clip);
    };

    GroupBox2 = new QGroupBox(QStringLiteral("Signal statistics "), this);
    GroupBox2->setGeometry(256, 8, 169, 121);
    Label1 = MakeLabel(GroupBox2, QStringLiteral("Sampling rate:"), 8, 24, 94);
    SampleRateLabel = MakeLabel(GroupBox2, QString(), 104, 24, 62);
    Label2 = MakeLabel(GroupBox2, QStringLiteral("Sample size:"), 8, 48, 94);
    SampleSizeLabel = MakeLabel(GroupBox2, QString(), 104, 48, 62);
    Label3 = MakeLabel(GroupBox2, QStringLiteral("Size"), 8, 72, 94);
    SizeMsLabel = MakeLabel(GroupBox2, QStringLiteral("0.0 s"), 104, 72, 62);
    Label4 = MakeLabel(GroupBox2, QStringLiteral("Frames"), 8, 96, 94);
    SizeFramesLabel = MakeLabel(GroupBox2, QStringLiteral("0"), 104, 96, 62);

    GroupBox3 = new QGroupBox(this);
    GroupBox3->setGeometry(256, 128, 169, 41);
    PauseBtn = MakeBitmapButton(GroupBox3, TGlyph::Pause, 6, 12);
    PauseBtn->setObjectName(QStringLiteral("PauseBtn"));
    StopBtn = MakeBitmapButton(GroupBox3, TGlyph::Stop, 60, 12);
    StopBtn->setObjectName(QStringLiteral("StopBtn"));
    RecBtn = MakeBitmapButton(GroupBox3, TGlyph::Record, 114, 12);
    RecBtn->setObjectName(QStringLiteral("RecBtn"));
    PauseBtn->setToolTip(QStringLiteral("Pause"));
    StopBtn->setToolTip(QStringLiteral("Stop"));
    RecBtn->setToolTip(QStringLiteral("Record"));

    LevelMeter = new TLevelMeter(this);
    LevelMeter->setObjectName(QStringLiteral("LevelMeter"));
    LevelMeter->setGeometry(8, 178, 413, 20);
    PauseBtn->setCheckable(true);
    PauseBtn->setEnabled(false);
    connect(PauseBtn, &QPushButton::clicked, this, [this] { PauseRecord(); });
    connect(StopBtn, &QPushButton::clicked, this, [this] { StopRecord(); });
    connect(RecBtn, &QPushButton::clicked, this, [this] { StartRecord(); });
}

// The worker's code uses the form's members, so it must have ended before they are destroyed, also
// when the form is deleted without being closed.
TRecForm::~TRecForm() {
    StopRecordLoop(Stopped, Recorder, Worker);
    Worker.Wait();
}

// Stores the pointer only. The worker copies it once when it starts, so a buffer set during a
// recording is used from the next one on.
void TRecForm::PrepareRecording(SoundBuffer *sound) { Sound = sound; }

void TRecForm::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    FormShow();
}

void TRecForm::FormShow() {
    Elapsed = 0;
    SizeMsLabel->setText(QStringLiteral("0.0 s"));
    SizeFramesLabel->setText(QStringLiteral("0"));
    if (Recorder != nullptr) {
        SampleRateLabel->setText(QString::asprintf("%i Hz", int(Recorder->WaveFormat.nSamplesPerSec)));
        SampleSizeLabel->setText(QString::asprintf("%i bits", int(Recorder->WaveFormat.wBitsPerSample)));
    } else {
        SampleRateLabel->clear();
        SampleSizeLabel->clear();
    }
    RecBtn->setEnabled(!Worker.Active());
}

// Derives both labels from the milliseconds: 4500 with frames of 30 ms gives "4.5 s" and 150
// frames. A frame length of zero shows 0 frames instead of dividing by it.
void TRecForm::ShowStatistics(int elapsedMs) {
    const int frameLength = Recorder != nullptr ? Recorder->FrameLength : 30;
    SizeMsLabel->setText(QString::asprintf("%.1f s", elapsedMs * 0.001));
    SizeFramesLabel->setText(QString::asprintf("%i", frameLength > 0 ? elapsedMs / frameLength : 0));
}

void TRecForm::UpdateStatistics() { ShowStatistics(Elapsed.load()); }

// Does nothing while a worker runs. The flags are reset before the worker starts, because a stop
// request left from the last recording would end the new one.
void TRecForm::StartRecord() {
    if (Worker.Active()) return;
    Stopped = false;
    Paused = false;
    Elapsed = 0;
    UpdateStatistics();
    RecBtn->setEnabled(false);
    PauseBtn->setChecked(false);
    PauseBtn->setEnabled(true);
    PauseBtn->setToolTip(QStringLiteral("Pause"));
    LevelMeter->Reset();
    Worker.Start([this] { RecordSpectrumThread(); });
}

// The click has already toggled the checkable button, so its state is set again from the flag, or
// cleared when no recording runs, to keep the two in step.
void TRecForm::PauseRecord() {
    if (!Worker.Active()) {
        PauseBtn->setChecked(false);
        return;
    }
    Paused = !Paused.load();
    PauseBtn->setChecked(Paused);
    PauseBtn->setToolTip(Paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
}

void TRecForm::StopRecord() {
    // A consumer waiting for the next frame wakes and sees the request even
    // when the device has gone quiet.
    StopRecordLoop(Stopped, Recorder, Worker);
}

void TRecForm::FormClose() {
    StopRecord();
    Worker.Wait();
    RecBtn->setEnabled(true);
}

void TRecForm::done(int result) {
    if (Closing) return;  // closing already: the outer call finishes it
    Closing = true;
    // Comes before QDialog::done, so the buffer is complete by the time the dialog hides and emits
    // its result signals.
    FormClose();
    QDialog::done(result);
    Closing = false;
}

void TRecForm::RecordSpectrumThread() {
    CFrameRecorder *recorder = Recorder;
    SoundBuffer *sound = Sound;
    // Without a recorder nothing is recorded and the display stays an empty grid.
    const int frameSamples = recorder != nullptr ? recorder->FrameSamples : 0;

    // 1. A fresh, empty display.
    {
        std::lock_guard<std::mutex> lock(BarsMutex);
        Bars.assign(frameSamples, 0);
        Peaks.assign(frameSamples, 0.0);
    }
    PostToForm(Self, [this] { FreqPaintBox->update(); });

    // 3. Nothing to record into.
    if (recorder == nullptr || sound == nullptr) {
        PostToForm(Self, [this] { RecBtn->setEnabled(true); });
        return;
    }

    // 2. The transform: the frame sits in the middle of N points.
    CSpectrum spectrum(frameSamples);
    const int n = spectrum.Size();

    // 4, 5. Record until asked to stop; a device that did not start, or
    // stops delivering sound, is reported and ends the recording.
    auto started = [this](const SRecordStart &start) { return ReportRecordStart(start, Log); };
    RunRecordLoop(*recorder, Stopped, started, [&](SoundFrame *frame, long) {
        LevelMeter->FeedFrame(frame);  // the level shows while paused too
        if (Paused) {
            FreeSoundFrame(frame);  // paused: nothing is kept
            return;
        }
        // The new total is captured by value, so the label shows this frame's time even if later
        // frames are counted before the call runs.
        const int elapsed = (Elapsed += recorder->FrameLength);
        PostToForm(Self, [this, elapsed] { ShowStatistics(elapsed); });
        sound->push_back(frame);

        // Samples the frame did not record count as silence.
        if (recorder->WaveFormat.wBitsPerSample > 8) spectrum.SetFrame(frame->Data, std::min<int>(frame->Size / 2, frameSamples));
        spectrum.Transform();

        {
            std::lock_guard<std::mutex> lock(BarsMutex);
            // Reads every fifth point, counting down from n. The bound keeps the index at 1 or
            // more: with n = 256, bar 0 reads point 256 and bar 51 reads point 1.
            for (size_t i = 0; i < Bars.size() && 5 * int(i) < n; ++i) {
                const double m = spectrum.Magnitude(n - 5 * int(i));
                // Raising the peak first keeps the ratio at 1 or below, so the bar stays within 0
                // to 25. A magnitude of 100 against a peak of 200 gives 12.5, cut to 12; a new
                // peak gives 25.
                if (Peaks[i] < m) Peaks[i] = m;
                Bars[i] = Peaks[i] > 0.0 ? int(m / Peaks[i] * kBarTop) : 0;
            }
        }
        PostToForm(Self, [this] { FreqPaintBox->update(); });
    }, ReportRecordStall(Log));

    // 6. Wind down (the loop has stopped the recorder); the dialog closes
    // with the recording.
    PostToForm(Self, [this] {
        RecBtn->setEnabled(true);
        PauseBtn->setChecked(false);
        PauseBtn->setEnabled(false);
        // done() may be waiting for this worker, or may have hidden the form already; neither case
        // needs another close.
        if (isVisible() && !Closing) close();
    });
}

void TRecForm::FreqPaintBoxPaint(QPainter &canvas, const QRect &clip) {
    const int width = FreqPaintBox->width();
    const int height = FreqPaintBox->height();
    canvas.fillRect(clip, Qt::black);
    canvas.setPen(QColor(0, 128, 0));  // clGreen
    for (int y = 0; y <= height; y += 5) canvas.drawLine(0, y, width, y);
    for (int x = 0; x <= width; x += 5) canvas.drawLine(x, 0, x, height);

    std::lock_guard<std::mutex> lock(BarsMutex);
    if (Bars.empty()) return;
    const QColor lime(0, 255, 0);  // clLime
    // Columns start one pixel right of a grid line and are 4 pixels wide, so they fit between the
    // lines. A box 237 pixels wide shows at most 48.
    for (size_t i = 0; i < Bars.size() && 1 + 5 * int(i) < width; ++i) {
        const int bar = Bars[i];
        if (bar == 0) continue;
        const int x = 1 + 5 * int(i);
        int drawn = 0;
        // Stacks cells upward from the bottom, one fewer than the bar's value: 25 draws 24 cells
        // and 1 draws none. In a box 151 pixels high the first covers rows 146 to 149, between the
        // grid lines at 145 and 150.
        for (int y = height - 1; y > 0 && drawn < bar - 1; y -= 5, ++drawn)
            canvas.fillRect(QRect(x, y - 4, 4, 4), lime);
    }
}
