#include "Realtime.h"

#include "Levelbar.h"
#include "Matchresults.h"
#include "Messages.h"
#include "Speechcheck.h"

#include <algorithm>

#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QStandardItemModel>
#include <QTableWidget>

#include "Info.h"
#include "Identifier.h"

namespace {

constexpr int kGridLineWidth = 1;

// While running, a speaker without a scored block has no score to show.
QString ScoreText(double score, int scored, bool running) {
    // A speaker with score 0.0 and no scored block reads "N/A" during a run but "0.000" when idle;
    // a score of 0.12345 reads "0.123".
    if (running && scored == 0) return QStringLiteral("N/A");
    return QString::number(score, 'f', 3);
}

}  // namespace

TRealTimeForm::TRealTimeForm(const SDialogTools &tools, TInfoForm *notice, QWidget *parent)
    : QDialog(parent), Recorder(tools.Recorder), Log(tools.Log), Notice(notice), Self(this) {
    LogoImage = MakeWizardFrame(this, QStringLiteral("Real-time speaker identification"));

    RealTimeGroupBox = new QGroupBox(QStringLiteral(" Matching results "), this);
    RealTimeGroupBox->setGeometry(116, 8, 318, 320);

    // The header labels the grid's columns; the grid has no heading row.
    auto *headerModel = new QStandardItemModel(0, 3, this);
    // The model has no rows and exists only to carry the three labels. The dialog is its parent
    // because a view does not take ownership of its model.
    headerModel->setHorizontalHeaderLabels({QStringLiteral("ID"), QStringLiteral("Name"), QStringLiteral("Score")});
    GridHeaderControl = new QHeaderView(Qt::Horizontal, RealTimeGroupBox);
    GridHeaderControl->setModel(headerModel);
    GridHeaderControl->setGeometry(4, 22, 310, 20);
    GridHeaderControl->setSectionsMovable(false);
    GridHeaderControl->setStretchLastSection(false);
    GridHeaderControl->resizeSection(0, 70);
    GridHeaderControl->resizeSection(1, 150);
    GridHeaderControl->resizeSection(2, 96);
    // Labels only: the user cannot click, drag or resize it (kept readable
    // rather than greyed out).
    GridHeaderControl->setSectionsClickable(false);
    GridHeaderControl->setSectionResizeMode(QHeaderView::Fixed);
    GridHeaderControl->setAttribute(Qt::WA_TransparentForMouseEvents);
    GridHeaderControl->setFocusPolicy(Qt::NoFocus);

    SpeakerGrid = new QTableWidget(0, 3, RealTimeGroupBox);
    SpeakerGrid->setObjectName(QStringLiteral("SpeakerGrid"));
    SpeakerGrid->setGeometry(4, 42, 310, 230);
    SpeakerGrid->horizontalHeader()->setVisible(false);
    // Row numbers at the left: the borders between them resize the rows.
    SpeakerGrid->verticalHeader()->setVisible(true);
    SpeakerGrid->verticalHeader()->setMinimumSectionSize(8);
    // The header's labels stand over the columns, right of the row numbers.
    const int rowHeaderWidth = SpeakerGrid->verticalHeader()->sizeHint().width();
    // Replaces the geometry set above: the header moves right and narrows by the same amount, so
    // its right edge stays at 314. With row numbers 20 wide it starts at 24 and is 290 wide.
    GridHeaderControl->setGeometry(4 + rowHeaderWidth, 22, 310 - rowHeaderWidth, 20);
    SpeakerGrid->verticalHeader()->setDefaultSectionSize(17);
    SpeakerGrid->verticalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    SpeakerGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    SpeakerGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    SpeakerGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    SpeakerGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    SpeakerGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    SpeakerGrid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Each column is one grid line narrower than the header section above it: 70, 150 and 96 give
    // 69, 149 and 95.
    for (int c = 0; c < 3; ++c)
        SpeakerGrid->setColumnWidth(c, GridHeaderControl->sectionSize(c) - kGridLineWidth);

    ActionButton = new QPushButton(QStringLiteral("Start"), this);
    ActionButton->setObjectName(QStringLiteral("ActionButton"));
    ActionButton->setGeometry(196, 340, 75, 25);
    ActionButton->setDefault(true);
    ResetButton = new QPushButton(QStringLiteral("Reset"), this);
    ResetButton->setObjectName(QStringLiteral("ResetButton"));
    ResetButton->setGeometry(277, 340, 75, 25);
    ResetButton->setAutoDefault(false);
    CloseButton = new QPushButton(QStringLiteral("Close"), this);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    CloseButton->setGeometry(359, 340, 75, 25);
    CloseButton->setAutoDefault(false);

    connect(ActionButton, &QPushButton::clicked, this, [this] { ActionButtonClick(); });
    connect(ResetButton, &QPushButton::clicked, this, [this] { ResetButtonClick(); });
    LevelMeter = new TLevelMeter(RealTimeGroupBox);
    LevelMeter->setObjectName(QStringLiteral("LevelMeter"));
    LevelMeter->setGeometry(4, 296, 220, 18);
    SpeechStateLabel = new QLabel(RealTimeGroupBox);
    SpeechStateLabel->setObjectName(QStringLiteral("SpeechStateLabel"));
    SpeechStateLabel->setGeometry(228, 296, 86, 18);
    SpeechStateLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    VerdictLabel = new QLabel(RealTimeGroupBox);
    VerdictLabel->setObjectName(QStringLiteral("VerdictLabel"));
    VerdictLabel->setGeometry(4, 275, 310, 18);
    QFont bold = VerdictLabel->font();
    bold.setBold(true);
    VerdictLabel->setFont(bold);
    // What stands below the grid (verdict, level meter, speech state, buttons) moves down as the
    // grid grows taller. resizeEvent passes on the new size, so a control added to the dialog has
    // to be registered here to follow it.
    Grow.Add(VerdictLabel, CGrowLayout::MoveY | CGrowLayout::GrowX);
    Grow.Add(RealTimeGroupBox, CGrowLayout::GrowX | CGrowLayout::GrowY);
    Grow.Add(SpeakerGrid, CGrowLayout::GrowX | CGrowLayout::GrowY);
    Grow.Add(GridHeaderControl, CGrowLayout::GrowX);
    Grow.Add(LevelMeter, CGrowLayout::MoveY | CGrowLayout::GrowX);
    Grow.Add(SpeechStateLabel, CGrowLayout::MoveX | CGrowLayout::MoveY);
    for (QWidget *b : {static_cast<QWidget *>(ActionButton), static_cast<QWidget *>(ResetButton),
                       static_cast<QWidget *>(CloseButton)})
        Grow.Add(b, CGrowLayout::MoveX | CGrowLayout::MoveY);
    connect(CloseButton, &QPushButton::clicked, this, [this] { CloseButtonClick(); });
}

TRealTimeForm::~TRealTimeForm() {
    // The worker uses both the speaker list and the models, so it must have ended before they are
    // released.
    FormClose();
    ReleaseModels();
}

void TRealTimeForm::ReleaseModels() {
    SpeakerList.clear();
    Live.Release();
}

void TRealTimeForm::PrepareRealTime(CSpeakerDatabase *database) { Database = database; }

void TRealTimeForm::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimized window is
    // restored. They must not load the models again or wipe the scores on show.
    if (!event->spontaneous()) FormShow();
}

void TRealTimeForm::FormShow() {
    // The worker of an earlier showing has ended (closing waits for it).
    Worker.Wait();
    ActionButton->setText(QStringLiteral("Start"));
    CloseButton->setEnabled(true);

    // 1.
    if (Database == nullptr || Database->Size() == 0) {
        SpeakerGrid->setRowCount(0);
        return;
    }
    // 2, 3.
    const int count = Database->Size();
    SpeakerGrid->clearContents();
    SpeakerGrid->setRowCount(count);
    // Also empties the speaker list, which closing leaves filled; without this the loop below
    // would append a second entry for every record.
    ReleaseModels();
    VerdictLabel->clear();
    VerdictLabel->setToolTip(QString());

    // 4, 5. The models, in the database's own profile.
    if (Notice != nullptr) Notice->ShowNotice(QStringLiteral("Loading models, please wait..."));
    LoadProblem.clear();
    // A database whose records cannot be used loads no model: no model is to
    // blame, and that is said once.
    const bool modelsRead = Live.Load(*Database) || !Live.RecordsWithoutModel().empty();
    if (!Live.Loaded()) LoadProblem = Live.Problem;
    const std::vector<int> &missing = Live.RecordsWithoutModel();
    for (int r = 0; r < count; ++r) {
        // Rows count from 0 and records from 1, so row 0 shows record 1. The record has to stay
        // selected to the end of the pass, because the log line below still asks for its model
        // path.
        Database->Select(r + 1);
        SpeakerData speaker;
        speaker.Record = r + 1;
        speaker.ID = Database->GetID();
        speaker.Name = Database->GetName();
        // The missing list holds record numbers, not rows: with record 2 missing out of three,
        // rows 0 and 2 count as loaded and row 1 shows "N/A".
        speaker.Loaded = Live.Loaded() && std::find(missing.begin(), missing.end(), r + 1) == missing.end();
        SpeakerGrid->setItem(r, 0, new QTableWidgetItem(QString::number(speaker.ID)));
        SpeakerGrid->setItem(r, 1, new QTableWidgetItem(speaker.Name));
        SpeakerGrid->setItem(r, 2, new QTableWidgetItem(QStringLiteral("0.000")));
        if (!speaker.Loaded) {
            if (Log != nullptr && modelsRead) Log->AddMessage("Can't load model: " + Database->GetModelPath().toStdString());
            SpeakerGrid->item(r, 2)->setText(QStringLiteral("N/A"));
        }
        SpeakerList.push_back(speaker);
    }
    // Loading failed without naming any record, so the reason concerns the database as a whole; it
    // is logged once here instead of once per speaker in the loop.
    if (!modelsRead && Log != nullptr) Log->AddMessage(LoadProblem.toStdString());

    // 6, 7.
    if (Notice != nullptr) Notice->hide();
    Running = false;
    StopRequested = false;
    SpeechStateLabel->clear();
    LevelMeter->Reset();
}

void TRealTimeForm::ActionButtonClick() {
    // Running alone is not enough: the worker sets it only after its own checks and clears it
    // shortly before it ends. Asking Worker.Active() as well keeps a click in those gaps from
    // starting a second run.
    if (Running || Worker.Active()) {
        StopRequested = true;
        return;
    }
    // Without a single loaded model there is nobody to identify: say so
    // instead of starting a run that would end at once.
    if (!Live.Loaded()) {
        showError(QStringLiteral("Can't start identification"),
                  SpeakerList.empty()      ? QStringLiteral("The database has no speakers")
                  : !LoadProblem.isEmpty() ? LoadProblem
                                           : QStringLiteral("No speaker model could be loaded"),
                  this);
        return;
    }
    // Cleared before the worker starts and not inside it, so that a stop requested right after the
    // start is not wiped out.
    StopRequested = false;
    Worker.Start([this] { RealTimeThread(); });
}

void TRealTimeForm::ResetButtonClick() {
    // During a run the list belongs to the worker, so the click only leaves a request, which the
    // worker takes up at its next frame.
    if (Running || Worker.Active()) {
        ResetRequested = true;
        return;
    }
    ClearScores();
    ShowScores();
    VerdictLabel->clear();
    VerdictLabel->setToolTip(QString());
}

void TRealTimeForm::ClearScores() {
    // Every score goes, and the grid is in record order again.
    for (SpeakerData &s : SpeakerList) {
        s.Score = 0.0;
        s.Scored = 0;
        s.Rank = -1;
    }
    std::stable_sort(SpeakerList.begin(), SpeakerList.end(),
                     [](const SpeakerData &a, const SpeakerData &b) { return a.Record < b.Record; });
}

void TRealTimeForm::resizeEvent(QResizeEvent *event) {
    QDialog::resizeEvent(event);
    Grow.Apply(size());
}

// QDialog answers close() by rejecting the dialog, which ends in done(), so the button takes the
// same path as the window's own close button.
void TRealTimeForm::CloseButtonClick() { close(); }

void TRealTimeForm::FormClose() {
    // Both done() and the destructor come here, so this also runs when no worker is left. Until
    // the wait is over, the window thread must not touch the speaker list or the models.
    StopRecordLoop(StopRequested, Recorder, Worker);
    Worker.Wait();
}

void TRealTimeForm::done(int result) {
    // A nested call that arrives while the first is still closing is dropped; the flag is lowered
    // at the end so that the dialog can be shown and closed again.
    if (Closing) return;
    Closing = true;
    FormClose();
    // The models go with the showing: the database is the main window's and
    // may be closed before the next one.
    Live.Release();
    QDialog::done(result);
    Closing = false;
}

void TRealTimeForm::SortSpeakers() {
    std::stable_sort(SpeakerList.begin(), SpeakerList.end(), [](const SpeakerData &a, const SpeakerData &b) {
        const bool aScored = a.Scored > 0, bScored = b.Scored > 0;
        if (aScored != bScored) return aScored;
        return aScored && ScoredBefore(a.Rank, a.Score, b.Rank, b.Score);
    });
}

// The worker posts this copy instead of the list itself, so the window thread never reads the list
// while the worker is sorting it.
std::vector<TRealTimeForm::Row> TRealTimeForm::Snapshot() const {
    std::vector<Row> rows;
    rows.reserve(SpeakerList.size());
    for (const SpeakerData &s : SpeakerList) rows.push_back(Row{s.ID, s.Name, s.Score, s.Scored});
    return rows;
}

void TRealTimeForm::ShowRows(const std::vector<Row> &rows, bool running) {
    if (SpeakerGrid->rowCount() != int(rows.size())) SpeakerGrid->setRowCount(int(rows.size()));
    for (int r = 0; r < int(rows.size()); ++r) {
        const QString cells[3] = {QString::number(rows[r].ID), rows[r].Name, ScoreText(rows[r].Score, rows[r].Scored, running)};
        for (int c = 0; c < 3; ++c) {
            // Existing cells are rewritten in place, and a new item is made only for an empty
            // cell; the table owns it from then on.
            if (QTableWidgetItem *item = SpeakerGrid->item(r, c))
                item->setText(cells[c]);
            else
                SpeakerGrid->setItem(r, c, new QTableWidgetItem(cells[c]));
        }
    }
}

void TRealTimeForm::ShowScores() { ShowRows(Snapshot(), Running); }

void TRealTimeForm::RealTimeThread() {
    CFrameRecorder *recorder = Recorder;

    // 1.
    if (recorder == nullptr || SpeakerList.empty() || !Live.Loaded()) return;
    // The session needs the recorder's sample rate and can refuse it. That happens before Running
    // is set and the buttons change, so nothing has to be undone. The reason is copied because the
    // box is shown later, on the window thread.
    if (!Live.Begin(int(recorder->WaveFormat.nSamplesPerSec))) {
        const QString problem = Live.Problem;
        if (Log != nullptr) Log->AddMessage(problem.toStdString());
        PostToForm(Self, [this, problem] { showError(QStringLiteral("Can't start identification"), problem, this); });
        return;
    }

    // 2, 3.
    Running = true;
    // A reset left over from an earlier run must not wipe the first scores of this one.
    ResetRequested = false;
    PostToForm(Self, [this] {
        ActionButton->setText(QStringLiteral("Stop"));
        CloseButton->setEnabled(false);
    });
    // The first block of a run replaces every score.
    for (SpeakerData &s : SpeakerList) s.Scored = 0;
    Live.Reset();

    // 6, 7. Record until stopped; a device that does not start ends the run.
    std::vector<double> samples;
    RunRecordLoop(
        *recorder, StopRequested, [this](const SRecordStart &start) { return ReportRecordStart(start, Log); },
        [&](SoundFrame *frame, long) {
            // Size counts bytes and a sample takes two: a frame of 3200 bytes gives 1600 samples.
            // The buffer lives outside the loop, so its memory is reused from frame to frame.
            samples.resize(frame->Size / 2);
            const size_t n = SoundFrameToDoubles(*frame, samples.data(), samples.size());
            LevelMeter->FeedFrame(frame);
            // This callback has to free each frame it is given. The samples are already copied and
            // the meter is fed, so nothing below may use the frame again.
            FreeSoundFrame(frame);
            // A reset is carried out between frames, on the thread that owns the data. Scores and
            // session are cleared together, before this frame's sound is fed in, so the frame
            // already counts towards the new ranking; the grid follows with the next scored block.
            if (ResetRequested) {
                ClearScores();
                Live.Reset();
                ResetRequested = false;
            }
            Live.Feed(samples.data(), n, [this](const TLiveBlock &block) {
                const bool silent = block.Silent;
                // The flag is captured by value because the block is only a reference, and the
                // posted call may run after it is gone.
                PostToForm(Self, [this, silent] {
                    SpeechStateLabel->setText(silent ? QStringLiteral("No speech") : QStringLiteral("Speech"));
                });
                if (block.Scored) TakeScores(block.Result);
            });
        },
        ReportRecordStall(Log));

    // 9. Leave (the loop has stopped the recorder).
    PostToForm(Self, [this] {
        ActionButton->setText(QStringLiteral("Start"));
        CloseButton->setEnabled(true);
        // Only the speech state is cleared; the last ranking and verdict stay on show after the
        // run until a reset, a new run or a new showing replaces them.
        SpeechStateLabel->clear();
    });
    Running = false;
}

void TRealTimeForm::TakeScores(const TIdentification &result) {
    for (SpeakerData &s : SpeakerList) {
        s.Rank = -1;
        const size_t i = size_t(s.Record - 1);
        if (i >= result.Scores.size() || !result.Scores[i].Scored) continue;
        ++s.Scored;
        s.Score = result.Scores[i].Score;
        s.Rank = result.Scores[i].Rank;
    }
    SortSpeakers();
    std::vector<Row> rows = Snapshot();
    PostToForm(Self, [this, rows] { ShowRows(rows, true); });
    ShowVerdict(result);
}

void TRealTimeForm::ShowVerdict(const TIdentification &verdict) {
    QString text, tip;
    // Best is an index from 0 into the scores, and a negative value means that nobody leads. Text
    // and tooltip then stay empty, which clears the label.
    if (verdict.Best >= 0) {
        const QString name = verdict.Scores[size_t(verdict.Best)].Name;
        if (verdict.Decided) {
            // A known speaker's name comes first; for an unknown one the verdict comes first and
            // the name is only the closest match. Both texts go into a single arg() call, so a
            // name that happens to contain "%1" is not filled in itself.
            text = verdict.Known ? QStringLiteral("%1: %2").arg(name, OpenSetVerdict(verdict))
                                 : QStringLiteral("%1 (closest: %2)").arg(OpenSetVerdict(verdict), name);
        } else {
            text = QStringLiteral("%1: no verdict").arg(name);
        }
        tip = VerdictDetails(verdict);
    }
    // Red marks only a decided "unknown"; without a decision the normal colour stays. The empty
    // style sheet is needed to take back the red of an earlier block.
    const bool unknown = verdict.Decided && !verdict.Known;
    PostToForm(Self, [this, text, tip, unknown] {
        VerdictLabel->setText(text);
        VerdictLabel->setToolTip(tip);
        VerdictLabel->setStyleSheet(unknown ? QStringLiteral("color: #b00000;") : QString());
    });
}
