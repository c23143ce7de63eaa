// The "Record sound" dialog: records into a sound buffer the main window lends
// and shows the live magnitude spectrum of every frame as a bar display.
#ifndef KELVARO_RECORDFORM_H
#define KELVARO_RECORDFORM_H

#include <atomic>
#include <mutex>
#include <vector>

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include "Dialogkit.h"
#include "Srecorder.h"

class QGroupBox;
class TLevelMeter;
class QLabel;
class QPainter;
class QPushButton;

class TRecForm : public QDialog {
    Q_OBJECT
public:
    // recorder: lent by the main window for the dialog's life.
    // `log` (may be null) receives the device errors.
    explicit TRecForm(CFrameRecorder *recorder, QWidget *parent = nullptr, CLogger *log = nullptr);
    ~TRecForm() override;

    QGroupBox *GroupBox1;
    TPaintBox *FreqPaintBox;
    QGroupBox *GroupBox2;
    QLabel *Label1, *SampleRateLabel;
    QLabel *Label2, *SampleSizeLabel;
    QLabel *Label3, *SizeMsLabel;
    QLabel *Label4, *SizeFramesLabel;
    QGroupBox *GroupBox3;
    QPushButton *PauseBtn;
    QPushButton *StopBtn;
    QPushButton *RecBtn;
    TLevelMeter *LevelMeter;  // the input level while recording

    // Set by PauseBtn while recording: frames are taken from the device and
    // dropped, so the paused time is not part of the sound.
    std::atomic<bool> Paused{false};
    void PauseRecord();

    // The stop request: set on the window thread, read by the worker.
    std::atomic<bool> Stopped{true};
    // Spectrum bars (0..25) and each bar's peak magnitude since the recording
    // started; written by the worker and read by painting under BarsMutex.
    std::vector<int> Bars;
    std::vector<double> Peaks;
    std::mutex BarsMutex;
    // Recorded time in milliseconds (the worker's count).
    std::atomic<int> Elapsed{0};
    // Lent by the main window; not owned.
    CFrameRecorder *const Recorder;
    CLogger *const Log;
    // Owned by the main window; the worker appends the recorded frames.
    SoundBuffer *Sound = nullptr;

    // The set-up call before every showing: the buffer the recording fills
    // (the caller keeps it).
    void PrepareRecording(SoundBuffer *sound);
    void FormShow();
    // Called when the dialog closes by any way: stops the recording and waits
    // for the worker, so the buffer is complete when the dialog has closed.
    void FormClose();
    void StartRecord();
    void StopRecord();
    void UpdateStatistics();
    void FreqPaintBoxPaint(QPainter &canvas, const QRect &clip);

    // True while the recording worker runs.
    bool Recording() const { return Worker.Active(); }

    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void RecordSpectrumThread();
    // Label texts for a number of recorded milliseconds.
    void ShowStatistics(int elapsedMs);

    CDialogWorker Worker;
    QPointer<TRecForm> Self;
    bool Closing = false;  // inside done(): a second close only waits for it
};

#endif
