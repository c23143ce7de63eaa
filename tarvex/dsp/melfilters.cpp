/*
 * Builds a bank of triangular filters from corners evenly spaced in mel. Each corner is converted
 * from mel to Hz and then to a spectrum point. Three successive points shape one filter, whose
 * weights are worked out in a scratch array before the bank copies them.
 */
#include "dsp/melfilters.h"

#include <cmath>
#include <memory>
#include <new>

#include "errors/report.h"

using namespace tarvex;

namespace {

constexpr double kInverseMelScale = 0.0003853564547206166;  // 1 / 2595

}  // namespace

double melHzToMel(double hz) {
    // Negating the comparison makes NaN fail here too.
    if (!(hz >= 0.0)) return TVX_FAIL(kErrParam, nullptr, -1.0);
    return 2595.0 * std::log10(1.0 + hz / 700.0);
}

int melHzToIndex(double hz, int rate, int points) {
    if (!(hz >= 0.0) || rate <= 0 || points <= 0 || hz > rate / 2.0) {
        return TVX_FAIL(kErrParam, nullptr, -1);
    }
    // At 8000 Hz with 256 points the width is 31.25 Hz, so 1000 Hz gives point 32.
    double pointWidth = (rate / 2.0) / (points / 2.0);
    return static_cast<int>(hz / pointWidth);
}

FilterBank melCreateFilterBank(int filters, int rate, int points) {
    if (filters < 1 || rate < 1 || points < 1) return TVX_FAIL(kErrParam, nullptr, nullptr);
    FilterBank bank = fbCreate(filters);
    if (bank == nullptr) return TVX_FAIL(kErrFilterBankCreate, nullptr, nullptr);
    // Destroys the bank on every failure return below, until release() hands it to the caller.
    std::unique_ptr<FilterBankRec, decltype(&fbDestroy)> guard(bank, &fbDestroy);

    double melTop = melHzToMel(rate / 2.0);
    if (melTop < 0.0) return TVX_FAIL(kErrHzToMel, nullptr, nullptr);
    std::unique_ptr<double[]> weights(new (std::nothrow) double[points]);
    if (!weights) return TVX_FAIL(kErrMemory, nullptr, nullptr);

    int lo = 0, mid = 0, hi = 0;
    for (int i = 1; i <= filters; ++i) {
        // Each filter starts at its predecessor's peak and peaks at its predecessor's end, so
        // neighbours overlap.
        lo = mid;
        mid = hi;
        if (i < filters) {
            double mel = i * melTop / filters;
            double hz = 700.0 * (std::pow(10.0, mel * kInverseMelScale) - 1.0);
            hi = melHzToIndex(hz, rate, points);
            if (hi < 0) return TVX_FAIL(kErrHzToIndex, nullptr, nullptr);
        }
        if (hi > points - 1) hi = points - 1;
        if (i == filters) hi = mid = points - 1;

        for (int k = lo; k <= hi; ++k) {
            // Corners 2, 4, 6 give 1/3, 2/3, 1, 2/3, 1/3; the + 1 terms keep the end weights above
            // zero.
            double w = 1.0;
            if (k < mid) {
                w = static_cast<double>(k - lo + 1) / (mid - lo + 1);
            } else if (k > mid) {
                w = static_cast<double>(hi - k + 1) / (hi - mid + 1);
            }
            weights[k - lo] = w;
        }
        if (fbAddFilter(bank, lo, hi, weights.get()) == 0) {
            return TVX_FAIL(kErrFilterBankAdd, nullptr, nullptr);
        }
    }
    return guard.release();
}
