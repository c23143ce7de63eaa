/*
 * Orders match scores best first and measures the lead of the best one.
 */
#include "Matchresults.h"

#include <algorithm>

void SortBestFirst(std::vector<TMatchScore> &scores) {
    std::stable_sort(scores.begin(), scores.end(), [](const TMatchScore &a, const TMatchScore &b) {
        if (a.Scored != b.Scored) return a.Scored;
        return a.Scored && a.Score < b.Score;
    });
}

bool MarginToRunnerUp(const std::vector<TMatchScore> &sorted, double &margin, double &share) {
    if (sorted.size() < 2 || !sorted[0].Scored || !sorted[1].Scored) return false;
    margin = sorted[1].Score - sorted[0].Score;
    // Scores 2.0 and 2.5 give a margin of 0.5 and a share of 0.5 / 2.5 = 0.2.
    share = sorted[1].Score != 0 ? margin / sorted[1].Score : 0;
    return true;
}
