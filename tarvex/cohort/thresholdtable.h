// Internal: default thresholds kept per test length (seconds of speech),
// read linearly between lengths and held at the end values outside. The
// background cohort and the background model store theirs this way.
#ifndef TARVEX_COHORT_THRESHOLDTABLE_H
#define TARVEX_COHORT_THRESHOLDTABLE_H

#include <iterator>
#include <map>

namespace tarvex {

using ThresholdTable = std::map<double, double>;  // seconds -> value

// The value at `seconds`; the table must not be empty.
inline double thresholdAt(const ThresholdTable &t, double seconds) {
    auto hi = t.lower_bound(seconds);
    if (hi == t.begin()) return hi->second;
    if (hi == t.end()) return std::prev(hi)->second;
    auto lo = std::prev(hi);
    const double f = (seconds - lo->first) / (hi->first - lo->first);
    return lo->second + f * (hi->second - lo->second);
}

}  // namespace tarvex

#endif
