// The matching wizard: records a speech sample and names the speaker of the
// selected database whose model quantizes the sample's feature vectors with
// the smallest distortion, listing every speaker's score.
#ifndef KELVARO_MATCHING_H
#define KELVARO_MATCHING_H

#include <atomic>

#include <QDialog>
#include <QPointer>

#include "Dialogkit.h"
#include "Logger.h"
#include "Srdb.h"
#include "Srecorder.h"
#include "Srengine.h"

class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

class TMatchingForm : public QDialog {
    Q_OBJECT
public:
    explicit TMatchingForm(QWidget *parent = nullptr);
    ~TMatchingForm() override;

    QLabel *LogoImage;
    QGroupBox *SpeakerGroupBox;
    QLabel *Label5, *Label6;
    QLabel *SignalSizeLabel;
    QProgressBar *SignalProgressBar;
    QPushButton *RecBtn;
    QPushButton *StopBtn;
    QGroupBox *MatchingGroupBox;
    QLabel *Label7, *Label9, *Label8;
    QProgressBar *FEProgressBar;
    QProgressBar *MatchingProgressBar;
    QGroupBox *ResultsGroupBox;
    QLabel *Label10;
    QLabel *BestSpeakerLabel;
    QLabel *Label1;
    QPlainTextEdit *BestSpeakersMemo;
    QPushButton *ActionButton;
    QPushButton *CancelButton;

    // Page shown: 0 sample, 1 matching, 2 results.
    int Page = 0;
    // 1-based record of the best speaker so far; -1 when none.
    std::atomic<int> BestIndex{-1};
    // Ends a recording (StopBtn) or a matching run (the action button "Stop").
    std::atomic<bool> StopRequested{false};
    // True while the matching worker runs.
    std::atomic<bool> Busy{false};
    CLogger *Log = nullptr;               // borrowed, may be null
    CSREngine *Engine = nullptr;          // borrowed
    CFrameRecorder *Recorder = nullptr;   // borrowed
    SoundBuffer *Sound = nullptr;         // owned: the speech sample
    CSpeakerDatabase *Database = nullptr; // borrowed: matched against

    // Called before every showing: releases the sample and clears the results.
    void ResetMatching();
    void ShowPage();
    void ShowSignalSize(long frames);
    void StartMatching();

    void ActionButtonClick();
    void CancelButtonClick();
    void RecBtnClick();
    void StopBtnClick();

    bool WorkerActive() const { return RecordWorker.Active() || MatchingWorker.Active(); }

    // Every way of closing stops the workers and waits for them.
    void done(int result) override;

private:
    void RecordThread(SoundBuffer *sound);
    void MatchingThread();
    void StopWorkers();
    int FrameLength() const;

    CDialogWorker RecordWorker;
    CDialogWorker MatchingWorker;
    QPointer<TMatchingForm> Self;
    bool Closing = false;
};

extern TMatchingForm *MatchingForm;

#endif
