// The vector quantizer: configuration, training by repeated GLA runs, scoring,
// and the model file.
#include "srmodel/vq.h"

#include <cfloat>
#include <cstdlib>
#include <ctime>
#include <new>
#include <vector>

#include "errors/report.h"
#include "fvector/fvset.h"
#include "fvector/vptree.h"
#include "srmodel/vq_internal.h"

using tarvex::kErrMemory;
using tarvex::kErrParam;

namespace {

constexpr int kDefaultRuns = 3;

// Reads the quantizer's distance and distortions, so vqCreate calls it only after the
// configuration has been applied.
GlaParams defaultGlaParams(const VectorQuantizerRec &q) {
    GlaParams p{};
    p.maxIterations = 100;
    p.threshold = 0.00001;
    p.distance = q.distance;
    // The two choices differ in one bit: 1 + 2 + 4 + 8 = 15 stops glaRun after one iteration, 1 +
    // 2 + 8 = 11 lets it evaluate and go on. A null distortion in the second case makes glaRun use
    // errMSE.
    if ((q.glaFlagChoice & 1) != 0) {
        p.flags = GLA_FLAG_DISTANCE | GLA_FLAG_DISTORTION | GLA_FLAG_NO_DISTORTION | GLA_FLAG_QUANTIZER;
        p.indexedDistortion = q.indexedDistortion;
    } else {
        p.flags = GLA_FLAG_DISTANCE | GLA_FLAG_DISTORTION | GLA_FLAG_QUANTIZER;
        p.distortion = q.distortion;
    }
    return p;
}

// A vector number 1..n from the process's generator: rand() % n + 1, or two
// draws joined where one cannot reach every vector (RAND_MAX is 32767 with
// the Windows C library).
int drawVectorNumber(int n) {
    // One draw gives 0..RAND_MAX, so its remainder can reach every number as long as n - 1 is
    // within that range.
    if (n - 1 <= RAND_MAX) return std::rand() % n + 1;
    // The first draw becomes the high digit in base RAND_MAX + 1. With RAND_MAX 32767 and n =
    // 40000, draws 1 and 5 give 32768 + 5 = 32773, hence vector 32774. Separate statements fix
    // which draw is the high one.
    const long long first = std::rand();
    const long long wide = first * (static_cast<long long>(RAND_MAX) + 1) + std::rand();
    return static_cast<int>(wide % n) + 1;
}

}  // namespace

int vqRandomCodebook(FVectorSet codebook, FVectorSet vectors, int K) {
    if (codebook == nullptr || vectors == nullptr || K <= 0) return TVX_FAIL(kErrParam, nullptr, 0);
    const int n = fvsGetSize(vectors);
    if (n <= 0) return TVX_FAIL(kErrParam, nullptr, 0);
    std::vector<int> chosen;
    try {
        chosen.reserve(K);
    } catch (const std::bad_alloc &) {
        return TVX_FAIL(kErrMemory, nullptr, 0);
    }
    // A repeated number is thrown away and drawn again; since n > K, an unused number is always
    // left. With K = 3 the draws 7, 7, 2, 9 choose 7, 2, 9. Only the numbers are distinct: equal
    // training vectors can still give equal codewords.
    if (n > K) {
        while (static_cast<int>(chosen.size()) < K) {
            const int candidate = drawVectorNumber(n);
            bool taken = false;
            for (int c : chosen) {
                if (c == candidate) {
                    taken = true;
                    break;
                }
            }
            if (!taken) chosen.push_back(candidate);
        }
    } else {
        // Too few vectors for K distinct picks: with n = 2 and K = 4 this takes 1 and 2, then two
        // random repeats. vqTrainGla asks for more than K vectors and so does not come here.
        for (int i = 1; i <= n; ++i) chosen.push_back(i);
        for (int i = n; i < K; ++i) chosen.push_back(drawVectorNumber(n));
    }
    // A failed copy leaves the codewords added so far in the codebook; vqTrainGla then destroys
    // it.
    for (int number : chosen) {
        if (fvsAddVectorCopy(codebook, fvsGetVector(vectors, number)) == 0) return 0;
    }
    return 1;
}

FVectorSet vqTrainGla(VectorQuantizer q, FVectorSet vectors, int K) {
    if (q == nullptr || vectors == nullptr || K <= 2) return TVX_FAIL(kErrParam, nullptr, FVectorSet{});
    const int dim = fvsGetVectorSize(vectors);
    if (q->runs < 1 || dim < 1 || fvsGetSize(vectors) <= K) return TVX_FAIL(kErrParam, nullptr, FVectorSet{});
    // A NaN or an infinity would make a codeword that no model file holds.
    if (!tarvex::fvsAllFinite(vectors))
        return TVX_FAIL(kErrParam, "a training value is not a finite number", FVectorSet{});

    // Seeded once, before the loop, so that later runs continue the sequence. Seeding inside it
    // would give runs within the same second the same starting codebook.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    FVectorSet best = nullptr;
    double bestDistortion = DBL_MAX;
    for (int run = 1; run <= q->runs; ++run) {
        FVectorSet codebook = fvsCreate(K, dim);
        if (codebook == nullptr) {
            fvsDestroy(best);
            return TVX_FAIL(tarvex::kErrVectorSetCreate, nullptr, FVectorSet{});
        }
        if (vqRandomCodebook(codebook, vectors, K) == 0) {
            fvsDestroy(codebook);
            fvsDestroy(best);
            return TVX_FAIL(tarvex::kErrRandomCodebook, nullptr, FVectorSet{});
        }
        double distortion = 0.0;
        if (glaRun(codebook, vectors, q->glaParams, &distortion) == 0) {
            fvsDestroy(codebook);
            fvsDestroy(best);
            return TVX_FAIL(tarvex::kErrGla, nullptr, FVectorSet{});
        }
        // The first run must be taken unconditionally: without evaluation its distortion is
        // DBL_MAX, which is not below the initial bestDistortion, and best would stay null. The
        // strict comparison keeps the earlier run on ties: distortions 5, 3, 3 keep run 2. At most
        // one finished codebook is held between runs.
        if (run == 1 || distortion < bestDistortion) {
            fvsDestroy(best);
            best = codebook;
            bestDistortion = distortion;
        } else {
            fvsDestroy(codebook);
        }
    }
    return best;
}

VqConfig vqDefaultConfig(void) {
    // Members not set here stay null, and vqCreate or vqMatch puts the default in their place. The
    // values set here must match those at the top of vqCreate.
    VqConfig c{};
    c.kind = 1;
    c.useIndex = 1;
    c.indexedDistortion = idxMSE;
    c.glaFlagChoice = 1;
    c.runs = kDefaultRuns;
    return c;
}

VectorQuantizer vqCreate(const VqConfig *config) {
    auto *q = new (std::nothrow) VectorQuantizerRec{};
    if (q == nullptr) return TVX_FAIL(kErrMemory, nullptr, VectorQuantizer{});
    q->kind = 1;
    q->useIndex = 1;
    q->distance = distEuclidean;
    q->distanceUser = nullptr;
    q->distortion = nullptr;
    q->indexedDistortion = idxMSE;
    q->glaFlagChoice = 1;
    q->runs = kDefaultRuns;
    q->train = vqTrainGla;
    if (config != nullptr) {
        q->kind = config->kind;
        q->glaFlagChoice = config->glaFlagChoice;
        // Any value but 0 switches the index on, here, in vqMatch and in
        // vqLoadModel alike.
        q->useIndex = config->useIndex != 0 ? 1 : 0;
        // Only 0 means the default. A negative number is stored as given and makes vqTrainGla
        // refuse the training.
        if (config->runs != 0) q->runs = config->runs;
        if (config->distance != nullptr) q->distance = config->distance;
        // Only the scoring function of the chosen mode is taken over. It may be null, which
        // vqMatch resolves when it scores.
        if (q->useIndex != 0)
            q->indexedDistortion = config->indexedDistortion;
        else
            q->distortion = config->distortion;
    }
    // Checked before anything owned is allocated, so deleting the record is the whole cleanup.
    if (q->kind != 1) {
        delete q;
        return TVX_FAIL(kErrParam, nullptr, VectorQuantizer{});
    }
    // The quantizer keeps its own copy, so the caller may release the record afterwards. A
    // caller's record is taken whole: the quantizer's distance is not merged into it, so training
    // and the index can measure with different distances.
    q->glaParams = new (std::nothrow) GlaParams(config != nullptr && config->glaParams != nullptr
                                                    ? *config->glaParams
                                                    : defaultGlaParams(*q));
    if (q->glaParams == nullptr) {
        delete q;
        return TVX_FAIL(kErrMemory, nullptr, VectorQuantizer{});
    }
    // Without a table the quantizer still works, minus the index.
    if (q->useIndex == 1) q->indexOps = msiCreateOps(kMetricIndexVpTree);
    return q;
}

void vqDestroy(VectorQuantizer q) {
    if (q == nullptr) return;
    msiDestroyOps(q->indexOps);
    delete q->glaParams;
    delete q;
}

VqModel vqTrain(VectorQuantizer q, FVectorSet vectors, int K) {
    // This check is looser than that of the training procedure: K = 2, or K equal to the number of
    // vectors, passes here, is refused by vqTrainGla and then reported again as a failed model.
    if (q == nullptr || vectors == nullptr || K <= 0 || K > fvsGetSize(vectors))
        return TVX_FAIL(kErrParam, nullptr, VqModel{});
    auto *model = new (std::nothrow) VqModelRec{nullptr, nullptr};
    if (model == nullptr) return TVX_FAIL(kErrMemory, nullptr, VqModel{});
    model->codebook = q->train(q, vectors, K);
    if (model->codebook == nullptr) {
        delete model;
        return TVX_FAIL(tarvex::kErrModelConstruct, nullptr, VqModel{});
    }
    if (q->indexOps != nullptr) {
        // A model without an index is still a model.
        model->index = msiBuild(q->indexOps, model->codebook, q->distance, nullptr);
    }
    return model;
}

double vqMatch(VectorQuantizer q, VqModel model, FVectorSet vectors) {
    if (q == nullptr || model == nullptr || vectors == nullptr) return TVX_FAIL(kErrParam, nullptr, -1.0);
    // The quantizer, not the model, decides the path. A model without an index therefore reaches
    // the indexed function with a null index, which idxMSE reports and answers with -1.0.
    if (q->useIndex != 0) {
        const IndexedDistortionFn fn = q->indexedDistortion != nullptr ? q->indexedDistortion : idxMSE;
        return fn(model->codebook, vectors, q->indexOps, model->index);
    }
    const DistortionFn fn = q->distortion != nullptr ? q->distortion : errMSE;
    return fn(model->codebook, vectors, q->distance, nullptr);
}

int vqSaveModel(VectorQuantizer, VqModel model, const char *path) {
    if (model == nullptr) return TVX_FAIL(kErrParam, nullptr, 0);
    return fvsSave(model->codebook, path);
}

VqModel vqLoadModel(VectorQuantizer q, const char *path) {
    auto *model = new (std::nothrow) VqModelRec{nullptr, nullptr};
    if (model == nullptr) return TVX_FAIL(kErrMemory, nullptr, VqModel{});
    model->codebook = fvsLoad(path);
    if (model->codebook == nullptr) {
        delete model;
        return TVX_FAIL(tarvex::kErrLoadFile, nullptr, VqModel{});
    }
    // Stricter than vqTrain, which keeps a model whose index could not be built: here the codebook
    // is released again and the load fails.
    if (q != nullptr && q->useIndex != 0) {
        model->index = msiBuild(q->indexOps, model->codebook, q->distance, nullptr);
        if (model->index == nullptr) {
            fvsDestroy(model->codebook);
            delete model;
            return nullptr;
        }
    }
    return model;
}

void vqDestroyModel(VectorQuantizer q, VqModel model) {
    if (model == nullptr) return;
    if (model->index != nullptr) {
        // The quantizer passed here may be null or have no table, even when the model was built
        // with one that had it.
        if (q != nullptr && q->indexOps != nullptr)
            msiDestroy(q->indexOps, model->index);
        else
            // Every index a model can have is a vantage-point tree; without a
            // table to release it through it would leak.
            vptDestroy(reinterpret_cast<VpTree *>(model->index));
    }
    fvsDestroy(model->codebook);
    delete model;
}
