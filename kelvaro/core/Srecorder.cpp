/*
 * Captures sound on a device callback and a recording thread, and passes it to a consumer as
 * frames it then owns. The callback queues filled headers in DoneHeaders; the thread moves each
 * header's buffer into a SoundFrame in Frames, gives the header a new buffer and queues it on the
 * device again. GetNextFrame takes frames from the other end. Each queue has its own mutex and an
 * event that announces new entries. Stop joins the thread before closing the device, and the sound
 * still held there becomes frames too.
 */
#include "Srecorder.h"

#include <chrono>
#include <cstring>

// ---------------------------------------------------------------------------
// Frames and sound buffers.

SoundFrame *NewSoundFrame(uint32_t capacity) {
    auto *frame = new SoundFrame;
    // At least one byte is allocated, so Data is not null even for capacity 0; the readers below
    // skip a frame whose Data is null.
    frame->Data = new unsigned char[capacity > 0 ? capacity : 1];
    return frame;
}

void FreeSoundFrame(SoundFrame *frame) { delete frame; }

void FreeSoundBuffer(SoundBuffer *buffer) {
    if (buffer == nullptr) return;
    for (SoundFrame *frame : *buffer) delete frame;
    delete buffer;
}

int GetSoundBufferPeak(const SoundBuffer *buffer, int bitsPerSample) {
    if (buffer == nullptr) return 0;
    int peak = 0;
    for (const SoundFrame *frame : *buffer) {
        if (frame == nullptr || frame->Data == nullptr) continue;
        if (bitsPerSample <= 8) {
            for (uint32_t i = 0; i < frame->Size; ++i) {
                if (frame->Data[i] > peak) peak = frame->Data[i];
            }
        } else {
            for (uint32_t i = 0; i + 1 < frame->Size; i += 2) {
                int16_t s;
                // memcpy reads the sample without needing an aligned address.
                std::memcpy(&s, frame->Data + i, sizeof s);
                // Widened to int before negation, since 32768 does not fit in 16 bits.
                int magnitude = s < 0 ? -int(s) : int(s);
                if (magnitude > peak) peak = magnitude;
            }
        }
    }
    return peak;
}

size_t SoundFrameToDoubles(const SoundFrame &frame, double *out, size_t room) {
    if (frame.Data == nullptr) return 0;
    const unsigned char *data = frame.Data;
    size_t n = 0;
    // Bytes FE FF combine to 0xFFFE, which is -2 as int16_t. A Size of 5 gives two samples and
    // leaves the fifth byte out.
    for (uint32_t k = 0; k + 1 < frame.Size && n < room; k += 2)
        out[n++] = int16_t(uint16_t(data[k]) | uint16_t(data[k + 1]) << 8);
    return n;
}

long GetSoundBufferSamples(const SoundBuffer &buffer) {
    long total = 0;
    for (const SoundFrame *frame : buffer)
        if (frame != nullptr) total += frame->Size / 2;
    return total;
}

bool AppendSoundBufferSamples(const SoundBuffer &buffer, std::vector<double> &out,
                              const std::atomic<bool> *stop) {
    for (const SoundFrame *frame : buffer) {
        // On a stop, out keeps the frames copied so far.
        if (stop != nullptr && stop->load()) return false;
        if (frame == nullptr) continue;
        const size_t at = out.size();
        out.resize(at + frame->Size / 2);
        // Shrinks to what was really written: a frame with Size 480 but null Data grows out by 240
        // and then takes it back.
        out.resize(at + SoundFrameToDoubles(*frame, out.data() + at, frame->Size / 2));
    }
    return true;
}

// ---------------------------------------------------------------------------
// Events.

void CEvent::Set() {
    {
        // The flag changes under the mutex, so a waiter cannot miss it between testing the flag
        // and going to sleep.
        std::lock_guard<std::mutex> lock(mutex_);
        signalled_ = true;
    }
    cv_.notify_all();
}

void CEvent::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = false;
}

void CEvent::Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate keeps a spurious wake-up from ending the wait, and lets it return at once if
    // Set came first.
    cv_.wait(lock, [this] { return signalled_; });
}

bool CEvent::WaitFor(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return signalled_; });
}

// ---------------------------------------------------------------------------
// The recorder.

CFrameRecorder::CFrameRecorder() {
    FrameLength = 30;
    WaveFormat.wFormatTag = WAVE_FORMAT_PCM;
    WaveFormat.nChannels = 1;
    WaveFormat.nSamplesPerSec = 8000;
    WaveFormat.wBitsPerSample = 16;
    WaveFormat.nBlockAlign = static_cast<uint16_t>(WaveFormat.nChannels * WaveFormat.wBitsPerSample / 8);
    WaveFormat.nAvgBytesPerSec = WaveFormat.nSamplesPerSec * WaveFormat.nBlockAlign;
    WaveFormat.cbSize = 0;
    // 30 * 8000 / 1000 = 240; multiplying first keeps the integer division exact. The size below
    // is then 240 * 1 * 2 = 480 bytes.
    FrameSamples = FrameLength * static_cast<int32_t>(WaveFormat.nSamplesPerSec) / 1000;
    FrameSize = FrameSamples * WaveFormat.nChannels * (WaveFormat.wBitsPerSample / 8);

    Headers.reserve(BufferCount);
    for (int i = 0; i < BufferCount; ++i) {
        auto header = std::make_unique<WAVEHDR>();
        header->lpData = new unsigned char[FrameSize];
        header->dwBufferLength = static_cast<uint32_t>(FrameSize);
        Headers.push_back(std::move(header));
    }
}

CFrameRecorder::~CFrameRecorder() {
    // The thread and the device use the headers' buffers, so both must be finished before these
    // are deleted.
    if (WaveIn || thread_.joinable()) Stop();
    for (auto &header : Headers) delete[] header->lpData;
    DiscardFrames();
}

void CFrameRecorder::DiscardFrames() {
    std::deque<SoundFrame *> frames;
    {
        std::lock_guard<std::mutex> lock(FrameMutex);
        // The queue is swapped out under the lock and its frames deleted outside it, so other
        // threads wait only briefly.
        frames.swap(Frames);
    }
    for (SoundFrame *frame : frames) delete frame;
}

bool CFrameRecorder::Start(bool waitForFrames) {
    // Stop must come before DiscardFrames, because closing the device can add last frames. It also
    // joins the old thread; assigning a new one over a joinable std::thread would end the program.
    if (Recording || WaveIn) Stop();
    DiscardFrames();
    WaitForFrames = waitForFrames;

    WaveIn = CreateWaveInDevice();
    int err = WaveIn ? WaveIn->Open(WaveFormat, &WaveInCallback, this) : WAVEIN_ERR_NOTOPEN;
    const bool opened = err == WAVEIN_NOERROR;
    if (opened) {
        {
            std::lock_guard<std::mutex> lock(HeaderMutex);
            DoneHeaders.clear();
        }
        // Every header starts afresh, whatever state the last recording left it in.
        for (auto &header : Headers) {
            header->dwBytesRecorded = 0;
            header->dwUser = 0;
            header->dwFlags = 0;
            WaveIn->PrepareHeader(header.get());
            WaveIn->AddBuffer(header.get());
        }
        // Both events are reset before capture starts, so the signal of the first filled buffer
        // cannot be wiped out.
        HeaderEvent.Reset();
        FrameEvent.Reset();
        err = WaveIn->Start();
        if (err == WAVEIN_NOERROR) {
            // Set before the thread exists, since its loop tests Recording first and would end at
            // once.
            Recording = true;
            thread_ = std::thread(&CFrameRecorder::RecordingThread, this);
            std::lock_guard<std::mutex> lock(errorMutex_);
            lastError_.clear();
            return true;
        }
    }

    // The text is fetched while the device object still exists; both branches below destroy it.
    std::string text = WaveIn ? WaveIn->GetErrorText(err) : std::string("No recording device");
    // An opened device already has buffers queued, so it needs the full CloseDevice; one that
    // failed to open is just released.
    if (opened) {
        CloseDevice();
    } else {
        WaveIn.reset();
    }
    std::lock_guard<std::mutex> lock(errorMutex_);
    lastError_ = std::move(text);
    return false;
}

bool CFrameRecorder::Stop() {
    if (WaveIn) WaveIn->Stop();
    // Recording must be false before the event is set. The other way round, the thread could use
    // up the signal, still see Recording true and wait with nothing left to wake it.
    Recording = false;
    HeaderEvent.Set();
    // The recording thread drains what the device handed back so far and
    // ends; from then on nobody queues a buffer on this device.
    if (thread_.joinable()) thread_.join();
    if (WaveIn) CloseDevice();
    // Signalled after the last frames are queued, so a consumer that wakes here can find them.
    FrameEvent.Set();
    return true;
}

// Hands every buffer back from the device, keeps the sound they hold as
// frames (in order, behind the frames made so far) and closes the device with
// no buffer queued. Called only while no recording thread runs.
void CFrameRecorder::CloseDevice() {
    WaveIn->Reset();
    while (WAVEHDR *header = NextDoneHeader()) {
        WaveIn->UnprepareHeader(header);
        TakeHeader(header);
    }
    // Covers the headers that came back without sound, which the callback leaves out of
    // DoneHeaders.
    for (auto &header : Headers) WaveIn->UnprepareHeader(header.get());
    WaveIn->Close();
    WaveIn.reset();
}

void CFrameRecorder::WakeConsumer() { FrameEvent.Set(); }

std::string CFrameRecorder::LastError() const {
    std::lock_guard<std::mutex> lock(errorMutex_);
    return lastError_;
}

SoundFrame *CFrameRecorder::GetNextFrame() {
    bool empty;
    {
        std::lock_guard<std::mutex> lock(FrameMutex);
        empty = Frames.empty();
    }
    if (empty) {
        // Tested only when the queue is empty, so frames left after Stop are still delivered.
        if (!WaitForFrames || !Recording) return nullptr;
        FrameEvent.WaitFor(FrameWaitMs);
        {
            std::lock_guard<std::mutex> lock(FrameMutex);
            empty = Frames.empty();
        }
        // Reset in both cases: a frame that arrives later sets the event anew
        // (and is found by the emptiness test first), so the next call waits
        // instead of returning at once again and again.
        if (Recording) FrameEvent.Reset();
        if (empty) return nullptr;
    }
    std::lock_guard<std::mutex> lock(FrameMutex);
    // The lock was released after the earlier test, and a Start on another thread may have
    // discarded the frames meanwhile.
    if (Frames.empty()) return nullptr;
    SoundFrame *frame = Frames.front();
    Frames.pop_front();
    return frame;
}

void CFrameRecorder::WaveInCallback(CWaveInDevice *, unsigned message, void *instance,
                                    WAVEHDR *header) {
    // Buffers handed back empty are ignored, so no frame of size 0 is made.
    if (message != WIM_DATA || header == nullptr || header->dwBytesRecorded == 0) return;
    auto *recorder = static_cast<CFrameRecorder *>(instance);
    {
        std::lock_guard<std::mutex> lock(recorder->HeaderMutex);
        recorder->DoneHeaders.push_back(header);
    }
    recorder->HeaderEvent.Set();
}

WAVEHDR *CFrameRecorder::NextDoneHeader() {
    std::lock_guard<std::mutex> lock(HeaderMutex);
    if (DoneHeaders.empty()) return nullptr;
    WAVEHDR *header = DoneHeaders.front();
    DoneHeaders.pop_front();
    return header;
}

void CFrameRecorder::TakeHeader(WAVEHDR *header) {
    auto *frame = new SoundFrame;
    frame->Size = header->dwBytesRecorded;
    frame->Data = header->lpData;  // the filled buffer becomes the frame's, no copy
    {
        std::lock_guard<std::mutex> lock(FrameMutex);
        Frames.push_back(frame);
    }
    FrameEvent.Set();
    // The frame now owns the old buffer and deletes it, so the header needs its own; sharing one
    // would free it twice.
    header->lpData = new unsigned char[FrameSize];
    header->dwBufferLength = static_cast<uint32_t>(FrameSize);
    header->dwBytesRecorded = 0;
    header->dwUser = 0;
    header->dwFlags = 0;
}

void CFrameRecorder::RecordingThread() {
    while (Recording) {
        HeaderEvent.Wait();
        // Reset before draining: a header that arrives during the drain sets the event again.
        // Resetting afterwards could lose that signal and leave the header waiting.
        HeaderEvent.Reset();
        while (WAVEHDR *header = NextDoneHeader()) {
            WaveIn->UnprepareHeader(header);
            TakeHeader(header);
            // Prepared again only after TakeHeader, because the header now points to a different
            // buffer.
            WaveIn->PrepareHeader(header);
            WaveIn->AddBuffer(header);
        }
    }
}
