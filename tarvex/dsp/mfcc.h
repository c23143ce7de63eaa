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
 * This header also brings FFTW 2's complex transform (fftw_create_plan,
 * fftw_one, fftw_destroy_plan): the library links it for its users.
 *
 * Threading: a processor is used by one thread at a time; separate processors
 * may be created, used and destroyed on separate threads at the same time
 * (the library serialises FFTW's planner for its own plans). FFTW 2's planner
 * is not thread-safe: a caller that makes plans of its own while the library
 * may be planning on another thread makes them with mfccCreateFftPlan and
 * releases them with mfccDestroyFftPlan, which take the same lock.
 */
#ifndef TARVEX_DSP_MFCC_H
#define TARVEX_DSP_MFCC_H

#include <fftw.h>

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
/* No transform: externalBuffer holds the complex transform (N fftw_complex
 * values) from which the spectrum is computed; the frame is not used. */
#define MFCC_EXTERNAL_FFT_OUTPUT 0x0400
/* No transform and no spectrum computation: externalBuffer is the spectrum
 * (N doubles); the frame is not used. Excludes MFCC_EXTERNAL_FFT_OUTPUT. */
#define MFCC_EXTERNAL_SPECTRUM 0x0800

typedef struct MfccConfig {
    int coefficients;  /* C, coefficients per vector, above 0 */
    int filters;       /* F, mel filters, above 0 */
    int frameLength;   /* L, samples per frame, above 0 */
    int spectrumKind;  /* 0 or 1: magnitude spectrum; other: power spectrum */
    int sampleRate;    /* R in Hz, above 0 */
    int (*windowFn)(double *window, int count); /* fills L window values, or null */
    FilterBank filterBank;          /* with MFCC_OWN_FILTER_BANK */
    PreprocessChain frameChain;     /* with MFCC_FRAME_CHAIN */
    PreprocessChain spectrumChain;  /* with MFCC_SPECTRUM_CHAIN */
    PreprocessChain postBankChain;  /* with MFCC_POST_BANK_CHAIN */
    PreprocessChain vectorChain;    /* with MFCC_VECTOR_CHAIN */
    PreprocessChain spareChain;     /* with MFCC_SPARE_CHAIN */
    unsigned short flags;           /* MFCC_* flags */
    void *externalBuffer;           /* with MFCC_EXTERNAL_FFT_OUTPUT or _SPECTRUM */
} MfccConfig;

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

/* A complex FFTW 2 plan of `size` points (FFTW_FORWARD or FFTW_BACKWARD,
 * estimated, not measured), made under the library's planner lock; use it
 * with fftw_one. The caller owns it and releases it with mfccDestroyFftPlan,
 * from any thread. Null after a report: code 1 for a size not above 0 or
 * another direction, code 2 when FFTW cannot make it. */
TARVEX_API fftw_plan mfccCreateFftPlan(int size, int direction);
/* Releases a plan made by mfccCreateFftPlan under the planner lock; null is
 * ignored. */
TARVEX_API void mfccDestroyFftPlan(fftw_plan plan);

/* 1: the transform of the last extraction (N fftw_complex values, as double
 * pairs re, im); 2: its spectrum (N doubles). Both stay owned by the processor
 * and are overwritten by every extraction. Null processor, another number, or
 * a buffer the processor does not have: code 1, null. */
TARVEX_API double *mfccGetBuffer(MfccProcessor processor, int which);

TARVEX_END_DECLS

#endif
