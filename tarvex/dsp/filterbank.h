// Internal: a bank of band filters over spectrum points.
//
// A filter is a run of consecutive spectrum points [first, last] with one
// non-negative weight per point; its output is the weighted mean of the
// spectrum over the run. The bank owns its filters, numbered from 0 in the
// order added. Failures are reported through the hook (errors/report.h).
#ifndef TARVEX_DSP_FILTERBANK_H
#define TARVEX_DSP_FILTERBANK_H

struct BandFilter {
    int first;        // first spectrum point, 0 or more
    int last;         // last spectrum point, not below first
    double *weights;  // last - first + 1 weights, owned
};

struct FilterBankRec {
    int capacity;         // number of slots
    int count;            // number of filters held
    BandFilter **slots;   // capacity pointers, null past count; owned
};
typedef struct FilterBankRec *FilterBank;

// A new empty bank; capacity 0 means 10. Below 0: code 1, null. No memory:
// code 2, null. Release with fbDestroy.
FilterBank fbCreate(int capacity);
// Destroys every filter, the slot array and the bank. Null is ignored.
void fbDestroy(FilterBank bank);
// A new filter holding a copy of the weights (last - first + 1 of them).
// first below 0, last below first, null weights or a negative weight: code 1,
// null. No memory: code 2, null. Release with fbDestroyFilter.
BandFilter *fbCreateFilter(int first, int last, const double *weights);
void fbDestroyFilter(BandFilter *filter);
// 1 when a slot is free for one more filter, doubling the slot array as often
// as needed. No memory: code 2, 0 (the bank is unchanged).
int fbReserve(FilterBank bank);
// Adds a filter; returns the new count. Null bank: code 1, 0; no slot:
// code 25, 0; the filter cannot be made: code 28, 0.
int fbAddFilter(FilterBank bank, int first, int last, const double *weights);
// The number of filters; null bank: code 1, 0.
int fbGetSize(FilterBank bank);
// The output of filter `index` over a spectrum of `points` points. Null bank
// or spectrum, or index out of range: code 1, -1.0. A filter reaching point
// `points` or beyond: code 1, 0.0.
double fbApplyFilter(FilterBank bank, const double *spectrum, int points, int index);
// Writes the outputs of filters 0, 1, ... to `output`, at most `maxOutputs`
// of them (0 means all), and returns how many were written. Null bank,
// spectrum or output, or a negative maxOutputs: code 1, 0. An output below 0:
// code 27, 0 (the negative value stays in `output`).
int fbApply(FilterBank bank, const double *spectrum, int points, double *output, int maxOutputs);

#endif
