/*
 * Turns one test's raw distortions into scores relative to the closest rival models, and measures
 * how well a threshold parts target from non-target trials. The error-rate functions share one
 * path: validTrials() refuses unusable lists, curve() merges both lists into operating points in
 * rising threshold order, and the calling function reads its result off those points. Cohort
 * normalisation, the score statistics and the normal deviate stand apart from that path.
 */
#include "openset/openset.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "errors/report.h"

using namespace tarvex;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// These checks protect curve(): one value or more per list keeps its divisions by nt and nn
// defined, and a NaN would break the sort's ordering and, being unequal to itself, stop the tie
// loop from advancing.
bool finiteList(const double *v, int n) {
    if (v == nullptr || n < 1) return false;
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

bool validTrials(const double *t, int nt, const double *n, int nn) { return finiteList(t, nt) && finiteList(n, nn); }

// The detection curve: for "reject all" and then each distinct score taken as
// the threshold (accept at or below), the threshold and both error rates.
struct CurvePoint {
    double threshold, falseAlarm, miss;
};

// Needs lists that passed validTrials(). Targets {1, 2} and non-targets {2, 3} give four points
// (threshold, false alarm, miss): (-inf, 0, 1), (1, 0, 0.5), (2, 0.5, 0) and (3, 1, 0).
std::vector<CurvePoint> curve(const double *targets, int nt, const double *nonTargets, int nn) {
    struct Trial {
        double score;
        bool target;
    };
    std::vector<Trial> all;
    all.reserve(static_cast<size_t>(nt) + nn);
    for (int i = 0; i < nt; ++i) all.push_back({targets[i], true});
    for (int i = 0; i < nn; ++i) all.push_back({nonTargets[i], false});
    std::sort(all.begin(), all.end(), [](const Trial &a, const Trial &b) { return a.score < b.score; });

    std::vector<CurvePoint> points;
    points.push_back({-kInf, 0.0, 1.0});
    int acceptedTargets = 0, acceptedNon = 0;
    for (size_t i = 0; i < all.size();) {
        double s = all[i].score;
        // Trials with equal scores are counted together, because no threshold can accept one and
        // reject the other. This also makes the order in which the sort leaves ties irrelevant.
        for (; i < all.size() && all[i].score == s; ++i) (all[i].target ? acceptedTargets : acceptedNon)++;
        points.push_back({s, static_cast<double>(acceptedNon) / nn, static_cast<double>(nt - acceptedTargets) / nt});
    }
    return points;
}

}  // namespace

extern "C" {

// Scores {1, 3, 5} with the full cohort: model 0 has rivals 3 and 5, mean 4 and deviation 1, so it
// gets (1 - 4) / 1 = -3; model 1 has rivals 1 and 5, mean 3, and gets 0.
int osCohortNormalise(const double *scores, int count, int cohortSize, double *normalised) {
    if (scores == nullptr || normalised == nullptr || count < 3 || cohortSize == 1)
        return TVX_FAIL(kErrParam, nullptr, 0);
    // With negative scores refused, a cohort mean of 0 can only come from rivals that are all 0,
    // which the last guard on sd relies on.
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(scores[i]) || scores[i] < 0.0) return TVX_FAIL(kErrParam, nullptr, 0);
    const int rivals = count - 1;
    // k is at least 2 here, since count is at least 3 and a cohort of 1 was refused, and at most
    // count - 1, so the loops below find k rivals even after skipping one entry.
    const int k = (cohortSize < 1 || cohortSize > rivals) ? rivals : cohortSize;

    // Sorted copy: the k lowest rivals of model i are the k lowest scores,
    // skipping i's own score once.
    std::vector<double> sorted(scores, scores + count);
    std::sort(sorted.begin(), sorted.end());
    std::vector<double> out(count);
    for (int i = 0; i < count; ++i) {
        double sum = 0.0, sumSq = 0.0;
        bool skipped = false;
        int taken = 0;
        for (int j = 0; j < count && taken < k; ++j) {
            // Exact comparison is right because the sorted copy holds the same values. Only one
            // equal entry is dropped: in {2, 2, 5} model 0 keeps the other 2 as a rival. An own
            // score above the k lowest is not reached at all.
            if (!skipped && sorted[j] == scores[i]) {
                skipped = true;
                continue;
            }
            sum += sorted[j];
            ++taken;
        }
        const double mean = sum / k;
        // The second pass has to repeat the same skip, so that the spread is taken over the very
        // rivals that made the mean.
        skipped = false;
        taken = 0;
        for (int j = 0; j < count && taken < k; ++j) {
            if (!skipped && sorted[j] == scores[i]) {
                skipped = true;
                continue;
            }
            sumSq += (sorted[j] - mean) * (sorted[j] - mean);
            ++taken;
        }
        double sd = std::sqrt(sumSq / k);
        const double floor = 1e-9 * std::fabs(mean);
        // Rivals that all score 20 have no spread; the floor makes sd 2e-8, so a score of 18
        // becomes about -1e8 instead of a division by zero.
        if (sd < floor) sd = floor;
        if (sd <= 0.0) sd = 1e-300;  // every rival scored exactly 0
        out[i] = (scores[i] - mean) / sd;
    }
    // `scores` has been read for the last time by now, so the output may share its memory.
    std::copy(out.begin(), out.end(), normalised);
    return 1;
}

int osCohortNormalize(const double *scores, int count, int cohortSize, double *normalised) {
    return osCohortNormalise(scores, count, cohortSize, normalised);
}

// A single score gives a deviation of 0, so a caller must check for that before dividing by it.
// Scores {1, 3} give mean 2 and deviation 1.
int osScoreStats(const double *scores, int count, double *mean, double *deviation) {
    if (scores == nullptr || mean == nullptr || deviation == nullptr || count < 1)
        return TVX_FAIL(kErrParam, nullptr, 0);
    double sum = 0.0;
    for (int i = 0; i < count; ++i) sum += scores[i];
    const double m = sum / count;
    double sq = 0.0;
    for (int i = 0; i < count; ++i) sq += (scores[i] - m) * (scores[i] - m);
    *mean = m;
    *deviation = std::sqrt(sq / count);
    return 1;
}

double osEqualErrorRate(const double *targets, int nt, const double *nonTargets, int nn, double *threshold) {
    if (!validTrials(targets, nt, nonTargets, nn)) return TVX_FAIL(kErrParam, nullptr, -1.0);
    const std::vector<CurvePoint> pts = curve(targets, nt, nonTargets, nn);
    // The first point has miss 1 > fa 0; the last has miss 0 <= fa 1.
    size_t k = 1;
    while (pts[k].falseAlarm < pts[k].miss) ++k;
    const CurvePoint &a = pts[k - 1], &b = pts[k];
    const double da = a.miss - a.falseAlarm, db = b.miss - b.falseAlarm;  // da > 0 >= db
    // Miss minus false alarm is taken as linear between a and b, and alpha is where it reaches 0.
    // Targets {1, 2} against {2, 3}: a is (1, 0, 0.5), b is (2, 0.5, 0), so da = 0.5, db = -0.5,
    // alpha = 0.5, the rate is 0.25 and the threshold 1.5.
    const double alpha = da / (da - db);
    const double eer = a.falseAlarm + alpha * (b.falseAlarm - a.falseAlarm);
    if (threshold != nullptr) {
        // Separable lists such as {1, 2} against {5, 6} have both rates 0 at threshold 2, which
        // gives 3.5. When the crossing follows the first point (k is 1), a's threshold is -inf and
        // cannot be interpolated, so b's is used.
        if (db == 0.0) {
            // Equal rates from b's threshold up to (not including) the next
            // score: the middle of that range.
            *threshold = k + 1 < pts.size() ? 0.5 * (b.threshold + pts[k + 1].threshold) : b.threshold;
        } else if (k == 1) {
            *threshold = b.threshold;
        } else {
            *threshold = a.threshold + alpha * (b.threshold - a.threshold);
        }
    }
    return eer;
}

OsDetectionCost osDefaultDetectionCost(void) { return OsDetectionCost{0.01, 1.0, 1.0}; }

double osMinDetectionCost(const double *targets, int nt, const double *nonTargets, int nn, const OsDetectionCost *cost,
                          double *threshold) {
    const OsDetectionCost c = cost != nullptr ? *cost : osDefaultDetectionCost();
    // The comparisons are written negated so that a NaN prior or cost is refused as well.
    if (!validTrials(targets, nt, nonTargets, nn) || !(c.pTarget > 0.0 && c.pTarget < 1.0) || !(c.cMiss > 0.0) ||
        !(c.cFalseAlarm > 0.0))
        return TVX_FAIL(kErrParam, nullptr, -1.0);
    const double wMiss = c.cMiss * c.pTarget, wFa = c.cFalseAlarm * (1.0 - c.pTarget);
    const std::vector<CurvePoint> pts = curve(targets, nt, nonTargets, nn);
    double best = kInf, bestT = -kInf;
    for (const CurvePoint &p : pts) {
        const double dcf = wMiss * p.miss + wFa * p.falseAlarm;
        // The strict comparison keeps the lowest threshold among equal costs, so rejecting all
        // stands unless some score does better. With the default costs, targets {1, 2} and
        // non-targets {2, 3}, rejecting all costs 0.01 and threshold 1 costs 0.005, which is
        // returned as 0.5.
        if (dcf < best) {
            best = dcf;
            bestT = p.threshold;
        }
    }
    // Accepting everything is the last point (miss 0, fa 1) taken at the
    // highest score; name it +inf when it alone is best.
    if (bestT == pts.back().threshold && pts.back().falseAlarm == 1.0 && pts.back().miss == 0.0 && pts.size() > 1) {
        const CurvePoint &prev = pts[pts.size() - 2];
        if (wMiss * prev.miss + wFa * prev.falseAlarm > best) bestT = kInf;
    }
    if (threshold != nullptr) *threshold = bestT;
    return best / std::min(wMiss, wFa);
}

// The return value is the full number of points even when `room` is smaller, so a caller can ask
// with room 0 first and then size its arrays. Each array is skipped on its own when null.
int osDetCurve(const double *targets, int nt, const double *nonTargets, int nn, double *falseAlarm, double *miss,
               int room) {
    if (!validTrials(targets, nt, nonTargets, nn)) return TVX_FAIL(kErrParam, nullptr, -1);
    const std::vector<CurvePoint> pts = curve(targets, nt, nonTargets, nn);
    for (size_t i = 0; i < pts.size() && static_cast<int>(i) < room; ++i) {
        if (falseAlarm != nullptr) falseAlarm[i] = pts[i].falseAlarm;
        if (miss != nullptr) miss[i] = pts[i].miss;
    }
    return static_cast<int>(pts.size());
}

double osNormalDeviate(double p) {
    // Both ends are settled here because the logarithms below need p strictly between 0 and 1.
    if (!(p > 0.0)) return -kInf;
    if (!(p < 1.0)) return kInf;
    // Acklam's rational approximation, then one Halley step on erfc.
    static const double a[] = {-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
                               1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
    static const double b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                               6.680131188771972e+01,  -1.328068155288572e+01};
    static const double c[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                               -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
    static const double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                               3.754408661907416e+00};
    const double low = 0.02425;
    double x;
    if (p < low) {
        const double q = std::sqrt(-2 * std::log(p));
        x = (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
            ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
    } else if (p <= 1 - low) {
        const double q = p - 0.5, r = q * q;
        x = (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
            (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
    } else {
        // The upper tail mirrors the lower one: 0.99 gives the same q as 0.01, about 3.03, and the
        // opposite sign. log1p avoids rounding 1 - p before the logarithm is taken.
        const double q = std::sqrt(-2 * std::log1p(-p));
        x = -(((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
            ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
    }
    // e is the error of x measured as a probability; erfc keeps it accurate in the lower tail,
    // where 1 - erf would cancel. Dividing e by the normal density gives the Newton step u, and
    // the last line adds the curvature term.
    const double e = 0.5 * std::erfc(-x / std::sqrt(2.0)) - p;
    const double u = e * std::sqrt(2 * std::numbers::pi) * std::exp(x * x / 2);
    return x - u / (1 + x * u / 2);
}

}  // extern "C"
