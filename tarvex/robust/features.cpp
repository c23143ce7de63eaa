// The robust profile's features: front end per frame, deltas, speech-frame
// selection and normalisation over an utterance.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "dsp/fftwlock.h"
#include "openset/openset.h"
#include "robust/rpinternal.h"

namespace tarvex::robust {
namespace {

constexpr double kPi = 3.141592653589793;

float dotScalar(const float *a, const float *b, int n) {
    float s = 0.0f;
    for (int i = 0; i < n; ++i) s += a[i] * b[i];
    return s;
}

#if defined(__x86_64__) || defined(__i386__)
// Whole groups of eight are summed in vector lanes and the rest one by one: n = 20 takes two
// vector steps and four scalar ones. The different order of addition can change the last bits
// compared with dotScalar.
__attribute__((target("avx2,fma"))) float dotAvx2(const float *a, const float *b, int n) {
    __m256 acc = _mm256_setzero_ps();
    int i = 0;
    for (; i + 8 <= n; i += 8) acc = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), acc);
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, acc);
    float s = 0.0f;
    for (float v : lanes) s += v;
    for (; i < n; ++i) s += a[i] * b[i];
    return s;
}
#endif

using DotFn = float (*)(const float *, const float *, int);
DotFn pickDot() {
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return dotAvx2;
#endif
    return dotScalar;
}
const DotFn dot = pickDot();

// This and melToHz are inverses, which lets the filter edges be spaced evenly in mel and then
// placed in hertz.
double hzToMel(double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); }
double melToHz(double mel) { return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0); }

}  // namespace

// Polar method: each accepted point yields two normal deviates, and the second is kept for the
// next call. Every other call therefore draws no uniform values, which matters when a sequence has
// to be reproduced.
double Random::gauss() {
    if (haveSpare_) {
        haveSpare_ = false;
        return spare_;
    }
    double u, v, s;
    // Points outside the unit circle are rejected, as is the exact centre, where the logarithm and
    // the division by s would fail.
    do {
        u = uniform(-1.0, 1.0);
        v = uniform(-1.0, 1.0);
        s = u * u + v * v;
    } while (s >= 1.0 || s == 0.0);
    const double f = std::sqrt(-2.0 * std::log(s) / s);
    spare_ = v * f;
    haveSpare_ = true;
    return u * f;
}

bool hasPitch(const RpConfig &c) { return c.pitchWeight > 0.0; }

bool hasTempo(const RpConfig &c) { return c.tempoWeight > 0.0; }

int cepstralDim(const RpConfig &c) { return c.cepstra * (1 + c.deltaOrder); }

// Columns run cepstra, deltas, pitch, tempo, with the optional ones at the end. With 12 cepstra,
// delta order 2 and both extras this is 36 + 2 = 38.
int featureDim(const RpConfig &c) { return cepstralDim(c) + (hasPitch(c) ? 1 : 0) + (hasTempo(c) ? 1 : 0); }

// Compares the total variance of the first deltas with that of the static cepstra, so var must
// hold at least 2 * cepstra entries. A ratio of 0.1 maps to 0; d = 2 and s = 10 give the weight
// times log 2. Sums that are not positive return 0 before the logarithm.
float tempoValue(const RpConfig &c, const double *var) {
    double s = 0.0, d = 0.0;
    for (int i = 0; i < c.cepstra; ++i) {
        s += var[i];
        d += var[c.cepstra + i];
    }
    if (s <= 0.0 || d <= 0.0) return 0.0f;
    return static_cast<float>(c.tempoWeight * std::log(d / s / 0.1));
}

// Later code relies on these bounds without checking again. The tests are phrased so that a NaN in
// a compared field fails them. Tempo requires deltaOrder of at least 1 because tempoValue() reads
// the delta variances.
bool validConfig(const RpConfig &c) {
    // A power of two shares no bit with its predecessor: 8 & 7 is 0, while 12 & 11 is 8.
    auto powerOfTwo = [](int v) { return v > 0 && (v & (v - 1)) == 0; };
    return c.sampleRate > 0 && c.frameLength > 0 && c.frameShift > 0 && powerOfTwo(c.fftSize) &&
           c.fftSize >= c.frameLength && c.preEmphasis >= 0.0 && c.preEmphasis < 1.0 && c.filters > 1 &&
           c.lowHz >= 0.0 && c.lowHz < c.highHz && c.highHz <= c.sampleRate / 2.0 && c.cepstra > 0 &&
           c.cepstra < c.filters && c.deltaOrder >= 0 && c.deltaOrder <= 2 && c.deltaWindow > 0 &&
           c.speechRangeDb >= 0.0 && c.normalisation >= RP_NORM_NONE && c.normalisation <= RP_NORM_WARP &&
           c.runningWindow > 1 && c.pitchWeight >= 0.0 && c.tempoWeight >= 0.0 &&
           c.scoreTrim >= 0.0 && c.scoreTrim < 1.0 &&
           (c.tempoWeight == 0.0 || c.deltaOrder >= 1) && powerOfTwo(c.codebookSize) && c.codebookSize >= 2 && c.conditions >= 0 &&
           c.maxIterations > 0 && c.threshold >= 0.0;
}

// Compares exactly the settings that shape a feature row. Training settings such as codebookSize
// and threshold may differ. A new setting that alters the features must be added here.
bool sameFeatures(const RpConfig &a, const RpConfig &b) {
    return a.sampleRate == b.sampleRate && a.frameLength == b.frameLength && a.frameShift == b.frameShift &&
           a.fftSize == b.fftSize && a.preEmphasis == b.preEmphasis && a.filters == b.filters &&
           a.lowHz == b.lowHz && a.highHz == b.highHz && a.cepstra == b.cepstra &&
           a.deltaOrder == b.deltaOrder && a.deltaWindow == b.deltaWindow &&
           a.speechRangeDb == b.speechRangeDb && a.normalisation == b.normalisation &&
           a.pitchWeight == b.pitchWeight && a.tempoWeight == b.tempoWeight;
}

// Precomputes the window, filters, cosine table and transform plan, and expects a configuration
// that passes validConfig().
FrontEnd::FrontEnd(const RpConfig &c)
    : length_(c.frameLength), fft_(c.fftSize), filters_(c.filters), cepstra_(c.cepstra), rate_(c.sampleRate),
      pitchWeight_(c.pitchWeight) {
    window_.resize(length_);
    // Hamming window, falling to 0.08 at both ends. A length of 1 is handled apart because the
    // formula would divide by zero.
    for (int i = 0; i < length_; ++i)
        window_[i] = static_cast<float>(length_ == 1 ? 1.0 : 0.54 - 0.46 * std::cos(2.0 * kPi * i / (length_ - 1)));
    const int bins = fft_ / 2 + 1;
    const double lo = hzToMel(c.lowHz), hi = hzToMel(c.highHz);
    std::vector<double> edges(filters_ + 2);
    // Filter j rises from edge j to its peak at edge j + 1 and falls to edge j + 2, so the filters
    // need two more edges than their own number.
    for (int j = 0; j < filters_ + 2; ++j) edges[j] = melToHz(lo + (hi - lo) * j / (filters_ + 1));
    mel_.resize(filters_);
    for (int j = 0; j < filters_; ++j) {
        MelFilter &f = mel_[j];
        f.first = -1;
        for (int k = 0; k < bins; ++k) {
            const double hz = static_cast<double>(k) * c.sampleRate / fft_;
            double w = 0.0;
            if (hz > edges[j] && hz <= edges[j + 1]) w = (hz - edges[j]) / (edges[j + 1] - edges[j]);
            else if (hz > edges[j + 1] && hz < edges[j + 2]) w = (edges[j + 2] - hz) / (edges[j + 2] - edges[j + 1]);
            if (w <= 0.0) {
                // The weights form one unbroken run starting at first, so the first zero after it
                // ends the filter.
                if (f.first >= 0) break;
                continue;
            }
            if (f.first < 0) f.first = k;
            f.weights.push_back(static_cast<float>(w));
        }
        if (f.first < 0) {  // narrower than a bin: take the nearest bin
            f.first = std::min(bins - 1, static_cast<int>(std::lround(edges[j + 1] * fft_ / c.sampleRate)));
            f.weights.push_back(1.0f);
        }
    }
    // Rows start at cosine index 1, leaving out the constant term. Adding the same amount to every
    // log filter output, as a plain gain change does above the floor, therefore leaves the cepstra
    // unchanged up to rounding.
    dct_.resize(static_cast<size_t>(cepstra_) * filters_);
    const double scale = std::sqrt(2.0 / filters_);
    for (int i = 0; i < cepstra_; ++i)
        for (int j = 0; j < filters_; ++j)
            dct_[static_cast<size_t>(i) * filters_ + j] =
                static_cast<float>(scale * std::cos(kPi * (i + 1) * (j + 0.5) / filters_));
    // frame() writes only the first length_ inputs, so the zeros beyond them stay as padding for
    // the transform.
    in_.assign(fft_, 0.0);
    out_.assign(fft_, 0.0);
    power_.resize(bins);
    logmel_.resize(filters_);
    {
        // FFTW's planner is not thread-safe, so creating and destroying plans share one mutex;
        // running a plan does not take it.
        std::lock_guard<std::mutex> lock(fftwPlannerMutex());
        plan_ = rfftw_create_plan(fft_, FFTW_REAL_TO_COMPLEX, FFTW_ESTIMATE);
    }
    // Throwing here means the destructor never runs, so a null plan is not passed to
    // rfftw_destroy_plan.
    if (plan_ == nullptr) throw std::bad_alloc();
}

FrontEnd::~FrontEnd() {
    std::lock_guard<std::mutex> lock(fftwPlannerMutex());
    rfftw_destroy_plan(plan_);
}

// Writes cepstra_ values to out and returns the log energy. It works in member buffers, so one
// FrontEnd must not process two frames at the same time.
float FrontEnd::frame(const float *x, float *out) {
    double mean = 0.0;
    for (int i = 0; i < length_; ++i) mean += x[i];
    mean /= length_;
    double energy = 0.0;
    for (int i = 0; i < length_; ++i) {
        // Energy is taken after removing the mean but before windowing, so a constant offset does
        // not count as loudness.
        const double v = x[i] - mean;
        energy += v * v;
        in_[i] = v * window_[i];
    }
    rfftw_one(plan_, in_.data(), out_.data());
    const int half = fft_ / 2;
    power_[0] = static_cast<float>(out_[0] * out_[0]);
    // The transform stores the real part of bin k at k and the imaginary part at fft_ - k: for
    // size 512, bin 3 uses entries 3 and 509. Bins 0 and half are purely real and are handled
    // apart.
    for (int k = 1; k < half; ++k)
        power_[k] = static_cast<float>(out_[k] * out_[k] + out_[fft_ - k] * out_[fft_ - k]);
    power_[half] = static_cast<float>(out_[half] * out_[half]);
    for (int j = 0; j < filters_; ++j) {
        const MelFilter &f = mel_[j];
        const float *p = power_.data() + f.first;
        float s = 0.0f;
        for (size_t k = 0; k < f.weights.size(); ++k) s += f.weights[k] * p[k];
        // The floor of 1 avoids log(0) on silence and keeps each value at zero or above.
        logmel_[j] = std::log(std::max(s, 1.0f));
    }
    for (int i = 0; i < cepstra_; ++i) {
        const float *d = dct_.data() + static_cast<size_t>(i) * filters_;
        float s = 0.0f;
        for (int j = 0; j < filters_; ++j) s += d[j] * logmel_[j];
        out[i] = s;
    }
    return static_cast<float>(std::log(energy / length_ + 1.0));
}

// Returns the weighted log of the pitch relative to 150 Hz, or 0 when no clear period is found. A
// pitch of exactly 150 Hz also gives 0.
float FrontEnd::pitch(const float *x) const {
    // Halve the rate by averaging pairs (periodicity survives the aliasing),
    // then the normalised autocorrelation over the lags of 70..400 Hz.
    constexpr int kMax = 1024;
    float y[kMax];
    const int n = std::min(kMax, length_ / 2);
    for (int i = 0; i < n; ++i) y[i] = 0.5f * (x[2 * i] + x[2 * i + 1]);
    const double rate = rate_ / 2.0;
    const int minLag = std::max(2, static_cast<int>(rate / 400.0));
    // The first limit leaves at least a third of the samples overlapping at the longest lag. At 16
    // kHz with 400 samples, n is 200 and the lags run from 20 to min(134, 114) = 114.
    const int maxLag = std::min(n - n / 3, static_cast<int>(rate / 70.0));
    if (maxLag <= minLag + 1) return 0.0f;
    // Energies of every head and tail from running sums of squares.
    float square[kMax + 1];
    square[0] = 0.0f;
    // With prefix sums, the energy of the first n - k samples is square[n - k] and that of the
    // last n - k is square[n] - square[k], with no new summing per lag.
    for (int i = 0; i < n; ++i) square[i + 1] = square[i] + y[i] * y[i];
    float r[kMax];
    // One extra lag on each side is computed because the octave test and the peak fit read both
    // neighbours.
    for (int k = minLag - 1; k <= maxLag + 1; ++k) {
        const float xy = dot(y, y + k, n - k);
        const float xx = square[n - k], yy = square[n] - square[k];
        r[k] = xx > 0.0f && yy > 0.0f ? xy / std::sqrt(xx * yy) : 0.0f;
    }
    int best = minLag;
    for (int k = minLag; k <= maxLag; ++k)
        if (r[k] > r[best]) best = k;
    // A peak at twice the period that is hardly higher than the period's own
    // is an octave error.
    const int half = (best + 1) / 2;
    // The halved lag wins only if it is a local peak above 85% of the best: best = 101 tries lag
    // 51.
    if (half >= minLag && r[half] > 0.85f * r[best] && r[half] >= r[half - 1] && r[half] >= r[half + 1]) best = half;
    if (r[best] < 0.5f) return 0.0f;
    double lag = best;
    const double a = r[best - 1], b = r[best], c = r[best + 1];
    const double den = a - 2.0 * b + c;
    // Fits a parabola through three points for a fractional lag. Values 0.8, 0.9, 0.86 give den =
    // -0.14 and a shift of about +0.21. The clamp matters when best lies at the edge of the range
    // and is not a true peak.
    if (den < 0.0) lag += std::clamp(0.5 * (a - c) / den, -0.5, 0.5);
    return static_cast<float>(pitchWeight_ * std::log(rate / lag / 150.0));
}

void staticFeatures(FrontEnd &fe, const RpConfig &c, const double *x, int n, Matrix &ceps,
                    std::vector<float> &energy) {
    // Only whole frames count: n = 1000, length 400 and shift 160 give 1 + 600 / 160 = 4, and the
    // remaining samples are unused.
    const int frames = n >= c.frameLength ? 1 + (n - c.frameLength) / c.frameShift : 0;
    const bool pitch = hasPitch(c);
    ceps.rows = frames;
    ceps.dim = c.cepstra + (pitch ? 1 : 0);
    ceps.data.resize(static_cast<size_t>(frames) * ceps.dim);
    energy.resize(frames);
    std::vector<float> buf(c.frameLength);
    const double a = c.preEmphasis;
    for (int t = 0; t < frames; ++t) {
        const double *s = x + static_cast<size_t>(t) * c.frameShift;
        const int start = t * c.frameShift;
        // Later frames read the sample just before them, so pre-emphasis runs on across frame
        // borders. The first frame has no such sample and uses its own first value.
        buf[0] = static_cast<float>(s[0] - a * (start > 0 ? s[-1] : s[0]));
        for (int i = 1; i < c.frameLength; ++i) buf[i] = static_cast<float>(s[i] - a * s[i - 1]);
        energy[t] = fe.frame(buf.data(), ceps.row(t));
        if (pitch) ceps.row(t)[c.cepstra] = fe.pitch(buf.data());
    }
}

namespace {

// Least-squares slope over window frames on each side. For window 2 the divisor is 2 * (1 + 4) =
// 10, and a ramp rising 1 per frame gives (2 + 8) / 10 = 1. Source and destination may be the same
// matrix if their columns do not overlap.
void deltaOf(const float *src, int srcDim, int offset, int width, int rows, int window, float *dst,
             int dstDim, int dstOffset) {
    double norm = 0.0;
    for (int k = 1; k <= window; ++k) norm += 2.0 * k * k;
    const float inv = static_cast<float>(1.0 / norm);
    for (int t = 0; t < rows; ++t) {
        float *o = dst + static_cast<size_t>(t) * dstDim + dstOffset;
        for (int d = 0; d < width; ++d) o[d] = 0.0f;
        for (int k = 1; k <= window; ++k) {
            // Beyond either end the first or last row is repeated, which flattens slopes near the
            // edges.
            const float *p = src + static_cast<size_t>(std::min(rows - 1, t + k)) * srcDim + offset;
            const float *m = src + static_cast<size_t>(std::max(0, t - k)) * srcDim + offset;
            for (int d = 0; d < width; ++d) o[d] += k * (p[d] - m[d]);
        }
        for (int d = 0; d < width; ++d) o[d] *= inv;
    }
}

}  // namespace

void addDeltas(const Matrix &ceps, const RpConfig &c, Matrix &out) {
    const int n = c.cepstra, dim = featureDim(c), rows = ceps.rows;
    out.rows = rows;
    out.dim = dim;
    out.data.resize(static_cast<size_t>(rows) * dim);
    for (int t = 0; t < rows; ++t) {
        std::copy(ceps.row(t), ceps.row(t) + n, out.row(t));
        // Pitch sits right after the cepstra in the input and moves behind the deltas here. Tempo
        // is only a placeholder until normalise() fills it.
        if (hasPitch(c)) out.row(t)[cepstralDim(c)] = ceps.row(t)[n];
        if (hasTempo(c)) out.row(t)[dim - 1] = 0.0f;
    }
    if (rows == 0) return;
    // Reads and writes separate column ranges of out. The second-order pass takes the first deltas
    // as its source, so it must come second.
    if (c.deltaOrder >= 1) deltaOf(out.data.data(), dim, 0, n, rows, c.deltaWindow, out.data.data(), dim, n);
    if (c.deltaOrder >= 2)
        deltaOf(out.data.data(), dim, n, n, rows, c.deltaWindow, out.data.data(), dim, 2 * n);
}

void selectSpeech(const RpConfig &c, const std::vector<float> &energy, Matrix &m) {
    if (m.rows == 0) return;
    if (c.speechRangeDb <= 0.0) return;
    std::vector<float> sorted(energy.begin(), energy.begin() + m.rows);
    // The reference is the 95th percentile instead of the maximum, so a few loud clicks do not
    // raise the floor. Energies are natural logs of power, so a range of 30 dB is subtracted as
    // about 6.91.
    const size_t at = static_cast<size_t>(0.95 * (sorted.size() - 1));
    std::nth_element(sorted.begin(), sorted.begin() + at, sorted.end());
    // Below one unit of the 16-bit range (RMS) a frame is never speech.
    const float floor = std::max(kSilentEnergy, sorted[at] - static_cast<float>(c.speechRangeDb * std::log(10.0) / 10.0));
    int kept = 0;
    for (int t = 0; t < m.rows; ++t) {
        if (energy[t] < floor) continue;
        // Compacts in place; kept never exceeds t, so no unread row is overwritten. Afterwards
        // energy no longer lines up with the rows of m, and m may be empty.
        if (kept != t) std::copy(m.row(t), m.row(t) + m.dim, m.row(kept));
        ++kept;
    }
    m.rows = kept;
    m.data.resize(static_cast<size_t>(kept) * m.dim);
}


namespace {

// Replaces each value by the normal deviate of its rank within the column. Four rows use
// probabilities 0.125, 0.375, 0.625 and 0.875; the half step keeps them off 0 and 1, where the
// deviate is infinite.
void warp(const RpConfig &c, Matrix &m) {
    const int dim = cepstralDim(c);
    std::vector<int> order(m.rows);
    for (int d = 0; d < dim; ++d) {
        for (int t = 0; t < m.rows; ++t) order[t] = t;
        // A stable sort gives equal values their ranks in time order, so the result is repeatable.
        std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return m.row(x)[d] < m.row(y)[d]; });
        for (int r = 0; r < m.rows; ++r)
            m.row(order[r])[d] = static_cast<float>(osNormalDeviate((r + 0.5) / m.rows));
    }
}

}  // namespace

void normalise(const RpConfig &c, Matrix &m) {
    // With tempo on, the variances are needed even when no normalisation was chosen.
    if (m.rows == 0 || (c.normalisation == RP_NORM_NONE && !hasTempo(c))) return;
    const int dim = cepstralDim(c);  // pitch and tempo values are not normalised
    std::vector<double> mean(dim, 0.0), var(dim, 0.0);
    for (int t = 0; t < m.rows; ++t)
        for (int d = 0; d < dim; ++d) mean[d] += m.row(t)[d];
    for (int d = 0; d < dim; ++d) mean[d] /= m.rows;
    for (int t = 0; t < m.rows; ++t)
        for (int d = 0; d < dim; ++d) {
            const double v = m.row(t)[d] - mean[d];
            var[d] += v * v;
        }
    for (int d = 0; d < dim; ++d) var[d] /= m.rows;
    if (hasTempo(c)) {
        // Uses the variances of the raw columns, before any scaling would alter their ratio. The
        // whole utterance gets one value, repeated in the last column of each row.
        const float tempo = tempoValue(c, var.data());
        for (int t = 0; t < m.rows; ++t) m.row(t)[m.dim - 1] = tempo;
    }
    if (c.normalisation == RP_NORM_NONE) return;
    if (c.normalisation == RP_NORM_WARP) {
        warp(c, m);
        return;
    }
    std::vector<float> scale(dim, 1.0f);
    if (c.normalisation == RP_NORM_CMVN || c.normalisation == RP_NORM_CMVN_STATIC) {
        const bool staticSpread = c.normalisation == RP_NORM_CMVN_STATIC;
        // In the static variant each delta column takes the scale of its own cepstrum, which keeps
        // their relative size: with 12 cepstra, column 15 uses var[3]. The small constant avoids
        // division by zero on a flat column.
        for (int d = 0; d < dim; ++d)
            scale[d] = static_cast<float>(1.0 / std::sqrt(var[staticSpread ? d % c.cepstra : d] + 1e-6));
    }
    for (int t = 0; t < m.rows; ++t) {
        float *r = m.row(t);
        for (int d = 0; d < dim; ++d) r[d] = static_cast<float>((r[d] - mean[d]) * scale[d]);
    }
}

// Deltas come before selection so that they span true neighbours in time, and normalisation comes
// last so that its statistics cover only the kept frames. Input shorter than a frame gives zero
// rows.
void extract(FrontEnd &fe, const RpConfig &c, const double *x, int n, Matrix &out) {
    Matrix ceps;
    std::vector<float> energy;
    staticFeatures(fe, c, x, n, ceps, energy);
    addDeltas(ceps, c, out);
    selectSpeech(c, energy, out);
    normalise(c, out);
}

}  // namespace tarvex::robust
