/*
 * Keeps a growable list of band filters and reduces a spectrum to one number per filter. A caller
 * creates a bank, adds filters to it and then applies it to one spectrum after another. Each
 * filter holds its own copy of its weights and belongs to the bank once added, so destroying the
 * bank frees it. Weights are checked to be non-negative when a filter is made, and applying the
 * bank relies on that when it takes a negative output for a failure.
 */
#include "dsp/filterbank.h"

#include <cstdlib>
#include <cstring>

#include "errors/report.h"

using namespace tarvex;

namespace {

constexpr int kDefaultCapacity = 10;

// The weighted mean; four partial sums keep the adds independent (the
// result may differ from a single running sum in the last bits only).
double filterOutput(const BandFilter *f, const double *spectrum) {
    // Shifted so that weight 0 meets the spectrum point at first.
    const double *s = spectrum + f->first;
    const double *w = f->weights;
    const int width = f->last - f->first + 1;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int k = 0;
    for (; k + 4 <= width; k += 4) {
        s0 += w[k] * s[k];
        s1 += w[k + 1] * s[k + 1];
        s2 += w[k + 2] * s[k + 2];
        s3 += w[k + 3] * s[k + 3];
    }
    for (; k < width; ++k) s0 += w[k] * s[k];
    // Divides by the number of points, not by the sum of the weights: points 2 and 4 give 3 with
    // weights 1, 1 but 1.5 with weights 0.5, 0.5.
    return ((s0 + s1) + (s2 + s3)) / width;
}

}  // namespace

FilterBank fbCreate(int capacity) {
    if (capacity < 0) return TVX_FAIL(kErrParam, nullptr, nullptr);
    if (capacity == 0) capacity = kDefaultCapacity;
    auto *bank = static_cast<FilterBankRec *>(std::malloc(sizeof(FilterBankRec)));
    if (bank == nullptr) return TVX_FAIL(kErrMemory, nullptr, nullptr);
    bank->slots = static_cast<BandFilter **>(std::calloc(capacity, sizeof(BandFilter *)));
    if (bank->slots == nullptr) {
        std::free(bank);
        return TVX_FAIL(kErrMemory, nullptr, nullptr);
    }
    bank->capacity = capacity;
    bank->count = 0;
    return bank;
}

void fbDestroy(FilterBank bank) {
    if (bank == nullptr) return;
    for (int i = 0; i < bank->count; ++i) fbDestroyFilter(bank->slots[i]);
    std::free(bank->slots);
    std::free(bank);
}

BandFilter *fbCreateFilter(int first, int last, const double *weights) {
    if (first < 0 || last < first || weights == nullptr) return TVX_FAIL(kErrParam, nullptr, nullptr);
    // Computed in a wider type, because a band from 0 to the largest int has one point more than
    // an int can hold.
    const long long span = static_cast<long long>(last) - first + 1;
    if (span > 0x7fffffff) return TVX_FAIL(kErrMemory, nullptr, nullptr);
    const int width = static_cast<int>(span);
    for (int k = 0; k < width; ++k) {
        // Written as a negated comparison so that NaN is refused along with negative weights.
        if (!(weights[k] >= 0.0)) return TVX_FAIL(kErrParam, nullptr, nullptr);
    }
    auto *f = static_cast<BandFilter *>(std::malloc(sizeof(BandFilter)));
    double *copy = static_cast<double *>(std::malloc(sizeof(double) * width));
    // Freeing null does nothing, so this one branch releases whichever allocation succeeded.
    if (f == nullptr || copy == nullptr) {
        std::free(f);
        std::free(copy);
        return TVX_FAIL(kErrMemory, nullptr, nullptr);
    }
    std::memcpy(copy, weights, sizeof(double) * width);
    f->first = first;
    f->last = last;
    f->weights = copy;
    return f;
}

void fbDestroyFilter(BandFilter *filter) {
    if (filter == nullptr) return;
    std::free(filter->weights);
    std::free(filter);
}

int fbReserve(FilterBank bank) {
    if (bank == nullptr) return TVX_FAIL(kErrParam, nullptr, 0);
    if (bank->count < bank->capacity) return 1;
    // fbCreate never leaves a capacity of 0, so doubling always gets past the count; a full bank
    // of 10 grows to 20.
    long long capacity = bank->capacity;
    while (bank->count >= capacity) capacity *= 2;
    if (capacity > 0x7fffffff) return TVX_FAIL(kErrMemory, nullptr, 0);
    auto *slots = static_cast<BandFilter **>(std::realloc(bank->slots, sizeof(BandFilter *) * capacity));
    if (slots == nullptr) return TVX_FAIL(kErrMemory, nullptr, 0);
    std::memset(slots + bank->capacity, 0, sizeof(BandFilter *) * (capacity - bank->capacity));
    // Stored only after realloc succeeds; on failure the bank still has its old array and
    // capacity.
    bank->slots = slots;
    bank->capacity = static_cast<int>(capacity);
    return 1;
}

int fbAddFilter(FilterBank bank, int first, int last, const double *weights) {
    if (bank == nullptr) return TVX_FAIL(kErrParam, nullptr, 0);
    // Room is made before the filter, so a failure here leaves no filter to free.
    if (!fbReserve(bank)) return TVX_FAIL(kErrFilterBankCheck, nullptr, 0);
    BandFilter *f = fbCreateFilter(first, last, weights);
    if (f == nullptr) return TVX_FAIL(kErrFilterCreate, nullptr, 0);
    bank->slots[bank->count++] = f;
    // The new count is one more than the index fbApplyFilter takes for this filter, which leaves 0
    // free to mean failure.
    return bank->count;
}

int fbGetSize(FilterBank bank) {
    if (bank == nullptr) return TVX_FAIL(kErrParam, nullptr, 0);
    return bank->count;
}

double fbApplyFilter(FilterBank bank, const double *spectrum, int points, int index) {
    if (bank == nullptr || spectrum == nullptr || index < 0 || index >= bank->count) {
        return TVX_FAIL(kErrParam, nullptr, -1.0);
    }
    const BandFilter *f = bank->slots[index];
    // The last point is part of the band, so the spectrum needs at least last + 1 points.
    if (f->last >= points) return TVX_FAIL(kErrParam, nullptr, 0.0);
    return filterOutput(f, spectrum);
}

int fbApply(FilterBank bank, const double *spectrum, int points, double *output, int maxOutputs) {
    if (bank == nullptr || spectrum == nullptr || output == nullptr || maxOutputs < 0) {
        return TVX_FAIL(kErrParam, nullptr, 0);
    }
    int n = bank->count;
    // A limit of 0 means no limit, and output must then have room for every filter of the bank.
    if (maxOutputs > 0 && maxOutputs < n) n = maxOutputs;
    for (int i = 0; i < n; ++i) {
        const BandFilter *f = bank->slots[i];
        // A band reaching past the spectrum goes through fbApplyFilter, which reports it and gives
        // 0, so the loop carries on with 0 as that output.
        double out = f->last < points ? filterOutput(f, spectrum) : fbApplyFilter(bank, spectrum, points, i);
        output[i] = out;
        // With non-negative weights this takes a negative spectrum point. The outputs up to and
        // including this one are already written.
        if (out < 0.0) return TVX_FAIL(kErrFilterApply, nullptr, 0);
    }
    return n;
}
