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
    // One test's normalised scores against the enrolled models, in the
    // models' order (lower is closer), and the position of the model its
    // result ranks first (`best`, whose score the verdict compares); truth is
    // the position of its speaker among the models, or -1 for a speaker who
    // is not enrolled (an impostor). A test without normalised scores (fewer
    // than three models) adds nothing. `threshold` is the identification
    // threshold of the test's own result (it depends on the test's length of
    // speech).
    void add(const std::string &condition, const std::string &length, int best,
             const std::vector<double> &normalised, int truth, double threshold);

    struct Figures {
        long targets = 0, nonTargets = 0;  // verification trials
        double eer = -1.0, minDcf = -1.0;  // fractions; -1 without both kinds
        long enrolled = 0, named = 0;      // enrolled speakers' tests; named and accepted
        long impostors = 0, rejected = 0;  // impostors' tests; called unknown
        double threshold = 0.0;            // the one given, or the mean of the tests' own (NaN: none)
    };
    // Open-set counts at the identification threshold given, or with NaN at
    // each test's own.
    Figures figures(const std::string &condition, const std::string &length, double threshold) const;

    // DET curves of every group with both kinds of trials. False with
    // `error` naming the path.
    bool plot(const std::string &path, const std::string &title, std::string &error) const;

private:
    struct Group {
        std::vector<double> targets, nonTargets;
        std::vector<double> bestOfEnrolled;  // normalised score of the closest model when it is right, else +inf
        std::vector<double> bestOfImpostor;  // normalised score of an impostor's closest model
        std::vector<double> enrolledThresholds, impostorThresholds;  // of each of those tests' results
    };
    std::map<std::pair<std::string, std::string>, Group> groups_;
    std::vector<std::pair<std::string, std::string>> order_;
};

}  // namespace tool

#endif
