// Internal: the mel filter bank of the MFCC extractor.
#ifndef TARVEX_DSP_MELFILTERS_H
#define TARVEX_DSP_MELFILTERS_H

#include "dsp/filterbank.h"

// 2595 * log10(1 + hz / 700). Negative hz: code 1, -1.0.
double melHzToMel(double hz);
// The spectrum point of `hz` in an N-point spectrum at `rate` Hz: hz divided by
// (rate / 2) / (N / 2), truncated toward zero. Negative hz, rate or points not
// above 0, or hz above rate / 2: code 1, -1.
int melHzToIndex(double hz, int rate, int points);
// A bank of `filters` triangular filters with corners evenly spaced on the mel
// scale from 0 Hz to rate / 2, over `points` spectrum points; the first filter
// only falls from point 0, the last only rises, to point points - 1. Owned by
// the caller (fbDestroy). Any argument below 1: code 1, null; later failures
// report their code (23, 29, 30, 2, 24) and leave nothing allocated.
FilterBank melCreateFilterBank(int filters, int rate, int points);

#endif
