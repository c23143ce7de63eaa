#include "dsp/mfcc.h"

#include <rfftw.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "dsp/dsprecord.h"
#include "dsp/fftwlock.h"
#include "dsp/filterbank.h"
#include "dsp/melfilters.h"
#include "errors/report.h"
#include "fvector/fvector.h"

using namespace tarvex;

std::mutex &tarvex::fftwPlannerMutex() {
    static std::mutex m;
    return m;
}

namespace {

constexpr double kEps = 2.220446049250313e-16;
constexpr double kPi = 3.141592653589793;
constexpr unsigned kExternalFlags = MFCC_EXTERNAL_FFT_OUTPUT | MFCC_EXTERNAL_SPECTRUM;
constexpr unsigned kNoTransformFlags = MFCC_NO_FFT | kExternalFlags;

std::mutex &plannerMutex() { return fftwPlannerMutex(); }

template <typename T>
std::unique_ptr<T[]> allocArray(std::size_t n) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[n == 0 ? 1 : n]());
}

}  // namespace

struct MfccProcessorRec {
    int coefficients = 0;
    int filters = 0;
    int sampleRate = 0;
    int frameLength = 0;
    int kind = 1;  // 1: magnitude spectrum, other: power spectrum
    int fftSize = 0;
    int frameOffset = 0;  // where the frame starts in the transform input
    unsigned flags = 0;
    PreprocessChain frameChain = nullptr;
    PreprocessChain spectrumChain = nullptr;
    PreprocessChain postBankChain = nullptr;
    PreprocessChain vectorChain = nullptr;
    PreprocessChain spareChain = nullptr;

    FilterBank bank = nullptr;
    bool ownsBank = false;
    std::unique_ptr<double[]> window;  // frameLength values, or none

    // The transform: the real frame goes through FFTW's real-input plan into
    // half-complex order; the full complex transform and the spectrum of all
    // N points are filled from it (the upper half mirrors the lower).
    rfftw_plan plan = nullptr;
    std::unique_ptr<double[]> fftIn;       // N reals, zero outside the frame
    std::unique_ptr<double[]> halfComplex; // N reals
    std::unique_ptr<fftw_complex[]> ownFftOut;
    fftw_complex *fftOut = nullptr;  // N values, own or the caller's
    std::unique_ptr<double[]> ownSpectrum;
    double *spectrum = nullptr;  // N values, own or the caller's

    std::unique_ptr<double[]> bankOut;  // F filter outputs
    std::unique_ptr<double[]> logOut;   // F log outputs
    int dctFirst = 1;                   // first filter the DCT takes
    int dctInputs = 0;                  // K
    std::unique_ptr<double[]> dctCos;   // K x C cosines, row by DCT input

    ~MfccProcessorRec() {
        if (plan != nullptr) {
            std::lock_guard<std::mutex> lock(plannerMutex());
            rfftw_destroy_plan(plan);
        }
        if (ownsBank) fbDestroy(bank);
    }
};

namespace {

// Square roots of n values in place (correctly rounded, as std::sqrt).
void sqrtInPlace(double *v, int n) {
    int k = 0;
#if defined(__SSE2__)
    for (; k + 2 <= n; k += 2) _mm_storeu_pd(v + k, _mm_sqrt_pd(_mm_loadu_pd(v + k)));
#endif
    for (; k < n; ++k) v[k] = std::sqrt(v[k]);
}

// Spectrum and full complex transform from the half-complex output of the
// real transform: X[k] = (hc[k], hc[N-k]), X[N-k] = conj(X[k]).
void spectrumFromHalfComplex(MfccProcessorRec *p) {
    const int n = p->fftSize;
    const int half = n / 2;
    const double *hc = p->halfComplex.get();
    fftw_complex *out = p->fftOut;
    double *spec = p->spectrum;

    spec[0] = hc[0] * hc[0] + kEps;
    for (int k = 1; k < half; ++k) spec[k] = hc[k] * hc[k] + hc[n - k] * hc[n - k] + kEps;
    if (half > 0) spec[half] = hc[half] * hc[half] + kEps;
    if (p->kind == 1) sqrtInPlace(spec, half + 1);
    for (int k = 1; k < half; ++k) spec[n - k] = spec[k];

    out[0].re = hc[0];
    out[0].im = 0.0;
    for (int k = 1; k < half; ++k) {
        out[k].re = hc[k];
        out[k].im = hc[n - k];
        out[n - k].re = hc[k];
        out[n - k].im = -hc[n - k];
    }
    if (half > 0) {
        out[half].re = hc[half];
        out[half].im = 0.0;
    }
}

// Spectrum of a complex transform given by the caller, point by point.
void spectrumFromComplex(const MfccProcessorRec *p) {
    const bool magnitude = p->kind == 1;
    for (int k = 0; k < p->fftSize; ++k) {
        double s = p->fftOut[k].re * p->fftOut[k].re + p->fftOut[k].im * p->fftOut[k].im + kEps;
        p->spectrum[k] = magnitude ? std::sqrt(s) : s;
    }
}

// c[i] = sum over j of in[j] * table[j][i], every sum taken in order of j;
// the coefficients advance side by side.
void dct(const double *__restrict table, const double *__restrict in, int inputs, double *__restrict c,
         int coefficients) {
    for (int i = 0; i < coefficients; ++i) c[i] = 0.0;
    for (int j = 0; j < inputs; ++j) {
        const double *row = table + static_cast<std::size_t>(j) * coefficients;
        const double v = in[j];
        for (int i = 0; i < coefficients; ++i) c[i] += v * row[i];
    }
}

bool hasFlag(const MfccProcessorRec *p, unsigned flag) { return (p->flags & flag) != 0; }

// A chain flag without a chain runs nothing (and refuses nothing).
void runChain(PreprocessChain chain, double *input, double *output, int n) {
    if (chain != nullptr) ppProcess(chain, input, output, n);
}

}  // namespace

extern "C" {

MfccConfig mfccDefaultConfig(void) {
    MfccConfig c{};
    c.coefficients = 12;
    c.filters = 27;
    c.frameLength = 240;
    c.sampleRate = 8000;
    return c;
}

int mfccEstimateFftwSize(int frameLength) {
    if (frameLength <= 0 || frameLength > (1 << 30)) return TVX_FAIL(kErrParam, nullptr, -1);
    int n = 1;
    while (n < frameLength) n *= 2;
    return n;
}

MfccProcessor mfccCreate(const MfccConfig *config) {
    if (config == nullptr || config->coefficients <= 0 || config->filters <= 0 ||
        config->frameLength <= 0 || config->sampleRate <= 0) {
        return TVX_FAIL(kErrParam, nullptr, nullptr);
    }
    const unsigned flags = config->flags;
    if ((flags & kExternalFlags) == kExternalFlags ||
        ((flags & kExternalFlags) != 0 && config->externalBuffer == nullptr) ||
        ((flags & MFCC_OWN_FILTER_BANK) != 0 && config->filterBank == nullptr)) {
        return TVX_FAIL(kErrParam, nullptr, nullptr);
    }
    int fftSize = mfccEstimateFftwSize(config->frameLength);
    if (fftSize < 0) return TVX_FAIL(kErrParam, nullptr, nullptr);
    // A frame gives N spectrum points: more filters, or more coefficients,
    // than that would describe nothing a frame holds, and at the extremes
    // would ask for gigabytes before failing.
    if (config->coefficients > fftSize ||
        ((flags & MFCC_OWN_FILTER_BANK) == 0 && config->filters > fftSize)) {
        return TVX_FAIL(kErrParam, nullptr, nullptr);
    }

    std::unique_ptr<MfccProcessorRec> p(new (std::nothrow) MfccProcessorRec);
    if (!p) return TVX_FAIL(kErrMemory, nullptr, nullptr);
    p->coefficients = config->coefficients;
    p->filters = config->filters;
    p->frameLength = config->frameLength;
    p->sampleRate = config->sampleRate;
    p->kind = config->spectrumKind == 0 ? 1 : config->spectrumKind;
    p->flags = flags;
    if (flags & MFCC_FRAME_CHAIN) p->frameChain = config->frameChain;
    if (flags & MFCC_SPECTRUM_CHAIN) p->spectrumChain = config->spectrumChain;
    if (flags & MFCC_POST_BANK_CHAIN) p->postBankChain = config->postBankChain;
    if (flags & MFCC_VECTOR_CHAIN) p->vectorChain = config->vectorChain;
    if (flags & MFCC_SPARE_CHAIN) p->spareChain = config->spareChain;
    p->fftSize = fftSize;
    p->frameOffset = fftSize > p->frameLength ? (fftSize - p->frameLength) / 2 : 0;

    if (flags & MFCC_OWN_FILTER_BANK) {
        p->bank = config->filterBank;
    } else {
        p->bank = melCreateFilterBank(p->filters, p->sampleRate, fftSize);
        if (p->bank == nullptr) return TVX_FAIL(kErrMelBankCreate, nullptr, nullptr);
        p->ownsBank = true;
    }
    p->filters = p->bank->count;
    if (p->filters == 0) return TVX_FAIL(kErrFilterBankSize, nullptr, nullptr);

    const bool useFirst = (flags & MFCC_USE_FIRST_FILTER) != 0;
    p->dctFirst = useFirst ? 0 : 1;
    p->dctInputs = useFirst ? p->filters : p->filters - 1;
    p->bankOut = allocArray<double>(p->filters);
    p->logOut = allocArray<double>(p->filters);
    p->dctCos = allocArray<double>(static_cast<std::size_t>(p->coefficients) * p->dctInputs);
    if (!p->bankOut || !p->logOut || !p->dctCos) return TVX_FAIL(kErrMemory, nullptr, nullptr);
    for (int j = 0; j < p->dctInputs; ++j) {
        double *row = p->dctCos.get() + static_cast<std::size_t>(j) * p->coefficients;
        for (int i = 0; i < p->coefficients; ++i) row[i] = std::cos(kPi * i * (j + 0.5) / p->dctInputs);
    }

    if (config->windowFn != nullptr) {
        p->window = allocArray<double>(p->frameLength);
        if (!p->window) return TVX_FAIL(kErrMemory, nullptr, nullptr);
        config->windowFn(p->window.get(), p->frameLength);
    }

    if ((flags & kNoTransformFlags) == 0) {
        p->fftIn = allocArray<double>(fftSize);
        p->halfComplex = allocArray<double>(fftSize);
        p->ownFftOut = allocArray<fftw_complex>(fftSize);
        p->ownSpectrum = allocArray<double>(fftSize);
        if (!p->fftIn || !p->halfComplex || !p->ownFftOut || !p->ownSpectrum) {
            return TVX_FAIL(kErrMemory, nullptr, nullptr);
        }
        p->fftOut = p->ownFftOut.get();
        p->spectrum = p->ownSpectrum.get();
        {
            std::lock_guard<std::mutex> lock(plannerMutex());
            p->plan = rfftw_create_plan(fftSize, FFTW_REAL_TO_COMPLEX, FFTW_ESTIMATE);
        }
        if (p->plan == nullptr) return TVX_FAIL(kErrMemory, nullptr, nullptr);
    } else if (flags & MFCC_EXTERNAL_FFT_OUTPUT) {
        p->fftOut = static_cast<fftw_complex *>(config->externalBuffer);
        p->ownSpectrum = allocArray<double>(fftSize);
        if (!p->ownSpectrum) return TVX_FAIL(kErrMemory, nullptr, nullptr);
        p->spectrum = p->ownSpectrum.get();
    } else if (flags & MFCC_EXTERNAL_SPECTRUM) {
        p->spectrum = static_cast<double *>(config->externalBuffer);
    }
    return p.release();
}

void mfccDestroy(MfccProcessor processor) { delete processor; }

double *mfccExtractVector(MfccProcessor p, double *frame, int n) {
    if (p == nullptr || (frame == nullptr && n > 0)) return TVX_FAIL(kErrParam, nullptr, nullptr);
    if (n < 0) n = 0;

    double *x = frame;
    std::unique_ptr<double[]> copy;
    // A chain without any function would leave a copy unwritten: it does
    // not run at all.
    if (hasFlag(p, MFCC_FRAME_CHAIN) && ppFunctionCount(p->frameChain) > 0) {
        if (hasFlag(p, MFCC_CHAIN_ON_COPY)) {
            copy.reset(new (std::nothrow) double[n == 0 ? 1 : n]);
            if (!copy) return TVX_FAIL(kErrMemory, nullptr, nullptr);
            ppProcess(p->frameChain, frame, copy.get(), n);
            x = copy.get();
        } else {
            ppProcess(p->frameChain, frame, frame, n);
        }
    }

    double *spectrum = p->spectrum;
    int points = p->fftSize;
    if ((p->flags & kNoTransformFlags) == 0) {
        const int used = n < p->frameLength ? n : p->frameLength;
        double *in = p->fftIn.get() + p->frameOffset;
        if (p->window) {
            const double *w = p->window.get();
            for (int i = 0; i < used; ++i) in[i] = x[i] * w[i];
        } else if (used > 0) {
            std::memcpy(in, x, sizeof(double) * used);
        }
        for (int i = used; i < p->frameLength; ++i) in[i] = 0.0;
        rfftw_one(p->plan, p->fftIn.get(), p->halfComplex.get());
        spectrumFromHalfComplex(p);
    } else if (hasFlag(p, MFCC_EXTERNAL_SPECTRUM)) {
        // The caller's spectrum is used as it is.
    } else if (hasFlag(p, MFCC_EXTERNAL_FFT_OUTPUT)) {
        spectrumFromComplex(p);
    } else {
        // MFCC_NO_FFT alone: the frame is the spectrum.
        spectrum = x;
        points = n;
    }

    if (hasFlag(p, MFCC_SPECTRUM_CHAIN)) runChain(p->spectrumChain, spectrum, spectrum, points);
    const int filters = p->filters;
    double *bankOut = p->bankOut.get();
    if (fbApply(p->bank, spectrum, points, bankOut, filters) != filters) {
        // Outputs past the failing filter would be left over from the last
        // frame: no vector is made of them.
        return TVX_FAIL(kErrFilterApply, nullptr, nullptr);
    }
    if (hasFlag(p, MFCC_POST_BANK_CHAIN)) runChain(p->postBankChain, spectrum, spectrum, points);

    double *y = p->logOut.get();
    if (p->kind == 1) {
        for (int j = p->dctFirst; j < filters; ++j) y[j] = std::log10(bankOut[j]) + kEps;
    } else {
        for (int j = p->dctFirst; j < filters; ++j) y[j] = std::log10(bankOut[j] * bankOut[j]) + kEps;
    }

    double *c = fvCreate(p->coefficients);
    if (c == nullptr) return TVX_FAIL(kErrVectorCreate, nullptr, nullptr);
    dct(p->dctCos.get(), y + p->dctFirst, p->dctInputs, c, p->coefficients);
    if (hasFlag(p, MFCC_VECTOR_CHAIN)) runChain(p->vectorChain, c, c, p->coefficients);
    // A NaN or an infinite sample, or samples so large that the spectrum
    // overflows, give coefficients that no set, model or file can use.
    for (int i = 0; i < p->coefficients; ++i) {
        if (!std::isfinite(c[i])) {
            fvDestroy(c);
            return TVX_FAIL(kErrParam, "a coefficient is not a finite number", nullptr);
        }
    }
    return c;
}

// A caller's plan is FFTW's own plan under the library's name: the handle is
// the very pointer FFTW gives, as it has always been, so programs built when
// the interface handed out FFTW's type keep working.
MfccFftPlan mfccCreateFftPlan(int size, int direction) {
    static_assert(MFCC_FFT_FORWARD == FFTW_FORWARD && MFCC_FFT_BACKWARD == FFTW_BACKWARD);
    if (size <= 0 || (direction != MFCC_FFT_FORWARD && direction != MFCC_FFT_BACKWARD))
        return TVX_FAIL(kErrParam, nullptr, MfccFftPlan{});
    fftw_plan plan;
    {
        std::lock_guard<std::mutex> lock(plannerMutex());
        plan = fftw_create_plan(size, static_cast<fftw_direction>(direction), FFTW_ESTIMATE);
    }
    if (plan == nullptr) return TVX_FAIL(kErrMemory, nullptr, MfccFftPlan{});
    return reinterpret_cast<MfccFftPlan>(plan);
}

int mfccExecuteFftPlan(MfccFftPlan handle, const double *in, double *out) {
    static_assert(sizeof(fftw_complex) == 2 * sizeof(double) && sizeof(fftw_real) == sizeof(double));
    if (handle == nullptr || in == nullptr || out == nullptr) return TVX_FAIL(kErrParam, nullptr, 0);
    fftw_plan plan = reinterpret_cast<fftw_plan>(handle);
    // FFTW's out-of-place transform reads the input while it writes the output.
    const auto doubles = static_cast<std::uintptr_t>(2 * static_cast<std::size_t>(plan->n));
    const auto a = reinterpret_cast<std::uintptr_t>(in), b = reinterpret_cast<std::uintptr_t>(out);
    if (a < b + doubles * sizeof(double) && b < a + doubles * sizeof(double))
        return TVX_FAIL(kErrParam, "the input and output of a transform overlap", 0);
    // fftw_one takes a non-const input, which the out-of-place plan only reads.
    fftw_one(plan, reinterpret_cast<fftw_complex *>(const_cast<double *>(in)), reinterpret_cast<fftw_complex *>(out));
    return 1;
}

void mfccDestroyFftPlan(MfccFftPlan plan) {
    if (plan == nullptr) return;
    std::lock_guard<std::mutex> lock(plannerMutex());
    fftw_destroy_plan(reinterpret_cast<fftw_plan>(plan));
}

double *mfccGetBuffer(MfccProcessor p, int which) {
    if (p == nullptr) return TVX_FAIL(kErrParam, nullptr, nullptr);
    double *buffer = nullptr;
    if (which == 1) buffer = p->fftOut == nullptr ? nullptr : &p->fftOut[0].re;
    if (which == 2) buffer = p->spectrum;
    if (buffer == nullptr) return TVX_FAIL(kErrParam, nullptr, nullptr);
    return buffer;
}

}  // extern "C"
