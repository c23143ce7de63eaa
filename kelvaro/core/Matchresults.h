// The scores of one identification, for showing them best first: a score is
// a mean distortion, so lower is closer.
#ifndef KELVARO_MATCHRESULTS_H
#define KELVARO_MATCHRESULTS_H

#include <vector>

#include <QString>
#include <QStringList>

struct TMatchScore {
    int Record = 0;        // 1-based record number in the database
    int ID = 0;
    QString Name;
    bool Scored = false;   // false: the model could not be loaded
    double Score = 0;      // the distortion (valid when Scored)
    // The score normalised against the test's closest rivals (valid when
    // HasNormalised; see Identifier.h). Lower is closer.
    bool HasNormalised = false;
    double Normalised = 0;
    // Place in the recognizer's ranking (0 for the closest), which may also
    // weigh a second codebook per speaker (RecConfig.plainModels); -1 when
    // the scores alone rank.
    int Rank = -1;
};

// Whether a scored speaker of rank `rankA` (-1: none) and score `scoreA`
// comes before one of `rankB` and `scoreB`: ranked speakers first, by rank,
// then the others by ascending score.
bool ScoredBefore(int rankA, double scoreA, int rankB, double scoreB);

// Orders scored speakers by ScoredBefore (equal scores keep their record
// order), then the speakers without a score in record order.
void SortBestFirst(std::vector<TMatchScore> &scores);

// How far the runner-up is behind the best: (second - best) and that
// difference as a share of the runner-up's score (0 when the runner-up's
// score is 0). False when fewer than two speakers were scored. `sorted` is
// ordered by SortBestFirst.
bool MarginToRunnerUp(const std::vector<TMatchScore> &sorted, double &margin, double &share);

// One line per speaker in the given order: "Speaker %s : %.3f", or
// "Speaker <name> : N/A" for a speaker without a score.
QStringList MatchScoreLines(const std::vector<TMatchScore> &scores);

// How close the runner-up came, for the results page:
// "Runner-up <name> is <margin> behind (<share> %)"; for a tie "Runner-up
// <name> has the same score"; for a runner-up whose score is the lower, as
// the recognizer's second codebook ranks it behind: "Runner-up <name> scores
// <margin> lower but is farther in the voice's overall spectrum"; empty
// without a runner-up.
QString RunnerUpText(const std::vector<TMatchScore> &sorted);

// Said with the scores: a score is a distortion.
inline QString LowerIsCloserText() { return QStringLiteral("Scores: lower is closer"); }

#endif
