/* tarvex: the MFCC extractor.
 *
 * mfccCreate builds a processor from a configuration once; mfccExtractVector
 * then turns one frame of samples into one vector of mel-frequency cepstral
 * coefficients:
 *   frame -> (window) -> N-point DFT, the frame centred in it (N = the
 *   smallest power of two not below the frame length) -> spectrum
 *   re^2 + im^2 + eps at all N points (square root for the magnitude kind)
 *   -> weighted mean of the spectrum over each mel filter -> log10 (+ eps)
 *   -> c[i] = sum_j y[j] * cos(pi * i * (j + 0.5) / K), unscaled, over the
 *   filters 2..F (K = F - 1) or, with MFCC_USE_FIRST_FILTER, 1..F (K = F).
 * eps is the double machine epsilon.
 *
 * Complex transforms for callers (a spectrum display, say): mfccCreateFftPlan
 * plans one, mfccExecuteFftPlan runs it over the caller's interleaved
 * (re, im) doubles and mfccDestroyFftPlan releases it. The library does its
 * transforms with FFTW 2 and links it for its users, but no FFTW type or
 * header is part of this interface.
 *
 * Threading: a processor is used by one thread at a time; separate processors
 * may be created, used and destroyed on separate threads at the same time
 * (the library serialises FFTW's planner for its own plans). Plans made with
 * mfccCreateFftPlan go through the same lock, so they may be made and
 * released on any thread at any time; one plan may be executed by several
 * threads at once, each with its own buffers.
 */
#ifndef TARVEX_DSP_MFCC_H
#define TARVEX_DSP_MFCC_H

#include "dsp/preprocess.h"
#include "errors/errors.h"

TARVEX_BEGIN_DECLS

/* A filter bank of the library's own (not buildable through this interface). */
typedef struct FilterBankRec *FilterBank;

/* The DCT takes all F filter outputs, not only filters 2..F. */
#define MFCC_USE_FIRST_FILTER 0x0001
/* Use the configuration's filterBank (which stays the caller's). */
#define MFCC_OWN_FILTER_BANK 0x0002
/* Run spectrumChain on the spectrum before the filter bank. */
#define MFCC_SPECTRUM_CHAIN 0x0004
/* Run postBankChain on the spectrum after the filter bank. */
#define MFCC_POST_BANK_CHAIN 0x0008
/* Run vectorChain on the finished vector. */
#define MFCC_VECTOR_CHAIN 0x0010
/* Keep spareChain (never run). */
#define MFCC_SPARE_CHAIN 0x0020
/* Run frameChain on the input frame. */
#define MFCC_FRAME_CHAIN 0x0040
/* With MFCC_FRAME_CHAIN: run it into a copy, leaving the caller's frame as
 * it is (otherwise the frame is processed in place). */
#define MFCC_CHAIN_ON_COPY 0x0080
/* No transform: the (chain-processed) frame itself is the spectrum, of n
 * points; the spectrum and post-bank chains then change it in place. The
 * processor has no buffers 1 and 2 in this mode. */
#define MFCC_NO_FFT 0x0100
/* No transform: externalBuffer holds the complex transform (N complex
 * values, each two doubles: re, im) from which the spectrum is computed; the
 * frame is not used. */
#define MFCC_EXTERNAL_FFT_OUTPUT 0x0400
/* No transform and no spectrum computation: externalBuffer is the spectrum
 * (N doubles); the frame is not used. Excludes MFCC_EXTERNAL_FFT_OUTPUT. */
#define MFCC_EXTERNAL_SPECTRUM 0x0800

/* The extractor's configuration; mfccDefaultConfig gives the classic
 * setting (the values in parentheses), every other field zero or null. */
typedef struct MfccConfig {
    int coefficients;  /* C, cepstral coefficients per vector, c[0] included;
                          above 0 (12) */
    int filters;       /* F, mel filters over 0 Hz .. R / 2, above 0 (27) */
    int frameLength;   /* L, samples per frame, above 0 (240 = 30 ms at
                          8000 Hz); N, the transform size, is the smallest
                          power of two not below L (256) */
    int spectrumKind;  /* 0 or 1: magnitude spectrum; other: power spectrum (0) */
    int sampleRate;    /* R, samples per second (Hz), above 0 (8000) */
    int (*windowFn)(double *window, int count); /* fills L window values, or
                          null for none (null) */
    FilterBank filterBank;          /* with MFCC_OWN_FILTER_BANK (null) */
    PreprocessChain frameChain;     /* with MFCC_FRAME_CHAIN (null) */
    PreprocessChain spectrumChain;  /* with MFCC_SPECTRUM_CHAIN (null) */
    PreprocessChain postBankChain;  /* with MFCC_POST_BANK_CHAIN (null) */
    PreprocessChain vectorChain;    /* with MFCC_VECTOR_CHAIN (null) */
    PreprocessChain spareChain;     /* with MFCC_SPARE_CHAIN (null) */
    unsigned short flags;           /* MFCC_* flags (0: none) */
    void *externalBuffer;           /* with MFCC_EXTERNAL_FFT_OUTPUT or _SPECTRUM
                                       (null) */
} MfccConfig;

/* The classic configuration: 12 coefficients from mel filters 2..27 of
 * 30 ms frames at 8000 Hz, magnitude spectrum, no window, no flags (the
 * values in parentheses above). For another rate set sampleRate and
 * frameLength (R * 30 / 1000) together. */
TARVEX_API MfccConfig mfccDefaultConfig(void);

typedef struct MfccProcessorRec *MfccProcessor;

/* A new processor, owned by the caller (mfccDestroy). The configuration is
 * copied; the caller's filter bank, chains and external buffer stay the
 * caller's and must outlive the processor. Null after a report: code 1 for a
 * null configuration, C, F, L or R not above 0, L above 2^30, C or F (unless
 * MFCC_OWN_FILTER_BANK) above N (no frame has more points to describe), a
 * missing filter bank or external buffer for its flag, or both external flags; code 31 when the mel
 * bank cannot be built; code 26 for a bank without filters; code 2 when
 * memory runs out. Nothing stays allocated after a failure. */
TARVEX_API MfccProcessor mfccCreate(const MfccConfig *config);

/* Releases the processor and everything it owns. Null is ignored. */
TARVEX_API void mfccDestroy(MfccProcessor processor);

/* The coefficients of one frame of n samples: a new vector of C doubles owned
 * by the caller (fvDestroy, or hand it to a set with fvsAddVector). The first
 * L samples are used; a shorter frame is padded with zeros. With
 * MFCC_FRAME_CHAIN and without MFCC_CHAIN_ON_COPY the frame is changed in
 * place. Null after a report: code 1 for a null processor or a null frame with
 * n above 0; code 2 when the copy buffer cannot be made; code 27 when the
 * filter bank gives a negative output; code 7 when the vector cannot be
 * made; code 1 when a coefficient is not a finite number (a NaN or infinite
 * sample, or samples so large that the spectrum overflows). */
TARVEX_API double *mfccExtractVector(MfccProcessor processor, double *frame, int n);

/* The smallest power of two not below frameLength; code 1 and -1 for a
 * length of 0 or less. */
TARVEX_API int mfccEstimateFftwSize(int frameLength);

/* Directions of mfccCreateFftPlan (the signs of the exponent). */
#define MFCC_FFT_FORWARD (-1)  /* X[k] = sum_j x[j] e^(-2 pi i j k / N) */
#define MFCC_FFT_BACKWARD 1    /* X[k] = sum_j x[j] e^(+2 pi i j k / N), unscaled */

/* A complex transform of `size` points, planned once. */
typedef struct MfccFftPlanRec *MfccFftPlan;

/* A plan of a complex transform of `size` points in the direction
 * MFCC_FFT_FORWARD or MFCC_FFT_BACKWARD (estimated, not measured), made under
 * the library's planner lock. The caller owns it and releases it with
 * mfccDestroyFftPlan, from any thread. Null after a report: code 1 for a size
 * not above 0 or another direction, code 2 when it cannot be made. */
TARVEX_API MfccFftPlan mfccCreateFftPlan(int size, int direction);

/* Runs the plan: `in` and `out` each hold `size` complex values as 2 x size
 * doubles (re, im, re, im, ...). The result is unnormalised; `in` is only
 * read and must not overlap `out`. Returns 1, or 0 after a code 1 report for
 * a null argument or overlapping arrays. */
TARVEX_API int mfccExecuteFftPlan(MfccFftPlan plan, const double *in, double *out);

/* Releases a plan made by mfccCreateFftPlan under the planner lock; null is
 * ignored. */
TARVEX_API void mfccDestroyFftPlan(MfccFftPlan plan);

/* 1: the transform of the last extraction (N complex values, as double
 * pairs re, im); 2: its spectrum (N doubles). Both stay owned by the processor
 * and are overwritten by every extraction. Null processor, another number, or
 * a buffer the processor does not have: code 1, null. */
TARVEX_API double *mfccGetBuffer(MfccProcessor processor, int which);

TARVEX_END_DECLS

#endif
