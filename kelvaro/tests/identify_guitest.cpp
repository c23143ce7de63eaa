// "Identify speaker" on the workspace's sound files and recorded sounds: the
// dialog names the closest speaker of the database shown and the verdict on
// it, works off the window thread and can be cancelled; sound files of any
// format and rate arrive in the workspace at 8000 Hz.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>

#include "Identifier.h"
#include "Identifyform.h"
#include "Mainfm.h"
#include "Soundformats.h"
#include "Soundidentify.h"
#include "Srdb.h"
#include "support/FakeMessages.h"
#include "support/soundio.h"
#include "support/synthvoice.h"
#include "support/WorkflowSupport.h"
#include "testutil.h"
#include "support/Enroll.h"

namespace {

using wftest::WaitUntil;

struct VoiceSpec {
    double f0, f1, f2;
};
// Five clearly different voices, and one far from all of them. (Steady
// harmonic tones are not speech: once their mean spectrum is normalised away
// they differ mostly in pitch, so the stranger's pitch lies below them all;
// one at 95 Hz lay as close to the 300 Hz voice as to the closest
// background voice.)
const VoiceSpec kVoices[] = {{110, 700, 1200}, {220, 400, 2200}, {150, 550, 1700},
                             {300, 800, 2600}, {180, 350, 900}};
const VoiceSpec kStranger = {70, 300, 3300};

std::vector<int16_t> voice(const VoiceSpec &v, double seconds, unsigned seed) {
    return tvxtest::harmonicVoice(static_cast<int>(seconds * 8000), v.f0, v.f1, v.f2, seed);
}
std::vector<double> doubles(const std::vector<int16_t> &s) { return std::vector<double>(s.begin(), s.end()); }

QString qpath(const std::string &p) { return QString::fromStdString(p); }

// A recorded sound of the samples, in frames of 240 as the recorder makes them.
SoundBufferPtr recording(const std::vector<int16_t> &samples) {
    SoundBufferPtr sound(new SoundBuffer);
    for (size_t at = 0; at < samples.size(); at += 240) {
        const size_t n = std::min<size_t>(240, samples.size() - at);
        SoundFrame *frame = NewSoundFrame(480);
        for (size_t i = 0; i < n; ++i) {
            const auto v = static_cast<uint16_t>(samples[at + i]);
            frame->Data[2 * i] = static_cast<unsigned char>(v & 0xFF);
            frame->Data[2 * i + 1] = static_cast<unsigned char>(v >> 8);
        }
        frame->Size = static_cast<uint32_t>(2 * n);
        sound->push_back(frame);
    }
    return sound;
}

// What the dialog showed when its run ended.
struct Outcome {
    bool shown = false;      // the dialog was up
    bool finished = false;   // the run ended while it was up
    bool succeeded = false;
    QString sound, database, best, verdict, problem, scores;
};

class IdentifyTest : public ::testing::Test {
protected:
    // Two databases for every test: five speakers of the robust profile with
    // a calibration that separates them from the stranger, and two classic
    // speakers (too few for a verdict).
    static void SetUpTestSuite() {
        shared = new tvxtest::TempDir;
        makeDatabase("five.db", "robust", 5);
        makeDatabase("two.db", "classic", 2);

        CIdentifier id;
        CSpeakerDatabase db;
        ASSERT_TRUE(db.Open(qpath(shared->file("five.db"))));
        ASSERT_TRUE(id.Load(db)) << id.Problem.toStdString();
        double worstKnown = -1e9;
        for (int who = 0; who < 5; ++who) {
            TIdentification r;
            ASSERT_TRUE(id.Identify(doubles(voice(kVoices[who], 3.0, 100 + who)), r));
            worstKnown = std::max(worstKnown, r.Scores[who].Normalised);
        }
        TIdentification stranger;
        ASSERT_TRUE(id.Identify(doubles(voice(kStranger, 3.0, 7)), stranger));
        const double strangerScore = stranger.Scores[stranger.Best].Normalised;
        ASSERT_LT(worstKnown, strangerScore);
        std::ofstream cal(shared->file("five.db.cal"), std::ios::binary);
        cal << "#tarvex-calibration 1\n";
        for (int i = 0; i < 6; ++i) {
            cal << "target," << worstKnown - 0.01 * i << ",Speaker " << i % 5 << "\n";
            cal << "impostor," << strangerScore + 0.01 * i << ",Speaker " << i % 5 << "\n";
        }
    }
    static void TearDownTestSuite() {
        delete shared;
        shared = nullptr;
    }

    // Models beside the databases, named after the speakers: the second
    // database's files are numbered ("Speaker_0-2.mod").
    static void makeDatabase(const std::string &name, const char *profile, int speakers) {
        std::vector<wftest::TestSpeaker> list;
        for (int i = 0; i < speakers; ++i)
            list.push_back({"Speaker " + std::to_string(i), voice(kVoices[i], 10.0, 10 + i)});
        ASSERT_TRUE(wftest::EnrollDatabase(shared->file(name), profile, list));
    }

    // The main window under test, which makes its dialogs when they are first
    // used; released in TearDown.
    std::unique_ptr<TMainForm> MainForm;

    void SetUp() override {
        QApplication::setQuitOnLastWindowClosed(false);
        TOpenDialog::SetHook([this](const TOpenDialog &dialog) {
            filters << dialog.Filter;
            return nextPath;
        });
        MainForm = std::make_unique<TMainForm>();
        MainForm->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(MainForm.get()));
    }
    void TearDown() override {
        MainForm.reset();
        QCoreApplication::processEvents();
        TOpenDialog::SetHook({});
    }

    void openDatabase(const std::string &name) {
        ASSERT_TRUE(MainForm->OpenDatabaseFile(qpath(shared->file(name))));
    }
    // Loads a sound file through the File menu's dialog; it becomes the
    // selected entry.
    void loadFile(const std::string &path) {
        nextPath = qpath(path);
        const size_t before = MainForm->Files.size();
        MainForm->LoadSoundFile();
        ASSERT_EQ(MainForm->Files.size(), before + 1) << path;
    }
    std::string wavFile(const std::string &name, const std::vector<int16_t> &samples) {
        const std::string path = dir.file(name);
        tvxtest::writeWav(path, samples);
        return path;
    }

    // Chooses "Identify speaker" in the selected entry's pop-up menu, lets
    // `during` act on the open dialog (by default: wait for the run's end),
    // then closes it.
    Outcome identify(const std::function<void(TIdentifyForm &)> &during = {}) {
        Outcome o;
        wftest::DriveModal(
            "the identify dialog comes up", [this] { MainForm->EntryIdentify->trigger(); },
            [this] { return MainForm->IdentifyDialog()->isVisible(); },
            [&] {
                TIdentifyForm *d = MainForm->IdentifyDialog();
                o.shown = true;
                if (during)
                    during(*d);
                else
                    EXPECT_TRUE(WaitUntil([d] { return d->Finished; }, 60000)) << "the run does not end";
                o.finished = d->Finished;
                o.succeeded = d->Succeeded;
                o.sound = d->SoundLabel->text();
                o.database = d->DatabaseLabel->text();
                o.best = d->BestSpeakerLabel->text();
                o.verdict = d->VerdictLabel->text();
                o.problem = d->ProblemLabel->isVisible() ? d->ProblemLabel->text() : QString();
                o.scores = d->ScoresMemo->toPlainText();
                if (d->isVisible()) QTest::keyClick(d, Qt::Key_Escape);  // Esc closes
            });
        EXPECT_FALSE(MainForm->IdentifyDialog()->isVisible());
        return o;
    }

    void rightClick(QTreeWidgetItem *node) {
        QWidget *viewport = MainForm->WspTreeView->viewport();
        const QPoint pos = MainForm->WspTreeView->visualItemRect(node).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, viewport->mapToGlobal(pos));
        QApplication::sendEvent(viewport, &event);
    }

    static tvxtest::TempDir *shared;
    tvxtest::TempDir dir;
    FakeMessages messages;
    QString nextPath;
    QStringList filters;
};

tvxtest::TempDir *IdentifyTest::shared = nullptr;

}  // namespace

// A sound file and a recorded sound are each named as the right speaker of
// the database shown, with the verdict naming the speaker; a stranger is
// "Unknown speaker". The command is in the pop-up menu of both kinds of entry.
TEST_F(IdentifyTest, NamesTheSpeakerOfAFileAndOfARecordingAndCallsAStrangerUnknown) {
    openDatabase("five.db");
    loadFile(wavFile("speaker2.wav", voice(kVoices[2], 3.0, 102)));

    rightClick(MainForm->FilesNode->child(0));
    ASSERT_EQ(MainForm->WspTreeViewPopupMenu, MainForm->EntryPopupMenu);
    MainForm->EntryPopupMenu->hide();
    EXPECT_TRUE(MainForm->EntryIdentify->isVisible());
    EXPECT_TRUE(MainForm->EntryIdentify->isEnabled());
    EXPECT_EQ(MainForm->EntryIdentify->text(), QStringLiteral("Identify speaker"));
    EXPECT_TRUE(MainForm->Identify1->isEnabled());

    Outcome file = identify();
    ASSERT_TRUE(file.shown);
    ASSERT_TRUE(file.succeeded) << file.problem.toStdString();
    EXPECT_EQ(file.sound, QStringLiteral("speaker2.wav (3.0 s)"));
    EXPECT_EQ(file.database, QStringLiteral("five.db (5 speakers)"));
    EXPECT_EQ(file.best, QStringLiteral("Speaker 2 [ID=3]"));
    EXPECT_EQ(file.verdict, QStringLiteral("Speaker 2"));
    // Best first, every speaker listed.
    const QStringList lines = file.scores.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 5);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Speaker Speaker 2 : "))) << lines[0].toStdString();

    MainForm->AddRecordedSound(recording(voice(kVoices[3], 3.0, 103)));
    rightClick(MainForm->SoundsNode->child(0));
    MainForm->EntryPopupMenu->hide();
    EXPECT_TRUE(MainForm->EntryIdentify->isVisible());
    Outcome sound = identify();
    ASSERT_TRUE(sound.succeeded) << sound.problem.toStdString();
    EXPECT_EQ(sound.sound, QStringLiteral("Sound #1 (3.0 s)"));
    EXPECT_EQ(sound.best, QStringLiteral("Speaker 3 [ID=4]"));
    EXPECT_EQ(sound.verdict, QStringLiteral("Speaker 3"));

    MainForm->AddRecordedSound(recording(voice(kStranger, 3.0, 7)));
    Outcome stranger = identify();
    ASSERT_TRUE(stranger.succeeded) << stranger.problem.toStdString();
    EXPECT_EQ(stranger.verdict, QStringLiteral("Unknown speaker"));
    EXPECT_TRUE(MainForm->StatusBar1->currentMessage().contains(QStringLiteral("Unknown speaker")));

    // A database entry has no such command.
    rightClick(MainForm->DatabasesNode->child(0));
    MainForm->EntryPopupMenu->hide();
    EXPECT_FALSE(MainForm->EntryIdentify->isVisible());
}

// After a verdict on a robust database the user can say who really spoke:
// the sound becomes a labelled trial in the database's calibration, and
// once there is one of each kind the thresholds move.
TEST_F(IdentifyTest, ASoundCanBeAddedAsALabelledTrialOfWhoReallySpoke) {
    std::vector<wftest::TestSpeaker> list;
    for (int i = 0; i < 3; ++i) list.push_back({"Speaker " + std::to_string(i), voice(kVoices[i], 10.0, 10 + i)});
    const std::string db = dir.file("three.db");
    ASSERT_TRUE(wftest::EnrollDatabase(db, "robust", list));
    ASSERT_TRUE(MainForm->OpenDatabaseFile(qpath(db)));

    auto addAs = [&](const std::string &file, const std::vector<int16_t> &samples, const QString &expectedChoice,
                     const QString &choose) {
        loadFile(wavFile(file, samples));
        QString status;
        Outcome o = identify([&](TIdentifyForm &d) {
            ASSERT_TRUE(WaitUntil([&d] { return d.Finished; }, 60000));
            ASSERT_TRUE(d.TrialSpeakerComboBox->isVisible());
            EXPECT_EQ(d.TrialSpeakerComboBox->count(), 4);
            EXPECT_EQ(d.TrialSpeakerComboBox->currentText(), expectedChoice);  // the verdict to begin with
            d.TrialSpeakerComboBox->setCurrentIndex(d.TrialSpeakerComboBox->findText(choose));
            QTest::mouseClick(d.AddTrialButton, Qt::LeftButton);
            EXPECT_TRUE(WaitUntil([&d] { return d.TrialStatusLabel->text().startsWith(QStringLiteral("Added")); },
                                  60000))
                << d.TrialStatusLabel->text().toStdString();
            EXPECT_FALSE(d.AddTrialButton->isEnabled());  // once per sound
            status = d.TrialStatusLabel->text();
        });
        EXPECT_TRUE(o.succeeded) << o.problem.toStdString();
        return status;
    };
    const QString first = addAs("stranger.wav", voice(kStranger, 3.0, 7), QStringLiteral("Someone not enrolled"),
                                QStringLiteral("Someone not enrolled"));
    EXPECT_EQ(first, QStringLiteral("Added: stranger.wav is someone not enrolled. Labelled trials: 0 of enrolled "
                                    "speakers, 1 of unknown voices; the thresholds move once there is one of each"));
    const QString second = addAs("own.wav", voice(kVoices[1], 3.0, 201), QStringLiteral("Speaker 1"),
                                 QStringLiteral("Speaker 1"));
    EXPECT_TRUE(second.startsWith(QStringLiteral("Added: own.wav is Speaker 1. Labelled trials: 1 of enrolled "
                                                 "speakers, 1 of unknown voices; the thresholds move by ")))
        << second.toStdString();
    const std::string cal = tvxtest::readFile(db + ".cal");
    EXPECT_NE(cal.find("\nlabelled,unknown,"), std::string::npos) << cal;
    EXPECT_NE(cal.find(",Speaker 1\n"), std::string::npos) << cal;

    // A classic database's verdicts do not take them.
    openDatabase("two.db");
    loadFile(wavFile("one.wav", voice(kVoices[1], 3.0, 101)));
    identify([](TIdentifyForm &d) {
        ASSERT_TRUE(WaitUntil([&d] { return d.Finished; }, 60000));
        EXPECT_FALSE(d.TrialSpeakerComboBox->isVisible());
        EXPECT_FALSE(d.AddTrialButton->isVisible());
    });
}

// With fewer than three speakers there is a closest speaker but no verdict.
TEST_F(IdentifyTest, TwoSpeakersGiveTheClosestWithoutAVerdict) {
    openDatabase("two.db");
    loadFile(wavFile("one.wav", voice(kVoices[1], 3.0, 101)));
    Outcome o = identify();
    ASSERT_TRUE(o.succeeded) << o.problem.toStdString();
    EXPECT_EQ(o.best, QStringLiteral("Speaker 1 [ID=2]"));
    EXPECT_EQ(o.verdict, QStringLiteral("No verdict"));
    EXPECT_EQ(MainForm->IdentifyDialog()->VerdictDetailLabel->text(),
              QStringLiteral("No verdict: fewer than three speakers were scored"));
}

// Without a database with speakers the command says what to do instead.
TEST_F(IdentifyTest, WithoutADatabaseWithSpeakersTheCommandSaysWhatToDo) {
    MainForm->AddRecordedSound(recording(voice(kVoices[0], 1.0, 1)));
    MainForm->EntryIdentify->trigger();
    ASSERT_EQ(messages.shown().size(), 1u);
    EXPECT_EQ(messages.shown()[0].caption, QStringLiteral("Identify speaker"));
    EXPECT_EQ(messages.shown()[0].text, QStringLiteral("Open a speaker database first."));
    EXPECT_FALSE(MainForm->IdentifyDialog()->isVisible());

    messages.clear();
    const std::string empty = dir.file("empty.db");
    tvxtest::writeFile(empty, "");
    ASSERT_TRUE(MainForm->OpenDatabaseFile(qpath(empty)));
    MainForm->WspTreeView->setCurrentItem(MainForm->SoundsNode->child(0));
    MainForm->Identify1->trigger();
    ASSERT_EQ(messages.shown().size(), 1u);
    EXPECT_EQ(messages.shown()[0].text, QStringLiteral("The speaker database empty.db has no speakers."));

    // Nothing selected that could be identified: the menu command is off.
    MainForm->WspTreeView->setCurrentItem(MainForm->DatabasesNode);
    EXPECT_FALSE(MainForm->Identify1->isEnabled());
}

// What cannot be identified is said in the dialog, naming the sound: a file
// too short, a database none of whose models loads, one that mixes profiles.
TEST_F(IdentifyTest, ProblemsAreShownInTheDialogNamingTheSound) {
    const struct {
        const char *database;  // the records; empty: five.db
        const char *sound;
        double seconds;
        const char *problem;
    } cases[] = {
        {"", "blip.wav", 0.1, "too short"},
        {"1,A,nothing.mod,robust\n2,B,none.mod,robust\n", "voice.wav", 3.0, "No speaker model"},
        {"1,A,Speaker_0.mod,robust\n2,B,Speaker_0-2.mod,\n", "voice.wav", 3.0, "mixes"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.problem);
        if (*c.database) {
            const std::string path = shared->file("case" + std::to_string(++n) + ".db");
            tvxtest::writeFile(path, c.database);
            ASSERT_TRUE(MainForm->OpenDatabaseFile(qpath(path)));
        } else {
            openDatabase("five.db");
        }
        loadFile(wavFile(c.sound, voice(kVoices[0], c.seconds, 1)));
        Outcome o = identify();
        ASSERT_TRUE(o.finished);
        EXPECT_FALSE(o.succeeded);
        EXPECT_TRUE(o.problem.startsWith(QStringLiteral("Can't identify the speaker of %1").arg(QString::fromLatin1(c.sound))))
            << o.problem.toStdString();
        EXPECT_TRUE(o.problem.contains(QString::fromLatin1(c.problem))) << o.problem.toStdString();
        EXPECT_TRUE(o.best.isEmpty());
    }
}

// The window thread keeps running while the worker scores a long sound and
// while a cancelled run comes to its end; Cancel closes the dialog with no
// worker left and no result shown, whatever step it comes in.
TEST_F(IdentifyTest, StaysResponsiveWhileScoringAndCancelEndsTheWork) {
    openDatabase("five.db");
    MainForm->AddRecordedSound(recording(voice(kVoices[4], 600.0, 4)));  // ten minutes
    // The steps in their order; a case cancels once the run is at its step
    // or past it (loading a few models is over in a moment).
    const QStringList steps = {QStringLiteral("Loading"), QStringLiteral("Reading"), QStringLiteral("Scoring")};
    auto stepOf = [&steps](const QString &label) {
        for (int i = 0; i < steps.size(); ++i)
            if (label.startsWith(steps[i])) return i;
        return -1;
    };
    const struct {
        const char *step;  // cancelled at this step or a later one
        bool closeWindow;  // by the window's close button rather than Cancel
    } cases[] = {{"Loading", false}, {"Reading", false}, {"Scoring", false}, {"Scoring", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.step) + (c.closeWindow ? ", window closed" : ""));
        bool busyWhenCancelled = false, cancelling = false;
        int ticks = 0;
        double longestPauseMs = 0, closedAfterMs = -1;
        Outcome o = identify([&](TIdentifyForm &d) {
            using Clock = std::chrono::steady_clock;
            Clock::time_point last = Clock::now();
            QTimer ticker;
            QObject::connect(&ticker, &QTimer::timeout, [&] {
                const Clock::time_point now = Clock::now();
                longestPauseMs = std::max(longestPauseMs, std::chrono::duration<double, std::milli>(now - last).count());
                last = now;
                ++ticks;
            });
            ticker.start(1);
            EXPECT_EQ(d.CloseButton->text(), QStringLiteral("Cancel"));
            const int step = steps.indexOf(QString::fromLatin1(c.step));
            WaitUntil([&] { return stepOf(d.StepLabel->text()) >= step || !d.Busy(); });
            busyWhenCancelled = d.Busy();
            const Clock::time_point t0 = Clock::now();
            ticks = 0;
            if (c.closeWindow)
                d.close();
            else
                QTest::mouseClick(d.CloseButton, Qt::LeftButton);
            cancelling = d.isVisible() && d.StepLabel->text() == QStringLiteral("Cancelling...");
            WaitUntil([&] { return !d.isVisible(); });
            closedAfterMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            EXPECT_FALSE(d.isVisible());
            EXPECT_FALSE(d.Busy());
        });
        ASSERT_TRUE(o.shown);
        EXPECT_TRUE(busyWhenCancelled) << "the work ended before it could be cancelled";
        EXPECT_FALSE(o.finished);
        EXPECT_TRUE(o.best.isEmpty());
        if (cancelling) {
            EXPECT_GT(ticks, 0);  // events went on while the run came to its end
        }
        std::printf("[ figure ] %s while %s: closed after %.0f ms; longest pause of the window "
                    "thread %.0f ms (ten-minute sound)\n",
                    c.closeWindow ? "window closed" : "cancelled", c.step, closedAfterMs, longestPauseMs);
    }
    // Nothing a stopped run queued shows up later.
    wftest::Pump(50);
    EXPECT_TRUE(MainForm->IdentifyDialog()->BestSpeakerLabel->text().isEmpty());
    EXPECT_TRUE(MainForm->LogMemo->toPlainText().contains(QStringLiteral("Identification of Sound #1 cancelled")));
}

// Sound files of other rates, channels and formats arrive at 8000 Hz mono and
// are identified as well as the 8000 Hz original; the open dialog offers
// every format the sound library reads.
TEST_F(IdentifyTest, FilesOfAnyFormatAndRateArriveAt8000HzAndAreIdentified) {
    openDatabase("five.db");
    const std::string original = wavFile("voice.wav", voice(kVoices[1], 3.0, 201));
    const struct {
        const char *name;
        const char *soxOptions;  // for the output file
        int rate, channels;
    } cases[] = {
        {"stereo44k.wav", "-r 44100 -c 2", 44100, 2},
        {"voice16k.flac", "-r 16000", 16000, 1},
        {"voice8k.flac", "", 8000, 1},
        {"voice11k.aiff", "-r 11025", 11025, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        const std::string command = "sox -q '" + original + "' " + c.soxOptions + " '" + path + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        loadFile(path);
        const CSoundFile &file = *MainForm->Files.back()->SoundFile;
        EXPECT_EQ(file.Info.sampleRate, c.rate);
        EXPECT_EQ(file.Info.channels, c.channels);
        EXPECT_EQ(file.Rate(), 8000);
        EXPECT_EQ(file.Converted(), c.rate != 8000);
        EXPECT_NEAR(file.Length(), 24000, 2);
        EXPECT_EQ(MainForm->SampleRateLabel->text(), QStringLiteral("8000 Hz"));
        EXPECT_EQ(MainForm->SampleSizeLabel->text(), QStringLiteral("16 bits"));
        EXPECT_EQ(MainForm->Files.back()->Source->Rate(), 8000);
        // The file's own format stays visible.
        const QString tip = MainForm->FilesNode->child(static_cast<int>(MainForm->Files.size()) - 1)->toolTip(0);
        EXPECT_TRUE(tip.contains(QStringLiteral("%1 Hz").arg(c.rate))) << tip.toStdString();

        Outcome o = identify();
        ASSERT_TRUE(o.succeeded) << o.problem.toStdString();
        EXPECT_EQ(o.best, QStringLiteral("Speaker 1 [ID=2]"));
        EXPECT_EQ(o.verdict, QStringLiteral("Speaker 1"));
    }

    ASSERT_FALSE(filters.isEmpty());
    const QString filter = filters.first();
    EXPECT_TRUE(filter.startsWith(QStringLiteral("Supported sound files (*.wav"))) << filter.toStdString();
    EXPECT_TRUE(filter.endsWith(QStringLiteral(";;All files (*)")));
    for (const char *ext : {"*.flac", "*.aiff", "*.au", "*.ogg", "*.caf", "*.w64"})
        EXPECT_TRUE(filter.section(QStringLiteral(";;"), 0, 0).contains(QString::fromLatin1(ext))) << ext;
    EXPECT_FALSE(filter.contains(QStringLiteral("*.raw")));  // headerless data cannot be opened as is
}

// The samples identification takes: a recording at another rate is refused
// by name rather than scored at the wrong rate; an 8-bit file is read again
// at the 16-bit scale.
TEST(IdentifySamples, ARecordingAtAnotherRateIsRefusedAndEightBitFilesAreScaled) {
    SoundBufferPtr sound = recording(std::vector<int16_t>(1600, 1000));
    SIdentifySound recorded{QStringLiteral("Sound #4"),
                            std::make_shared<CSoundBufferSource>(sound.get(), 16, 16000), QString()};
    std::atomic<bool> stop{false};
    std::vector<double> samples;
    QString problem;
    EXPECT_FALSE(IdentifySamples(recorded, 8000, samples, stop, problem));
    EXPECT_TRUE(problem.contains(QStringLiteral("Sound #4"))) << problem.toStdString();
    EXPECT_TRUE(problem.contains(QStringLiteral("16000 Hz"))) << problem.toStdString();
    EXPECT_TRUE(samples.empty());

    // At the right rate the samples are taken as they are.
    recorded.Source = std::make_shared<CSoundBufferSource>(sound.get(), 16, 8000);
    ASSERT_TRUE(IdentifySamples(recorded, 8000, samples, stop, problem));
    EXPECT_EQ(samples, std::vector<double>(1600, 1000.0));

    // An 8-bit file held as its bytes: read again on the 16-bit scale.
    tvxtest::TempDir dir;
    const std::string path = dir.file("u8.wav");
    tvxtest::writeSoundBytes(path, std::string(800, static_cast<char>(128 + 64)), {tvxtest::wavFormat(8)});
    CSoundFile file;
    ASSERT_TRUE(file.Open(QString::fromStdString(path)));
    SoundBufferPtr bytes(file.ReadFrames(240));
    SIdentifySound eight{QStringLiteral("u8.wav"),
                         std::make_shared<CSoundBufferSource>(bytes.get(), file.Bits(), file.Rate()),
                         QString::fromStdString(path)};
    ASSERT_TRUE(IdentifySamples(eight, 8000, samples, stop, problem)) << problem.toStdString();
    ASSERT_EQ(samples.size(), 800u);
    EXPECT_NEAR(samples[400], 64 * 256, 1);
}
