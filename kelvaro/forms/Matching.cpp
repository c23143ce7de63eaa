#include "Matching.h"

#include "Buttonguard.h"
#include "Levelbar.h"
#include "Matchresults.h"
#include "Messages.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

TMatchingForm *MatchingForm = nullptr;

namespace {

QString ScoreLine(const QString &name, double score) {
    return QStringLiteral("Speaker %1 : %2").arg(name, QString::number(score, 'f', 3));
}

}  // namespace

TMatchingForm::TMatchingForm(const SDialogTools &tools, QWidget *parent) : TSampleWizard(tools, parent) {
    setWindowTitle(QStringLiteral("Speaker matching wizard"));
    setMinimumSize(442, 373);
    resize(442, 373);
    setSizeGripEnabled(true);

    LogoImage = new QLabel(this);
    LogoImage->setGeometry(8, 8, 100, 320);
    LogoImage->setPixmap(MakeLogoPixmap());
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
    RecBtn = new QPushButton(SpeakerGroupBox);
    RecBtn->setIcon(QIcon(MakeGlyph(TGlyph::Record)));
    RecBtn->setToolTip(QStringLiteral("Record"));
    RecBtn->setGeometry(12, 150, 49, 25);
    RecBtn->setAutoDefault(false);
    StopBtn = new QPushButton(SpeakerGroupBox);
    StopBtn->setIcon(QIcon(MakeGlyph(TGlyph::Stop)));
    StopBtn->setToolTip(QStringLiteral("Stop"));
    StopBtn->setGeometry(66, 150, 49, 25);
    StopBtn->setAutoDefault(false);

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
    Label1 = MakeLabel(ResultsGroupBox, QStringLiteral("Full matching log:"), 12, 78, 294);
    BestSpeakersMemo = new QPlainTextEdit(ResultsGroupBox);
    BestSpeakersMemo->setGeometry(12, 96, 294, 188);
    BestSpeakersMemo->setReadOnly(true);
    LowerIsCloserLabel = MakeLabel(ResultsGroupBox, LowerIsCloserText(), 126, 78, 180);
    LowerIsCloserLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    LowerIsCloserLabel->setObjectName(QStringLiteral("LowerIsCloserLabel"));
    RunnerUpLabel = MakeLabel(ResultsGroupBox, QString(), 12, 290, 294, 20);
    RunnerUpLabel->setObjectName(QStringLiteral("RunnerUpLabel"));

    ActionButton = new QPushButton(QStringLiteral("Next >>"), this);
    ActionButton->setGeometry(277, 340, 75, 25);
    ActionButton->setDefault(true);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    CancelButton->setGeometry(359, 340, 75, 25);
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
    Grow.Add(BestSpeakersMemo, CGrowLayout::GrowX | CGrowLayout::GrowY);
    Grow.Add(RunnerUpLabel, CGrowLayout::MoveY | CGrowLayout::GrowX);
    Grow.Add(LowerIsCloserLabel, CGrowLayout::MoveX);
    Grow.Add(ActionButton, CGrowLayout::MoveX | CGrowLayout::MoveY);
    Grow.Add(CancelButton, CGrowLayout::MoveX | CGrowLayout::MoveY);

    connect(ActionButton, &QPushButton::clicked, this, [this] { ActionButtonClick(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { CancelButtonClick(); });
    connect(RecBtn, &QPushButton::clicked, this, [this] { RecBtnClick(); });
    connect(StopBtn, &QPushButton::clicked, this, [this] { StopBtnClick(); });

    ShowPage();
}

TMatchingForm::~TMatchingForm() { StopWorkers(); }

void TMatchingForm::PrepareMatching(CSpeakerDatabase *database) {
    Database = database;
    ResetMatching();
}

void TMatchingForm::ResetMatching() {
    StopWorkers();
    FreeSoundBuffer(Sound);
    Sound = nullptr;
    SignalProgressBar->setValue(0);
    MatchingProgressBar->setValue(0);
    FEProgressBar->setValue(0);
    BestIndex = -1;
    Busy = false;
    BestSpeakersMemo->clear();
    BestSpeakerLabel->clear();
    RunnerUpLabel->clear();
    if (LevelMeter) LevelMeter->Reset();
    SignalSizeLabel->setVisible(false);
    RecBtn->setEnabled(true);
    CancelButton->setEnabled(true);
    ActionButton->setEnabled(true);
    Page = 0;
    ShowPage();
}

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
    ActionButton->setText(QStringLiteral("Stop"));
    CancelButton->setEnabled(false);
    StopRequested = false;
    Busy = true;
    SampleWorker.Start([this] { MatchingThread(); });
}

void TMatchingForm::MatchingThread() {
    CSREngine *engine = Engine;
    CSpeakerDatabase *database = Database;
    const SoundBuffer empty;
    const SoundBuffer &sound = Sound != nullptr ? *Sound : empty;
    const int rate = Recorder != nullptr ? int(Recorder->WaveFormat.nSamplesPerSec) : 0;

    auto giveUp = [this] {
        PostToForm(Self, [this] {
            ActionButton->setText(QStringLiteral("Start"));
            CancelButton->setEnabled(true);
        });
        Busy = false;
    };

    // 1, 2.
    const long total = GetSoundBufferSamples(sound);
    PostToForm(Self, [this, total] {
        FEProgressBar->setRange(0, int(total));
        FEProgressBar->setValue(0);
        MatchingProgressBar->setRange(0, 1);
        MatchingProgressBar->setValue(0);
    });

    // 3 to 8. The sample's vectors, a vector every frame shift where all of
    // the frame was recorded.
    FVectorSet vectors = nullptr;
    if (database != nullptr)
        vectors = SampleToVectors(engine, rate, sound, StopRequested, [this](int shift) {
            PostToForm(Self, [this, shift] { StepIt(FEProgressBar, shift); });
        });
    if (vectors == nullptr && (StopRequested || engine == nullptr || database == nullptr)) {
        giveUp();
        return;
    }
    engine->InitMatching();
    const int size = database->Size();
    PostToForm(Self, [this, size] {
        BestSpeakersMemo->clear();
        MatchingProgressBar->setMaximum(std::max(size, 1));
    });

    // 9. Every speaker in record order; the first of equal scores stays best.
    bool haveBest = false;
    double bestScore = 0.0;
    BestIndex = -1;
    std::vector<TMatchScore> scores;
    for (int j = 1; j <= database->Size() && !StopRequested; ++j) {
        database->Select(j);
        const QString name = database->GetName();
        const QString path = database->GetModelPath();
        VqModel model = engine->LoadModel(database->GetModelFile());  // relative: beside the database
        scores.push_back({j, database->GetID(), name, false, 0.0});
        if (model == nullptr) {
            if (Log != nullptr) Log->AddMessage("Can't load model: " + path.toStdString());
            PostToForm(Self, [this, name] { BestSpeakersMemo->appendPlainText(QStringLiteral("Speaker ") + name + QStringLiteral(" : N/A")); });
            continue;
        }
        const double d = engine->Match(model, vectors);
        engine->DestroyModel(model);
        if (d < 0.0) {
            // Loaded but could not be scored: no score, never the closest.
            if (Log != nullptr) Log->AddMessage("Can't match model: " + path.toStdString());
            PostToForm(Self, [this, name] { BestSpeakersMemo->appendPlainText(QStringLiteral("Speaker ") + name + QStringLiteral(" : N/A")); });
            continue;
        }
        scores.back().Scored = true;
        scores.back().Score = d;
        PostToForm(Self, [this, name, d] {
            BestSpeakersMemo->appendPlainText(ScoreLine(name, d));
            StepIt(MatchingProgressBar);
        });
        if (!haveBest || d < bestScore) {
            haveBest = true;
            bestScore = d;
            BestIndex = j;
        }
    }

    // 10.
    engine->DoneMatching();
    fvsDestroy(vectors);

    // 11. Stopped: page 1 again, ready for a new run.
    if (StopRequested) {
        giveUp();
        return;
    }

    // 12. The result.
    QString best = QStringLiteral("No speaker could be scored");
    const int bestIndex = BestIndex;
    if (bestIndex > 0 && database->Select(bestIndex) == bestIndex)
        best = QStringLiteral("%1 [ID=%2]").arg(database->GetName(), QString::number(database->GetID()));
    Busy = false;
    // The full list best first, with how close the runner-up came.
    SortBestFirst(scores);
    const QString sorted = MatchScoreLines(scores).join(QLatin1Char('\n'));
    const QString runnerUp = RunnerUpText(scores);
    PostToForm(Self, [this, best, sorted, runnerUp] {
        BestSpeakersMemo->setPlainText(sorted);
        RunnerUpLabel->setText(runnerUp);
        BestSpeakerLabel->setText(best);
        CancelButton->setEnabled(true);
        if (StopRequested) {
            ActionButton->setText(QStringLiteral("Start"));
        } else {
            Page = 2;
            ShowPage();
        }
    });
}

void TMatchingForm::resizeEvent(QResizeEvent *event) {
    TSampleWizard::resizeEvent(event);
    Grow.Apply(size());
}
