/*
 * Records a speech sample on a worker thread and keeps it for a derived wizard to work on. Each
 * recording replaces the owned buffer, the worker fills it frame by frame, and progress reaches
 * the controls through calls posted to the form. Closing stops both workers and waits for them.
 */
#include "Samplewizard.h"

#include "Levelbar.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

TSampleWizard::TSampleWizard(const SDialogTools &tools, QWidget *parent)
    : QDialog(parent), Log(tools.Log), Recorder(tools.Recorder), Self(this) {}

TSampleWizard::~TSampleWizard() {
    FreeSoundBuffer(Sound);
    Sound = nullptr;
}

int TSampleWizard::FrameLength() const {
    return Recorder != nullptr && Recorder->FrameLength > 0 ? Recorder->FrameLength : 30;
}

// The flag is set before the recorder's consumer is woken, so that it finds the request when it
// looks. Waiting first could block for as long as the device stays quiet.
void TSampleWizard::StopWorkers() {
    StopRequested = true;
    if (Recorder != nullptr) Recorder->WakeConsumer();
    RecordWorker.Wait();
    SampleWorker.Wait();
}

void TSampleWizard::ShowSignalSize(long frames) {
    ShowRecordedLength(SignalSizeLabel, SignalProgressBar, frames, FrameLength());
}

// The old sample is freed here, which is why nothing happens while either worker, and so a
// possible user of it, is running.
void TSampleWizard::RecBtnClick() {
    if (WorkerActive()) return;
    StopRequested = false;
    ShowSignalSize(0);
    RecBtn->setEnabled(false);
    CancelButton->setEnabled(false);
    ActionButton->setEnabled(false);
    FreeSoundBuffer(Sound);
    Sound = new SoundBuffer;
    SoundBuffer *sound = Sound;
    RecordWorker.Start([this, sound] { RecordThread(sound); });
}

void TSampleWizard::StopBtnClick() { StopRecordLoop(StopRequested, Recorder, RecordWorker); }

void TSampleWizard::RecordThread(SoundBuffer *sound) {
    CFrameRecorder *recorder = Recorder;
    if (recorder == nullptr || sound == nullptr) {
        PostToForm(Self, [this] {
            RecBtn->setEnabled(true);
            ActionButton->setEnabled(true);
            CancelButton->setEnabled(true);
        });
        return;
    }
    PostToForm(Self, [this] { RecordingStarted(); });
    RunRecordLoop(
        *recorder, StopRequested,
        [this](const SRecordStart &start) {
            if (!ReportRecordStart(start, Log)) return false;
            // The bar's range is 30 seconds counted in frames: 1000 for frames of 30 ms.
            const int maximum = 30000 / FrameLength();
            PostToForm(Self, [this, maximum] { ShowRecordStarted(SignalSizeLabel, SignalProgressBar, maximum); });
            return true;
        },
        [this, sound](SoundFrame *frame, long count) {
            if (LevelMeter) LevelMeter->FeedFrame(frame);
            PostToForm(Self, [this, count] { ShowSignalSize(count); });
            sound->push_back(frame);
        },
        ReportRecordStall(Log));
    PostToForm(Self, [this] {
        RecBtn->setEnabled(true);
        CancelButton->setEnabled(true);
        RecordingEnded();
    });
}

void TSampleWizard::done(int result) {
    if (Closing) return;
    Closing = true;
    StopWorkers();
    QDialog::done(result);
    Closing = false;
}
