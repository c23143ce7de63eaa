// The frame recorder: captures 8000 Hz, 16-bit, mono sound from the default
// recording device and hands it to one consumer as 30 ms frames, in the order
// they were recorded. Also the sound buffer (a list of frames) and its helpers.
#ifndef KELVARO_SRECORDER_H
#define KELVARO_SRECORDER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Wavein.h"

// One recorded or loaded frame. Data holds Size valid bytes (for 16-bit sound
// Size / 2 little-endian signed samples). The frame owns Data (allocated with
// new[]); deleting the frame releases Data first, then the record.
struct SoundFrame {
    uint32_t Size = 0;
    unsigned char *Data = nullptr;

    SoundFrame() = default;
    SoundFrame(const SoundFrame &) = delete;
    SoundFrame &operator=(const SoundFrame &) = delete;
    ~SoundFrame() { delete[] Data; }
};

// A new frame with a data block of `capacity` bytes (uninitialised) and Size 0.
SoundFrame *NewSoundFrame(uint32_t capacity);
// Releases a frame (Data, then the record); null is ignored.
void FreeSoundFrame(SoundFrame *frame);

// An ordered list of frames that owns them. Create it with `new SoundBuffer`
// and release it with FreeSoundBuffer.
using SoundBuffer = std::vector<SoundFrame *>;

// Releases every non-null frame in list order, then the list; null is ignored.
void FreeSoundBuffer(SoundBuffer *buffer);

// An owning pointer to a sound buffer (released with FreeSoundBuffer).
struct SoundBufferDeleter {
    void operator()(SoundBuffer *buffer) const { FreeSoundBuffer(buffer); }
};
using SoundBufferPtr = std::unique_ptr<SoundBuffer, SoundBufferDeleter>;

// The largest sample magnitude in the buffer: for bitsPerSample 8 or less the
// largest byte taken as unsigned (0..255); otherwise the largest |s| of the
// signed 16-bit samples (so -32768 gives 32768). Null or empty gives 0.
int GetSoundBufferPeak(const SoundBuffer *buffer, int bitsPerSample);

// Writes the frame's 16-bit samples (little-endian signed), at most `room` of
// them, to `out` as doubles; returns how many were written. A trailing odd
// byte is not a sample.
size_t SoundFrameToDoubles(const SoundFrame &frame, double *out, size_t room);

// The number of 16-bit samples the buffer holds (Size / 2 of every frame).
long GetSoundBufferSamples(const SoundBuffer &buffer);

// Appends the buffer's 16-bit samples, frame after frame, to `out` as doubles.
// When `stop` is given it is read before each frame; once it is true the
// copying ends there and false is returned. True when every frame was copied.
bool AppendSoundBufferSamples(const SoundBuffer &buffer, std::vector<double> &out,
                              const std::atomic<bool> *stop = nullptr);

// A manual-reset event: stays signalled from Set until Reset.
class CEvent {
public:
    void Set();
    void Reset();
    void Wait();  // returns at once while signalled
    // Waits at most `ms` milliseconds; true when signalled.
    bool WaitFor(int ms);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool signalled_ = false;
};

// Capture from the default recording device (a device made by
// CreateWaveInDevice, see Wavein.h, so tests can swap it).
//
// Use: Start(true) from a worker, GetNextFrame() in a loop (null means "no
// frame now": call again), then Stop(). A recorder serves one consumer and one
// recording at a time; Start may be called again after Stop any number of
// times. Frames returned by GetNextFrame belong to the caller (delete them or
// put them into a SoundBuffer).
class CFrameRecorder {
public:
    CFrameRecorder();
    // Releases the headers, their buffers and waiting frames. Stops a
    // recording still running.
    ~CFrameRecorder();

    CFrameRecorder(const CFrameRecorder &) = delete;
    CFrameRecorder &operator=(const CFrameRecorder &) = delete;

    // Discards frames left from the last recording, opens the device, queues
    // every buffer and starts capture. On failure returns false and keeps the
    // device's own error text for LastError (the caller shows it: "Error
    // opening recording device"); the device is then closed again and
    // Recording stays false. Called while recording, it stops that recording
    // first. Shows nothing itself.
    bool Start(bool waitForFrames);

    // Stops capture, turns every buffer that holds sound into a frame (still
    // available to GetNextFrame until the next Start), closes the device with
    // no buffer queued, and wakes a waiting consumer. Always true.
    bool Stop();

    // The oldest waiting frame, or null when there is none now. With
    // WaitForFrames set and while recording, waits for a frame when none is
    // waiting; the wait is bounded (FrameWaitMs), so a consumer whose device
    // has gone quiet still gets null now and then and can look at its own stop
    // flag. Safe to call from the consumer while another thread calls Stop.
    SoundFrame *GetNextFrame();

    // Wakes a consumer waiting in GetNextFrame, so it looks at its own stop
    // flag at once. Any thread.
    void WakeConsumer();

    // The device's text for the last failed Start; empty after a good one.
    std::string LastError() const;

    // Fields (read by the owner directly).
    int32_t FrameLength;   // ms per frame: 30
    int32_t FrameSize;     // bytes per frame buffer: 480
    int32_t FrameSamples;  // samples per frame: 240
    std::atomic<bool> WaitForFrames{false};
    std::atomic<bool> Recording{false};
    std::unique_ptr<CWaveInDevice> WaveIn;  // the open device (null while idle)
    WAVEFORMATEX WaveFormat;                // 8000 Hz, 16-bit, mono PCM
    std::deque<SoundFrame *> Frames;        // completed frames, oldest first (FrameMutex)
    std::vector<std::unique_ptr<WAVEHDR>> Headers;  // the 20 wave buffers, owned
    std::deque<WAVEHDR *> DoneHeaders;      // filled headers, oldest first (HeaderMutex)
    CEvent HeaderEvent;
    std::mutex HeaderMutex;
    CEvent FrameEvent;
    std::mutex FrameMutex;

    static constexpr int BufferCount = 20;
    static constexpr int FrameWaitMs = 250;

private:
    static void WaveInCallback(CWaveInDevice *device, unsigned message, void *instance,
                               WAVEHDR *header);
    void RecordingThread();
    // The oldest filled header the device handed back, taken from DoneHeaders
    // under HeaderMutex; null when none waits.
    WAVEHDR *NextDoneHeader();
    // Turns one filled header into a frame and gives the header a fresh buffer
    // (unprepared, ready to be prepared and queued again).
    void TakeHeader(WAVEHDR *header);
    void DiscardFrames();
    void CloseDevice();

    std::thread thread_;
    mutable std::mutex errorMutex_;
    std::string lastError_;
};

#endif
