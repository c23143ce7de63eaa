// The background cohort: loading, finding the installed file, scoring a
// test against it, normalisation and the stored thresholds.
#include "cohort/cohort.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "cohort/cohinternal.h"
#include "cohort/thresholdtable.h"
#include "errors/report.h"
#include "platform/datafiles.h"
#include "platform/fileio.h"
#include "robust/rpinternal.h"

using namespace tarvex;
using namespace tarvex::robust;

struct CohCohortRec {
    RpConfig config;                   // the profile's
    std::string profileLine;           // its model line
    int select = COH_DEFAULT_SELECT;  // closest cohort models of the reference
    int scale = COH_SCALE_RATIO;      // of the thresholds
    std::vector<std::string> names;
    std::vector<std::unique_ptr<RpModelRec>> models;
    std::vector<RpModel> handles;      // models[i].get(), for rpScoreModels
    ThresholdTables thresholds;        // identify, verify
    // Each speaker's own score taken into its verdicts: the line
    // "own,WEIGHT,CENTRE" and after it any "ownlength,SECONDS,MEDIAN"; not
    // used without them.
    tarvex::cohort::Own own;
    // The line "reference,soft,T" (tarvex::cohort::softReference); NaN
    // without it.
    double softT = std::numeric_limits<double>::quiet_NaN();
};

namespace {

// Compared with the whole first line, so a file with another number after the name is refused.
const char kMagic[] = "#tarvex-cohort 1";
const char kFileName[] = "robust.cohort";
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Keeps the logarithms finite when a score is 0: log10 of the floor is -12.
constexpr double kFloor = 1e-12;  // scores are distortions, 0 or more

// Keeps empty fields: "a,,b" gives three and an empty line gives one, so the result always has an
// element 0.
std::vector<std::string> splitCommas(const std::string &line) {
    std::vector<std::string> f;
    size_t start = 0;
    for (;;) {
        const size_t comma = line.find(',', start);
        f.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) return f;
        start = comma + 1;
    }
}

// Appends exactly `dim` numbers separated by spaces to `out`; fewer, or anything left over but
// spaces, fails. A failure may leave some numbers appended, which does no harm because parse then
// gives up the whole cohort.
bool parseCodeword(const std::string &line, int dim, std::vector<float> &out) {
    const char *p = line.data(), *end = p + line.size();
    for (int d = 0; d < dim; ++d) {
        while (p < end && *p == ' ') ++p;
        float v;
        auto r = std::from_chars(p, end, v);
        if (r.ec != std::errc() || !std::isfinite(v)) return false;
        out.push_back(v);
        p = r.ptr;
    }
    while (p < end && *p == ' ') ++p;
    return p == end;
}

// Parses the text into the cohort; false when any part is not as written by
// cohSave.
bool parse(const std::string &text, CohCohortRec &c) {
    TextLines lines(text);
    std::string line;
    if (!lines.next(line) || line != kMagic) return false;
    if (!lines.next(line) || line != c.profileLine) return false;
    const int dim = featureDim(c.config), size = c.config.codebookSize;
    std::unique_ptr<RpModelRec> model;
    int words = 0;
    auto finish = [&]() {
        if (!model) return true;
        if (words != size) return false;
        model->codebook.finish();
        summarise(model->codebook, kSummarySize, model->summary);
        c.handles.push_back(model.get());
        c.models.push_back(std::move(model));
        return true;
    };
    while (lines.next(line)) {
        if (line.empty()) continue;
        if (model && words < size) {
            if (!parseCodeword(line, dim, model->codebook.words)) return false;
            ++words;
            continue;
        }
        std::vector<std::string> f = splitCommas(line);
        if (f[0] == "model" && f.size() == 2 && !f[1].empty()) {
            if (!finish()) return false;
            model = std::make_unique<RpModelRec>();
            model->config = c.config;
            model->codebook.size = size;
            model->codebook.dim = dim;
            model->codebook.words.reserve(static_cast<size_t>(size) * dim);
            words = 0;
            c.names.push_back(f[1]);
        } else if (f[0] == "select" && f.size() == 2 && !model) {
            double v;
            if (!parseNumber(f[1], v) || v < 1 || v != std::floor(v) || v > 1e6) return false;
            c.select = static_cast<int>(v);
        } else if (f[0] == "scale" && f.size() == 2 && !model) {
            if (f[1] == "frames") c.scale = COH_SCALE_FRAMES;
            else if (f[1] == "ratio") c.scale = COH_SCALE_RATIO;
            else return false;
        } else if (f[0] == "threshold" && !model) {
            if (!parseThresholdLine(line, c.thresholds)) return false;
        } else if (f[0] == "reference" && f.size() == 3 && f[1] == "soft" && !model && std::isnan(c.softT)) {
            if (!parseNumber(f[2], c.softT) || !(c.softT > 0) || c.scale != COH_SCALE_FRAMES) return false;
        } else if (f[0] == "own" && f.size() == 3 && !model && !c.own.used) {
            if (!parseNumber(f[1], c.own.weight) || !(c.own.weight > 0) || !parseNumber(f[2], c.own.centre))
                return false;
            c.own.used = true;
        } else if (f[0] == "ownlength" && f.size() == 3 && !model && c.own.used) {
            double seconds, median;
            auto &lengths = c.own.lengths;
            if (!parseNumber(f[1], seconds) || !(seconds > 0) || !parseNumber(f[2], median) ||
                (!lengths.empty() && !(seconds > lengths.back().first)))
                return false;
            lengths.emplace_back(seconds, median);
        } else {
            return false;
        }
    }
    return finish() && !c.models.empty();
}

// Gives a cohort with no models, no thresholds and the default select; the caller owns the
// pointer.
CohCohortRec *emptyFor(RpProfile profile) {
    auto *c = new CohCohortRec;
    rpGetConfig(profile, &c->config);
    c->profileLine = profileLine(c->config);
    return c;
}

// Callers use `kind - 1` as an index into `thresholds`, so this test must come first.
bool validKind(int kind) { return kind == COH_IDENTIFY || kind == COH_VERIFY; }

}  // namespace

CohCohort cohLoad(RpProfile profile, const char *path) {
    if (profile == nullptr || path == nullptr) return TVX_FAIL(kErrParam, nullptr, CohCohort{});
    std::string text;
    if (const int code = readDataFile(path, text); code != 0) return TVX_FAIL(code, path, CohCohort{});
    try {
        std::unique_ptr<CohCohortRec> c(emptyFor(profile));
        if (!parse(text, *c)) return TVX_FAIL(kErrFileFormat, path, CohCohort{});
        return c.release();
    } catch (const std::bad_alloc &) {
        return TVX_FAIL(kErrMemory, nullptr, CohCohort{});
    }
}

const char *cohDefaultPath(void) {
    // One string per thread: the returned pointer holds until the same thread's next successful
    // call. Finding no file returns null without a report.
    static thread_local std::string found;
    for (const std::string &p : dataFileCandidates(kFileName, "TARVEX_COHORT"))
        if (fileExists(p)) {
            found = p;
            return found.c_str();
        }
    return nullptr;
}

CohCohort cohOpenDefault(RpProfile profile) {
    if (profile == nullptr) return TVX_FAIL(kErrParam, nullptr, CohCohort{});
    const std::vector<std::string> places = dataFileCandidates(kFileName, "TARVEX_COHORT");
    // The first existing file decides: if it fails to load, that error is returned and later
    // places are not tried. When none exists, the report names the last place.
    for (const std::string &p : places)
        if (fileExists(p)) return cohLoad(profile, p.c_str());
    return TVX_FAIL(kErrOpenFile, places.empty() ? kFileName : places.back().c_str(), CohCohort{});
}

// Deletes the models along with the cohort, so names from cohGetName must not be used afterwards.
void cohDestroy(CohCohort cohort) { delete cohort; }

int cohGetSize(CohCohort cohort) {
    if (cohort == nullptr) return TVX_FAIL(kErrParam, nullptr, -1);
    return static_cast<int>(cohort->models.size());
}

const char *cohGetName(CohCohort cohort, int index) {
    if (cohort == nullptr || index < 1 || index > static_cast<int>(cohort->names.size()))
        return TVX_FAIL(kErrParam, nullptr, static_cast<const char *>(nullptr));
    // Indexes count from 1: index 1 is names[0].
    return cohort->names[index - 1].c_str();
}

int cohGetSelect(CohCohort cohort) {
    if (cohort == nullptr) return TVX_FAIL(kErrParam, nullptr, -1);
    return cohort->select;
}

namespace {

// The test against every cohort model: mean distances into `scores` or
// frame statistics into `logScores` (one of them not null).
int scoreCohort(RpProfile profile, CohCohort cohort, FVectorSet vectors, double *scores, double *logScores) {
    if (profile == nullptr || cohort == nullptr || vectors == nullptr || (scores == nullptr && logScores == nullptr))
        return TVX_FAIL(kErrParam, nullptr, -1);
    const int n = static_cast<int>(cohort->handles.size());
    if (scoreModels(profile, cohort->handles.data(), n, vectors, scores, logScores) != n)
        return TVX_FAIL(kErrParam, nullptr, -1);
    return n;
}

// The models of the cohort's `select` lowest finite scores (all finite ones
// when fewer), lowest first.
std::vector<size_t> closestFinite(const CohCohortRec &c, const double *scores) {
    std::vector<size_t> at;
    for (size_t i = 0; i < c.models.size(); ++i)
        if (std::isfinite(scores[i])) at.push_back(i);
    const size_t k = std::min(at.size(), static_cast<size_t>(c.select));
    std::partial_sort(at.begin(), at.begin() + static_cast<std::ptrdiff_t>(k), at.end(),
                      [&](size_t a, size_t b) { return scores[a] < scores[b]; });
    at.resize(k);
    return at;
}

// The `select` lowest finite values of `scores` (n of them), with the floor,
// in ascending order into `low`; false when none is finite.
bool lowestFinite(const CohCohortRec &c, const double *scores, double floor, std::vector<double> &low) {
    low.clear();
    for (size_t i : closestFinite(c, scores)) low.push_back(std::max(scores[i], floor));
    return !low.empty();
}

}  // namespace

int cohReference(CohCohort cohort, const double *cohortScores, double *reference) {
    if (cohort == nullptr || cohortScores == nullptr || reference == nullptr) return TVX_FAIL(kErrParam, nullptr, 0);
    std::vector<double> low;
    try {
        if (!lowestFinite(*cohort, cohortScores, kFloor, low)) return TVX_FAIL(kErrParam, nullptr, 0);
    } catch (const std::bad_alloc &) {
        return TVX_FAIL(kErrMemory, nullptr, 0);
    }
    double logSum = 0.0;
    for (double v : low) logSum += std::log(v);
    *reference = std::exp(logSum / static_cast<double>(low.size()));
    return 1;
}

// Expresses each raw score in decibels relative to the reference: with a reference of 2, a raw 4
// gives about 3.01, 2 gives 0 and 1 gives about -3.01. Lower still means closer.
int cohNormalise(CohCohort cohort, const double *cohortScores, const double *raw, int count, double *normalised) {
    if (raw == nullptr || normalised == nullptr || count < 0) return TVX_FAIL(kErrParam, nullptr, 0);
    double r;
    // This call also checks `cohort` and `cohortScores` for null.
    if (!cohReference(cohort, cohortScores, &r)) return TVX_FAIL(kErrParam, nullptr, 0);
    const double logR = std::log10(r);
    // Each value is read before its result is stored, so `raw` and `normalised` may be the same
    // array. A NaN passes through, since std::max returns its first argument when the comparison
    // is false.
    for (int i = 0; i < count; ++i) normalised[i] = 10.0 * (std::log10(std::max(raw[i], kFloor)) - logR);
    return 1;
}

int cohGetScale(CohCohort cohort) {
    if (cohort == nullptr) return TVX_FAIL(kErrParam, nullptr, -1);
    return cohort->scale;
}

int cohScoreTest(RpProfile profile, CohCohort cohort, FVectorSet vectors, double *cohortScores) {
    if (cohortScores == nullptr) return TVX_FAIL(kErrParam, nullptr, -1);
    return scoreCohort(profile, cohort, vectors, cohortScores, nullptr);
}

int cohScoreTestLog(RpProfile profile, CohCohort cohort, FVectorSet vectors, double *cohortLogScores) {
    if (cohortLogScores == nullptr) return TVX_FAIL(kErrParam, nullptr, -1);
    return scoreCohort(profile, cohort, vectors, nullptr, cohortLogScores);
}

int cohNormaliseLog(CohCohort cohort, const double *cohortLogScores, const double *logRaw, int count,
                    double *normalised) {
    if (cohort == nullptr || cohortLogScores == nullptr || logRaw == nullptr || normalised == nullptr || count < 0)
        return TVX_FAIL(kErrParam, nullptr, 0);
    std::vector<double> low;
    try {
        if (!lowestFinite(*cohort, cohortLogScores, -HUGE_VAL, low)) return TVX_FAIL(kErrParam, nullptr, 0);
    } catch (const std::bad_alloc &) {
        return TVX_FAIL(kErrMemory, nullptr, 0);
    }
    double sum = 0.0;
    for (double v : low) sum += v;
    const double reference = sum / static_cast<double>(low.size());
    for (int i = 0; i < count; ++i) normalised[i] = logRaw[i] - reference;
    return 1;
}

double cohThreshold(CohCohort cohort, int kind, double seconds) {
    if (cohort == nullptr || !validKind(kind) || !std::isfinite(seconds)) return TVX_FAIL(kErrParam, nullptr, kNaN);
    const ThresholdTable &t = cohort->thresholds[kind - 1];
    // A cohort may lack thresholds for one kind or both; NaN then marks the missing answer, as it
    // does for bad arguments.
    if (t.empty()) return TVX_FAIL(kErrFileFormat, nullptr, kNaN);
    return thresholdAt(t, seconds);
}

CohCohort cohCreate(RpProfile profile) {
    if (profile == nullptr) return TVX_FAIL(kErrParam, nullptr, CohCohort{});
    try {
        return emptyFor(profile);
    } catch (const std::bad_alloc &) {
        return TVX_FAIL(kErrMemory, nullptr, CohCohort{});
    }
}

int cohAddModel(CohCohort cohort, const char *name, RpModel model) {
    // The name becomes part of a "model,NAME" line, so a comma, a line break or an empty name
    // would make the saved file unreadable to parse. The model must have the same profile line as
    // the cohort.
    if (cohort == nullptr || name == nullptr || model == nullptr || name[0] == '\0' ||
        std::strpbrk(name, ",\r\n") != nullptr || profileLine(model->config) != cohort->profileLine)
        return TVX_FAIL(kErrParam, nullptr, 0);
    try {
        // The cohort keeps its own record, so the caller still owns `model`.
        auto copy = std::make_unique<RpModelRec>(*model);
        copy->config = cohort->config;
        cohort->handles.push_back(copy.get());
        cohort->models.push_back(std::move(copy));
        cohort->names.push_back(name);
    } catch (const std::bad_alloc &) {
        return TVX_FAIL(kErrMemory, nullptr, 0);
    }
    return 1;
}

int cohSetSelect(CohCohort cohort, int select) {
    if (cohort == nullptr || select < 1) return TVX_FAIL(kErrParam, nullptr, 0);
    // There is no check against the number of models; cohReference limits the value when it is
    // used.
    cohort->select = select;
    return 1;
}

int cohSetThreshold(CohCohort cohort, int kind, double seconds, double value) {
    // Written as !(seconds > 0) so that NaN is refused as well as zero and negative lengths.
    if (cohort == nullptr || !validKind(kind) || !(seconds > 0) || !std::isfinite(seconds) || !std::isfinite(value))
        return TVX_FAIL(kErrParam, nullptr, 0);
    // A second value for the same length replaces the first.
    cohort->thresholds[kind - 1][seconds] = value;
    return 1;
}

int cohSetScale(CohCohort cohort, int scale) {
    if (cohort == nullptr || (scale != COH_SCALE_RATIO && scale != COH_SCALE_FRAMES))
        return TVX_FAIL(kErrParam, nullptr, 0);
    cohort->scale = scale;
    return 1;
}

int cohClearThresholds(CohCohort cohort) {
    if (cohort == nullptr) return TVX_FAIL(kErrParam, nullptr, 0);
    for (auto &t : cohort->thresholds) t.clear();
    return 1;
}

int cohSave(CohCohort cohort, const char *path) {
    if (cohort == nullptr || path == nullptr) return TVX_FAIL(kErrParam, nullptr, 0);
    std::string text;
    try {
        text = std::string(kMagic) + "\n" + cohort->profileLine + "\nselect,";
        appendNumber(text, cohort->select);
        text += '\n';
        if (cohort->scale == COH_SCALE_FRAMES) text += "scale,frames\n";
        appendThresholdLines(text, cohort->thresholds);
        if (!std::isnan(cohort->softT) && cohort->scale == COH_SCALE_FRAMES) {
            text += "reference,soft,";
            appendNumber(text, cohort->softT);
            text += '\n';
        }
        if (const tarvex::cohort::Own &own = cohort->own; own.used) {
            text += "own,";
            appendNumber(text, own.weight);
            text += ',';
            appendNumber(text, own.centre);
            text += '\n';
            for (const auto &[seconds, median] : own.lengths) {
                text += "ownlength,";
                appendNumber(text, seconds);
                text += ',';
                appendNumber(text, median);
                text += '\n';
            }
        }
        for (size_t i = 0; i < cohort->models.size(); ++i) {
            text += "model," + cohort->names[i] + "\n";
            appendCodewords(text, cohort->models[i]->codebook);
        }
    } catch (const std::bad_alloc &) {
        return TVX_FAIL(kErrMemory, nullptr, 0);
    }
    std::FILE *f = openFile(path, "wb");
    if (f == nullptr) return TVX_FAIL(kErrOpenFile, path, 0);
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0 || !ok) return TVX_FAIL(kErrOpenFile, path, 0);
    return 1;
}

const std::vector<RpModel> &tarvex::cohort::modelsOf(CohCohort cohort) { return cohort->handles; }

const tarvex::cohort::Own &tarvex::cohort::ownOf(CohCohort cohort) {
    static const Own none;
    return cohort != nullptr ? cohort->own : none;
}

bool tarvex::cohort::setOwn(CohCohort cohort, Own own) {
    if (cohort == nullptr || (own.used && !(own.weight > 0 && std::isfinite(own.weight) && std::isfinite(own.centre))))
        return false;
    for (size_t i = 0; i < own.lengths.size(); ++i)
        if (!own.used || !(own.lengths[i].first > 0) || !std::isfinite(own.lengths[i].first) ||
            !std::isfinite(own.lengths[i].second) || (i > 0 && !(own.lengths[i].first > own.lengths[i - 1].first)))
            return false;
    cohort->own = own.used ? std::move(own) : Own{};
    return true;
}

double tarvex::cohort::ownCorrection(const Own &own, double score, double seconds) {
    if (!own.used || !std::isfinite(score)) return 0.0;
    const double expected = own.lengths.empty() || !std::isfinite(seconds)
                                ? own.centre
                                : valueAt(own.lengths.begin(), own.lengths.end(), seconds);
    return own.weight * (score - expected) + (expected - own.centre);
}

double tarvex::cohort::softReference(CohCohort cohort) {
    return cohort != nullptr && cohort->scale == COH_SCALE_FRAMES ? cohort->softT : kNaN;
}

bool tarvex::cohort::setSoftReference(CohCohort cohort, double temperature) {
    if (cohort == nullptr || cohort->scale != COH_SCALE_FRAMES ||
        !(std::isnan(temperature) || (temperature > 0 && std::isfinite(temperature))))
        return false;
    cohort->softT = temperature;
    return true;
}

double tarvex::cohort::softShift(CohCohort cohort, const double *cohortLogs, double temperature,
                                 const FrameDecibels &frames) {
    const std::vector<size_t> order = closestFinite(*cohort, cohortLogs);
    const size_t chosen = order.size();
    if (chosen == 0 || !(temperature > 0)) return kNaN;
    std::vector<std::vector<float>> d(chosen);
    double mean = 0.0;
    for (size_t i = 0; i < chosen; ++i) {
        if (!frames(order[i], d[i]) || d[i].empty() || d[i].size() != d[0].size()) return kNaN;
        mean += cohortLogs[order[i]];
    }
    mean /= static_cast<double>(chosen);
    double sum = 0.0;
    for (size_t r = 0; r < d[0].size(); ++r) {
        double low = HUGE_VAL;
        for (size_t i = 0; i < chosen; ++i) low = std::min(low, static_cast<double>(d[i][r]));
        double e = 0.0;
        for (size_t i = 0; i < chosen; ++i) e += std::exp(-(d[i][r] - low) / temperature);
        sum += low - temperature * std::log(e / static_cast<double>(chosen));
    }
    return mean - sum / static_cast<double>(d[0].size());
}

double tarvex::cohort::featureShift(CohCohort cohort, const double *cohortLogs, double temperature,
                                    FVectorSet vectors) {
    Matrix m;
    toMatrix(vectors, fvsGetVectorSize(vectors), m);
    return softShift(cohort, cohortLogs, temperature, [&](size_t k, std::vector<float> &out) {
        out.resize(static_cast<size_t>(m.rows));
        minDistances(cohort->models[k]->codebook, m.data.data(), m.rows, m.dim, out.data());
        for (float &v : out) v = logDistance(v);
        return m.rows > 0;
    });
}

double tarvex::cohort::ownScore(RpProfile profile, CohCohort cohort, const double *samples, size_t count,
                                int leaveOut, double *speechSeconds) {
    if (speechSeconds != nullptr) *speechSeconds = kNaN;
    // A model of the first two thirds, and the rest's frame statistic
    // against it on the cohort's scale.
    const size_t train = count / 3 * 2;
    if (profile == nullptr || cohort == nullptr || samples == nullptr || cohGetScale(cohort) != COH_SCALE_FRAMES ||
        train < 1 || count - train < 1 || count > static_cast<size_t>(std::numeric_limits<int>::max()))
        return kNaN;
    // Each part's speech is checked first, so that enrolling the first
    // part cannot fail on too little of it (which would be reported).
    RpConfig c;
    rpGetConfig(profile, &c);
    FVectorSet head = rpExtract(profile, samples, static_cast<int>(train));
    const bool enough = head != nullptr && fvsGetSize(head) >= c.codebookSize;
    const int headFrames = head != nullptr ? fvsGetSize(head) : 0;
    fvsDestroy(head);
    FVectorSet rest = enough ? rpExtract(profile, samples + train, static_cast<int>(count - train)) : nullptr;
    RpModel model = rest != nullptr && fvsGetSize(rest) >= kOwnFrames
                        ? rpEnroll(profile, samples, static_cast<int>(train))
                        : nullptr;
    double score = kNaN;
    try {
        if (model != nullptr) {
            std::vector<double> cohortLogs(static_cast<size_t>(cohGetSize(cohort)));
            double raw = 0.0, log = 0.0, z = 0.0;
            if (tarvex::robust::scoreModels(profile, &model, 1, rest, &raw, &log) == 1 &&
                cohScoreTestLog(profile, cohort, rest, cohortLogs.data()) >= 0) {
                if (leaveOut >= 0 && static_cast<size_t>(leaveOut) < cohortLogs.size())
                    cohortLogs[static_cast<size_t>(leaveOut)] = HUGE_VAL;
                if (cohNormaliseLog(cohort, cohortLogs.data(), &log, 1, &z) == 1) {
                    score = z;
                    if (speechSeconds != nullptr)
                        *speechSeconds = static_cast<double>(headFrames + fvsGetSize(rest)) * c.frameShift /
                                         c.sampleRate;
                }
            }
        }
    } catch (const std::bad_alloc &) {
        score = kNaN;
    }
    rpDestroyModel(model);
    fvsDestroy(rest);
    return score;
}

bool tarvex::cohort::hasThresholds(CohCohort cohort, int kind) {
    return cohort != nullptr && validKind(kind) && !cohort->thresholds[kind - 1].empty();
}

bool tarvex::cohort::normaliseTest(RpProfile profile, CohCohort cohort, FVectorSet vectors, const double *raw,
                                   const double *logs, int count, double *normalised,
                                   std::vector<double> *cohortScoresOut) {
    const bool frames = cohGetScale(cohort) == COH_SCALE_FRAMES;
    if ((frames ? logs : raw) == nullptr) return false;
    std::vector<double> cohortScores;
    try {
        cohortScores.resize(static_cast<size_t>(cohGetSize(cohort)));
    } catch (const std::bad_alloc &) {
        return TVX_FAIL(kErrMemory, nullptr, false);
    }
    const int scored = frames ? cohScoreTestLog(profile, cohort, vectors, cohortScores.data())
                              : cohScoreTest(profile, cohort, vectors, cohortScores.data());
    if (scored < 0 || !normaliseWith(cohort, cohortScores.data(), raw, logs, count, normalised)) return false;
    if (cohortScoresOut != nullptr) *cohortScoresOut = std::move(cohortScores);
    return true;
}

bool tarvex::cohort::normaliseWith(CohCohort cohort, const double *cohortScores, const double *raw,
                                   const double *logs, int count, double *normalised) {
    if (cohGetScale(cohort) == COH_SCALE_FRAMES)
        return logs != nullptr && cohNormaliseLog(cohort, cohortScores, logs, count, normalised) == 1;
    return raw != nullptr && cohNormalise(cohort, cohortScores, raw, count, normalised) == 1;
}
