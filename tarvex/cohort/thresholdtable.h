// Internal: default thresholds kept per test length (seconds of speech),
// read linearly between lengths and held at the end values outside. The
// background cohort and the background model store theirs this way.
#ifndef TARVEX_COHORT_THRESHOLDTABLE_H
#define TARVEX_COHORT_THRESHOLDTABLE_H

#include <algorithm>
#include <iterator>
#include <map>
#include <string>

namespace tarvex {

using ThresholdTable = std::map<double, double>;  // seconds -> value
// The identify and the verify table, in that order.
using ThresholdTables = ThresholdTable[2];

// The value at `x` of the points [first, last) (pairs of x and value, by
// rising x; at least one), read linearly between them and held at the end
// values outside.
template <class It>
double valueAt(It first, It last, double x) {
    const It hi = std::lower_bound(first, last, x, [](const auto &point, double v) { return point.first < v; });
    if (hi == first) return hi->second;
    if (hi == last) return std::prev(hi)->second;
    const It lo = std::prev(hi);
    const double f = (x - lo->first) / (hi->first - lo->first);
    return lo->second + f * (hi->second - lo->second);
}

// The value at `seconds`; the table must not be empty.
inline double thresholdAt(const ThresholdTable &t, double seconds) { return valueAt(t.begin(), t.end(), seconds); }

// Appends a line "threshold,identify|verify,SECONDS,VALUE" per entry (numbers
// that read back exactly, "C" locale).
void appendThresholdLines(std::string &text, const ThresholdTables &tables);

// Reads one such line into the tables; false (tables unchanged) for any
// other text, a length not above 0 or a value that is not finite.
bool parseThresholdLine(const std::string &line, ThresholdTables &tables);

}  // namespace tarvex

#endif
