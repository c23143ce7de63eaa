// Whole-file loading at a chosen rate: any libsndfile format, channels mixed
// down, rate conversion by soxr.
#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "audiostream/audiostream.h"
#include "errors/report.h"

using namespace tarvex;

namespace {

constexpr int kMinRate = 1000;
constexpr int kMaxRate = 384000;
constexpr sf_count_t kBlockFrames = 4096;

std::string detailFor(const char *path, const char *reason) { return std::string(path) + ": " + reason; }

// A growing array of samples in malloc'd memory, so that a file read at the
// rate asked for is handed to the caller as it is, without a copy (every
// fresh page of a large array costs a fault; one array, not two).
struct Samples {
    double *data = nullptr;
    size_t count = 0, room = 0;
    ~Samples() { std::free(data); }
    bool reserve(size_t n) {
        if (n <= room) return true;
        double *more = static_cast<double *>(std::realloc(data, n * sizeof(double)));
        if (more == nullptr) return false;
        data = more;
        room = n;
        return true;
    }
    double *release() {
        double *d = data;
        data = nullptr;
        count = room = 0;
        return d;
    }
};

// Reads every frame as doubles and mixes the channels down; false when a
// read error leaves the file unread (libsndfile's text in `reason`) or
// memory runs out (`reason` empty).
bool readMono(SNDFILE *file, int channels, sf_count_t frames, Samples &mono, std::string &reason) {
    std::vector<double> block(static_cast<size_t>(kBlockFrames) * channels);
    if (frames > 0 && frames < SF_COUNT_MAX && !mono.reserve(static_cast<size_t>(frames))) return false;
    for (;;) {
        sf_count_t got = sf_readf_double(file, block.data(), kBlockFrames);
        if (got <= 0) break;
        const size_t need = mono.count + static_cast<size_t>(got);
        if (need > mono.room && !mono.reserve(std::max(need, mono.room + mono.room / 2))) return false;
        for (sf_count_t f = 0; f < got; ++f) {
            double sum = 0.0;
            for (int c = 0; c < channels; ++c) sum += block[f * channels + c];
            // libsndfile normalises to -1..1; the classic engine works on the
            // 16-bit integer scale.
            mono.data[mono.count++] = sum / channels * 32768.0;
        }
        if (got < kBlockFrames) break;
    }
    if (sf_error(file) != SF_ERR_NO_ERROR && mono.count == 0) {
        reason = sf_strerror(file);
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

double *asLoadSamples(const char *path, int rate, int *count) {
    if (path == nullptr || count == nullptr || rate < kMinRate || rate > kMaxRate)
        return TVX_FAIL(kErrParam, path, nullptr);
    *count = 0;

    SF_INFO info = {};
    SNDFILE *file = sf_open(path, SFM_READ, &info);
    if (file == nullptr) return TVX_FAIL(kErrOpenFile, detailFor(path, sf_strerror(nullptr)).c_str(), nullptr);
    if (info.channels < 1 || info.samplerate < 1) {
        sf_close(file);
        return TVX_FAIL(kErrLoadFile, detailFor(path, "no channels or no sample rate").c_str(), nullptr);
    }
    // Floating-point files may exceed full scale; keep what they hold.
    sf_command(file, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);

    Samples mono;
    std::string reason;
    bool ok;
    try {
        ok = readMono(file, info.channels, info.frames, mono, reason);
    } catch (const std::bad_alloc &) {
        ok = false;
        reason.clear();
    }
    sf_close(file);
    if (!ok && reason.empty()) return TVX_FAIL(kErrMemory, path, nullptr);
    if (!ok) return TVX_FAIL(kErrLoadFile, detailFor(path, reason.c_str()).c_str(), nullptr);
    if (mono.count == 0) return TVX_FAIL(kErrLoadFile, detailFor(path, "the file holds no samples").c_str(), nullptr);

    size_t outCount = mono.count;
    double *out = nullptr;
    if (info.samplerate == rate) {
        out = mono.release();
    } else {
        const double ratio = static_cast<double>(rate) / info.samplerate;
        const size_t room = static_cast<size_t>(std::ceil(mono.count * ratio)) + 1;
        out = static_cast<double *>(std::malloc(room * sizeof(double)));
        if (out == nullptr) return TVX_FAIL(kErrMemory, path, nullptr);
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        size_t done = 0;
        soxr_error_t err = soxr_oneshot(info.samplerate, rate, 1, mono.data, mono.count, nullptr, out, room,
                                        &done, &io, &quality, &runtime);
        if (err != nullptr) {
            std::free(out);
            return TVX_FAIL(kErrLoadFile, detailFor(path, err).c_str(), nullptr);
        }
        outCount = done;
        if (outCount == 0) {
            std::free(out);
            return TVX_FAIL(kErrLoadFile, detailFor(path, "the file holds no samples").c_str(), nullptr);
        }
    }
    if (outCount > static_cast<size_t>(INT32_MAX)) {
        std::free(out);
        return TVX_FAIL(kErrLoadFile, detailFor(path, "more samples than a count can hold").c_str(), nullptr);
    }
    *count = static_cast<int>(outCount);
    return out;
}

void asFreeSamples(double *samples) { std::free(samples); }

}  // extern "C"
