// An extraction allocates the returned vector and nothing else (plus the copy
// buffer when the frame chain runs on a copy). The program counts the heap
// allocations of this thread by standing in for malloc, calloc and realloc;
// under the sanitizers, which own the allocator, and with the Windows C library
// it has nothing to measure.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "dsp/mfcc.h"
#include "dsp/preprocess.h"
#include "fvector/fvector.h"

#if defined(__SANITIZE_ADDRESS__) || defined(_WIN32)  // no glibc allocator to stand in for
#define TVX_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TVX_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef TVX_COUNT_ALLOCATIONS
#define TVX_COUNT_ALLOCATIONS 1
#endif

namespace {
thread_local bool tCounting = false;
thread_local long tAllocations = 0;
}  // namespace

#if TVX_COUNT_ALLOCATIONS
extern "C" {
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);

void *malloc(std::size_t n) {
    if (tCounting) ++tAllocations;
    return __libc_malloc(n);
}
void *calloc(std::size_t n, std::size_t size) {
    if (tCounting) ++tAllocations;
    return __libc_calloc(n, size);
}
void *realloc(void *p, std::size_t n) {
    if (tCounting) ++tAllocations;
    return __libc_realloc(p, n);
}
}
#endif

namespace {

int doubleStep(double *in, double *out, int n, void *) {
    for (int i = 0; i < n; ++i) out[i] = 2.0 * in[i];
    return 0;
}

int hann(double *w, int n) {
    for (int i = 0; i < n; ++i) w[i] = 0.5 - 0.5 * std::cos(2 * 3.141592653589793 * i / n);
    return n;
}

double allocationsPerExtraction(MfccConfig cfg) {
    MfccProcessor p = mfccCreate(&cfg);
    EXPECT_NE(p, nullptr);
    std::vector<double> frame(cfg.frameLength);
    for (int i = 0; i < cfg.frameLength; ++i) frame[i] = 1000.0 * std::sin(0.1 * i);
    const int rounds = 200;
    std::vector<double *> vectors(rounds);
    tAllocations = 0;
    tCounting = true;
    for (int r = 0; r < rounds; ++r) vectors[r] = mfccExtractVector(p, frame.data(), cfg.frameLength);
    tCounting = false;
    for (double *v : vectors) {
        EXPECT_NE(v, nullptr);
        fvDestroy(v);
    }
    mfccDestroy(p);
    return static_cast<double>(tAllocations) / rounds;
}

TEST(MfccAllocations, OnlyTheReturnedVector) {
    if (!TVX_COUNT_ALLOCATIONS) GTEST_SKIP() << "no allocator to count with here";
    MfccConfig cfg{};
    cfg.coefficients = 12;
    cfg.filters = 27;
    cfg.frameLength = 240;
    cfg.sampleRate = 8000;
    EXPECT_EQ(allocationsPerExtraction(cfg), 1.0);

    cfg.windowFn = hann;
    cfg.frameLength = 400;
    cfg.sampleRate = 16000;
    EXPECT_EQ(allocationsPerExtraction(cfg), 1.0);

    PreprocessChain chain = ppCreate();
    ppAddFunction(chain, doubleStep, nullptr);
    cfg.frameChain = chain;
    cfg.flags = MFCC_FRAME_CHAIN;
    EXPECT_EQ(allocationsPerExtraction(cfg), 1.0);
    cfg.flags = MFCC_FRAME_CHAIN | MFCC_CHAIN_ON_COPY;
    EXPECT_EQ(allocationsPerExtraction(cfg), 2.0);
    ppDestroy(chain);
}

}  // namespace
