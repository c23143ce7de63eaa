// GLA and VQ training on arbitrary vector sets: training succeeds or fails
// cleanly; a model holds finite codewords, saves and loads back, and scores
// the same with and without its index.
#include <cmath>
#include <cstdlib>
#include <string>

#include "fuzzutil.h"
#include "fvector/fvector.h"
#include "srmodel/errfunc.h"
#include "srmodel/gla.h"
#include "srmodel/idxerrfunc.h"
#include "srmodel/vq.h"
#include "srmodel/vq_internal.h"

namespace {

// Trains codebooks on up to 150 vectors of 1 to 6 components, first through glaRun directly, then
// through vqTrain, whose model is scored, saved and reloaded. The vector set is shared by both
// runs and destroyed last. The quantizer is made on first use and kept for the whole process, so
// successive inputs use the same one.
VectorQuantizer quantizer() {
    static VectorQuantizer q = vqCreate(nullptr);
    return q;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    tvxfuzz::quiet();
    if (size > 1 << 14) return 0;
    tvxfuzz::Reader r(data, size);
    const int dim = r.range(1, 6);
    const int n = r.range(0, 150);
    // Zero, negative and larger than n are all possible; the direct GLA run skips such sizes,
    // while vqTrain receives every one.
    const int K = r.range(-1, 20);
    FVectorSet vectors = fvsCreate(0, dim);
    for (int i = 0; i < n; ++i) {
        double *v = fvCreate(dim);
        for (int j = 0; j < dim; ++j) v[j] = r.value();
        // The set now owns v, so v is not destroyed here.
        fvsAddVector(vectors, v);
    }

    // One GLA run of a few iterations from the first K vectors.
    if (K > 0 && K <= n) {
        FVectorSet codebook = fvsCreate(K, dim);
        // Copies, because each set destroys its own vectors; sharing them would free them twice.
        for (int k = 1; k <= K; ++k) fvsAddVectorCopy(codebook, fvsGetVector(vectors, k));
        // Braces evaluate left to right, so the iteration limit is read from the input before the
        // flag byte.
        GlaParams params{r.range(0, 5), 0.00001, distEuclidean, errMSE, nullptr, r.byte() & 7u};
        double distortion = 0;
        // The codewords are checked only when the run reports success.
        if (glaRun(codebook, vectors, &params, &distortion) == 1) {
            for (int k = 1; k <= K; ++k)
                for (int j = 0; j < dim; ++j) FUZZ_CHECK(std::isfinite(fvsGetVector(codebook, k)[j]));
        }
        fvsDestroy(codebook);
    }

    VqModel model = vqTrain(quantizer(), vectors, K);
    if (model != nullptr) {
        const int k = fvsGetSize(model->codebook);
        FUZZ_CHECK(k == K);
        for (int c = 1; c <= k; ++c)
            for (int j = 0; j < dim; ++j) FUZZ_CHECK(std::isfinite(fvsGetVector(model->codebook, c)[j]));
        const double indexed = vqMatch(quantizer(), model, vectors);
        const double plain = errMSE(model->codebook, vectors, nullptr, nullptr);
        // Exact equality without a tolerance; a NaN on either side fails as well.
        FUZZ_CHECK(indexed == plain);
        const std::string path = tvxfuzz::file("t.mod");
        FUZZ_CHECK(vqSaveModel(quantizer(), model, path.c_str()) == 1);
        VqModel back = vqLoadModel(quantizer(), path.c_str());
        FUZZ_CHECK(back != nullptr && fvsGetSize(back->codebook) == k);
        vqDestroyModel(quantizer(), back);
        vqDestroyModel(quantizer(), model);
    }
    fvsDestroy(vectors);
    return 0;
}
