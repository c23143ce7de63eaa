// Real-time identification against a database of synthetic voices, with a
// scripted capture device that delivers sound at the real rate.
#include <memory>

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include "Levelbar.h"
#include "Realtime.h"
#include "support/FakeMessages.h"
#include "support/ScriptedWaveIn.h"
#include "support/WorkflowSupport.h"
#include "testutil.h"

using wftest::WaitUntil;

namespace {

constexpr int kBlockFrames = 7;  // a block of 1600 samples takes 7 frames (80 samples are dropped)

using tvxtest::voiceOf;

class RealTimeTest : public ::testing::Test, protected wftest::DialogTestParts {
protected:
    void SetUp() override {
        script->SetPace(WaveInScript::Pace::RealTime);
        for (int who = 0; who < 3; ++who)
            ASSERT_TRUE(wftest::TrainModelFile(engine, voiceOf(who, 200, 11), dir.file(Files[who])));
        // Ada, Ben, a speaker whose model is missing, Cy.
        tvxtest::writeFile(dir.file("voices.db"),
                           "1,Ada,Ada.mod,\n2,Ben,Ben.mod,\n3,Gone,Gone.mod,\n4,Cy,Cy.mod,\n");
        ASSERT_TRUE(db.Open(QString::fromStdString(dir.file("voices.db"))));
        form.PrepareRealTime(&db);
    }
    void TearDown() override {
        form.close();
        form.ReleaseModels();
    }

    QString Cell(int row, int column) const {
        QTableWidgetItem *item = form.SpeakerGrid->item(row, column);
        return item != nullptr ? item->text() : QString();
    }
    // The grid's score of a speaker, found by name.
    QString ScoreOf(const QString &name) const {
        for (int r = 0; r < form.SpeakerGrid->rowCount(); ++r)
            if (Cell(r, 1) == name) return Cell(r, 2);
        return QString();
    }
    bool AllScored() const {
        for (const char *name : {"Ada", "Ben", "Cy"}) {
            const QString s = ScoreOf(name);
            if (s.isEmpty() || s == "N/A" || s == "0.000") return false;
        }
        return true;
    }
    // The score each model gives the first block of samples, computed apart
    // (with an engine of the test's own: the worker may be using `engine`).
    std::map<QString, QString> BlockScores(const std::vector<int16_t> &samples) {
        FVectorSet vectors = wftest::VectorsOf(reference, samples, 0, 1600, true);
        EXPECT_EQ(fvsGetSize(vectors), 9);
        std::map<QString, QString> scores;
        for (int who = 0; who < 3; ++who)
            scores[Names[who]] = wftest::ScoreText(wftest::ScoreAgainst(reference, vectors, dir.file(Files[who])));
        fvsDestroy(vectors);
        return scores;
    }
    // "Start", then wait until every loaded speaker shows a score.
    void StartAndWaitForScores() {
        QTest::mouseClick(form.ActionButton, Qt::LeftButton);
        ASSERT_TRUE(WaitUntil([&] { return AllScored(); }));
    }
    // "Stop", then wait for the worker's end and what it left for the window.
    void StopRun() {
        QTest::mouseClick(form.ActionButton, Qt::LeftButton);
        ASSERT_TRUE(WaitUntil([&] { return !form.WorkerActive(); }));
        wftest::RunQueuedWork();
    }
    // The device plays the samples, over and over when `repeat`.
    void Play(const std::vector<int16_t> &samples, bool repeat) {
        script->SetSamples(samples);
        script->SetRepeat(repeat);
    }
    void ExpectScores(const std::map<QString, QString> &expected) {
        for (const auto &[name, score] : expected) EXPECT_EQ(ScoreOf(name), score) << name.toStdString();
    }

    const char *Files[3] = {"Ada.mod", "Ben.mod", "Cy.mod"};
    const QString Names[3] = {"Ada", "Ben", "Cy"};
    CSREngine reference;  // the test's own, apart from the worker's
    CSpeakerDatabase db;
    TRealTimeForm form{tools(), nullptr};
};

TEST_F(RealTimeTest, ShowingLoadsEveryModelAndMarksTheMissingOne) {
    form.show();
    EXPECT_EQ(form.windowTitle(), "Real-time speaker identification");
    ASSERT_EQ(form.SpeakerGrid->rowCount(), 4);
    EXPECT_EQ(Cell(0, 0), "1");
    EXPECT_EQ(Cell(0, 1), "Ada");
    EXPECT_EQ(Cell(0, 2), "0.000");
    EXPECT_EQ(Cell(2, 1), "Gone");
    EXPECT_EQ(Cell(2, 2), "N/A");
    EXPECT_TRUE(log.contains("Can't load model: Gone.mod"));
    EXPECT_EQ(form.ActionButton->text(), "Start");
    EXPECT_TRUE(form.CloseButton->isEnabled());
}

TEST_F(RealTimeTest, RanksTheSpeakingVoiceFirstAndTheMissingModelLast) {
    Play(voiceOf(1, 100, 42), true);
    form.show();
    QTest::mouseClick(form.ActionButton, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return form.ActionButton->text() == "Stop"; }));
    EXPECT_FALSE(form.CloseButton->isEnabled());
    ASSERT_TRUE(WaitUntil([&] { return AllScored(); }));
    // A few more blocks: the speaker heard comes to lead.
    EXPECT_TRUE(WaitUntil([&] { return Cell(0, 1) == "Ben"; })) << "Ben does not lead";
    EXPECT_EQ(Cell(3, 1), "Gone");
    EXPECT_EQ(Cell(3, 2), "N/A");
    EXPECT_LE(Cell(0, 2).toDouble(), Cell(1, 2).toDouble());
    EXPECT_LE(Cell(1, 2).toDouble(), Cell(2, 2).toDouble());
    EXPECT_EQ(Cell(0, 2).section('.', 1).size(), 3);

    ASSERT_NO_FATAL_FAILURE(StopRun());
    EXPECT_EQ(form.ActionButton->text(), "Start");
    EXPECT_TRUE(form.CloseButton->isEnabled());
    EXPECT_FALSE(recorder.Recording);
    EXPECT_EQ(Cell(0, 1), "Ben");  // the last scores stay
}

TEST_F(RealTimeTest, ResetWhileIdleZeroesEveryScore) {
    Play(voiceOf(0, 100, 42), true);
    form.show();
    ASSERT_NO_FATAL_FAILURE(StartAndWaitForScores());
    ASSERT_NO_FATAL_FAILURE(StopRun());
    QTest::mouseClick(form.ResetButton, Qt::LeftButton);
    for (int r = 0; r < 4; ++r) EXPECT_EQ(Cell(r, 2), "0.000") << r;
}

TEST_F(RealTimeTest, ResetWhileRunningMakesTheNextBlockTheWholeScore) {
    // One block of Ada's voice; then, after Reset, one block of Cy's.
    const std::vector<int16_t> first = voiceOf(0, kBlockFrames, 1);
    const std::vector<int16_t> second = voiceOf(2, kBlockFrames, 2);
    script->SetSamples(first);
    form.show();
    ASSERT_NO_FATAL_FAILURE(StartAndWaitForScores());
    ExpectScores(BlockScores(first));

    QTest::mouseClick(form.ResetButton, Qt::LeftButton);
    script->Feed(second);
    const QString before = ScoreOf("Ada");
    ASSERT_TRUE(WaitUntil([&] { return ScoreOf("Ada") != before; }));
    // Without the reset every score would be the mean of both blocks.
    ExpectScores(BlockScores(second));
}

TEST_F(RealTimeTest, StartAfterStopReplacesTheOldScores) {
    const std::vector<int16_t> first = voiceOf(1, kBlockFrames, 1);
    const std::vector<int16_t> second = voiceOf(2, kBlockFrames, 2);
    script->SetSamples(first);
    form.show();
    ASSERT_NO_FATAL_FAILURE(StartAndWaitForScores());
    ASSERT_NO_FATAL_FAILURE(StopRun());
    ExpectScores(BlockScores(first));

    // Every recording starts at the script's first sample.
    script->SetSamples(second);
    const QString before = ScoreOf("Ben");
    QTest::mouseClick(form.ActionButton, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return ScoreOf("Ben") != before && ScoreOf("Ben") != "N/A"; }));
    ExpectScores(BlockScores(second));
    EXPECT_EQ(Cell(0, 1), "Cy");
}

TEST_F(RealTimeTest, ClosingWhileRunningStopsTheWorkerAndShowingAgainReloads) {
    Play(voiceOf(1, 100, 42), true);
    form.show();
    ASSERT_NO_FATAL_FAILURE(StartAndWaitForScores());
    form.close();
    EXPECT_FALSE(form.WorkerActive());
    EXPECT_FALSE(form.Running);
    EXPECT_FALSE(recorder.Recording);

    form.show();
    ASSERT_EQ(form.SpeakerGrid->rowCount(), 4);
    EXPECT_EQ(Cell(0, 1), "Ada");
    EXPECT_EQ(Cell(0, 2), "0.000");
    EXPECT_EQ(form.ActionButton->text(), "Start");
}

TEST_F(RealTimeTest, AModelThatCouldNeverBeScoredTakesNoPart) {
    // A vector-set file, but its codewords are longer than the vectors:
    // every score would fail (-1.0), which would otherwise rank it first. It
    // is refused as the models load.
    std::string wide;
    for (int line = 0; line < 4; ++line) {
        for (int k = 0; k < 13; ++k) wide += "0.00000 ";
        wide += "\n";
    }
    tvxtest::writeFile(dir.file("Wide.mod"), wide);
    tvxtest::writeFile(dir.file("wide.db"), "1,Wide,Wide.mod,\n2,Ada,Ada.mod,\n3,Ben,Ben.mod,\n");
    CSpeakerDatabase withWide;
    ASSERT_TRUE(withWide.Open(QString::fromStdString(dir.file("wide.db"))));
    form.PrepareRealTime(&withWide);
    Play(voiceOf(1, 100, 42), true);
    form.show();
    EXPECT_EQ(ScoreOf("Wide"), "N/A");
    EXPECT_TRUE(log.contains("Can't load model: Wide.mod"));
    QTest::mouseClick(form.ActionButton, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return ScoreOf("Ada") != "N/A" && ScoreOf("Ada") != "0.000"; }));
    EXPECT_TRUE(WaitUntil([&] { return Cell(0, 1) == "Ben" && Cell(2, 1) == "Wide"; }))
        << "Ben does not lead with the unscored speaker last";
    EXPECT_EQ(Cell(2, 2), "N/A");
    form.close();
    form.ReleaseModels();
    form.PrepareRealTime(&db);
}

// A perfect match scores 0.0: whether a speaker has a score is told by its
// count of scored blocks, never by a score of 0.0.
TEST_F(RealTimeTest, APerfectMatchOfZeroIsShownAndRankedFirst) {
    form.show();
    ASSERT_EQ(form.SpeakerList.size(), 4u);  // Ada, Ben, Gone, Cy
    form.SpeakerList[0].Score = 0.0;         // Ada: three blocks, each a perfect match
    form.SpeakerList[0].Scored = 3;
    form.SpeakerList[1].Score = 2.5;         // Ben
    form.SpeakerList[1].Scored = 3;
    form.SpeakerList[3].Score = 0.0;         // Cy: no block scored yet
    form.SpeakerList[3].Scored = 0;
    auto showSorted = [&] {
        form.Running = true;  // as the worker shows them between blocks
        form.SortSpeakers();
        form.ShowScores();
        form.Running = false;
    };
    showSorted();
    EXPECT_EQ(Cell(0, 1), "Ada");
    EXPECT_EQ(Cell(0, 2), "0.000");
    EXPECT_EQ(Cell(1, 1), "Ben");
    EXPECT_EQ(Cell(1, 2), "2.500");
    // The unscored keep their order at the bottom.
    EXPECT_EQ(Cell(2, 1), "Gone");
    EXPECT_EQ(Cell(2, 2), "N/A");
    EXPECT_EQ(Cell(3, 1), "Cy");
    EXPECT_EQ(Cell(3, 2), "N/A");

    // The recognizer's ranking orders the grid when a result gives one (its
    // second codebook may put a higher score first).
    form.SpeakerList[0].Rank = 1;  // Ada 0.000
    form.SpeakerList[1].Rank = 0;  // Ben 2.500
    showSorted();
    EXPECT_EQ(Cell(0, 1), "Ben");
    EXPECT_EQ(Cell(1, 1), "Ada");
    EXPECT_EQ(Cell(2, 1), "Gone");
}

// The recorder reports a device that fails; the dialog shows the box and
// the run ends with every score as it was.
TEST_F(RealTimeTest, ADeviceThatFailsToOpenShowsTheBoxAndEndsTheRun) {
    script->FailOpen(-9985, "Device unavailable");
    form.show();
    QTest::mouseClick(form.ActionButton, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return !form.WorkerActive(); }));
    wftest::RunQueuedWork();
    ASSERT_EQ(messages.shown().size(), 1u);
    EXPECT_EQ(messages.shown()[0].caption, QString("Error opening recording device"));
    EXPECT_EQ(messages.shown()[0].text, QString("Device unavailable"));
    EXPECT_EQ(form.ActionButton->text(), "Start");
    EXPECT_TRUE(form.CloseButton->isEnabled());
    EXPECT_FALSE(recorder.Recording);
    EXPECT_EQ(Cell(0, 2), "0.000");
}

TEST_F(RealTimeTest, StartWithNoModelLoadedExplainsAndRecordsNothing) {
    tvxtest::writeFile(dir.file("none.db"), "1,Gone,Gone.mod,\n");
    CSpeakerDatabase none;
    ASSERT_TRUE(none.Open(QString::fromStdString(dir.file("none.db"))));
    form.PrepareRealTime(&none);
    form.show();
    messages.clear();
    ASSERT_NO_FATAL_FAILURE(StopRun());
    EXPECT_EQ(form.ActionButton->text(), "Start");
    EXPECT_EQ(script->opens.load(), 0);
    ASSERT_EQ(messages.shown().size(), 1u);
    EXPECT_EQ(messages.shown()[0].caption, QString("Can't start identification"));
    EXPECT_EQ(messages.shown()[0].text, QString("No speaker model could be loaded"));
    EXPECT_EQ(messages.shown()[0].icon, QMessageBox::Critical);
    form.close();
    form.PrepareRealTime(&db);
}

}  // namespace

namespace {

TEST_F(RealTimeTest, ResetPutsTheGridBackInRecordOrderAndSilenceIsNoSpeech) {
    // Cy's voice ranks Cy first; Reset brings the record order back.
    script->SetSamples(voiceOf(2, 100, 7));
    script->SetRepeat(true);
    form.show();
    EXPECT_TRUE(form.SpeakerGrid->verticalHeader()->isVisible());  // rows can be resized
    QTest::mouseClick(form.ActionButton, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return AllScored() && Cell(0, 1) == "Cy"; }));
    EXPECT_EQ(form.SpeechStateLabel->text(), "Speech");
    EXPECT_GT(form.LevelMeter->PeakDb(), CLevelMeter::FloorDb);
    QTest::mouseClick(form.ActionButton, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return !form.WorkerActive(); }));
    QTest::mouseClick(form.ResetButton, Qt::LeftButton);
    for (int r = 0; r < form.SpeakerGrid->rowCount(); ++r) EXPECT_EQ(Cell(r, 2), "0.000") << r;
    const QString firstName = Cell(0, 1);
    db.Select(1);
    EXPECT_EQ(firstName, db.GetName());

    // Silence: "No speech", and no score moves.
    script->SetSamples(std::vector<int16_t>(kBlockFrames * 240 * 3, 0));
    script->SetRepeat(true);
    QTest::mouseClick(form.ActionButton, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return form.SpeechStateLabel->text() == "No speech"; }));
    wftest::Pump(100);
    for (const char *name : {"Ada", "Ben", "Cy"}) EXPECT_EQ(ScoreOf(name), "0.000") << name;
    QTest::mouseClick(form.ActionButton, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return !form.WorkerActive(); }));

    // The dialog grows, and the grid with it.
    const int gridWidth = form.SpeakerGrid->width();
    form.resize(form.width() + 100, form.height() + 60);
    EXPECT_EQ(form.SpeakerGrid->width(), gridWidth + 100);
    EXPECT_EQ(form.CloseButton->x(), 359 + 100);
}

}  // namespace

namespace {

// A robust database: its models are read by its own profile, the speaking
// voice leads the grid, and the verdict on the leader is shown.
TEST_F(RealTimeTest, ARobustDatabaseRanksTheSpeakingVoiceFirstWithAVerdict) {
    const std::string path = dir.file("robust.db");
    ASSERT_TRUE(wftest::MakeRobustDatabase(
        path, {{"Ada", voiceOf(0, 300, 7)}, {"Ben", voiceOf(1, 300, 7)}, {"Cy", voiceOf(2, 300, 7)}}));
    CSpeakerDatabase robust;
    ASSERT_TRUE(robust.Open(QString::fromStdString(path)));
    form.PrepareRealTime(&robust);
    Play(voiceOf(1, 100, 42), true);
    form.show();
    ASSERT_EQ(form.SpeakerGrid->rowCount(), 3);
    for (int r = 0; r < 3; ++r) EXPECT_EQ(Cell(r, 2), "0.000") << r;  // every model loaded
    EXPECT_TRUE(form.VerdictLabel->text().isEmpty());

    QTest::mouseClick(form.ActionButton, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return AllScored() && !form.VerdictLabel->text().isEmpty(); }));
    // A few more blocks: the speaker heard comes to lead.
    EXPECT_TRUE(WaitUntil([&] { return Cell(0, 1) == "Ben"; })) << "Ben does not lead";
    EXPECT_LE(Cell(0, 2).toDouble(), Cell(1, 2).toDouble());
    EXPECT_LE(Cell(1, 2).toDouble(), Cell(2, 2).toDouble());
    EXPECT_GT(Cell(0, 2).toDouble(), 0.0);
    // Three speakers: a verdict, on the default threshold (no calibration).
    const QString verdict = form.VerdictLabel->text();
    EXPECT_TRUE(verdict == "Ben: Known speaker" || verdict == "Unknown speaker (closest: Ben)") << verdict.toStdString();
    EXPECT_TRUE(form.VerdictLabel->toolTip().endsWith("(default)")) << form.VerdictLabel->toolTip().toStdString();
    ASSERT_NO_FATAL_FAILURE(StopRun());
    EXPECT_EQ(Cell(0, 1), "Ben");
    EXPECT_FALSE(log.contains("Can't load model: Ben.mod"));

    // Reset while idle: the scores go, the speakers in record order again.
    QTest::mouseClick(form.ResetButton, Qt::LeftButton);
    EXPECT_EQ(Cell(0, 1), "Ada");
    for (int r = 0; r < 3; ++r) EXPECT_EQ(Cell(r, 2), "0.000") << r;
    form.close();
    form.ReleaseModels();
}

// A classic database keeps its scores as they were; the leader gets the
// verdict, here none: two of its speakers have models.
TEST_F(RealTimeTest, AClassicLeaderWithFewerThanThreeScoredSpeakersHasNoVerdict) {
    tvxtest::writeFile(dir.file("two.db"), "1,Ada,Ada.mod,\n2,Ben,Ben.mod,\n");
    CSpeakerDatabase two;
    ASSERT_TRUE(two.Open(QString::fromStdString(dir.file("two.db"))));
    form.PrepareRealTime(&two);
    Play(voiceOf(0, 100, 42), true);
    form.show();
    QTest::mouseClick(form.ActionButton, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return !form.VerdictLabel->text().isEmpty(); }));
    EXPECT_EQ(form.VerdictLabel->text(), "Ada: no verdict");
    EXPECT_EQ(form.VerdictLabel->toolTip(), "A verdict needs three or more speakers with scores");
    ASSERT_NO_FATAL_FAILURE(StopRun());
    form.close();
    form.ReleaseModels();
}

}  // namespace
