// Verification and open-set figures of an evaluation: every test recording
// scored against every enrolled speaker, grouped by condition and length.
#ifndef TARVEX_TOOL_TRIALS_H
#define TARVEX_TOOL_TRIALS_H

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tool {

class TrialTally {
public:
    // Scores are normalised for this profile (RP_PROFILE_*).
    explicit TrialTally(int profile) : profile_(profile) {}

    // One test's raw scores against the enrolled models (lower is closer);
    // truth is the position of its speaker among the models, or -1 for a
    // speaker who is not enrolled (an impostor). Scores are normalised as
    // identify normalises them (three models at least; fewer add nothing).
    void add(const std::string &condition, const std::string &length, const std::vector<double> &raw, int truth);

    struct Figures {
        long targets = 0, nonTargets = 0;  // verification trials
        double eer = -1.0, minDcf = -1.0;  // fractions; -1 without both kinds
        long enrolled = 0, named = 0;      // enrolled speakers' tests; named and accepted
        long impostors = 0, rejected = 0;  // impostors' tests; called unknown
    };
    // Open-set counts at the identification threshold.
    Figures figures(const std::string &condition, const std::string &length, double threshold) const;

    // DET curves of every group with both kinds of trials. False with
    // `error` naming the path.
    bool plot(const std::string &path, const std::string &title, std::string &error) const;

private:
    struct Group {
        std::vector<double> targets, nonTargets;
        std::vector<double> bestOfEnrolled;  // normalised score of the closest model when it is right, else +inf
        std::vector<double> bestOfImpostor;  // normalised score of an impostor's closest model
    };
    int profile_;
    std::map<std::pair<std::string, std::string>, Group> groups_;
    std::vector<std::pair<std::string, std::string>> order_;
};

}  // namespace tool

#endif
