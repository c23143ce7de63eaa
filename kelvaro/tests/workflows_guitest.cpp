// The recognition dialogs opened from the main window's commands, as the
// program sets them up: every form created as at start-up, the dialogs shown
// modally and driven while open, a scripted capture device.
#include <filesystem>
#include <functional>
#include <memory>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include "Createdbwiz.h"
#include "Editspeakerform.h"
#include "Info.h"
#include "Mainfm.h"
#include "Matching.h"
#include "Realtime.h"
#include "Recordform.h"
#include "support/FakeMessages.h"
#include "support/ScriptedWaveIn.h"
#include "support/WorkflowSupport.h"
#include "robust/robust.h"
#include "testutil.h"

using wftest::WaitUntil;

namespace {

constexpr int kFrame = 240;

using tvxtest::voiceOf;

class WorkflowsTest : public ::testing::Test, protected wftest::ScriptedTestParts {
protected:
    // The main window under test, which makes its dialogs when they are first
    // used; released in TearDown.
    std::unique_ptr<TMainForm> MainForm;

    void SetUp() override {
        QApplication::setQuitOnLastWindowClosed(false);
        script->SetPace(WaveInScript::Pace::AsFastAsQueued);
        MainForm = std::make_unique<TMainForm>();  // as at start-up
        MainForm->show();
    }
    void TearDown() override { MainForm.reset(); }

    // Runs the command, which shows `dialog` modally, and drives the dialog
    // while it is open; the dialog is closed afterwards if still open.
    void WithDialog(QDialog *dialog, const std::function<void()> &command, const std::function<void()> &drive) {
        // Starts once the dialog is up and done showing (the wait notice of
        // real-time identification lets events through while models load).
        const bool driven = wftest::DriveModal(
            "the dialog " + dialog->windowTitle().toStdString() + " comes up", command,
            [&] { return dialog->isVisible() && !(MainForm->InfoDialog()->isVisible()); },
            [&] {
                EXPECT_TRUE(dialog->isModal());
                drive();
                if (dialog->isVisible()) dialog->close();
            });
        EXPECT_TRUE(driven);
        EXPECT_FALSE(dialog->isVisible());
    }

    void Record(QPushButton *rec, QPushButton *stop, QLabel *size, const std::vector<int16_t> &samples) {
        wftest::Record(*script, rec, stop, size, samples);
    }

    void Enroll(const QString &name, const std::vector<int16_t> &samples) {
        TDataBaseWizardForm *w = MainForm->DatabaseWizard();
        QTest::keyClicks(w->SpeakerNameEdit, name);
        Record(w->RecBtn, w->StopBtn, w->SignalSizeLabel, samples);
        ASSERT_TRUE(WaitUntil([&] { return !w->WorkerActive() && w->ActionButton->isEnabled(); }));
        QTest::mouseClick(w->ActionButton, Qt::LeftButton);  // Next >>
        QTest::mouseClick(w->ActionButton, Qt::LeftButton);  // Start
        // The model is ready once the worker's last word has come: "Add",
        // and Cancel enabled again.
        ASSERT_TRUE(WaitUntil([&] {
            return w->Page == 3 && !w->WorkerActive() && w->ActionButton->text() == "Add" &&
                   w->CancelButton->isEnabled();
        }));
        QTest::mouseClick(w->ActionButton, Qt::LeftButton);  // Add
    }

    QString GridCell(int row, int column) const {
        QTableWidgetItem *item = MainForm->SpeakerGrid->item(row, column);
        return item != nullptr ? item->text() : QString();
    }
};

TEST_F(WorkflowsTest, EnrollAddMatchRunAndRecordFromTheMainWindow) {
    // "New database": two speakers, then Cancel.
    WithDialog(MainForm->DatabaseWizard(), [this] { MainForm->Newdatabase1Click(); }, [&] {
        TDataBaseWizardForm *w = MainForm->DatabaseWizard();
        EXPECT_EQ(w->Page, 0);
        EXPECT_EQ(w->DBPathEdit->text().toStdString(), dir.path().string());
        // The classic profile: the path the application has always taken.
        w->ProfileCombo->setCurrentIndex(w->ProfileCombo->findData(RP_PROFILE_CLASSIC));
        QTest::keyClicks(w->DBNameEdit, "team");
        QTest::mouseClick(w->ActionButton, Qt::LeftButton);
        ASSERT_EQ(w->Page, 1);
        // The main window took the new database and shows it.
        ASSERT_EQ(MainForm->Databases.size(), 1u);
        EXPECT_EQ(MainForm->DatabasesNode->child(0)->text(0), "team.db");
        Enroll("Ada", voiceOf(0, 120, 1));
        Enroll("Ben", voiceOf(1, 120, 2));
        EXPECT_EQ(MainForm->SpeakerGrid->rowCount(), 2);
        QTest::mouseClick(w->CancelButton, Qt::LeftButton);
    });
    EXPECT_TRUE(MainForm->LogMemo->toPlainText().contains("database was created successfully"));
    ASSERT_EQ(MainForm->CurrentDatabase, 0);
    EXPECT_EQ(GridCell(1, 1), "Ben");

    // "Add speaker": the short form closes itself after one speaker.
    WithDialog(MainForm->DatabaseWizard(), [this] { MainForm->AddNew1Click(); }, [&] {
        EXPECT_EQ(MainForm->DatabaseWizard()->Page, 1);
        EXPECT_TRUE(MainForm->DatabaseWizard()->AddToExisting);
        Enroll("Cy", voiceOf(2, 120, 3));
        EXPECT_TRUE(WaitUntil([this] { return !MainForm->DatabaseWizard()->isVisible(); }));
    });
    ASSERT_EQ(MainForm->SpeakerGrid->rowCount(), 3);
    EXPECT_EQ(GridCell(2, 0), "3");
    EXPECT_EQ(GridCell(2, 1), "Cy");
    EXPECT_EQ(GridCell(2, 2), "Cy.mod");

    // "Matching": a new sample of Ben.
    WithDialog(MainForm->MatchingDialog(), [this] { MainForm->Matching3Click(); }, [&] {
        TMatchingForm *m = MainForm->MatchingDialog();
        EXPECT_EQ(m->Page, 0);
        Record(m->RecBtn, m->StopBtn, m->SignalSizeLabel, voiceOf(1, 100, 9));
        ASSERT_TRUE(WaitUntil([&] { return !m->WorkerActive() && m->ActionButton->isEnabled(); }));
        QTest::mouseClick(m->ActionButton, Qt::LeftButton);  // Next >>
        QTest::mouseClick(m->ActionButton, Qt::LeftButton);  // Start
        ASSERT_TRUE(WaitUntil([&] { return m->Page == 2 && !m->WorkerActive(); }));
        EXPECT_EQ(m->BestSpeakerLabel->text(), "Ben [ID=2]");
        QTest::mouseClick(m->CancelButton, Qt::LeftButton);  // Done
    });

    // "Real-time matching": Cy speaks.
    WithDialog(MainForm->RealTimeDialog(), [this] { MainForm->RealTime1Click(); }, [&] {
        TRealTimeForm *r = MainForm->RealTimeDialog();
        ASSERT_EQ(r->SpeakerGrid->rowCount(), 3);
        script->SetSamples(voiceOf(2, 100, 5));
        script->SetRepeat(true);
        script->SetPace(WaveInScript::Pace::RealTime);
        QTest::mouseClick(r->ActionButton, Qt::LeftButton);  // Start
        ASSERT_TRUE(WaitUntil([&] {
            QTableWidgetItem *last = r->SpeakerGrid->item(2, 2);
            return last != nullptr && last->text() != "N/A" && last->text() != "0.000";
        }, 8000)) << [&] {
            std::string grid;
            for (int i = 0; i < r->SpeakerGrid->rowCount(); ++i)
                for (int c = 0; c < 3; ++c)
                    grid += (r->SpeakerGrid->item(i, c) ? r->SpeakerGrid->item(i, c)->text().toStdString() : "-") + " ";
            return grid + "| " + r->ActionButton->text().toStdString() + " | " + MainForm->LogMemo->toPlainText().toStdString();
        }();
        EXPECT_EQ(r->SpeakerGrid->item(0, 1)->text(), "Cy");
        QTest::mouseClick(r->ActionButton, Qt::LeftButton);  // Stop
        ASSERT_TRUE(WaitUntil([&] { return r->CloseButton->isEnabled(); }));
        QTest::mouseClick(r->CloseButton, Qt::LeftButton);
    });
    script->SetRepeat(false);
    script->SetPace(WaveInScript::Pace::AsFastAsQueued);

    // "Record sound": five frames make a sound entry; a recording of none
    // makes nothing.
    WithDialog(MainForm->RecordDialog(), [this] { MainForm->StartRecord(); }, [&] {
        Record(MainForm->RecordDialog()->RecBtn, MainForm->RecordDialog()->StopBtn, MainForm->RecordDialog()->SizeMsLabel, voiceOf(0, 5, 4));
        EXPECT_TRUE(WaitUntil([this] { return !MainForm->RecordDialog()->isVisible(); }));
    });
    ASSERT_EQ(MainForm->Sounds.size(), 1u);
    EXPECT_EQ(MainForm->Sounds[0]->SampleCount, 5 * kFrame);
    WithDialog(MainForm->RecordDialog(), [this] { MainForm->StartRecord(); }, [&] {
        script->SetSamples({});
        QTest::mouseClick(MainForm->RecordDialog()->RecBtn, Qt::LeftButton);
        QTest::mouseClick(MainForm->RecordDialog()->StopBtn, Qt::LeftButton);
        EXPECT_TRUE(WaitUntil([this] { return !MainForm->RecordDialog()->isVisible(); }));
    });
    EXPECT_EQ(MainForm->Sounds.size(), 1u);

    // "Save database".
    MainForm->SaveDatabase();
    const QStringList lines =
        QString::fromStdString(tvxtest::readFile(dir.file("team.db"))).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(lines, QStringList({"1,Ada,Ada.mod,", "2,Ben,Ben.mod,", "3,Cy,Cy.mod,"}));
    // No box but the speech check's note on the short synthetic samples.
    for (const MessageRequest &box : messages.shown()) EXPECT_EQ(box.caption, "Check the speech sample");
}

TEST_F(WorkflowsTest, FinishLeavesACompleteDatabaseOnDisk) {
    WithDialog(MainForm->DatabaseWizard(), [this] { MainForm->Newdatabase1Click(); }, [&] {
        TDataBaseWizardForm *w = MainForm->DatabaseWizard();
        w->ProfileCombo->setCurrentIndex(w->ProfileCombo->findData(RP_PROFILE_CLASSIC));
        QTest::keyClicks(w->DBNameEdit, "walkdb");
        QTest::mouseClick(w->ActionButton, Qt::LeftButton);
        ASSERT_EQ(MainForm->Databases.size(), 1u);
        // Named by its file, as an opened database is.
        EXPECT_EQ(MainForm->DatabasesNode->child(0)->text(0), "walkdb.db");
        Enroll("Ada", voiceOf(0, 120, 1));
        EXPECT_EQ(MainForm->StatusBar1->currentMessage(), "Added Ada");
        ASSERT_TRUE(w->FinishButton->isVisible());
        QTest::mouseClick(w->FinishButton, Qt::LeftButton);
    });
    // Records, model and calibration together, without a separate save.
    EXPECT_EQ(tvxtest::readFile(dir.file("walkdb.db")), "1,Ada,Ada.mod,");
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "Ada.mod"));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "walkdb.db.cal"));
    EXPECT_EQ(MainForm->StatusBar1->currentMessage(), "Saved walkdb.db");
    EXPECT_EQ(MainForm->windowTitle(), "Speaker recognition demo - walkdb.db");
    for (const MessageRequest &box : messages.shown()) EXPECT_EQ(box.caption, "Check the speech sample");
}

TEST_F(WorkflowsTest, FinishSaysWhyTheDatabaseCouldNotBeWritten) {
    const std::filesystem::path folder = dir.path() / "gone";
    std::filesystem::create_directories(folder);
    WithDialog(MainForm->DatabaseWizard(), [this] { MainForm->Newdatabase1Click(); }, [&] {
        TDataBaseWizardForm *w = MainForm->DatabaseWizard();
        w->ProfileCombo->setCurrentIndex(w->ProfileCombo->findData(RP_PROFILE_CLASSIC));
        w->DBPathEdit->setText(QString::fromStdString(folder.string()));
        QTest::keyClicks(w->DBNameEdit, "walkdb");
        QTest::mouseClick(w->ActionButton, Qt::LeftButton);
        Enroll("Ada", voiceOf(0, 120, 1));
        // The folder goes before the wizard is done.
        std::filesystem::remove_all(folder);
        messages.clear();
        QTest::mouseClick(w->FinishButton, Qt::LeftButton);
    });
    const QString file = QString::fromStdString((folder / "walkdb.db").string());
    const std::vector<MessageRequest> boxes = messages.shown();
    ASSERT_FALSE(boxes.empty());
    const MessageRequest &last = boxes.back();
    EXPECT_EQ(last.caption, "Error saving database");
    EXPECT_EQ(last.details, "File: " + file + "\nReason: No such file or directory");
    EXPECT_TRUE(MainForm->Databases[0]->Database->Modified);
    EXPECT_EQ(MainForm->windowTitle(), "Speaker recognition demo - walkdb.db *");
    EXPECT_EQ(MainForm->StatusBar1->currentMessage(), "Saving walkdb.db failed: No such file or directory");
    messages.setAnswer(QMessageBox::Discard);
}

}  // namespace
