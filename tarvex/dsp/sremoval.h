/* tarvex: silence detection.
 *
 * A detector learns the range of frame energies from training frames and then
 * judges frames against a threshold inside that range. Frame energy is the sum
 * of the squared samples; its level is 10 * log10(energy) decibels.
 *   method 0: energy; threshold = min * (1 + 2 * log10(max / min)).
 *   method 1: level; threshold = min + (max - min) * ratio (ratio 0.1 unless
 *             given).
 * A frame is silence when its energy (method 0) or level (method 1) is below
 * the threshold. A frame of zero energy is always silence for a trained
 * detector, but it does not widen the trained range (it has no finite level).
 *
 * srDestroy and ppDestroy (dsp/preprocess.h) are one operation: either
 * releases a detector or a preprocessing chain, whichever it is given.
 *
 * Threading: a detector is used by one thread at a time.
 */
#ifndef TARVEX_DSP_SREMOVAL_H
#define TARVEX_DSP_SREMOVAL_H

#include "errors/errors.h"

TARVEX_BEGIN_DECLS

typedef struct SilenceDetectorRec *SilenceDetector;

/* A new untrained detector, owned by the caller (srDestroy).
 * method 0: `params` is null or two doubles, which training overrides (they
 *           are not read);
 * method 1: `params` is null or one double, the ratio.
 * Another method: code 1, null. No memory: code 2, null. */
TARVEX_API SilenceDetector srCreate(int method, const double *params);

/* Widens the trained range by the frame's energy and returns 1. Null detector
 * or frame, or n of 0 or less: code 1, 0 (nothing changes). */
TARVEX_API int srTrain(SilenceDetector detector, const double *frame, int n);

/* 1 if the frame is silence, else 0. An untrained detector answers 0 for
 * every frame. Null detector or frame, or n of 0 or less: code 1, 0. */
TARVEX_API int srIsSilent(SilenceDetector detector, const double *frame, int n);

/* Marks the detector untrained: it answers 0 until trained again, and the
 * next training frame restarts the range. Returns 1; null: code 1, 0. */
TARVEX_API int srSetInitial(SilenceDetector detector);

/* Releases a detector, or a preprocessing chain (same operation as
 * ppDestroy). Null is ignored. */
TARVEX_API void srDestroy(SilenceDetector detector);

TARVEX_END_DECLS

#endif
