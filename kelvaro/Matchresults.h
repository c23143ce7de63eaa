// The scores of one identification, for showing them best first: a score is
// a mean distortion, so lower is closer.
#ifndef KELVARO_MATCHRESULTS_H
#define KELVARO_MATCHRESULTS_H

#include <vector>

#include <QString>

struct TMatchScore {
    int Record = 0;        // 1-based record number in the database
    int ID = 0;
    QString Name;
    bool Scored = false;   // false: the model could not be loaded
    double Score = 0;      // the distortion (valid when Scored)
};

// Orders scored speakers by ascending score (equal scores keep their record
// order), then the speakers without a score in record order.
void SortBestFirst(std::vector<TMatchScore> &scores);

// How far the runner-up is behind the best: (second - best) and that
// difference as a share of the runner-up's score (0 when the runner-up's
// score is 0). False when fewer than two speakers were scored. `sorted` is
// ordered by SortBestFirst.
bool MarginToRunnerUp(const std::vector<TMatchScore> &sorted, double &margin, double &share);

#endif
