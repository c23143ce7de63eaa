// The "Identify speaker" dialog: scores a workspace sound (a loaded sound
// file or a recorded sound) against a speaker database on a worker thread,
// with a progress bar, then lists every speaker's score best first, as the
// matching wizard does, with the verdict on the closest speaker: that
// speaker, or "Unknown speaker" when the voice is nobody the database knows.
#ifndef KELVARO_IDENTIFYFORM_H
#define KELVARO_IDENTIFYFORM_H

#include <atomic>

#include <QDialog>
#include <QPointer>

#include "Identifier.h"
#include "Logger.h"
#include "Pipeline.h"
#include "Soundidentify.h"

class CSpeakerDatabase;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

class TIdentifyForm : public QDialog {
    Q_OBJECT
public:
    // `log` (may be null) gets a line per identification.
    explicit TIdentifyForm(CLogger *log, QWidget *parent = nullptr);
    // Stops the worker and waits for it.
    ~TIdentifyForm() override;

    QLabel *SoundLabel;         // the sound's name and length
    QLabel *DatabaseLabel;      // the database's name and number of speakers
    QLabel *StepLabel;          // what the worker does now
    QProgressBar *ProgressBar;  // 0 to 100
    QGroupBox *ResultsGroupBox;
    QLabel *BestSpeakerLabel;   // "<name> [ID=<id>]"
    QLabel *VerdictLabel;       // the speaker's name, "Unknown speaker" or "No verdict"
    QLabel *VerdictDetailLabel; // the normalised score against the threshold
    QLabel *LowerIsCloserLabel;
    QPlainTextEdit *ScoresMemo; // every speaker's score, best first
    QLabel *RunnerUpLabel;
    // Robust databases: who really spoke, to add the sound as a labelled
    // trial that fits the thresholds to the database's voices.
    QLabel *TrialQuestionLabel;           // "Who was speaking?"
    class QComboBox *TrialSpeakerComboBox; // the speakers, then "Someone not enrolled"
    QPushButton *AddTrialButton;          // "Add as labelled trial"
    QLabel *TrialStatusLabel;             // what the calibration holds, or why it failed
    QWidget *ProblemBox;        // shown instead of the results when it failed
    QLabel *ProblemLabel;       // why the sound could not be identified
    QPushButton *CloseButton;   // "Cancel" while the worker runs, then "Close"

    // The set-up before every showing: the sound, the database (lent for
    // the dialog's showing; only read) and the name it is shown with. Clears
    // the last results.
    void Prepare(const SIdentifySound &sound, CSpeakerDatabase *database, const QString &databaseName);
    // Starts the worker (window thread); the results come in through the
    // event loop.
    void Start();
    // True while the worker runs.
    bool Busy() const { return Worker.Active(); }
    // Set when the last run has ended: Succeeded with Result, or Problem.
    bool Finished = false;
    bool Succeeded = false;
    TIdentification Result;
    QString Problem;

    // Every way of closing (Cancel, Close, Esc, the window's close button)
    // stops the worker first: while it runs, the dialog shows "Cancelling..."
    // and closes as soon as the worker has ended (looked at every 10 ms), so
    // nothing runs once it is closed and the window thread never blocks on
    // the worker.
    void done(int result) override;

private:
    void CloseIfEnded();
    bool CloseWhenEnded = false;
    class QTimer *CloseTimer;
    QWidget *Filler;
    void IdentifyThread(int run);
    void ShowResult(const TIdentification &result);
    void ShowProblem(const QString &problem);
    void ShowTrialControls(bool shown);
    void AddTrial();
    void AddTrialThread(int run, const QString &speaker);

    CLogger *const Log;
    SIdentifySound Sound;
    CSpeakerDatabase *Database = nullptr;
    QString DatabaseName;
    std::atomic<bool> StopRequested{false};
    // Which run the window thread shows: what a stopped run had queued is
    // dropped.
    int Run = 0;
    CDialogWorker Worker;
    QPointer<TIdentifyForm> Self;
};

#endif
