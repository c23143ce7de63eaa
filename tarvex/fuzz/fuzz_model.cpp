// The model file: any bytes load or fail cleanly; a loaded model scores its
// own codewords 0 through the index and without it, and saves and loads
// back whole.
#include <cmath>
#include <string>

#include "fuzzutil.h"
#include "srmodel/vq.h"
#include "srmodel/vq_internal.h"

namespace {

VectorQuantizer indexed() {
    static VectorQuantizer q = vqCreate(nullptr);
    return q;
}

VectorQuantizer plain() {
    static VectorQuantizer q = [] {
        VqConfig c{};
        c.kind = 1;
        c.useIndex = 0;
        c.glaFlagChoice = 1;
        c.distortion = errMSE;
        return vqCreate(&c);
    }();
    return q;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    tvxfuzz::quiet();
    if (size > 1 << 15) return 0;
    const std::string in = tvxfuzz::file("in.mod"), out = tvxfuzz::file("out.mod");
    tvxfuzz::writeFile(in, std::string(reinterpret_cast<const char *>(data), size));
    VqModel a = vqLoadModel(indexed(), in.c_str());
    VqModel b = vqLoadModel(plain(), in.c_str());
    FUZZ_CHECK((a == nullptr) == (b == nullptr));
    if (a == nullptr) return 0;
    FUZZ_CHECK(a->index != nullptr && b->index == nullptr);
    FUZZ_CHECK(vqMatch(indexed(), a, a->codebook) == 0.0);
    FUZZ_CHECK(vqMatch(plain(), b, b->codebook) == 0.0);

    // Other vectors (the codewords halved, and shifted by the next one) score
    // the same with and without the index.
    const int n = fvsGetSize(a->codebook), dim = fvsGetVectorSize(a->codebook);
    FVectorSet queries = fvsCreate(0, dim);
    for (int p = 1; p <= n; ++p) {
        const double *v = fvsGetVector(a->codebook, p);
        const double *w = fvsGetVector(a->codebook, p % n + 1);
        double *h = fvCreate(dim);
        double *s = fvCreate(dim);
        for (int j = 0; j < dim; ++j) {
            h[j] = v[j] * 0.5;
            s[j] = v[j] + w[j] * 0.25;
            if (!std::isfinite(s[j])) s[j] = v[j];
        }
        fvsAddVector(queries, h);
        fvsAddVector(queries, s);
    }
    const double si = vqMatch(indexed(), a, queries);
    const double sp = vqMatch(plain(), b, queries);
    FUZZ_CHECK(si == sp || (si != si && sp != sp));
    fvsDestroy(queries);

    FUZZ_CHECK(vqSaveModel(nullptr, a, out.c_str()) == 1);
    VqModel c = vqLoadModel(indexed(), out.c_str());
    FUZZ_CHECK(c != nullptr);
    FUZZ_CHECK(fvsGetSize(c->codebook) == fvsGetSize(a->codebook));
    vqDestroyModel(indexed(), c);
    vqDestroyModel(indexed(), a);
    vqDestroyModel(plain(), b);
    return 0;
}
