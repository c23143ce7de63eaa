// Robust profile benchmark: feature extraction (reading the file included),
// enrollment from 30 s with simulated conditions, identification of 5 s
// against 1,000 speakers, and one real-time tick (1600 samples, 0.2 s)
// through a stream against 1,000 speakers.
//
// Usage: bench_robust [models]   (default 1000). The speech is a synthetic
// voiced signal (harmonics of a wandering pitch under syllable-rate
// loudness changes), written once to a temporary WAV file. Prints figures;
// asserts nothing.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <time.h>
#include <vector>

#include "audiostream/audiostream.h"
#include "robust/robust.h"
#include "robust/rpinternal.h"

namespace {

using Clock = std::chrono::steady_clock;

// CPU time of the calling thread alone, in milliseconds: seconds times 1e3 plus nanoseconds over
// 1e6. Work done on other threads would not be counted.
double threadCpuMs() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// All four figures are in milliseconds; min and median are wall clock.
struct Timing {
    double min, median, cpu, cpuMedian;
};
// Runs f reps times and keeps wall and CPU time of each run in separate lists. Both are sorted on
// their own, so the smallest wall time and the smallest CPU time may come from different runs.
// reps must be at least 1, since front() is read without a check.
Timing timeIt(int reps, const std::function<void()> &f) {
    std::vector<double> t, c;
    for (int r = 0; r < reps; ++r) {
        const auto t0 = Clock::now();
        // The CPU clock is read inside the wall-clock interval, so the wall time also covers the
        // two CPU clock reads.
        const double c0 = threadCpuMs();
        f();
        c.push_back(threadCpuMs() - c0);
        t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(t.begin(), t.end());
    std::sort(c.begin(), c.end());
    // With an even count this takes the upper of the two middle values: 20 runs give index 10, the
    // 11th smallest.
    return {t.front(), t[t.size() / 2], c.front(), c[c.size() / 2]};
}

// A voiced signal of `seconds` at 8 kHz; `voice` shifts pitch and timbre.
std::vector<double> voice(double seconds, int voice) {
    const int n = static_cast<int>(seconds * 8000);
    std::vector<double> x(n);
    double phase = 0.0;
    // The seed depends on the voice number only, so a voice gives the same samples on every run.
    unsigned noise = 12345u + voice;
    for (int i = 0; i < n; ++i) {
        const double t = i / 8000.0;
        // Voice 0 wanders between 80 and 120 Hz, voice 1 between 95 and 135 Hz.
        const double f0 = 100.0 + (15 * voice) % 80 + 20.0 * std::sin(2 * M_PI * 0.7 * t);
        // Phase is summed sample by sample because f0 changes; computing it as f0 times t would
        // distort the pitch.
        phase += 2 * M_PI * f0 / 8000.0;
        double s = 0.0;
        // Harmonics stop below 3900 Hz to stay under the 4000 Hz limit of 8 kHz sound. At f0 = 135
        // the last one is h = 28 (3780 Hz), as 29 would reach 3915.
        for (int h = 1; h <= 30 && h * f0 < 3900; ++h)
            s += std::sin(h * phase) / h * (1.0 + 0.8 * std::sin(h * (0.3 + 0.05 * voice) + t));
        // Half a sine at 2 Hz: 0.25 s of voice, then 0.25 s with only the noise left.
        const double env = std::max(0.0, std::sin(2 * M_PI * 2.0 * t));
        // The unsigned product wraps by design. The top 24 bits, scaled to 0..1 and centred, give
        // noise of at most 15 either way.
        noise = noise * 1664525u + 1013904223u;
        x[i] = 3000.0 * env * s + 30.0 * ((noise >> 8) / 16777216.0 - 0.5);
    }
    return x;
}

// Results are stored here because a volatile write cannot be dropped, which keeps the timed work
// in use.
volatile double gSink;

}  // namespace

int main(int argc, char **argv) {
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    RpConfig config = rpDefaultConfig();
    RpProfile profile = rpCreate(&config);
    const int dim = rpGetDimension(profile);
    std::printf("bench_robust: %d-dim features, %d codewords, %d simulated conditions, %d models, %s distance kernels\n",
                dim, config.codebookSize, config.conditions, count, tarvex::robust::distanceKernelKind());

    // 1. Features of a 60 s file, reading included.
    const std::vector<double> minute = voice(60.0, 0);
    const std::string wav = (std::filesystem::temp_directory_path() / "bench_robust.wav").string();
    {
        AudioStreamInfo info{};
        info.format = 0x010002;  // WAV, 16-bit PCM
        info.channels = 1;
        info.sampleRate = 8000;
        AudioStream s = asOpen(AS_TYPE_FILE, AS_MODE_WRITE, &info, wav.c_str());
        std::vector<short> pcm(minute.size());
        for (size_t i = 0; i < minute.size(); ++i) pcm[i] = static_cast<short>(std::clamp(minute[i], -32768.0, 32767.0));
        asWrite(s, pcm.data(), static_cast<int>(pcm.size()));
        asClose(s);
    }
    const long frames = 1 + (static_cast<long>(minute.size()) - config.frameLength) / config.frameShift;
    Timing t = timeIt(5, [&] {
        int n = 0;
        double *x = rpReadSamples(profile, wav.c_str(), &n);
        FVectorSet f = rpExtract(profile, x, n);
        gSink = fvsGetSize(f);
        fvsDestroy(f);
        rpFreeSamples(x);
    });
    std::printf("features, 60 s WAV read + extracted (%ld frames): %.1f ms (median %.1f, cpu %.1f)"
                " = %.0f frames/s (%.0f by cpu time)\n",
                frames, t.min, t.median, t.cpu, frames / (t.min / 1000.0), frames / (t.cpu / 1000.0));
    std::filesystem::remove(wav);

    // 2. Enrollment from 30 s, simulated conditions included.
    const std::vector<double> enrollSpeech(minute.begin(), minute.begin() + 240000);
    RpModel model = nullptr;
    t = timeIt(5, [&] {
        rpDestroyModel(model);
        model = rpEnroll(profile, enrollSpeech.data(), static_cast<int>(enrollSpeech.size()));
    });
    std::printf("enroll 30 s (%d conditions): %.1f ms (median %.1f, cpu %.1f)\n", config.conditions, t.min,
                t.median, t.cpu);

    // The other speakers: quick models of other voices (one GLA pass per
    // size; scoring time depends only on the codebook's size).
    RpConfig quick = config;
    quick.maxIterations = 1;
    quick.conditions = 0;
    RpProfile quickProfile = rpCreate(&quick);
    std::vector<RpModel> models{model};
    {
        const std::vector<double> x = voice(10.0, 1);
        FVectorSet base = rpExtract(quickProfile, x.data(), static_cast<int>(x.size()));
        const int n = fvsGetSize(base);
        unsigned r = 777u;
        std::vector<double> offset(dim), v(dim);
        for (int i = 1; i < count; ++i) {
            for (double &o : offset) {
                r = r * 1664525u + 1013904223u;
                o = ((r >> 8) / 16777216.0 - 0.5);
            }
            FVectorSet f = fvsCreate(n, dim);
            for (int k = 1; k <= n; ++k) {
                const double *b = fvsGetVector(base, k);
                for (int d = 0; d < dim; ++d) v[d] = b[d] + offset[d];
                fvsAddVectorCopy(f, v.data());
            }
            models.push_back(rpTrain(quickProfile, f));
            fvsDestroy(f);
        }
        fvsDestroy(base);
    }

    // 3. Identification of 5 s against every model.
    const std::vector<double> test(minute.begin() + 280000, minute.begin() + 320000);
    std::vector<double> scores(models.size());
    t = timeIt(7, [&] {
        FVectorSet f = rpExtract(profile, test.data(), static_cast<int>(test.size()));
        rpScoreModels(profile, models.data(), static_cast<int>(models.size()), f, scores.data());
        gSink = *std::min_element(scores.begin(), scores.end());
        fvsDestroy(f);
    });
    std::printf("identify 5 s against %zu models: %.1f ms (median %.1f, cpu %.1f)\n", models.size(), t.min,
                t.median, t.cpu);

    // 4. One real-time tick: 1600 samples through a stream, scored against
    // every model.
    RpStream stream = rpStreamCreate(profile);
    size_t at = 0;
    for (; at + 1600 <= 80000; at += 1600) fvsDestroy(rpStreamFeed(stream, minute.data() + at, 1600));
    t = timeIt(20, [&] {
        if (at + 1600 > minute.size()) at = 0;
        FVectorSet f = rpStreamFeed(stream, minute.data() + at, 1600);
        at += 1600;
        if (fvsGetSize(f) > 0)
            rpScoreModels(profile, models.data(), static_cast<int>(models.size()), f, scores.data());
        fvsDestroy(f);
    });
    std::printf("real-time tick (0.2 s) against %zu models: %.2f ms (median %.2f; cpu min %.2f, median %.2f)\n",
                models.size(), t.min, t.median, t.cpu, t.cpuMedian);

    rpStreamDestroy(stream);
    for (RpModel m : models) rpDestroyModel(m);
    rpDestroy(quickProfile);
    rpDestroy(profile);
    return 0;
}
