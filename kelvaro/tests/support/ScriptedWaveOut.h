// A scripted playback device for tests: pulls samples from the player on a
// thread of its own, in blocks, either at the format's rate or as fast as the
// player gives them, and keeps everything it was given. It can be told to
// fail opening.
//
//     auto script = std::make_shared<WaveOutScript>();
//     ScopedWaveOutScript use(script);   // every player now plays into the script
//     player.Play(source); ...           // script->Played() holds what was played
#ifndef KELVARO_TESTS_SCRIPTEDWAVEOUT_H
#define KELVARO_TESTS_SCRIPTEDWAVEOUT_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Waveout.h"

class WaveOutScript {
public:
    // Samples pulled per block, and whether blocks come at the format's rate
    // (true) or one after the other without a pause.
    std::atomic<int> blockSamples{80};
    std::atomic<bool> realTime{true};
    // Open fails with this code (0: it opens) and text.
    std::atomic<int> openError{0};
    std::string openText = "Scripted output unavailable";

    std::atomic<int> opens{0}, closes{0}, starts{0}, pauses{0};
    std::atomic<int> rate{0};  // the rate of the last open

    std::vector<int16_t> Played() const;
    void Append(const int16_t *samples, long n);
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<int16_t> played_;
};

class CScriptedWaveOut final : public CWaveOutDevice {
public:
    explicit CScriptedWaveOut(std::shared_ptr<WaveOutScript> script);
    ~CScriptedWaveOut() override;
    int Open(const WAVEFORMATEX &format, WaveOutFillFn fill, WaveOutDoneFn done) override;
    int Start() override;
    int Pause() override;
    int Close() override;
    std::string GetErrorText(int code) const override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Makes every playback device created from now on a scripted one over
// `script`; restores the PortAudio device when it goes.
class ScopedWaveOutScript {
public:
    explicit ScopedWaveOutScript(std::shared_ptr<WaveOutScript> script);
    ~ScopedWaveOutScript();
    ScopedWaveOutScript(const ScopedWaveOutScript &) = delete;
    ScopedWaveOutScript &operator=(const ScopedWaveOutScript &) = delete;
};

#endif
