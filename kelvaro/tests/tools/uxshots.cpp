// Puts the main window and three dialogs in the states the README's pictures
// show and captures each window with ImageMagick's `import` (run under
// xvfb-run; not a test). Usage: kelvaro_uxshots OUTPUT_FOLDER
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

#include "Aboutbox.h"
#include "Createdbwiz.h"
#include "Messages.h"
#include "Realtime.h"
#include "support/ScriptedWaveIn.h"
#include "support/WorkflowSupport.h"
#include "Identifyform.h"
#include "Levelbar.h"
#include "Mainfm.h"
#include "Matching.h"
#include "Matchresults.h"
#include "Recordform.h"
#include "Srdb.h"
#include "support/synthvoice.h"
#include "support/Enroll.h"

namespace {

// Finds the window by its title, so no other window on the display may carry the same one. It is
// raised so that nothing covers it while import copies its pixels.
void capture(QWidget *window, const QString &folder, const QString &name) {
    window->show();
    window->raise();
    // qWait runs the event loop, so the window is laid out and painted before the picture is
    // taken; a plain sleep would leave the paint events waiting.
    QTest::qWait(800);
    QProcess::execute(QStringLiteral("import"),
                      {QStringLiteral("-window"), window->windowTitle(), folder + QLatin1Char('/') + name});
}

// Packs the 240 samples from `at` into a frame of 480 bytes, low byte first. Samples past the end
// become zeros: at 31920 of 32000 the frame holds 80 samples and 160 zeros. The caller frees the
// frame or puts it into a SoundBuffer.
SoundFrame *frameOf(const std::vector<int16_t> &s, size_t at) {
    SoundFrame *frame = NewSoundFrame(480);
    frame->Size = 480;
    for (int i = 0; i < 240; ++i) {
        const int16_t v = at + i < s.size() ? s[at + i] : 0;
        frame->Data[2 * i] = static_cast<unsigned char>(v & 0xff);
        frame->Data[2 * i + 1] = static_cast<unsigned char>((v >> 8) & 0xff);
    }
    return frame;
}

}  // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(folder);

    // The sound view: a recording of 4 s of voice with silences, zoomed in,
    // the play cursor in the middle.
    auto *main = new TMainForm;
    main->resize(900, 600);
    std::vector<int16_t> voice = tvxtest::harmonicVoice(8000 * 4, 140.0, 700.0, 1200.0);
    // The factor is 0.2 at every whole second and 1.0 half way between, so the 4 s show as
    // separate bursts.
    for (size_t i = 0; i < voice.size(); ++i)
        voice[i] = static_cast<int16_t>(voice[i] * (0.2 + 0.8 * std::fabs(std::sin(i * M_PI / 8000.0))));
    SoundBufferPtr sound(new SoundBuffer);
    for (size_t at = 0; at < voice.size(); at += 240) sound->push_back(frameOf(voice, at));
    main->show();
    QTest::qWait(300);
    main->AddRecordedSound(std::move(sound));
    main->SignalView->ZoomIn();
    main->SignalView->ZoomIn();
    // Taken after both zooms, since the samples per pixel depend on the zoom: the cursor lands 150
    // pixels' worth of samples beyond the offset.
    main->SignalView->SetCursor(main->SignalView->Offset() + 150 * main->SignalView->SamplesPerPixel());
    main->ShowStatus(QStringLiteral("Recorded Sound #1: 4.0 s"));
    capture(main, folder, QStringLiteral("sound-view.png"));

    SDialogTools tools{&main->Engine, &main->Recorder, &main->Log};
    // The create-database wizard's first page, with the profile choice.
    TDataBaseWizardForm wizard(tools);
    wizard.PrepareWizard(nullptr);
    capture(&wizard, folder, QStringLiteral("wizard-profile.png"));
    // After its first speaker: Finish is there.
    wizard.Page = 1;
    // Sets the count by hand, with no speaker enrolled. It comes before ShowPage so that the page
    // is drawn with it.
    wizard.SpeakersAdded = 1;
    wizard.ShowPage();
    capture(&wizard, folder, QStringLiteral("wizard-finish.png"));
    wizard.hide();

    // The record dialog's level meter at about -14 dBFS.
    TRecForm rec(&main->Recorder);
    rec.show();
    std::vector<int16_t> tone(240);
    // 24 samples a period give 333 Hz and 10 whole periods a frame, so repeated frames join
    // without a jump. The peak of 6500 against 32768 is about -14 dB.
    for (int i = 0; i < 240; ++i) tone[i] = static_cast<int16_t>(6500 * std::sin(i * 2 * M_PI / 24));
    for (int k = 0; k < 5; ++k) {
        SoundFrame *f = frameOf(tone, 0);
        rec.LevelMeter->FeedFrame(f);
        FreeSoundFrame(f);
    }
    capture(&rec, folder, QStringLiteral("level-meter.png"));
    rec.hide();

    // The matching results, best first, with the runner-up's margin.
    TMatchingForm matching(tools);
    matching.show();
    std::vector<TMatchScore> scores = {{1, 1, "Ada", true, 31.402}, {2, 2, "Ben", true, 18.775},
                                       {3, 3, "Cy", true, 24.130},  {4, 4, "Dora", false, 0},
                                       {5, 5, "Eli", true, 27.906}};
    SortBestFirst(scores);
    matching.Page = 2;
    matching.ShowPage();
    // Written by hand, so it must name the entry the sort is to put first: Ben with 18.775, the
    // lowest score whose flag is true. Cy follows with 24.130, a margin of 5.355.
    matching.BestSpeakerLabel->setText(QStringLiteral("Ben [ID=2]"));
    matching.BestSpeakersMemo->setPlainText(MatchScoreLines(scores).join(QLatin1Char('\n')));
    matching.RunnerUpLabel->setText(RunnerUpText(scores));
    capture(&matching, folder, QStringLiteral("matching-results.png"));
    matching.hide();

    // A robust database of three voices, and a sample of one of them and of
    // a stranger matched against it (the calibration separates the two).
    {
        auto script = std::make_shared<WaveInScript>();
        script->SetPace(WaveInScript::Pace::AsFastAsQueued);
        ScopedWaveInScript useScript(script);
        const QString db = folder + QStringLiteral("/shots-robust.db");
        const std::string dbPath = db.toStdString();
        wftest::MakeRobustDatabase(dbPath, {{"Ada", tvxtest::voiceOf(0, 300, 7)},
                                            {"Ben", tvxtest::voiceOf(1, 300, 7)},
                                            {"Cy", tvxtest::voiceOf(2, 300, 7)}});
        // The enrolled Ben's voice with another seed, 99 instead of 7, so the sample is not a copy
        // of the training sound.
        const std::vector<int16_t> ben = tvxtest::voiceOf(1, 150, 99);
        const std::vector<int16_t> stranger = tvxtest::harmonicVoice(150 * 240, 95.0, 300.0, 3300.0, 5);
        // Needs the database on disk, as each ClosestNormalised call opens it anew. The threshold
        // is fitted to the very two samples shown below, Ben's score as known and the stranger's
        // as unknown, and the file is in place before robust is opened.
        wftest::WriteSeparatingCalibration(dbPath, wftest::ClosestNormalised(dbPath, ben),
                                           wftest::ClosestNormalised(dbPath, stranger));
        CSpeakerDatabase robust;
        robust.Open(db);
        // Takes the matching form through a whole run with its own buttons and captures the
        // result. PrepareMatching comes first each time, because the form was left on the results
        // page by the picture before.
        auto run = [&](const std::vector<int16_t> &sample, const QString &name) {
            matching.PrepareMatching(&robust);
            matching.show();
            script->SetSamples(sample);
            QTest::mouseClick(matching.RecBtn, Qt::LeftButton);
            // 36000 samples are 150 frames of 30 ms, so the label must reach 4.5 s before stop is
            // clicked; an earlier click could cut the sample.
            wftest::WaitUntil([&] { return matching.SignalSizeLabel->text() == FormatSeconds(long(sample.size() / 240), 30); });
            QTest::mouseClick(matching.StopBtn, Qt::LeftButton);
            // A click on a disabled button does nothing, so the wait ends only when the button is
            // enabled and the worker is no longer active.
            wftest::WaitUntil([&] { return matching.ActionButton->isEnabled() && !matching.WorkerActive(); });
            QTest::mouseClick(matching.ActionButton, Qt::LeftButton);
            QTest::mouseClick(matching.ActionButton, Qt::LeftButton);
            wftest::WaitUntil([&] { return matching.Page == 2 && !matching.WorkerActive(); });
            capture(&matching, folder, name);
            matching.hide();
        };
        run(ben, QStringLiteral("matching-robust-known.png"));
        run(stranger, QStringLiteral("matching-robust-unknown.png"));

        TRealTimeForm realtime(tools, nullptr);
        realtime.PrepareRealTime(&robust);
        script->SetSamples(tvxtest::voiceOf(2, 100, 42));
        // The 100 frames last 3.0 s, less than the 3 s wait plus the 0.8 s inside capture, so the
        // sound has to repeat to be still running in the picture.
        script->SetRepeat(true);
        script->SetPace(WaveInScript::Pace::RealTime);
        realtime.show();
        QTest::mouseClick(realtime.ActionButton, Qt::LeftButton);
        QTest::qWait(3000);
        capture(&realtime, folder, QStringLiteral("realtime-robust.png"));
        QTest::mouseClick(realtime.ActionButton, Qt::LeftButton);
        // The second click asks for the stop; the worker must have ended before the form is closed
        // and the models are released.
        wftest::WaitUntil([&] { return !realtime.WorkerActive(); });
        realtime.close();
        realtime.ReleaseModels();
    }
    // "Identify speaker" on a recording of the third of four enrolled voices,
    // then on a sound too short to identify.
    QTemporaryDir dbFolder;
    const struct {
        const char *name;
        double f0, f1, f2;
    } voices[] = {{"Ada", 110, 700, 1200}, {"Ben", 220, 400, 2200}, {"Cy", 150, 550, 1700}, {"Dora", 300, 800, 2600}};
    std::vector<wftest::TestSpeaker> speakers;
    int id = 0;
    for (const auto &v : voices) speakers.push_back({v.name, tvxtest::harmonicVoice(80000, v.f0, v.f1, v.f2, 10 + id++)});
    wftest::EnrollDatabase(dbFolder.filePath(QStringLiteral("voices.db")).toStdString(), "robust", speakers);
    CSpeakerDatabase db;
    db.Open(dbFolder.filePath(QStringLiteral("voices.db")));
    // The source is built on the raw pointer from `keep`, so the caller must hold the buffer until
    // the identification has finished. The real sample count goes along: 400 samples fill 2 frames
    // of 240, and the 80 zeros at the end are not counted.
    auto identifySound = [](const std::vector<int16_t> &s, SoundBufferPtr &keep) {
        keep.reset(new SoundBuffer);
        for (size_t at = 0; at < s.size(); at += 240) keep->push_back(frameOf(s, at));
        return SIdentifySound{QStringLiteral("Sound #1"),
                              std::make_shared<CSoundBufferSource>(keep.get(), 16, 8000, long(s.size())), QString()};
    };
    SoundBufferPtr kept;
    TIdentifyForm identify(nullptr);
    identify.Prepare(identifySound(tvxtest::harmonicVoice(24000, 150, 550, 1700, 77), kept), &db,
                     QStringLiteral("voices.db"));
    identify.show();
    identify.Start();
    while (!identify.Finished) QTest::qWait(20);
    capture(&identify, folder, QStringLiteral("identify-results.png"));
    // Finished holds by now, so the earlier buffer can be replaced. 400 samples are only 50 ms of
    // sound.
    identify.Prepare(identifySound(tvxtest::harmonicVoice(400, 150, 550, 1700, 77), kept), &db,
                     QStringLiteral("voices.db"));
    identify.Start();
    while (!identify.Finished) QTest::qWait(20);
    capture(&identify, folder, QStringLiteral("identify-too-short.png"));
    identify.hide();

    // Message boxes with long texts: each shows its whole text.
    const QString longName = QStringLiteral("the-speakers-of-the-office-on-the-second-floor.db");
    const MessageRequest boxes[] = {
        {QMessageBox::Warning, QStringLiteral("Unsaved changes"),
         QStringLiteral("The speaker database %1 has unsaved changes.").arg(longName),
         QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, main,
         QStringLiteral("Save them before closing?")},
        {QMessageBox::Critical, QStringLiteral("Error saving database"), QStringLiteral("Can't save speaker database"),
         QMessageBox::Ok, main,
         QStringLiteral("File: /home/somebody/Documents/voices/%1\nReason: No space left on device").arg(longName)},
        {QMessageBox::Critical, QStringLiteral("Recording error"),
         QStringLiteral("No sound came from the recording device for 3 s; the recording was stopped"),
         QMessageBox::Ok, main, QString()},
        {QMessageBox::Information, QStringLiteral("Speaker matching wizard"),
         QStringLiteral("Record a speech sample first: press the record button, speak, then press the stop button."),
         QMessageBox::Ok, main, QString()},
        {QMessageBox::Information, QStringLiteral("About Speaker recognition demo"), AboutText(), QMessageBox::Ok,
         main, QString()},
    };
    int n = 0;
    for (const MessageRequest &request : boxes) {
        // The box is shown with show, which returns at once, where exec would wait for a button;
        // it is destroyed at the end of each round.
        const std::unique_ptr<QMessageBox> box = MakeMessageBox(request);
        box->show();
        QTest::qWait(800);
        // By the window's id: another window may carry the same caption.
        QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QString::number(box->winId()),
                                                     folder + QStringLiteral("/box-%1.png").arg(++n)});
        box->hide();
    }
    delete main;
    return 0;
}
