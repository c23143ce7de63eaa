/*
 * Feeds a device that pulls its samples: Play hands over two callbacks, and the device calls one
 * to Fill a block and the other when the sound has ended. The controlling thread and the device
 * thread meet in state_ and position_, which are atomic, and in source_, which sourceMutex_
 * guards. Each Play closes the earlier device first.
 */
#include "Soundplayer.h"

#include <algorithm>
#include <vector>

CSoundPlayer::~CSoundPlayer() { Stop(); }

std::shared_ptr<const CSampleSource> CSoundPlayer::Source() const {
    // The copy made under the lock keeps the source alive for the caller even if Stop resets
    // source_ meanwhile.
    std::lock_guard<std::mutex> lock(sourceMutex_);
    return source_;
}

void CSoundPlayer::CloseDevice() {
    if (device_) {
        device_->Close();
        device_.reset();
    }
}

bool CSoundPlayer::Play(std::shared_ptr<const CSampleSource> source, long from) {
    Stop();
    ErrorText.clear();
    if (!source) return false;
    {
        std::lock_guard<std::mutex> lock(sourceMutex_);
        source_ = std::move(source);
    }
    const std::shared_ptr<const CSampleSource> playing = Source();
    // A start before 0 becomes 0; one beyond the end becomes Count, where Read yields nothing.
    position_ = std::clamp(from, 0L, playing->Count());

    WAVEFORMATEX format;
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = static_cast<uint32_t>(playing->Rate() > 0 ? playing->Rate() : 8000);
    format.wBitsPerSample = 16;
    format.nBlockAlign = 2;
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;

    device_ = CreateWaveOutDevice();
    int code = device_->Open(
        format, [this](int16_t *out, long count) { return Fill(out, count); },
        [this] {
            state_ = TPlayState::Stopped;
            if (OnFinished) OnFinished();
        });
    if (code == WAVEIN_NOERROR) {
        // Set before Start: a very short sound could end before Start returns, and setting it
        // afterwards would overwrite the Stopped from the callback.
        state_ = TPlayState::Playing;
        code = device_->Start();
    }
    if (code != WAVEIN_NOERROR) {
        // The text has to be fetched before CloseDevice drops the device.
        ErrorText = device_->GetErrorText(code);
        state_ = TPlayState::Stopped;
        CloseDevice();
        std::lock_guard<std::mutex> lock(sourceMutex_);
        source_.reset();
        position_ = 0;
        return false;
    }
    return true;
}

void CSoundPlayer::Pause() {
    if (state_ != TPlayState::Playing || !device_) return;
    device_->Pause();
    // The sound may have ended while pausing; then it stays Stopped.
    TPlayState expected = TPlayState::Playing;
    state_.compare_exchange_strong(expected, TPlayState::Paused);
}

bool CSoundPlayer::Resume() {
    if (state_ != TPlayState::Paused || !device_) return false;
    state_ = TPlayState::Playing;
    const int code = device_->Start();
    if (code != WAVEIN_NOERROR) {
        ErrorText = device_->GetErrorText(code);
        // Back to Paused, so Resume can be tried again.
        state_ = TPlayState::Paused;
        return false;
    }
    return true;
}

void CSoundPlayer::Stop() {
    CloseDevice();
    state_ = TPlayState::Stopped;
    position_ = 0;
    std::lock_guard<std::mutex> lock(sourceMutex_);
    source_.reset();
}

long CSoundPlayer::Fill(int16_t *out, long count) {
    const std::shared_ptr<const CSampleSource> source = Source();
    if (!source) return 0;
    long at = position_.load();
    const bool wide = source->Bits() > 8;
    if (static_cast<long>(fillBlock_.size()) < count) fillBlock_.resize(static_cast<size_t>(count));
    const std::vector<int> &block = fillBlock_;
    const long got = count > 0 ? source->Read(at, fillBlock_.data(), count) : 0;
    // Bytes are centred and scaled: 128 gives 0, 255 gives 32512 and 0 gives -32768.
    for (long i = 0; i < got; ++i)
        out[i] = static_cast<int16_t>(wide ? block[i] : (block[i] - 128) * 256);
    at += got;
    position_ = at;
    if (OnPosition) OnPosition(at);
    return got;
}
