/*
 * Takes the user from a recorded speech sample to a ranked list of the speakers in one database,
 * with a verdict on the closest. Page is the state: 0 records, 1 runs the matching, 2 shows the
 * results, and ShowPage brings the widgets in line with it. A run needs the database given to
 * PrepareMatching, which also clears the previous run. MatchingThread does the scoring on
 * SampleWorker and hands its widget changes to the form through PostToForm. Busy marks a run in
 * progress, and StopRequested is how the window asks the worker to end early.
 */
#include "Matching.h"

#include "Buttonguard.h"
#include "Levelbar.h"
#include "Matchresults.h"
#include "Messages.h"

#include <algorithm>
#include <vector>

#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

TMatchingForm::TMatchingForm(const SDialogTools &tools, QWidget *parent) : TSampleWizard(tools, parent) {
    LogoImage = MakeWizardFrame(this, QStringLiteral("Speaker matching wizard"));
    // The three pages share this rectangle and lie on top of each other, so ShowPage has to hide
    // the others when it shows one.
    const QRect pageRect(116, 8, 318, 320);

    SpeakerGroupBox = new QGroupBox(QStringLiteral(" Speaker speech sample "), this);
    SpeakerGroupBox->setGeometry(pageRect);
    Label5 = MakeLabel(SpeakerGroupBox,
                       QStringLiteral("Press record button to collect speech sample for speaker matching. "
                                      "Speech sample must be of sufficient length (about 10 -20 seconds)"),
                       12, 26, 294, 60);
    Label6 = MakeLabel(SpeakerGroupBox, QStringLiteral("Speech sample:"), 12, 100, 150);
    SignalSizeLabel = MakeLabel(SpeakerGroupBox, QStringLiteral("0 s"), 206, 100, 100);
    SignalSizeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    SignalSizeLabel->setVisible(false);
    SignalProgressBar = MakeBar(SpeakerGroupBox, 120);
    RecBtn = MakeBitmapButton(SpeakerGroupBox, TGlyph::Record, 12, 150, QStringLiteral("Record"));
    StopBtn = MakeBitmapButton(SpeakerGroupBox, TGlyph::Stop, 66, 150, QStringLiteral("Stop"));

    MatchingGroupBox = new QGroupBox(QStringLiteral(" Speaker matching"), this);
    MatchingGroupBox->setGeometry(pageRect);
    Label7 = MakeLabel(MatchingGroupBox,
                       QStringLiteral("Now speaker speech sample will be matched against speaker database. "),
                       12, 26, 294, 40);
    Label9 = MakeLabel(MatchingGroupBox, QStringLiteral("Feature extraction"), 12, 80, 294);
    FEProgressBar = MakeBar(MatchingGroupBox, 98);
    Label8 = MakeLabel(MatchingGroupBox, QStringLiteral("Speaker matching"), 12, 130, 294);
    MatchingProgressBar = MakeBar(MatchingGroupBox, 148);

    ResultsGroupBox = new QGroupBox(QStringLiteral(" Matching results "), this);
    ResultsGroupBox->setGeometry(pageRect);
    Label10 = MakeLabel(ResultsGroupBox, QStringLiteral("Most closest speaker is:"), 12, 26, 294);
    BestSpeakerLabel = MakeLabel(ResultsGroupBox, QString(), 12, 46, 294, 20);
    BestSpeakerLabel->setWordWrap(false);
    QFont bold = BestSpeakerLabel->font();
    bold.setBold(true);
    BestSpeakerLabel->setFont(bold);
    VerdictLabel = MakeLabel(ResultsGroupBox, QString(), 12, 66, 294, 18);
    VerdictLabel->setObjectName(QStringLiteral("VerdictLabel"));
    VerdictLabel->setFont(bold);
    VerdictDetailLabel = MakeLabel(ResultsGroupBox, QString(), 12, 84, 294, 32);
    VerdictDetailLabel->setObjectName(QStringLiteral("VerdictDetailLabel"));
    Label1 = MakeLabel(ResultsGroupBox, QStringLiteral("Full matching log:"), 12, 118, 294);
    BestSpeakersMemo = new QPlainTextEdit(ResultsGroupBox);
    BestSpeakersMemo->setGeometry(12, 136, 294, 148);
    BestSpeakersMemo->setReadOnly(true);
    // Shares the row of Label1 at y 118. Its right edge, 126 + 180 = 306, is also that of the memo
    // below, 12 + 294.
    LowerIsCloserLabel = MakeLabel(ResultsGroupBox, LowerIsCloserText(), 126, 118, 180);
    LowerIsCloserLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    LowerIsCloserLabel->setObjectName(QStringLiteral("LowerIsCloserLabel"));
    RunnerUpLabel = MakeLabel(ResultsGroupBox, QString(), 12, 290, 294, 20);
    RunnerUpLabel->setObjectName(QStringLiteral("RunnerUpLabel"));

    ActionButton = new QPushButton(QStringLiteral("Next >>"), this);
    ActionButton->setGeometry(277, 340, 75, 25);
    ActionButton->setDefault(true);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    CancelButton->setGeometry(359, 340, 75, 25);
    // In a dialog, an auto-default button takes the Enter key while it has the focus. With this
    // off, Enter stays with ActionButton.
    CancelButton->setAutoDefault(false);

    RecBtn->setObjectName(QStringLiteral("RecBtn"));
    StopBtn->setObjectName(QStringLiteral("StopBtn"));
    ActionButton->setObjectName(QStringLiteral("ActionButton"));
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    BestSpeakerLabel->setObjectName(QStringLiteral("BestSpeakerLabel"));
    BestSpeakersMemo->setObjectName(QStringLiteral("BestSpeakersMemo"));

    LevelMeter = new TLevelMeter(SpeakerGroupBox);
    LevelMeter->setObjectName(QStringLiteral("LevelMeter"));
    LevelMeter->setGeometry(12, 184, 294, 18);
    GuardAgainstDoubleClick(ActionButton);
    for (QWidget *page : {static_cast<QWidget *>(SpeakerGroupBox), static_cast<QWidget *>(MatchingGroupBox),
                          static_cast<QWidget *>(ResultsGroupBox)})
        Grow.Add(page, CGrowLayout::GrowX | CGrowLayout::GrowY);
    Grow.Add(LogoImage, 0);
    // The memo takes the extra height and RunnerUpLabel moves down by as much, which keeps them
    // apart: the memo ends at 136 + 148 = 284 and the label starts at 290.
    Grow.Add(BestSpeakersMemo, CGrowLayout::GrowX | CGrowLayout::GrowY);
    Grow.Add(RunnerUpLabel, CGrowLayout::MoveY | CGrowLayout::GrowX);
    Grow.Add(VerdictLabel, CGrowLayout::GrowX);
    Grow.Add(VerdictDetailLabel, CGrowLayout::GrowX);
    Grow.Add(LowerIsCloserLabel, CGrowLayout::MoveX);
    Grow.Add(ActionButton, CGrowLayout::MoveX | CGrowLayout::MoveY);
    Grow.Add(CancelButton, CGrowLayout::MoveX | CGrowLayout::MoveY);

    connect(ActionButton, &QPushButton::clicked, this, [this] { ActionButtonClick(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { CancelButtonClick(); });
    connect(RecBtn, &QPushButton::clicked, this, [this] { RecBtnClick(); });
    connect(StopBtn, &QPushButton::clicked, this, [this] { StopBtnClick(); });

    ShowPage();
}

// The workers use members of this class, and those are destroyed before the base class destructor
// runs, so the workers have to be stopped here.
TMatchingForm::~TMatchingForm() { StopWorkers(); }

// The database is borrowed: it must stay open while a run may still read it.
void TMatchingForm::PrepareMatching(CSpeakerDatabase *database) {
    Database = database;
    ResetMatching();
}

void TMatchingForm::ResetMatching() {
    // Must come before the buffer is freed, because MatchingThread reads the samples through a
    // reference to *Sound.
    StopWorkers();
    FreeSoundBuffer(Sound);
    // With no sound, ActionButtonClick keeps the user on page 0 until a new sample is recorded.
    Sound = nullptr;
    SignalProgressBar->setValue(0);
    MatchingProgressBar->setValue(0);
    FEProgressBar->setValue(0);
    BestIndex = -1;
    Busy = false;
    BestSpeakersMemo->clear();
    BestSpeakerLabel->clear();
    RunnerUpLabel->clear();
    VerdictLabel->clear();
    VerdictDetailLabel->clear();
    if (LevelMeter) LevelMeter->Reset();
    SignalSizeLabel->setVisible(false);
    // A run cut short may have left buttons disabled, as StartMatching does with CancelButton, so
    // their state is restored here.
    RecBtn->setEnabled(true);
    CancelButton->setEnabled(true);
    ActionButton->setEnabled(true);
    Page = 0;
    ShowPage();
}

// The same two buttons serve every page, so each case sets their texts again; this also replaces
// the "Stop" that StartMatching leaves on ActionButton.
void TMatchingForm::ShowPage() {
    SpeakerGroupBox->setVisible(false);
    MatchingGroupBox->setVisible(false);
    ResultsGroupBox->setVisible(false);
    switch (Page) {
    case 0:
        SpeakerGroupBox->setVisible(true);
        ActionButton->setVisible(true);
        ActionButton->setText(QStringLiteral("Next >>"));
        CancelButton->setText(QStringLiteral("Cancel"));
        break;
    case 1:
        MatchingGroupBox->setVisible(true);
        ActionButton->setVisible(true);
        ActionButton->setText(QStringLiteral("Start"));
        CancelButton->setText(QStringLiteral("Cancel"));
        break;
    default:
        ResultsGroupBox->setVisible(true);
        ActionButton->setVisible(false);
        CancelButton->setText(QStringLiteral("Done"));
        break;
    }
}

void TMatchingForm::ActionButtonClick() {
    switch (Page) {
    case 0:
        // An empty buffer counts as no sample. While a recording is still running neither branch
        // applies, and the click does nothing.
        if (Sound != nullptr && !Sound->empty() && !RecordWorker.Active()) {
            Page = 1;
            ShowPage();
        } else if (!RecordWorker.Active()) {
            showMessage(QMessageBox::Information, QStringLiteral("Speaker matching wizard"),
                        QStringLiteral("Record a speech sample first: press the record button, "
                                       "speak, then press the stop button."),
                        QMessageBox::Ok, this);
        }
        break;
    case 1:
        // During a run the button only raises the flag. Its text and CancelButton come back later,
        // in a closure the worker posts once it has seen the flag.
        if (Busy)
            StopRequested = true;
        else
            StartMatching();
        break;
    default:
        break;
    }
}

void TMatchingForm::CancelButtonClick() { close(); }

void TMatchingForm::RecordingEnded() { ActionButton->setEnabled(true); }

void TMatchingForm::StartMatching() {
    if (WorkerActive()) return;
    // Scores of the two profiles cannot be compared: a database that mixes
    // them cannot be matched against.
    QString mixed;
    // A negative profile means the database cannot be matched, and mixed then holds the text for
    // the user. A null database passes this test and is turned away in MatchingThread.
    if (Database != nullptr && DatabaseProfile(*Database, &mixed) < 0) {
        showError(QStringLiteral("Can't match speakers"), mixed, this);
        return;
    }
    ActionButton->setText(QStringLiteral("Stop"));
    CancelButton->setEnabled(false);
    // Cleared before the worker starts: a flag left over from a stopped run would make the new one
    // give up at its first check.
    StopRequested = false;
    Busy = true;
    SampleWorker.Start([this] { MatchingThread(); });
}

void TMatchingForm::MatchingThread() {
    CSpeakerDatabase *database = Database;
    // Gives the reference below something to refer to when there is no recording. The recording
    // itself is not copied.
    const SoundBuffer empty;
    const SoundBuffer &sound = Sound != nullptr ? *Sound : empty;
    const int rate = Recorder != nullptr ? int(Recorder->WaveFormat.nSamplesPerSec) : 0;

    // Ends a run without results: page 1 stays up with its buttons ready for another start. Busy
    // is cleared in the posted closure, together with the buttons.
    auto giveUp = [this] {
        PostToForm(Self, [this] {
            ActionButton->setText(QStringLiteral("Start"));
            CancelButton->setEnabled(true);
            Busy = false;
        });
    };

    // 1, 2.
    const long total = GetSoundBufferSamples(sound);
    PostToForm(Self, [this, total] {
        FEProgressBar->setRange(0, int(total));
        FEProgressBar->setValue(0);
        MatchingProgressBar->setRange(0, 1);
        MatchingProgressBar->setValue(0);
    });

    // 3, 4. The samples, then every speaker's model in the database's profile.
    std::vector<double> samples;
    if (database == nullptr || rate <= 0 || !AppendSoundBufferSamples(sound, samples, &StopRequested) ||
        StopRequested) {
        giveUp();
        return;
    }
    const int size = database->Size();
    // The maximum is at least 1 because Qt shows a bar with the range 0 to 0 as a busy indicator;
    // an empty database gives 0 to 1.
    PostToForm(Self, [this, size] {
        BestSpeakersMemo->clear();
        MatchingProgressBar->setMaximum(std::max(size, 1));
    });
    CIdentifier identifier;
    const bool loaded = identifier.Load(*database);
    std::vector<TMatchScore> scores;
    // Records count from 1. This list of unscored speakers is what the results show if
    // identification fails; on success verdict.Scores replaces it.
    for (int j = 1; j <= size; ++j) {
        database->Select(j);
        scores.push_back({j, database->GetID(), database->GetName(), false, 0.0});
    }
    // A database whose records cannot be used loads no model: no model is to
    // blame (the problem is shown with the results).
    for (int j : identifier.RecordsWithoutModel())
        if (Log != nullptr && database->Select(j) == j)
            Log->AddMessage("Can't load model: " + database->GetModelPath().toStdString());

    // 5 to 9. Features and scores.
    TIdentification verdict;
    QString problem;
    // The callback ignores the progress value and serves only to stop the work: returning false
    // asks Identify to end.
    if (loaded && identifier.Identify(samples, verdict, [this](double) { return !StopRequested.load(); }, rate)) {
        scores = verdict.Scores;
    } else {
        problem = identifier.Problem;
        verdict = TIdentification{};
    }
    // A stop during Identify also lands in the else branch above, so it is caught here before it
    // could be shown as a problem.
    if (StopRequested) {
        giveUp();
        return;
    }
    // Speakers without a score leave the bar short of its end: with 5 speakers and 4 scored it
    // stops at 4 of 5.
    const int scored = int(std::count_if(scores.begin(), scores.end(), [](const TMatchScore &s) { return s.Scored; }));
    PostToForm(Self, [this, total, scored] {
        FEProgressBar->setValue(int(total));
        MatchingProgressBar->setValue(scored);
    });

    // 10 to 12. The result, with the open-set verdict on the closest speaker.
    BestIndex = verdict.Best >= 0 ? scores[size_t(verdict.Best)].Record : -1;
    // Built before ShowResults sorts the list, since Best is a position in the unsorted one. The
    // two-argument arg() fills both places in one pass, so a name containing "%2" stays as it is.
    // Name Anna with ID 17 gives "Anna [ID=17]".
    const QString best = verdict.Best >= 0 ? QStringLiteral("%1 [ID=%2]").arg(scores[size_t(verdict.Best)].Name,
                                                                              QString::number(scores[size_t(verdict.Best)].ID))
                                           : QStringLiteral("No speaker could be scored");
    // Without a single model there is no score, and nothing to explain
    // beyond the log's lines.
    if (!loaded && !identifier.RecordsWithoutModel().empty()) problem.clear();
    ShowResults(std::move(scores), best, verdict, problem);
}

// Still runs on the worker: it prepares the texts from its own copy of the scores, then fills the
// page in a single closure.
void TMatchingForm::ShowResults(std::vector<TMatchScore> scores, const QString &best, const TIdentification &verdict,
                                const QString &problem) {
    // The full list best first, with how close the runner-up came.
    SortBestFirst(scores);
    const QString sorted = MatchScoreLines(scores).join(QLatin1Char('\n'));
    const QString runnerUp = RunnerUpText(scores);
    // Only the sign of Best is used from here on, as sorting has changed the positions.
    const bool scored = verdict.Best >= 0;
    const QString verdictText = scored ? OpenSetVerdict(verdict) : QString();
    // A problem takes precedence over the verdict's details; with neither a problem nor a score
    // the label stays empty.
    const QString details = !problem.isEmpty() ? problem : scored ? VerdictDetails(verdict) : QString();
    // An undecided verdict does not count as unknown and is not shown in red.
    const bool unknown = verdict.Decided && !verdict.Known;
    PostToForm(Self, [this, best, sorted, runnerUp, verdictText, details, unknown] {
        Busy = false;
        CancelButton->setEnabled(true);
        // Stopped before the results arrived: page 1 again, ready for a new run.
        if (StopRequested) {
            ActionButton->setText(QStringLiteral("Start"));
            return;
        }
        BestSpeakersMemo->setPlainText(sorted);
        RunnerUpLabel->setText(runnerUp);
        BestSpeakerLabel->setText(best);
        VerdictLabel->setText(verdictText);
        // The empty style sheet removes the red that an earlier run may have left.
        VerdictLabel->setStyleSheet(unknown ? QStringLiteral("color: #b00000;") : QString());
        VerdictDetailLabel->setText(details);
        Page = 2;
        ShowPage();
    });
}

void TMatchingForm::resizeEvent(QResizeEvent *event) {
    TSampleWizard::resizeEvent(event);
    // Applies the rules registered in the constructor to the form's new size.
    Grow.Apply(size());
}
