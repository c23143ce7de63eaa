// MFCC extraction speed in the application's setting: 12 coefficients from 27
// mel filters over 240-sample frames at 8000 Hz, frames 160 samples apart.
// Prints frames per second on one core, the time to turn a 30 s recording into
// vectors, and the same for a one-hour 16-bit WAV file read through the audio
// stream (made in a temporary folder and removed at the end).
//
//   bench_mfcc [--quick]     --quick: a one-minute file instead of one hour
#include <algorithm>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <sndfile.h>

#include "audiostream/audiostream.h"
#include "dsp/mfcc.h"
#include "fvector/fvector.h"

namespace {

constexpr int kRate = 8000;
constexpr int kFrame = 240;
constexpr int kStep = 160;
constexpr int kCoefficients = 12;

// Wall-clock time and the CPU time of this (only) thread: on a busy machine
// the CPU time shows what one core does, the wall clock what the user waits.
struct Stamp {
    double wall, cpu;
};

Stamp now() {
    timespec w{}, c{};
    clock_gettime(CLOCK_MONOTONIC, &w);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c);
    return {w.tv_sec + w.tv_nsec * 1e-9, c.tv_sec + c.tv_nsec * 1e-9};
}

Stamp since(const Stamp &a) {
    Stamp b = now();
    return {b.wall - a.wall, b.cpu - a.cpu};
}

// The median run by wall clock, and the fastest CPU time of all runs.
struct Runs {
    std::vector<Stamp> all;
    void add(Stamp s) { all.push_back(s); }
    double medianWall() {
        std::vector<double> w;
        for (const Stamp &s : all) w.push_back(s.wall);
        std::sort(w.begin(), w.end());
        return w[w.size() / 2];
    }
    double bestCpu() {
        double best = 1e300;
        for (const Stamp &s : all) best = std::min(best, s.cpu);
        return best;
    }
};

MfccProcessor makeProcessor() {
    MfccConfig cfg{};
    cfg.coefficients = kCoefficients;
    cfg.filters = 27;
    cfg.frameLength = kFrame;
    cfg.sampleRate = kRate;
    MfccProcessor p = mfccCreate(&cfg);
    if (p == nullptr) {
        std::fprintf(stderr, "mfccCreate failed\n");
        std::exit(1);
    }
    return p;
}

// Speech-like test signal: a few drifting harmonics, noise and pauses.
std::vector<short> makeSignal(long samples, unsigned seed) {
    std::vector<short> out(samples);
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 300.0);
    double phase = 0.0;
    for (long i = 0; i < samples; ++i) {
        double t = static_cast<double>(i) / kRate;
        double f0 = 120.0 + 40.0 * std::sin(2 * M_PI * 0.3 * t);
        phase += 2 * M_PI * f0 / kRate;
        double voiced = 0.0;
        for (int h = 1; h <= 6; ++h) voiced += std::sin(h * phase) * 3000.0 / h;
        double envelope = std::fmod(t, 2.0) < 1.6 ? 1.0 : 0.05;
        double v = envelope * voiced + noise(rng);
        out[i] = static_cast<short>(std::clamp(v, -32768.0, 32767.0));
    }
    return out;
}

// Every vector of a recording in memory, as the application's engine makes
// them: one frame every 160 samples into a vector set.
int extractAll(MfccProcessor p, const std::vector<double> &samples) {
    FVectorSet set = fvsCreate(0, kCoefficients);
    std::vector<double> frame(kFrame);
    for (size_t pos = 0; pos + kFrame <= samples.size(); pos += kStep) {
        std::copy_n(samples.begin() + pos, kFrame, frame.begin());
        fvsAddVector(set, mfccExtractVector(p, frame.data(), kFrame));
    }
    int n = fvsGetSize(set);
    fvsDestroy(set);
    return n;
}

// The whole file through the audio stream, read in blocks and cut into
// frames as the samples arrive; the vectors go into a set.
int extractFile(MfccProcessor p, const std::string &path) {
    AudioStreamInfo info{};
    AudioStream s = asOpen(0, 0, &info, path.c_str());
    if (s == nullptr) return -1;
    FVectorSet set = fvsCreate(0, kCoefficients);
    std::vector<short> block(16000);
    std::vector<double> pending;
    pending.reserve(block.size() + kFrame);
    std::vector<double> frame(kFrame);
    size_t pos = 0;
    while (!asEndOfStream(s)) {
        int got = asRead(s, block.data(), static_cast<int>(block.size()));
        if (got <= 0) break;
        pending.insert(pending.end(), block.begin(), block.begin() + got);
        for (; pos + kFrame <= pending.size(); pos += kStep) {
            std::copy_n(pending.begin() + pos, kFrame, frame.begin());
            fvsAddVector(set, mfccExtractVector(p, frame.data(), kFrame));
        }
        pending.erase(pending.begin(), pending.begin() + pos);
        pos = 0;
    }
    asClose(s);
    int n = fvsGetSize(set);
    fvsDestroy(set);
    return n;
}

void writeWav(const std::string &path, const std::vector<short> &samples) {
    AudioStreamInfo info{};
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    info.channels = 1;
    info.sampleRate = kRate;
    AudioStream s = asOpen(0, 1, &info, path.c_str());
    if (s == nullptr || asWrite(s, samples.data(), static_cast<int>(samples.size())) != static_cast<int>(samples.size())) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    asClose(s);
}

}  // namespace

int main(int argc, char **argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    MfccProcessor p = makeProcessor();

    // 1. Frames per second, extraction alone (vector made and released).
    {
        std::vector<short> sig = makeSignal(kRate * 10, 1);
        std::vector<std::vector<double>> frames;
        for (size_t pos = 0; pos + kFrame <= sig.size(); pos += kStep) {
            frames.emplace_back(sig.begin() + pos, sig.begin() + pos + kFrame);
        }
        const long total = quick ? 100000 : 1000000;
        Runs runs;
        for (int run = 0; run < 5; ++run) {
            Stamp t0 = now();
            for (long i = 0; i < total; ++i) fvDestroy(mfccExtractVector(p, frames[i % frames.size()].data(), kFrame));
            runs.add(since(t0));
        }
        double cpu = runs.bestCpu(), wall = runs.medianWall();
        std::printf("extraction alone:   %.0f frames/s on one core (%.3f us per frame, CPU time, best of 5 runs "
                    "of %ld frames); wall clock median %.0f frames/s\n",
                    total / cpu, cpu / total * 1e6, total, total / wall);
    }

    // 2. A 30 s recording in memory: 240000 samples, 1499 vectors.
    {
        std::vector<short> sig = makeSignal(240000, 2);
        std::vector<double> samples(sig.begin(), sig.end());
        Runs runs;
        int n = 0;
        for (int run = 0; run < 21; ++run) {
            Stamp t0 = now();
            n = extractAll(p, samples);
            runs.add(since(t0));
        }
        double cpu = runs.bestCpu(), wall = runs.medianWall();
        std::printf("30 s recording:     %d vectors in %.2f ms CPU (best of 21), real-time factor %.1e, "
                    "%.0f frames/s; wall clock median %.2f ms\n",
                    n, cpu * 1e3, cpu / 30.0, n / cpu, wall * 1e3);
    }

    // 3. A WAV file read through the audio stream.
    {
        const long seconds_ = quick ? 60 : 3600;
        std::string pattern = (std::filesystem::temp_directory_path() / "bench_mfcc_XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            return 1;
        }
        std::filesystem::path dir = pattern;
        std::string path = (dir / "speech.wav").string();
        writeWav(path, makeSignal(seconds_ * kRate, 3));
        Runs runs;
        int n = 0;
        for (int run = 0; run < 5; ++run) {
            Stamp t0 = now();
            n = extractFile(p, path);
            runs.add(since(t0));
        }
        std::filesystem::remove_all(dir);
        double cpu = runs.bestCpu(), wall = runs.medianWall();
        std::printf("%ld s WAV file:   %d vectors, reading included, in %.3f s CPU (best of 5): %.0f frames/s, "
                    "real-time factor %.1e; wall clock median %.3f s = %.0f frames/s\n",
                    seconds_, n, cpu, n / cpu, cpu / seconds_, wall, n / wall);
    }
    mfccDestroy(p);
    return 0;
}
