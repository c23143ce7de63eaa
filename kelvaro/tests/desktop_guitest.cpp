// The main window's desktop conventions, driven through its widgets: playing
// a sound with a moving cursor, zooming the waveform, saving a recording as
// WAV, closing entries, the question about unsaved changes on exit and the
// marked title, the status bar, commands that need a database, error boxes
// that name the file and the reason, shortcuts, recent databases and About.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "Aboutbox.h"
#include "Mainfm.h"
#include "Messages.h"
#include "Soundfile.h"
#include "support/FakeMessages.h"
#include "support/ScriptedWaveOut.h"
#include "support/soundio.h"
#include "support/Wait.h"
#include "support/WorkflowSupport.h"
#include "testutil.h"

namespace {

// Returns frames × 240 samples of a sine wave as 16-bit little-endian PCM. Each frame is 480
// bytes, which is 30 ms at 8000 Hz, so the tests derive their expected sample counts from the
// argument: toneSound(20) gives 4800 samples, or 0.6 s.
SoundBufferPtr toneSound(int frames) {
    SoundBufferPtr sound(new SoundBuffer);
    // Runs on across the frames instead of restarting in each, so the phase has no jump at a frame
    // border and neighbouring frames hold different samples.
    int n = 0;
    for (int f = 0; f < frames; ++f) {
        SoundFrame *frame = NewSoundFrame(480);
        frame->Size = 480;
        for (int i = 0; i < 240; ++i, ++n) {
            const int16_t s = static_cast<int16_t>(8000 * std::sin(n * 0.3));
            // Low byte first. For s = -2, which is 0xfffe, the bytes are 0xfe and 0xff; the mask
            // strips the sign bits that the promotion to int adds.
            frame->Data[2 * i] = static_cast<unsigned char>(s & 0xff);
            frame->Data[2 * i + 1] = static_cast<unsigned char>((s >> 8) & 0xff);
        }
        sound->push_back(frame);
    }
    return sound;
}

// Gives each test a fresh window, a temporary folder and recorded message boxes. MainForm is
// declared before the other members, so by default it would be destroyed after them; TearDown
// therefore releases it explicitly while the folder, the messages and the dialog hook's state
// still exist.
class DesktopTest : public ::testing::Test {
protected:
    // The main window under test, which makes its dialogs when they are first
    // used; released in TearDown.
    std::unique_ptr<TMainForm> MainForm;

    void SetUp() override {
        // Qt would otherwise ask the application to quit once the last window closes, and the
        // tests close windows while sharing one QApplication.
        QApplication::setQuitOnLastWindowClosed(false);
        // Redirects user-scope INI settings into the temporary folder. It has to come before the
        // settings are used, because Qt applies a new path only to QSettings objects made
        // afterwards.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           QString::fromStdString(dir.file("settings")));
        // The recent-databases test expects exactly two entries, so the list must start empty.
        CRecentFiles().Clear();
        // Answers every file dialog at once with nextPath and notes its title and mode. A test has
        // to set nextPath before it triggers a command that asks for a file.
        TOpenDialog::SetHook([this](const TOpenDialog &dialog) {
            titles << dialog.Title;
            saveModes.push_back(dialog.SaveMode);
            return nextPath;
        });
        MainForm = std::make_unique<TMainForm>();
        MainForm->resize(715, 534);
        MainForm->show();
        // Mouse clicks need a window that is really on screen. A failure here skips the test body,
        // but TearDown still runs.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(MainForm.get()));
    }
    void TearDown() override {
        // The window goes before the hook is removed, and the hook must not stay installed beyond
        // this test because it captures this fixture.
        MainForm.reset();
        TOpenDialog::SetHook({});
    }
    QString path(const std::string &name) const { return QString::fromStdString(dir.file(name)); }
    // Writes the file, replacing one of the same name, and opens it through the menu action and
    // the dialog hook. nextPath stays on this file afterwards.
    void open(const std::string &name, const std::string &text) {
        tvxtest::writeFile(dir.file(name), text);
        nextPath = path(name);
        MainForm->Opendatabase1->trigger();
    }
    QString status() const { return MainForm->StatusBar1->currentMessage(); }

    tvxtest::TempDir dir;
    FakeMessages messages;
    QString nextPath;
    QStringList titles;
    std::vector<bool> saveModes;
};

// Two records of ID, name and model file. The field after the last comma is empty here.
const char kTwo[] = "1,Ann,ann.mod,\n2,Bob,bob.mod,\n";

}  // namespace

TEST_F(DesktopTest, PlayPauseAndStopPlayTheSelectedSoundWithAMovingCursor) {
    auto script = std::make_shared<WaveOutScript>();
    // Must be in place before the first click on PlayBtn, so that playback goes to the script and
    // not to a real device. The test keeps its own pointer to read what was played and to set the
    // open error later.
    ScopedWaveOutScript use(script);
    MainForm->AddRecordedSound(toneSound(20));  // 4800 samples, 0.6 s
    EXPECT_TRUE(MainForm->PlayBtn->isEnabled());
    EXPECT_FALSE(MainForm->PauseBtn->isEnabled());
    EXPECT_FALSE(MainForm->StopBtn->isEnabled());

    QTest::mouseClick(MainForm->PlayBtn, Qt::LeftButton);
    EXPECT_EQ(MainForm->Player.State(), TPlayState::Playing);
    EXPECT_EQ(status(), "Playing");
    // Sample 1000 is 0.125 s into 0.6 s, so the pause comes well before the end of the sound.
    ASSERT_TRUE(ktest::WaitFor("the cursor passes sample 1000",
                               [this] { return MainForm->SignalView->Cursor() > 1000; }, std::chrono::seconds(5)));
    QTest::mouseClick(MainForm->PauseBtn, Qt::LeftButton);
    EXPECT_EQ(MainForm->Player.State(), TPlayState::Paused);
    const long held = MainForm->SignalView->Cursor();
    wftest::Pump(100);
    // A cursor still running would move about 800 samples in the 100 ms just pumped.
    EXPECT_EQ(MainForm->SignalView->Cursor(), held);
    QTest::mouseClick(MainForm->PlayBtn, Qt::LeftButton);  // resumes
    // The player's state can change before the view hides the cursor, hence the second wait. Its
    // result is discarded: it only gives the window time to handle the end of playback before the
    // status is read.
    ASSERT_TRUE(ktest::WaitFor("the player stops",
                               [this] { return MainForm->Player.State() == TPlayState::Stopped; }, std::chrono::seconds(5)));
    (void)ktest::WaitFor("the cursor goes", [this] { return MainForm->SignalView->Cursor() < 0; },
                         std::chrono::seconds(1));
    EXPECT_EQ(status(), "Finished playing");
    // What reached the device is the sound, every sample once.
    CSoundBufferSource source(MainForm->Sounds[0]->Signal.get(), 16, 8000);
    std::vector<int> all(4800);
    source.Read(0, all.data(), 4800);
    // Comparing the whole sequence also covers the pause: a sample lost or repeated on resuming
    // would change the length or the contents.
    EXPECT_EQ(script->Played(), std::vector<int16_t>(all.begin(), all.end()));

    // Stop in the middle hides the cursor; selecting another entry stops too.
    QTest::mouseClick(MainForm->PlayBtn, Qt::LeftButton);
    ASSERT_TRUE(ktest::WaitFor("the cursor passes sample 500",
                               [this] { return MainForm->SignalView->Cursor() > 500; }, std::chrono::seconds(5)));
    QTest::mouseClick(MainForm->StopBtn, Qt::LeftButton);
    EXPECT_EQ(MainForm->Player.State(), TPlayState::Stopped);
    // -1 is the position of a hidden cursor; the wait for the cursor to go, above, tests for any
    // negative value for the same reason.
    EXPECT_EQ(MainForm->SignalView->Cursor(), -1);
    QTest::mouseClick(MainForm->PlayBtn, Qt::LeftButton);
    MainForm->WspTreeView->setCurrentItem(MainForm->SoundsNode);
    // Adding a sound also selects it, as the first click on PlayBtn in this test relies on, so
    // this changes the selection during playback.
    MainForm->AddRecordedSound(toneSound(2));
    EXPECT_EQ(MainForm->Player.State(), TPlayState::Stopped);

    // A device that cannot open: an error box with its reason.
    script->openError = -9996;
    script->openText = "Invalid output device";
    QTest::mouseClick(MainForm->PlayBtn, Qt::LeftButton);
    // The exact count shows that the earlier playing, pausing and stopping raised no box, and it
    // guards the index 0 used next.
    ASSERT_EQ(messages.shown().size(), 1u);
    EXPECT_EQ(messages.shown()[0].caption, "Error opening playback device");
    EXPECT_EQ(messages.shown()[0].details, "Reason: Invalid output device");
}

TEST_F(DesktopTest, ANewSoundIsFittedAndTheToolbarAndWheelZoomIt) {
    MainForm->AddRecordedSound(toneSound(1000));  // 240000 samples, 30 s
    TWaveformView *view = MainForm->SignalView;
    const int w = MainForm->SignalPaintBox->width();
    // Rounded up so that the whole sound fits the width. With w = 700 the result is 343, which
    // covers 240100 samples; 342 would cover only 239400 and cut off the end.
    EXPECT_EQ(view->SamplesPerPixel(), (240000 + w - 1) / w);
    view->ZoomInButton->click();
    view->ZoomInButton->click();
    // Each click halves the scale, so two divide it by four: 343 becomes 171, then 85, the same as
    // 343 / 4 in integers.
    EXPECT_EQ(view->SamplesPerPixel(), (240000 + w - 1) / w / 4);
    // Scrolling moves the entry's own offset.
    MainForm->SignalScrollBar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    // The offset can only grow because of the zoom before it: a fitted sound leaves nothing to
    // scroll to.
    EXPECT_EQ(MainForm->Sounds[0]->Offset, view->Offset());
    EXPECT_GT(view->Offset(), 0);
    EXPECT_GT(view->Ruler->TickSeconds(), 0.0);
}

TEST_F(DesktopTest, ARecordingIsSavedAsWavFromTheFileMenuAndThePopUp) {
    EXPECT_FALSE(MainForm->Savesound1->isEnabled());
    MainForm->AddRecordedSound(toneSound(10));
    EXPECT_TRUE(MainForm->Savesound1->isEnabled());
    nextPath = path("first");  // ".wav" is added
    MainForm->Savesound1->trigger();
    ASSERT_EQ(saveModes.size(), 1u);
    EXPECT_TRUE(saveModes[0]);
    EXPECT_EQ(titles.last(), "Save sound as WAV...");
    EXPECT_EQ(status(), "Saved Sound #1 as " + path("first.wav"));
    CSoundFile file;
    ASSERT_TRUE(file.Open(path("first.wav")));
    // 10 frames × 240 samples, read back from the file to show that nothing was lost in saving.
    EXPECT_EQ(asGetSize(file.Stream), 2400);

    nextPath = path("second.wav");
    MainForm->EntrySaveWav->trigger();
    EXPECT_TRUE(QFile::exists(path("second.wav")));

    nextPath = path("no/such/folder.wav");
    MainForm->Savesound1->trigger();
    // Exactly one box, so the two successful saves before raised none.
    ASSERT_EQ(messages.shown().size(), 1u);
    EXPECT_EQ(messages.shown()[0].caption, "Error saving sound file");
    EXPECT_EQ(messages.shown()[0].details,
              "File: " + path("no/such/folder.wav") + "\nReason: No such file or directory");
}

TEST_F(DesktopTest, EntriesCloseFromThePopUpAndAChangedDatabaseAsksFirst) {
    MainForm->AddRecordedSound(toneSound(3));
    MainForm->AddRecordedSound(toneSound(4));
    MainForm->WspTreeView->setCurrentItem(MainForm->SoundsNode->child(0));
    MainForm->EntryClose->trigger();
    ASSERT_EQ(MainForm->Sounds.size(), 1u);
    EXPECT_EQ(MainForm->SoundsNode->childCount(), 1);
    // The sounds had 720 and 960 samples; 960 left over proves that the selected first entry was
    // closed and not the second.
    EXPECT_EQ(MainForm->Sounds[0]->SampleCount, 960);
    EXPECT_EQ(status(), "Closed Sound #1");

    open("two.db", kTwo);
    // Borrowed from the window's entry. It must not be used once that entry is closed with Discard
    // below.
    CSpeakerDatabase *db = MainForm->Databases[0]->Database.get();
    db->Select(1);
    db->SetSpeaker(1, "Anne", "ann.mod", QString());
    // The edit went straight to the database, past the window's own commands, so the window has to
    // be told to refresh its title.
    MainForm->UpdateCommands();
    EXPECT_EQ(MainForm->windowTitle(), "Speaker recognition demo - two.db *");
    MainForm->WspTreeView->setCurrentItem(MainForm->DatabasesNode->child(0));

    // The answer is set before the trigger, because the question is answered while the command
    // runs. Cancel must leave the entry open.
    messages.setAnswer(QMessageBox::Cancel);
    MainForm->EntryClose->trigger();
    ASSERT_EQ(messages.shown().size(), 1u);
    EXPECT_EQ(messages.shown()[0].caption, "Unsaved changes");
    EXPECT_EQ(MainForm->Databases.size(), 1u);

    messages.setAnswer(QMessageBox::Discard);
    MainForm->EntryClose->trigger();
    EXPECT_TRUE(MainForm->Databases.empty());
    EXPECT_EQ(MainForm->DatabasesNode->childCount(), 0);
    EXPECT_EQ(MainForm->CurrentDatabase, -1);
    EXPECT_EQ(tvxtest::readFile(dir.file("two.db")), kTwo);  // nothing written
    EXPECT_EQ(MainForm->windowTitle(), "Speaker recognition demo");
}

TEST_F(DesktopTest, ClosingTheWindowAsksAboutUnsavedChanges) {
    open("two.db", kTwo);
    CSpeakerDatabase *db = MainForm->Databases[0]->Database.get();
    EXPECT_EQ(MainForm->windowTitle(), "Speaker recognition demo - two.db");
    db->Select(2);
    db->RemoveSpeaker();
    // Refreshing the grid after a direct change to the database also brings the title up to date.
    MainForm->RefreshSpeakerGrid();
    EXPECT_EQ(MainForm->windowTitle(), "Speaker recognition demo - two.db *");

    messages.setAnswer(QMessageBox::Cancel);  // stays open
    // close() returns false when the window refuses its close event, which is how Cancel keeps it
    // open.
    EXPECT_FALSE(MainForm->close());
    EXPECT_TRUE(MainForm->isVisible());
    EXPECT_EQ(messages.shown().back().text, "The speaker database two.db has unsaved changes.");
    EXPECT_EQ(messages.shown().back().buttons,
              QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);

    messages.setAnswer(QMessageBox::Save);
    EXPECT_TRUE(MainForm->close());
    // Only Ann remains, so the removal was written before the window closed. The saved text has no
    // newline after its last record, unlike kTwo.
    EXPECT_EQ(tvxtest::readFile(dir.file("two.db")), "1,Ann,ann.mod,");
}

TEST_F(DesktopTest, CommandsNeedingADatabaseAreDisabledAndSayWhy) {
    for (QAction *a : {MainForm->Savedatabase1, MainForm->Addspeaker1, MainForm->Matching3,
                       MainForm->RealTime1}) {
        EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
        EXPECT_EQ(a->statusTip(), "Open or select a speaker database first");
    }
    // An empty file opens as a database without speakers: adding one is possible, while matching
    // stays disabled with a different reason.
    open("empty.db", "");
    EXPECT_TRUE(MainForm->Addspeaker1->isEnabled());
    EXPECT_FALSE(MainForm->Matching3->isEnabled());
    EXPECT_EQ(MainForm->Matching3->statusTip(), "The database needs at least one speaker");
    open("two.db", kTwo);
    // empty.db is still open here, so the commands follow the current database and not the first
    // one opened.
    for (QAction *a : {MainForm->Savedatabase1, MainForm->Addspeaker1, MainForm->Matching3,
                       MainForm->RealTime1})
        EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
    EXPECT_EQ(status(), "Opened two.db: 2 speakers");
    MainForm->Savedatabase1->trigger();
    EXPECT_EQ(status(), "Saved two.db");
}

TEST_F(DesktopTest, OpeningAnOpenDatabaseSelectsItAndErrorsNameFileAndReason) {
    open("two.db", kTwo);
    open("other.db", "7,Cy,cy.mod,\n");
    nextPath = path("two.db");
    MainForm->Opendatabase1->trigger();
    // The count stays at 2 and the current index returns from the second database to 0: the
    // existing entry is selected, no second copy is loaded.
    EXPECT_EQ(MainForm->Databases.size(), 2u);
    EXPECT_EQ(MainForm->CurrentDatabase, 0);
    EXPECT_EQ(MainForm->WspTreeView->currentItem(), MainForm->DatabasesNode->child(0));
    EXPECT_EQ(status(), "two.db is already open");

    nextPath = path("missing.db");
    MainForm->Opendatabase1->trigger();
    ASSERT_EQ(messages.shown().size(), 1u);
    EXPECT_EQ(messages.shown()[0].caption, "Error opening database");
    EXPECT_EQ(messages.shown()[0].text, "Can't open speaker database");
    EXPECT_EQ(messages.shown()[0].details, "File: " + path("missing.db") + "\nReason: No such file or directory");
    nextPath = path("missing.wav");
    MainForm->LoadSoundFile();
    // Messages accumulate over the test, so index 1 is the box from the sound file, after the
    // database's at index 0.
    EXPECT_EQ(messages.shown()[1].details, "File: " + path("missing.wav") + "\nReason: No such file or directory");
    // A caption is never cut: the box is wide enough for it.
    EXPECT_GT(MessageBoxWidthForCaption("Can't create speaker database"),
              QFontMetrics(QApplication::font()).horizontalAdvance("Can't create speaker database"));
}

TEST_F(DesktopTest, ShortcutsRecentDatabasesAboutAndResizableRows) {
    EXPECT_EQ(MainForm->Newdatabase1->shortcut(), QKeySequence(QKeySequence::New));
    EXPECT_EQ(MainForm->Opendatabase1->shortcut(), QKeySequence(QKeySequence::Open));
    EXPECT_EQ(MainForm->Savedatabase1->shortcut(), QKeySequence(QKeySequence::Save));
    EXPECT_EQ(MainForm->Exit1->shortcut(), QKeySequence("Ctrl+Q"));
    // "Open sound file..." loads through the Files pop-up's loader, offering
    // every format the sound library reads.
    EXPECT_EQ(MainForm->Opensound1->shortcut(), QKeySequence("Ctrl+Shift+O"));
    EXPECT_TRUE(MainForm->FileMenu->actions().contains(MainForm->Opensound1));
    nextPath = path("tone.wav");
    // 800 samples at 8000 Hz, a tenth of a second at a constant level; the content does not
    // matter, only that the file loads.
    tvxtest::writeWav(dir.file("tone.wav"), std::vector<int16_t>(800, 1000), 8000);
    MainForm->Opensound1->trigger();
    EXPECT_EQ(titles.last(), "Open sound file...");
    ASSERT_EQ(MainForm->Files.size(), 1u);
    EXPECT_EQ(MainForm->FilesNode->child(0)->text(0), "tone.wav");

    open("two.db", kTwo);
    open("other.db", "7,Cy,cy.mod,\n");
    // The menu's actions are read without opening the menu, so it is rebuilt by hand first.
    MainForm->RebuildRecentMenu();
    const QList<QAction *> recent = MainForm->RecentMenu->actions();
    // Just the two databases: the sound file opened before does not enter this list. The latest
    // comes first, so other.db is at 0 and two.db at 1.
    ASSERT_EQ(recent.size(), 2);
    EXPECT_TRUE(recent[0]->text().endsWith(path("other.db")));
    // A later run offers the same list; choosing an entry opens it.
    MainForm->WspTreeView->setCurrentItem(MainForm->DatabasesNode->child(0));
    MainForm->EntryClose->trigger();
    ASSERT_EQ(MainForm->Databases.size(), 1u);
    MainForm->RebuildRecentMenu();
    // Closing two.db left it in the list at index 1. The actions are fetched again because the
    // rebuild may have replaced those in recent.
    MainForm->RecentMenu->actions()[1]->trigger();  // two.db
    EXPECT_EQ(MainForm->Databases.size(), 2u);
    // other.db moved to index 0 when two.db was closed, so the reopened database is appended at
    // index 1.
    EXPECT_EQ(LastPathComponent(MainForm->Databases[1]->Database->FileName), "two.db");

    MainForm->About1->trigger();
    ASSERT_FALSE(messages.shown().empty());
    const QString about = messages.shown().back().text;
    EXPECT_TRUE(about.contains("kelvaro " + ProgramVersion()));
    for (const char *library : {"Qt ", "PortAudio", "libsndfile", "FFTW"})
        EXPECT_TRUE(about.contains(library)) << library;

    // Rows are resized by dragging their header borders.
    EXPECT_TRUE(MainForm->SpeakerGrid->verticalHeader()->isVisible());
    // Asking for section 0 needs at least one row in the grid, which the database just reopened
    // provides.
    EXPECT_EQ(MainForm->SpeakerGrid->verticalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
}
