// Playback through the device layer: the player with a scripted output (what
// reaches the device, pause and resume, stop, failures, 8-bit sounds) and
// through the real PortAudio output into the headless audio server of
// scripts/audio-server.sh (skipped without it).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include <portaudio.h>

#include "Samplesource.h"
#include "Soundplayer.h"
#include "Srecorder.h"
#include "support/ScriptedWaveOut.h"
#include "support/Wait.h"
#include "support/soundio.h"
#include "testutil.h"

namespace {

using namespace std::chrono_literals;

// A sound of `n` distinct-looking 16-bit samples, in frames of 240.
SoundBuffer *makeSound(long n, uint32_t seed = 7) {
    // The caller owns the result and has to release it with FreeSoundBuffer, which SoundPtr does.
    // A count of 0 gives an empty buffer; 1000 gives four full frames and one of 40 samples.
    auto *sound = new SoundBuffer;
    // The same seed gives the same sound on every run.
    uint32_t x = seed;
    for (long at = 0; at < n; at += 240) {
        const long count = std::min<long>(240, n - at);
        SoundFrame *frame = NewSoundFrame(static_cast<uint32_t>(2 * count));
        // Size is the number of bytes in use and is set apart from the room asked for in
        // NewSoundFrame.
        frame->Size = static_cast<uint32_t>(2 * count);
        for (long i = 0; i < count; ++i) {
            x = x * 1664525u + 1013904223u;
            // The remainder runs from 0 to 20000, so samples lie between -10000 and 10000.
            const int16_t s = static_cast<int16_t>((x >> 16) % 20001) - 10000;
            // Stored low byte first, as 16-bit frames are read back.
            frame->Data[2 * i] = static_cast<unsigned char>(s & 0xff);
            frame->Data[2 * i + 1] = static_cast<unsigned char>((s >> 8) & 0xff);
        }
        sound->push_back(frame);
    }
    return sound;
}

std::vector<int16_t> samplesOf(const CSampleSource &source) {
    // Read delivers ints, which are narrowed afterwards. The player tests compare the device's
    // samples with what the source itself gives, so they check the player; the source has its own
    // test below.
    std::vector<int> all(static_cast<size_t>(source.Count()));
    source.Read(0, all.data(), source.Count());
    return std::vector<int16_t>(all.begin(), all.end());
}

// Lets a test wait for the player's end notice. The count stays up once raised, so a notice that
// comes before waitFor is not lost, and a second playback needs a fresh object.
struct Finished {
    std::mutex mutex;
    std::condition_variable cv;
    int count = 0;
    void notify() {
        std::lock_guard<std::mutex> lock(mutex);
        ++count;
        // Called with the lock held, so a waiter cannot return and destroy this object while
        // notify_all is still running.
        cv.notify_all();
    }
    bool waitFor(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate is checked before the first wait and after each wakeup, so a spurious
        // wakeup does not count. False means the limit passed without a notice.
        return cv.wait_for(lock, limit, [this] { return count > 0; });
    }
};

struct SoundDeleter {
    // The buffer holds plain pointers to its frames, so deleting it alone would leave the frames
    // allocated.
    void operator()(SoundBuffer *b) const { FreeSoundBuffer(b); }
};
using SoundPtr = std::unique_ptr<SoundBuffer, SoundDeleter>;

class PlayerTest : public ::testing::Test {
protected:
    // Must stay above the member that installs it: members are built in this order and destroyed
    // in reverse, so the script is there for as long as it is in use. Each test gets a new one.
    std::shared_ptr<WaveOutScript> script = std::make_shared<WaveOutScript>();
    ScopedWaveOutScript use{script};
};

}  // namespace

TEST(SampleSource, ReadsAcrossFramesOfAnySizeAndStopsAtTheEnd) {
    SoundPtr sound(makeSound(1000));
    // Frames of uneven size (and a null entry) read as one signal.
    SoundPtr uneven(new SoundBuffer);
    std::vector<int16_t> expected;
    int16_t value = 0;
    // Sizes in bytes: 3, 0, 240 and 1 samples, 244 in all. The odd last byte of the 481 is not a
    // sample.
    for (uint32_t bytes : {6u, 0u, 481u, 2u}) {
        SoundFrame *frame = NewSoundFrame(bytes + 1);
        frame->Size = bytes;
        // Writing i + 1 < bytes handles both odd cases: nothing is written for 0 bytes, and for
        // 481 the last pair starts at 478.
        for (uint32_t i = 0; i + 1 < bytes; i += 2) {
            // Values count up from 1, so sample k has the value k + 1 and a wrong offset is seen
            // at once.
            ++value;
            frame->Data[i] = static_cast<unsigned char>(value & 0xff);
            frame->Data[i + 1] = static_cast<unsigned char>(value >> 8);
            expected.push_back(value);
        }
        uneven->push_back(frame);
        if (bytes == 0) uneven->push_back(nullptr);
    }
    CSoundBufferSource source(uneven.get(), 16, 8000);
    ASSERT_EQ(source.Count(), static_cast<long>(expected.size()));
    // From 0 the read leaves the first frame after 3 samples and passes the empty and null
    // entries. From 242 it takes the last sample of the long frame and the single one after it, so
    // 2 come back instead of 8.
    for (long first : {0L, 2L, 3L, 100L, 242L}) {
        int out[8] = {};
        const long got = source.Read(first, out, 8);
        ASSERT_EQ(got, std::min<long>(8, source.Count() - first)) << first;
        for (long i = 0; i < got; ++i) EXPECT_EQ(out[i], expected[first + i]) << first << "+" << i;
    }
    int out[4];
    EXPECT_EQ(source.Read(source.Count(), out, 4), 0);
    EXPECT_EQ(source.Read(-1, out, 4), 0);

    int lo = 0, hi = 0;
    // The arguments are a start and a count: samples 3 to 102, with the values 4 to 103.
    ASSERT_TRUE(SampleRangeMinMax(source, 3, 100, lo, hi));
    EXPECT_EQ(lo, 4);
    EXPECT_EQ(hi, 103);
    // A range that starts at the end holds no samples, so there is no minimum to give and the
    // result is false.
    EXPECT_FALSE(SampleRangeMinMax(source, source.Count(), 10, lo, hi));

    // A count limits what a recorded buffer offers.
    CSoundBufferSource limited(sound.get(), 16, 8000, 300);
    EXPECT_EQ(limited.Count(), 300);
}

TEST_F(PlayerTest, PlaysEverySampleOnceAtTheSoundsRateAndSaysWhenItIsDone) {
    script->realTime = false;
    SoundPtr sound(makeSound(4000));
    // The source is handed a bare pointer, so the sound has to outlive both source and player.
    // Declaring it first gives that order.
    auto source = std::make_shared<CSoundBufferSource>(sound.get(), 16, 11025);
    CSoundPlayer player;
    Finished finished;
    // Atomic because the position is reported while this thread is waiting.
    std::atomic<long> lastPosition{-1};
    player.OnPosition = [&](long p) { lastPosition = p; };
    player.OnFinished = [&] { finished.notify(); };
    ASSERT_TRUE(player.Play(source));
    ASSERT_TRUE(finished.waitFor(5s));
    EXPECT_EQ(script->Played(), samplesOf(*source));
    EXPECT_EQ(script->rate.load(), 11025);
    // Checked as soon as the notice arrives, so the state and the last position have to be settled
    // before OnFinished is called.
    EXPECT_EQ(player.State(), TPlayState::Stopped);
    EXPECT_EQ(lastPosition.load(), 4000);
    EXPECT_EQ(finished.count, 1);

    // From a later sample on.
    script->Clear();
    Finished again;
    player.OnFinished = [&] { again.notify(); };
    // 3000 is in the middle of a frame (12.5 frames of 240), so playback has to start inside one
    // and deliver the last 1000 samples.
    ASSERT_TRUE(player.Play(source, 3000));
    ASSERT_TRUE(again.waitFor(5s));
    const std::vector<int16_t> all = samplesOf(*source);
    EXPECT_EQ(script->Played(), std::vector<int16_t>(all.begin() + 3000, all.end()));
    player.Stop();
    // Compares the two counts with each other: every opened device has been closed, however many
    // there were.
    EXPECT_EQ(script->opens.load(), script->closes.load());
}

TEST_F(PlayerTest, PauseHoldsThePositionAndResumeGoesOnWithoutGapOrRepeat) {
    script->realTime = true;  // 80 samples every 10 ms
    SoundPtr sound(makeSound(4000));
    auto source = std::make_shared<CSoundBufferSource>(sound.get(), 16, 8000);
    CSoundPlayer player;
    Finished finished;
    player.OnFinished = [&] { finished.notify(); };
    ASSERT_TRUE(player.Play(source));
    // 800 samples are 100 ms of a sound lasting 500 ms, which leaves ample time to pause before
    // its end.
    ASSERT_TRUE(ktest::WaitFor("playback passes sample 800", [&] { return player.Position() >= 800; }, 5s));
    player.Pause();
    EXPECT_EQ(player.State(), TPlayState::Paused);
    const long held = player.Position();
    const size_t playedAtPause = script->Played().size();
    // Playback that went on would add about 800 samples in this time.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(player.Position(), held);
    EXPECT_EQ(script->Played().size(), playedAtPause);
    // Had the sound already ended, the checks above would pass without a pause having been tested.
    EXPECT_LT(held, 4000);

    ASSERT_TRUE(player.Resume());
    EXPECT_EQ(player.State(), TPlayState::Playing);
    ASSERT_TRUE(finished.waitFor(5s));
    // The script was not cleared, so this covers both sides of the pause in one comparison: a
    // dropped or repeated sample at the seam would break it.
    EXPECT_EQ(script->Played(), samplesOf(*source));
    EXPECT_EQ(player.State(), TPlayState::Stopped);
}

TEST_F(PlayerTest, StopEndsPlaybackAndClosesTheDeviceWithoutAFinishedNotice) {
    SoundPtr sound(makeSound(8000));
    auto source = std::make_shared<CSoundBufferSource>(sound.get(), 16, 8000);
    CSoundPlayer player;
    Finished finished;
    player.OnFinished = [&] { finished.notify(); };
    ASSERT_TRUE(player.Play(source));
    ASSERT_TRUE(ktest::WaitFor("playback passes sample 400", [&] { return player.Position() >= 400; }, 5s));
    player.Stop();
    EXPECT_EQ(player.State(), TPlayState::Stopped);
    EXPECT_EQ(player.Position(), 0);
    EXPECT_EQ(player.Source(), nullptr);
    // Read right after Stop, so the device has to be closed by the time Stop returns.
    EXPECT_EQ(script->closes.load(), 1);
    const size_t played = script->Played().size();
    EXPECT_LT(played, 8000u);
    // Long enough for 400 more samples, or a late finished notice, to show up if anything were
    // still running.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(script->Played().size(), played);
    EXPECT_EQ(finished.count, 0);
    // Pause and Resume while stopped change nothing.
    player.Pause();
    EXPECT_FALSE(player.Resume());
    EXPECT_EQ(player.State(), TPlayState::Stopped);
}

TEST_F(PlayerTest, EightBitSoundsAreWidenedAroundTheirMiddle) {
    script->realTime = false;
    SoundPtr sound(new SoundBuffer);
    SoundFrame *frame = NewSoundFrame(4);
    frame->Size = 4;
    // Each byte becomes (b - 128) * 256: 128 is silence, 255 gives 32512, 0 gives -32768 and 129
    // gives 256, so the extremes still fit 16 bits.
    const unsigned char bytes[4] = {128, 255, 0, 129};
    std::memcpy(frame->Data, bytes, 4);
    sound->push_back(frame);
    CSoundPlayer player;
    Finished finished;
    player.OnFinished = [&] { finished.notify(); };
    ASSERT_TRUE(player.Play(std::make_shared<CSoundBufferSource>(sound.get(), 8, 8000)));
    ASSERT_TRUE(finished.waitFor(5s));
    EXPECT_EQ(script->Played(), (std::vector<int16_t>{0, 127 * 256, -128 * 256, 256}));
}

TEST_F(PlayerTest, ADeviceThatCannotOpenGivesItsReason) {
    script->openError = -9996;
    script->openText = "Invalid device";
    SoundPtr sound(makeSound(100));
    CSoundPlayer player;
    EXPECT_FALSE(player.Play(std::make_shared<CSoundBufferSource>(sound.get(), 16, 8000)));
    // The device's own text reaches the caller unchanged, and the failed Play leaves no source
    // behind.
    EXPECT_EQ(player.ErrorText, "Invalid device");
    EXPECT_EQ(player.State(), TPlayState::Stopped);
    EXPECT_EQ(player.Source(), nullptr);
}

// ---------------------------------------------------------------------------
// The real output device.

namespace {

int run(const std::string &command) { return std::system(command.c_str()); }

// True while the process runs (a zombie has ended).
bool processRuns(long pid) {
    // The line reads "pid (name) state ...", split at blanks, so this suits programs whose name
    // has none, like parec. If the process is gone the file does not open, the reads fail and the
    // answer is false.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidText, name, state;
    if (!(stat >> pidText >> name >> state)) return false;
    return state != "Z" && state != "X";
}

long findRun(const std::vector<int16_t> &hay, const std::vector<int16_t> &needle) {
    // An empty needle would be found at position 0 by std::search and pass for a sound that was
    // heard.
    if (needle.empty() || hay.size() < needle.size()) return -1;
    auto at = std::search(hay.begin(), hay.end(), needle.begin(), needle.end());
    return at == hay.end() ? -1 : static_cast<long>(at - hay.begin());
}

}  // namespace

TEST(RealPlayback, TheAudioServerReceivesTheSoundSampleForSample) {
    const char *server = std::getenv("PULSE_SERVER");
    const char *sink = std::getenv("KELVARO_TEST_SINK");
    if (server == nullptr || sink == nullptr || *server == '\0' || *sink == '\0') {
        GTEST_SKIP() << "no audio server: PULSE_SERVER/KELVARO_TEST_SINK are not set "
                        "(start one with scripts/audio-server.sh, as scripts/test.sh does)";
    }
    if (run("pactl info >/dev/null 2>&1") != 0) GTEST_SKIP() << "the audio server does not answer";
    // Keep PortAudio (and ALSA's plugins) loaded for the whole program, as the
    // capture test does.
    static const bool held = (SilenceAudioDiagnostics(), Pa_Initialize() == paNoError);
    (void)held;

    tvxtest::TempDir dir;
    const std::string raw = dir.file("heard.raw");
    const std::string pidFile = dir.file("parec.pid");
    // Listen to the sink's monitor, exactly as played (8000 Hz, mono, 16-bit).
    ASSERT_EQ(run(std::string("parec --device=") + sink + ".monitor --raw --format=s16le --rate=8000 "
                  "--channels=1 --latency-msec=10 > '" + raw + "' 2>/dev/null & echo $! > '" + pidFile + "'"),
              0);
    long pid = 0;
    std::ifstream(pidFile) >> pid;
    ASSERT_GT(pid, 0);
    // Stops the listener and waits for it to be gone; true when it went.
    auto stopListening = [pid] {
        run("kill " + std::to_string(pid) + " 2>/dev/null");
        return bool(ktest::WaitFor("the listener ends", [pid] { return !processRuns(pid); }, 10s));
    };
    // The sound is played once the server lists the listener's stream.
    if (!ktest::WaitFor("the audio server lists the listener's stream", [] {
            // grep succeeds on any line of output, so one listed stream is enough.
            return run("pactl list short source-outputs 2>/dev/null | grep -q .") == 0;
        }, 10s)) {
        // FAIL returns from the test, so the listener has to be stopped first or it would go on
        // running.
        stopListening();
        FAIL() << "parec did not connect to the audio server";
    }

    // Null puts the real output back in place of a scripted one.
    SetWaveOutDeviceFactory(nullptr);
    SoundPtr sound(makeSound(8000, 99));  // 1 s
    auto source = std::make_shared<CSoundBufferSource>(sound.get(), 16, 8000);
    CSoundPlayer player;
    Finished finished;
    player.OnFinished = [&] { finished.notify(); };
    // Results are kept in variables and asserted after the listener has been stopped, since an
    // ASSERT here would return and leave parec running.
    const bool started = player.Play(source);
    // If Play failed, the wait is skipped and no ten seconds are lost.
    const bool done = started && finished.waitFor(10s);
    player.Stop();
    // The listener has the sound once the server's latency has passed.
    const std::vector<int16_t> expected = samplesOf(*source);
    // The recording also holds whatever the monitor gave before and after the sound, so the
    // samples are searched for as one unbroken run. The file is read again at each try because it
    // is still growing.
    const bool heard = done && ktest::WaitFor("the listener receives the played sound", [&] {
        return findRun(tvxtest::readRaw16(raw), expected) >= 0;
    }, 10s);
    EXPECT_TRUE(stopListening());

    ASSERT_TRUE(started) << player.ErrorText;
    ASSERT_TRUE(done) << "the end of the sound was not reported";
    EXPECT_TRUE(heard) << "the 8000 played samples are not a contiguous run of the " << tvxtest::readRaw16(raw).size()
                       << " samples the server received";
}
