// Analysis window functions (periodic forms).
#include "dsp/winfunc.h"

#include <cmath>

#include "errors/report.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kFourPi = 12.566370614359172;

// No array to fill: refused without a report.
bool missing(const double *window, int n) {
    // An n of 0 or less passes even with a null array: the callers' loops then do nothing and n is
    // returned unchanged.
    if (window != nullptr || n <= 0) return false;
    tarvex::refuse(tarvex::kErrParam, "no window array");
    return true;
}

}  // namespace

extern "C" {

int wfHamming(double *window, int n) {
    if (missing(window, n)) return 0;
    // The product is a double before the division, so i / n never truncates. For n = 4 the values
    // are 0.08, 0.54, 1.0, 0.54.
    for (int i = 0; i < n; ++i) window[i] = 0.54 - 0.46 * std::cos(kTwoPi * i / n);
    return n;
}

int wfHanning(double *window, int n) {
    if (missing(window, n)) return 0;
    for (int i = 0; i < n; ++i) window[i] = 0.5 - 0.5 * std::cos(kTwoPi * i / n);
    return n;
}

int wfBlackman(double *window, int n) {
    if (missing(window, n)) return 0;
    for (int i = 0; i < n; ++i)
        window[i] = 0.42 - 0.5 * std::cos(kTwoPi * i / n) + 0.08 * std::cos(kFourPi * i / n);
    return n;
}

int wfBarlett(double *window, int n) {
    if (missing(window, n)) return 0;
    // Dividing by 2.0 keeps the half for odd n: with n = 5 the peak lies at 2.5, and i = 2 and i =
    // 3 both give 0.8.
    const double half = n / 2.0;
    for (int i = 0; i < n; ++i) {
        const double rise = 2.0 * i / n;
        window[i] = i <= half ? rise : 2.0 - rise;
    }
    return n;
}

int wfGaussian(double *, int) {
    return TVX_FAIL(tarvex::kErrNotImplemented, "wfGaussian (Gaussian window)", 0);
}

}  // extern "C"
