// Small pieces of the desktop conventions: a saved recording reads back as
// the same WAV, the recent-databases list in a settings folder of the test's
// own, error texts that name the file and the system's reason, and a page
// button that a double-click presses once.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QSettings>
#include <QMouseEvent>
#include <QTest>

#include <cstring>
#include <vector>

#include "Buttonguard.h"
#include "Fileerrors.h"
#include "Recentfiles.h"
#include "Samplesource.h"
#include "Soundfile.h"
#include "Soundsave.h"
#include "testutil.h"

namespace {

// Builds a sound of 480-byte frames, 240 16-bit samples in each. The value climbs by 37 and wraps
// past 32767: 1697 steps from -30000 would give 32789, which the cast turns into -32747. As 37 is
// odd, no value returns within 65536 samples, so a dropped or shifted sample shows in a
// comparison. The caller frees the result with FreeSoundBuffer.
SoundBuffer *rampSound(int frames) {
    auto *sound = new SoundBuffer;
    int16_t v = -30000;
    for (int f = 0; f < frames; ++f) {
        SoundFrame *frame = NewSoundFrame(480);
        frame->Size = 480;
        for (int i = 0; i < 240; ++i, v = static_cast<int16_t>(v + 37)) {
            // Low byte first: -30000 is 0x8AD0 and is stored as D0, 8A. The mask keeps the sign
            // bits of the widened value out of the byte.
            frame->Data[2 * i] = static_cast<unsigned char>(v & 0xff);
            frame->Data[2 * i + 1] = static_cast<unsigned char>((v >> 8) & 0xff);
        }
        sound->push_back(frame);
    }
    return sound;
}

// Flattens a source into one vector, so that two sounds can be compared whatever the size of their
// frames. A position that Read leaves unfilled stays 0.
std::vector<int> allSamples(const CSampleSource &s) {
    std::vector<int> out(static_cast<size_t>(s.Count()));
    s.Read(0, out.data(), s.Count());
    return out;
}

}  // namespace

TEST(SaveSound, ARecordingReadsBackSampleForSample) {
    tvxtest::TempDir dir;
    SoundBuffer *sound = rampSound(50);
    CSoundBufferSource source(sound, 16, 8000);
    const QString path = QString::fromStdString(dir.file("sound 1.wav"));
    QString reason;
    ASSERT_TRUE(SaveSoundAsWav(source, path, &reason)) << reason.toStdString();

    CSoundFile file;
    ASSERT_TRUE(file.Open(path));
    EXPECT_EQ(file.Info.sampleRate, 8000);
    EXPECT_EQ(file.Info.channels, 1);
    EXPECT_EQ(file.Info.bitsPerSample, 16);
    SoundBuffer *back = file.ReadFrames(240);
    CSoundBufferSource read(back, 16, 8000);
    EXPECT_EQ(allSamples(read), allSamples(source));
    FreeSoundBuffer(back);
    FreeSoundBuffer(sound);

    // A folder that does not exist: the system's reason.
    EXPECT_FALSE(SaveSoundAsWav(source, QString::fromStdString(dir.file("no/such.wav")), &reason));
    EXPECT_EQ(reason, QStringLiteral("No such file or directory"));
}

TEST(RecentFiles, NewestFirstWithoutRepeatsAndKeptInTheSettings) {
    tvxtest::TempDir dir;
    // Settings objects made from here on use the temporary folder, so this has to come before
    // CRecentFiles is used; otherwise the entries would land in the user's own settings.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(dir.path().string()));
    CRecentFiles recent;
    recent.Clear();
    EXPECT_TRUE(recent.List().isEmpty());
    recent.Add(QStringLiteral("/a.db"));
    recent.Add(QStringLiteral("/b.db"));
    // Adding an entry again moves it to the front instead of listing it twice: a, b, a gives a, b.
    recent.Add(QStringLiteral("/a.db"));
    EXPECT_EQ(recent.List(), (QStringList{QStringLiteral("/a.db"), QStringLiteral("/b.db")}));
    for (int i = 0; i < 20; ++i) recent.Add(QStringLiteral("/n%1.db").arg(i));
    EXPECT_EQ(recent.List().size(), CRecentFiles::MaxEntries);
    EXPECT_EQ(recent.List().first(), QStringLiteral("/n19.db"));
    // Another instance (a later run) reads the same list.
    EXPECT_EQ(CRecentFiles().List(), recent.List());
    recent.Remove(QStringLiteral("/n19.db"));
    EXPECT_EQ(recent.List().first(), QStringLiteral("/n18.db"));
    // Finding the file under the temporary folder shows that the redirection above took effect.
    EXPECT_TRUE(QFile::exists(QString::fromStdString(dir.file("kelvaro/kelvaro.ini"))));
}

TEST(FileErrors, TheReasonIsTheSystemsOwn) {
    tvxtest::TempDir dir;
    const QString missing = QString::fromStdString(dir.file("missing.db"));
    const QString folder = QString::fromStdString(dir.path().string());
    const QString file = QString::fromStdString(dir.file("here.db"));
    tvxtest::writeFile(file.toStdString(), "1,A,a.mod,\n");
    EXPECT_EQ(ReadFailureReason(missing), QStringLiteral("No such file or directory"));
    EXPECT_EQ(ReadFailureReason(folder), QStringLiteral("Is a directory"));
    // An empty reason stands for no failure, for reading and writing alike.
    EXPECT_EQ(ReadFailureReason(file), QString());
    // The file is absent but its folder exists, so it could be created and there is nothing to
    // report. With the missing folder no/ below, creation has to fail.
    EXPECT_EQ(WriteFailureReason(missing), QString());
    EXPECT_FALSE(QFile::exists(missing));  // judged, not created
    EXPECT_EQ(WriteFailureReason(QString::fromStdString(dir.file("no/x.db"))),
              QStringLiteral("No such file or directory"));
    if (geteuid() != 0) {  // root may read and write anything
        ::chmod(file.toLocal8Bit().constData(), 0);
        EXPECT_EQ(ReadFailureReason(file), QStringLiteral("Permission denied"));
        EXPECT_EQ(WriteFailureReason(file), QStringLiteral("Permission denied"));
        ::chmod(file.toLocal8Bit().constData(), 0644);
    }
    EXPECT_EQ(FileErrorText(QStringLiteral("Can't open speaker database"), QStringLiteral("/x/y.db"),
                            QStringLiteral("Permission denied")),
              QStringLiteral("Can't open speaker database\n\nFile: /x/y.db\nReason: Permission denied"));
    // Without a reason the Reason line goes together with its line break, and the text ends after
    // the file name.
    EXPECT_EQ(FileErrorText(QStringLiteral("Can't open sound file"), QStringLiteral("/s.wav"), QString()),
              QStringLiteral("Can't open sound file\n\nFile: /s.wav"));
}

// What the window system sends for a double-click: a click, then a
// double-click event in place of the second press, then its release.
void doubleClick(QWidget *w) {
    const QPoint p = w->rect().center();
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, p);
    QMouseEvent second(QEvent::MouseButtonDblClick, QPointF(p), w->mapToGlobal(QPointF(p)),
                       Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers at once, so the click count is up to date when the helper returns. The
    // release that follows completes the second press; a push button clicks on release.
    QApplication::sendEvent(w, &second);
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, p);
}

TEST(ButtonGuard, ADoubleClickPressesAGuardedButtonOnce) {
    QWidget page;
    auto *button = new QPushButton(QStringLiteral("Next >>"), &page);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    // A widget by default handles a double-click event as another press, which is why the plain
    // button counts two. Counting this first proves that the helper would expose a missing guard.
    doubleClick(button);
    EXPECT_EQ(clicks, 2);  // unguarded: the second press clicks again

    clicks = 0;
    GuardAgainstDoubleClick(button);
    doubleClick(button);
    EXPECT_EQ(clicks, 1);
    QTest::mouseClick(button, Qt::LeftButton);  // a later click still counts
    EXPECT_EQ(clicks, 2);
}
