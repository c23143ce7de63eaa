/*
 * Plays the part of a sound card by copying a script's samples into the buffers a recorder queues.
 * Open takes a snapshot of the script's settings and rewinds it, AddBuffer queues buffers, and a
 * thread begun by Start fills them in order and gives each full one back through the callback.
 * Stop joins that thread and returns a partly filled buffer, Reset returns the rest, and Close
 * drops what is still queued. The device's mutex may be held while the script's is taken, never
 * the other way round, and callbacks run with neither held.
 */
#include "ScriptedWaveIn.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>

// ---------------------------------------------------------------------------
// The script.

void WaveInScript::SetSamples(std::vector<int16_t> samples) {
    std::lock_guard<std::mutex> lock(mutex_);
    samples_ = std::move(samples);
    position_ = 0;
}

// The position stays where it is, so an open device that had run dry goes on with the new samples;
// later opens get them after the earlier ones.
void WaveInScript::Feed(const std::vector<int16_t> &samples) {
    std::lock_guard<std::mutex> lock(mutex_);
    samples_.insert(samples_.end(), samples.begin(), samples.end());
}

void WaveInScript::SetRepeat(bool repeat) {
    std::lock_guard<std::mutex> lock(mutex_);
    repeat_ = repeat;
}

void WaveInScript::SetPace(Pace pace) {
    std::lock_guard<std::mutex> lock(mutex_);
    pace_ = pace;
}

void WaveInScript::FailOpen(int code, std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    openError_ = code;
    openText_ = std::move(text);
}

void WaveInScript::FailStart(int code, std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    startError_ = code;
    startText_ = std::move(text);
}

// `first` shifts the count, so Ramp(3, 5) goes on where Ramp(5) ended: -995, -994, -993. After
// 1000 the values begin again at -1000.
std::vector<int16_t> WaveInScript::Ramp(int count, int first) {
    std::vector<int16_t> v(count > 0 ? count : 0);
    for (int i = 0; i < count; ++i) v[i] = static_cast<int16_t>((first + i) % 2001 - 1000);
    return v;
}

// At 2000 Hz a cycle is 8000 / 2000 = 4 samples, so amplitude 1000 gives 0, 1000, 0, -1000 and so
// on.
std::vector<int16_t> WaveInScript::Tone(int count, double hz, double amplitude) {
    std::vector<int16_t> v(count > 0 ? count : 0);
    for (int i = 0; i < count; ++i) {
        v[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2.0 * M_PI * hz * i / 8000.0)));
    }
    return v;
}

WaveInScript::Settings WaveInScript::settings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return Settings{pace_, openError_, startError_, openText_, startText_};
}

void WaveInScript::Rewind() {
    std::lock_guard<std::mutex> lock(mutex_);
    position_ = 0;
}

int WaveInScript::Take(int16_t *out, int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    while (n < count) {
        if (position_ >= samples_.size()) {
            // The check for an empty script keeps a repeating one from looping here forever. With
            // 5 samples and a count of 12, repeating copies 5, 5 and 2; without repeating, Take
            // returns 5.
            if (!repeat_ || samples_.empty()) break;
            position_ = 0;
        }
        size_t chunk = std::min(samples_.size() - position_, static_cast<size_t>(count - n));
        if (out != nullptr) std::memcpy(out + n, samples_.data() + position_, chunk * sizeof(int16_t));
        position_ += chunk;
        n += static_cast<int>(chunk);
    }
    return n;
}

int WaveInScript::Skip(int count) { return Take(nullptr, count); }

// ---------------------------------------------------------------------------
// The device.

struct CScriptedWaveIn::State {
    std::shared_ptr<WaveInScript> script;
    WaveInScript::Settings settings{};
    WaveInCallbackFn callback = nullptr;
    void *instance = nullptr;
    uint32_t rate = 8000;

    std::mutex mutex;  // guards everything below
    std::condition_variable wake;
    std::deque<WAVEHDR *> queue;
    bool open = false;
    bool running = false;  // the delivery thread should deliver
    std::thread thread;
};

CScriptedWaveIn::CScriptedWaveIn(std::shared_ptr<WaveInScript> script) : state_(std::make_unique<State>()) {
    state_->script = std::move(script);
}

// Close still calls back with WIM_CLOSE, so the callback's instance must outlive an open device.
CScriptedWaveIn::~CScriptedWaveIn() {
    if (state_->open) Close();
}

int CScriptedWaveIn::Open(const WAVEFORMATEX &format, WaveInCallbackFn callback, void *instance) {
    State &s = *state_;
    if (s.open) return WAVEIN_ERR_ALREADYOPEN;
    s.settings = s.script->settings();
    if (s.settings.openError != 0) return s.settings.openError;
    if (format.wBitsPerSample != 16 || format.nChannels != 1 || format.nSamplesPerSec == 0) {
        return WAVEIN_ERR_BADFORMAT;
    }
    s.rate = format.nSamplesPerSec;
    s.callback = callback;
    s.instance = instance;
    s.script->Rewind();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.open = true;
    }
    ++s.script->opens;
    if (s.callback) s.callback(this, WIM_OPEN, s.instance, nullptr);
    return WAVEIN_NOERROR;
}

std::string CScriptedWaveIn::GetErrorText(int code) const {
    const State &s = *state_;
    if (code != 0 && code == s.settings.openError) return s.settings.openText;
    if (code != 0 && code == s.settings.startError) return s.settings.startText;
    return "Scripted device error " + std::to_string(code);
}

int CScriptedWaveIn::AddBuffer(WAVEHDR *header) {
    State &s = *state_;
    if (header == nullptr || !(header->dwFlags & WHDR_PREPARED)) return WAVEIN_ERR_UNPREPARED;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.open) {
            ++s.script->addsOnClosedDevice;
            return WAVEIN_ERR_NOTOPEN;
        }
        if (header->dwFlags & WHDR_INQUEUE) return WAVEIN_ERR_STILLQUEUED;
        header->dwBytesRecorded = 0;
        header->dwFlags = (header->dwFlags | WHDR_INQUEUE) & ~WHDR_DONE;
        s.queue.push_back(header);
        ++s.script->queued;
    }
    s.wake.notify_all();
    return WAVEIN_NOERROR;
}

namespace {

// Call this without the mutex and with the header off the queue. The flags and the count change
// first, so the callback can queue the same header again at once without getting
// WAVEIN_ERR_STILLQUEUED.
void handBack(CWaveInDevice *device, WaveInCallbackFn callback, void *instance, WaveInScript &script,
              WAVEHDR *header) {
    header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    --script.queued;
    if (callback) callback(device, WIM_DATA, instance, header);
}

}  // namespace

int CScriptedWaveIn::Start() {
    State &s = *state_;
    std::unique_lock<std::mutex> lock(s.mutex);
    if (!s.open) return WAVEIN_ERR_NOTOPEN;
    if (s.settings.startError != 0) return s.settings.startError;
    if (s.running) return WAVEIN_NOERROR;
    s.running = true;
    ++s.script->starts;
    s.thread = std::thread([this] {
        State &st = *state_;
        const auto begin = std::chrono::steady_clock::now();
        long due = 0;  // samples consumed so far (real time)
        std::unique_lock<std::mutex> lk(st.mutex);
        while (st.running) {
            long allowed;  // samples that may be consumed now
            if (st.settings.pace == WaveInScript::Pace::RealTime) {
                auto elapsed = std::chrono::steady_clock::now() - begin;
                // Counting from the start of the recording keeps rounding from adding up: after 10
                // ms at 8000 Hz total is 80, and with 60 already consumed 20 are allowed.
                long total = static_cast<long>(
                    std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() *
                    static_cast<long long>(st.rate) / 1000000);
                allowed = total - due;
            } else {
                allowed = 1L << 30;
            }
            bool handed = false;
            while (allowed > 0 && st.running) {
                if (st.queue.empty()) {
                    if (st.settings.pace == WaveInScript::Pace::RealTime) {
                        due += st.script->Skip(static_cast<int>(allowed));  // nobody listens: lost
                        allowed = 0;
                    }
                    break;
                }
                WAVEHDR *header = st.queue.front();
                uint32_t room = (header->dwBufferLength - header->dwBytesRecorded) / 2;
                int want = static_cast<int>(std::min<long>(room, allowed));
                int got = st.script->Take(
                    reinterpret_cast<int16_t *>(header->lpData + header->dwBytesRecorded), want);
                header->dwBytesRecorded += static_cast<uint32_t>(got) * 2;
                st.script->samplesDelivered += got;
                allowed -= got;
                due += got;
                // An odd length never fills to its last byte: 481 bytes hold 240 samples, and 480
                // + 1 >= 481 counts as full. Without the + 1, room would stay 0 and this loop
                // would not end.
                if (header->dwBytesRecorded + 1 >= header->dwBufferLength) {
                    st.queue.pop_front();
                    // The callback may call AddBuffer, which takes this mutex, so holding the lock
                    // here would deadlock. The header is off the queue already, so no other method
                    // can hand it back a second time.
                    lk.unlock();
                    handBack(this, st.callback, st.instance, *st.script, header);
                    lk.lock();
                    handed = true;
                } else if (got < want) {
                    break;  // the script has nothing more for now
                }
            }
            // AddBuffer and Stop wake the thread but Feed does not; the 5 ms limit lets it notice
            // fed samples and the time gone by. After a hand-back it looks again at once.
            if (!handed && st.running) st.wake.wait_for(lk, std::chrono::milliseconds(5));
        }
    });
    return WAVEIN_NOERROR;
}

int CScriptedWaveIn::Stop() {
    State &s = *state_;
    std::thread thread;
    WAVEHDR *partial = nullptr;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.open) return WAVEIN_ERR_NOTOPEN;
        s.running = false;
        // The join has to wait until the lock is released, since the thread needs the mutex to see
        // running turn false. Because of the join, a callback on the delivery thread must not call
        // Stop, Reset or Close.
        thread.swap(s.thread);
    }
    s.wake.notify_all();
    if (thread.joinable()) thread.join();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // Buffers are filled in order, so only the front one can be partly filled. The untouched
        // ones stay queued for a later Start.
        if (!s.queue.empty() && s.queue.front()->dwBytesRecorded > 0) {
            partial = s.queue.front();
            s.queue.pop_front();
        }
    }
    if (partial != nullptr) handBack(this, s.callback, s.instance, *s.script, partial);
    return WAVEIN_NOERROR;
}

int CScriptedWaveIn::Reset() {
    State &s = *state_;
    int result = Stop();
    if (result != WAVEIN_NOERROR) return result;
    std::deque<WAVEHDR *> queued;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        queued.swap(s.queue);
    }
    for (WAVEHDR *header : queued) handBack(this, s.callback, s.instance, *s.script, header);
    return WAVEIN_NOERROR;
}

int CScriptedWaveIn::Close() {
    State &s = *state_;
    if (Stop() != WAVEIN_NOERROR) return WAVEIN_ERR_NOTOPEN;
    bool dropped;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // Buffers dropped here get neither WIM_DATA nor WHDR_DONE; call Reset first to have them
        // handed back. The device ends up closed even when WAVEIN_ERR_STILLQUEUED is returned.
        for (WAVEHDR *header : s.queue) header->dwFlags &= ~WHDR_INQUEUE;
        dropped = !s.queue.empty();
        s.script->queuedAtClose += static_cast<int>(s.queue.size());
        s.script->queued -= static_cast<int>(s.queue.size());
        s.queue.clear();
        s.open = false;
    }
    ++s.script->closes;
    if (s.callback) s.callback(this, WIM_CLOSE, s.instance, nullptr);
    return dropped ? WAVEIN_ERR_STILLQUEUED : WAVEIN_NOERROR;
}

// ---------------------------------------------------------------------------

ScopedWaveInScript::ScopedWaveInScript(std::shared_ptr<WaveInScript> script) {
    SetWaveInDeviceFactory([script]() -> std::unique_ptr<CWaveInDevice> {
        return std::make_unique<CScriptedWaveIn>(script);
    });
}

ScopedWaveInScript::~ScopedWaveInScript() { SetWaveInDeviceFactory(nullptr); }
