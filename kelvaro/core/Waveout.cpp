/*
 * Plays 16-bit sound on the default output by pulling samples from a fill function on PortAudio's
 * thread. A short fill marks the end in ended_; the callback then sends a silent tail, completes
 * the stream, and Finished calls the done function. Open prepares this state, Start and Pause
 * switch the pulling on and off, and Close ends it without reporting the sound as done. Devices
 * come from a replaceable factory guarded by a mutex.
 */
#include "Waveout.h"

#include <portaudio.h>

#include <atomic>
#include <mutex>

namespace {

std::mutex gFactoryMutex;
WaveOutDeviceFactory gFactory;

class CPortAudioWaveOut final : public CWaveOutDevice {
public:
    ~CPortAudioWaveOut() override {
        if (stream_) Close();
    }

    int Open(const WAVEFORMATEX &format, WaveOutFillFn fill, WaveOutDoneFn done) override {
        if (stream_) return WAVEIN_ERR_ALREADYOPEN;
        if (format.wBitsPerSample != 16 || format.nChannels == 0 || format.nSamplesPerSec == 0)
            return WAVEIN_ERR_BADFORMAT;
        SilenceAudioDiagnostics();
        // Each exit after this succeeds must call Pa_Terminate once: the two failures below do so
        // themselves, and Close does it for an opened device.
        PaError err = Pa_Initialize();
        if (err != paNoError) return Remember(err);
        PaStreamParameters out{};
        out.device = Pa_GetDefaultOutputDevice();
        if (out.device == paNoDevice) {
            Pa_Terminate();
            return paDeviceUnavailable;
        }
        const PaDeviceInfo *info = Pa_GetDeviceInfo(out.device);
        out.channelCount = format.nChannels;
        out.sampleFormat = paInt16;
        out.suggestedLatency = info != nullptr ? info->defaultLowOutputLatency : 0.05;
        // Stored before the stream exists, so the callback finds them in place. fill must hold a
        // callable, as it is called unchecked; done may be empty.
        fill_ = std::move(fill);
        done_ = std::move(done);
        channels_ = format.nChannels;
        err = Pa_OpenStream(&stream_, nullptr, &out, format.nSamplesPerSec,
                            paFramesPerBufferUnspecified, paNoFlag, &StreamCallback, this);
        if (err != paNoError) {
            stream_ = nullptr;
            Remember(err);
            Pa_Terminate();
            return err;
        }
        Pa_SetStreamFinishedCallback(stream_, &Finished);
        ended_ = false;
        tail_ = 0;
        const PaStreamInfo *streamInfo = Pa_GetStreamInfo(stream_);
        const double latency = streamInfo != nullptr ? streamInfo->outputLatency : 0.1;
        // Latency in seconds plus a margin of 0.05, turned into frames: 0.05 s at 16000 Hz gives
        // 0.1 * 16000 = 1600.
        tailFrames_ = static_cast<long>((latency + 0.05) * format.nSamplesPerSec);
        return WAVEIN_NOERROR;
    }

    int Start() override {
        if (!stream_) return WAVEIN_ERR_NOTOPEN;
        // A finished sound is not restarted; ended_ is cleared only by Open.
        if (ended_) return WAVEIN_NOERROR;
        if (Pa_IsStreamActive(stream_) == 1) return WAVEIN_NOERROR;
        // PortAudio starts only a stopped stream, and one that has gone inactive by itself does
        // not count as stopped until Pa_StopStream is called.
        if (Pa_IsStreamStopped(stream_) == 0) Pa_StopStream(stream_);
        PaError err = Pa_StartStream(stream_);
        return err == paNoError ? WAVEIN_NOERROR : Remember(err);
    }

    int Pause() override {
        if (!stream_) return WAVEIN_ERR_NOTOPEN;
        if (Pa_IsStreamStopped(stream_) == 1) return WAVEIN_NOERROR;
        PaError err = Pa_StopStream(stream_);  // returns once the callback has ended
        return err == paNoError ? WAVEIN_NOERROR : Remember(err);
    }

    int Close() override {
        if (!stream_) return WAVEIN_ERR_NOTOPEN;
        // Stopping the stream can trigger Finished; this flag, set first, keeps it from calling
        // done_. It is cleared at the end so the device can be opened again.
        closing_ = true;
        // A sound that ended is let play out; anything else stops at once.
        if (ended_) Pa_StopStream(stream_);
        else Pa_AbortStream(stream_);
        Pa_CloseStream(stream_);
        stream_ = nullptr;
        Pa_Terminate();
        closing_ = false;
        return WAVEIN_NOERROR;
    }

    std::string GetErrorText(int code) const override {
        switch (code) {
            case WAVEIN_ERR_NOTOPEN: return "The playback device is not open";
            case WAVEIN_ERR_BADFORMAT: return "The playback format is not supported";
            case WAVEIN_ERR_ALREADYOPEN: return "The playback device is already open";
            default: break;
        }
        if (code == paUnanticipatedHostError && !hostErrorText_.empty()) return hostErrorText_;
        return Pa_GetErrorText(code);
    }

private:
    int Remember(PaError err) {
        if (err == paUnanticipatedHostError) {
            const PaHostErrorInfo *host = Pa_GetLastHostErrorInfo();
            hostErrorText_ = host != nullptr && host->errorText != nullptr ? host->errorText : "";
        }
        return err;
    }

    static int StreamCallback(const void *, void *output, unsigned long frameCount,
                              const PaStreamCallbackTimeInfo *, PaStreamCallbackFlags, void *user) {
        auto *self = static_cast<CPortAudioWaveOut *>(user);
        auto *out = static_cast<int16_t *>(output);
        // Counts samples, not frames: 256 stereo frames are 512 samples. tail_ and tailFrames_
        // count frames.
        const long wanted = static_cast<long>(frameCount) * self->channels_;
        // Host APIs drop what is still buffered when a stream completes, so the
        // end of the sound is followed by silence for the output latency
        // before the stream completes.
        if (self->ended_) {
            for (long i = 0; i < wanted; ++i) out[i] = 0;
            self->tail_ += static_cast<long>(frameCount);
            // With tailFrames_ at 1600 and 512 frames a call, tail_ reaches 512, 1024, 1536 and
            // 2048, so the fourth silent call completes the stream.
            return self->tail_ >= self->tailFrames_ ? paComplete : paContinue;
        }
        long got = self->fill_(out, wanted);
        if (got < 0) got = 0;
        for (long i = got; i < wanted; ++i) out[i] = 0;
        // If 300 of 512 samples arrive, the other 212 are zeroed and the sound ends. A sound that
        // exactly fills a buffer ends on the next call, when the fill function returns 0. This
        // buffer's own silence is not counted in tail_.
        if (got < wanted) self->ended_ = true;
        return paContinue;
    }

    static void Finished(void *user) {
        auto *self = static_cast<CPortAudioWaveOut *>(user);
        // PortAudio calls this whenever the stream becomes inactive, so also on Pause; ended_
        // keeps a pause in mid-sound from counting as the end.
        if (self->ended_ && !self->closing_ && self->done_) self->done_();
    }

    PaStream *stream_ = nullptr;
    WaveOutFillFn fill_;
    WaveOutDoneFn done_;
    int channels_ = 1;
    std::atomic<bool> ended_{false};
    long tail_ = 0;        // silent frames sent after the end (callback only)
    long tailFrames_ = 0;  // how many to send
    std::atomic<bool> closing_{false};
    std::string hostErrorText_;
};

}  // namespace

void SetWaveOutDeviceFactory(WaveOutDeviceFactory factory) {
    std::lock_guard<std::mutex> lock(gFactoryMutex);
    gFactory = std::move(factory);
}

std::unique_ptr<CWaveOutDevice> CreateWaveOutDevice() {
    WaveOutDeviceFactory factory;
    {
        // Only the copy is made under the lock, so the factory can take its time or replace itself
        // without blocking on this mutex.
        std::lock_guard<std::mutex> lock(gFactoryMutex);
        factory = gFactory;
    }
    if (factory) return factory();
    return CreatePortAudioWaveOut();
}

std::unique_ptr<CWaveOutDevice> CreatePortAudioWaveOut() {
    return std::make_unique<CPortAudioWaveOut>();
}
