#include "Identifyform.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPalette>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <initializer_list>

#include "Dialogkit.h"
#include "Matchresults.h"
#include "Srdb.h"

namespace {

QLabel *boldLabel(QWidget *parent) {
    auto *label = new QLabel(parent);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QString stepText(TIdentifyStep step) {
    switch (step) {
    case TIdentifyStep::LoadingModels: return QStringLiteral("Loading the speaker models...");
    case TIdentifyStep::ReadingSound: return QStringLiteral("Reading the sound...");
    case TIdentifyStep::Scoring: return QStringLiteral("Scoring the sound against every speaker...");
    case TIdentifyStep::Done: break;
    }
    // Reached for Done, and it also gives a text for a value outside the enumeration.
    return QStringLiteral("Done");
}

}  // namespace

TIdentifyForm::TIdentifyForm(CLogger *log, QWidget *parent) : QDialog(parent), Log(log), Self(this) {
    setWindowTitle(QStringLiteral("Identify speaker"));
    setModal(true);
    setSizeGripEnabled(true);
    resize(480, 560);
    setMinimumSize(400, 480);

    auto *layout = new QVBoxLayout(this);
    auto *what = new QGroupBox(QStringLiteral(" Sound and database "), this);
    auto *whatLayout = new QGridLayout(what);
    SoundLabel = new QLabel(what);
    DatabaseLabel = new QLabel(what);
    for (QLabel *l : {SoundLabel, DatabaseLabel}) l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    whatLayout->addWidget(new QLabel(QStringLiteral("Sound:"), what), 0, 0);
    whatLayout->addWidget(SoundLabel, 0, 1);
    whatLayout->addWidget(new QLabel(QStringLiteral("Database:"), what), 1, 0);
    whatLayout->addWidget(DatabaseLabel, 1, 1);
    whatLayout->setColumnStretch(1, 1);
    what->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    layout->addWidget(what);

    StepLabel = new QLabel(this);
    ProgressBar = new QProgressBar(this);
    ProgressBar->setRange(0, 100);
    ProgressBar->setTextVisible(false);
    ProgressBar->setFixedHeight(18);
    layout->addWidget(StepLabel);
    layout->addWidget(ProgressBar);

    ResultsGroupBox = new QGroupBox(QStringLiteral(" Identification results "), this);
    auto *results = new QGridLayout(ResultsGroupBox);
    BestSpeakerLabel = boldLabel(ResultsGroupBox);
    VerdictLabel = boldLabel(ResultsGroupBox);
    VerdictDetailLabel = new QLabel(ResultsGroupBox);
    VerdictDetailLabel->setWordWrap(true);
    results->addWidget(new QLabel(QStringLiteral("Closest speaker:"), ResultsGroupBox), 0, 0);
    results->addWidget(BestSpeakerLabel, 0, 1);
    results->addWidget(new QLabel(QStringLiteral("Verdict:"), ResultsGroupBox), 1, 0);
    results->addWidget(VerdictLabel, 1, 1);
    results->addWidget(VerdictDetailLabel, 2, 0, 1, 2);
    auto *scoresHeader = new QHBoxLayout;
    scoresHeader->addWidget(new QLabel(QStringLiteral("Full matching log:"), ResultsGroupBox));
    scoresHeader->addStretch(1);
    LowerIsCloserLabel = new QLabel(LowerIsCloserText(), ResultsGroupBox);
    scoresHeader->addWidget(LowerIsCloserLabel);
    results->addLayout(scoresHeader, 3, 0, 1, 2);
    ScoresMemo = new QPlainTextEdit(ResultsGroupBox);
    ScoresMemo->setReadOnly(true);
    results->addWidget(ScoresMemo, 4, 0, 1, 2);
    RunnerUpLabel = new QLabel(ResultsGroupBox);
    results->addWidget(RunnerUpLabel, 5, 0, 1, 2);
    TrialQuestionLabel = new QLabel(QStringLiteral("Who was speaking?"), ResultsGroupBox);
    TrialSpeakerComboBox = new QComboBox(ResultsGroupBox);
    AddTrialButton = new QPushButton(QStringLiteral("Add as labelled trial"), ResultsGroupBox);
    AddTrialButton->setToolTip(QStringLiteral(
        "Keeps this sound, with who really spoke, in the database's calibration: the thresholds of its "
        "verdicts move to separate its own speakers from voices it does not know"));
    TrialQuestionLabel->setBuddy(TrialSpeakerComboBox);
    auto *trial = new QHBoxLayout;
    trial->addWidget(TrialSpeakerComboBox, 1);
    trial->addWidget(AddTrialButton);
    results->addWidget(TrialQuestionLabel, 6, 0);
    results->addLayout(trial, 6, 1);
    TrialStatusLabel = new QLabel(ResultsGroupBox);
    TrialStatusLabel->setWordWrap(true);
    TrialStatusLabel->setTextFormat(Qt::PlainText);
    TrialStatusLabel->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // Room for the longest status at the narrowest width: the grid gives a
    // wrapped label only one line of its own accord.
    TrialStatusLabel->setMinimumHeight(3 * TrialStatusLabel->fontMetrics().lineSpacing());
    results->addWidget(TrialStatusLabel, 7, 0, 1, 2);
    connect(AddTrialButton, &QPushButton::clicked, this, [this] { AddTrial(); });
    results->setColumnStretch(1, 1);
    results->setRowStretch(4, 1);
    layout->addWidget(ResultsGroupBox, 1);

    // Why the sound could not be identified: a warning sign and the reason.
    ProblemBox = new QWidget(this);
    auto *problem = new QHBoxLayout(ProblemBox);
    problem->setContentsMargins(0, 8, 0, 0);
    auto *sign = new QLabel(ProblemBox);
    sign->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
    sign->setAlignment(Qt::AlignTop);
    problem->addWidget(sign);
    ProblemLabel = new QLabel(ProblemBox);
    ProblemLabel->setWordWrap(true);
    ProblemLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ProblemLabel->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    ProblemLabel->setTextFormat(Qt::PlainText);
    problem->addWidget(ProblemLabel, 1);
    layout->addWidget(ProblemBox, 1);

    // Takes the room of the results while none are shown.
    Filler = new QWidget(this);
    layout->addWidget(Filler, 1);

    auto *buttons = new QDialogButtonBox(this);
    CloseButton = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // While a close waits for the worker, this looks every 10 ms whether it
    // has ended.
    CloseTimer = new QTimer(this);
    CloseTimer->setInterval(10);
    connect(CloseTimer, &QTimer::timeout, this, [this] { CloseIfEnded(); });

    SoundLabel->setObjectName(QStringLiteral("SoundLabel"));
    DatabaseLabel->setObjectName(QStringLiteral("DatabaseLabel"));
    StepLabel->setObjectName(QStringLiteral("StepLabel"));
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    BestSpeakerLabel->setObjectName(QStringLiteral("BestSpeakerLabel"));
    VerdictLabel->setObjectName(QStringLiteral("VerdictLabel"));
    ScoresMemo->setObjectName(QStringLiteral("ScoresMemo"));
    ProblemLabel->setObjectName(QStringLiteral("ProblemLabel"));
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    TrialSpeakerComboBox->setObjectName(QStringLiteral("TrialSpeakerComboBox"));
    AddTrialButton->setObjectName(QStringLiteral("AddTrialButton"));
    TrialStatusLabel->setObjectName(QStringLiteral("TrialStatusLabel"));

    Prepare(SIdentifySound{}, nullptr, QString());
}

// The worker uses members of this object, so it must end before they are destroyed. This blocks
// until it has; closures still queued are dropped by the guard in PostToForm.
TIdentifyForm::~TIdentifyForm() {
    StopRequested = true;
    Worker.Wait();
}

void TIdentifyForm::Prepare(const SIdentifySound &sound, CSpeakerDatabase *database, const QString &databaseName) {
    StopRequested = true;
    CloseWhenEnded = false;
    CloseTimer->stop();
    Worker.Wait();
    ++Run;
    CloseButton->setEnabled(true);
    Sound = sound;
    Database = database;
    DatabaseName = databaseName;
    Finished = Succeeded = false;
    Result = TIdentification{};
    Problem.clear();

    QString length;
    if (sound.Source && sound.Source->Rate() > 0)
        length = QStringLiteral(" (%1 s)").arg(
            QString::number(static_cast<double>(sound.Source->Count()) / sound.Source->Rate(), 'f', 1));
    SoundLabel->setText(sound.Name + length);
    DatabaseLabel->setText(database ? QStringLiteral("%1 (%2 speakers)").arg(databaseName).arg(database->Size())
                                    : QString());
    StepLabel->clear();
    ProgressBar->setValue(0);
    BestSpeakerLabel->clear();
    VerdictLabel->clear();
    VerdictDetailLabel->clear();
    ScoresMemo->clear();
    RunnerUpLabel->clear();
    TrialSpeakerComboBox->clear();
    TrialStatusLabel->clear();
    ShowTrialControls(false);
    ProblemLabel->clear();
    ResultsGroupBox->setVisible(false);
    ProblemBox->setVisible(false);
    Filler->setVisible(true);
    ProgressBar->setVisible(true);
    CloseButton->setText(QStringLiteral("Close"));
}

void TIdentifyForm::Start() {
    // A second call during a run is ignored, so there is one worker at a time.
    if (Worker.Active()) return;
    if (!Database) {
        ShowProblem(QStringLiteral("No speaker database to identify against"));
        return;
    }
    // Prepare leaves the flag set, so it has to be cleared before the worker starts or the run
    // would count as cancelled.
    StopRequested = false;
    CloseButton->setText(QStringLiteral("Cancel"));
    StepLabel->setText(stepText(TIdentifyStep::LoadingModels));
    ProgressBar->setValue(0);
    // The worker carries its own copy of the number, to be compared with Run later on the window
    // thread.
    const int run = Run;
    Worker.Start([this, run] { IdentifyThread(run); });
}

// Runs on the worker thread. Its local results are copied into the closure that shows them, since
// they are gone when the thread ends.
void TIdentifyForm::IdentifyThread(int run) {
    TIdentification result;
    QString problem;
    const bool ok = IdentifySound(*Database, Sound, StopRequested,
                                  [this, run](TIdentifyStep step, int percent) {
                                      PostToForm(Self, [this, run, step, percent] {
                                          // Checked when the closure runs, not when it is queued:
                                          // progress posted just before a cancel would otherwise
                                          // overwrite "Cancelling..." in StepLabel.
                                          if (run != Run || StopRequested) return;
                                          StepLabel->setText(stepText(step));
                                          ProgressBar->setValue(percent);
                                      });
                                  },
                                  result, problem);
    // A stopped run is only logged. It shows neither result nor problem, even if the scoring had
    // just finished, so Finished stays false.
    if (StopRequested) {
        if (Log) Log->AddMessage("Identification of " + Sound.Name.toStdString() + " cancelled");
        return;
    }
    if (Log) {
        // Best is an index into Scores, negative when nobody could be scored, so it is tested
        // before use.
        if (ok)
            Log->AddMessage("Identified " + Sound.Name.toStdString() + " against " + DatabaseName.toStdString() +
                            ": " + (result.Best >= 0 ? result.Scores[static_cast<size_t>(result.Best)].Name.toStdString()
                                                      : std::string("no speaker scored")) +
                            (result.Decided ? " (verdict: " + VerdictText(result).toStdString() + ")" : std::string()));
        else
            Log->AddMessage("Can't identify the speaker of " + Sound.Name.toStdString() + ": " + problem.toStdString());
    }
    PostToForm(Self, [this, run, ok, result, problem] {
        if (run != Run) return;
        if (ok)
            ShowResult(result);
        else
            ShowProblem(problem);
    });
}

void TIdentifyForm::ShowResult(const TIdentification &result) {
    Finished = Succeeded = true;
    Result = result;
    StepLabel->setText(stepText(TIdentifyStep::Done));
    ProgressBar->setValue(100);
    CloseButton->setText(QStringLiteral("Close"));

    if (result.Best >= 0) {
        const TMatchScore &best = result.Scores[static_cast<size_t>(result.Best)];
        BestSpeakerLabel->setText(QStringLiteral("%1 [ID=%2]").arg(best.Name).arg(best.ID));
    } else {
        BestSpeakerLabel->setText(QStringLiteral("No speaker could be scored"));
    }
    const QString verdict = VerdictText(result);
    VerdictLabel->setText(verdict.isEmpty() ? QStringLiteral("No verdict") : verdict);
    // A known voice in green, an unknown one in red; no verdict in the usual colour.
    QPalette colours = palette();
    if (result.Decided) colours.setColor(QPalette::WindowText, result.Known ? QColor(0, 110, 0) : QColor(170, 0, 0));
    VerdictLabel->setPalette(colours);
    VerdictDetailLabel->setText(VerdictDetailText(result));
    std::vector<TMatchScore> sorted = result.Scores;
    SortBestFirst(sorted);
    ScoresMemo->setPlainText(MatchScoreLines(sorted).join(QLatin1Char('\n')));
    RunnerUpLabel->setText(RunnerUpText(sorted));
    // Who really spoke: the verdict to begin with.
    TrialSpeakerComboBox->clear();
    for (const TMatchScore &s : result.Scores)
        if (s.Scored) TrialSpeakerComboBox->addItem(s.Name, s.Name);
    TrialSpeakerComboBox->addItem(QStringLiteral("Someone not enrolled"), QString());
    TrialSpeakerComboBox->setCurrentIndex(result.Known ? TrialSpeakerComboBox->findData(VerdictText(result))
                                                       : TrialSpeakerComboBox->count() - 1);
    TrialSpeakerComboBox->setEnabled(true);
    AddTrialButton->setEnabled(true);
    TrialStatusLabel->setText(QStringLiteral("When the verdict is wrong, say who was speaking and add the sound: "
                                             "the thresholds learn this database's voices."));
    ShowTrialControls(result.TakesTrials);
    ResultsGroupBox->setVisible(true);
    ProblemBox->setVisible(false);
    Filler->setVisible(false);
}

void TIdentifyForm::ShowTrialControls(bool shown) {
    for (QWidget *w : std::initializer_list<QWidget *>{TrialQuestionLabel, TrialSpeakerComboBox, AddTrialButton,
                                                        TrialStatusLabel})
        w->setVisible(shown);
}

void TIdentifyForm::AddTrial() {
    // The button is disabled while a trial is added; the identification's
    // worker may still be returning after it queued its result (Start waits).
    if (!Database || TrialSpeakerComboBox->currentIndex() < 0) return;
    const QString speaker = TrialSpeakerComboBox->currentData().toString();
    TrialSpeakerComboBox->setEnabled(false);
    AddTrialButton->setEnabled(false);
    TrialStatusLabel->setText(QStringLiteral("Adding the labelled trial..."));
    StopRequested = false;
    const int run = Run;
    Worker.Start([this, run, speaker] { AddTrialThread(run, speaker); });
}

void TIdentifyForm::AddTrialThread(int run, const QString &speaker) {
    QString summary, problem;
    const bool ok = AddLabelledTrial(*Database, Sound, speaker, StopRequested, summary, problem);
    if (!ok && problem.isEmpty()) return;  // stopped before anything was added
    // Once added the trial stays, even when the dialog is closed meanwhile.
    const QString who = speaker.isEmpty() ? QStringLiteral("someone not enrolled") : speaker;
    if (Log)
        Log->AddMessage(ok ? "Labelled trial: " + Sound.Name.toStdString() + " is " + who.toStdString() + " (" +
                                 DatabaseName.toStdString() + "). " + summary.toStdString()
                           : "Can't add " + Sound.Name.toStdString() + " as a labelled trial: " + problem.toStdString());
    PostToForm(Self, [this, run, ok, summary, problem, who] {
        if (run != Run) return;
        TrialStatusLabel->setText(ok ? QStringLiteral("Added: %1 is %2. %3").arg(Sound.Name, who, summary)
                                     : QStringLiteral("Not added: %1").arg(problem));
        if (!ok) {  // it may be tried again
            TrialSpeakerComboBox->setEnabled(true);
            AddTrialButton->setEnabled(true);
        }
    });
}

// Called by Start when there is no database and by the worker's last closure when identification
// fails. It hides the progress bar, which stays hidden until the next Prepare.
void TIdentifyForm::ShowProblem(const QString &problem) {
    Finished = true;
    Succeeded = false;
    Problem = problem;
    StepLabel->setText(QStringLiteral("Not identified"));
    ProgressBar->setVisible(false);
    CloseButton->setText(QStringLiteral("Close"));
    ProblemLabel->setText(QStringLiteral("Can't identify the speaker of %1:\n%2").arg(Sound.Name, problem));
    ProblemBox->setVisible(true);
    ResultsGroupBox->setVisible(false);
    Filler->setVisible(false);
}

// Runs twice when a run is cancelled. The first pass only asks the worker to stop and returns
// without closing, so its result code is lost; the second comes from CloseIfEnded with Rejected
// and closes the dialog. With no worker running, a single pass does it all.
void TIdentifyForm::done(int result) {
    if (Worker.Active()) {
        // Stop the worker and close once it has ended (CloseIfEnded); the
        // window thread goes on meanwhile.
        StopRequested = true;
        CloseWhenEnded = true;
        CloseButton->setEnabled(false);
        StepLabel->setText(QStringLiteral("Cancelling..."));
        CloseTimer->start();
        return;
    }
    Worker.Wait();
    CloseTimer->stop();
    CloseWhenEnded = false;
    CloseButton->setEnabled(true);
    ++Run;  // whatever the stopped run had queued is not shown
    Sound = SIdentifySound{};  // the workspace's sound is not held past the showing
    // With the database forgotten, a Start without a new Prepare reports a problem instead of
    // using an old pointer.
    Database = nullptr;
    QDialog::done(result);
}

void TIdentifyForm::CloseIfEnded() {
    // The worker has ended once it no longer runs; it queued nothing that
    // still matters (a stopped run's work is dropped).
    if (CloseWhenEnded && !Worker.Active()) done(QDialog::Rejected);
}
