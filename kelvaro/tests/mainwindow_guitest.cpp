// The main window driven through its real widgets: start-up, the log, the
// workspace tree with databases, sound files and recorded sounds, the speaker
// grid with its edit dialog, and the signal view.
#include <gtest/gtest.h>


#include <QApplication>
#include <QDir>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "Editspeakerform.h"
#include "support/FakeMessages.h"
#include "Logger.h"
#include "Mainfm.h"
#include "audiostream/audiostream.h"
#include "errors/errors.h"
#include "support/soundio.h"
#include "support/WorkflowSupport.h"
#include "testutil.h"

namespace {

// Lets pending events run without waiting for new ones. There are three passes so that an event
// posted while one pass is running is still handled by a later one.
void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// A QColor made from a QRgb ignores the alpha part, so comparisons with the opaque constants below
// depend on red, green and blue alone.
QColor pixel(const QImage &image, int x, int y) { return QColor(image.pixel(x, y)); }

// The signal tests read these as background, centre line and drawn signal, in that order. They are
// compared exactly, so a blended or smoothed edge pixel would match none of them.
const QColor kBlack(0, 0, 0), kGreen(0, 128, 0), kLime(0, 255, 0);

// Gives each test a fresh window, with file dialogs answered from nextPath and message boxes
// recorded in messages. MainForm is declared before the other members and would be destroyed after
// them, so TearDown releases it explicitly while dir, messages and nextPath still exist.
class MainWindowTest : public ::testing::Test {
protected:
    // The main window under test, which makes its dialogs when they are first
    // used; released in TearDown.
    std::unique_ptr<TMainForm> MainForm;

    void SetUp() override {
        // Tests close or destroy the window while the application object has to live on for the
        // next test. Without this, closing the last window would ask the application to quit.
        QApplication::setQuitOnLastWindowClosed(false);
        // The hook replaces the user in the file dialog: it notes what the dialog would have shown
        // and returns nextPath. It captures this, so it must not outlive the fixture; TearDown
        // removes it.
        TOpenDialog::SetHook([this](const TOpenDialog &dialog) {
            dialogTitles.push_back(dialog.Title);
            dialogFilters.push_back(dialog.Filter);
            return nextPath;
        });
        MainForm = std::make_unique<TMainForm>();
        // A fixed size gives the view the width and height that the pixel tests need, for example
        // more than 200 columns.
        MainForm->resize(715, 534);
        MainForm->show();
        // The tests check isVisible and grab widgets, so they start when the window is really on
        // screen. If this assertion fails, gtest skips the test body but still runs TearDown.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(MainForm.get()));
    }
    // Also runs after tests that have already called closeWindow themselves; resetting an empty
    // pointer does nothing. The hook goes last, so it is still there while the window is being
    // destroyed.
    void TearDown() override {
        closeWindow();
        TOpenDialog::SetHook({});
    }
    // Destroying the window is what makes changed databases reach their files, so tests call this
    // before they read a file back. MainForm is null afterwards and must not be used again in the
    // same test.
    void closeWindow() {
        MainForm.reset();  // clears MainForm and MainForm->SpeakerDialog()
        settle();
    }

    // Splitting an empty memo still gives one empty string, so the list has at least one element
    // and last() may be called on it.
    QStringList logLines() const { return MainForm->LogMemo->toPlainText().split(QLatin1Char('\n')); }

    // Chooses `path` in the next file dialog.
    void choose(const std::string &path) { nextPath = QString::fromStdString(path); }

    // Only writes the file into the test's folder; the window learns of it when a test chooses the
    // path and opens it.
    std::string makeDatabase(const std::string &name, const std::string &text) {
        std::string path = dir.file(name);
        tvxtest::writeFile(path, text);
        return path;
    }

    // The path has to be set before the trigger, because the dialog hook asks for it while the
    // action is running. The path is returned even when the window refuses the file, so callers
    // check the result themselves.
    std::string openDatabase(const std::string &name, const std::string &text) {
        std::string path = makeDatabase(name, text);
        choose(path);
        MainForm->Opendatabase1->trigger();
        return path;
    }

    // Works like openDatabase but calls the load method directly. On success the new entry becomes
    // the selected one, so the signal view shows it when this returns.
    std::string loadWav(const std::string &name, const std::vector<short> &samples) {
        std::string path = dir.file(name);
        tvxtest::writeWav(path, samples);
        choose(path);
        MainForm->LoadSoundFile();
        return path;
    }

    // A grid cell without an item and a cell with an empty text both read as an empty string, so
    // the blank placeholder row compares equal to three empty strings however it is made.
    QString cell(int row, int column) const {
        QTableWidgetItem *item = MainForm->SpeakerGrid->item(row, column);
        return item ? item->text() : QString();
    }
    QStringList row(int r) const { return {cell(r, 0), cell(r, 1), cell(r, 2)}; }

    // Runs `interact` once the speaker dialog is up, then opens it with Enter
    // on the grid row r.
    void editRow(int r, std::function<void()> interact) {
        // Enter edits the current row, so the row must be chosen before the key is sent.
        MainForm->SpeakerGrid->setCurrentCell(r, 0);
        // Opening the dialog blocks in its own event loop, so the interaction cannot simply follow
        // the key click. DriveModal gets three parts: what opens the dialog, how to tell that it
        // is up, and what to do then.
        const bool ran = wftest::DriveModal(
            "the speaker dialog comes up", [this] { QTest::keyClick(MainForm->SpeakerGrid, Qt::Key_Return); },
            [this] { return MainForm->SpeakerDialog()->isVisible(); },
            [&] {
                // A failed ASSERT inside interact returns from interact alone, so the next line
                // still gets its turn to cancel a dialog left open.
                interact();
                if (MainForm->SpeakerDialog()->isVisible()) MainForm->SpeakerDialog()->Button2Click();  // never hang
            });
        EXPECT_TRUE(ran);
    }

    // Builds the context menu event by hand and sends it straight to the viewport, so it has been
    // handled when this returns. The position comes from the node's visible rectangle, which is
    // empty for a node in a collapsed branch: callers must expand the tree first.
    void rightClick(QTreeWidgetItem *node) {
        QWidget *viewport = MainForm->WspTreeView->viewport();
        QPoint pos = MainForm->WspTreeView->visualItemRect(node).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, viewport->mapToGlobal(pos));
        QApplication::sendEvent(viewport, &event);
    }

    tvxtest::TempDir dir;
    // Records the message boxes the window asks for and answers them, so that none waits for a
    // user. clear() empties the record and leaves the answer chosen with setAnswer in force.
    FakeMessages messages;
    // The answer to the next file dialogs. It stays until it is replaced, and an empty string
    // stands for a cancelled dialog.
    QString nextPath;
    // One element is added per file dialog, so the sizes also tell how many dialogs a test has
    // opened.
    QStringList dialogTitles, dialogFilters;
};

// Only Bob has text in the fourth field, which the grid does not show; the tests use it to see
// that an edit keeps what it cannot display. Grid row r holds the speaker with ID r + 1.
const char kThreeSpeakers[] = "1,Alice,alice.mod,\n2,Bob,bob.mod,kept\n3,Carol,carol.mod,\n";

// ---------------------------------------------------------------------------
// Start-up and the log

TEST_F(MainWindowTest, StartsWithEmptyWorkspaceAndFirstLogLine) {
    EXPECT_EQ(MainForm->windowTitle(), QStringLiteral("Speaker recognition demo"));
    EXPECT_EQ(MainForm->SelectionKind, TSelection::Workspace);
    EXPECT_EQ(MainForm->CurrentDatabase, -1);
    EXPECT_EQ(MainForm->CurrentFile, -1);
    EXPECT_EQ(MainForm->CurrentSound, -1);
    EXPECT_TRUE(MainForm->GridPanel->isVisible());
    EXPECT_FALSE(MainForm->FileViewPanel->isVisible());
    EXPECT_EQ(MainForm->LogMemo->toPlainText(), QStringLiteral("kelvaro started"));
    EXPECT_TRUE(MainForm->LogMemo->isReadOnly());
    EXPECT_EQ(MainForm->SpeakerGrid->rowCount(), 1);
    EXPECT_EQ(MainForm->SpeakerGrid->columnCount(), 3);
    // ReportError is the pointer through which library code reports errors. Creating the window
    // must have aimed it at the function that writes to the log; the worker test below depends on
    // that.
    EXPECT_EQ(ReportError, &ReportLibraryError);

    QTreeWidget *tree = MainForm->WspTreeView;
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem *root = tree->topLevelItem(0);
    EXPECT_EQ(root->text(0), QStringLiteral("Workspace"));
    ASSERT_EQ(root->childCount(), 3);
    EXPECT_EQ(root->child(0)->text(0), QStringLiteral("Databases"));
    EXPECT_EQ(root->child(1)->text(0), QStringLiteral("Files"));
    EXPECT_EQ(root->child(2)->text(0), QStringLiteral("Sounds"));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(root->child(i)->childCount(), 0);

    QStringList menus;
    // Hidden menus are left out, and the & that marks a shortcut letter is removed, so that
    // "&File" would compare as "File".
    for (QAction *a : MainForm->menuBar()->actions())
        if (a->isVisible()) menus << a->text().remove(QLatin1Char('&'));
    EXPECT_EQ(menus, (QStringList{"File", "Action", "Help"}));
    QStringList header;
    // A header view holds no texts of its own, so they are read from its model.
    for (int c = 0; c < 3; ++c)
        header << MainForm->GridHeaderControl->model()->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(header, (QStringList{"ID", "Name", "Model path"}));
}

TEST_F(MainWindowTest, LibraryReportsFromAWorkerReachTheLogInOrder) {
    // Two known codes and two unknown ones, 38 and the negative -1, which must both give the
    // fallback text. The expected line has the form file[line]: text, with an empty file name
    // leaving just [0].
    const struct {
        int code;
        const char *file;
        int line;
        const char *expected;
    } cases[] = {
        {1, "/src/tarvex/srdb/speakerdb.cpp", 42,
         "[TARVEX error] /src/tarvex/srdb/speakerdb.cpp[42]: Function parameter has invalid value"},
        {4, "speakerdb.cpp", 300, "[TARVEX error] speakerdb.cpp[300]: Can't open file"},
        {38, "x.cpp", 7, "[TARVEX error] x.cpp[7]: Unknown error"},
        {-1, "", 0, "[TARVEX error] [0]: Unknown error"},
    };
    // The reports are made on another thread, where widgets must not be touched. They therefore
    // have to be queued for the window thread, and this test sees both halves: nothing in the memo
    // yet, then everything after settle.
    std::thread worker([&] {
        for (const auto &c : cases) ReportError(c.code, "a detail that is never shown", c.file, c.line);
        CCustomLogger log;
        // The message goes through a CLogger pointer, the way code that does not know the window's
        // logger class would send it.
        CLogger *logger = &log;
        logger->AddMessage("worker line 1");
        logger->AddMessage("worker line 2");
    });
    // Joining runs no events on the window thread, so the queued lines are still waiting at the
    // next check. It also guarantees that the worker has queued all six lines before settle
    // delivers them.
    worker.join();
    // Nothing reached the memo from the worker itself.
    EXPECT_EQ(MainForm->LogMemo->toPlainText(), QStringLiteral("kelvaro started"));

    settle();
    // Events posted by one thread to one receiver arrive in the order of posting, so the list can
    // be compared as a whole: the start line, four reports, then the two logger lines.
    QStringList expected{"kelvaro started"};
    for (const auto &c : cases) expected << QString::fromLatin1(c.expected);
    expected << "worker line 1" << "worker line 2";
    EXPECT_EQ(logLines(), expected);

    // On the window thread a line is added at once.
    EXPECT_TRUE(MainForm->Log.AddMessage("window line"));
    // There is no settle before this check on purpose: a line that was queued even on the window
    // thread would fail here.
    EXPECT_EQ(logLines().last(), QStringLiteral("window line"));
    // A null detail is accepted, since the detail is not part of the line. The text is taken from
    // GetErrorString, so this check follows the error table and does not repeat its wording.
    EXPECT_EQ(ReportLibraryError(2, nullptr, "m.cpp", 9), 1);
    EXPECT_EQ(logLines().last(),
              QStringLiteral("[TARVEX error] m.cpp[9]: ") + QString::fromLatin1(GetErrorString(2)));
}

// ---------------------------------------------------------------------------
// Databases

TEST_F(MainWindowTest, OpeningADatabaseAddsItsEntryAndShowsItsSpeakers) {
    std::string path = openDatabase("speakers.db", kThreeSpeakers);

    ASSERT_EQ(dialogTitles.size(), 1);
    EXPECT_EQ(dialogTitles[0], QStringLiteral("Open speaker database..."));
    EXPECT_TRUE(dialogFilters[0].startsWith(QStringLiteral("Speaker database files (*.db")));
    EXPECT_TRUE(dialogFilters[0].endsWith(QStringLiteral(";;All files (*)")));

    ASSERT_EQ(MainForm->Databases.size(), 1u);
    ASSERT_EQ(MainForm->DatabasesNode->childCount(), 1);
    QTreeWidgetItem *entry = MainForm->DatabasesNode->child(0);
    EXPECT_EQ(entry->text(0), QStringLiteral("speakers.db"));
    // Loading ends by selecting the new entry, and the selection is what sets SelectionKind and
    // CurrentDatabase and fills the grid. The checks below follow that chain.
    EXPECT_EQ(MainForm->WspTreeView->currentItem(), entry);
    EXPECT_EQ(MainForm->SelectionKind, TSelection::Database);
    EXPECT_EQ(MainForm->CurrentDatabase, 0);
    EXPECT_TRUE(MainForm->GridPanel->isVisible());
    ASSERT_EQ(MainForm->SpeakerGrid->rowCount(), 3);
    EXPECT_EQ(row(0), (QStringList{"1", "Alice", "alice.mod"}));
    EXPECT_EQ(row(1), (QStringList{"2", "Bob", "bob.mod"}));
    EXPECT_EQ(row(2), (QStringList{"3", "Carol", "carol.mod"}));
    EXPECT_TRUE(messages.shown().empty());

    // A second database is shown when its entry is selected; the first again
    // when its entry is.
    openDatabase("other.db", "9,Zed,zed.mod,\n");
    ASSERT_EQ(MainForm->DatabasesNode->childCount(), 2);
    // CurrentDatabase is an index in order of opening, so the second database is number 1.
    EXPECT_EQ(MainForm->CurrentDatabase, 1);
    EXPECT_EQ(MainForm->SpeakerGrid->rowCount(), 1);
    EXPECT_EQ(row(0), (QStringList{"9", "Zed", "zed.mod"}));
    MainForm->WspTreeView->setCurrentItem(entry);
    EXPECT_EQ(MainForm->CurrentDatabase, 0);
    EXPECT_EQ(MainForm->SpeakerGrid->rowCount(), 3);

    // The same path again selects the existing entry and adds none.
    MainForm->WspTreeView->setCurrentItem(MainForm->DatabasesNode->child(1));
    // Database 1 was made current by the line above, and a folder node leaves it current. The 0
    // expected after loading can therefore come only from the reopened path selecting its old
    // entry.
    MainForm->WspTreeView->setCurrentItem(MainForm->WorkspaceNode);
    choose(path);
    MainForm->LoadDatabase();
    EXPECT_EQ(MainForm->Databases.size(), 2u);
    EXPECT_EQ(MainForm->DatabasesNode->childCount(), 2);
    EXPECT_EQ(MainForm->WspTreeView->currentItem(), entry);
    EXPECT_EQ(MainForm->CurrentDatabase, 0);
    EXPECT_EQ(row(0), (QStringList{"1", "Alice", "alice.mod"}));

    // Selecting a branch shows no view; the current database stays current.
    MainForm->WspTreeView->setCurrentItem(MainForm->FilesNode);
    EXPECT_EQ(MainForm->SelectionKind, TSelection::FilesBranch);
    EXPECT_FALSE(MainForm->GridPanel->isVisible());
    EXPECT_EQ(MainForm->CurrentDatabase, 0);

    // A cancelled dialog does nothing.
    choose("");
    // The empty path must be caught before any attempt to open it; otherwise a message box or
    // another entry would follow.
    MainForm->LoadDatabase();
    EXPECT_EQ(MainForm->Databases.size(), 2u);
}

TEST_F(MainWindowTest, ADatabaseThatCannotBeReadIsRefusedWithAMessage) {
    // The two paths fail for different reasons: one names nothing, the other exists but cannot be
    // read as a file. The user must see the same message in both cases and the workspace must stay
    // empty.
    const struct {
        const char *what;
        std::string path;
    } cases[] = {
        {"missing file", dir.file("missing.db")},
        {"a folder", dir.path().string()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        messages.clear();
        // Taken before the attempt, so that the comparison below proves a new line was added in
        // this round and not left from the one before.
        const int linesBefore = logLines().size();
        choose(c.path);
        MainForm->LoadDatabase();
        // Handles anything the load has queued, so the log is complete before its last line is
        // read.
        settle();
        ASSERT_EQ(messages.shown().size(), 1u);
        const MessageRequest box = messages.shown()[0];
        EXPECT_EQ(box.text, QStringLiteral("Can't open speaker database"));
        EXPECT_EQ(box.caption, QStringLiteral("Error opening database"));
        EXPECT_EQ(box.icon, QMessageBox::Critical);
        EXPECT_EQ(box.buttons, QMessageBox::Ok);
        EXPECT_TRUE(MainForm->Databases.empty());
        EXPECT_EQ(MainForm->DatabasesNode->childCount(), 0);
        EXPECT_EQ(MainForm->CurrentDatabase, -1);
        // The library said why, in the log.
        ASSERT_GT(logLines().size(), linesBefore);
        EXPECT_TRUE(logLines().last().startsWith(QStringLiteral("[TARVEX error] ")));
    }
}

TEST_F(MainWindowTest, AnEditedSpeakerIsShownAndWrittenBackAtExit) {
    std::string path = openDatabase("speakers.db", kThreeSpeakers);

    editRow(1, [this] {
        EXPECT_EQ(MainForm->SpeakerDialog()->windowTitle(), QStringLiteral("Edit speaker"));
        EXPECT_EQ(MainForm->SpeakerDialog()->IDEdit->text(), QStringLiteral("2"));
        EXPECT_EQ(MainForm->SpeakerDialog()->NameEdit->text(), QStringLiteral("Bob"));
        EXPECT_EQ(MainForm->SpeakerDialog()->PathEdit->text(), QStringLiteral("bob.mod"));
        // The field is emptied and typed into with key events, so the edit's own input handling
        // takes part, unlike the model path below, which is set directly.
        MainForm->SpeakerDialog()->IDEdit->clear();
        QTest::keyClicks(MainForm->SpeakerDialog()->IDEdit, "12");
        MainForm->SpeakerDialog()->NameEdit->clear();
        QTest::keyClicks(MainForm->SpeakerDialog()->NameEdit, "Robert");
        MainForm->SpeakerDialog()->PathEdit->setText(QStringLiteral("robert.mod"));
        QTest::mouseClick(MainForm->SpeakerDialog()->Button1, Qt::LeftButton);
        EXPECT_FALSE(MainForm->SpeakerDialog()->isVisible());
    });
    // Accepted keeps the outcome of the last run after the dialog has closed. It is true here, so
    // the false expected after each cancelled run below shows that it is set afresh every time.
    EXPECT_TRUE(MainForm->SpeakerDialog()->Accepted);
    EXPECT_EQ(row(1), (QStringList{"12", "Robert", "robert.mod"}));
    EXPECT_EQ(row(0), (QStringList{"1", "Alice", "alice.mod"}));

    // Cancel and Escape change nothing.
    editRow(2, [this] {
        MainForm->SpeakerDialog()->NameEdit->setText(QStringLiteral("Nobody"));
        QTest::mouseClick(MainForm->SpeakerDialog()->Button2, Qt::LeftButton);
    });
    EXPECT_FALSE(MainForm->SpeakerDialog()->Accepted);
    editRow(2, [this] {
        MainForm->SpeakerDialog()->NameEdit->setText(QStringLiteral("Nobody"));
        QTest::keyClick(MainForm->SpeakerDialog()->NameEdit, Qt::Key_Escape);
    });
    EXPECT_FALSE(MainForm->SpeakerDialog()->Accepted);
    // Escape once more, now with the focus on a button: the key has to close the dialog from there
    // too, not just from a text edit.
    editRow(2, [this] {
        MainForm->SpeakerDialog()->NameEdit->setText(QStringLiteral("Nobody"));
        MainForm->SpeakerDialog()->Button1->setFocus();
        QTest::keyClick(MainForm->SpeakerDialog()->Button1, Qt::Key_Escape);
        EXPECT_FALSE(MainForm->SpeakerDialog()->isVisible());
    });
    EXPECT_FALSE(MainForm->SpeakerDialog()->Accepted);
    EXPECT_EQ(row(2), (QStringList{"3", "Carol", "carol.mod"}));

    // Nothing is written before the window closes...
    EXPECT_EQ(tvxtest::readFile(path), kThreeSpeakers);
    closeWindow();
    // ...and then the edited record, with its fourth field kept.
    std::string text = tvxtest::readFile(path);
    // Bob's line "2,Bob,bob.mod,kept" has to become "12,Robert,robert.mod,kept". The dialog has no
    // edit for the fourth field, so it survives only if the edit changes the three shown fields in
    // the existing record.
    EXPECT_NE(text.find("12,Robert,robert.mod,kept"), std::string::npos) << text;
    EXPECT_NE(text.find("1,Alice,alice.mod,"), std::string::npos) << text;
    EXPECT_NE(text.find("3,Carol,carol.mod,"), std::string::npos) << text;
    EXPECT_EQ(text.find("Bob"), std::string::npos) << text;
}

TEST_F(MainWindowTest, TheEditDialogRefusesTextsADatabaseCannotHold) {
    std::string path = openDatabase("speakers.db", kThreeSpeakers);
    // The first four rows try the ID: a trailing letter, no text, a fraction, and 99999999999,
    // which is above the 2147483647 that a 32-bit int can hold. The others put a field or record
    // separator in a text: "Bob,Jr" would be read back as the name Bob followed by the model path
    // Jr.
    const struct {
        const char *id, *name, *model;
        const char *message;
    } refused[] = {
        {"12a", "Bob", "bob.mod", "'12a' is not a valid integer value"},
        {"", "Bob", "bob.mod", "'' is not a valid integer value"},
        {"2.5", "Bob", "bob.mod", "'2.5' is not a valid integer value"},
        {"99999999999", "Bob", "bob.mod", "'99999999999' is not a valid integer value"},
        {"2", "Bob,Jr", "bob.mod", "The name must not contain a comma or a line break"},
        {"2", "Bob\nJr", "bob.mod", "The name must not contain a comma or a line break"},
        {"2", "Bob", "a,b.mod", "The model path must not contain a comma or a line break"},
        {"2", "Bob", "a\rb.mod", "The model path must not contain a comma or a line break"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.message);
        // The accepted edit at the end of the previous round can leave a box about bobby.mod, a
        // file this test does not create. Clearing keeps the count below at exactly one.
        messages.clear();
        editRow(1, [&] {
            MainForm->SpeakerDialog()->IDEdit->setText(QString::fromLatin1(c.id));
            MainForm->SpeakerDialog()->NameEdit->setText(QString::fromLatin1(c.name));
            MainForm->SpeakerDialog()->PathEdit->setText(QString::fromLatin1(c.model));
            QTest::mouseClick(MainForm->SpeakerDialog()->Button1, Qt::LeftButton);
            EXPECT_TRUE(MainForm->SpeakerDialog()->isVisible());  // stays open
            // The model bob.mod does not exist either, yet one box is expected: the first refusal
            // ends the checks, and the question about a missing file is not reached.
            ASSERT_EQ(messages.shown().size(), 1u);
            EXPECT_EQ(messages.shown()[0].text, QString::fromLatin1(c.message));
            EXPECT_EQ(messages.shown()[0].icon, QMessageBox::Critical);
            // The user corrects the text, then Enter in an edit accepts.
            MainForm->SpeakerDialog()->IDEdit->setText(QStringLiteral(" 7"));
            MainForm->SpeakerDialog()->NameEdit->setText(QStringLiteral("Bobby"));
            MainForm->SpeakerDialog()->PathEdit->setText(QStringLiteral("bobby.mod"));
            // Enter in any edit works like Button1. Since bobby.mod is absent, the question about
            // a missing model must be answered with Ok for the dialog to close.
            QTest::keyClick(MainForm->SpeakerDialog()->PathEdit, Qt::Key_Return);
            EXPECT_FALSE(MainForm->SpeakerDialog()->isVisible());
        });
        EXPECT_TRUE(MainForm->SpeakerDialog()->Accepted);
        // The ID was typed as " 7" with a leading space; the grid shows the parsed number, so the
        // space is gone.
        EXPECT_EQ(row(1), (QStringList{"7", "Bobby", "bobby.mod"}));
    }
    closeWindow();
    std::string text = tvxtest::readFile(path);
    // The same record has been edited once per refused case, and its fourth field must still be
    // there after the last one.
    EXPECT_NE(text.find("7,Bobby,bobby.mod,kept"), std::string::npos) << text;
}

// Another speaker's ID is refused; a model file that does not exist (looked
// for in the database's folder) asks first: Cancel returns to the dialog, Ok
// keeps the path.
TEST_F(MainWindowTest, TheEditDialogRefusesADuplicateIdAndWarnsOfAMissingModel) {
    std::string path = openDatabase("speakers.db", kThreeSpeakers);
    // Both files exist beside the database, so the first half of the test raises no question about
    // a missing model and its box counts concern the ID alone.
    tvxtest::writeFile(dir.file("bob.mod"), "x");
    tvxtest::writeFile(dir.file("robert.mod"), "x");
    editRow(1, [&] {
        // 3 is Carol's ID, while the dialog is open on Bob.
        MainForm->SpeakerDialog()->IDEdit->setText(QStringLiteral("3"));
        QTest::mouseClick(MainForm->SpeakerDialog()->Button1, Qt::LeftButton);
        EXPECT_TRUE(MainForm->SpeakerDialog()->isVisible());
        ASSERT_EQ(messages.shown().size(), 1u);
        EXPECT_EQ(messages.shown()[0].text, QStringLiteral("The ID 3 belongs to another speaker"));
        EXPECT_EQ(messages.shown()[0].icon, QMessageBox::Critical);

        // Its own ID and an existing model (relative to the database) pass
        // without a box.
        messages.clear();
        // 2 is already in the database, but on the record being edited, so the search for
        // duplicates must leave that record out.
        MainForm->SpeakerDialog()->IDEdit->setText(QStringLiteral("2"));
        MainForm->SpeakerDialog()->PathEdit->setText(QStringLiteral("robert.mod"));
        QTest::mouseClick(MainForm->SpeakerDialog()->Button1, Qt::LeftButton);
        EXPECT_FALSE(MainForm->SpeakerDialog()->isVisible());
        EXPECT_TRUE(messages.shown().empty());
    });
    EXPECT_EQ(row(1), (QStringList{"2", "Bob", "robert.mod"}));

    // Set before the dialog opens and still in force after the clear() below, so the first press
    // of Button1 is answered with Cancel.
    messages.setAnswer(QMessageBox::Cancel);
    editRow(1, [&] {
        messages.clear();
        MainForm->SpeakerDialog()->PathEdit->setText(QStringLiteral("nowhere.mod"));
        QTest::mouseClick(MainForm->SpeakerDialog()->Button1, Qt::LeftButton);
        EXPECT_TRUE(MainForm->SpeakerDialog()->isVisible());
        ASSERT_EQ(messages.shown().size(), 1u);
        EXPECT_EQ(messages.shown()[0].text, QStringLiteral("The model file \"nowhere.mod\" does not exist"));
        EXPECT_EQ(messages.shown()[0].icon, QMessageBox::Warning);
        EXPECT_EQ(messages.shown()[0].buttons, QMessageBox::Ok | QMessageBox::Cancel);
        // Nothing in the dialog changes between the two presses; only the answer does. The dialog
        // closing now shows that the answer decides, and that the question is asked again on each
        // attempt.
        messages.setAnswer(QMessageBox::Ok);
        QTest::mouseClick(MainForm->SpeakerDialog()->Button1, Qt::LeftButton);
        EXPECT_FALSE(MainForm->SpeakerDialog()->isVisible());
    });
    EXPECT_EQ(row(1), (QStringList{"2", "Bob", "nowhere.mod"}));
}

// A text file that is not a speaker database is refused with the reason, and
// stays as it was; a database opened and not changed is not rewritten at exit.
TEST_F(MainWindowTest, AFileThatIsNotADatabaseIsRefusedAndNothingUnchangedIsRewritten) {
    // The heading and the blank line are too short to be records and are passed over. "This
    // program, in C++," has two commas and so counts as record 1, but its first field is not a
    // number, which is the reason the message gives.
    const std::string readme = "# Notes\n\nThis program, in C++,\nrecognises speakers.\n";
    std::string path = openDatabase("x.db", readme);
    settle();
    ASSERT_EQ(messages.shown().size(), 1u);
    EXPECT_EQ(messages.shown()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(messages.shown()[0].text, QStringLiteral("Can't open speaker database"));
    // The box keeps the general text and carries the reason separately in details, which must name
    // both the file and the record that failed.
    const QString details = messages.shown()[0].details;
    EXPECT_TRUE(details.contains(QStringLiteral("x.db"))) << details.toStdString();
    EXPECT_TRUE(details.contains(
        QStringLiteral("The file is not a speaker database: record 1 does not start with a speaker ID")))
        << details.toStdString();
    EXPECT_TRUE(MainForm->Databases.empty());
    EXPECT_TRUE(logLines().last().startsWith(QStringLiteral("Not a speaker database: ")));

    // Blank and short lines, CR LF ends and no fourth field: kept byte for byte.
    const std::string kept = "1,Alice,alice.mod\r\n\r\n# x\n2,Bob,bob.mod,kept\n\n";
    std::string keptPath = openDatabase("kept.db", kept);
    ASSERT_EQ(MainForm->Databases.size(), 1u);
    // Of the five lines just two are records; the blank ones and "# x" get no row, though they
    // must be kept in the file.
    EXPECT_EQ(MainForm->SpeakerGrid->rowCount(), 2);
    // Showing the database and then leaving it must not count as a change, or closing the window
    // would rewrite the file and lose its CR LF ends and blank lines.
    MainForm->WspTreeView->setCurrentItem(MainForm->FilesNode);
    closeWindow();
    EXPECT_EQ(tvxtest::readFile(path), readme);
    EXPECT_EQ(tvxtest::readFile(keptPath), kept);
}

TEST_F(MainWindowTest, RemovingSpeakersAsksFirstAndReachesTheFileAtExit) {
    std::string path = openDatabase("speakers.db", kThreeSpeakers);

    // Cancel keeps the speaker.
    messages.setAnswer(QMessageBox::Cancel);
    MainForm->SpeakerGrid->setCurrentCell(2, 0);
    MainForm->Remove1->trigger();
    ASSERT_EQ(messages.shown().size(), 1u);
    // Copied, because the record is used after this point and later removals add to it.
    const MessageRequest box = messages.shown()[0];
    EXPECT_EQ(box.text, QStringLiteral("Are you sure you want to delete this speaker ?"));
    EXPECT_EQ(box.caption, QStringLiteral("Please confirm"));
    EXPECT_EQ(box.icon, QMessageBox::Information);
    EXPECT_EQ(box.buttons, QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(MainForm->SpeakerGrid->rowCount(), 3);

    // OK removes the row's speaker; the grid is one row shorter.
    messages.setAnswer(QMessageBox::Ok);
    // Row 1 is Bob. After the removal Carol moves up into row 1, so the grid and the records must
    // shift together for later edits to reach the right speaker.
    MainForm->SpeakerGrid->setCurrentCell(1, 0);
    MainForm->Remove1->trigger();
    ASSERT_EQ(MainForm->SpeakerGrid->rowCount(), 2);
    EXPECT_EQ(row(0), (QStringList{"1", "Alice", "alice.mod"}));
    EXPECT_EQ(row(1), (QStringList{"3", "Carol", "carol.mod"}));

    // "Save database" writes what is left.
    MainForm->Savedatabase1->trigger();
    std::string saved = tvxtest::readFile(path);
    EXPECT_EQ(saved.find("Bob"), std::string::npos) << saved;
    EXPECT_NE(saved.find("3,Carol,carol.mod,"), std::string::npos) << saved;

    // Removing everyone leaves one blank row; editing and removing then do
    // nothing, and "Save database" does not save an empty database.
    for (int i = 0; i < 2; ++i) {
        // The rows below move up after a removal, so taking row 0 twice removes Alice and then
        // Carol.
        MainForm->SpeakerGrid->setCurrentCell(0, 0);
        MainForm->Remove1->trigger();
    }
    EXPECT_EQ(MainForm->SpeakerGrid->rowCount(), 1);
    EXPECT_EQ(row(0), (QStringList{"", "", ""}));
    // The confirmed removals have left their boxes in the record; without this the check for
    // silence below would fail.
    messages.clear();
    MainForm->Remove1->trigger();
    // Called directly and not through editRow, which waits for a dialog and expects it to come up.
    // Here none may appear.
    MainForm->EditSpeaker();
    EXPECT_TRUE(messages.shown().empty());
    EXPECT_FALSE(MainForm->SpeakerDialog()->isVisible());
    MainForm->Savedatabase1->trigger();
    // Skipping the save means the file still holds Carol's line from the save before, although the
    // database in memory is empty.
    EXPECT_EQ(tvxtest::readFile(path), saved);

    closeWindow();
    // Closing differs from the save command: it does write the emptied database, so the file ends
    // up with no text.
    EXPECT_EQ(tvxtest::readFile(path), "");
}

TEST_F(MainWindowTest, CommandsNeedADatabaseWithSpeakers) {
    // Nothing shown yet: no box, no dialog, no change.
    MainForm->Savedatabase1->trigger();
    // None of these commands has a database to work on. Each must return before it indexes
    // Databases with CurrentDatabase, which is -1 here.
    MainForm->Remove1->trigger();
    MainForm->Edit1->trigger();
    MainForm->Matching3->trigger();
    MainForm->RealTime1->trigger();
    EXPECT_TRUE(messages.shown().empty());
    EXPECT_EQ(MainForm->CurrentDatabase, -1);

    // A database the wizard created joins the workspace and is shown.
    auto *created = new CSpeakerDatabase;
    ASSERT_TRUE(created->Create(QString::fromStdString(dir.file("fresh.db"))));
    // The empty fourth field explains the comma at the end of the line expected in the file below.
    created->AddSpeakerRecord(1, QStringLiteral("Ann"), QStringLiteral("ann.mod"), QString());
    // A null pointer must be ignored: no entry, no selection and no change to Databases.
    MainForm->AddDatabase(nullptr);
    EXPECT_TRUE(MainForm->Databases.empty());
    // The test does not delete the object after this call; the window keeps it in Databases and
    // writes it to its file on closing.
    MainForm->AddDatabase(created);
    ASSERT_EQ(MainForm->Databases.size(), 1u);
    ASSERT_EQ(MainForm->DatabasesNode->childCount(), 1);
    EXPECT_EQ(MainForm->DatabasesNode->child(0)->text(0), QStringLiteral("fresh.db"));
    EXPECT_EQ(MainForm->WspTreeView->currentItem(), MainForm->DatabasesNode->child(0));
    EXPECT_EQ(MainForm->CurrentDatabase, 0);
    EXPECT_EQ(row(0), (QStringList{"1", "Ann", "ann.mod"}));
    closeWindow();
    EXPECT_EQ(tvxtest::readFile(dir.file("fresh.db")), "1,Ann,ann.mod,");
}

TEST_F(MainWindowTest, GridColumnsFollowTheHeaderInRatio) {
    // Before any database: one blank row, without a row number.
    ASSERT_EQ(MainForm->SpeakerGrid->rowCount(), 1);
    // The placeholder row has a header item with an empty text, because without an item Qt would
    // draw the row number 1. Real rows have no item and get their numbers that way, which is
    // checked after the database is opened.
    ASSERT_NE(MainForm->SpeakerGrid->verticalHeaderItem(0), nullptr);
    EXPECT_EQ(MainForm->SpeakerGrid->verticalHeaderItem(0)->text(), "");
    openDatabase("speakers.db", kThreeSpeakers);
    EXPECT_EQ(MainForm->SpeakerGrid->verticalHeaderItem(0), nullptr);  // numbered rows
    // The starting width, a wider one and a narrower one, so the sections have to grow and also
    // shrink again.
    for (int width : {715, 900, 500}) {
        MainForm->resize(width, 534);
        settle();
        // The header stands right of the row numbers, over the columns, and
        // spans the rest of the panel in the ratio 1 : 3 : 6.
        QHeaderView *header = MainForm->GridHeaderControl;
        // Both positions are translated into GridPanel coordinates; the two widgets have different
        // parents' origins to account for, so their own x values could not be compared directly.
        const int headerLeft = header->mapTo(MainForm->GridPanel, QPoint(0, 0)).x();
        const int columnsLeft = MainForm->SpeakerGrid->viewport()->mapTo(MainForm->GridPanel, QPoint(0, 0)).x();
        EXPECT_EQ(headerLeft, columnsLeft);
        const int w = MainForm->GridPanel->width() - headerLeft;
        // The cast drops the fraction. With w = 699 the sections are 69, 209 and 419 pixels, from
        // 69.9, 209.7 and 419.4.
        EXPECT_EQ(header->sectionSize(0), static_cast<int>(w * 0.1));
        EXPECT_EQ(header->sectionSize(1), static_cast<int>(w * 0.3));
        EXPECT_EQ(header->sectionSize(2), static_cast<int>(w * 0.6));
        const int total = header->sectionSize(0) + header->sectionSize(1) + header->sectionSize(2);
        // Each of the three casts loses less than a pixel. For w = 699 the total is 697, two
        // pixels short, so a gap of up to 3 is allowed.
        EXPECT_LE(w - total, 3);
        // Each column's borders meet its section's (the grid draws its lines
        // inside the columns).
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(MainForm->SpeakerGrid->columnWidth(c), header->sectionSize(c));
            // Equal widths are not enough: a grid or header that is scrolled or shifted would pass
            // the width check and still show its borders apart.
            EXPECT_EQ(MainForm->SpeakerGrid->columnViewportPosition(c), header->sectionViewportPosition(c));
        }
    }
    // Dragging a section border: the column follows.
    MainForm->GridHeaderControl->resizeSection(1, 200);
    EXPECT_EQ(MainForm->SpeakerGrid->columnWidth(1), 200);
    // Dragging one border must leave the other columns in step with their sections as well.
    EXPECT_EQ(MainForm->SpeakerGrid->columnWidth(0), MainForm->GridHeaderControl->sectionSize(0));
}

// ---------------------------------------------------------------------------
// Tree pop-up menus

TEST_F(MainWindowTest, RightClickPicksTheMenuOfTheNode) {
    openDatabase("speakers.db", kThreeSpeakers);
    loadWav("tone.wav", std::vector<short>(50, 100));
    QTreeWidgetItem *database = MainForm->DatabasesNode->child(0);
    QTreeWidgetItem *file = MainForm->FilesNode->child(0);
    // A right-click is aimed at the node's visible rectangle, so the entries under the branches
    // must be on screen.
    MainForm->WspTreeView->expandAll();

    // The menu is the one expected for the node, and null means that none opens. The database
    // entry has to stay last, because the checks after the loop describe the selection it leaves
    // behind.
    const struct {
        const char *what;
        QTreeWidgetItem *node;
        QMenu *menu;
    } cases[] = {
        {"root", MainForm->WorkspaceNode, MainForm->WorkspacePopupMenu},
        {"Databases", MainForm->DatabasesNode, MainForm->DatabasesPopupMenu},
        {"Files", MainForm->FilesNode, MainForm->SFilePopupMenu},
        {"Sounds", MainForm->SoundsNode, nullptr},
        {"file entry", file, MainForm->EntryPopupMenu},          // Save as WAV, Close
        {"database entry", database, MainForm->EntryPopupMenu},  // Close
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        rightClick(c.node);
        EXPECT_EQ(MainForm->WspTreeView->currentItem(), c.node);  // right-click selects
        EXPECT_EQ(MainForm->WspTreeViewPopupMenu, c.menu);
        // At most one of the four menus may be open, and for Sounds, where the expected menu is
        // null, none. Hiding each one here makes the next round start with all of them closed.
        for (QMenu *menu : {MainForm->WorkspacePopupMenu, MainForm->DatabasesPopupMenu,
                            MainForm->SFilePopupMenu, MainForm->EntryPopupMenu}) {
            EXPECT_EQ(menu->isVisible(), menu == c.menu);
            menu->hide();
        }
    }
    // The database entry's right-click showed its speakers.
    EXPECT_EQ(MainForm->SelectionKind, TSelection::Database);
    EXPECT_TRUE(MainForm->GridPanel->isVisible());
    EXPECT_FALSE(MainForm->FileViewPanel->isVisible());
    EXPECT_EQ(MainForm->SpeakerGrid->rowCount(), 3);
}

// Every folder node clears the right side: neither the last database's grid
// nor the last sound's view stays on screen; selecting an entry again shows it.
TEST_F(MainWindowTest, SelectingAFolderNodeClearsTheRightSide) {
    openDatabase("speakers.db", kThreeSpeakers);
    QTreeWidgetItem *database = MainForm->DatabasesNode->child(0);
    loadWav("tone.wav", std::vector<short>(100, 0));
    QTreeWidgetItem *file = MainForm->FilesNode->child(0);
    ASSERT_TRUE(database != nullptr && file != nullptr);

    // Each folder is reached from an entry that has just filled the right side, a grid for the
    // first two cases and a signal view for the last two.
    const struct {
        QTreeWidgetItem *shownFirst;
        QTreeWidgetItem *folder;
        TSelection kind;
    } cases[] = {
        {database, MainForm->WorkspaceNode, TSelection::Workspace},
        {database, MainForm->DatabasesNode, TSelection::DatabasesBranch},
        {file, MainForm->FilesNode, TSelection::FilesBranch},
        {file, MainForm->SoundsNode, TSelection::SoundsBranch},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.folder->text(0).toStdString());
        MainForm->WspTreeView->setCurrentItem(c.shownFirst);
        // Makes sure there is something to clear; otherwise the checks for hidden panels would
        // pass without the folder node doing anything.
        ASSERT_TRUE(MainForm->GridPanel->isVisible() || MainForm->FileViewPanel->isVisible());
        MainForm->WspTreeView->setCurrentItem(c.folder);
        EXPECT_EQ(MainForm->SelectionKind, c.kind);
        EXPECT_FALSE(MainForm->GridPanel->isVisible());
        EXPECT_FALSE(MainForm->FileViewPanel->isVisible());
        // With a folder selected there is no sound to save, so the command must be off even though
        // a file is still loaded.
        EXPECT_FALSE(MainForm->Savesound1->isEnabled());
    }
    // Clearing the view must not drop the data: both entries come back with their contents when
    // they are selected again.
    MainForm->WspTreeView->setCurrentItem(database);
    EXPECT_TRUE(MainForm->GridPanel->isVisible());
    EXPECT_EQ(MainForm->SpeakerGrid->rowCount(), 3);
    EXPECT_EQ(row(0), (QStringList{"1", "Alice", "alice.mod"}));
    MainForm->WspTreeView->setCurrentItem(file);
    EXPECT_TRUE(MainForm->FileViewPanel->isVisible());
    EXPECT_FALSE(MainForm->GridPanel->isVisible());
}

// The grid's pop-up offers Edit and Remove only over a speaker: on the empty
// placeholder row they are disabled and say why, while Add New stays usable
// whenever a database is open.
TEST_F(MainWindowTest, TheGridPopUpOnThePlaceholderRowOffersOnlyAdd) {
    // Sends the event to a point inside the first grid row. The menu must open without blocking,
    // since its visibility is checked right after the event, and it is hidden so that each case
    // opens it anew.
    auto popUp = [this] {
        QWidget *viewport = MainForm->SpeakerGrid->viewport();
        const QPoint pos(5, 5);
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, viewport->mapToGlobal(pos));
        QApplication::sendEvent(viewport, &event);
        EXPECT_TRUE(MainForm->SpeakerPopupMenu->isVisible());
        MainForm->SpeakerPopupMenu->hide();
    };
    // The cases build on one another in the same window. An empty database comes both before and
    // after the full one, so Edit and Remove have to be switched on and then off again, with the
    // tool tip back.
    const struct {
        const char *name, *text;  // null name: no database open
        bool speakers, add;
        const char *why;
    } cases[] = {
        {nullptr, nullptr, false, false, "Open or select a speaker database first"},
        {"empty.db", "", false, true, "The database has no speakers"},
        {"speakers.db", kThreeSpeakers, true, true, nullptr},
        {"empty2.db", "", false, true, "The database has no speakers"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "none");
        if (c.name) openDatabase(c.name, c.text);
        // Without speakers the grid still has one row, the placeholder, so the row count alone
        // does not tell the menu whether there is a speaker under it.
        ASSERT_EQ(MainForm->SpeakerGrid->rowCount(), c.speakers ? 3 : 1);
        popUp();
        EXPECT_EQ(MainForm->Edit1->isEnabled(), c.speakers);
        EXPECT_EQ(MainForm->Remove1->isEnabled(), c.speakers);
        EXPECT_EQ(MainForm->AddNew1->isEnabled(), c.add);
        // The tool tip is checked just for disabled commands; for the full database no particular
        // text is required.
        if (c.why) {
            EXPECT_EQ(MainForm->Edit1->toolTip(), QString(c.why));
            EXPECT_EQ(MainForm->Remove1->toolTip(), QString(c.why));
        }
    }
}

// ---------------------------------------------------------------------------
// Sound files and the signal view

TEST_F(MainWindowTest, ALoadedWavFileShowsItsStatisticsAndWaveform) {
    // The signal is shorter than the view is wide, so one sample takes one pixel and the sample
    // index is also the x position. The other samples are 0 and lie on the centre line.
    std::vector<short> samples(100, 0);
    samples[10] = 1000;
    samples[30] = -1000;
    samples[50] = 500;
    loadWav("tone.wav", samples);

    ASSERT_EQ(dialogTitles.size(), 1);
    EXPECT_EQ(dialogTitles[0], QStringLiteral("Open sound file..."));
    EXPECT_TRUE(dialogFilters[0].startsWith(QStringLiteral("Supported sound files (*.wav")));
    ASSERT_EQ(MainForm->Files.size(), 1u);
    ASSERT_EQ(MainForm->FilesNode->childCount(), 1);
    EXPECT_EQ(MainForm->FilesNode->child(0)->text(0), QStringLiteral("tone.wav"));
    EXPECT_EQ(MainForm->WspTreeView->currentItem(), MainForm->FilesNode->child(0));
    EXPECT_EQ(MainForm->SelectionKind, TSelection::File);
    EXPECT_EQ(MainForm->CurrentFile, 0);
    EXPECT_FALSE(MainForm->GridPanel->isVisible());
    EXPECT_TRUE(MainForm->FileViewPanel->isVisible());
    EXPECT_EQ(MainForm->SampleRateLabel->text(), QStringLiteral("8000 Hz"));
    EXPECT_EQ(MainForm->SampleSizeLabel->text(), QStringLiteral("16 bits"));
    EXPECT_EQ(MainForm->SizeMsLabel->text(), QStringLiteral("100 samples"));
    // The peak is the largest absolute value, reached here by both 1000 and -1000. The view scales
    // by it, so a quiet recording fills the height as well.
    EXPECT_EQ(MainForm->Files[0]->Peak, 1000);
    // Shorter than the view: nothing to scroll.
    EXPECT_EQ(MainForm->SignalScrollBar->minimum(), 0);
    EXPECT_EQ(MainForm->SignalScrollBar->maximum(), 0);

    QImage image = MainForm->SignalPaintBox->grab().toImage();
    const int w = image.width(), h = image.height();
    // Column w - 5 is used below as a place past the 100 samples, and the row formula needs some
    // height to keep its rows apart.
    ASSERT_GT(w, 200);
    ASSERT_GT(h, 20);
    // Repeats the view's scaling, with casts that cut toward zero. For h = 100 and peak 1000, the
    // sample 1000 gives y = 49 and row 1, 500 gives y = 24 and row 26, and -1000 gives y = -49 and
    // row 99.
    auto rowOf = [h](int s, int peak) {
        int y = static_cast<int>(static_cast<double>(s) / peak * (h * 0.5 - 1));
        return static_cast<int>(h * 0.5 - y);
    };
    EXPECT_EQ(pixel(image, 10, rowOf(1000, 1000)), kLime);  // the peak: near the top
    // Holds for odd and even heights: with h = 101, y is 49 and the row is 1.5 cut to 1. One pixel
    // stays free above the highest peak.
    EXPECT_EQ(rowOf(1000, 1000), 1);
    EXPECT_EQ(pixel(image, 30, rowOf(-1000, 1000)), kLime);
    EXPECT_EQ(pixel(image, 50, rowOf(500, 1000)), kLime);
    EXPECT_EQ(pixel(image, 70, h / 2), kLime);        // a zero sample on the centre line
    EXPECT_EQ(pixel(image, w - 5, h / 2), kGreen);    // past the end: the centre line only
    EXPECT_EQ(pixel(image, w - 5, h / 4), kBlack);
    // Column 70 holds a zero sample, so nothing may be drawn away from the centre line there.
    EXPECT_EQ(pixel(image, 70, h / 4), kBlack);
}

TEST_F(MainWindowTest, ASilentFileShowsOnlyTheCentreLine) {
    loadWav("silence.wav", std::vector<short>(400, 0));
    // Scaling divides by the peak, so a file with nothing but zeros needs a path of its own. It
    // shows in the colour: the centre line stays green here, while a zero sample in a file with a
    // signal is drawn in lime.
    EXPECT_EQ(MainForm->Files[0]->Peak, 0);
    QImage image = MainForm->SignalPaintBox->grab().toImage();
    for (int x : {0, 50, 200, image.width() - 1}) {
        EXPECT_EQ(pixel(image, x, image.height() / 2), kGreen) << x;
        EXPECT_EQ(pixel(image, x, image.height() / 2 - 1), kBlack) << x;
    }
}

TEST_F(MainWindowTest, TheScrollBarMovesTheViewInStepsOf30SamplesToTheEnd) {
    const int n = 3000;
    std::vector<short> samples(n, 0);
    // One scroll step is 30 samples, so at each scroll position a mark falls on column 0, where
    // the last check of this test looks for it.
    for (int i = 0; i < n; i += 30) samples[i] = 2000;  // a mark at every step
    // 2999 is not a multiple of 30, so this does not replace a mark, and its negative sign sets it
    // apart from them at the bottom of the view.
    samples[n - 1] = -2000;                             // the last sample
    loadWav("long.wav", samples);
    MainForm->SignalView->SetSamplesPerPixel(1, 0);  // a new sound is fitted; one sample a pixel here
    const int w = MainForm->SignalPaintBox->width();
    ASSERT_LT(w, n);
    // The number of steps is rounded up so that the end can be reached. With w = 500, (2500 + 29)
    // / 30 is 84, and offset 2520 shows sample 2999 in column 479. Rounding down to 83 would stop
    // at offset 2490, whose last column is sample 2989.
    const int maximum = (n - w + 29) / 30;
    EXPECT_EQ(MainForm->SignalScrollBar->maximum(), maximum);
    EXPECT_EQ(MainForm->SignalScrollBar->value(), 0);

    SFileBuffer *entry = MainForm->Files[0].get();
    QScrollBar *bar = MainForm->SignalScrollBar;
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);  // the right arrow
    EXPECT_EQ(entry->Offset, 30);
    // A page step moves by one position, 30 samples, exactly like an arrow step.
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(entry->Offset, 60);
    bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(entry->Offset, 30);

    // Dragging redraws only when the thumb is released.
    MainForm->SignalScrollBarScroll(scTrack, 10);
    EXPECT_EQ(entry->Offset, 30);
    // The bar counts steps and the entry counts samples, so position 10 becomes offset 300.
    MainForm->SignalScrollBarScroll(scPosition, 10);
    EXPECT_EQ(entry->Offset, 300);

    // The last position shows the end of the signal.
    MainForm->SignalScrollBarScroll(scPosition, maximum);
    EXPECT_EQ(entry->Offset, maximum * 30);
    // The sample's column is its index less the offset. The assertion below it confirms that the
    // last position really brings the end of the signal into view.
    const int lastColumn = n - 1 - entry->Offset;
    ASSERT_LT(lastColumn, w);
    QImage image = MainForm->SignalPaintBox->grab().toImage();
    const int h = image.height();
    // The lowest row the signal can reach: for h = 100 the sample -2000 at full peak gives 50 + 49
    // = 99.
    EXPECT_EQ(pixel(image, lastColumn, static_cast<int>(h * 0.5 + static_cast<int>(h * 0.5 - 1))),
              kLime);

    // Selecting the entry again starts from the beginning.
    MainForm->WspTreeView->setCurrentItem(MainForm->FilesNode);
    // Going through the folder node first makes this a real change of selection; setting the item
    // that is already current would send no signal.
    MainForm->WspTreeView->setCurrentItem(MainForm->FilesNode->child(0));
    EXPECT_EQ(entry->Offset, 0);
    EXPECT_EQ(bar->value(), 0);
    image = MainForm->SignalPaintBox->grab().toImage();
    EXPECT_EQ(pixel(image, 0, 1), kLime);  // sample 0 is a mark
}

TEST_F(MainWindowTest, ASoundFileThatCannotBeReadIsRefusedWithAMessage) {
    tvxtest::writeFile(dir.file("text.wav"), "this is not a sound file at all");
    // One file does not exist and the other exists but has no sound header. Both must give the
    // same box and leave no entry behind.
    for (const std::string &path : {dir.file("missing.wav"), dir.file("text.wav")}) {
        SCOPED_TRACE(path);
        messages.clear();
        choose(path);
        MainForm->LoadSoundFile();
        ASSERT_EQ(messages.shown().size(), 1u);
        EXPECT_EQ(messages.shown()[0].text, QStringLiteral("Can't open sound file"));
        EXPECT_EQ(messages.shown()[0].caption, QStringLiteral("Error opening sound file"));
        EXPECT_EQ(messages.shown()[0].icon, QMessageBox::Critical);
        EXPECT_TRUE(MainForm->Files.empty());
        EXPECT_EQ(MainForm->FilesNode->childCount(), 0);
    }
}

TEST_F(MainWindowTest, RecordedSoundsAreNumberedAndShown) {
    // Returns a raw pointer that the callers wrap in a SoundBufferPtr at once. bytes must be at
    // least 1, because the first byte of each frame is written; the pattern starts again at 0
    // after 256 frames.
    auto makeSound = [](int frames, int bytes) {
        auto *sound = new SoundBuffer;
        for (int f = 0; f < frames; ++f) {
            SoundFrame *frame = NewSoundFrame(bytes);
            frame->Size = bytes;
            std::memset(frame->Data, 0, bytes);
            frame->Data[0] = static_cast<unsigned char>(f);  // a small rising pattern
            sound->push_back(frame);
        }
        return sound;
    };
    // A recording without frames adds nothing.
    MainForm->AddRecordedSound(SoundBufferPtr(new SoundBuffer));
    EXPECT_EQ(MainForm->SoundsNode->childCount(), 0);

    MainForm->AddRecordedSound(SoundBufferPtr(makeSound(1000, 480)));
    ASSERT_EQ(MainForm->Sounds.size(), 1u);
    EXPECT_EQ(MainForm->SoundsNode->child(0)->text(0), QStringLiteral("Sound #1"));
    EXPECT_EQ(MainForm->WspTreeView->currentItem(), MainForm->SoundsNode->child(0));
    EXPECT_EQ(MainForm->SelectionKind, TSelection::Sound);
    EXPECT_EQ(MainForm->CurrentSound, 0);
    // 1000 frames of 480 bytes are 480000 bytes, and at 16 bits a sample that makes 240000
    // samples.
    EXPECT_EQ(MainForm->Sounds[0]->SampleCount, 240000);
    EXPECT_EQ(MainForm->SizeMsLabel->text(), QStringLiteral("240000 samples"));
    EXPECT_EQ(MainForm->SampleRateLabel->text(), QStringLiteral("8000 Hz"));
    EXPECT_EQ(MainForm->SampleSizeLabel->text(), QStringLiteral("16 bits"));
    const int w = MainForm->SignalPaintBox->width();
    // Samples per pixel are rounded up so that the whole sound fits: for w = 500 it is 480.
    // Rounding down could leave the end outside the view, and then the scroll range checked next
    // would not be 0.
    EXPECT_EQ(MainForm->SignalView->SamplesPerPixel(), (240000 + w - 1) / w);  // fitted
    EXPECT_EQ(MainForm->SignalScrollBar->maximum(), 0);
    MainForm->SignalView->SetSamplesPerPixel(1, 0);
    // At one sample a pixel the sound is far wider than the view, so the range follows the same
    // rounded-up formula as for a loaded file.
    EXPECT_EQ(MainForm->SignalScrollBar->maximum(), (240000 - w + 29) / 30);

    // Numbering follows the count, also after selecting an earlier sound.
    MainForm->AddRecordedSound(SoundBufferPtr(makeSound(2, 480)));
    MainForm->WspTreeView->setCurrentItem(MainForm->SoundsNode->child(0));
    MainForm->AddRecordedSound(SoundBufferPtr(makeSound(1, 7)));  // an odd byte is dropped
    ASSERT_EQ(MainForm->SoundsNode->childCount(), 3);
    EXPECT_EQ(MainForm->SoundsNode->child(1)->text(0), QStringLiteral("Sound #2"));
    EXPECT_EQ(MainForm->SoundsNode->child(2)->text(0), QStringLiteral("Sound #3"));
    EXPECT_EQ(MainForm->CurrentSound, 2);
    // The single frame has 7 bytes: three whole samples of two bytes and one byte left over.
    EXPECT_EQ(MainForm->SizeMsLabel->text(), QStringLiteral("3 samples"));
    EXPECT_EQ(MainForm->SignalScrollBar->maximum(), 0);
}

TEST_F(MainWindowTest, ExitClosesTheWindow) {
    MainForm->Exit1->trigger();
    settle();
    // The window object still exists and is only hidden, so it can be asked; TearDown destroys it.
    EXPECT_FALSE(MainForm->isVisible());
}

}  // namespace

namespace {

// A database whose speakers mix the two profiles has none for a new
// speaker to follow: "Add speaker" says so and opens nothing.
TEST_F(MainWindowTest, AddingASpeakerToADatabaseThatMixesProfilesIsRefused) {
    // The fourth field carries the profile: "robust" for Alice, while Bob's empty field counts as
    // classic. That is the 1 of 2 in the expected message.
    openDatabase("mixed.db", "1,Alice,alice.mod,robust\n2,Bob,bob.mod,\n");
    ASSERT_EQ(MainForm->CurrentDatabase, 0);
    // The refusal must come before any dialog is opened, since nothing here would drive one and
    // the call has to return by itself.
    MainForm->AddNew1Click();
    ASSERT_EQ(messages.shown().size(), 1u);
    EXPECT_EQ(messages.shown()[0].caption, "Can't add speaker");
    EXPECT_EQ(messages.shown()[0].text, "The database mixes the classic and the robust profile (1 of its 2 speakers "
                                        "are robust): a new speaker has no profile to follow");
    // The refused command leaves the grid with the two speakers it had.
    EXPECT_EQ(MainForm->SpeakerGrid->rowCount(), 2);
}

}  // namespace

namespace {

// A speaker's model path may not name a model file of the other profile: a
// robust speaker takes robust models only, a classic one classic models.
TEST_F(MainWindowTest, TheEditDialogRefusesAModelFileOfTheOtherProfile) {
    openDatabase("robust.db", "1,Alice,alice.mod,robust\n2,Bob,bob.mod,robust\n");
    // Both files exist in the database's folder, so no question about a missing model can mix with
    // the refusal. The robust file is told by its first line; the classic one holds plain numbers.
    tvxtest::writeFile(dir.file("classic.mod"), "1.0 2.0\n");
    tvxtest::writeFile(dir.file("robust.mod"), "#tarvex-model robust 1 rate=8000\n1 2\n");
    editRow(1, [&] {
        MainForm->SpeakerDialog()->PathEdit->setText(QStringLiteral("classic.mod"));
        QTest::mouseClick(MainForm->SpeakerDialog()->Button1, Qt::LeftButton);
        EXPECT_TRUE(MainForm->SpeakerDialog()->isVisible());
        ASSERT_EQ(messages.shown().size(), 1u);
        // The speaker's own profile comes from the fourth field of its record, and the message
        // names both sides of the conflict.
        EXPECT_EQ(messages.shown()[0].text,
                  QStringLiteral("The model file \"classic.mod\" holds a classic model, and this speaker is "
                                 "robust: a database keeps to one recognition profile"));
        messages.clear();
        // The dialog stayed open after the refusal, so the path is corrected in the same run and
        // must now pass without a box.
        MainForm->SpeakerDialog()->PathEdit->setText(QStringLiteral("robust.mod"));
        QTest::mouseClick(MainForm->SpeakerDialog()->Button1, Qt::LeftButton);
        EXPECT_FALSE(MainForm->SpeakerDialog()->isVisible());
        EXPECT_TRUE(messages.shown().empty());
    });
    EXPECT_EQ(row(1), (QStringList{"2", "Bob", "robust.mod"}));
    closeWindow();
    // Bob's path is the one thing that changes; both profile fields are written back as they were.
    // The rewritten text has no line break after the last record, although the opened file had
    // one.
    EXPECT_EQ(tvxtest::readFile(dir.file("robust.db")), "1,Alice,alice.mod,robust\n2,Bob,robust.mod,robust");
}

}  // namespace
