// What the create-database and matching wizards share: a page on which the
// user records a speech sample, the recording worker behind it, a second
// worker that works on the sample, and closing that stops and waits for both.
#ifndef KELVARO_SAMPLEWIZARD_H
#define KELVARO_SAMPLEWIZARD_H

#include <atomic>

#include <QDialog>
#include <QPointer>

#include "Dialogkit.h"
#include "Logger.h"
#include "Srecorder.h"

class QLabel;
class QProgressBar;
class QPushButton;

class TSampleWizard : public QDialog {
    Q_OBJECT
public:
    explicit TSampleWizard(const SDialogTools &tools, QWidget *parent = nullptr);
    // Releases the sample. A derived wizard stops its workers in its own
    // destructor, while its controls still exist.
    ~TSampleWizard() override;

    // The sample page's controls and the wizard's buttons, built by the
    // derived form.
    QLabel *SignalSizeLabel = nullptr;
    QProgressBar *SignalProgressBar = nullptr;
    QPushButton *RecBtn = nullptr;
    QPushButton *StopBtn = nullptr;
    QPushButton *ActionButton = nullptr;
    QPushButton *CancelButton = nullptr;
    class TLevelMeter *LevelMeter = nullptr;  // the input level on the sample page

    // Ends a recording (StopBtn) or a run of the second worker; polled by
    // the workers.
    std::atomic<bool> StopRequested{false};
    // Borrowed for the wizard's life (the constructor's tools).
    CLogger *const Log;               // may be null
    CFrameRecorder *const Recorder;
    SoundBuffer *Sound = nullptr;       // owned: the speech sample

    void ShowSignalSize(long frames);
    void RecBtnClick();
    void StopBtnClick();

    // True while the recording or the second worker runs.
    bool WorkerActive() const { return RecordWorker.Active() || SampleWorker.Active(); }

    // Every way of closing stops the workers and waits for them.
    void done(int result) override;

protected:
    // Window thread, when a recording begins and after it has ended.
    virtual void RecordingStarted() {}
    virtual void RecordingEnded() = 0;

    void StopWorkers();
    int FrameLength() const;

    CDialogWorker RecordWorker;
    // The worker that models or matches the sample.
    CDialogWorker SampleWorker;
    QPointer<TSampleWizard> Self;

private:
    void RecordThread(SoundBuffer *sound);

    bool Closing = false;
};

#endif
