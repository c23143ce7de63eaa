// The matching wizard against databases of synthetic voices, with a scripted
// capture device.
#include <filesystem>
#include <memory>

#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>

#include "Levelbar.h"
#include "Identifier.h"
#include "Matching.h"
#include "Matchresults.h"
#include "support/FakeMessages.h"
#include "support/ScriptedWaveIn.h"
#include "support/WorkflowSupport.h"
#include "testutil.h"

using wftest::WaitUntil;
namespace fs = std::filesystem;

namespace {

// Three clearly different voices; each speaker is trained on one stretch and
// matched with a later one.
using tvxtest::voiceOf;

class MatchingTest : public ::testing::Test, protected wftest::DialogTestParts {
protected:
    void SetUp() override { script->SetPace(WaveInScript::Pace::AsFastAsQueued); }
    void TearDown() override { form.close(); }

    // A database of the records (name, model file); the model files of the
    // voices given are trained here.
    void MakeDatabase(const std::vector<std::pair<std::string, std::string>> &records) {
        std::string text;
        int id = 1;
        for (const auto &[name, file] : records) text += std::to_string(id++) + "," + name + "," + file + ",\n";
        tvxtest::writeFile(dir.file("voices.db"), text);
        ASSERT_TRUE(db.Open(QString::fromStdString(dir.file("voices.db"))));
    }
    void TrainModel(int who, const std::string &file) {
        ASSERT_TRUE(wftest::TrainModelFile(engine, voiceOf(who, 200, 7), dir.file(file)));
    }

    void Open() {
        form.PrepareMatching(&db);
        form.show();
    }

    void RecordSample(const std::vector<int16_t> &samples) {
        ASSERT_NO_FATAL_FAILURE(wftest::Record(*script, form.RecBtn, form.StopBtn, form.SignalSizeLabel, samples));
        ASSERT_TRUE(WaitUntil([&] { return form.ActionButton->isEnabled() && !form.WorkerActive(); }));
    }

    // Records the sample, "Next >>", "Start", and waits for the run to end.
    void Match(const std::vector<int16_t> &samples) {
        RecordSample(samples);
        QTest::mouseClick(form.ActionButton, Qt::LeftButton);
        ASSERT_EQ(form.Page, 1);
        QTest::mouseClick(form.ActionButton, Qt::LeftButton);
        ASSERT_TRUE(WaitUntil([&] { return !form.Busy && !form.WorkerActive(); }));
        wftest::RunQueuedWork();
    }

    QStringList MemoLines() const { return form.BestSpeakersMemo->toPlainText().split('\n'); }

    // The score the wizard should find for the model file, computed apart.
    QString Expected(const std::vector<int16_t> &sample, const std::string &file) {
        FVectorSet vectors = wftest::VectorsOf(reference, sample, 0, sample.size());
        const double d = wftest::ScoreAgainst(reference, vectors, dir.file(file));
        fvsDestroy(vectors);
        return wftest::ScoreText(d);
    }

    CSREngine reference;  // the test's own
    CSpeakerDatabase db;
    TMatchingForm form{tools()};
};

TEST_F(MatchingTest, ListsEveryScoreAndNamesTheClosestSpeaker) {
    TrainModel(0, "Ada.mod");
    TrainModel(1, "Ben.mod");
    TrainModel(2, "Cy.mod");
    MakeDatabase({{"Ada", "Ada.mod"}, {"Ben", "Ben.mod"}, {"Cy", "Cy.mod"}});
    Open();
    EXPECT_EQ(form.windowTitle(), "Speaker matching wizard");
    EXPECT_EQ(form.Page, 0);
    EXPECT_EQ(form.ActionButton->text(), "Next >>");
    EXPECT_EQ(form.CancelButton->text(), "Cancel");

    const std::vector<int16_t> sample = voiceOf(1, 150, 99);
    Match(sample);
    EXPECT_EQ(form.Page, 2);
    EXPECT_TRUE(form.ResultsGroupBox->isVisible());
    EXPECT_FALSE(form.ActionButton->isVisible());
    EXPECT_EQ(form.CancelButton->text(), "Done");
    EXPECT_EQ(form.BestSpeakerLabel->text(), "Ben [ID=2]");
    // Every score, best first; lower is closer, and the runner-up's margin.
    const QStringList lines = MemoLines();
    ASSERT_EQ(lines.size(), 3);
    QStringList expected = {"Speaker Ada : " + Expected(sample, "Ada.mod"),
                            "Speaker Ben : " + Expected(sample, "Ben.mod"),
                            "Speaker Cy : " + Expected(sample, "Cy.mod")};
    std::stable_sort(expected.begin(), expected.end(), [](const QString &a, const QString &b) {
        return a.section(" : ", 1).toDouble() < b.section(" : ", 1).toDouble();
    });
    EXPECT_EQ(lines, expected);
    EXPECT_TRUE(lines[0].startsWith("Speaker Ben : "));
    EXPECT_EQ(form.LowerIsCloserLabel->text(), "Scores: lower is closer");
    const double margin = lines[1].section(" : ", 1).toDouble() - lines[0].section(" : ", 1).toDouble();
    const QString runnerUp = form.RunnerUpLabel->text();
    EXPECT_TRUE(runnerUp.startsWith("Runner-up " + lines[1].section(" : ", 0, 0).mid(8) + " is "))
        << runnerUp.toStdString();
    EXPECT_NEAR(runnerUp.section(' ', 3, 3).toDouble(), margin, 0.0011) << runnerUp.toStdString();
    EXPECT_EQ(form.MatchingProgressBar->value(), 3);
    // 150 frames: 36000 samples, all taken.
    EXPECT_EQ(form.FEProgressBar->maximum(), 36000);
    EXPECT_EQ(form.FEProgressBar->value(), 36000);
    EXPECT_EQ(form.BestIndex, 2);
}

TEST_F(MatchingTest, EqualScoresGoToTheFirstRecord) {
    TrainModel(0, "Ada.mod");
    TrainModel(2, "Cy.mod");
    fs::copy_file(dir.path() / "Cy.mod", dir.path() / "Cy2.mod");
    MakeDatabase({{"Ada", "Ada.mod"}, {"Cy", "Cy.mod"}, {"Twin", "Cy2.mod"}});
    Open();
    const std::vector<int16_t> sample = voiceOf(2, 120, 5);
    Match(sample);
    const QStringList lines = MemoLines();
    ASSERT_EQ(lines.size(), 3);
    // The tie leads the list, in record order.
    EXPECT_TRUE(lines[0].startsWith("Speaker Cy : "));
    EXPECT_TRUE(lines[1].startsWith("Speaker Twin : "));
    EXPECT_EQ(lines[0].section(" : ", 1), lines[1].section(" : ", 1));
    EXPECT_EQ(form.RunnerUpLabel->text(), "Runner-up Twin has the same score");
    EXPECT_EQ(form.BestSpeakerLabel->text(), "Cy [ID=2]");
}

TEST_F(MatchingTest, AMissingModelShowsNotAvailableAndTheOthersAreRanked) {
    TrainModel(0, "Ada.mod");
    TrainModel(1, "Ben.mod");
    MakeDatabase({{"Gone", "Gone.mod"}, {"Ada", "Ada.mod"}, {"Ben", "Ben.mod"}});
    Open();
    Match(voiceOf(0, 120, 3));
    const QStringList lines = MemoLines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith("Speaker Ada : "));
    EXPECT_EQ(lines[2], "Speaker Gone : N/A");  // no score: last
    EXPECT_TRUE(log.contains("Can't load model: Gone.mod"));
    EXPECT_EQ(form.BestSpeakerLabel->text(), "Ada [ID=2]");
    // Only scored speakers advance the bar.
    EXPECT_EQ(form.MatchingProgressBar->value(), 2);
}

// A database used from another folder finds its models beside it; a model
// file of the same name in the working folder is not used.
TEST_F(MatchingTest, ModelsAreTakenFromTheDatabasesFolderNotTheWorkingOne) {
    fs::create_directory(dir.path() / "far");
    TrainModel(0, "far/Ada.mod");
    TrainModel(1, "far/Ben.mod");
    TrainModel(1, "Ada.mod");  // a decoy: Ben's voice under Ada's file name
    tvxtest::writeFile(dir.file("far/voices.db"), "1,Ada,Ada.mod,\n2,Ben,Ben.mod,\n");
    ASSERT_TRUE(db.Open(QString::fromStdString(dir.file("far/voices.db"))));
    Open();
    const std::vector<int16_t> sample = voiceOf(0, 120, 3);
    Match(sample);
    const QStringList lines = MemoLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "Speaker Ada : " + Expected(sample, "far/Ada.mod"));
    EXPECT_EQ(lines[1], "Speaker Ben : " + Expected(sample, "far/Ben.mod"));
    EXPECT_EQ(form.BestSpeakerLabel->text(), "Ada [ID=1]");
}

// The capture device goes quiet while recording: the recording ends after
// about a second with a box and a log line, and Record and Cancel are usable.
TEST_F(MatchingTest, ADeviceThatGoesQuietEndsTheRecordingAndFreesTheControls) {
    TrainModel(0, "Ada.mod");
    MakeDatabase({{"Ada", "Ada.mod"}});
    Open();
    script->SetSamples(voiceOf(0, 5, 3));
    QTest::mouseClick(form.RecBtn, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return !form.WorkerActive() && form.RecBtn->isEnabled(); }));
    wftest::RunQueuedWork();
    ASSERT_EQ(messages.shown().size(), 1u);
    EXPECT_EQ(messages.shown()[0].caption, "Recording error");
    EXPECT_TRUE(log.contains("Recording error: No sound came from the recording device for 1 s; the recording "
                             "was stopped"));
    EXPECT_TRUE(form.CancelButton->isEnabled());
    EXPECT_TRUE(form.ActionButton->isEnabled());  // 5 frames were recorded
}

TEST_F(MatchingTest, AModelThatCannotBeScoredIsNeverTheClosest) {
    TrainModel(1, "Ben.mod");
    // Loads fine, but its codewords are longer than the sample's vectors.
    std::string wide;
    for (int line = 0; line < 4; ++line) {
        for (int k = 0; k < 13; ++k) wide += "0.00000 ";
        wide += "\n";
    }
    tvxtest::writeFile(dir.file("Wide.mod"), wide);
    MakeDatabase({{"Wide", "Wide.mod"}, {"Ben", "Ben.mod"}});
    Open();
    Match(voiceOf(0, 120, 3));
    const QStringList lines = MemoLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[1], "Speaker Wide : N/A");
    EXPECT_EQ(form.BestSpeakerLabel->text(), "Ben [ID=2]");
}

TEST_F(MatchingTest, WhenNoSpeakerCanBeScoredTheResultSaysSo) {
    MakeDatabase({{"Gone", "Gone.mod"}, {"Lost", "Lost.mod"}});
    Open();
    Match(voiceOf(0, 80, 3));
    EXPECT_EQ(form.Page, 2);
    EXPECT_EQ(MemoLines(), QStringList({"Speaker Gone : N/A", "Speaker Lost : N/A"}));
    EXPECT_EQ(form.BestSpeakerLabel->text(), "No speaker could be scored");
}

TEST_F(MatchingTest, NextNeedsARecordingWithAFrame) {
    TrainModel(0, "Ada.mod");
    MakeDatabase({{"Ada", "Ada.mod"}});
    Open();
    QTest::mouseClick(form.ActionButton, Qt::LeftButton);
    EXPECT_EQ(form.Page, 0);
    // A recording of no frames does not count either.
    script->SetSamples({});
    QTest::mouseClick(form.RecBtn, Qt::LeftButton);
    EXPECT_FALSE(form.ActionButton->isEnabled());
    EXPECT_FALSE(form.CancelButton->isEnabled());
    QTest::mouseClick(form.StopBtn, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return form.ActionButton->isEnabled(); }));
    QTest::mouseClick(form.ActionButton, Qt::LeftButton);
    EXPECT_EQ(form.Page, 0);
    RecordSample(voiceOf(0, 3, 1));
    QTest::mouseClick(form.ActionButton, Qt::LeftButton);
    EXPECT_EQ(form.Page, 1);
    EXPECT_EQ(form.ActionButton->text(), "Start");
}

TEST_F(MatchingTest, StopDuringMatchingStaysOnThePageAndStartRunsAgain) {
    TrainModel(0, "Ada.mod");
    std::vector<std::pair<std::string, std::string>> records;
    for (int i = 0; i < 200; ++i) records.push_back({"S" + std::to_string(i), "Ada.mod"});
    MakeDatabase(records);
    Open();
    RecordSample(voiceOf(0, 100, 3));
    QTest::mouseClick(form.ActionButton, Qt::LeftButton);  // Next >>
    QTest::mouseClick(form.ActionButton, Qt::LeftButton);  // Start
    EXPECT_EQ(form.ActionButton->text(), "Stop");
    EXPECT_FALSE(form.CancelButton->isEnabled());
    QTest::mouseClick(form.ActionButton, Qt::LeftButton);  // Stop
    ASSERT_TRUE(WaitUntil([&] { return !form.Busy && !form.WorkerActive(); }));
    wftest::RunQueuedWork();
    EXPECT_EQ(form.Page, 1);
    EXPECT_EQ(form.ActionButton->text(), "Start");
    EXPECT_TRUE(form.CancelButton->isEnabled());
    EXPECT_LT(form.BestSpeakersMemo->toPlainText().split('\n', Qt::SkipEmptyParts).size(), 200);

    QTest::mouseClick(form.ActionButton, Qt::LeftButton);  // Start again, from the first speaker
    ASSERT_TRUE(WaitUntil([&] { return !form.Busy && !form.WorkerActive(); }));
    wftest::RunQueuedWork();
    EXPECT_EQ(form.Page, 2);
    EXPECT_EQ(MemoLines().size(), 200);
    EXPECT_EQ(form.BestSpeakerLabel->text(), "S0 [ID=1]");
}

TEST_F(MatchingTest, ResetForANewShowingClearsTheLastResults) {
    TrainModel(0, "Ada.mod");
    MakeDatabase({{"Ada", "Ada.mod"}});
    Open();
    Match(voiceOf(0, 80, 3));
    ASSERT_EQ(form.Page, 2);
    form.close();
    Open();
    EXPECT_EQ(form.Page, 0);
    EXPECT_EQ(form.Sound, nullptr);
    EXPECT_EQ(form.BestIndex, -1);
    EXPECT_TRUE(form.BestSpeakersMemo->toPlainText().isEmpty());
    EXPECT_TRUE(form.BestSpeakerLabel->text().isEmpty());
    EXPECT_FALSE(form.SignalSizeLabel->isVisible());
}

}  // namespace

namespace {

TEST_F(MatchingTest, TheResultsGrowWithTheDialogAndNextExplainsAMissingSample) {
    TrainModel(0, "Ada.mod");
    MakeDatabase({{"Ada", "Ada.mod"}});
    Open();
    QTest::mouseClick(form.ActionButton, Qt::LeftButton);  // no sample yet
    ASSERT_EQ(messages.shown().size(), 1u);
    EXPECT_TRUE(messages.shown()[0].text.startsWith("Record a speech sample first"));
    EXPECT_EQ(form.Page, 0);

    Match(voiceOf(0, 120, 3));
    EXPECT_GT(form.LevelMeter->PeakDb(), CLevelMeter::FloorDb);
    const QSize memo = form.BestSpeakersMemo->size();
    form.resize(form.width() + 120, form.height() + 80);
    EXPECT_EQ(form.BestSpeakersMemo->size(), memo + QSize(120, 80));
    EXPECT_EQ(form.CancelButton->pos(), QPoint(359 + 120, 340 + 80));
}

}  // namespace

namespace {

// A robust database: the closest speaker is named from the robust scores,
// and the open-set verdict beside it says whether the voice is one the
// database knows (three speakers are judged on the background cohort's
// scale, with its default threshold).
TEST_F(MatchingTest, ARobustDatabaseNamesTheSpeakerWithAVerdictAndCallsAStrangerUnknown) {
    const std::string path = dir.file("robust.db");
    ASSERT_TRUE(wftest::MakeRobustDatabase(
        path, {{"Ada", voiceOf(0, 300, 7)}, {"Ben", voiceOf(1, 300, 7)}, {"Cy", voiceOf(2, 300, 7)}}));
    const std::vector<int16_t> ben = voiceOf(1, 150, 99);
    const std::vector<int16_t> stranger = tvxtest::harmonicVoice(150 * 240, 95.0, 300.0, 3300.0, 5);
    const double known = wftest::ClosestNormalised(path, ben);
    const double unknown = wftest::ClosestNormalised(path, stranger);
    ASSERT_LT(known, unknown);

    CSpeakerDatabase robust;
    ASSERT_TRUE(robust.Open(QString::fromStdString(path)));
    form.PrepareMatching(&robust);
    form.show();
    Match(ben);
    ASSERT_EQ(form.Page, 2);
    EXPECT_EQ(form.BestSpeakerLabel->text(), "Ben [ID=2]");
    EXPECT_EQ(form.VerdictLabel->text(), "Known speaker");
    EXPECT_TRUE(form.VerdictDetailLabel->text().startsWith(QString::asprintf("Normalised score %.2f, threshold ", known)))
        << form.VerdictDetailLabel->text().toStdString();
    EXPECT_TRUE(form.VerdictDetailLabel->text().endsWith("(default)"));
    // Every speaker's robust score, best first, in the usual lines.
    {
        CIdentifier identifier;
        ASSERT_TRUE(identifier.Load(robust));
        TIdentification r;
        ASSERT_TRUE(identifier.Identify(std::vector<double>(ben.begin(), ben.end()), r));
        SortBestFirst(r.Scores);
        EXPECT_EQ(MemoLines(), MatchScoreLines(r.Scores));
        EXPECT_TRUE(MemoLines()[0].startsWith("Speaker Ben : "));
    }
    EXPECT_TRUE(messages.shown().empty());

    form.PrepareMatching(&robust);
    Match(stranger);
    ASSERT_EQ(form.Page, 2);
    EXPECT_TRUE(form.BestSpeakerLabel->text().contains(" [ID="));  // the closest all the same
    EXPECT_EQ(form.VerdictLabel->text(), "Unknown speaker");
    EXPECT_TRUE(form.VerdictDetailLabel->text().startsWith(QString::asprintf("Normalised score %.2f, ", unknown)));
}

// A classic database is matched as it always was; the verdict is added
// beside the closest speaker, and with fewer than three speakers there is
// none, with the reason.
TEST_F(MatchingTest, AClassicDatabaseOfTwoSpeakersHasNoVerdictAndSaysWhy) {
    TrainModel(0, "Ada.mod");
    TrainModel(1, "Ben.mod");
    MakeDatabase({{"Ada", "Ada.mod"}, {"Ben", "Ben.mod"}});
    Open();
    const std::vector<int16_t> sample = voiceOf(1, 120, 5);
    Match(sample);
    ASSERT_EQ(form.Page, 2);
    EXPECT_EQ(form.BestSpeakerLabel->text(), "Ben [ID=2]");
    EXPECT_EQ(MemoLines()[0], "Speaker Ben : " + Expected(sample, "Ben.mod"));
    EXPECT_EQ(form.VerdictLabel->text(), "No verdict");
    EXPECT_EQ(form.VerdictDetailLabel->text(), "A verdict needs three or more speakers with scores");
}

// The scores of the two profiles cannot be compared: a database whose
// speakers mix them is not matched against.
TEST_F(MatchingTest, ADatabaseThatMixesProfilesIsRefused) {
    TrainModel(0, "Ada.mod");
    tvxtest::writeFile(dir.file("voices.db"), "1,Ada,Ada.mod,\n2,Ben,Ben.mod,robust\n");
    ASSERT_TRUE(db.Open(QString::fromStdString(dir.file("voices.db"))));
    Open();
    RecordSample(voiceOf(0, 60, 1));
    QTest::mouseClick(form.ActionButton, Qt::LeftButton);  // Next >>
    QTest::mouseClick(form.ActionButton, Qt::LeftButton);  // Start
    ASSERT_EQ(messages.shown().size(), 1u);
    EXPECT_EQ(messages.shown()[0].caption, "Can't match speakers");
    EXPECT_EQ(messages.shown()[0].text,
              "The database mixes the classic and the robust profile (1 of its 2 speakers are robust)");
    EXPECT_EQ(form.Page, 1);
    EXPECT_FALSE(form.Busy);
    EXPECT_EQ(form.ActionButton->text(), "Start");
}

}  // namespace

namespace {

// A classic database whose records carry other text in their fourth field
// (older files may) is matched as before and still gets a verdict.
TEST_F(MatchingTest, AClassicDatabaseWithTextInTheFourthFieldGetsAVerdict) {
    TrainModel(0, "Ada.mod");
    TrainModel(1, "Ben.mod");
    TrainModel(2, "Cy.mod");
    tvxtest::writeFile(dir.file("voices.db"), "1,Ada,Ada.mod,note\n2,Ben,Ben.mod,\n3,Cy,Cy.mod,kept\n");
    ASSERT_TRUE(db.Open(QString::fromStdString(dir.file("voices.db"))));
    Open();
    const std::vector<int16_t> sample = voiceOf(2, 120, 5);
    Match(sample);
    ASSERT_EQ(form.Page, 2);
    EXPECT_EQ(form.BestSpeakerLabel->text(), "Cy [ID=3]");
    EXPECT_EQ(MemoLines()[0], "Speaker Cy : " + Expected(sample, "Cy.mod"));
    EXPECT_TRUE(form.VerdictLabel->text() == "Known speaker" || form.VerdictLabel->text() == "Unknown speaker")
        << form.VerdictLabel->text().toStdString();
    EXPECT_TRUE(form.VerdictDetailLabel->text().endsWith("(default)")) << form.VerdictDetailLabel->text().toStdString();
}

}  // namespace
