// The capture device layer: what the frame recorder needs from a recording
// device, in the manner of a classic wave-in interface.
//
// A device is opened on the default recording device in a given format, with
// a callback and an instance value. The caller then queues buffers (headers
// with a data block); the device fills them in the order they were queued and
// hands each one back through the callback (WIM_DATA) with the number of bytes
// recorded into it. Start and Stop switch capture on and off; Reset stops
// capture and hands back every queued buffer; Close releases the device.
//
// Two implementations exist: the PortAudio device on the default input
// (CreatePortAudioWaveIn, what the application uses), and a scripted device
// for tests (tests/support/ScriptedWaveIn.h).
//
// Device factory: the frame recorder does not create a device of its own
// choice; it asks CreateWaveInDevice() for a fresh device at every Start. The
// factory is process-wide and replaceable, so a test can make any recorder
// (the main window's own one included) record from a scripted device:
//
//     SetWaveInDeviceFactory([script] { return std::make_unique<CScriptedWaveIn>(script); });
//     ...                                   // every Start now records from the script
//     SetWaveInDeviceFactory(nullptr);      // back to PortAudio
//
// SetWaveInDeviceFactory and CreateWaveInDevice may be called from any thread.
#ifndef KELVARO_WAVEIN_H
#define KELVARO_WAVEIN_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The capture format (the fields of the classic WAVEFORMATEX record).
struct WAVEFORMATEX {
    uint16_t wFormatTag = 0;       // 1: PCM
    uint16_t nChannels = 0;
    uint32_t nSamplesPerSec = 0;
    uint32_t nAvgBytesPerSec = 0;  // nSamplesPerSec * nBlockAlign
    uint16_t nBlockAlign = 0;      // nChannels * wBitsPerSample / 8
    uint16_t wBitsPerSample = 0;
    uint16_t cbSize = 0;           // extra format bytes: none
};

constexpr uint16_t WAVE_FORMAT_PCM = 1;

// A buffer header: the caller owns the header and its data block; while the
// header is queued (WHDR_INQUEUE) the device writes into lpData.
struct wavehdr_tag {
    unsigned char *lpData = nullptr;
    uint32_t dwBufferLength = 0;   // bytes in lpData
    uint32_t dwBytesRecorded = 0;  // bytes the device recorded (set when handed back)
    uintptr_t dwUser = 0;          // free for the caller
    uint32_t dwFlags = 0;          // WHDR_* below
};
using WAVEHDR = wavehdr_tag;

constexpr uint32_t WHDR_DONE = 0x01;      // handed back by the device
constexpr uint32_t WHDR_PREPARED = 0x02;  // prepared for the device
constexpr uint32_t WHDR_INQUEUE = 0x10;   // queued on the device

// Callback messages.
constexpr unsigned WIM_OPEN = 0x3BE;  // the device was opened (header null)
constexpr unsigned WIM_CLOSE = 0x3BF; // the device was closed (header null)
constexpr unsigned WIM_DATA = 0x3C0;  // a buffer is handed back (header set)

// Result codes: 0 is success; every other value is an error code whose text
// GetErrorText gives. Codes of the layer itself are positive; a device may use
// its own codes as well (PortAudio's are negative).
constexpr int WAVEIN_NOERROR = 0;
constexpr int WAVEIN_ERR_NOTOPEN = 1;      // the device is not open
constexpr int WAVEIN_ERR_UNPREPARED = 2;   // the header was not prepared
constexpr int WAVEIN_ERR_STILLQUEUED = 3;  // the header (or a header) is still queued
constexpr int WAVEIN_ERR_BADFORMAT = 4;    // the format cannot be recorded
constexpr int WAVEIN_ERR_ALREADYOPEN = 5;  // Open on an open device

class CWaveInDevice;

// Called by the device with itself, the message, the instance value given to
// Open and, for WIM_DATA, the header handed back. For WIM_DATA it runs on the
// device's own capture thread, or on the thread that called Stop or Reset for
// the buffers those hand back. It must not call back into the device.
using WaveInCallbackFn = void (*)(CWaveInDevice *device, unsigned message, void *instance,
                                  WAVEHDR *header);

class CWaveInDevice {
public:
    virtual ~CWaveInDevice() = default;

    // Opens the default recording device in the format. Returns 0, or an error
    // code (the device stays closed). Sends WIM_OPEN on success.
    virtual int Open(const WAVEFORMATEX &format, WaveInCallbackFn callback, void *instance) = 0;

    // The device's own text for an error code returned by any operation.
    virtual std::string GetErrorText(int code) const = 0;

    // Marks a header prepared (dwFlags gets WHDR_PREPARED, loses WHDR_DONE).
    // Refused (WAVEIN_ERR_STILLQUEUED) while it is queued.
    virtual int PrepareHeader(WAVEHDR *header);
    // Clears WHDR_PREPARED. Refused (WAVEIN_ERR_STILLQUEUED) while queued.
    virtual int UnprepareHeader(WAVEHDR *header);

    // Queues a prepared header behind those already queued: dwBytesRecorded
    // becomes 0, WHDR_INQUEUE is set and WHDR_DONE cleared. Refused on a closed
    // device (WAVEIN_ERR_NOTOPEN), for an unprepared header or one already
    // queued. Safe from any thread, also while the device is capturing.
    virtual int AddBuffer(WAVEHDR *header) = 0;

    // Starts capture into the queued buffers, in queue order. Buffers are
    // handed back full (WIM_DATA, dwBytesRecorded = dwBufferLength, WHDR_DONE
    // set, WHDR_INQUEUE cleared). Sound that arrives while no buffer is queued
    // is lost.
    virtual int Start() = 0;

    // Stops capture. The buffer being filled, if it holds any bytes, is handed
    // back with those bytes before Stop returns; the other buffers stay queued.
    virtual int Stop() = 0;

    // Stops capture and hands back every queued buffer, in queue order, each
    // with the bytes it holds so far (0 for the untouched ones). When Reset
    // returns, no buffer is queued and every callback has returned.
    virtual int Reset() = 0;

    // Closes the device (WIM_CLOSE is sent). Buffers still queued are dropped
    // from the queue without a callback and WAVEIN_ERR_STILLQUEUED is returned;
    // the device is closed all the same.
    virtual int Close() = 0;
};

using WaveInDeviceFactory = std::function<std::unique_ptr<CWaveInDevice>()>;

// Replaces the process-wide factory; an empty one restores the PortAudio device.
void SetWaveInDeviceFactory(WaveInDeviceFactory factory);

// A new, closed device from the current factory.
std::unique_ptr<CWaveInDevice> CreateWaveInDevice();

// A new, closed PortAudio device on the default input device. PortAudio is
// initialised at Open and terminated at Close; its error texts are the
// device's error texts. ALSA's diagnostic lines on standard error are
// silenced for the whole process the first time a device is opened.
std::unique_ptr<CWaveInDevice> CreatePortAudioWaveIn();

// Silences ALSA's (and JACK's) diagnostic lines for the whole process. The
// PortAudio device does it before PortAudio's first start-up; code that
// starts PortAudio itself calls it first.
void SilenceAudioDiagnostics();

#endif
