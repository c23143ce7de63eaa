#include "Realtime.h"

#include "Levelbar.h"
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
#include "robust/robust.h"

TRealTimeForm *RealTimeForm = nullptr;

namespace {

constexpr int kBlockCapacity = 10;
constexpr int kGridLineWidth = 1;

// While running, a speaker without a scored block has no score to show.
QString ScoreText(double score, int scored, bool running) {
    if (running && scored == 0) return QStringLiteral("N/A");
    return QString::number(score, 'f', 3);
}

}  // namespace

TRealTimeForm::TRealTimeForm(const SDialogTools &tools, TInfoForm *notice, QWidget *parent)
    : QDialog(parent), Engine(tools.Engine), Recorder(tools.Recorder), Log(tools.Log), Notice(notice), Self(this) {
    LogoImage = MakeWizardFrame(this, QStringLiteral("Real-time speaker identification"));

    RealTimeGroupBox = new QGroupBox(QStringLiteral(" Matching results "), this);
    RealTimeGroupBox->setGeometry(116, 8, 318, 320);

    // The header labels the grid's columns; the grid has no heading row.
    auto *headerModel = new QStandardItemModel(0, 3, this);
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
    GridHeaderControl->setGeometry(4 + rowHeaderWidth, 22, 310 - rowHeaderWidth, 20);
    SpeakerGrid->verticalHeader()->setDefaultSectionSize(17);
    SpeakerGrid->verticalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    SpeakerGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    SpeakerGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    SpeakerGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    SpeakerGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    SpeakerGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    SpeakerGrid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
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
    FormClose();
    if (Engine != nullptr) ReleaseModels();
}

void TRealTimeForm::ReleaseModels() {
    if (Engine != nullptr) {
        // A model's index is released through a quantizer.
        Engine->InitMatching();
        for (SpeakerData &s : SpeakerList)
            if (s.Model != nullptr) Engine->DestroyModel(s.Model);
        Engine->DoneMatching();
    }
    SpeakerList.clear();
    Decisions.reset();
}

void TRealTimeForm::PrepareRealTime(CSpeakerDatabase *database) { Database = database; }

void TRealTimeForm::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) FormShow();
}

void TRealTimeForm::FormShow() {
    // The worker of an earlier showing has ended (closing waits for it).
    Worker.Wait();
    ActionButton->setText(QStringLiteral("Start"));
    CloseButton->setEnabled(true);

    // 1.
    if (Database == nullptr || Database->Size() == 0 || Engine == nullptr) {
        SpeakerGrid->setRowCount(0);
        return;
    }
    // 2, 3.
    const int count = Database->Size();
    SpeakerGrid->clearContents();
    SpeakerGrid->setRowCount(count);
    Engine->InitMatching();
    for (SpeakerData &s : SpeakerList)
        if (s.Model != nullptr) Engine->DestroyModel(s.Model);
    SpeakerList.clear();
    VerdictLabel->clear();
    VerdictLabel->setToolTip(QString());

    // The database's profile: a robust database's models are read by the
    // identifier; a classic one's as they always were, by the engine.
    // 4, 5.
    if (Notice != nullptr) Notice->ShowNotice(QStringLiteral("Loading models, please wait..."));
    LoadProblem.clear();
    Profile = DatabaseProfile(*Database, &LoadProblem);
    Decisions = std::make_unique<CIdentifier>();
    bool modelsRead = Profile > 0;
    if (Profile == RP_PROFILE_ROBUST) {
        // The records and the calibration first: when they cannot be read,
        // no model is to blame.
        modelsRead = Decisions->LoadProfile(*Database);
        if (!modelsRead || !Decisions->Load(*Database)) LoadProblem = Decisions->Problem;
    } else if (Profile == RP_PROFILE_CLASSIC && !Decisions->LoadProfile(*Database, RP_PROFILE_CLASSIC)) {
        LoadProblem = Decisions->Problem;
    }

    for (int r = 0; r < count; ++r) {
        Database->Select(r + 1);
        SpeakerData speaker;
        speaker.Record = r + 1;
        speaker.ID = Database->GetID();
        speaker.Name = Database->GetName();
        const QString path = Database->GetModelPath();
        if (Profile == RP_PROFILE_ROBUST)
            speaker.RobustModel = size_t(r) < Decisions->Models().size() && Decisions->Models()[size_t(r)] != nullptr;
        else if (Profile == RP_PROFILE_CLASSIC)
            speaker.Model = Engine->LoadModel(Database->GetModelFile());  // relative: beside the database
        SpeakerGrid->setItem(r, 0, new QTableWidgetItem(QString::number(speaker.ID)));
        SpeakerGrid->setItem(r, 1, new QTableWidgetItem(speaker.Name));
        SpeakerGrid->setItem(r, 2, new QTableWidgetItem(QStringLiteral("0.000")));
        if (!speaker.HasModel()) {
            // (A database whose records cannot be read loads none: said
            // once below.)
            if (Log != nullptr && modelsRead) Log->AddMessage("Can't load model: " + path.toStdString());
            SpeakerGrid->item(r, 2)->setText(QStringLiteral("N/A"));
        }
        SpeakerList.push_back(speaker);
    }
    if (!modelsRead && Log != nullptr) Log->AddMessage(LoadProblem.toStdString());

    // 6, 7.
    Engine->DoneMatching();
    if (Notice != nullptr) Notice->hide();
    Running = false;
    StopRequested = false;
    SpeechStateLabel->clear();
    LevelMeter->Reset();
}

void TRealTimeForm::ActionButtonClick() {
    if (Running || Worker.Active()) {
        StopRequested = true;
        return;
    }
    // Without a single loaded model there is nobody to identify: say so
    // instead of starting a run that would end at once.
    const bool anyModel = std::any_of(SpeakerList.begin(), SpeakerList.end(),
                                      [](const SpeakerData &s) { return s.HasModel(); });
    if (!anyModel) {
        showError(QStringLiteral("Can't start identification"),
                  SpeakerList.empty() ? QStringLiteral("The database has no speakers")
                  : Profile != RP_PROFILE_CLASSIC && !LoadProblem.isEmpty() ? LoadProblem
                                      : QStringLiteral("No speaker model could be loaded"),
                  this);
        return;
    }
    StopRequested = false;
    Worker.Start([this] { RealTimeThread(); });
}

void TRealTimeForm::ResetButtonClick() {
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
    }
    std::stable_sort(SpeakerList.begin(), SpeakerList.end(),
                     [](const SpeakerData &a, const SpeakerData &b) { return a.Record < b.Record; });
}

void TRealTimeForm::resizeEvent(QResizeEvent *event) {
    QDialog::resizeEvent(event);
    Grow.Apply(size());
}

void TRealTimeForm::CloseButtonClick() { close(); }

void TRealTimeForm::FormClose() {
    StopRecordLoop(StopRequested, Recorder, Worker);
    Worker.Wait();
}

void TRealTimeForm::done(int result) {
    if (Closing) return;
    Closing = true;
    FormClose();
    QDialog::done(result);
    Closing = false;
}

void TRealTimeForm::SortSpeakers() {
    std::stable_sort(SpeakerList.begin(), SpeakerList.end(), [](const SpeakerData &a, const SpeakerData &b) {
        const bool aScored = a.Scored > 0, bScored = b.Scored > 0;
        if (aScored != bScored) return aScored;
        return aScored && a.Score < b.Score;
    });
}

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
            if (QTableWidgetItem *item = SpeakerGrid->item(r, c))
                item->setText(cells[c]);
            else
                SpeakerGrid->setItem(r, c, new QTableWidgetItem(cells[c]));
        }
    }
}

void TRealTimeForm::ShowScores() { ShowRows(Snapshot(), Running); }

void TRealTimeForm::RealTimeThread() {
    CSREngine *engine = Engine;
    CFrameRecorder *recorder = Recorder;

    // 1.
    const bool anyModel = std::any_of(SpeakerList.begin(), SpeakerList.end(),
                                      [](const SpeakerData &s) { return s.HasModel(); });
    if (recorder == nullptr || engine == nullptr || SpeakerList.empty() || !anyModel) return;
    if (Profile == RP_PROFILE_ROBUST) {
        // 0.2 s blocks, as the classic run takes them.
        RobustThread(recorder, int(recorder->WaveFormat.nSamplesPerSec) / 5);
        return;
    }

    // 2, 3.
    Running = true;
    ResetRequested = false;
    PostToForm(Self, [this] {
        ActionButton->setText(QStringLiteral("Stop"));
        CloseButton->setEnabled(false);
    });
    FVectorSet vectors = CSREngine::NewVectorSet(kBlockCapacity);
    int blocks = 0;
    // The first block of a run replaces every score.
    for (SpeakerData &s : SpeakerList) s.Scored = 0;

    // 4, 5.
    engine->InitFeatures(int(recorder->WaveFormat.nSamplesPerSec));
    engine->InitMatching();
    const int len = engine->FrameLen;
    const int shift = engine->FrameShift();
    const int blockLen = BlockShifts * shift;
    std::vector<double> block(size_t(std::max(blockLen, 0)));
    int fill = 0;

    // 7.2 to 7.6: one full block's vectors, the running means, the ranking.
    auto scoreBlock = [&] {
        // A silent block says nothing about who speaks: it is not scored.
        const bool silent = IsSilentBlock(block.data(), blockLen, long(recorder->WaveFormat.nSamplesPerSec));
        PostToForm(Self, [this, silent] {
            SpeechStateLabel->setText(silent ? QStringLiteral("No speech") : QStringLiteral("Speech"));
        });
        if (silent) return;
        ++blocks;
        engine->ExtractVectors(block.data(), blockLen, vectors);
        // A failed score is left out of the mean.
        for (SpeakerData &s : SpeakerList) {
            if (s.Model == nullptr) continue;
            const double d = engine->Match(s.Model, vectors);
            if (d < 0.0) continue;
            ++s.Scored;
            s.Score = (d + (s.Scored - 1) * s.Score) / s.Scored;
        }
        fvsDestroy(vectors);
        vectors = CSREngine::NewVectorSet(kBlockCapacity);
        SortSpeakers();
        std::vector<Row> rows = Snapshot();
        PostToForm(Self, [this, rows] { ShowRows(rows, true); });
        // The verdict on the leader, from the running means.
        TIdentification verdict;
        verdict.Scores.resize(SpeakerList.size());
        for (const SpeakerData &s : SpeakerList)
            if (s.Record >= 1 && size_t(s.Record) <= verdict.Scores.size())
                verdict.Scores[size_t(s.Record - 1)] = TMatchScore{s.Record, s.ID, s.Name, s.Scored > 0, s.Score};
        const bool computed = Decisions != nullptr && LoadProblem.isEmpty();
        if (computed) Decisions->Decide(verdict);
        ShowVerdict(std::move(verdict), computed);
    };

    // 6, 7. Record until stopped; a device that does not start ends the run.
    if (blockLen > 0 && len > 0 && shift > 0) {
        RunRecordLoop(
            *recorder, StopRequested,
            [this](const SRecordStart &start) { return ReportRecordStart(start, Log); },
            [&](SoundFrame *frame, long) {
                // 7.1 The block fills frame by frame; what a frame holds beyond
                // the block is left out.
                fill += int(SoundFrameToDoubles(*frame, block.data() + fill, size_t(blockLen - fill)));
                LevelMeter->FeedFrame(frame);
                FreeSoundFrame(frame);
                if (ResetRequested) {
                    ClearScores();
                    blocks = 0;
                    ResetRequested = false;
                }
                if (fill == blockLen) {
                    scoreBlock();
                    fill = 0;
                }
            },
            ReportRecordStall(Log));
    }

    // 9. Leave (the loop has stopped the recorder).
    engine->DoneFeatures();
    engine->DoneMatching();
    fvsDestroy(vectors);
    PostToForm(Self, [this] {
        ActionButton->setText(QStringLiteral("Start"));
        CloseButton->setEnabled(true);
        SpeechStateLabel->clear();
    });
    Running = false;
}

void TRealTimeForm::ShowVerdict(TIdentification verdict, bool computed) {
    if (!computed) {
        // Without the database's threshold there is no verdict: the closest
        // speaker is named all the same.
        verdict.Best = -1;
        for (size_t i = 0; i < verdict.Scores.size(); ++i)
            if (verdict.Scores[i].Scored && (verdict.Best < 0 || verdict.Scores[i].Score < verdict.Scores[size_t(verdict.Best)].Score))
                verdict.Best = int(i);
        verdict.Decided = false;
    }
    QString text, tip;
    if (verdict.Best >= 0) {
        const QString name = verdict.Scores[size_t(verdict.Best)].Name;
        if (verdict.Decided) {
            text = verdict.Known ? QStringLiteral("%1: %2").arg(name, OpenSetVerdict(verdict))
                                 : QStringLiteral("%1 (closest: %2)").arg(OpenSetVerdict(verdict), name);
            tip = VerdictDetails(verdict);
        } else {
            text = QStringLiteral("%1: no verdict").arg(name);
            tip = computed ? VerdictDetails(verdict) : LoadProblem;
        }
    }
    const bool unknown = verdict.Decided && !verdict.Known;
    PostToForm(Self, [this, text, tip, unknown] {
        VerdictLabel->setText(text);
        VerdictLabel->setToolTip(tip);
        VerdictLabel->setStyleSheet(unknown ? QStringLiteral("color: #b00000;") : QString());
    });
}

void TRealTimeForm::RobustThread(CFrameRecorder *recorder, int blockLen) {
    // 2, 3.
    Running = true;
    ResetRequested = false;
    PostToForm(Self, [this] {
        ActionButton->setText(QStringLiteral("Stop"));
        CloseButton->setEnabled(false);
    });
    for (SpeakerData &s : SpeakerList) s.Scored = 0;
    const long rate = long(recorder->WaveFormat.nSamplesPerSec);

    RpProfile profile = rpCreate(nullptr);  // the identifier's configuration: the defaults
    RpStream stream = profile != nullptr ? rpStreamCreate(profile) : nullptr;
    const int dim = rpGetDimension(profile);
    FVectorSet speech = dim > 0 ? fvsCreate(0, dim) : nullptr;
    rpDestroy(profile);
    std::vector<double> block(size_t(std::max(blockLen, 0)));
    int fill = 0;

    auto clearRun = [&] {
        ClearScores();
        rpStreamReset(stream);
        fvsDestroy(speech);
        speech = fvsCreate(0, dim);
    };
    auto scoreBlock = [&] {
        // Every block goes through the stream, so that its history stays
        // whole; a silent one is not scored.
        FVectorSet features = rpStreamFeed(stream, block.data(), blockLen);
        for (int i = 1; i <= fvsGetSize(features); ++i) fvsAddVectorCopy(speech, fvsGetVector(features, i));
        fvsDestroy(features);
        const int excess = fvsGetSize(speech) - RobustWindowFrames;
        for (int i = 0; i < excess; ++i) fvsRemoveVector(speech, 1);
        const bool silent = IsSilentBlock(block.data(), blockLen, rate);
        PostToForm(Self, [this, silent] {
            SpeechStateLabel->setText(silent ? QStringLiteral("No speech") : QStringLiteral("Speech"));
        });
        if (silent || fvsGetSize(speech) < MinimumIdentifyFrames()) return;
        // The identifier only reads the set; it stays this worker's.
        const tool::Recognizer::Handle features_(speech, [](void *) {});
        TIdentification verdict;
        if (!Decisions->IdentifyFeatures(features_, verdict)) return;
        for (SpeakerData &s : SpeakerList) {
            const size_t i = size_t(s.Record - 1);
            if (i >= verdict.Scores.size() || !verdict.Scores[i].Scored) continue;
            ++s.Scored;
            s.Score = verdict.Scores[i].Score;
        }
        SortSpeakers();
        std::vector<Row> rows = Snapshot();
        PostToForm(Self, [this, rows] { ShowRows(rows, true); });
        ShowVerdict(std::move(verdict), true);
    };

    // 6, 7. Record until stopped. The blocks follow each other without a
    // gap: what a frame holds beyond a block starts the next one.
    if (stream != nullptr && speech != nullptr && blockLen > 0) {
        std::vector<double> frameSamples;
        RunRecordLoop(
            *recorder, StopRequested,
            [this](const SRecordStart &start) { return ReportRecordStart(start, Log); },
            [&](SoundFrame *frame, long) {
                frameSamples.resize(frame->Size / 2);
                const size_t n = SoundFrameToDoubles(*frame, frameSamples.data(), frameSamples.size());
                LevelMeter->FeedFrame(frame);
                FreeSoundFrame(frame);
                if (ResetRequested) {
                    clearRun();
                    fill = 0;
                    ResetRequested = false;
                }
                for (size_t used = 0; used < n;) {
                    const size_t take = std::min(n - used, size_t(blockLen - fill));
                    std::copy_n(frameSamples.begin() + long(used), take, block.begin() + fill);
                    fill += int(take);
                    used += take;
                    if (fill == blockLen) {
                        scoreBlock();
                        fill = 0;
                    }
                }
            },
            ReportRecordStall(Log));
    }

    // 9. Leave (the loop has stopped the recorder).
    rpStreamDestroy(stream);
    fvsDestroy(speech);
    PostToForm(Self, [this] {
        ActionButton->setText(QStringLiteral("Start"));
        CloseButton->setEnabled(true);
        SpeechStateLabel->clear();
    });
    Running = false;
}
