// The matching wizard: records a speech sample and names the speaker of the
// selected database whose model quantizes the sample's feature vectors with
// the smallest distortion, listing every speaker's score.
#ifndef KELVARO_MATCHING_H
#define KELVARO_MATCHING_H

#include <atomic>

#include "Growlayout.h"
#include "Samplewizard.h"
#include "Identifier.h"
#include "Srdb.h"

class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

class TMatchingForm : public TSampleWizard {
    Q_OBJECT
public:
    explicit TMatchingForm(const SDialogTools &tools, QWidget *parent = nullptr);
    ~TMatchingForm() override;

    QLabel *LogoImage;
    QGroupBox *SpeakerGroupBox;
    QLabel *Label5, *Label6;
    QGroupBox *MatchingGroupBox;
    QLabel *Label7, *Label9, *Label8;
    QProgressBar *FEProgressBar;
    QProgressBar *MatchingProgressBar;
    QGroupBox *ResultsGroupBox;
    QLabel *Label10;
    QLabel *BestSpeakerLabel;
    QLabel *Label1;
    QPlainTextEdit *BestSpeakersMemo;
    QLabel *LowerIsCloserLabel;  // beside "Full matching log:"
    QLabel *RunnerUpLabel;       // how close the runner-up came
    // The open-set verdict on the closest speaker ("Known speaker",
    // "Unknown speaker" or "No verdict") and what it rests on.
    QLabel *VerdictLabel;
    QLabel *VerdictDetailLabel;
    CGrowLayout Grow{QSize(442, 373)};  // the results grow with the dialog

    // Page shown: 0 sample, 1 matching, 2 results.
    int Page = 0;
    // 1-based record of the best speaker so far; -1 when none.
    std::atomic<int> BestIndex{-1};
    // True while the matching worker runs. StopRequested also ends a
    // matching run (the action button "Stop").
    std::atomic<bool> Busy{false};
    CSpeakerDatabase *Database = nullptr; // borrowed: matched against

    // The set-up call before every showing: the database to match against
    // (lent), then ResetMatching.
    void PrepareMatching(CSpeakerDatabase *database);
    // Releases the sample and clears the results.
    void ResetMatching();
    void ShowPage();
    void StartMatching();

    void ActionButtonClick();
    void CancelButtonClick();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void RecordingEnded() override;

private:
    void MatchingThread();
    // Results page from the scores in record order (worker).
    void ShowResults(std::vector<TMatchScore> scores, const QString &best, const TIdentification &verdict,
                     const QString &problem);
};

#endif
