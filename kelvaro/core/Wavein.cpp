/*
 * Records from the default input through PortAudio into buffers supplied by the caller. AddBuffer
 * queues headers, the stream callback copies captured bytes into the front one, and a full header
 * leaves the queue and returns through the WIM_DATA callback. Stop and Reset halt the stream
 * first, so the capture thread no longer touches the queue, and then return headers on the calling
 * thread. A header's flags follow this path and decide which calls accept it. A replaceable
 * factory decides which device CreateWaveInDevice makes.
 */
#include "Wavein.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <portaudio.h>

#include <cstring>
#include <deque>
#include <mutex>

// ---------------------------------------------------------------------------
// Header preparation shared by every device.

int CWaveInDevice::PrepareHeader(WAVEHDR *header) {
    if (header == nullptr) return WAVEIN_ERR_UNPREPARED;
    if (header->dwFlags & WHDR_INQUEUE) return WAVEIN_ERR_STILLQUEUED;
    // A header handed back earlier carries 0x03 and becomes 0x02 here; AddBuffer then makes it
    // 0x12 and HandBack 0x03 again. Other bits are kept.
    header->dwFlags = (header->dwFlags | WHDR_PREPARED) & ~WHDR_DONE;
    return WAVEIN_NOERROR;
}

int CWaveInDevice::UnprepareHeader(WAVEHDR *header) {
    if (header == nullptr) return WAVEIN_ERR_UNPREPARED;
    // Deliver writes through a queued header without checking WHDR_PREPARED again, so the flag
    // must stay until the header has left the queue.
    if (header->dwFlags & WHDR_INQUEUE) return WAVEIN_ERR_STILLQUEUED;
    header->dwFlags &= ~WHDR_PREPARED;
    return WAVEIN_NOERROR;
}

// ---------------------------------------------------------------------------
// The factory.

namespace {

std::mutex gFactoryMutex;
WaveInDeviceFactory gFactory;

}  // namespace

void SetWaveInDeviceFactory(WaveInDeviceFactory factory) {
    std::lock_guard<std::mutex> lock(gFactoryMutex);
    gFactory = std::move(factory);
}

std::unique_ptr<CWaveInDevice> CreateWaveInDevice() {
    WaveInDeviceFactory factory;
    {
        // The factory is copied under the lock and called after its release, so a factory that
        // itself calls SetWaveInDeviceFactory does not deadlock.
        std::lock_guard<std::mutex> lock(gFactoryMutex);
        factory = gFactory;
    }
    if (factory) return factory();
    return CreatePortAudioWaveIn();
}

// ---------------------------------------------------------------------------
// The PortAudio device.

namespace {

// ALSA writes its diagnostics (unknown PCMs of the default configuration and
// the like) to standard error while PortAudio probes the devices; they say
// nothing to the user of this program.
void SilentAlsaHandler(const char *, int, const char *, int, const char *, ...) {}

// PortAudio's JACK host probes for a JACK server and prints when there is
// none. libjack is loaded with PortAudio; quiet it the same way if present.
void SilentJackHandler(const char *) {}

}  // namespace

void SilenceAudioDiagnostics() {
    static std::once_flag once;
    // Threads arriving during the first call wait for it to finish, so none goes on to start
    // PortAudio before the handlers are set.
    std::call_once(once, [] {
        snd_lib_error_set_handler(&SilentAlsaHandler);
        using SetFn = void (*)(void (*)(const char *));
        // The functions are looked up by name among the libraries already loaded, which avoids
        // linking to JACK; a name not found gives null and is skipped.
        for (const char *name : {"jack_set_error_function", "jack_set_info_function"}) {
            if (auto set = reinterpret_cast<SetFn>(dlsym(RTLD_DEFAULT, name))) set(&SilentJackHandler);
        }
    });
}

namespace {

class CPortAudioWaveIn final : public CWaveInDevice {
public:
    // Closing here still sends WIM_CLOSE, so the instance given to Open must be alive when an open
    // device is destroyed.
    ~CPortAudioWaveIn() override {
        if (open_) Close();
    }

    int Open(const WAVEFORMATEX &format, WaveInCallbackFn callback, void *instance) override {
        if (open_) return WAVEIN_ERR_ALREADYOPEN;
        PaSampleFormat sampleFormat;
        if (format.wBitsPerSample == 16) {
            sampleFormat = paInt16;
        } else if (format.wBitsPerSample == 8) {
            sampleFormat = paUInt8;
        } else {
            return WAVEIN_ERR_BADFORMAT;
        }
        if (format.nChannels == 0 || format.nSamplesPerSec == 0) return WAVEIN_ERR_BADFORMAT;

        SilenceAudioDiagnostics();
        // A successful Pa_Initialize must be matched by one Pa_Terminate. The failures below do
        // this through Fail; after a successful Open it is left to Close.
        PaError err = Pa_Initialize();
        if (err != paNoError) return Fail(err, false);

        PaStreamParameters in{};
        in.device = Pa_GetDefaultInputDevice();
        if (in.device == paNoDevice) return Fail(paDeviceUnavailable, true);
        const PaDeviceInfo *info = Pa_GetDeviceInfo(in.device);
        in.channelCount = format.nChannels;
        in.sampleFormat = sampleFormat;
        in.suggestedLatency = info != nullptr ? info->defaultLowInputLatency : 0.05;
        in.hostApiSpecificStreamInfo = nullptr;
        // Null output parameters make this a capture-only stream. It opens stopped, so no Deliver
        // can run before Start, and the members it uses may be set after this call.
        err = Pa_OpenStream(&stream_, &in, nullptr, format.nSamplesPerSec,
                            paFramesPerBufferUnspecified, paNoFlag, &StreamCallback, this);
        if (err != paNoError) {
            stream_ = nullptr;
            return Fail(err, true);
        }
        callback_ = callback;
        instance_ = instance;
        open_ = true;
        // Bytes for one sample of every channel: 16-bit stereo gives 2 * (16 / 8) = 4.
        bytesPerFrame_ = format.nChannels * (format.wBitsPerSample / 8);
        if (callback_) callback_(this, WIM_OPEN, instance_, nullptr);
        return WAVEIN_NOERROR;
    }

    std::string GetErrorText(int code) const override {
        switch (code) {
            case WAVEIN_ERR_NOTOPEN: return "The recording device is not open";
            case WAVEIN_ERR_UNPREPARED: return "The buffer is not prepared";
            case WAVEIN_ERR_STILLQUEUED: return "The buffer is still queued";
            case WAVEIN_ERR_BADFORMAT: return "The recording format is not supported";
            case WAVEIN_ERR_ALREADYOPEN: return "The recording device is already open";
            default: break;
        }
        // The layer's codes are positive and PortAudio's negative, so the switch above cannot
        // catch one of the latter. The saved host text is more specific than PortAudio's general
        // one for this code.
        if (code == paUnanticipatedHostError && !hostErrorText_.empty()) return hostErrorText_;
        return Pa_GetErrorText(code);
    }

    int AddBuffer(WAVEHDR *header) override {
        if (header == nullptr || !(header->dwFlags & WHDR_PREPARED)) return WAVEIN_ERR_UNPREPARED;
        std::lock_guard<std::mutex> lock(mutex_);
        if (!open_) return WAVEIN_ERR_NOTOPEN;
        // Checked under the lock, together with the push, so that two threads cannot queue the
        // same header twice.
        if (header->dwFlags & WHDR_INQUEUE) return WAVEIN_ERR_STILLQUEUED;
        header->dwBytesRecorded = 0;
        header->dwFlags = (header->dwFlags | WHDR_INQUEUE) & ~WHDR_DONE;
        queue_.push_back(header);
        return WAVEIN_NOERROR;
    }

    int Start() override {
        if (!open_) return WAVEIN_ERR_NOTOPEN;
        // PortAudio reports an error when a running stream is started, so a repeated Start ends
        // here as a success.
        if (started_) return WAVEIN_NOERROR;
        PaError err = Pa_StartStream(stream_);
        if (err != paNoError) return Remember(err);
        started_ = true;
        return WAVEIN_NOERROR;
    }

    int Stop() override {
        if (!open_) return WAVEIN_ERR_NOTOPEN;
        int result = Halt();
        WAVEHDR *partial = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Only the front header can be partly filled, since Deliver removes each one as it
            // fills. With 0 bytes it stays queued for the next Start.
            if (!queue_.empty() && queue_.front()->dwBytesRecorded > 0) {
                partial = queue_.front();
                queue_.pop_front();
            }
        }
        if (partial != nullptr) HandBack(partial);
        return result;
    }

    int Reset() override {
        if (!open_) return WAVEIN_ERR_NOTOPEN;
        int result = Halt();
        std::deque<WAVEHDR *> queued;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The swap empties the queue in one step under the lock; the callbacks then run
            // without it, in the order the headers were queued.
            queued.swap(queue_);
        }
        for (WAVEHDR *header : queued) HandBack(header);
        return result;
    }

    int Close() override {
        if (!open_) return WAVEIN_ERR_NOTOPEN;
        // The stream must have stopped before it is closed and the queue cleared, because Deliver
        // may be writing into the front buffer until then.
        Halt();
        Pa_CloseStream(stream_);
        stream_ = nullptr;
        Pa_Terminate();
        bool dropped = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Without this, UnprepareHeader would go on refusing the dropped headers. WHDR_DONE is
            // not set, as they were never handed back.
            for (WAVEHDR *header : queue_) header->dwFlags &= ~WHDR_INQUEUE;
            dropped = !queue_.empty();
            queue_.clear();
            // Changed under the mutex: an AddBuffer on another thread either queues before the
            // clearing above or finds the device closed, so no header is left behind.
            open_ = false;
        }
        if (callback_) callback_(this, WIM_CLOSE, instance_, nullptr);
        return dropped ? WAVEIN_ERR_STILLQUEUED : WAVEIN_NOERROR;
    }

private:
    // Stops the stream; PortAudio returns once the stream callback has ended.
    int Halt() {
        if (!started_) return WAVEIN_NOERROR;
        started_ = false;
        PaError err = Pa_StopStream(stream_);
        return err == paNoError ? WAVEIN_NOERROR : Remember(err);
    }

    int Remember(PaError err) {
        if (err == paUnanticipatedHostError) {
            const PaHostErrorInfo *host = Pa_GetLastHostErrorInfo();
            // The text is copied because it belongs to PortAudio and a later error may replace it.
            hostErrorText_ = host != nullptr && host->errorText != nullptr ? host->errorText : "";
        }
        return err;
    }

    int Fail(PaError err, bool terminate) {
        // Must come before Pa_Terminate, while PortAudio still holds the host error.
        Remember(err);
        if (terminate) Pa_Terminate();
        return err;
    }

    void HandBack(WAVEHDR *header) {
        // WHDR_PREPARED survives, so the caller can queue the header again without preparing it.
        // The flags are final before the callback sees them.
        header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
        if (callback_) callback_(this, WIM_DATA, instance_, header);
    }

    static int StreamCallback(const void *input, void *, unsigned long frameCount,
                              const PaStreamCallbackTimeInfo *, PaStreamCallbackFlags, void *user) {
        static_cast<CPortAudioWaveIn *>(user)->Deliver(static_cast<const unsigned char *>(input),
                                                       frameCount);
        return paContinue;
    }

    // Copies captured bytes into the queued buffers, oldest first, and hands
    // each back as it fills. Bytes with no buffer to go to are lost.
    void Deliver(const unsigned char *input, unsigned long frameCount) {
        if (input == nullptr) return;
        size_t left = static_cast<size_t>(frameCount) * bytesPerFrame_;
        std::unique_lock<std::mutex> lock(mutex_);
        // Input may span several buffers. With 2000 bytes arriving and 600 free in the front
        // buffer, 600 complete it and it is handed back, and the remaining 1400 go to the next. A
        // buffer left partly full keeps its place and dwBytesRecorded for the next call.
        while (left > 0 && !queue_.empty()) {
            WAVEHDR *header = queue_.front();
            size_t room = header->dwBufferLength - header->dwBytesRecorded;
            size_t n = left < room ? left : room;
            std::memcpy(header->lpData + header->dwBytesRecorded, input, n);
            header->dwBytesRecorded += static_cast<uint32_t>(n);
            input += n;
            left -= n;
            if (header->dwBytesRecorded == header->dwBufferLength) {
                queue_.pop_front();
                // The callback runs unlocked so that AddBuffer on other threads is not held up by
                // it. After relocking, the loop reads the queue afresh, including headers added
                // meanwhile.
                lock.unlock();
                HandBack(header);
                lock.lock();
            }
        }
    }

    std::mutex mutex_;  // guards queue_ and the fill of its front buffer
    std::deque<WAVEHDR *> queue_;
    PaStream *stream_ = nullptr;
    bool open_ = false;
    bool started_ = false;
    WaveInCallbackFn callback_ = nullptr;
    void *instance_ = nullptr;
    uint32_t bytesPerFrame_ = 2;
    std::string hostErrorText_;
};

}  // namespace

std::unique_ptr<CWaveInDevice> CreatePortAudioWaveIn() {
    return std::make_unique<CPortAudioWaveIn>();
}
