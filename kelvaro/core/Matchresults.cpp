#include "Matchresults.h"

#include <algorithm>

bool ScoredBefore(int rankA, double scoreA, int rankB, double scoreB) {
    if ((rankA >= 0) != (rankB >= 0)) return rankA >= 0;
    if (rankA >= 0) return rankA < rankB;
    return scoreA < scoreB;
}

void SortBestFirst(std::vector<TMatchScore> &scores) {
    std::stable_sort(scores.begin(), scores.end(), [](const TMatchScore &a, const TMatchScore &b) {
        if (a.Scored != b.Scored) return a.Scored;
        return a.Scored && ScoredBefore(a.Rank, a.Score, b.Rank, b.Score);
    });
}

bool MarginToRunnerUp(const std::vector<TMatchScore> &sorted, double &margin, double &share) {
    if (sorted.size() < 2 || !sorted[0].Scored || !sorted[1].Scored) return false;
    // Scores of 2.0 and 2.5 give a margin of 0.5 and a share of 0.2, which RunnerUpText shows as
    // 20 %.
    margin = sorted[1].Score - sorted[0].Score;
    share = sorted[1].Score != 0 ? margin / sorted[1].Score : 0;
    return true;
}

QStringList MatchScoreLines(const std::vector<TMatchScore> &scores) {
    QStringList lines;
    for (const TMatchScore &s : scores) {
        if (s.Scored)
            lines << QString::asprintf("Speaker %s : %.3f", s.Name.toUtf8().constData(), s.Score);
        else
            lines << QStringLiteral("Speaker ") + s.Name + QStringLiteral(" : N/A");
    }
    return lines;
}

QString RunnerUpText(const std::vector<TMatchScore> &sorted) {
    double margin = 0, share = 0;
    if (!MarginToRunnerUp(sorted, margin, share)) return QString();
    if (margin == 0) return QStringLiteral("Runner-up %1 has the same score").arg(sorted[1].Name);
    if (margin < 0)
        return QString::asprintf("Runner-up %s scores %.3f lower but is farther in the voice's overall spectrum",
                                 sorted[1].Name.toUtf8().constData(), -margin);
    return QString::asprintf("Runner-up %s is %.3f behind (%.0f %%)",
                             sorted[1].Name.toUtf8().constData(), margin, share * 100);
}
