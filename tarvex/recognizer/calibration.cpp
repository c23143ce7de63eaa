#include "recognizer/calibration.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "openset/openset.h"
#include "platform/fileio.h"

namespace tarvex::rec {

namespace {

constexpr int kPieceSeconds = 3;  // enrollment speech is cut into 3 s pieces
constexpr int kFolds = 3;                 // held-out models per enrollment
constexpr size_t kMinTrials = 6;          // of each kind before a threshold is calibrated

// These words are the first field of a trial line and have to match the ones read() accepts.
const char *kindName(Trial::Kind k) {
    switch (k) {
    case Trial::Target: return "target";
    case Trial::Impostor: return "impostor";
    default: return "nontarget";
    }
}

// to_chars without a precision writes the shortest text that reads back as the same double,
// whatever the locale, so saving and loading does not shift a score.
std::string formatDouble(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// The whole field must be a number: "1.5x" and an empty field are both refused.
bool parseDouble(const std::string &text, double &v) {
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// The last field takes the rest of the line, commas included, so a name may contain them:
// "target,-2.5,a,b" with three fields ends in the name "a,b".
std::vector<std::string> splitFields(const std::string &line, size_t maxFields) {
    std::vector<std::string> f;
    size_t start = 0;
    while (f.size() + 1 < maxFields) {
        size_t comma = line.find(',', start);
        if (comma == std::string::npos) break;
        f.push_back(line.substr(start, comma - start));
        start = comma + 1;
    }
    f.push_back(line.substr(start));
    return f;
}

// The rate itself is dropped; only the threshold is wanted. recompute() calls this only with
// kMinTrials or more of each kind, so neither list is empty.
double eerThreshold(const std::vector<double> &targets, const std::vector<double> &others) {
    double t = 0.0;
    osEqualErrorRate(targets.data(), static_cast<int>(targets.size()), others.data(), static_cast<int>(others.size()),
                     &t);
    return t;
}

}  // namespace

// `raw` and `normalised` must be different vectors, because the robust profile reads `raw` again
// after `normalised` has been filled.
bool normaliseScores(int profile, int cohortSize, const std::vector<double> &raw, std::vector<double> &normalised) {
    if (raw.size() < static_cast<size_t>(kMinSpeakersForDecisions)) return false;
    normalised.resize(raw.size());
    if (osCohortNormalise(raw.data(), static_cast<int>(raw.size()), cohortSize, normalised.data()) != 1)
        return false;
    if (profile == REC_PROFILE_ROBUST) {
        // A typical distortion and spread of the robust profile's scores
        // (the project's corpus: own speaker about 21, others about 28).
        constexpr double kTypical = 22.0, kSpread = 2.0;
        // Cohort scores tell only how a model compares with its rivals; this term adds how close
        // the test is in absolute terms. A distortion of 21 adds (21 - 22) / 2 = -0.5, one of 28
        // adds 3.
        for (size_t i = 0; i < raw.size(); ++i) normalised[i] += (raw[i] - kTypical) / kSpread;
    }
    return true;
}

// The values are on the scale normaliseScores() produces, so a change to its robust offset or
// spread means measuring the robust pair again.
double defaultThreshold(int profile, bool verify) {
    // Equal-error points on the project's corpus (bench/make-corpus.sh),
    // clean 5 s tests, every other speaker enrolled: verification trials,
    // and enrolled speakers named against impostors called unknown.
    if (profile == REC_PROFILE_ROBUST) return verify ? -1.7 : -3.3;
    return verify ? 0.2 : -1.9;
}

void Calibration::recompute(int profile) {
    std::vector<double> targets, impostors, nonTargets;
    for (const Trial &t : trials) {
        if (t.kind == Trial::Target) targets.push_back(t.score);
        else if (t.kind == Trial::Impostor) impostors.push_back(t.score);
        else nonTargets.push_back(t.score);
    }
    // The two thresholds are judged separately: six targets with five impostors and forty
    // non-targets calibrate verification but leave identification at its default.
    identifyCalibrated = targets.size() >= kMinTrials && impostors.size() >= kMinTrials;
    verifyCalibrated = targets.size() >= kMinTrials && nonTargets.size() >= kMinTrials;
    identifyThreshold = identifyCalibrated ? eerThreshold(targets, impostors) : defaultThreshold(profile, false);
    verifyThreshold = verifyCalibrated ? eerThreshold(targets, nonTargets) : defaultThreshold(profile, true);
}

void Calibration::forget(const std::string &name) {
    trials.erase(std::remove_if(trials.begin(), trials.end(), [&](const Trial &t) { return t.name == name; }),
                 trials.end());
    labelled.erase(std::remove_if(labelled.begin(), labelled.end(), [&](const Labelled &l) { return l.name == name; }),
                   labelled.end());
}

bool bothKinds(const std::vector<Labelled> &labelled) {
    bool target = false, unknown = false;
    for (const Labelled &l : labelled) (l.target ? target : unknown) = true;
    return target && unknown;
}

double balancedOffset(std::vector<double> targets, std::vector<double> others) {
    if (targets.empty() || others.empty()) return 0.0;
    std::sort(targets.begin(), targets.end());
    std::sort(others.begin(), others.end());
    std::vector<double> c(targets);
    c.insert(c.end(), others.begin(), others.end());
    std::sort(c.begin(), c.end());
    c.erase(std::unique(c.begin(), c.end()), c.end());
    // Between c[k - 1] and c[k] (k = 1 .. size - 1) the rates are those at
    // c[k - 1]; below c[0] no target and above the last no other passes.
    auto worse = [&](double t) {
        const double accepted = static_cast<double>(std::upper_bound(targets.begin(), targets.end(), t) - targets.begin()) / targets.size();
        const double rejected = static_cast<double>(others.end() - std::upper_bound(others.begin(), others.end(), t)) / others.size();
        return std::min(accepted, rejected);
    };
    double best = 0.0;
    size_t first = 0, last = 0;
    for (size_t k = 1; k < c.size(); ++k) {
        const double w = worse(c[k - 1]);
        if (w > best) {
            best = w;
            first = last = k;
        } else if (w == best && best > 0.0 && last == k - 1) {
            last = k;
        }
    }
    return best > 0.0 ? (c[first - 1] + c[last]) / 2 : 0.0;
}

bool Calibration::read(const std::string &path, int profile, std::string &error) {
    trials.clear();
    labelled.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        recompute(profile);
        return true;
    }
    std::string line;
    int number = 0;
    bool headerSeen = false;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (!headerSeen) {
            if (line.rfind("#tarvex-calibration ", 0) != 0) {
                error = path + ": not a calibration file";
                return false;
            }
            headerSeen = true;
            continue;
        }
        if (line.rfind("labelled,", 0) == 0) {
            std::vector<std::string> f = splitFields(line, 5);
            Labelled l{true, 0.0, 0.0, ""};
            bool ok = f.size() == 5 && (f[1] == "target" || f[1] == "unknown") && parseDouble(f[2], l.score) &&
                      parseDouble(f[3], l.seconds) && std::isfinite(l.score) && std::isfinite(l.seconds) &&
                      l.seconds > 0.0;
            l.target = ok && f[1] == "target";
            if (ok) l.name = f[4];
            if (!ok || l.name.empty()) {
                error = path + ": line " + std::to_string(number) + " cannot be read";
                return false;
            }
            labelled.push_back(l);
            continue;
        }
        std::vector<std::string> f = splitFields(line, 3);
        Trial t{Trial::Target, 0.0, ""};
        bool ok = f.size() == 3;
        if (ok && f[0] == "threshold") continue;  // derived from the trials below
        if (ok && f[0] == "target") t.kind = Trial::Target;
        else if (ok && f[0] == "impostor") t.kind = Trial::Impostor;
        else if (ok && f[0] == "nontarget") t.kind = Trial::NonTarget;
        else ok = false;
        if (ok) ok = parseDouble(f[1], t.score);
        if (!ok) {
            error = path + ": line " + std::to_string(number) + " cannot be read";
            return false;
        }
        t.name = f[2];
        trials.push_back(t);
    }
    recompute(profile);
    return true;
}

bool Calibration::write(const std::string &path, std::string &error, int &systemError) const {
    std::ostringstream out;
    out << "#tarvex-calibration 1\n";
    out << "threshold,identify," << formatDouble(identifyThreshold) << ","
        << (identifyCalibrated ? "enrollment" : "default") << "\n";
    out << "threshold,verify," << formatDouble(verifyThreshold) << "," << (verifyCalibrated ? "enrollment" : "default")
        << "\n";
    for (const Trial &t : trials) out << kindName(t.kind) << "," << formatDouble(t.score) << "," << t.name << "\n";
    for (const Labelled &l : labelled)
        out << "labelled," << (l.target ? "target," : "unknown,") << formatDouble(l.score) << ","
            << formatDouble(l.seconds) << "," << l.name << "\n";
    // Written whole to a new file, then moved over the old one.
    if (replaceFile(path, out.str(), systemError)) return true;
    error = path;
    return false;
}

// `enrolled` must not contain the new speaker, since its models serve as rivals and as impostor
// tests. True with nothing added is the normal result for short speech or a small database; false
// means that features could not be computed.
bool enrollmentTrials(Engine &engine, int cohortSize, const std::vector<const Model *> &enrolled,
                      const std::vector<double> &samples, const std::string &name, std::vector<Trial> &out) {
    const size_t pieceSamples = static_cast<size_t>(kPieceSeconds) * engine.rate();
    const int profile = engine.profile();
    // Speech beyond the last full piece is dropped: 10 s gives three pieces, and the last second
    // goes unused.
    const int pieces = static_cast<int>(samples.size() / pieceSamples);
    const int others = static_cast<int>(enrolled.size());
    // Normalised scores of small databases rest on fewer rivals than the
    // cohort and spread far wider: trials start once a full cohort is there.
    if (pieces < kFolds || others < cohortSize) return true;

    auto piece = [&](int i) {
        return std::vector<double>(samples.begin() + i * pieceSamples, samples.begin() + (i + 1) * pieceSamples);
    };
    std::vector<Features> features;
    // An empty entry marks a piece that is too short or could not be scored, and both trial loops
    // skip it. Its features are still stored, so that index i means the same piece in both
    // vectors.
    std::vector<std::vector<double>> rawOthers(pieces);
    for (int i = 0; i < pieces; ++i) {
        const std::vector<double> p = piece(i);
        Features f = engine.features(p.data(), p.size());
        if (!f) return false;
        if (fvsGetSize(f.get()) >= kMinTestFrames) {
            rawOthers[i].resize(enrolled.size());
            if (!engine.score(enrolled, f.get(), rawOthers[i].data())) rawOthers[i].clear();
        }
        features.push_back(std::move(f));
    }

    // Target trials: each piece against a model of the other folds.
    for (int f = 0; f < kFolds; ++f) {
        // Piece i belongs to fold i % 3. With five pieces, fold 0 tests pieces 0 and 3 on a model
        // trained from 1, 2 and 4; testing on speech used in training would make the target scores
        // too low.
        std::vector<double> training;
        for (int i = 0; i < pieces; ++i)
            if (i % kFolds != f) {
                std::vector<double> p = piece(i);
                training.insert(training.end(), p.begin(), p.end());
            }
        ModelPtr heldOut = engine.train(training.data(), training.size());
        if (!heldOut) continue;
        for (int i = f; i < pieces; i += kFolds) {
            if (rawOthers[i].empty()) continue;
            double own = 0.0;
            if (!engine.score({heldOut.get()}, features[i].get(), &own)) continue;
            // A copy, because the speaker's own score is appended to it. Being last, it is the one
            // norm.back() returns, normalised against the enrolled models.
            std::vector<double> raw = rawOthers[i], norm;
            raw.push_back(own);
            if (normaliseScores(profile, cohortSize, raw, norm)) out.push_back({Trial::Target, norm.back(), name});
        }
    }
    // Impostor and non-target trials: the speaker is unknown to the models
    // enrolled before.
    for (int i = 0; i < pieces; ++i) {
        std::vector<double> norm;
        // Here a model's rivals are only the other enrolled models, one fewer than in the target
        // trials, so a full cohort needs one model more: with a cohort of 20, target trials start
        // at 20 enrolled speakers and these at 21.
        if (others < cohortSize + 1 || rawOthers[i].empty() ||
            !normaliseScores(profile, cohortSize, rawOthers[i], norm))
            continue;
        // The lowest score is the model an unknown speaker would be named as, so a piece gives one
        // impostor trial but one non-target trial per model: five usable pieces against 21 models
        // give 5 and 105.
        out.push_back({Trial::Impostor, *std::min_element(norm.begin(), norm.end()), name});
        for (double n : norm) out.push_back({Trial::NonTarget, n, name});
    }
    return true;
}

}  // namespace tarvex::rec
