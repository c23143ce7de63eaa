#include "trials.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "detplot.h"
#include "openset/openset.h"

namespace tool {

void TrialTally::add(const std::string &condition, const std::string &length, int bestAt,
                     const std::vector<double> &norm, int truth, double threshold) {
    if (norm.empty() || bestAt < 0 || static_cast<size_t>(bestAt) >= norm.size()) return;
    const auto key = std::make_pair(condition, length);
    if (!groups_.count(key)) order_.push_back(key);
    Group &g = groups_[key];
    for (size_t i = 0; i < norm.size(); ++i) (static_cast<int>(i) == truth ? g.targets : g.nonTargets).push_back(norm[i]);
    const size_t best = static_cast<size_t>(bestAt);
    if (truth < 0) {
        g.bestOfImpostor.push_back(norm[best]);
        g.impostorThresholds.push_back(threshold);
    } else {
        g.bestOfEnrolled.push_back(static_cast<int>(best) == truth ? norm[best] : std::numeric_limits<double>::infinity());
        g.enrolledThresholds.push_back(threshold);
    }
}

TrialTally::Figures TrialTally::figures(const std::string &condition, const std::string &length,
                                        double threshold) const {
    Figures f;
    f.threshold = threshold;
    auto it = groups_.find({condition, length});
    if (it == groups_.end()) return f;
    const Group &g = it->second;
    f.targets = static_cast<long>(g.targets.size());
    f.nonTargets = static_cast<long>(g.nonTargets.size());
    if (f.targets > 0 && f.nonTargets > 0) {
        f.eer = osEqualErrorRate(g.targets.data(), f.targets, g.nonTargets.data(), f.nonTargets, nullptr);
        f.minDcf = osMinDetectionCost(g.targets.data(), f.targets, g.nonTargets.data(), f.nonTargets, nullptr, nullptr);
    }
    const bool own = std::isnan(threshold);
    double sum = 0.0;
    // The tests accepted (score at or below the threshold used), or with
    // `accept` false those turned away (above it).
    auto count = [&](const std::vector<double> &scores, const std::vector<double> &thresholds, bool accept) {
        long n = 0;
        for (size_t i = 0; i < scores.size(); ++i) {
            const double t = own ? thresholds[i] : threshold;
            n += accept ? scores[i] <= t : scores[i] > t;
            sum += t;
        }
        return n;
    };
    f.enrolled = static_cast<long>(g.bestOfEnrolled.size());
    f.named = count(g.bestOfEnrolled, g.enrolledThresholds, true);
    f.impostors = static_cast<long>(g.bestOfImpostor.size());
    f.rejected = count(g.bestOfImpostor, g.impostorThresholds, false);
    const long tests = f.enrolled + f.impostors;
    f.threshold = own ? (tests > 0 ? sum / static_cast<double>(tests) : std::numeric_limits<double>::quiet_NaN())
                      : threshold;
    return f;
}

bool TrialTally::plot(const std::string &path, const std::string &title, std::string &error) const {
    std::vector<DetSeries> series;
    for (const auto &key : order_) {
        const Group &g = groups_.at(key);
        const int nt = static_cast<int>(g.targets.size()), nn = static_cast<int>(g.nonTargets.size());
        if (nt == 0 || nn == 0) continue;
        DetSeries s;
        // The first call, without buffers, yields the number of points; the second fills the
        // vectors sized from it.
        const int points = osDetCurve(g.targets.data(), nt, g.nonTargets.data(), nn, nullptr, nullptr, 0);
        s.falseAlarm.resize(points);
        s.miss.resize(points);
        osDetCurve(g.targets.data(), nt, g.nonTargets.data(), nn, s.falseAlarm.data(), s.miss.data(), points);
        char label[160];
        std::snprintf(label, sizeof label, "%s %s (EER %.1f %%)", key.second.c_str(), key.first.c_str(),
                      100.0 * osEqualErrorRate(g.targets.data(), nt, g.nonTargets.data(), nn, nullptr));
        s.label = label;
        series.push_back(std::move(s));
    }
    return writeDetPlot(path, title, series, error);
}

}  // namespace tool
