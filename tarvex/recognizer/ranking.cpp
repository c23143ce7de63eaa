#include "recognizer/ranking.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tarvex::rec {

std::vector<size_t> rankSpeakers(const std::vector<double> &raw, const std::vector<double> &plain,
                                 const std::vector<double> &logs, const std::vector<double> &plainLogs) {
    std::vector<size_t> order(raw.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return raw[a] < raw[b]; });
    if (plain.size() != raw.size()) return order;
    const size_t head = std::min(order.size(), kPlainCandidates);
    bool frames = logs.size() == raw.size() && plainLogs.size() == raw.size();
    for (size_t k = 0; k < head && frames; ++k)
        frames = std::isfinite(logs[order[k]]) && std::isfinite(plainLogs[order[k]]);
    const double w = frames ? kFrameStatisticsWeight : 0.0, dB = std::log(10.0) / 10.0;
    std::vector<double> both(raw.size(), 0.0);
    for (size_t k = 0; k < head; ++k) {
        const size_t i = order[k];
        if (!std::isfinite(plain[i])) return order;
        // Distortions of 0 (a test of a codebook's own codewords) stay finite.
        both[i] = std::log(std::max(raw[i], 1e-12)) + std::log(std::max(plain[i], 1e-12));
        if (frames) both[i] = (1.0 - w) * both[i] + w * dB * (logs[i] + plainLogs[i]);
    }
    std::stable_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(head),
                     [&](size_t a, size_t b) { return both[a] < both[b]; });
    return order;
}

}  // namespace tarvex::rec
