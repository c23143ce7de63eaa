/*
 * Pulls samples from a player's fill callback on a thread and keeps them in the script, as a sound
 * card would take them. Start begins the thread, Pause and Close join it, and a block that comes
 * back short ends the playing and calls done from that thread. After that Start does nothing until
 * the device is closed and opened again.
 */
#include "ScriptedWaveOut.h"

#include <chrono>
#include <thread>

std::vector<int16_t> WaveOutScript::Played() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return played_;
}

void WaveOutScript::Append(const int16_t *samples, long n) {
    std::lock_guard<std::mutex> lock(mutex_);
    played_.insert(played_.end(), samples, samples + n);
}

void WaveOutScript::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    played_.clear();
}

struct CScriptedWaveOut::State {
    std::shared_ptr<WaveOutScript> script;
    WaveOutFillFn fill;
    WaveOutDoneFn done;
    long rate = 8000;
    bool open = false;
    bool ended = false;
    std::atomic<bool> running{false};
    std::thread thread;

    void Run() {
        std::vector<int16_t> block;
        auto next = std::chrono::steady_clock::now();
        while (running) {
            const int n = script->blockSamples.load();
            block.assign(static_cast<size_t>(n), 0);
            long got = fill(block.data(), n);
            if (got < 0) got = 0;
            script->Append(block.data(), got);
            // With blocks of 80, 200 samples end in a third block of 40, while 160 need a third,
            // empty pull to show the end. done runs on this thread, so it must not call Pause or
            // Close, which join it.
            if (got < n) {
                ended = true;
                running = false;
                if (done) done();
                return;
            }
            if (script->realTime) {
                // 80 samples at 8000 Hz add 10000 microseconds. Sleeping until a running deadline
                // keeps the time spent in fill from slowing the pace.
                next += std::chrono::microseconds(1000000LL * n / rate);
                std::this_thread::sleep_until(next);
            }
        }
    }

    // Waits for the block under way, its sleep included, so no fill call is still running once
    // Pause or Close returns.
    void Halt() {
        running = false;
        if (thread.joinable()) thread.join();
    }
};

CScriptedWaveOut::CScriptedWaveOut(std::shared_ptr<WaveOutScript> script)
    : state_(std::make_unique<State>()) {
    state_->script = std::move(script);
}

CScriptedWaveOut::~CScriptedWaveOut() {
    if (state_->open) Close();
    state_->Halt();
}

int CScriptedWaveOut::Open(const WAVEFORMATEX &format, WaveOutFillFn fill, WaveOutDoneFn done) {
    if (state_->open) return WAVEIN_ERR_ALREADYOPEN;
    if (format.wBitsPerSample != 16) return WAVEIN_ERR_BADFORMAT;
    if (int code = state_->script->openError.load()) return code;
    state_->fill = std::move(fill);
    state_->done = std::move(done);
    state_->rate = format.nSamplesPerSec;
    state_->open = true;
    state_->ended = false;
    state_->script->rate = static_cast<int>(format.nSamplesPerSec);
    ++state_->script->opens;
    return WAVEIN_NOERROR;
}

int CScriptedWaveOut::Start() {
    if (!state_->open) return WAVEIN_ERR_NOTOPEN;
    if (state_->ended || state_->running) return WAVEIN_NOERROR;
    // Assigning to a std::thread that is still joinable would end the program.
    if (state_->thread.joinable()) state_->thread.join();
    state_->running = true;
    ++state_->script->starts;
    state_->thread = std::thread([s = state_.get()] { s->Run(); });
    return WAVEIN_NOERROR;
}

int CScriptedWaveOut::Pause() {
    if (!state_->open) return WAVEIN_ERR_NOTOPEN;
    ++state_->script->pauses;
    state_->Halt();
    return WAVEIN_NOERROR;
}

int CScriptedWaveOut::Close() {
    if (!state_->open) return WAVEIN_ERR_NOTOPEN;
    state_->Halt();
    state_->open = false;
    ++state_->script->closes;
    return WAVEIN_NOERROR;
}

std::string CScriptedWaveOut::GetErrorText(int code) const {
    if (code == state_->script->openError.load()) return state_->script->openText;
    return "Scripted output error " + std::to_string(code);
}

ScopedWaveOutScript::ScopedWaveOutScript(std::shared_ptr<WaveOutScript> script) {
    SetWaveOutDeviceFactory([script] { return std::make_unique<CScriptedWaveOut>(script); });
}

ScopedWaveOutScript::~ScopedWaveOutScript() { SetWaveOutDeviceFactory(nullptr); }
