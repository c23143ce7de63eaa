// Internal: locale-independent number text for the library's text files.
#ifndef TARVEX_FVECTOR_FVNUMBER_H
#define TARVEX_FVECTOR_FVNUMBER_H

#include <string>
#include <string_view>

namespace tarvex {

// Appends the value as the C format "%5.5f " gives it in the "C" locale:
// fixed notation, five decimals, padded on the left to five characters, then
// one blank. The process's locale is never consulted.
void appendFixed5(std::string &out, double value);

// Converts a value run (characters 0-9, '+', '-', '.') the way the C
// library's text-to-double conversion reads it in the "C" locale: the longest
// prefix of the form [sign] digits [. digits] (at least one digit) is the
// number; a run without such a prefix ("-", ".", "+-1") gives 0. Values too
// large for a double give +-HUGE_VAL, too small ones +-0.
double parseValueRun(std::string_view run);

}  // namespace tarvex

#endif
