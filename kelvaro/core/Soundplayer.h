// Plays a sound through the playback device layer (Waveout.h): play, pause,
// resume, stop, and the position reached, for a cursor over the waveform.
//
// Samples come through a CSampleSource; 8-bit sounds are widened to 16 bits
// and the sound is played at its own rate, mono. No Widgets: the forms hand
// the notices on to the window thread themselves.
//
// Control (Play, Pause, Resume, Stop, the destructor) from one thread, the
// window thread in the application. The two notices run on the device's
// thread and must not call back into the player; post to the window thread.
#ifndef KELVARO_SOUNDPLAYER_H
#define KELVARO_SOUNDPLAYER_H

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Samplesource.h"
#include "Waveout.h"

enum class TPlayState { Stopped, Playing, Paused };

class CSoundPlayer {
public:
    CSoundPlayer() = default;
    // Stops playback and closes the device.
    ~CSoundPlayer();
    CSoundPlayer(const CSoundPlayer &) = delete;
    CSoundPlayer &operator=(const CSoundPlayer &) = delete;

    // Plays `source` from sample `from` (an earlier playback is stopped
    // first). The player shares the source until Stop, the next Play, or its
    // destruction. False when the device cannot be opened or started:
    // ErrorText then holds the device's reason and the state is Stopped.
    bool Play(std::shared_ptr<const CSampleSource> source, long from = 0);
    // Holds playback at the current position (Playing only).
    void Pause();
    // Goes on from where Pause held it (Paused only). False on a device error.
    bool Resume();
    // Ends playback and closes the device; the position goes back to 0.
    void Stop();

    TPlayState State() const { return state_.load(); }
    // The index of the next sample handed to the device.
    long Position() const { return position_.load(); }
    // The source being played, or null.
    std::shared_ptr<const CSampleSource> Source() const;
    // The reason for the last failed Play or Resume.
    std::string ErrorText;

    // Device thread: after every block handed to the device, with the index
    // of the next sample.
    std::function<void(long position)> OnPosition;
    // Device thread: the last sample has been played; the state is Stopped
    // (the device is closed by the next Play, Stop or the destructor).
    std::function<void()> OnFinished;

private:
    long Fill(int16_t *out, long count);
    void CloseDevice();

    std::unique_ptr<CWaveOutDevice> device_;
    std::shared_ptr<const CSampleSource> source_;
    mutable std::mutex sourceMutex_;
    std::atomic<TPlayState> state_{TPlayState::Stopped};
    std::atomic<long> position_{0};
    std::vector<int> fillBlock_;  // device thread only
};

#endif
