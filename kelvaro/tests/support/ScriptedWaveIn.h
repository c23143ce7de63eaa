// A scripted capture device for tests: records given samples instead of sound
// from a sound card, in real time or as fast as buffers are queued, and can be
// told to fail opening or starting.
//
// A WaveInScript is shared by the test and every device made from it (the
// recorder makes a new device at every Start). Typical use:
//
//     auto script = std::make_shared<WaveInScript>();
//     script->SetSamples(WaveInScript::Ramp(5 * 240));  // exactly 5 frames, then nothing
//     ScopedWaveInScript use(script);                    // every recorder now records this
//     recorder.Start(true); ... recorder.Stop();
//
// Every device opened from the script starts again at the first sample of
// SetSamples; Feed appends samples while a device is open. The counters tell
// what the recorder did with the devices.
#ifndef KELVARO_TESTS_SCRIPTEDWAVEIN_H
#define KELVARO_TESTS_SCRIPTEDWAVEIN_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Wavein.h"

class WaveInScript {
public:
    enum class Pace {
        AsFastAsQueued,  // every queued buffer is filled as soon as samples are there
        RealTime,        // samples come at the format's rate; with no buffer queued they are lost
    };

    // The samples every recording delivers, from its first one (16-bit mono).
    void SetSamples(std::vector<int16_t> samples);
    // Appends samples to what the open device (and later ones) delivers.
    void Feed(const std::vector<int16_t> &samples);
    // Delivers the samples again and again instead of stopping after the last.
    void SetRepeat(bool repeat);
    void SetPace(Pace pace);
    // Open fails with `code` (non-zero) and the device's error text `text`;
    // code 0 lets it open again.
    void FailOpen(int code, std::string text = "Scripted device unavailable");
    // Start fails likewise.
    void FailStart(int code, std::string text = "Scripted device cannot start");

    // Count samples: value i is (i % 2001) - 1000, so order is easy to check.
    static std::vector<int16_t> Ramp(int count, int first = 0);
    // Count samples of a sine of the given frequency and amplitude at 8000 Hz.
    static std::vector<int16_t> Tone(int count, double hz, double amplitude);

    // What happened so far.
    std::atomic<int> opens{0};               // successful opens
    std::atomic<int> closes{0};
    std::atomic<int> starts{0};              // successful starts
    std::atomic<int> queued{0};              // buffers queued on a device right now
    std::atomic<int> queuedAtClose{0};       // buffers still queued when a device was closed
    std::atomic<int> addsOnClosedDevice{0};  // AddBuffer calls refused because the device was closed
    std::atomic<long> samplesDelivered{0};   // samples written into buffers

    // Used by the device.
    struct Settings {
        Pace pace;
        int openError;
        int startError;
        std::string openText;
        std::string startText;
    };
    Settings settings() const;
    void Rewind();  // the next Take starts at the first sample again
    // Takes up to `count` samples into `out`; the number taken.
    int Take(int16_t *out, int count);
    // Skips up to `count` samples (sound lost while no buffer is queued).
    int Skip(int count);

private:
    mutable std::mutex mutex_;
    std::vector<int16_t> samples_;
    size_t position_ = 0;
    bool repeat_ = false;
    Pace pace_ = Pace::AsFastAsQueued;
    int openError_ = 0;
    int startError_ = 0;
    std::string openText_;
    std::string startText_;
};

// The device itself (made by the factory that ScopedWaveInScript installs).
class CScriptedWaveIn final : public CWaveInDevice {
public:
    explicit CScriptedWaveIn(std::shared_ptr<WaveInScript> script);
    ~CScriptedWaveIn() override;

    int Open(const WAVEFORMATEX &format, WaveInCallbackFn callback, void *instance) override;
    std::string GetErrorText(int code) const override;
    int AddBuffer(WAVEHDR *header) override;
    int Start() override;
    int Stop() override;
    int Reset() override;
    int Close() override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Makes every device created from now on (CreateWaveInDevice) a scripted one
// over `script`; restores the PortAudio device when it goes.
class ScopedWaveInScript {
public:
    explicit ScopedWaveInScript(std::shared_ptr<WaveInScript> script);
    ~ScopedWaveInScript();
    ScopedWaveInScript(const ScopedWaveInScript &) = delete;
    ScopedWaveInScript &operator=(const ScopedWaveInScript &) = delete;
};

#endif
