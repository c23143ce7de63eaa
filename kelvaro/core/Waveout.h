// The playback device layer: what the sound player needs from an output
// device. The counterpart of the capture layer (Wavein.h), but pulled: once
// started, the device asks its fill function for samples on its own thread
// whenever it has room, and says when it has played the last one.
//
// Two implementations exist: the PortAudio device on the default output
// (CreatePortAudioWaveOut, what the application uses), and a scripted device
// for tests (tests/support/ScriptedWaveOut.h). Devices come from a
// process-wide, replaceable factory, as for capture:
//
//     SetWaveOutDeviceFactory([script] { return std::make_unique<CScriptedWaveOut>(script); });
//     SetWaveOutDeviceFactory(nullptr);  // back to PortAudio
//
// SetWaveOutDeviceFactory and CreateWaveOutDevice may be called from any thread.
#ifndef KELVARO_WAVEOUT_H
#define KELVARO_WAVEOUT_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Wavein.h"  // WAVEFORMATEX and the layer's result codes

// Fills `out` with up to `count` 16-bit samples (channels interleaved) and
// returns how many it wrote. Fewer than `count` means the sound ends there:
// the device plays what it was given, asks no more, and then calls the done
// function. Runs on the device's thread; must not call back into the device.
using WaveOutFillFn = std::function<long(int16_t *out, long count)>;
// The device has played the last sample of a sound that ended (device thread;
// must not call back into the device).
using WaveOutDoneFn = std::function<void()>;

class CWaveOutDevice {
public:
    virtual ~CWaveOutDevice() = default;

    // Opens the default output device for 16-bit PCM in the format's rate and
    // channels. Returns 0, or an error code for GetErrorText (the device stays
    // closed; WAVEIN_ERR_BADFORMAT for a format it cannot play).
    virtual int Open(const WAVEFORMATEX &format, WaveOutFillFn fill, WaveOutDoneFn done) = 0;
    // Starts pulling samples, or resumes after Pause. Called again after the
    // sound has ended it does nothing.
    virtual int Start() = 0;
    // Stops pulling; sound already handed to the device may still be heard.
    // When Pause returns, no fill call runs. Start resumes.
    virtual int Pause() = 0;
    // Stops and closes the device; when Close returns no callback runs and
    // none will. Closing a closed device returns WAVEIN_ERR_NOTOPEN.
    virtual int Close() = 0;
    // The device's own text for an error code returned by any operation.
    virtual std::string GetErrorText(int code) const = 0;
};

using WaveOutDeviceFactory = std::function<std::unique_ptr<CWaveOutDevice>()>;

// Replaces the process-wide factory; an empty one restores the PortAudio device.
void SetWaveOutDeviceFactory(WaveOutDeviceFactory factory);

// A new, closed device from the current factory.
std::unique_ptr<CWaveOutDevice> CreateWaveOutDevice();

// A new, closed PortAudio device on the default output. PortAudio is
// initialised at Open and terminated at Close.
std::unique_ptr<CWaveOutDevice> CreatePortAudioWaveOut();

#endif
