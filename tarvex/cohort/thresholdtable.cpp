#include "cohort/thresholdtable.h"

#include "robust/rpinternal.h"

namespace tarvex {

namespace {

const char kPrefix[] = "threshold,";
const char *const kKinds[2] = {"identify", "verify"};

}  // namespace

void appendThresholdLines(std::string &text, const ThresholdTables &tables) {
    for (int k = 0; k < 2; ++k)
        for (const auto &[seconds, value] : tables[k]) {
            text += kPrefix;
            text += kKinds[k];
            text += ',';
            robust::appendNumber(text, seconds);
            text += ',';
            robust::appendNumber(text, value);
            text += '\n';
        }
}

bool parseThresholdLine(const std::string &line, ThresholdTables &tables) {
    if (line.rfind(kPrefix, 0) != 0) return false;
    const size_t a = line.find(',', sizeof kPrefix - 1);
    const size_t b = a == std::string::npos ? a : line.find(',', a + 1);
    if (b == std::string::npos || line.find(',', b + 1) != std::string::npos) return false;
    const std::string kind = line.substr(sizeof kPrefix - 1, a - (sizeof kPrefix - 1));
    const int k = kind == kKinds[0] ? 0 : kind == kKinds[1] ? 1 : -1;
    double seconds, value;
    if (k < 0 || !robust::parseNumber(line.data() + a + 1, line.data() + b, seconds) || !(seconds > 0) ||
        !robust::parseNumber(line.data() + b + 1, line.data() + line.size(), value))
        return false;
    tables[k][seconds] = value;
    return true;
}

}  // namespace tarvex
