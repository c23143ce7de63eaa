// Silence removal and preprocessing chains: detectors of either method
// trained and asked on any frames, and chains of a few steps run in place,
// into another array and inside the MFCC extractor.
#include <cmath>
#include <vector>

#include "dsp/mfcc.h"
#include "dsp/preprocess.h"
#include "dsp/sremoval.h"
#include "fuzzutil.h"
#include "fvector/fvector.h"

namespace {

// Drives the silence detector, a chain of up to five steps and the MFCC extractor from one input,
// read in order through a single Reader. Up to six frames go to training, the silence question, a
// reset or the chain; then the same chain is installed in an extractor. The three steps return n,
// 1 and 2, so callers meet different non-zero results. Past the end of the input the Reader gives
// zeros, so even a short input reaches the extractor.
int scale(double *in, double *out, int n, void *user) {
    const double k = *static_cast<const double *>(user);
    for (int i = 0; i < n; ++i) out[i] = in[i] * k;
    return n;
}
int clampStep(double *in, double *out, int n, void *) {
    for (int i = 0; i < n; ++i) out[i] = in[i] > 1e6 ? 1e6 : in[i] < -1e6 ? -1e6 : in[i];
    return 1;
}
int reverse(double *in, double *out, int n, void *) {
    // Both ends are read before either is written, so in and out may be the same array. With n = 3
    // the pairs are (0, 2) and (1, 1); the middle sample is copied onto itself.
    for (int i = 0, j = n - 1; i <= j; ++i, --j) {
        const double a = in[i], b = in[j];
        out[i] = b;
        out[j] = a;
    }
    return 2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    tvxfuzz::quiet();
    if (size > 1 << 15) return 0;
    tvxfuzz::Reader r(data, size);

    const int method = r.range(-1, 2);
    double params[2] = {r.value(), r.value()};
    SilenceDetector det = srCreate(method, r.byte() & 1 ? params : nullptr);
    // The chain is given this variable's address, so it must live until the last call that runs
    // the chain.
    double factor = r.value();
    PreprocessChain chain = ppCreate();
    FUZZ_CHECK(chain != nullptr);
    const int steps = r.range(0, 5);
    for (int i = 0; i < steps; ++i) {
        const int which = r.range(0, 3);
        // The fourth choice adds a null function, which must still count as a step.
        PreprocessFn fn = which == 0 ? scale : which == 1 ? clampStep : which == 2 ? reverse : nullptr;
        FUZZ_CHECK(ppAddFunction(chain, fn, &factor) == i + 1);
    }

    for (int frame = 0; frame < 6 && r.left() > 0; ++frame) {
        const int n = r.range(-1, 400);
        // At least one element, so data() is a usable pointer even when n is -1 or 0.
        std::vector<double> x(n > 0 ? n : 1), y(n > 0 ? n : 1);
        for (int i = 0; i < n; ++i) x[i] = r.value();
        switch (r.byte() % 4) {
        // Training must accept exactly the frames with n > 0; without a detector the call is
        // skipped.
        case 0: FUZZ_CHECK(det == nullptr || srTrain(det, x.data(), n) == (n > 0 ? 1 : 0)); break;
        case 1: {
            const int s = srIsSilent(det, x.data(), n);
            FUZZ_CHECK(s == 0 || s == 1);
            break;
        }
        case 2: (void)srSetInitial(det); break;
        default: (void)ppProcess(chain, x.data(), r.byte() & 1 ? x.data() : y.data(), n); break;
        }
    }

    // The same chain at the extractor's four places.
    MfccConfig cfg{};
    cfg.coefficients = 12;
    cfg.filters = 27;
    cfg.frameLength = 240;
    cfg.sampleRate = 8000;
    cfg.frameChain = cfg.spectrumChain = cfg.postBankChain = cfg.vectorChain = chain;
    cfg.flags = static_cast<unsigned short>(r.byte() & (MFCC_FRAME_CHAIN | MFCC_SPECTRUM_CHAIN | MFCC_POST_BANK_CHAIN |
                                                        MFCC_VECTOR_CHAIN | MFCC_CHAIN_ON_COPY));
    MfccProcessor p = mfccCreate(&cfg);
    FUZZ_CHECK(p != nullptr);
    std::vector<double> x(240);
    for (double &v : x) v = r.value();
    // The count may be below the configured 240, so short frames are tried too.
    double *c = mfccExtractVector(p, x.data(), r.range(0, 240));
    if (c != nullptr)
        for (int i = 0; i < 12; ++i) FUZZ_CHECK(std::isfinite(c[i]));
    fvDestroy(c);
    // The extractor's configuration refers to the chain, so the extractor goes first.
    mfccDestroy(p);
    ppDestroy(chain);
    srDestroy(det);
    return 0;
}
