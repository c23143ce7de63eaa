// MFCC configurations and frames: any sizes (huge ones included) are made or
// refused cleanly; any frame (NaN, infinities, huge values) gives a finite
// vector of the configured size or none.
#include <cmath>
#include <vector>

#include "dsp/filterbank.h"
#include "dsp/mfcc.h"
#include "dsp/winfunc.h"
#include "fuzzutil.h"
#include "fvector/fvector.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    tvxfuzz::quiet();
    if (size > 1 << 15) return 0;
    tvxfuzz::Reader r(data, size);
    MfccConfig cfg{};
    // Sizes: mostly small, sometimes anything an int holds.
    auto sizeValue = [&](int typical) {
        const uint8_t how = r.byte();
        if (how < 200) return r.range(1, typical);
        if (how < 240) return r.range(-2, 4 * typical);
        return static_cast<int>(r.u32());
    };
    cfg.coefficients = sizeValue(40);
    cfg.filters = sizeValue(60);
    cfg.frameLength = sizeValue(600);
    // Frames of millions of samples are legitimate but take gigabytes; the
    // target tries the sizes around and past the limit (2^30) only.
    if (cfg.frameLength > (1 << 22) && cfg.frameLength <= (1 << 30)) return 0;
    cfg.sampleRate = r.byte() < 240 ? r.range(1, 48000) : static_cast<int>(r.u32());
    cfg.spectrumKind = r.range(-1, 2);
    const uint8_t extras = r.byte();
    if (extras & 1) cfg.windowFn = wfHamming;
    cfg.flags = (extras & 2) ? MFCC_USE_FIRST_FILTER : 0;
    // A bank of the caller's with a few flat filters.
    FilterBank bank = nullptr;
    if (extras & 4) {
        bank = fbCreate(0);
        const int filters = r.range(1, 6);
        std::vector<double> ones(64, 1.0);
        for (int f = 0; f < filters; ++f) {
            const int first = r.range(0, 600);
            fbAddFilter(bank, first, first + r.range(0, 63), ones.data());
        }
        cfg.flags |= MFCC_OWN_FILTER_BANK;
        cfg.filterBank = bank;
    }
    MfccProcessor p = mfccCreate(&cfg);
    if (p == nullptr) {
        fbDestroy(bank);
        return 0;
    }
    for (int frame = 0; frame < 4 && r.left() > 0; ++frame) {
        const int n = r.range(0, 700);
        std::vector<double> x(static_cast<size_t>(n) + 1);
        for (int i = 0; i < n; ++i) x[i] = r.value();
        double *c = mfccExtractVector(p, x.data(), n);
        if (c != nullptr) {
            for (int i = 0; i < cfg.coefficients; ++i) FUZZ_CHECK(std::isfinite(c[i]));
            fvDestroy(c);
        }
    }
    (void)mfccGetBuffer(p, r.range(0, 3));
    mfccDestroy(p);
    fbDestroy(bank);
    return 0;
}
