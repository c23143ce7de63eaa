// Real-time identification: while running, records without pause, hands
// the sound to the live-identification service block by block and shows
// the speakers ranked best first, with the verdict on the leader.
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
#include "Liveidentify.h"
#include "Logger.h"
#include "Srdb.h"
#include "Srecorder.h"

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
    bool Loaded = false;  // its model loaded: it takes part in the ranking
    // The speaker's score (lower is better; a perfect match is 0.0): a
    // classic database's running mean of the block distortions, a robust
    // one's score of the latest speech. Meaningful only while Scored is above 0.
    double Score = 0.0;
    // Blocks scored since the start or the last reset; 0: not yet scored.
    int Scored = 0;
    // Place in the recognizer's latest ranking (0 closest; see TMatchScore),
    // -1 when the scores alone rank.
    int Rank = -1;
    int Record = 0;  // the speaker's record number: the grid's order after Reset
};

using Speakers = std::vector<SpeakerData>;

class TRealTimeForm : public QDialog {
    Q_OBJECT
public:
    // notice: the "please wait" window shown while models load (may be null).
    TRealTimeForm(const SDialogTools &tools, TInfoForm *notice, QWidget *parent = nullptr);
    // Waits for the worker and releases the models.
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
    CFrameRecorder *const Recorder;
    CLogger *const Log;                      // may be null
    // One entry per record, in grid order. While Running only the worker
    // touches it; the window thread only while idle.
    Speakers SpeakerList;
    // The database's models and the session that ranks them: loaded by
    // FormShow, used by the worker while it runs.
    CLiveIdentifier Live;
    // Why the database's models could not be loaded (empty when they could).
    QString LoadProblem;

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
    // Releases every loaded model and empties the list.
    void ReleaseModels();

    bool WorkerActive() const { return Worker.Active(); }

    // Every way of closing stops the worker and waits for it.
    void done(int result) override;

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
    // The ranking and verdict of one scored block (worker).
    void TakeScores(const TIdentification &result);
    // The verdict on the leader, shown through the window thread (worker).
    void ShowVerdict(const TIdentification &verdict);
    void ShowRows(const std::vector<Row> &rows, bool running);
    // Zeroes every score and puts the speakers back in record order.
    void ClearScores();
    std::vector<Row> Snapshot() const;

    TInfoForm *const Notice;
    CDialogWorker Worker;
    QPointer<TRealTimeForm> Self;
    bool Closing = false;
};

#endif
