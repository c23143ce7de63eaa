// Locale-independent number text for the library's text files.
#include "fvector/fvnumber.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace tarvex {

void appendFixed5(std::string &out, double value) {
    // The longest fixed text of a double: sign, 309 integer digits, the
    // point and five decimals.
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 5);
    size_t len = res.ec == std::errc() ? static_cast<size_t>(res.ptr - buf) : 0;
    if (len < 5) out.append(5 - len, ' ');
    out.append(buf, len);
    out.push_back(' ');
}

double parseValueRun(std::string_view run) {
    size_t pos = 0;
    bool negative = false;
    if (pos < run.size() && (run[pos] == '+' || run[pos] == '-')) {
        negative = run[pos] == '-';
        ++pos;
    }
    const size_t numberStart = pos;
    size_t digits = 0;
    bool nonzeroIntegerDigit = false;
    while (pos < run.size() && run[pos] >= '0' && run[pos] <= '9') {
        nonzeroIntegerDigit = nonzeroIntegerDigit || run[pos] != '0';
        ++pos;
        ++digits;
    }
    if (pos < run.size() && run[pos] == '.') {
        size_t afterPoint = pos + 1;
        size_t fraction = 0;
        while (afterPoint + fraction < run.size() && run[afterPoint + fraction] >= '0' &&
               run[afterPoint + fraction] <= '9')
            ++fraction;
        // A point belongs to the number only when a digit stands on either
        // side of it ("5." and ".5" are numbers, "." is not).
        if (digits + fraction > 0) {
            pos = afterPoint + fraction;
            digits += fraction;
        }
    }
    if (digits == 0) return 0.0;

    double value = 0.0;
    const char *first = run.data() + numberStart;
    const char *last = run.data() + pos;
    auto res = std::from_chars(first, last, value, std::chars_format::fixed);
    if (res.ec == std::errc::result_out_of_range) {
        // Fixed notation overflows only through its integer part.
        value = nonzeroIntegerDigit ? HUGE_VAL : 0.0;
    } else if (res.ec != std::errc()) {
        value = 0.0;
    }
    return negative ? -value : value;
}

}  // namespace tarvex
