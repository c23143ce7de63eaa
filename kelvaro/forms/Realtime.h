// Real-time identification: while running, records without pause, scores
// every speaker's model against each 0.2 s block of speech and shows the
// speakers ranked by the running mean of their scores, best first.
#ifndef KELVARO_REALTIME_H
#define KELVARO_REALTIME_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <QDialog>
#include <QPointer>
#include <QString>

#include "Dialogkit.h"
#include "Growlayout.h"
#include "Identifier.h"
#include "Logger.h"
#include "Srdb.h"
#include "Srecorder.h"
#include "Srengine.h"

class TInfoForm;
class QGroupBox;
class QHeaderView;
class QLabel;
class QPushButton;
class QTableWidget;

// One speaker's row.
struct SpeakerData {
    int32_t ID = 0;
    QString Name;
    VqModel Model = nullptr;  // owned; null when loading failed
    // Running mean of the speaker's block distortions (lower is better; a
    // perfect match is 0.0). Meaningful only while Scored is above 0.
    double Score = 0.0;
    // Blocks in the mean (a block whose score failed is not counted); 0: not
    // yet scored.
    int Scored = 0;
    int Record = 0;  // the speaker's record number: the grid's order after Reset
    // Robust databases: the model is held by the form's identifier (model
    // Record - 1), and this says whether it loaded.
    bool RobustModel = false;
    bool HasModel() const { return Model != nullptr || RobustModel; }
};

using Speakers = std::vector<SpeakerData>;

class TRealTimeForm : public QDialog {
    Q_OBJECT
public:
    // notice: the "please wait" window shown while models load (may be null).
    TRealTimeForm(const SDialogTools &tools, TInfoForm *notice, QWidget *parent = nullptr);
    // Waits for the worker; releases the models through Engine when it is set.
    ~TRealTimeForm() override;

    QLabel *LogoImage;
    QGroupBox *RealTimeGroupBox;
    QHeaderView *GridHeaderControl;
    QTableWidget *SpeakerGrid;
    QPushButton *ActionButton;
    QPushButton *ResetButton;
    QPushButton *CloseButton;
    class TLevelMeter *LevelMeter;  // the input level while running
    QLabel *SpeechStateLabel;       // "No speech" while the input is silent
    // The open-set verdict on the leading speaker while running; the
    // tooltip says what it rests on.
    QLabel *VerdictLabel;
    CGrowLayout Grow{QSize(442, 373)};  // the grid grows with the dialog

    std::atomic<bool> StopRequested{false};  // Stop and closing; polled by the worker
    std::atomic<bool> Running{false};        // true while the worker runs
    std::atomic<bool> ResetRequested{false}; // Reset while running
    CSpeakerDatabase *Database = nullptr;    // borrowed; set by PrepareRealTime
    // Borrowed for the dialog's life (the constructor's tools).
    CSREngine *const Engine;
    CFrameRecorder *const Recorder;
    CLogger *const Log;                      // may be null
    // One entry per record, in grid order. While Running only the worker
    // touches it; the window thread only while idle.
    Speakers SpeakerList;
    // The database's profile as FormShow found it (RP_PROFILE_*; 0 when it
    // could not be told), and its identifier: a robust database's models,
    // and either profile's threshold for the verdict. Used by the worker
    // while it runs, by the window thread otherwise.
    int Profile = 0;
    std::unique_ptr<CIdentifier> Decisions;
    // Why the database's profile or threshold could not be read (empty when
    // they could).
    QString LoadProblem;
    // Speech frames of a robust run scored together: the last this many
    // (10 s of speech).
    static constexpr int RobustWindowFrames = 1000;

    // The set-up call before every showing: the database whose speakers are
    // ranked (lent). Showing the dialog loads their models.
    void PrepareRealTime(CSpeakerDatabase *database);
    void FormShow();
    void FormClose();
    void ActionButtonClick();
    void ResetButtonClick();
    void CloseButtonClick();
    // Orders SpeakerList by score, smallest first; speakers not yet scored
    // (Scored 0) last, in their order.
    void SortSpeakers();
    // Writes SpeakerList into the grid (window thread).
    void ShowScores();
    // Releases every loaded model (needs Engine) and empties the list.
    void ReleaseModels();

    bool WorkerActive() const { return Worker.Active(); }

    // Every way of closing stops the worker and waits for it.
    void done(int result) override;

    // Samples per block: this many frame shifts.
    static constexpr int BlockShifts = 10;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    struct Row {
        int32_t ID;
        QString Name;
        double Score;
        int Scored;
    };
    void RealTimeThread();
    // The robust profile's run (worker): blocks through a stream with a
    // running normalisation, the accumulated speech scored every block.
    void RobustThread(CFrameRecorder *recorder, int blockLen);
    // The verdict on the leader of the scores in record order (worker),
    // shown through the window thread.
    void ShowVerdict(TIdentification verdict, bool computed);
    void ShowRows(const std::vector<Row> &rows, bool running);
    // Zeroes every score and puts the speakers back in record order.
    void ClearScores();
    std::vector<Row> Snapshot() const;

    TInfoForm *const Notice;
    CDialogWorker Worker;
    QPointer<TRealTimeForm> Self;
    bool Closing = false;
};

extern TRealTimeForm *RealTimeForm;

#endif
