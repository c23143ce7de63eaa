// Speaker-model benchmark: training, scoring one model and 1,000 models, and
// loading 1,000 model files, on clustered random 12-dimensional data shaped
// like MFCC vectors (each speaker its own 16 clusters).
//
// Usage: bench_vq [models [repeats]]   (default 1000 models). With repeats,
// only the scoring against all models runs, that many times (for profilers).
// Prints figures; asserts nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <time.h>
#include <vector>

#include "fvector/distfunc.h"
#include "fvector/msindex.h"
#include "fvector/vptree.h"
#include "srmodel/cbscan.h"
#include "srmodel/errfunc.h"
#include "srmodel/idxerrfunc.h"
#include "srmodel/vq.h"
#include "srmodel/vq_internal.h"

namespace {

// The bounds check at the end of the one-model section passes kDim straight to distEuclidean,
// while the generated sets get it through fvsCreate, so both have to use this one constant.
constexpr int kDim = 12;
constexpr int kCodewords = 64;
constexpr int kTrainingVectors = 1499;  // 15 s of speech
constexpr int kUtteranceVectors = 499;  // 10 s of speech

using Clock = std::chrono::steady_clock;

// The steady clock never runs backwards, so the difference cannot be negative. The double-based
// duration keeps fractions of a millisecond, which matters because a single model's score is
// printed in microseconds.
double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// CPU time of this thread in ms: on a machine shared with other work the
// wall-clock figures include time spent waiting for the core.
double threadCpuMs() {
    // Seconds and nanoseconds are folded into one figure: 1 s and 500,000,000 ns give 1000 + 500 =
    // 1500 ms. Only differences between two readings taken on the same thread mean anything.
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Runs `f` `reps` times: the smallest and the median wall-clock time, and the
// smallest thread CPU time, in ms.
struct Timing {
    // All three are in milliseconds, and min and cpu may come from different repetitions because
    // each is minimised on its own.
    double min, median, cpu;
};
// Needs reps of at least 1, because front() on an empty vector is undefined; callers taking the
// count from the command line clamp it with std::max. Work that f hands to other threads would
// show in the wall time but not in the CPU figure.
Timing timeIt(int reps, const std::function<void()> &f) {
    std::vector<double> t;
    double cpu = 1e300;
    for (int r = 0; r < reps; ++r) {
        const auto t0 = Clock::now();
        const double c0 = threadCpuMs();
        f();
        // The CPU clock is read before the wall clock, and was started after it, so the CPU
        // interval lies inside the wall interval and the push_back is in neither.
        cpu = std::min(cpu, threadCpuMs() - c0);
        t.push_back(msSince(t0));
    }
    std::sort(t.begin(), t.end());
    // After the sort, index size / 2 is the middle element for odd counts (9 runs give index 4)
    // and the upper of the two middle ones for even counts (200 runs give index 100).
    return {t.front(), t[t.size() / 2], cpu};
}

struct Speaker {
    std::vector<std::vector<double>> centres;
};

// Centres are drawn with a standard deviation of 4, against 1 for the noise that speech() adds, so
// a speaker's clusters tend to stand apart. The generator is taken by reference and advances, so
// each call gives a different speaker.
Speaker makeSpeaker(std::mt19937 &rng) {
    std::normal_distribution<double> wide(0.0, 4.0);
    Speaker s;
    s.centres.assign(16, std::vector<double>(kDim));
    for (auto &c : s.centres)
        for (double &x : c) x = wide(rng);
    return s;
}

// Each vector is a randomly picked centre plus independent noise per dimension. Two calls for the
// same speaker therefore give different vectors from the same clusters, which is how the utterance
// relates to the first speaker's training data. The caller destroys the returned set.
FVectorSet speech(std::mt19937 &rng, const Speaker &s, int n) {
    std::normal_distribution<double> narrow(0.0, 1.0);
    // Both bounds are inclusive, hence the - 1: 16 centres give picks from 0 to 15.
    std::uniform_int_distribution<int> pick(0, static_cast<int>(s.centres.size()) - 1);
    FVectorSet set = fvsCreate(n, kDim);
    std::vector<double> v(kDim);
    for (int i = 0; i < n; ++i) {
        const auto &c = s.centres[pick(rng)];
        for (int m = 0; m < kDim; ++m) v[m] = c[m] + narrow(rng);
        // The buffer v is overwritten on the next pass, so this has to be the copying form of add.
        fvsAddVectorCopy(set, v.data());
    }
    return set;
}

// Running total that nothing resets automatically: timed runs through countingEuclidean add to it
// too, so it must be zeroed just before a pass whose calls are to be counted.
long long gDistanceCalls = 0;
double countingEuclidean(const double *a, const double *b, int dim, void *) {
    ++gDistanceCalls;
    return distEuclidean(a, b, dim, nullptr);
}

// The tree's own search, one vptNearest per vector (Euclidean inline).
double treeSearchMSE(const VpTree *tree, FVectorSet codebook, FVectorSet vectors) {
    const int n = fvsGetSize(vectors);
    double sum = 0.0;
    // Vectors in a set are numbered from 1, so the loop runs from 1 to n inclusive.
    for (int i = 1; i <= n; ++i) {
        double d = 0;
        vptNearest(tree, codebook, fvsGetVector(vectors, i), &d);
        // vptNearest yields a distance, so it is squared here for the mean: distances 3 and 4 over
        // two vectors add 9 / 2 + 16 / 2 = 12.5.
        sum += d * d / n;
    }
    return sum;
}

// Writes to a volatile cannot be dropped, which keeps the compiler from discarding a timed
// computation whose result is otherwise unused.
volatile double gSink;

}  // namespace

int main(int argc, char **argv) {
    // atoi gives 0 for text that is not a number, and the clamp turns that into 1, so element 0 of
    // speakers, trained and loaded always exists.
    const int models = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    // The fixed seed and single generator make the data repeatable between runs of one build.
    // Adding or reordering draws changes all data generated after that point.
    std::mt19937 rng(2024);
    std::printf("bench_vq: %d-dim clustered data, %d codewords, %d training vectors, %d-vector utterance, %d models\n",
                kDim, kCodewords, kTrainingVectors, kUtteranceVectors, models);
    std::printf("codebook scan kernel: %s\n\n", tarvex::codebookScanKind());

    VectorQuantizer q = vqCreate(nullptr);
    std::vector<Speaker> speakers;
    for (int s = 0; s < models; ++s) speakers.push_back(makeSpeaker(rng));
    FVectorSet utterance = speech(rng, speakers[0], kUtteranceVectors);

    // ---- training ------------------------------------------------------------
    std::vector<VqModel> trained(models, nullptr);
    std::vector<double> trainMs;
    for (int s = 0; s < models; ++s) {
        FVectorSet training = speech(rng, speakers[s], kTrainingVectors);
        // The clock starts after the training vectors are generated and stops before they are
        // destroyed, so only vqTrain is measured.
        const auto t0 = Clock::now();
        trained[s] = vqTrain(q, training, kCodewords);
        trainMs.push_back(msSince(t0));
        fvsDestroy(training);
    }
    std::sort(trainMs.begin(), trainMs.end());
    std::printf("training (vqTrain, 3 runs of 1 GLA iteration, index build): median %.3f ms, min %.3f ms per model\n",
                trainMs[trainMs.size() / 2], trainMs.front());

    // ---- one model -----------------------------------------------------------
    VqModel m0 = trained[0];
    const int reps = 200;
    const auto idx = timeIt(reps, [&] { gSink = vqMatch(q, m0, utterance); });
    const auto err = timeIt(reps, [&] { gSink = errMSE(m0->codebook, utterance, nullptr, nullptr); });
    const auto errPlain = timeIt(reps, [&] { gSink = errMSE(m0->codebook, utterance, countingEuclidean, nullptr); });
    // The cast is valid only while the model's index really is a VpTree; a different index type
    // behind the model would need a different route here.
    const VpTree *tree0 = reinterpret_cast<const VpTree *>(m0->index);
    const auto own = timeIt(reps, [&] { gSink = treeSearchMSE(tree0, m0->codebook, utterance); });
    // A second index over the same codebook, built with the counting distance so that searches
    // through the operations table can be counted. It is destroyed at the end of this section,
    // while the codebook still exists.
    MetricIndex counted = msiBuild(q->indexOps, m0->codebook, countingEuclidean, nullptr);
    const auto viaTable = timeIt(reps, [&] { gSink = idxMSE(m0->codebook, utterance, q->indexOps, counted); });

    // The timed runs above have already added to the counter, so it is cleared before each single
    // untimed pass. For example, 31,936 calls over 499 vectors print as 64.0 per vector.
    gDistanceCalls = 0;
    const double sIdx = idxMSE(m0->codebook, utterance, q->indexOps, counted);
    const double treePerVector = static_cast<double>(gDistanceCalls) / kUtteranceVectors;
    gDistanceCalls = 0;
    const double sErr = errMSE(m0->codebook, utterance, countingEuclidean, nullptr);
    const double plainPerVector = static_cast<double>(gDistanceCalls) / kUtteranceVectors;
    std::printf("\none model, %d vectors (score %.6f; idxMSE %s errMSE):\n", kUtteranceVectors, sIdx,
                sIdx == sErr && sIdx == vqMatch(q, m0, utterance) ? "==" : "!=");
    std::printf("  (wall median / min, thread CPU min, per call)\n");
    auto line = [](const char *what, const Timing &t, const char *note) {
        std::printf("  %-36s %7.1f / %7.1f us, cpu %7.1f us  %s\n", what, t.median * 1000, t.min * 1000, t.cpu * 1000,
                    note);
    };
    // One buffer serves all the rows: each note must be printed by line() before the next snprintf
    // overwrites it.
    char note[160];
    std::snprintf(note, sizeof note, "(%d distances per vector side by side; the tree settles the answer)", kCodewords);
    line("vqMatch = idxMSE (default)", idx, note);
    std::snprintf(note, sizeof note, "(%d distances per vector side by side)", kCodewords);
    line("errMSE (Euclidean)", err, note);
    std::snprintf(note, sizeof note, "(%.1f distance calls per vector)", plainPerVector);
    line("errMSE, distance through a pointer", errPlain, note);
    std::snprintf(note, sizeof note, "(%.1f distances per vector)", treePerVector);
    line("tree's own search (vptNearest)", own, note);
    std::snprintf(note, sizeof note, "(%.1f distance calls per vector)", treePerVector);
    line("idxMSE via msiNearest, fn pointer", viaTable, note);
    msiDestroy(q->indexOps, counted);
    {
        // How many vectors the build's bounds settle without walking the tree.
        const int K = fvsGetSize(m0->codebook);
        int sure = 0;
        for (int i = 1; i <= kUtteranceVectors; ++i) {
            const double *x = fvsGetVector(utterance, i);
            int arg = 0;
            double best = distEuclidean(fvsGetVector(m0->codebook, 1), x, kDim, nullptr);
            for (int k = 1; k < K; ++k) {
                const double d = distEuclidean(fvsGetVector(m0->codebook, k + 1), x, kDim, nullptr);
                // arg counts from 0 while fvsGetVector counts from 1, hence k + 1 above. The
                // strict comparison keeps the lowest index when two codewords are equally near.
                if (d < best) best = d, arg = k;
            }
            sure += vptSurelyVisited(*tree0, arg, best);
        }
        std::printf("  vectors settled by the tree's bounds in constant time: %d of %d\n", sure, kUtteranceVectors);
    }

    // ---- model files ---------------------------------------------------------
    char pattern[] = "/tmp/bench_vq-XXXXXX";
    const char *dir = mkdtemp(pattern);
    if (dir == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    std::vector<std::string> paths;
    for (int s = 0; s < models; ++s) {
        // The file number is the speaker's index, so loaded[s] corresponds to trained[s] and the
        // winner printed later is a speaker number.
        paths.push_back(std::string(dir) + "/speaker" + std::to_string(s) + ".mod");
        vqSaveModel(q, trained[s], paths.back().c_str());
    }
    std::vector<VqModel> loaded(models, nullptr);
    const auto t0 = Clock::now();
    const double c0 = threadCpuMs();
    for (int s = 0; s < models; ++s) loaded[s] = vqLoadModel(q, paths[s].c_str());
    const double loadMs = msSince(t0);
    const double loadCpu = threadCpuMs() - c0;
    int failed = 0;
    for (VqModel m : loaded) failed += m == nullptr;
    std::printf("\nloading %d model files (vqLoadModel, index rebuilt; files in the page cache): %.1f ms wall, %.1f ms cpu"
                " (%.3f ms per file)%s\n",
                models, loadMs, loadCpu, loadMs / models, failed ? " SOME FAILED" : "");

    // ---- all models ----------------------------------------------------------
    auto scoreAll = [&](const std::vector<VqModel> &ms) {
        // The lowest score wins and ties keep the earlier model: scores 5.2, 3.1, 3.1 give index
        // 1. If no score is below the starting value, the result stays -1.
        double best = 1e300;
        int bestIndex = -1;
        for (int s = 0; s < models; ++s) {
            const double score = vqMatch(q, ms[s], utterance);
            if (score < best) best = score, bestIndex = s;
        }
        return bestIndex;
    };
    int winner = -1;
    if (argc > 2) {
        const auto t = timeIt(std::max(1, std::atoi(argv[2])), [&] { winner = scoreAll(loaded); });
        std::printf("scoring against %d models: wall median %.1f ms, min %.1f ms, cpu min %.1f ms\n", models, t.median,
                    t.min, t.cpu);
        // Copies the pointer, not the model, so every call reads the same memory. Comparing this
        // with the run over distinct models shows what moving between models costs.
        std::vector<VqModel> same(models, loaded[0]);
        const auto t2 = timeIt(std::max(1, std::atoi(argv[2])), [&] { winner = scoreAll(same); });
        std::printf("scoring against one model %d times: wall median %.1f ms, min %.1f ms, cpu min %.1f ms\n", models,
                    t2.median, t2.min, t2.cpu);
        std::vector<VqModel> few(models);
        // Cycles through the first eight models; s % 8 never exceeds s, so this stays in range
        // with fewer than eight. With 1000 models each of the eight is scored 125 times.
        for (int s = 0; s < models; ++s) few[s] = loaded[s % 8];
        const auto t3 = timeIt(std::max(1, std::atoi(argv[2])), [&] { winner = scoreAll(few); });
        std::printf("scoring against 8 models %d times: wall median %.1f ms, min %.1f ms, cpu min %.1f ms\n", models / 8,
                    t3.median, t3.min, t3.cpu);
        return 0;
    }
    const auto all = timeIt(9, [&] { winner = scoreAll(loaded); });
    std::printf("\nscoring the utterance against %d loaded models (vqMatch each, one core):\n", models);
    std::printf("  (wall median / min, thread CPU min)\n");
    std::printf("  vqMatch, %-6s kernel:               %7.1f / %7.1f ms, cpu %7.1f ms (best match: speaker %d)\n",
                tarvex::codebookScanKind(), all.median, all.min, all.cpu, winner);
    for (const char *kind : {"avx2", "scalar"}) {
        // Kernels that cannot be selected are left out of the table. The selection outlasts the
        // loop body, which is why the default kernel is timed before this loop.
        if (!tarvex::selectCodebookScanKind(kind)) continue;
        const auto t = timeIt(3, [&] { winner = scoreAll(loaded); });
        std::printf("  vqMatch, %-6s kernel:               %7.1f / %7.1f ms, cpu %7.1f ms\n", kind, t.median, t.min,
                    t.cpu);
    }
    // Undoes the loop's last selection, which would otherwise stay in force for the rest of the
    // run.
    tarvex::selectCodebookScanKind("best");
    const auto ownAll = timeIt(3, [&] {
        for (int s = 0; s < models; ++s)
            gSink = treeSearchMSE(reinterpret_cast<const VpTree *>(loaded[s]->index), loaded[s]->codebook, utterance);
    });
    std::printf("  tree's own search, one per vector:     %7.1f / %7.1f ms, cpu %7.1f ms\n", ownAll.median, ownAll.min,
                ownAll.cpu);
    const auto plainAll = timeIt(3, [&] {
        for (int s = 0; s < models; ++s)
            gSink = errMSE(loaded[s]->codebook, utterance, countingEuclidean, nullptr);
    });
    std::printf("  plain loop, distance through pointer:  %7.1f / %7.1f ms, cpu %7.1f ms\n", plainAll.median,
                plainAll.min, plainAll.cpu);

    // The loaded models are separate objects from the trained ones, so both lists are released,
    // and before q because vqDestroyModel takes it as an argument.
    for (VqModel m : loaded) vqDestroyModel(q, m);
    for (VqModel m : trained) vqDestroyModel(q, m);
    std::filesystem::remove_all(dir);
    fvsDestroy(utterance);
    vqDestroy(q);
    return 0;
}
