// Codebook scans: one kernel per instruction set, chosen once at run time.
//
// No fused multiply-add may replace a square and a sum here: the results must
// equal the scalar distance bit for bit (the library is built with
// -ffp-contract=off; GCC is told here too).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("fp-contract=off")
#endif

#include "srmodel/cbscan.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <string>

#include "fvector/distfunc.h"
#include "platform/intrinsics.h"

namespace tarvex {
namespace {

using Result = CodebookScan::Result;
using Kernel = CodebookScan::Kernel;

// Reads component m of codeword k at m * padded + k, the layout the CodebookScan constructor
// writes. The vector kernels repeat this difference, square and sum in the same order, one
// codeword per lane, which keeps their results bit-identical to these.
Result scanScalar(const double *lanes, int count, int padded, int dim, const double *q, double *out) {
    Result r{std::numeric_limits<double>::infinity(), 0, true};
    for (int k = 0; k < count; ++k) {
        double sum = 0.0;
        for (int m = 0; m < dim; ++m) {
            const double diff = lanes[m * padded + k] - q[m];
            sum += diff * diff;
        }
        out[k] = sum;
        if (!std::isfinite(sum)) r.finite = false;
        // Strictly smaller, so the first of several equal codewords wins. A NaN sum compares false
        // and never becomes the minimum.
        if (sum < r.minimum) {
            r.minimum = sum;
            r.argmin = k;
        }
    }
    if (count > 0 && r.minimum == std::numeric_limits<double>::infinity()) r.finite = false;
    return r;
}

#ifdef TARVEX_X86

// B groups of 8 codewords, starting at codeword `first`.
template <int B>
__attribute__((target("avx512f"), always_inline)) inline void block512(const double *lanes, int padded,
                                                                        int dim, const double *q,
                                                                        int first, double *out) {
    __m512d acc[B];
#pragma GCC unroll 8
    for (int b = 0; b < B; ++b) acc[b] = _mm512_setzero_pd();
    // p points at this block's codewords in the row of component 0; adding padded moves to the
    // same codewords in the next component's row.
    const double *p = lanes + first;
    for (int m = 0; m < dim; ++m, p += padded) {
        const __m512d qm = _mm512_set1_pd(q[m]);
#pragma GCC unroll 8
        for (int b = 0; b < B; ++b) {
            const __m512d diff = _mm512_sub_pd(_mm512_loadu_pd(p + 8 * b), qm);
            acc[b] = _mm512_add_pd(acc[b], _mm512_mul_pd(diff, diff));
        }
    }
#pragma GCC unroll 8
    // Stores whole groups, padding lanes included, so out needs room for padded values and not
    // just count.
    for (int b = 0; b < B; ++b) _mm512_storeu_pd(out + first + 8 * b, acc[b]);
}

// The whole codebook (B groups of 8, at most 64 codewords) in registers: the
// minimum, its first position and the finiteness check come from the
// accumulators directly.
template <int B>
__attribute__((target("avx512f"), always_inline)) inline Result whole512(const double *lanes, int count,
                                                                         int padded, int dim,
                                                                         const double *q, double *out) {
    __m512d acc[B];
#pragma GCC unroll 8
    for (int b = 0; b < B; ++b) acc[b] = _mm512_setzero_pd();
    const double *p = lanes;
    for (int m = 0; m < dim; ++m, p += padded) {
        const __m512d qm = _mm512_set1_pd(q[m]);
#pragma GCC unroll 8
        for (int b = 0; b < B; ++b) {
            const __m512d diff = _mm512_sub_pd(_mm512_loadu_pd(p + 8 * b), qm);
            acc[b] = _mm512_add_pd(acc[b], _mm512_mul_pd(diff, diff));
        }
    }
    const __m512d inf = _mm512_set1_pd(std::numeric_limits<double>::infinity());
    const int rest = count - 8 * (B - 1);  // real codewords in the last group
    // With 10 codewords in two groups, rest is 10 - 8 = 2 and the mask is binary 11. Padding lanes
    // hold zeros, so their sums are the query's own squared length, which could undercut every
    // real codeword if it were not masked out.
    const __mmask8 lastValid = rest >= 8 ? __mmask8(0xFF) : __mmask8((1u << rest) - 1u);
    __m512d vmin = inf;
    __mmask8 bad = 0;
#pragma GCC unroll 8
    for (int b = 0; b < B; ++b) {
        _mm512_storeu_pd(out + 8 * b, acc[b]);
        const __mmask8 valid = b == B - 1 ? lastValid : __mmask8(0xFF);
        // The ordered less-than is false for NaN as well as for infinity, so its complement marks
        // both; the mask then drops the padding lanes.
        bad |= __mmask8(valid & ~_mm512_cmp_pd_mask(acc[b], inf, _CMP_LT_OQ));
        vmin = _mm512_mask_min_pd(vmin, valid, vmin, acc[b]);
    }
    // Every lane becomes the smallest value.
    vmin = _mm512_min_pd(vmin, _mm512_shuffle_f64x2(vmin, vmin, 0x4E));
    // The step above folded the two 256-bit halves together; this one folds the pairs within each
    // half and the next one the neighbours. Lanes 7 3 9 1 5 8 2 6 become 5 3 2 1 twice, then 2 1
    // repeated, then 1 everywhere.
    vmin = _mm512_min_pd(vmin, _mm512_permutex_pd(vmin, 0x4E));
    vmin = _mm512_min_pd(vmin, _mm512_permute_pd(vmin, 0x55));
    Result r{_mm512_cvtsd_f64(vmin), 0, bad == 0};
    // Must come before the search: if every sum were NaN no lane would equal vmin, hits would be
    // 0, and counting its trailing zeros is undefined.
    if (!r.finite) return r;
    // The first lane holding the minimum, without a branch per group (the
    // group varies from query to query and would be mispredicted).
    unsigned long long hits = 0;
#pragma GCC unroll 8
    for (int b = 0; b < B; ++b) {
        const __mmask8 valid = b == B - 1 ? lastValid : __mmask8(0xFF);
        // Bit 8 * b + lane stands for one codeword, so codeword 19 (group 2, lane 3) is bit 19.
        // The 64 bits of hits are what limits B to 8.
        hits |= static_cast<unsigned long long>(valid & _mm512_cmp_pd_mask(acc[b], vmin, _CMP_EQ_OQ)) << (8 * b);
    }
    r.argmin = __builtin_ctzll(hits);
    return r;
}

// Needs padded to be a multiple of 8. Up to 64 codewords are handled by whole512 in registers;
// larger codebooks are summed block by block into out, which is then read back for the minimum and
// its position.
__attribute__((target("avx512f"))) Result scan512(const double *lanes, int count, int padded, int dim,
                                                  const double *q, double *out) {
    const int groups = padded / 8;
    switch (groups) {
    case 1: return whole512<1>(lanes, count, padded, dim, q, out);
    case 2: return whole512<2>(lanes, count, padded, dim, q, out);
    case 3: return whole512<3>(lanes, count, padded, dim, q, out);
    case 4: return whole512<4>(lanes, count, padded, dim, q, out);
    case 5: return whole512<5>(lanes, count, padded, dim, q, out);
    case 6: return whole512<6>(lanes, count, padded, dim, q, out);
    case 7: return whole512<7>(lanes, count, padded, dim, q, out);
    case 8: return whole512<8>(lanes, count, padded, dim, q, out);
    default: break;
    }
    int g = 0;
    // 100 codewords are padded to 104, which is 13 groups: one block of 8, one of 4, then a single
    // one.
    for (; g + 8 <= groups; g += 8) block512<8>(lanes, padded, dim, q, 8 * g, out);
    for (; g + 4 <= groups; g += 4) block512<4>(lanes, padded, dim, q, 8 * g, out);
    for (; g < groups; ++g) block512<1>(lanes, padded, dim, q, 8 * g, out);

    const __m512d inf = _mm512_set1_pd(std::numeric_limits<double>::infinity());
    __m512d vmin = inf;
    __mmask8 bad = 0;
    for (g = 0; g < groups; ++g) {
        const int rest = count - 8 * g;
        const __mmask8 valid = rest >= 8 ? __mmask8(0xFF) : __mmask8((1u << rest) - 1u);
        const __m512d s = _mm512_loadu_pd(out + 8 * g);
        bad |= __mmask8(valid & ~_mm512_cmp_pd_mask(s, inf, _CMP_LT_OQ));
        vmin = _mm512_mask_min_pd(vmin, valid, vmin, s);
    }
    vmin = _mm512_min_pd(vmin, _mm512_shuffle_f64x2(vmin, vmin, 0x4E));
    vmin = _mm512_min_pd(vmin, _mm512_permutex_pd(vmin, 0x4E));
    vmin = _mm512_min_pd(vmin, _mm512_permute_pd(vmin, 0x55));
    Result r{_mm512_cvtsd_f64(vmin), 0, bad == 0};
    if (!r.finite) return r;
    const __m512d target = _mm512_set1_pd(r.minimum);
    for (g = 0; g < groups; ++g) {
        // No mask is needed here. Padding lanes follow the real ones in the last group, and the
        // minimum came from a real lane, so the lowest hit is always a real codeword even if a
        // padding lane ties with it.
        const unsigned hit = _mm512_cmp_pd_mask(_mm512_loadu_pd(out + 8 * g), target, _CMP_EQ_OQ);
        if (hit != 0) {
            r.argmin = 8 * g + __builtin_ctz(hit);
            break;
        }
    }
    return r;
}

// The same scheme as block512 with 4 codewords per group, so B = 8 covers 32 codewords.
template <int B>
__attribute__((target("avx2"), always_inline)) inline void block256(const double *lanes, int padded,
                                                                     int dim, const double *q,
                                                                     int first, double *out) {
    __m256d acc[B];
#pragma GCC unroll 8
    for (int b = 0; b < B; ++b) acc[b] = _mm256_setzero_pd();
    const double *p = lanes + first;
    for (int m = 0; m < dim; ++m, p += padded) {
        const __m256d qm = _mm256_set1_pd(q[m]);
#pragma GCC unroll 8
        for (int b = 0; b < B; ++b) {
            const __m256d diff = _mm256_sub_pd(_mm256_loadu_pd(p + 4 * b), qm);
            acc[b] = _mm256_add_pd(acc[b], _mm256_mul_pd(diff, diff));
        }
    }
#pragma GCC unroll 8
    for (int b = 0; b < B; ++b) _mm256_storeu_pd(out + first + 4 * b, acc[b]);
}

// Needs padded to be a multiple of 4. Only the distances are computed in vectors; the minimum is
// found by a plain loop over out.
__attribute__((target("avx2"))) Result scan256(const double *lanes, int count, int padded, int dim,
                                               const double *q, double *out) {
    const int groups = padded / 4;
    int g = 0;
    for (; g + 8 <= groups; g += 8) block256<8>(lanes, padded, dim, q, 4 * g, out);
    for (; g < groups; ++g) block256<1>(lanes, padded, dim, q, 4 * g, out);
    // The minimum over the real codewords only; padding lanes are skipped.
    Result r{std::numeric_limits<double>::infinity(), 0, true};
    for (int k = 0; k < count; ++k) {
        const double s = out[k];
        // Written as a negation so that NaN, which fails every comparison, also clears finite.
        if (!(s < std::numeric_limits<double>::infinity())) r.finite = false;
        if (s < r.minimum) {
            r.minimum = s;
            r.argmin = k;
        }
    }
    return r;
}

#endif

// A kernel and its width belong together: the constructor pads the codebook to a multiple of
// width, and the kernel divides padded by that same number.
struct Choice {
    Kernel kernel;
    int width;
    const char *name;
};

const Choice kScalar{scanScalar, 1, "scalar"};
#ifdef TARVEX_X86
const Choice kAvx512{scan512, 8, "avx512"};
const Choice kAvx2{scan256, 4, "avx2"};
#endif

const Choice *best() {
#ifdef TARVEX_X86
    // Fills in the processor data that __builtin_cpu_supports reads, which matters if this runs
    // during static initialization, before the runtime has done so.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return &kAvx512;
    if (__builtin_cpu_supports("avx2")) return &kAvx2;
#endif
    return &kScalar;
}

// A function-local static, so best() runs once, at first use, whichever thread or static
// initializer gets here first. The pointers stored are to constants that live as long as the
// program.
std::atomic<const Choice *> &current() {
    static std::atomic<const Choice *> c{best()};
    return c;
}

}  // namespace

bool selectCodebookScanKind(const char *name) {
    const Choice *want = nullptr;
    const std::string n = name != nullptr ? name : "";
    if (n == "best") want = best();
    if (n == "scalar") want = &kScalar;
#ifdef TARVEX_X86
    // The processor check keeps a kernel from being chosen whose instructions would fault here;
    // want then stays null and the current choice is kept.
    if (n == "avx2" && __builtin_cpu_supports("avx2")) want = &kAvx2;
    if (n == "avx512" && __builtin_cpu_supports("avx512f")) want = &kAvx512;
#endif
    if (want == nullptr) return false;
    current().store(want);
    return true;
}

// Copies the codewords, so later changes to the codebook do not reach this scan. dim must not
// exceed the codebook's vector size; errMSE passes the smaller of the two sets' dimensions.
CodebookScan::CodebookScan(FVectorSet codebook, int dim) {
    // Loaded once, so kernel and width come from the same choice even if another thread selects a
    // different kind meanwhile.
    const Choice &c = *current().load();
    kernel_ = c.kernel;
    count_ = fvsGetSize(codebook);
    dim_ = dim;
    // Rounds up to whole groups: 10 codewords at width 8 give (10 + 7) / 8 * 8 = 16.
    padded_ = (count_ + c.width - 1) / c.width * c.width;
    lanes_.assign(static_cast<size_t>(padded_) * (dim > 0 ? dim : 0), 0.0);
    double *const *slots = fvsGetVectorBuff(codebook);
    // The codewords are separate blocks that a caller scoring many models
    // finds out of cache: ask for all of them before the first is needed.
    for (int k = 0; k < count_; ++k) {
        for (int m = 0; m < dim_; m += 8) __builtin_prefetch(slots[k] + m);
        // The loop above steps 8 doubles, or 64 bytes; a vector that does not start on a cache
        // line can spill into one more, which its last component reaches.
        if (dim_ > 0) __builtin_prefetch(slots[k] + dim_ - 1);
    }
    for (int k = 0; k < count_; ++k) {
        // Transposes the codebook: with padded_ 16, component 2 of codeword 3 lands at 2 * 16 + 3
        // = 35. The cast keeps the product from overflowing int.
        for (int m = 0; m < dim_; ++m) lanes_[static_cast<size_t>(m) * padded_ + k] = slots[k][m];
    }
}

// Changes no member, so one laid-out codebook serves many queries, and concurrent calls need only
// separate out buffers.
CodebookScan::Result CodebookScan::scan(const double *query, double *out) const {
    return kernel_(lanes_.data(), count_, padded_, dim_, query, out);
}

const char *codebookScanKind() {
    return current().load()->name;
}

}  // namespace tarvex
