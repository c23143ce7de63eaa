// Speaker-model benchmark: training, scoring one model and 1,000 models, and
// loading 1,000 model files, on clustered random 12-dimensional data shaped
// like MFCC vectors (each speaker its own 16 clusters).
//
// Usage: bench_vq [models]   (default 1000). Prints figures; asserts nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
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

constexpr int kDim = 12;
constexpr int kCodewords = 64;
constexpr int kTrainingVectors = 1499;  // 15 s of speech
constexpr int kUtteranceVectors = 499;  // 10 s of speech

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Runs `f` `reps` times and returns the smallest and the median time in ms.
struct Timing {
    double min, median;
};
Timing timeIt(int reps, const std::function<void()> &f) {
    std::vector<double> t;
    for (int r = 0; r < reps; ++r) {
        const auto t0 = Clock::now();
        f();
        t.push_back(msSince(t0));
    }
    std::sort(t.begin(), t.end());
    return {t.front(), t[t.size() / 2]};
}

struct Speaker {
    std::vector<std::vector<double>> centres;
};

Speaker makeSpeaker(std::mt19937 &rng) {
    std::normal_distribution<double> wide(0.0, 4.0);
    Speaker s;
    s.centres.assign(16, std::vector<double>(kDim));
    for (auto &c : s.centres)
        for (double &x : c) x = wide(rng);
    return s;
}

FVectorSet speech(std::mt19937 &rng, const Speaker &s, int n) {
    std::normal_distribution<double> narrow(0.0, 1.0);
    std::uniform_int_distribution<int> pick(0, static_cast<int>(s.centres.size()) - 1);
    FVectorSet set = fvsCreate(n, kDim);
    std::vector<double> v(kDim);
    for (int i = 0; i < n; ++i) {
        const auto &c = s.centres[pick(rng)];
        for (int m = 0; m < kDim; ++m) v[m] = c[m] + narrow(rng);
        fvsAddVectorCopy(set, v.data());
    }
    return set;
}

long long gDistanceCalls = 0;
double countingEuclidean(const double *a, const double *b, int dim, void *) {
    ++gDistanceCalls;
    return distEuclidean(a, b, dim, nullptr);
}

// The tree's own search, one vptNearest per vector (Euclidean inline).
double treeSearchMSE(const VpTree *tree, FVectorSet codebook, FVectorSet vectors) {
    const int n = fvsGetSize(vectors);
    double sum = 0.0;
    for (int i = 1; i <= n; ++i) {
        double d = 0;
        vptNearest(tree, codebook, fvsGetVector(vectors, i), &d);
        sum += d * d / n;
    }
    return sum;
}

volatile double gSink;

}  // namespace

int main(int argc, char **argv) {
    const int models = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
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
    const VpTree *tree0 = reinterpret_cast<const VpTree *>(m0->index);
    const auto own = timeIt(reps, [&] { gSink = treeSearchMSE(tree0, m0->codebook, utterance); });
    MetricIndex counted = msiBuild(q->indexOps, m0->codebook, countingEuclidean, nullptr);
    const auto viaTable = timeIt(reps, [&] { gSink = idxMSE(m0->codebook, utterance, q->indexOps, counted); });

    gDistanceCalls = 0;
    const double sIdx = idxMSE(m0->codebook, utterance, q->indexOps, counted);
    const double treePerVector = static_cast<double>(gDistanceCalls) / kUtteranceVectors;
    gDistanceCalls = 0;
    const double sErr = errMSE(m0->codebook, utterance, countingEuclidean, nullptr);
    const double plainPerVector = static_cast<double>(gDistanceCalls) / kUtteranceVectors;
    std::printf("\none model, %d vectors (score %.6f; idxMSE %s errMSE):\n", kUtteranceVectors, sIdx,
                sIdx == sErr && sIdx == vqMatch(q, m0, utterance) ? "==" : "!=");
    std::printf("  vqMatch/idxMSE (default)           %8.1f us  (all %d distances side by side, tree settles the answer)\n",
                idx.median * 1000, kCodewords);
    std::printf("  errMSE (Euclidean)                 %8.1f us  (%d distances per vector, side by side)\n",
                err.median * 1000, kCodewords);
    std::printf("  errMSE, distance through pointer   %8.1f us  (%.1f distance computations per vector)\n",
                errPlain.median * 1000, plainPerVector);
    std::printf("  tree's own search (vptNearest)     %8.1f us  (%.1f distance computations per vector)\n",
                own.median * 1000, treePerVector);
    std::printf("  idxMSE through msiNearest, fn ptr  %8.1f us  (%.1f distance computations per vector)\n",
                viaTable.median * 1000, treePerVector);
    msiDestroy(q->indexOps, counted);

    // ---- model files ---------------------------------------------------------
    char pattern[] = "/tmp/bench_vq-XXXXXX";
    const char *dir = mkdtemp(pattern);
    if (dir == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    std::vector<std::string> paths;
    for (int s = 0; s < models; ++s) {
        paths.push_back(std::string(dir) + "/speaker" + std::to_string(s) + ".mod");
        vqSaveModel(q, trained[s], paths.back().c_str());
    }
    std::vector<VqModel> loaded(models, nullptr);
    const auto t0 = Clock::now();
    for (int s = 0; s < models; ++s) loaded[s] = vqLoadModel(q, paths[s].c_str());
    const double loadMs = msSince(t0);
    int failed = 0;
    for (VqModel m : loaded) failed += m == nullptr;
    std::printf("\nloading %d model files (vqLoadModel, index rebuilt): %.1f ms (%.3f ms per file)%s\n", models, loadMs,
                loadMs / models, failed ? " SOME FAILED" : "");

    // ---- all models ----------------------------------------------------------
    auto scoreAll = [&](const std::vector<VqModel> &ms) {
        double best = 1e300;
        int bestIndex = -1;
        for (int s = 0; s < models; ++s) {
            const double score = vqMatch(q, ms[s], utterance);
            if (score < best) best = score, bestIndex = s;
        }
        return bestIndex;
    };
    int winner = -1;
    const auto all = timeIt(7, [&] { winner = scoreAll(loaded); });
    std::printf("\nscoring the utterance against %d loaded models (vqMatch each, one core):\n", models);
    std::printf("  %-8s kernel: median %7.1f ms, min %7.1f ms (best match: speaker %d)\n", tarvex::codebookScanKind(),
                all.median, all.min, winner);
    for (const char *kind : {"avx2", "scalar"}) {
        if (!tarvex::selectCodebookScanKind(kind)) continue;
        const auto t = timeIt(3, [&] { winner = scoreAll(loaded); });
        std::printf("  %-8s kernel: median %7.1f ms, min %7.1f ms\n", kind, t.median, t.min);
    }
    tarvex::selectCodebookScanKind("best");
    const auto ownAll = timeIt(3, [&] {
        for (int s = 0; s < models; ++s)
            gSink = treeSearchMSE(reinterpret_cast<const VpTree *>(loaded[s]->index), loaded[s]->codebook, utterance);
    });
    std::printf("  tree's own search per vector: median %7.1f ms, min %7.1f ms\n", ownAll.median, ownAll.min);
    const auto plainAll = timeIt(3, [&] {
        for (int s = 0; s < models; ++s)
            gSink = errMSE(loaded[s]->codebook, utterance, countingEuclidean, nullptr);
    });
    std::printf("  plain loop, distance through pointer: median %7.1f ms, min %7.1f ms\n", plainAll.median, plainAll.min);

    for (VqModel m : loaded) vqDestroyModel(q, m);
    for (VqModel m : trained) vqDestroyModel(q, m);
    std::filesystem::remove_all(dir);
    fvsDestroy(utterance);
    vqDestroy(q);
    return 0;
}
