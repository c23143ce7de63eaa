// Robust codebooks: training by splitting and GLA iterations, and the
// distance kernels that training and scoring share. Distances are computed as
// |x|^2 - 2 x.c + |c|^2 in single precision, sixteen codewords per
// instruction where the processor has AVX-512, eight where it has AVX2 and
// FMA (both give the same values).
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "platform/intrinsics.h"
#include "robust/rpinternal.h"

namespace tarvex::robust {
namespace {

// Pad columns hold zero coordinates and this norm, so their distance comes out as 1e30 for any
// finite frame and a minimum over the padded width lands on a real codeword.
constexpr float kPadNorm = 1e30f;

// Writes norms[k] - 2 x_f.c_k for frames f = 0..count-1 (count <= 4) into
// out[f * padded + k].
void dotsScalar(const Codebook &cb, const float *const *x, int count, float *out) {
    for (int f = 0; f < count; ++f) {
        float *o = out + static_cast<size_t>(f) * cb.padded;
        for (int k = 0; k < cb.padded; ++k) o[k] = 0.0f;
        for (int d = 0; d < cb.dim; ++d) {
            const float xd = x[f][d];
            const float *c = cb.cbT() + static_cast<size_t>(d) * cb.padded;
            for (int k = 0; k < cb.padded; ++k) o[k] += xd * c[k];
        }
        for (int k = 0; k < cb.padded; ++k) o[k] = cb.norms()[k] - 2.0f * o[k];
    }
}

// Writes the smallest norms[k] - 2 x_f.c_k over the codewords for frames
// f = 0..count-1 (count <= 4) into best[f], and with `Index` the first k
// that has it into index[f]: the smallest of the values dotsScalar writes,
// so the same value.
template <bool Index>
void nearestScalar(const Codebook &cb, const float *const *x, int count, float *best, int *index) {
    thread_local std::vector<float> out;
    out.resize(static_cast<size_t>(4) * cb.padded);
    dotsScalar(cb, x, count, out.data());
    for (int f = 0; f < count; ++f) {
        const float *o = out.data() + static_cast<size_t>(f) * cb.padded;
        int arg = 0;
        for (int k = 1; k < cb.padded; ++k)
            if (o[k] < o[arg]) arg = k;
        best[f] = o[arg];
        if constexpr (Index) index[f] = arg;
    }
}

#ifdef TARVEX_X86
__attribute__((target("avx2"))) inline float smallestOf(__m256 v) {
    __m128 m = _mm_min_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    m = _mm_min_ps(m, _mm_movehl_ps(m, m));
    return _mm_cvtss_f32(_mm_min_ss(m, _mm_shuffle_ps(m, m, 1)));
}

__attribute__((target("avx2"))) inline int smallestOf(__m256i v) {
    __m128i m = _mm_min_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    m = _mm_min_epi32(m, _mm_shuffle_epi32(m, 0x4E));
    return _mm_cvtsi128_si32(_mm_min_epi32(m, _mm_shuffle_epi32(m, 0xB1)));
}

// The smallest of the 16 values of (a, e), and with `Index` the lowest of
// the codewords (ia, ie: each lane's) that have it.
template <bool Index>
__attribute__((target("avx2"))) inline float smallestOf(__m256 a, __m256 e, __m256i ia, __m256i ie, int *index) {
    const float m = smallestOf(_mm256_min_ps(a, e));
    if constexpr (Index) {
        const __m256 at = _mm256_set1_ps(m);
        const __m256 none = _mm256_castsi256_ps(_mm256_set1_epi32(std::numeric_limits<int>::max()));
        const __m256 ka = _mm256_blendv_ps(none, _mm256_castsi256_ps(ia), _mm256_cmp_ps(a, at, _CMP_EQ_OQ));
        const __m256 ke = _mm256_blendv_ps(none, _mm256_castsi256_ps(ie), _mm256_cmp_ps(e, at, _CMP_EQ_OQ));
        *index = smallestOf(_mm256_min_epi32(_mm256_castps_si256(ka), _mm256_castps_si256(ke)));
    } else {
        (void)ia;
        (void)ie;
        (void)index;
    }
    return m;
}

// As nearestScalar, the minimum kept in registers as the codewords are
// passed sixteen at a time (then eight): each value is norms[k] - 2 x.c_k
// with the dot product summed by FMA in component order. Each lane keeps
// the first codeword that is strictly closer, so the smallest value's
// lowest index among the lanes is the first overall.
template <bool Index>
__attribute__((target("avx2,fma"))) void nearestAvx2(const Codebook &cb, const float *const *x, int count,
                                                      float *best, int *index) {
    const float *x0 = x[0];
    const float *x1 = x[count > 1 ? 1 : 0];
    const float *x2 = x[count > 2 ? 2 : 0];
    const float *x3 = x[count > 3 ? 3 : 0];
    const __m256 minus2 = _mm256_set1_ps(-2.0f);
    const __m256 inf = _mm256_set1_ps(std::numeric_limits<float>::infinity());
    __m256 b[4] = {inf, inf, inf, inf}, c[4] = {inf, inf, inf, inf};  // codewords kb+0..7, kb+8..15
    __m256i ib[4], ic[4];
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (int f = 0; f < 4; ++f) ib[f] = ic[f] = _mm256_setzero_si256();
    // Keeps v where it is strictly below the lane's best so far.
    auto keep = [&](__m256 &bestV, __m256i &bestK, __m256 v, int kb) __attribute__((target("avx2,fma"))) {
        if constexpr (Index) {
            const __m256 lower = _mm256_cmp_ps(v, bestV, _CMP_LT_OQ);
            bestV = _mm256_blendv_ps(bestV, v, lower);
            const __m256i k = _mm256_add_epi32(lanes, _mm256_set1_epi32(kb));
            bestK = _mm256_castps_si256(
                _mm256_blendv_ps(_mm256_castsi256_ps(bestK), _mm256_castsi256_ps(k), lower));
        } else {
            (void)bestK;
            (void)kb;
            (void)lanes;
            bestV = _mm256_min_ps(bestV, v);
        }
    };
    int kb = 0;
    // Sixteen codewords at a time: each broadcast value serves two FMAs.
    for (; kb + 16 <= cb.padded; kb += 16) {
        __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        __m256 e0 = a0, e1 = a0, e2 = a0, e3 = a0;
        const float *cw = cb.cbT() + kb;
        for (int d = 0; d < cb.dim; ++d, cw += cb.padded) {
            const __m256 w = _mm256_loadu_ps(cw), v = _mm256_loadu_ps(cw + 8);
            __m256 y = _mm256_broadcast_ss(x0 + d);
            a0 = _mm256_fmadd_ps(y, w, a0);
            e0 = _mm256_fmadd_ps(y, v, e0);
            y = _mm256_broadcast_ss(x1 + d);
            a1 = _mm256_fmadd_ps(y, w, a1);
            e1 = _mm256_fmadd_ps(y, v, e1);
            y = _mm256_broadcast_ss(x2 + d);
            a2 = _mm256_fmadd_ps(y, w, a2);
            e2 = _mm256_fmadd_ps(y, v, e2);
            y = _mm256_broadcast_ss(x3 + d);
            a3 = _mm256_fmadd_ps(y, w, a3);
            e3 = _mm256_fmadd_ps(y, v, e3);
        }
        const __m256 n = _mm256_loadu_ps(cb.norms() + kb), m = _mm256_loadu_ps(cb.norms() + kb + 8);
        keep(b[0], ib[0], _mm256_fmadd_ps(minus2, a0, n), kb);
        keep(b[1], ib[1], _mm256_fmadd_ps(minus2, a1, n), kb);
        keep(b[2], ib[2], _mm256_fmadd_ps(minus2, a2, n), kb);
        keep(b[3], ib[3], _mm256_fmadd_ps(minus2, a3, n), kb);
        keep(c[0], ic[0], _mm256_fmadd_ps(minus2, e0, m), kb + 8);
        keep(c[1], ic[1], _mm256_fmadd_ps(minus2, e1, m), kb + 8);
        keep(c[2], ic[2], _mm256_fmadd_ps(minus2, e2, m), kb + 8);
        keep(c[3], ic[3], _mm256_fmadd_ps(minus2, e3, m), kb + 8);
    }
    for (; kb < cb.padded; kb += 8) {
        __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        const float *cw = cb.cbT() + kb;
        for (int d = 0; d < cb.dim; ++d, cw += cb.padded) {
            const __m256 w = _mm256_loadu_ps(cw);
            a0 = _mm256_fmadd_ps(_mm256_broadcast_ss(x0 + d), w, a0);
            a1 = _mm256_fmadd_ps(_mm256_broadcast_ss(x1 + d), w, a1);
            a2 = _mm256_fmadd_ps(_mm256_broadcast_ss(x2 + d), w, a2);
            a3 = _mm256_fmadd_ps(_mm256_broadcast_ss(x3 + d), w, a3);
        }
        const __m256 n = _mm256_loadu_ps(cb.norms() + kb);
        keep(b[0], ib[0], _mm256_fmadd_ps(minus2, a0, n), kb);
        keep(b[1], ib[1], _mm256_fmadd_ps(minus2, a1, n), kb);
        keep(b[2], ib[2], _mm256_fmadd_ps(minus2, a2, n), kb);
        keep(b[3], ib[3], _mm256_fmadd_ps(minus2, a3, n), kb);
    }
    for (int f = 0; f < count; ++f) best[f] = smallestOf<Index>(b[f], c[f], ib[f], ic[f], index + f);
}

// As nearestAvx2 (the same values, so the same results), thirty-two
// codewords at a time in two 16-wide registers; a last eight through masked
// loads, the lanes past them +inf.
template <bool Index>
__attribute__((target("avx512f"))) void nearestAvx512(const Codebook &cb, const float *const *x, int count,
                                                      float *best, int *index) {
    const float *xs[4] = {x[0], x[count > 1 ? 1 : 0], x[count > 2 ? 2 : 0], x[count > 3 ? 3 : 0]};
    const __m512 minus2 = _mm512_set1_ps(-2.0f);
    const __m512 inf = _mm512_set1_ps(std::numeric_limits<float>::infinity());
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m512 b[4] = {inf, inf, inf, inf}, c[4] = {inf, inf, inf, inf};  // codewords kb+0..15, kb+16..31
    __m512i ib[4], ic[4];
    for (int f = 0; f < 4; ++f) ib[f] = ic[f] = _mm512_setzero_si512();
    auto keep = [&](__m512 &bestV, __m512i &bestK, __m512 v, int kb) __attribute__((target("avx512f"))) {
        if constexpr (Index) {
            const __mmask16 lower = _mm512_cmp_ps_mask(v, bestV, _CMP_LT_OQ);
            bestV = _mm512_mask_blend_ps(lower, bestV, v);
            bestK = _mm512_mask_blend_epi32(lower, bestK, _mm512_add_epi32(lanes, _mm512_set1_epi32(kb)));
        } else {
            (void)bestK;
            (void)kb;
            bestV = _mm512_min_ps(bestV, v);
        }
    };
    int kb = 0;
    for (; kb + 32 <= cb.padded; kb += 32) {
        __m512 a[4], e[4];
        for (int f = 0; f < 4; ++f) a[f] = e[f] = _mm512_setzero_ps();
        const float *cw = cb.cbT() + kb;
        for (int d = 0; d < cb.dim; ++d, cw += cb.padded) {
            const __m512 w = _mm512_loadu_ps(cw), v = _mm512_loadu_ps(cw + 16);
            for (int f = 0; f < 4; ++f) {
                const __m512 y = _mm512_set1_ps(xs[f][d]);
                a[f] = _mm512_fmadd_ps(y, w, a[f]);
                e[f] = _mm512_fmadd_ps(y, v, e[f]);
            }
        }
        const __m512 n = _mm512_loadu_ps(cb.norms() + kb), m = _mm512_loadu_ps(cb.norms() + kb + 16);
        for (int f = 0; f < 4; ++f) {
            keep(b[f], ib[f], _mm512_fmadd_ps(minus2, a[f], n), kb);
            keep(c[f], ic[f], _mm512_fmadd_ps(minus2, e[f], m), kb + 16);
        }
    }
    for (; kb < cb.padded; kb += 16) {
        const __mmask16 in = cb.padded - kb >= 16 ? 0xFFFF : 0x00FF;
        __m512 a[4];
        for (int f = 0; f < 4; ++f) a[f] = _mm512_setzero_ps();
        const float *cw = cb.cbT() + kb;
        for (int d = 0; d < cb.dim; ++d, cw += cb.padded) {
            const __m512 w = _mm512_maskz_loadu_ps(in, cw);
            for (int f = 0; f < 4; ++f) a[f] = _mm512_fmadd_ps(_mm512_set1_ps(xs[f][d]), w, a[f]);
        }
        const __m512 n = _mm512_mask_loadu_ps(inf, in, cb.norms() + kb);
        for (int f = 0; f < 4; ++f) keep(b[f], ib[f], _mm512_fmadd_ps(minus2, a[f], n), kb);
    }
    for (int f = 0; f < count; ++f) {
        const __m512 v = _mm512_min_ps(b[f], c[f]);
        best[f] = smallestOf(_mm256_min_ps(_mm512_castps512_ps256(v),
                                           _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1))));
        if constexpr (Index) {
            // The lowest codeword among the lanes that have the smallest.
            const __m512 at = _mm512_set1_ps(best[f]);
            const __m512i none = _mm512_set1_epi32(std::numeric_limits<int>::max());
            const __m512i k = _mm512_min_epi32(_mm512_mask_blend_epi32(_mm512_cmp_ps_mask(b[f], at, _CMP_EQ_OQ), none, ib[f]),
                                               _mm512_mask_blend_epi32(_mm512_cmp_ps_mask(c[f], at, _CMP_EQ_OQ), none, ic[f]));
            index[f] = smallestOf(_mm256_min_epi32(_mm512_castsi512_si256(k), _mm512_extracti64x4_epi64(k, 1)));
        }
    }
}
#endif

using NearestFn = void (*)(const Codebook &, const float *const *, int, float *, int *);

struct Kernels {
    const char *kind;
    NearestFn nearestOnly, nearestIndex;
};

constexpr Kernels kScalar{"scalar", nearestScalar<false>, nearestScalar<true>};
#ifdef TARVEX_X86
constexpr Kernels kAvx2{"avx2", nearestAvx2<false>, nearestAvx2<true>};
constexpr Kernels kAvx512{"avx512", nearestAvx512<false>, nearestAvx512<true>};
bool hasAvx2() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"); }
bool hasAvx512() { return __builtin_cpu_supports("avx512f"); }
#endif

Kernels bestKernels() {
#ifdef TARVEX_X86
    __builtin_cpu_init();  // may run before the constructors that set it up
    if (hasAvx512()) return kAvx512;
    if (hasAvx2()) return kAvx2;
#endif
    return kScalar;
}

// The kernels in use (selectDistanceKernels changes them), chosen at first
// use, so that scoring from another file's static initialisation finds them.
Kernels &kernels() {
    static Kernels inUse = bestKernels();
    return inUse;
}

float squaredNorm(const float *x, int dim) {
    float s = 0.0f;
    for (int d = 0; d < dim; ++d) s += x[d] * x[d];
    return s;
}

// Passes `count` rows of `dim` values from `rows` through the kernels four
// at a time: fn(t, n, x, best, index) for rows t..t+n-1 (x their values),
// best[f] the smallest |c|^2 - 2 x.c over the codewords and, with `Index`,
// index[f] the first codeword that has it.
template <bool Index, typename Fn>
void forEachBlock(const Codebook &cb, const float *rows, int count, int dim, Fn fn) {
    const float *x[4];
    float best[4];
    int index[4];
    for (int t = 0; t < count; t += 4) {
        const int n = std::min(4, count - t);
        for (int f = 0; f < n; ++f) x[f] = rows + static_cast<size_t>(t + f) * dim;
        if constexpr (Index) kernels().nearestIndex(cb, x, n, best, index);
        else kernels().nearestOnly(cb, x, n, best, nullptr);
        fn(t, n, x, best, index);
    }
}

// The squared distance of row t (values x) from the kernels' `best`: its own
// squared norm added, from `rowNorms` when not null.
inline float distanceOf(float best, const float *x, int dim, const float *rowNorms, int t) {
    return std::max(0.0f, best + (rowNorms != nullptr ? rowNorms[t] : squaredNorm(x, dim)));
}

// Calls fn(row, smallest |c|^2 - 2 x.c over the codewords) for each row.
template <typename Fn>
void forEachNearest(const Codebook &cb, const float *rows, int count, int dim, Fn fn) {
    forEachBlock<false>(cb, rows, count, dim, [&](int t, int n, const float *const *, const float *best, const int *) {
        for (int f = 0; f < n; ++f) fn(t + f, best[f]);
    });
}

}  // namespace

const char *distanceKernelKind() { return kernels().kind; }

bool selectDistanceKernels(const char *name) {
    const std::string n = name != nullptr ? name : "";
    if (n == "best") kernels() = bestKernels();
    else if (n == "scalar") kernels() = kScalar;
#ifdef TARVEX_X86
    else if (n == "avx2" && hasAvx2()) kernels() = kAvx2;
    else if (n == "avx512" && hasAvx512()) kernels() = kAvx512;
#endif
    else return false;
    return true;
}

void Codebook::layout() { layout(words.data(), size, dim); }

// Builds a fresh block and installs it at the end, so anything still sharing the previous block
// keeps its old contents.
void Codebook::layout(const float *rows, int count, int dimension) {
    size = count;
    dim = dimension;
    // Rounds up to whole vectors: 5 becomes 8, 8 stays 8 and 9 becomes 16.
    padded = (size + 7) / 8 * 8;
    std::shared_ptr<float> block(new float[laidOut(size, dim)], std::default_delete<float[]>());
    // The norms follow the coordinates in the same block. With 5 codewords of 3 dimensions, padded
    // is 8 and the norms start at index 24.
    float *t = block.get(), *n = t + static_cast<size_t>(dim) * padded;
    std::fill(t, n, 0.0f);
    std::fill(n, n + padded, kPadNorm);
    for (int k = 0; k < size; ++k) {
        const float *w = rows + static_cast<size_t>(k) * dim;
        for (int d = 0; d < dim; ++d) t[static_cast<size_t>(d) * padded + k] = w[d];
        n[k] = squaredNorm(w, dim);
    }
    block_ = std::move(block);
}

void Codebook::finish() {
    // The block must be built before words is released, because layout() reads from it. Swapping
    // with an empty vector also gives back the capacity, which clear() would keep.
    layout();
    std::vector<float>().swap(words);
}

// Shares a block already in the form layout() writes, without copying it. The length cannot be
// checked here, so the caller must supply (dimension + 1) * pad floats. Members change only after
// the checks pass, so a false return leaves the codebook as it was.
bool Codebook::adopt(std::shared_ptr<const float> block, int count, int dimension) {
    if (block == nullptr || count < 1 || dimension < 1) return false;
    const int pad = (count + 7) / 8 * 8;
    const float *t = block.get(), *n = t + static_cast<size_t>(dimension) * pad;
    // Exact comparison is right because layout() writes these very constants into the pad columns.
    // A count that is a multiple of 8 has no pad and skips the loop.
    for (int k = count; k < pad; ++k) {
        if (n[k] != kPadNorm) return false;
        for (int d = 0; d < dimension; ++d)
            if (t[static_cast<size_t>(d) * pad + k] != 0.0f) return false;
    }
    size = count;
    dim = dimension;
    padded = pad;
    block_ = std::move(block);
    // Old rows left here would be returned by codewords() in place of the adopted ones.
    words.clear();
    return true;
}

// Prefers the plain rows while they exist; otherwise it transposes the block back, leaving out the
// pad columns.
std::vector<float> Codebook::codewords() const {
    if (!words.empty()) return words;
    std::vector<float> rows(static_cast<size_t>(size) * dim);
    for (int k = 0; k < size; ++k)
        for (int d = 0; d < dim; ++d) rows[static_cast<size_t>(k) * dim + d] = cbT()[static_cast<size_t>(d) * padded + k];
    return rows;
}

namespace {

// The sum over the rows of the smallest squared distance, and with `Logs`
// the sum of 10 log10 of each, floored (decided when compiled: the plain sum
// is the scoring's inner loop).
template <bool Logs>
void sumsOfMinDistances(const Codebook &cb, const Matrix &m, const float *rowNorms, double &sum, double &logSum) {
    sum = 0.0;
    LogDistanceSum logs;
    forEachBlock<false>(cb, m.data.data(), m.rows, m.dim, [&](int t, int n, const float *const *x, const float *best,
                                                              const int *) {
        float d[4];
        for (int f = 0; f < n; ++f) d[f] = distanceOf(best[f], x[f], m.dim, rowNorms, t + f);
        if (n == 4) {
            // Four rows at once, so that neither sum waits on the one before.
            sum += (static_cast<double>(d[0]) + d[1]) + (static_cast<double>(d[2]) + d[3]);
            if constexpr (Logs) logs.add4(d);
        } else {
            for (int f = 0; f < n; ++f) {
                sum += d[f];
                if constexpr (Logs) logs.add(d[f]);
            }
        }
    });
    logSum = Logs ? logs.decibels() : 0.0;
}

}  // namespace

void squaredNorms(const Matrix &m, std::vector<float> &out) {
    out.resize(m.rows);
    for (int t = 0; t < m.rows; ++t) out[t] = squaredNorm(m.row(t), m.dim);
}

double sumMinDistances(const Codebook &cb, const Matrix &m, const float *rowNorms) {
    double sum, unused;
    sumsOfMinDistances<false>(cb, m, rowNorms, sum, unused);
    return sum;
}

void sumMinDistances(const Codebook &cb, const Matrix &m, double &sum, double &logSum, const float *rowNorms) {
    sumsOfMinDistances<true>(cb, m, rowNorms, sum, logSum);
}

void minDistances(const Codebook &cb, const Matrix &m, std::vector<float> &out) {
    out.resize(m.rows);
    minDistances(cb, m.data.data(), m.rows, m.dim, out.data());
}

void minDistances(const Codebook &cb, const float *rows, int count, int dim, float *out) {
    forEachNearest(cb, rows, count, dim, [&](int t, float best) {
        out[t] = distanceOf(best, rows + static_cast<size_t>(t) * dim, dim, nullptr, t);
    });
}

double coarseDistance(const Codebook &cb, const float *rows, const float *weights, int count, int dim) {
    double sum = 0.0;
    forEachNearest(cb, rows, count, dim, [&](int t, float best) {
        sum += weights != nullptr ? static_cast<double>(weights[t]) * best : best;
    });
    return sum;
}

// Averages the smallest distances after dropping the trim share, and reorders d in doing so. With
// 10 rows and trim 0.25, int(2.5) = 2 are dropped and 8 kept.
double scoreOfDistances(std::vector<float> &d, double trim) {
    const int rows = static_cast<int>(d.size());
    const int kept = std::max(1, rows - static_cast<int>(trim * rows));
    if (rows == 0) return 0.0;
    // Only membership of the smallest group matters, so a partial selection replaces a full sort.
    if (kept < rows) std::nth_element(d.begin(), d.begin() + (kept - 1), d.end());
    double sum = 0.0;
    for (int t = 0; t < kept; ++t) sum += d[t];
    return sum / kept;
}

// Treats the codewords of cb as training data for a smaller codebook. If size is not smaller, or
// training refuses it, out receives all the codewords unchanged.
void summarise(const Codebook &cb, int size, Codebook &out) {
    Matrix words;
    words.rows = cb.size;
    words.dim = cb.dim;
    words.data = cb.codewords();
    if (size >= cb.size || !trainCodebook(words, size, 10, 0.001, out))
        out.layout(words.data.data(), words.rows, words.dim);
    // Training leaves its rows in out.words; dropping them leaves just the block.
    std::vector<float>().swap(out.words);
}

double assign(const Codebook &cb, const Matrix &m, std::vector<int> &labels, const float *rowNorms) {
    labels.resize(m.rows);
    double sum = 0.0;
    // The padding's huge norms keep it from being the nearest.
    forEachBlock<true>(cb, m.data.data(), m.rows, m.dim,
                       [&](int t, int n, const float *const *x, const float *best, const int *index) {
                           for (int f = 0; f < n; ++f) {
                               labels[t + f] = index[f];
                               sum += distanceOf(best[f], x[f], m.dim, rowNorms, t + f);
                           }
                       });
    return sum;
}

bool trainCodebook(const Matrix &data, int k, int maxIterations, double threshold, Codebook &cb) {
    const int dim = data.dim, n = data.rows;
    if (n < k || k < 1 || dim < 1) return false;
    // Start from the mean; perturb by a hundredth of each component's spread.
    std::vector<double> mean(dim, 0.0), spread(dim, 0.0);
    for (int t = 0; t < n; ++t)
        for (int d = 0; d < dim; ++d) mean[d] += data.row(t)[d];
    for (int d = 0; d < dim; ++d) mean[d] /= n;
    for (int t = 0; t < n; ++t)
        for (int d = 0; d < dim; ++d) spread[d] += (data.row(t)[d] - mean[d]) * (data.row(t)[d] - mean[d]);
    std::vector<float> delta(dim);
    for (int d = 0; d < dim; ++d) delta[d] = static_cast<float>(0.01 * std::sqrt(spread[d] / n) + 1e-6);
    cb.dim = dim;
    cb.size = 1;
    cb.words.assign(mean.begin(), mean.end());
    std::vector<int> labels;
    std::vector<float> norms;
    squaredNorms(data, norms);
    std::vector<double> sums;
    std::vector<int> counts;
    while (cb.size < k) {
        std::vector<float> split(static_cast<size_t>(2) * cb.size * dim);
        for (int j = 0; j < cb.size; ++j)
            for (int d = 0; d < dim; ++d) {
                const float v = cb.words[static_cast<size_t>(j) * dim + d];
                split[static_cast<size_t>(2 * j) * dim + d] = v + delta[d];
                split[static_cast<size_t>(2 * j + 1) * dim + d] = v - delta[d];
            }
        cb.size *= 2;
        cb.words.swap(split);
        double previous = std::numeric_limits<double>::infinity();
        for (int it = 0; it < maxIterations; ++it) {
            cb.layout();
            const double distortion = assign(cb, data, labels, norms.data());
            sums.assign(static_cast<size_t>(cb.size) * dim, 0.0);
            counts.assign(cb.size, 0);
            for (int t = 0; t < n; ++t) {
                const float *x = data.row(t);
                double *s = sums.data() + static_cast<size_t>(labels[t]) * dim;
                for (int d = 0; d < dim; ++d) s[d] += x[d];
                ++counts[labels[t]];
            }
            for (int j = 0; j < cb.size; ++j) {
                if (counts[j] == 0) continue;
                for (int d = 0; d < dim; ++d)
                    cb.words[static_cast<size_t>(j) * dim + d] =
                        static_cast<float>(sums[static_cast<size_t>(j) * dim + d] / counts[j]);
            }
            // An empty cell takes a perturbed copy of the most populated one.
            for (int j = 0; j < cb.size; ++j) {
                if (counts[j] != 0) continue;
                const int big = static_cast<int>(std::max_element(counts.begin(), counts.end()) - counts.begin());
                for (int d = 0; d < dim; ++d) {
                    cb.words[static_cast<size_t>(j) * dim + d] = cb.words[static_cast<size_t>(big) * dim + d] + delta[d];
                    cb.words[static_cast<size_t>(big) * dim + d] -= delta[d];
                }
                counts[big] /= 2;
                counts[j] = counts[big];
                previous = std::numeric_limits<double>::infinity();
            }
            if (previous < std::numeric_limits<double>::infinity() &&
                previous - distortion <= threshold * distortion)
                break;
            previous = distortion;
        }
    }
    cb.layout();
    return true;
}

}  // namespace tarvex::robust
