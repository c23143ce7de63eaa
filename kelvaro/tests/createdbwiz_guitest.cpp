// The create-database wizard, driven through its buttons with a scripted
// capture device, in a folder of its own.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QMouseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include "Createdbwiz.h"
#include "Levelbar.h"
#include "robust/robust.h"
#include "support/FakeMessages.h"
#include "support/ScriptedWaveIn.h"
#include "support/WorkflowSupport.h"
#include "testutil.h"

using wftest::WaitUntil;
namespace fs = std::filesystem;

namespace {

constexpr int kFrame = 240;

class WizardTest : public ::testing::Test, protected wftest::DialogTestParts {
protected:
    void SetUp() override {
        script->SetPace(WaveInScript::Pace::AsFastAsQueued);
        QObject::connect(&wizard, &TDataBaseWizardForm::DatabaseCreated,
                         [this](CSpeakerDatabase *db, const QString &) { created.reset(db); });
        QObject::connect(&wizard, &TDataBaseWizardForm::SpeakerAdded, [this] { ++refreshes; });
    }
    void TearDown() override {
        wizard.close();
        wizard.ResetWizard();
    }

    // What the main window does before "New database" or "Add speaker".
    void Open(bool addToExisting, CSpeakerDatabase *db = nullptr) {
        wizard.PrepareWizard(addToExisting ? db : nullptr);
        wizard.show();
    }

    // The profile is the classic one unless the test asks for another: the
    // tests written before profiles existed walk the classic path.
    void CreateDatabase(const QString &name, int profile = RP_PROFILE_CLASSIC) {
        wizard.DBPathEdit->setText(QString::fromStdString(dir.path().string()));
        ChooseProfile(profile);
        QTest::keyClicks(wizard.DBNameEdit, name);
        QTest::mouseClick(wizard.ActionButton, Qt::LeftButton);
    }

    void ChooseProfile(int profile) {
        wizard.ProfileCombo->setCurrentIndex(wizard.ProfileCombo->findData(profile));
    }

    // Records the samples as the speech sample: record, wait for every frame, stop.
    void Record(const std::vector<int16_t> &samples) {
        ASSERT_NO_FATAL_FAILURE(
            wftest::Record(*script, wizard.RecBtn, wizard.StopBtn, wizard.SignalSizeLabel, samples));
        ASSERT_TRUE(WaitUntil([&] { return wizard.RecBtn->isEnabled() && !wizard.WorkerActive(); }));
    }

    // From page 1 with a name and a sample: "Next >>", "Start", wait for the end.
    void Model() {
        QTest::mouseClick(wizard.ActionButton, Qt::LeftButton);
        // The samples here are seconds of synthetic voice, less speech than a
        // good model needs: the speech check warns, and the user goes on.
        ASSERT_FALSE(messages.shown().empty());
        EXPECT_EQ(messages.shown().back().caption, "Check the speech sample");
        messages.clear();
        ASSERT_EQ(wizard.Page, 2);
        QTest::mouseClick(wizard.ActionButton, Qt::LeftButton);
        ASSERT_TRUE(WaitUntil([&] { return !wizard.Busy && !wizard.WorkerActive(); }));
        wftest::RunQueuedWork();
    }

    void Enroll(const QString &name, const std::vector<int16_t> &samples) {
        wizard.SpeakerNameEdit->clear();
        QTest::keyClicks(wizard.SpeakerNameEdit, name);
        Record(samples);
        Model();
        ASSERT_EQ(wizard.Page, 3);
        QTest::mouseClick(wizard.ActionButton, Qt::LeftButton);
    }

    std::vector<int16_t> Voice(int frames) const {
        return tvxtest::harmonicVoice(frames * kFrame, 140.0, 700.0, 1200.0);
    }

    std::unique_ptr<CSpeakerDatabase> created;
    int refreshes = 0;
    TDataBaseWizardForm wizard{tools()};
};

TEST_F(WizardTest, FullFormWalksFromNewDatabaseToTheNextSpeaker) {
    Open(false);
    EXPECT_EQ(wizard.Page, 0);
    EXPECT_EQ(wizard.windowTitle(), "Create new database");
    EXPECT_TRUE(wizard.NameGroupBox->isVisible());
    EXPECT_FALSE(wizard.DirButton->isVisible());
    EXPECT_EQ(wizard.ActionButton->text(), "Create");
    EXPECT_FALSE(wizard.ActionButton->isEnabled());
    EXPECT_EQ(wizard.DBPathEdit->text().toStdString(), fs::current_path().string());

    CreateDatabase("voices");
    ASSERT_TRUE(created);
    EXPECT_TRUE(fs::exists(dir.path() / "voices.db"));
    EXPECT_TRUE(log.contains("database was created successfully"));
    EXPECT_EQ(wizard.Page, 1);
    EXPECT_EQ(wizard.windowTitle(), "Add new speaker to database");
    EXPECT_TRUE(wizard.SpeakerGroupBox->isVisible());
    EXPECT_EQ(wizard.ActionButton->text(), "Next >>");
    EXPECT_FALSE(wizard.ActionButton->isEnabled());
    EXPECT_FALSE(wizard.SignalSizeLabel->isVisible());

    // "Next >>" needs a name and a recording.
    QTest::keyClicks(wizard.SpeakerNameEdit, "Anna");
    EXPECT_FALSE(wizard.ActionButton->isEnabled());
    Record(Voice(60));
    EXPECT_TRUE(wizard.SignalSizeLabel->isVisible());
    EXPECT_EQ(wizard.SignalSizeLabel->text(), "1.8 s");
    EXPECT_EQ(wizard.SignalProgressBar->value(), 60);
    EXPECT_TRUE(wizard.ActionButton->isEnabled());
    wizard.SpeakerNameEdit->clear();
    EXPECT_FALSE(wizard.ActionButton->isEnabled());
    QTest::keyClicks(wizard.SpeakerNameEdit, "Anna");
    EXPECT_TRUE(wizard.ActionButton->isEnabled());

    QTest::mouseClick(wizard.ActionButton, Qt::LeftButton);
    EXPECT_EQ(wizard.Page, 2);
    EXPECT_TRUE(wizard.ModelingGroupBox->isVisible());
    EXPECT_EQ(wizard.DirButton->text(), "<< Prev");
    EXPECT_TRUE(wizard.DirButton->isVisible());
    EXPECT_EQ(wizard.ActionButton->text(), "Start");
    QTest::mouseClick(wizard.DirButton, Qt::LeftButton);
    EXPECT_EQ(wizard.Page, 1);
    QTest::mouseClick(wizard.ActionButton, Qt::LeftButton);
    ASSERT_EQ(wizard.Page, 2);

    QTest::mouseClick(wizard.ActionButton, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return wizard.Page == 3; }));
    wftest::RunQueuedWork();
    EXPECT_EQ(wizard.ActionButton->text(), "Add");
    EXPECT_FALSE(wizard.DirButton->isVisible());
    EXPECT_EQ(wizard.ModelingProgressBar->value(), 1);
    EXPECT_TRUE(wizard.CancelButton->isEnabled());

    QTest::mouseClick(wizard.ActionButton, Qt::LeftButton);
    EXPECT_TRUE(fs::exists(dir.path() / "Anna.mod"));
    ASSERT_EQ(created->Size(), 1);
    created->Select(1);
    EXPECT_EQ(created->GetID(), 1);
    EXPECT_EQ(created->GetName(), "Anna");
    EXPECT_EQ(created->GetModelPath(), "Anna.mod");
    EXPECT_EQ(created->GetExtra(), "");
    EXPECT_EQ(refreshes, 1);
    // Ready for the next speaker.
    EXPECT_TRUE(wizard.isVisible());
    EXPECT_EQ(wizard.Page, 1);
    EXPECT_TRUE(wizard.SpeakerNameEdit->text().isEmpty());
    EXPECT_EQ(wizard.Sound, nullptr);
    EXPECT_FALSE(wizard.HasModel());
    // Only the speech check's warnings about the short sample (one per "Next >>").
    ASSERT_EQ(messages.shown().size(), 2u);
    for (const MessageRequest &box : messages.shown()) {
        EXPECT_EQ(box.caption, "Check the speech sample");
        EXPECT_EQ(box.icon, QMessageBox::Warning);
    }
}

TEST_F(WizardTest, AnExistingDatabaseFileIsRefusedAndThePageStays) {
    tvxtest::writeFile(dir.file("voices.db"), "1,Old,Old.mod,\n");
    Open(false);
    CreateDatabase("voices");
    ASSERT_EQ(messages.shown().size(), 1u);
    EXPECT_EQ(messages.shown()[0].text, "File already exist");
    EXPECT_EQ(messages.shown()[0].caption, "Can't create speaker database");
    EXPECT_EQ(messages.shown()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(wizard.Page, 0);
    EXPECT_FALSE(created);
    EXPECT_EQ(tvxtest::readFile(dir.file("voices.db")), "1,Old,Old.mod,\n");
}

TEST_F(WizardTest, FortyThreeFramesAreTooLittleAndFortyFourAreEnough) {
    Open(false);
    CreateDatabase("voices");
    ASSERT_TRUE(created);
    QTest::keyClicks(wizard.SpeakerNameEdit, "Anna");

    // 43 frames: 10320 samples, 64 vectors.
    Record(Voice(43));
    Model();
    ASSERT_EQ(messages.shown().size(), 1u);
    EXPECT_EQ(messages.shown()[0].text, "Not enough data for modeling, please record more data");
    EXPECT_EQ(messages.shown()[0].caption, "Modeling error");
    EXPECT_EQ(wizard.Page, 1);
    EXPECT_EQ(wizard.FEProgressBar->value(), 0);
    EXPECT_FALSE(wizard.HasModel());

    // 44 frames: 10560 samples, 65 vectors.
    Record(Voice(44));
    Model();
    EXPECT_TRUE(messages.shown().empty());  // no modeling error this time
    EXPECT_EQ(wizard.Page, 3);
    EXPECT_TRUE(wizard.HasModel());
    EXPECT_EQ(wizard.FEProgressBar->value(), 44 * 240);
    EXPECT_EQ(wizard.FEProgressBar->maximum(), 44 * 240);
}

// A model file of the speaker's name already in the folder is left alone:
// the new one is numbered. A second speaker of a name the database holds
// is refused, and nothing is written for it.
TEST_F(WizardTest, ATakenModelFileNameIsNumberedAndATakenSpeakerNameRefused) {
    tvxtest::writeFile(dir.file("Anna.mod"), "someone else's");
    Open(false);
    CreateDatabase("voices");
    ASSERT_TRUE(created);
    Enroll("Anna", Voice(50));
    ASSERT_EQ(created->Size(), 1);
    created->Select(1);
    EXPECT_EQ(created->GetModelPath(), "Anna-2.mod");
    EXPECT_TRUE(fs::exists(dir.path() / "Anna-2.mod"));
    EXPECT_EQ(tvxtest::readFile(dir.file("Anna.mod")), "someone else's");

    messages.clear();
    Enroll("Anna", tvxtest::harmonicVoice(50 * kFrame, 220.0, 400.0, 2200.0));
    ASSERT_EQ(messages.shown().size(), 1u);
    EXPECT_EQ(messages.shown()[0].caption, "Can't add speaker");
    EXPECT_TRUE(messages.shown()[0].text.contains("already enrolled")) << messages.shown()[0].text.toStdString();
    EXPECT_EQ(created->Size(), 1);
    EXPECT_FALSE(fs::exists(dir.path() / "Anna-3.mod"));
    EXPECT_EQ(wizard.Page, 3);
    // The records are on disk as they are added.
    EXPECT_EQ(tvxtest::readFile(dir.file("voices.db")), "1,Anna,Anna-2.mod,");
}

TEST_F(WizardTest, ShortFormAddsOneSpeakerWithTheNextFreeIdAndCloses) {
    tvxtest::writeFile(dir.file("team.db"), "5,Old,Old.mod,\n");
    auto db = std::make_unique<CSpeakerDatabase>();
    ASSERT_TRUE(db->Open(QString::fromStdString(dir.file("team.db"))));
    Open(true, db.get());
    EXPECT_EQ(wizard.Page, 1);
    EXPECT_EQ(wizard.windowTitle(), "Add new speaker to database");
    Enroll("Boris", Voice(50));
    EXPECT_FALSE(wizard.isVisible());
    ASSERT_EQ(db->Size(), 2);
    db->Select(2);
    EXPECT_EQ(db->GetID(), 6);
    EXPECT_EQ(db->GetName(), "Boris");
    EXPECT_EQ(db->GetModelPath(), "Boris.mod");
    EXPECT_EQ(refreshes, 1);
    EXPECT_FALSE(created);
}

TEST_F(WizardTest, AModelFileThatCannotBeWrittenAddsNoSpeakerAndCanBeRetried) {
    Open(false);
    CreateDatabase("voices");
    ASSERT_TRUE(created);
    // A folder where the model file is first written: it cannot be.
    fs::create_directory(dir.path() / "Carl.mod.new");
    QTest::keyClicks(wizard.SpeakerNameEdit, "Carl");
    Record(Voice(50));
    Model();
    ASSERT_EQ(wizard.Page, 3);
    QTest::mouseClick(wizard.ActionButton, Qt::LeftButton);
    ASSERT_EQ(messages.shown().size(), 1u);
    EXPECT_EQ(messages.shown()[0].caption, "Can't save speaker model");
    EXPECT_TRUE(messages.shown()[0].text.contains("Carl.mod")) << messages.shown()[0].text.toStdString();
    EXPECT_EQ(created->Size(), 0);
    EXPECT_EQ(refreshes, 0);
    EXPECT_EQ(wizard.Page, 3);
    EXPECT_EQ(wizard.ActionButton->text(), "Add");

    EXPECT_FALSE(fs::exists(dir.path() / "Carl.mod"));
    fs::remove(dir.path() / "Carl.mod.new");
    QTest::mouseClick(wizard.ActionButton, Qt::LeftButton);
    EXPECT_EQ(created->Size(), 1);
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "Carl.mod"));
}

// A name the database cannot hold is refused with the reason on the speaker
// page, before a model file is written; a corrected name goes on.
TEST_F(WizardTest, ANameTheDatabaseCannotHoldIsRefusedBeforeAnyFileIsWritten) {
    Open(false);
    CreateDatabase("voices");
    ASSERT_TRUE(created);
    Record(Voice(50));
    for (const char *bad : {"Smith, John", "Smith\nJohn"}) {
        SCOPED_TRACE(bad);
        messages.clear();
        wizard.SpeakerNameEdit->setText(QString::fromLatin1(bad));
        QTest::mouseClick(wizard.ActionButton, Qt::LeftButton);
        EXPECT_EQ(wizard.Page, 1);
        ASSERT_EQ(messages.shown().size(), 1u);
        EXPECT_EQ(messages.shown()[0].caption, "Invalid speaker name");
        EXPECT_TRUE(messages.shown()[0].text.contains("line break") ||
                    messages.shown()[0].text.contains("comma"))
            << messages.shown()[0].text.toStdString();
    }
    EXPECT_EQ(created->Size(), 0);
    for (const auto &entry : fs::directory_iterator(dir.path()))
        EXPECT_NE(entry.path().extension(), ".mod") << entry.path();

    wizard.SpeakerNameEdit->setText("Smith John");
    Model();
    ASSERT_EQ(wizard.Page, 3);
    QTest::mouseClick(wizard.ActionButton, Qt::LeftButton);
    ASSERT_EQ(created->Size(), 1);
    created->Select(1);
    EXPECT_EQ(created->GetName(), "Smith John");
    // The model file's name keeps letters, digits, '-', '_' and '.'.
    EXPECT_EQ(created->GetModelPath(), "Smith_John.mod");
    EXPECT_TRUE(fs::exists(dir.path() / "Smith_John.mod"));
}

// A database made in another folder than the working one keeps its models
// beside it, stored by file name; a model of the same name in the working
// folder neither blocks the name nor is touched.
TEST_F(WizardTest, ModelsAreWrittenIntoTheDatabasesFolder) {
    fs::create_directory(dir.path() / "elsewhere");
    tvxtest::writeFile(dir.file("Anna.mod"), "not this one");
    Open(false);
    wizard.DBPathEdit->setText(QString::fromStdString((dir.path() / "elsewhere").string()));
    ChooseProfile(RP_PROFILE_CLASSIC);
    QTest::keyClicks(wizard.DBNameEdit, "voices");
    QTest::mouseClick(wizard.ActionButton, Qt::LeftButton);
    ASSERT_TRUE(created);
    Enroll("Anna", Voice(50));
    ASSERT_EQ(created->Size(), 1);
    created->Select(1);
    EXPECT_EQ(created->GetModelPath(), "Anna.mod");
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "elsewhere" / "Anna.mod"));
    EXPECT_EQ(created->GetModelFile().toStdString(), (dir.path() / "elsewhere" / "Anna.mod").string());
    EXPECT_EQ(tvxtest::readFile(dir.file("Anna.mod")), "not this one");
}

TEST_F(WizardTest, ClosingWhileRecordingStopsTheWorkerFirst) {
    Open(false);
    CreateDatabase("voices");
    QTest::keyClicks(wizard.SpeakerNameEdit, "Dora");
    script->SetSamples(Voice(20));
    script->SetRepeat(true);
    script->SetPace(WaveInScript::Pace::RealTime);
    QTest::mouseClick(wizard.RecBtn, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return wizard.SignalProgressBar->value() >= 3; }));
    wizard.close();
    EXPECT_FALSE(wizard.isVisible());
    EXPECT_FALSE(wizard.WorkerActive());
    EXPECT_FALSE(recorder.Recording);
    // Showing again starts from a clean state.
    Open(false);
    EXPECT_EQ(wizard.Page, 0);
    EXPECT_EQ(wizard.Sound, nullptr);
}

}  // namespace

namespace {

// What the window system sends for a double-click: a click, then a
// double-click event in place of the second press, then its release.
void DoubleClick(QWidget *w) {
    const QPoint p = w->rect().center();
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, p);
    QMouseEvent second(QEvent::MouseButtonDblClick, QPointF(p), w->mapToGlobal(QPointF(p)), Qt::LeftButton,
                       Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &second);
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, p);
}

TEST_F(WizardTest, FinishEndsTheWizardOnceASpeakerWasAdded) {
    Open(false);
    CreateDatabase("voices");
    ASSERT_TRUE(created);
    EXPECT_EQ(wizard.Page, 1);
    EXPECT_FALSE(wizard.FinishButton->isVisible());
    Enroll("Anna", Voice(50));
    ASSERT_EQ(wizard.Page, 1);
    EXPECT_TRUE(wizard.FinishButton->isVisible());
    EXPECT_EQ(wizard.FinishButton->text(), "Finish");
    QTest::mouseClick(wizard.FinishButton, Qt::LeftButton);
    EXPECT_FALSE(wizard.isVisible());
    EXPECT_EQ(created->Size(), 1);

    // A new showing starts without it; the short form never shows it.
    Open(true, created.get());
    EXPECT_FALSE(wizard.FinishButton->isVisible());
}

TEST_F(WizardTest, ADoubleClickOnNextDoesNotPressStart) {
    Open(false);
    CreateDatabase("voices");
    QTest::keyClicks(wizard.SpeakerNameEdit, "Anna");
    Record(Voice(400));  // 12 s of voice: no warning
    DoubleClick(wizard.ActionButton);
    EXPECT_EQ(wizard.Page, 2);
    EXPECT_EQ(wizard.ActionButton->text(), "Start");
    EXPECT_FALSE(wizard.Busy);
    EXPECT_FALSE(wizard.WorkerActive());
    EXPECT_TRUE(messages.shown().empty());
    // The input level was shown while recording.
    EXPECT_GT(wizard.LevelMeter->PeakDb(), CLevelMeter::FloorDb);
}

TEST_F(WizardTest, ASampleOfLittleSpeechIsWarnedAboutAndTheUserMayStay) {
    Open(false);
    CreateDatabase("voices");
    QTest::keyClicks(wizard.SpeakerNameEdit, "Anna");
    std::vector<int16_t> sample = Voice(100);  // 3 s of voice, then 9 s of silence
    sample.resize(400 * kFrame, 0);
    Record(sample);
    messages.setAnswer(QMessageBox::No);
    QTest::mouseClick(wizard.ActionButton, Qt::LeftButton);
    ASSERT_EQ(messages.shown().size(), 1u);
    const MessageRequest box = messages.shown()[0];
    EXPECT_EQ(box.caption, "Check the speech sample");
    EXPECT_EQ(box.text, "The speech sample is mostly silence.");
    EXPECT_TRUE(box.details.startsWith("It holds about 3.")) << box.details.toStdString();
    EXPECT_EQ(box.buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(wizard.Page, 1);  // record again
    messages.setAnswer(QMessageBox::Yes);
    QTest::mouseClick(wizard.ActionButton, Qt::LeftButton);
    EXPECT_EQ(wizard.Page, 2);  // or go on
}

}  // namespace

namespace {

// The wizard can be made larger (never smaller than designed): the pages, their
// edits and bars stretch, and the buttons keep to the bottom right corner.
TEST_F(WizardTest, TheWizardGrowsAndItsEditsStretch) {
    wizard.PrepareWizard(nullptr);
    wizard.show();
    EXPECT_EQ(wizard.minimumSize(), QSize(442, 373));
    EXPECT_LT(wizard.minimumSize().width(), wizard.maximumSize().width());
    const int nameWidth = wizard.DBNameEdit->width();
    const int speakerWidth = wizard.SpeakerNameEdit->width();
    const int barWidth = wizard.FEProgressBar->width();
    const QPoint cancel = wizard.CancelButton->pos();
    wizard.resize(wizard.width() + 120, wizard.height() + 50);
    EXPECT_EQ(wizard.DBNameEdit->width(), nameWidth + 120);
    EXPECT_EQ(wizard.SpeakerNameEdit->width(), speakerWidth + 120);
    EXPECT_EQ(wizard.FEProgressBar->width(), barWidth + 120);
    EXPECT_EQ(wizard.NameGroupBox->height(), 320 + 50);
    EXPECT_EQ(wizard.CancelButton->pos(), cancel + QPoint(120, 50));
    wizard.resize(300, 200);  // held at the least size
    EXPECT_EQ(wizard.size(), QSize(442, 373));
    EXPECT_EQ(wizard.DBNameEdit->width(), nameWidth);
}

}  // namespace

namespace {

bool StartsWith(const std::string &text, const std::string &prefix) { return text.rfind(prefix, 0) == 0; }

// Lines of the calibration file that start with `kind` and end with `name`.
int Trials(const std::string &cal, const std::string &kind, const std::string &name) {
    int n = 0;
    for (const QString &line : QString::fromStdString(cal).split('\n'))
        if (line.startsWith(QString::fromStdString(kind + ",")) && line.endsWith(QString::fromStdString("," + name))) ++n;
    return n;
}

// A new database is robust unless the user picks classic: its records say
// so, its model files are robust ones, and finishing writes its calibration.
TEST_F(WizardTest, NewDatabasesAreRobustByDefaultAndFinishingWritesTheCalibration) {
    Open(false);
    ASSERT_EQ(wizard.ProfileCombo->count(), 2);
    EXPECT_EQ(wizard.ProfileCombo->itemText(0), "Robust (recommended)");
    EXPECT_EQ(wizard.ProfileCombo->itemText(1), "Classic");
    EXPECT_EQ(wizard.ProfileCombo->currentData().toInt(), RP_PROFILE_ROBUST);
    EXPECT_TRUE(wizard.ProfileCombo->isVisible());
    wizard.DBPathEdit->setText(QString::fromStdString(dir.path().string()));
    QTest::keyClicks(wizard.DBNameEdit, "voices");
    QTest::mouseClick(wizard.ActionButton, Qt::LeftButton);
    ASSERT_TRUE(created);
    EXPECT_EQ(wizard.ProfileLabel->text(), "Recognition profile: robust");
    EXPECT_TRUE(log.contains("its speakers are enrolled with the robust profile"));

    Enroll("Anna", tvxtest::voiceOf(0, 200, 1));
    Enroll("Ben", tvxtest::voiceOf(1, 200, 2));
    ASSERT_EQ(created->Size(), 2);
    for (const char *name : {"Anna", "Ben"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(StartsWith(tvxtest::readFile(dir.file(std::string(name) + ".mod")), "#tarvex-model robust 1 "));
    }
    // Written as the speakers are added; the threshold is logged at the end.
    EXPECT_TRUE(fs::exists(dir.path() / "voices.db.cal"));
    QTest::mouseClick(wizard.FinishButton, Qt::LeftButton);
    EXPECT_FALSE(wizard.isVisible());
    // Two speakers give no trials yet (the profile's default on the rivals'
    // scale); two speakers are judged on the background cohort's scale, whose
    // threshold the log gives.
    const std::string cal = tvxtest::readFile(dir.file("voices.db.cal"));
    EXPECT_TRUE(StartsWith(cal, "#tarvex-calibration 1\nthreshold,identify,-3.3,default\n")) << cal;
    const std::regex logged(R"(calibration saved in voices\.db\.cal: identify threshold -0\.[0-9]{2} )"
                            R"(\(the background cohort's scale and default\))");
    const std::vector<std::string> lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string &l) { return std::regex_search(l, logged); }));
    created->Save();
    EXPECT_EQ(tvxtest::readFile(dir.file("voices.db")), "1,Anna,Anna.mod,robust\n2,Ben,Ben.mod,robust");
    EXPECT_TRUE(messages.shown().empty());
}

// Adding a speaker to a robust database of six tries the new speaker's
// speech against the six, as the command-line tool does, and the trials
// join the calibration file.
TEST_F(WizardTest, ASpeakerAddedToARobustDatabaseBringsItsCalibrationTrials) {
    const double shapes[6][3] = {{110, 700, 1200}, {220, 400, 2200}, {150, 550, 1700},
                                 {300, 800, 2600}, {180, 350, 900},  {130, 450, 2800}};
    std::vector<wftest::TestSpeaker> six;
    for (int i = 0; i < 6; ++i)
        six.push_back({"S" + std::to_string(i),
                       tvxtest::harmonicVoice(4 * 8000, shapes[i][0], shapes[i][1], shapes[i][2], unsigned(i + 1))});
    ASSERT_TRUE(wftest::MakeRobustDatabase(dir.file("team.db"), six));
    auto db = std::make_unique<CSpeakerDatabase>();
    ASSERT_TRUE(db->Open(QString::fromStdString(dir.file("team.db"))));
    Open(true, db.get());
    EXPECT_EQ(wizard.Profile, RP_PROFILE_ROBUST);
    EXPECT_EQ(wizard.ProfileLabel->text(), "Recognition profile: robust (the database's)");
    // 9.6 s: three pieces of 3 s.
    Enroll("Gus", tvxtest::harmonicVoice(320 * kFrame, 240.0, 450.0, 2000.0, 9));
    EXPECT_FALSE(wizard.isVisible());
    ASSERT_EQ(db->Size(), 7);
    db->Select(7);
    EXPECT_EQ(db->GetExtra(), "robust");
    const std::string cal = tvxtest::readFile(dir.file("team.db.cal"));
    EXPECT_EQ(Trials(cal, "target", "Gus"), 3) << cal;
    EXPECT_EQ(Trials(cal, "impostor", "Gus"), 3) << cal;
    EXPECT_EQ(Trials(cal, "nontarget", "Gus"), 18) << cal;
}

// The short form enrolls in the database's profile; an empty database gets
// the default. A database that has taken speakers of the other profile
// meanwhile refuses the new one with the reason.
TEST_F(WizardTest, AShortFormSpeakerFollowsTheDatabaseAndTheOtherProfileIsRefused) {
    auto db = std::make_unique<CSpeakerDatabase>();
    ASSERT_TRUE(db->Create(QString::fromStdString(dir.file("empty.db"))));
    Open(true, db.get());
    EXPECT_EQ(wizard.Profile, RP_PROFILE_ROBUST);
    EXPECT_EQ(wizard.ProfileLabel->text(),
              "Recognition profile: robust (the database has no speakers yet, so the default)");
    QTest::keyClicks(wizard.SpeakerNameEdit, "Anna");
    Record(tvxtest::voiceOf(0, 200, 1));
    Model();
    ASSERT_EQ(wizard.Page, 3);
    ASSERT_TRUE(db->AddSpeakerRecord(1, "Old", "Old.mod", QString()));  // a classic speaker
    QTest::mouseClick(wizard.ActionButton, Qt::LeftButton);
    ASSERT_EQ(messages.shown().size(), 1u);
    EXPECT_EQ(messages.shown()[0].caption, "Can't add speaker");
    EXPECT_EQ(messages.shown()[0].text,
              "The database holds classic speakers; a robust speaker cannot join it. A database keeps to one "
              "recognition profile.");
    EXPECT_EQ(messages.shown()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(db->Size(), 1);
    EXPECT_FALSE(fs::exists(dir.path() / "Anna.mod"));
    EXPECT_EQ(wizard.Page, 3);
    wizard.close();
    messages.clear();

    // Now the database is classic, and so is its next speaker, as before.
    Open(true, db.get());
    EXPECT_EQ(wizard.Profile, RP_PROFILE_CLASSIC);
    EXPECT_EQ(wizard.ProfileLabel->text(), "Recognition profile: classic (the database's)");
    Enroll("Anna", Voice(50));
    ASSERT_EQ(db->Size(), 2);
    db->Select(2);
    EXPECT_EQ(db->GetExtra(), "");
    EXPECT_FALSE(StartsWith(tvxtest::readFile(dir.file("Anna.mod")), "#"));
}

}  // namespace
