// End to end through the real capture path: three synthetic voices, made at
// run time, are played into the test audio server while the dialogs record
// from it. The create-database wizard enrolls the three speakers, the
// matching wizard names the speaker of a new sentence of each voice, and
// real-time identification ranks the speaking voice first.
//
// Needs the headless audio server that scripts/test.sh starts (PULSE_SERVER,
// KELVARO_TEST_SINK); skipped without it.
#include <chrono>
#include <dlfcn.h>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include "Createdbwiz.h"
#include "Matching.h"
#include "Realtime.h"
#include "support/FakeMessages.h"
#include "support/WorkflowSupport.h"
#include "robust/robust.h"
#include "testutil.h"

using wftest::WaitUntil;
namespace fs = std::filesystem;

namespace {

struct Voice {
    const char *speaker;  // the name enrolled
    const char *voice;    // espeak-ng voice and variant
    const char *pitch;
    const char *speed;
};

const Voice kVoices[3] = {
    {"Magnus", "en-us+m3", "10", "140"},
    {"Fiona", "en-gb+f4", "90", "175"},
    {"Wispy", "en+whisper", "50", "150"},
};

const char *kEnrollText =
    "The quick brown fox jumps over the lazy dog near the riverbank. Seven bright stars shine above "
    "the quiet village, while the old clock tower rings twelve times. Please remember to bring your "
    "umbrella, because the weather may change before the evening train arrives.";

const char *kTestTexts[3] = {
    "Yesterday we walked along the beach and collected smooth grey shells for the garden.",
    "My neighbour bakes fresh bread every morning and shares it with the children next door.",
    "Turn left at the library, cross the bridge, and you will find the museum on your right.",
};

// Runs a program to its end; its standard output, or nullopt when it failed
// (a test failure unless `mayFail`).
std::optional<QString> RunTool(const QString &program, const QStringList &args, bool mayFail = false) {
    QProcess process;
    process.start(program, args);
    bool ok = process.waitForStarted(10000) && process.waitForFinished(60000) &&
              process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!ok) {
        if (!mayFail)
            ADD_FAILURE() << program.toStdString() << " failed: " << process.readAllStandardError().toStdString();
        return std::nullopt;
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// ALSA loads its plugins for the devices that PortAudio opens and unloads
// them again; what they leave behind would then be reported by the leak
// checker without a library to name (and so to suppress). Kept loaded, each
// is named after its library.
void KeepAudioPluginsLoaded() {
    for (const char *folder : {"/usr/lib/x86_64-linux-gnu/alsa-lib", "/usr/lib/alsa-lib"}) {
        std::error_code error;
        for (const auto &entry : fs::directory_iterator(folder, error)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("libasound_module_", 0) == 0) dlopen(entry.path().c_str(), RTLD_NOW | RTLD_NODELETE);
        }
    }
}

class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char *server = std::getenv("PULSE_SERVER");
        if (server == nullptr || *server == '\0')
            GTEST_SKIP() << "PULSE_SERVER is not set: no audio server to record from (scripts/test.sh starts one)";
        if (!RunTool("pactl", {"info"}, true))
            GTEST_SKIP() << "the audio server at " << server << " does not answer";
        KeepAudioPluginsLoaded();
        // A sink of our own, recorded through its monitor, so that other
        // tests playing into the shared test sink at the same time do not mix
        // into these recordings.
        const QString name = QStringLiteral("kelvaro_e2e_%1").arg(QCoreApplication::applicationPid());
        if (auto module = RunTool("pactl", {"load-module", "module-null-sink", "sink_name=" + name, "rate=8000",
                                            "channels=1", "format=s16le"},
                                  true)) {
            module_ = module->trimmed();
            sink_ = name;
            qputenv("PULSE_SOURCE", (name + ".monitor").toLocal8Bit());
        } else if (const char *sink = std::getenv("KELVARO_TEST_SINK"); sink != nullptr && *sink != '\0') {
            sink_ = QString::fromLocal8Bit(sink);
        }
    }
    void TearDown() override {
        if (!module_.isEmpty()) {
            qunsetenv("PULSE_SOURCE");
            RunTool("pactl", {"unload-module", module_}, true);
        }
    }

    // Speech of the voice, resampled to 8000 Hz mono 16-bit, with a second of
    // faint noise before and after and under it all (the test sink's monitor
    // is digital silence between sounds, which no microphone delivers).
    // Returns the file and sets its length in seconds.
    QString MakeSpeech(const Voice &v, const char *text, const std::string &name, double *seconds) {
        const QString raw = QString::fromStdString(dir.file(name + "_raw.wav"));
        const QString speech = QString::fromStdString(dir.file(name + "_8k.wav"));
        const QString noise = QString::fromStdString(dir.file(name + "_noise.wav"));
        const QString out = QString::fromStdString(dir.file(name + ".wav"));
        if (!RunTool("espeak-ng", {"-v", v.voice, "-p", v.pitch, "-s", v.speed, "-w", raw, text})) return {};
        if (!RunTool("sox", {raw, "-r", "8000", "-c", "1", "-b", "16", speech, "pad", "1", "1"})) return {};
        const auto length = RunTool("soxi", {"-D", speech});
        if (!length) return {};
        *seconds = length->trimmed().toDouble();
        if (!RunTool("sox", {"-n", "-r", "8000", "-c", "1", "-b", "16", noise, "synth", QString::number(*seconds),
                         "whitenoise", "vol", "0.004"}))
            return {};
        if (!RunTool("sox", {"-m", "-v", "1", speech, "-v", "1", noise, out})) return {};
        return out;
    }

    // Plays the file into the test sink; `during` runs once the sound has
    // started, with the time left until its padding at the end.
    void Play(const QString &file, double seconds, const std::function<void(int msLeft)> &during) {
        QProcess player;
        QStringList args;
        if (!sink_.isEmpty()) args << "--device=" + sink_;
        args << file;
        player.start(QStringLiteral("paplay"), args);
        ASSERT_TRUE(player.waitForStarted(10000));
        QElapsedTimer clock;
        clock.start();
        wftest::Pump(700);  // into the leading padding
        during(int(seconds * 1000.0) - 1300 - int(clock.elapsed()));
        ASSERT_TRUE(WaitUntil([&] { return player.state() == QProcess::NotRunning; }, 60000));
        EXPECT_EQ(player.exitCode(), 0) << player.readAllStandardError().toStdString();
    }

    void EnrollAndIdentify(int profile);

    tvxtest::TempDir dir;
    wftest::CurrentFolder folder{dir.path().string()};
    FakeMessages messages;
    CFrameRecorder recorder;
    CSREngine engine;
    wftest::CollectingLogger log;
    QString sink_;
    QString module_;  // the index of our sink's module
};

// The whole road in one profile: enrollment with the wizard, a new sentence
// of each voice with the matching wizard, real-time identification.
void EndToEndTest::EnrollAndIdentify(int profile) {
    const bool classic = profile == RP_PROFILE_CLASSIC;
    // The voices.
    QString enroll[3], test[3];
    double enrollSeconds[3] = {}, testSeconds[3] = {};
    for (int i = 0; i < 3; ++i) {
        enroll[i] = MakeSpeech(kVoices[i], kEnrollText, std::string("enroll") + char('0' + i), &enrollSeconds[i]);
        test[i] = MakeSpeech(kVoices[i], kTestTexts[i], std::string("test") + char('0' + i), &testSeconds[i]);
        ASSERT_FALSE(enroll[i].isEmpty());
        ASSERT_FALSE(test[i].isEmpty());
    }

    // Enrollment with the create-database wizard.
    std::unique_ptr<CSpeakerDatabase> db;
    {
        TDataBaseWizardForm wizard(SDialogTools{&engine, &recorder, &log});
        QObject::connect(&wizard, &TDataBaseWizardForm::DatabaseCreated,
                         [&](CSpeakerDatabase *created, const QString &) { db.reset(created); });
        wizard.PrepareWizard(nullptr);
        wizard.show();
        wizard.ProfileCombo->setCurrentIndex(wizard.ProfileCombo->findData(profile));
        QTest::keyClicks(wizard.DBNameEdit, "voices");
        QTest::mouseClick(wizard.ActionButton, Qt::LeftButton);
        ASSERT_TRUE(db);
        for (int i = 0; i < 3; ++i) {
            QTest::keyClicks(wizard.SpeakerNameEdit, kVoices[i].speaker);
            Play(enroll[i], enrollSeconds[i], [&](int msLeft) {
                QTest::mouseClick(wizard.RecBtn, Qt::LeftButton);
                wftest::Pump(std::max(msLeft, 1000));
                QTest::mouseClick(wizard.StopBtn, Qt::LeftButton);
            });
            ASSERT_TRUE(WaitUntil([&] { return !wizard.WorkerActive() && wizard.RecBtn->isEnabled(); }));
            std::fprintf(stderr, "[ e2e ] %s: recorded %s\n", kVoices[i].speaker,
                         qPrintable(wizard.SignalSizeLabel->text()));
            QTest::mouseClick(wizard.ActionButton, Qt::LeftButton);  // Next >>
            ASSERT_EQ(wizard.Page, 2);
            QTest::mouseClick(wizard.ActionButton, Qt::LeftButton);  // Start
            ASSERT_TRUE(WaitUntil([&] { return !wizard.Busy && !wizard.WorkerActive(); }));
            wftest::Pump(20);
            ASSERT_EQ(wizard.Page, 3) << "modeling failed for " << kVoices[i].speaker;
            QTest::mouseClick(wizard.ActionButton, Qt::LeftButton);  // Add
            ASSERT_EQ(wizard.Page, 1);
        }
        wizard.close();
    }
    EXPECT_TRUE(messages.shown().empty());
    ASSERT_EQ(db->Size(), 3);
    db->Save();
    const QStringList lines = QString::fromStdString(tvxtest::readFile(dir.file("voices.db")))
                                  .split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const std::string model = std::string(kVoices[i].speaker) + ".mod";
        EXPECT_EQ(lines[i].toStdString(),
                  std::to_string(i + 1) + "," + kVoices[i].speaker + "," + model + "," + (classic ? "" : "robust"));
        EXPECT_TRUE(fs::is_regular_file(dir.path() / model)) << model;
        // Classic: 64 codewords of 12 values. Robust: its first line, then
        // its codewords.
        const QStringList codewords = QString::fromStdString(tvxtest::readFile(dir.file(model)))
                                          .split('\n', Qt::SkipEmptyParts);
        if (classic) EXPECT_EQ(codewords.size(), 64) << model;
        else EXPECT_TRUE(codewords.value(0).startsWith("#tarvex-model robust 1 ")) << model;
    }

    // A new sentence of each voice with the matching wizard.
    int matched = 0;
    {
        TMatchingForm form(SDialogTools{&engine, &recorder, &log});
        for (int i = 0; i < 3; ++i) {
            form.PrepareMatching(db.get());
            form.show();
            Play(test[i], testSeconds[i], [&](int msLeft) {
                QTest::mouseClick(form.RecBtn, Qt::LeftButton);
                wftest::Pump(std::max(msLeft, 1000));
                QTest::mouseClick(form.StopBtn, Qt::LeftButton);
            });
            ASSERT_TRUE(WaitUntil([&] { return !form.WorkerActive() && form.ActionButton->isEnabled(); }));
            QTest::mouseClick(form.ActionButton, Qt::LeftButton);  // Next >>
            QTest::mouseClick(form.ActionButton, Qt::LeftButton);  // Start
            ASSERT_TRUE(WaitUntil([&] { return !form.Busy && !form.WorkerActive(); }));
            wftest::Pump(20);
            ASSERT_EQ(form.Page, 2);
            const QString best = form.BestSpeakerLabel->text();
            std::fprintf(stderr, "[ e2e ] %s matching %s -> %s (%s; %s) | %s\n", rpProfileName(profile),
                         kVoices[i].speaker, qPrintable(best), qPrintable(form.VerdictLabel->text()),
                         qPrintable(form.VerdictDetailLabel->text()),
                         qPrintable(form.BestSpeakersMemo->toPlainText().replace('\n', "; ")));
            const QString expected = QStringLiteral("%1 [ID=%2]").arg(kVoices[i].speaker).arg(i + 1);
            EXPECT_EQ(best, expected);
            if (best == expected) ++matched;
            form.close();
        }
    }

    // Real-time identification while each voice speaks.
    int rankedFirst = 0;
    {
        TRealTimeForm form(SDialogTools{&engine, &recorder, &log}, nullptr);
        form.PrepareRealTime(db.get());
        form.show();
        ASSERT_EQ(form.SpeakerGrid->rowCount(), 3);
        for (int i = 0; i < 3; ++i) {
            QString top, grid;
            Play(test[i], testSeconds[i], [&](int msLeft) {
                QTest::mouseClick(form.ActionButton, Qt::LeftButton);  // Start
                wftest::Pump(std::max(msLeft, 1000));
                for (int r = 0; r < 3; ++r)
                    grid += form.SpeakerGrid->item(r, 1)->text() + " " + form.SpeakerGrid->item(r, 2)->text() + "; ";
                top = form.SpeakerGrid->item(0, 1)->text();
                QTest::mouseClick(form.ActionButton, Qt::LeftButton);  // Stop
            });
            ASSERT_TRUE(WaitUntil([&] { return !form.WorkerActive(); }));
            std::fprintf(stderr, "[ e2e ] %s real-time %s -> %s| %s\n", rpProfileName(profile), kVoices[i].speaker,
                         qPrintable(grid), qPrintable(form.VerdictLabel->text()));
            EXPECT_EQ(top, kVoices[i].speaker);
            if (top == kVoices[i].speaker) ++rankedFirst;
        }
        form.close();
        form.ReleaseModels();
    }
    std::fprintf(stderr, "[ e2e ] %s accuracy: matching %d/3, real-time ranked first %d/3\n", rpProfileName(profile),
                 matched, rankedFirst);
    RecordProperty("matching_correct", matched);
    RecordProperty("realtime_first", rankedFirst);
}

TEST_F(EndToEndTest, EnrollsThreeVoicesAndIdentifiesEachOne) { EnrollAndIdentify(RP_PROFILE_CLASSIC); }

TEST_F(EndToEndTest, EnrollsThreeVoicesWithTheRobustProfileAndIdentifiesEachOne) {
    EnrollAndIdentify(RP_PROFILE_ROBUST);
}

}  // namespace
