// Records through the real PortAudio device from a running audio server while
// a spoken sentence is played into it, and checks that the recorder's frames
// hold that sound, in order. Needs the headless server of
// scripts/audio-server.sh (PULSE_SERVER, KELVARO_TEST_SINK); skipped without it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>
#include <string>
#include <thread>

#include <portaudio.h>

#include "Srecorder.h"
#include "Wavein.h"
#include "support/Wait.h"
#include "support/soundio.h"
#include "testutil.h"

namespace {

int run(const std::string &command) { return std::system(command.c_str()); }

std::string quoted(const std::string &s) { return "'" + s + "'"; }

// ALSA unloads its plugins when the last PortAudio user terminates it; what
// they keep for the process then shows in leak reports without a module name.
// Holding one PortAudio reference for the whole test program keeps them
// loaded, so those reports are attributed to the system libraries (and
// filtered as theirs).
void holdPortAudio() {
    static const bool held = (SilenceAudioDiagnostics(), Pa_Initialize() == paNoError);
    (void)held;
}

// The position where `needle` occurs in `hay` as a contiguous run, or -1.
long findRun(const std::vector<int16_t> &hay, const std::vector<int16_t> &needle) {
    if (needle.empty() || hay.size() < needle.size()) return -1;
    for (size_t at = 0; at + needle.size() <= hay.size(); ++at) {
        if (std::equal(needle.begin(), needle.end(), hay.begin() + static_cast<long>(at))) {
            return static_cast<long>(at);
        }
    }
    return -1;
}

}  // namespace

TEST(RealCapture, RecorderHoldsThePlayedSpeechInOrder) {
    const char *server = std::getenv("PULSE_SERVER");
    const char *sink = std::getenv("KELVARO_TEST_SINK");
    if (server == nullptr || sink == nullptr || *server == '\0' || *sink == '\0') {
        GTEST_SKIP() << "no audio server: PULSE_SERVER/KELVARO_TEST_SINK are not set "
                        "(start one with scripts/audio-server.sh, as scripts/test.sh does)";
    }
    if (run("pactl info >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "the audio server at " << server << " does not answer";
    }

    // The sound: speech made now, as 8000 Hz mono 16-bit, as WAV and as raw samples.
    tvxtest::TempDir dir;
    const std::string speech = dir.file("speech.wav");
    const std::string wav = dir.file("speech8k.wav");
    const std::string raw = dir.file("speech8k.raw");
    ASSERT_EQ(run("espeak-ng -w " + quoted(speech) + " 'Recording order matters for every speaker.'"), 0);
    ASSERT_EQ(run("sox " + quoted(speech) + " -r 8000 -c 1 -b 16 -e signed-integer " + quoted(wav)), 0);
    ASSERT_EQ(run("sox " + quoted(wav) + " -t raw " + quoted(raw)), 0);
    const std::vector<int16_t> played = tvxtest::readRaw16(raw);
    ASSERT_GT(played.size(), 8000u);

    holdPortAudio();
    SetWaveInDeviceFactory(nullptr);  // the PortAudio device
    CFrameRecorder rec;
    ASSERT_TRUE(rec.Start(true)) << "the default input of the audio server did not open";

    // The consumer turns frames into samples as they come, so the test can
    // look for the played speech while the recording goes on.
    std::mutex mutex;
    std::vector<int16_t> recorded;
    bool badFrame = false;
    auto take = [&](SoundFrame *f) {
        std::lock_guard<std::mutex> lock(mutex);
        if (f->Size == 0 || f->Size > 480u) badFrame = true;
        const auto *s = reinterpret_cast<const int16_t *>(f->Data);
        recorded.insert(recorded.end(), s, s + f->Size / 2);
        delete f;
    };
    std::atomic<bool> stop{false};
    std::thread consumer([&] {
        while (!stop) {
            if (SoundFrame *f = rec.GetNextFrame()) take(f);
        }
        rec.Stop();
        while (SoundFrame *f = rec.GetNextFrame()) take(f);
    });
    // The sound is played once the server lists the recorder's stream.
    const bool listening = ktest::WaitFor("the audio server lists the recording stream", [] {
        return run("pactl list short source-outputs 2>/dev/null | grep -q .") == 0;
    }, std::chrono::seconds(10));
    const int played_ok = listening ? run(std::string("paplay --device=") + sink + " " + quoted(wav)) : -1;
    // paplay returns when the server has played the sound; the recording
    // holds it once the server's latency has passed.
    const bool heard = played_ok == 0 && ktest::WaitFor("the played speech reaches the recorder", [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return findRun(recorded, played) >= 0;
    }, std::chrono::seconds(10));
    stop = true;
    consumer.join();
    ASSERT_TRUE(listening);
    EXPECT_EQ(played_ok, 0);
    EXPECT_FALSE(badFrame) << "a frame was empty or longer than 480 bytes";
    EXPECT_TRUE(heard) << "the played speech (" << played.size() << " samples) is not a contiguous run of "
                       << "the " << recorded.size() << " recorded samples";
}
