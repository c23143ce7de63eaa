// Every text of the application can be read at the default font on a screen
// of 1024 x 768: the message boxes (those that used to be cut, and the
// longest the application makes), the labels of every form and wizard page,
// and the menus. Every box that any other test shows is checked as well
// (FakeMessages lays each one out).
#include <gtest/gtest.h>

#include <memory>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>

#include "Aboutbox.h"
#include "Createdbwiz.h"
#include "Editspeakerform.h"
#include "Fileerrors.h"
#include "Info.h"
#include "Mainfm.h"
#include "Matching.h"
#include "Messages.h"
#include "Realtime.h"
#include "Recordform.h"
#include "support/FakeMessages.h"
#include "support/TextFit.h"

namespace {

// Joined text instead of a list, so that a failed comparison with an empty string prints the cut
// texts.
std::string lines(const QStringList &problems) { return problems.join(QLatin1Char('\n')).toStdString(); }

// Gives each test a fresh main window, with FakeMessages in place before it, as members are built
// before SetUp runs. Problems are collected as lines of text, so an empty result is a pass.
class TextsTest : public ::testing::Test {
protected:
    // The main window under test, which makes its dialogs when they are first
    // used; released in TearDown.
    std::unique_ptr<TMainForm> MainForm;

    void SetUp() override {
        // Forms are shown and hidden repeatedly here, and closing the last one must not make the
        // application quit. The setting is application-wide and stays after the test.
        QApplication::setQuitOnLastWindowClosed(false);
        MainForm = std::make_unique<TMainForm>();
    }
    // Members are destroyed in reverse order, which would take messages before MainForm; the reset
    // makes the window go while FakeMessages still exists.
    void TearDown() override { MainForm.reset(); }

    // The form shown at the size it opens with, then hidden again.
    QStringList clippedOf(QWidget *form) {
        // Showing the form makes Qt lay it out, so the rooms measured next are the real ones.
        form->show();
        QStringList problems = ktest::ClippedTexts(form);
        const QRect screen = form->screen()->availableGeometry();
        // A form exactly as large as the free area still passes.
        if (form->width() > screen.width() || form->height() > screen.height())
            problems << QStringLiteral("%1 is larger than the screen").arg(form->windowTitle());
        form->hide();
        return problems;
    }

    FakeMessages messages;
};

// The other tests' results depend on the room the screen gives, so a run on another size is
// reported here instead of passing unnoticed.
TEST_F(TextsTest, TheFormsAreCheckedOnTheSmallestScreenTheyAreMadeFor) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(screen.size(), QSize(1024, 768)) << "the tests run on a screen of another size";
}

TEST_F(TextsTest, MessageBoxesShowTheirWholeText) {
    const QString longPath =
        QStringLiteral("/home/somebody/Documents/Speaker recognition/enrolment of the second floor/"
                       "the-speakers-of-the-office-on-the-second-floor.db");
    // Captions are plain char pointers so that they can also label a failure. The members stand in
    // another order than MessageRequest's, where buttons and parent come before details, so the
    // loop below places them one by one.
    const struct {
        QMessageBox::Icon icon;
        const char *caption;
        QString text, details;
        QMessageBox::StandardButtons buttons;
    } boxes[] = {
        {QMessageBox::Warning, "Unsaved changes",
         QStringLiteral("The speaker database the-speakers-of-the-office-on-the-second-floor.db has unsaved "
                        "changes."),
         QStringLiteral("Save them before closing?"), QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel},
        {QMessageBox::Critical, "Recording error",
         QStringLiteral("No sound came from the recording device for 3 s; the recording was stopped"), QString(),
         QMessageBox::Ok},
        {QMessageBox::Information, "Speaker matching wizard",
         QStringLiteral("Record a speech sample first: press the record button, speak, then press the stop "
                        "button."),
         QString(), QMessageBox::Ok},
        {QMessageBox::Information, "About Speaker recognition demo", AboutText(), QString(), QMessageBox::Ok},
        {QMessageBox::Critical, "Error saving database", QStringLiteral("Can't save speaker database"),
         FileErrorText(QString(), longPath, QStringLiteral("No space left on device")).trimmed(), QMessageBox::Ok},
        {QMessageBox::Critical, "Can't save calibration",
         QStringLiteral("The open-set threshold of the database could not be saved"),
         FileErrorText(QString(), longPath + QStringLiteral(".cal"), QStringLiteral("Read-only file system")).trimmed(),
         QMessageBox::Ok},
    };
    for (const auto &b : boxes) {
        const MessageRequest request{b.icon, QString::fromLatin1(b.caption), b.text, b.buttons, MainForm.get(), b.details};
        EXPECT_EQ(lines(ktest::ClippedTexts(request)), "") << b.caption;
    }
    // The About box as the Help menu shows it.
    MainForm->About1->trigger();
    // ASSERT, as the next line indexes the first message. The count of one also requires that the
    // boxes measured above did not go through the presenter.
    ASSERT_EQ(messages.shown().size(), 1u);
    EXPECT_TRUE(messages.shown()[0].text.contains(QStringLiteral("libsndfile")));
}

TEST_F(TextsTest, EveryFormAndWizardPageShowsItsLabelsWhole) {
    EXPECT_EQ(lines(clippedOf(MainForm.get())), "");
    EXPECT_EQ(lines(clippedOf(MainForm->SpeakerDialog())), "");
    EXPECT_EQ(lines(clippedOf(MainForm->RecordDialog())), "");
    EXPECT_EQ(lines(clippedOf(MainForm->InfoDialog())), "");
    EXPECT_EQ(lines(clippedOf(MainForm->RealTimeDialog())), "");
    MainForm->DatabaseWizard()->PrepareWizard(nullptr);
    MainForm->DatabaseWizard()->show();
    for (int page : {0, 1, 2}) {
        // Page is set directly, without pressing the wizard's buttons, so no speaker has to be
        // recorded; ShowPage must follow each change for the check to see the new page.
        MainForm->DatabaseWizard()->Page = page;
        MainForm->DatabaseWizard()->ShowPage();
        EXPECT_EQ(lines(ktest::ClippedTexts(MainForm->DatabaseWizard())), "") << "page " << page;
    }
    MainForm->DatabaseWizard()->hide();
    MainForm->MatchingDialog()->show();
    for (int page : {0, 1, 2}) {
        MainForm->MatchingDialog()->Page = page;
        MainForm->MatchingDialog()->ShowPage();
        EXPECT_EQ(lines(ktest::ClippedTexts(MainForm->MatchingDialog())), "") << "page " << page;
    }
    MainForm->MatchingDialog()->hide();
}

TEST_F(TextsTest, MenuEntriesShowWhole) {
    MainForm->show();
    MainForm->RebuildRecentMenu();
    for (QAction *menu : MainForm->menuBar()->actions()) {
        // An entry of the menu bar that is a plain action has no menu to measure.
        if (menu->menu() != nullptr) {
            EXPECT_EQ(lines(ktest::ClippedMenuEntries(menu->menu())), "");
        }
    }
    // These popups are listed by name, so a new one is checked only once it is added here.
    for (QMenu *popup : {MainForm->WorkspacePopupMenu, MainForm->DatabasesPopupMenu, MainForm->SFilePopupMenu,
                         MainForm->EntryPopupMenu, MainForm->SpeakerPopupMenu})
        EXPECT_EQ(lines(ktest::ClippedMenuEntries(popup)), "");
}

}  // namespace
