/* tarvex: analysis window functions.
 *
 * Each function fills the caller's array of n doubles with the coefficients
 * of the periodic window (formulas divide by n, not n-1, so coefficient 0 is
 * the window's minimum and the last one does not return to it) and returns n.
 * They read nothing from the array and report nothing: an n of 0 or less
 * writes nothing and is returned unchanged; for a positive n the array must
 * hold n elements, and a null array is refused without a report (0, last
 * error code 1). Each matches the window
 * generator signature the MFCC extractor accepts.
 *
 * Threading: no shared state; callable from any thread.
 */
#ifndef TARVEX_DSP_WINFUNC_H
#define TARVEX_DSP_WINFUNC_H

#include "errors/errors.h"

TARVEX_BEGIN_DECLS

/* 0.54 - 0.46 cos(2 pi i / n) */
TARVEX_API int wfHamming(double *window, int n);
/* 0.5 - 0.5 cos(2 pi i / n) */
TARVEX_API int wfHanning(double *window, int n);
/* 0.42 - 0.5 cos(2 pi i / n) + 0.08 cos(4 pi i / n) */
TARVEX_API int wfBlackman(double *window, int n);
/* The triangular (Bartlett) window: 2 i / n while i <= n / 2 (compared in
 * floating point), else 2 - 2 i / n. */
TARVEX_API int wfBarlett(double *window, int n);
/* Not implemented: reports code 3 ("wfGaussian (Gaussian window)"), leaves
 * the array untouched and returns 0, whatever it is given. */
TARVEX_API int wfGaussian(double *window, int n);

TARVEX_END_DECLS

#endif
