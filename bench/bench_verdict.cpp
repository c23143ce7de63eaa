// Verdict benchmark of the robust and gmm profiles, and builder of the
// robust profile's cohort and the gmm profile's background model, through
// the library's C interface (rp*, coh*, gmm*, os*).
//
//   bench_verdict build COHORT MANIFEST...      enroll every speaker of the
//       manifests (enroll.clean) into a new cohort file on the frame scale
//       over the 5 closest (VERDICT_SCALE=ratio: the ratio over the 10
//       closest)
//   bench_verdict calibrate COHORT MANIFEST...  choose the default thresholds
//       on the manifests' voices (development voices, each left out of the
//       cohort while it is tested; the worst rate over the real and the
//       synthetic ones made best) and store them in the cohort file; a
//       voice whose clips have the role "probe" (its enrollment speech) is
//       never enrolled in the draws, only an impostor
//   bench_verdict background OUT MANIFEST...    train the gmm profile's
//       background model on every voice of the manifests and choose its
//       thresholds (see buildBackground)
//   bench_verdict eval COHORT MANIFEST [TITLE]  closed-set, open-set (1, 4
//       and half of the speakers enrolled) and verification figures of the
//       manifest's speakers, before (the database-relative rule), after
//       (cohort normalisation) and gmm (the gmm profile, when a background
//       model is installed or named), open-set figures with the thresholds
//       moved by labelled trials, and the cost of the normalisation
//
// Speakers are ranked as the recognizer ranks them, by the normalised
// codebooks and the plain models (recognizer/ranking.h); VERDICT_PLAIN=0
// ranks by the normalised codebooks alone (and so judges on them alone).
// The "after" scores are on the scale of both codebooks, the sum of the two
// cohort scores, with the thresholds of the cohort's plain models
// (COHORT.plain, scripts/make-cohort.sh), as the recognizer judges speakers
// with plain models; calibrate then chooses those and stores them there.
// VERDICT_PLAIN_COHORT=FILE names another file of plain models, "none"
// judges on the normalised codebooks alone (the cohort's own thresholds).
// VERDICT_SELECT=K overrides the cohort's count of closest models;
// VERDICT_RIVALS=1 measures a variant whose reference also takes in the
// other enrolled speakers (the scale then depends on the database);
// VERDICT_SPEED=0 leaves out the speed figure, VERDICT_SPEED=only
// gives it alone (after enrolling); VERDICT_ENROLLED=3,5,6 adds
// the open-set tables of those numbers enrolled; VERDICT_GMM names another
// background model file; VERDICT_FEAT and VERDICT_GMM_COMPONENTS change the
// gmm rule's features and size (development experiments; see
// featureProfile); VERDICT_ROBUST changes the robust profile's parameters
// the same way (a cohort built with them is needed), VERDICT_PLAIN_ROBUST
// the plain models' (with a plain cohort built with them); VERDICT_DUMP=FILE writes every test's scores (and lets
// development voices, which are cohort voices, be evaluated), VERDICT_PARTS=FILE the parts of each test's score
// on both codebooks against every speaker (a cohort voice of the test's own name left out). VERDICT_BALANCED=1 adds to each open-set cell the
// rate that the best threshold for those voices would give (how far the scale separates them, whatever the
// stored threshold), VERDICT_PAIRS=N the N impostors that pass most often and enrolled voices missed most often;
// VERDICT_FRAME_T (see frameReference) measures a reference taken frame by frame. Each speaker's own score enters
// its scores as the plain cohort file asks (gOwn); VERDICT_OWN_WEIGHT=W asks for another weight (0: none), which
// calibrate stores. The normalised codebook's reference is taken frame by frame where the plain cohort file asks
// (VERDICT_SOFT_REFERENCE=T asks for T, 0 none, which calibrate stores too). VERDICT_ENROLL_SECONDS=S enrolls from
// the first S seconds of each enrollment recording; VERDICT_OWN_LENGTHS (see ownByLength) gives calibrate the median own
// scores of shorter enrollments.
//
// Manifests are those of bench/make-corpus.sh and bench/make-real-corpus.sh
// (speaker,role,clip,path,seconds; paths relative to the manifest's
// folder). Random draws use fixed seeds. Prints figures; asserts nothing.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cohort/cohinternal.h"
#include "cohort/cohort.h"
#include "gmm/gmm.h"
#include "openset/openset.h"
#include "recognizer/calibration.h"
#include "recognizer/ranking.h"
#include "robust/robust.h"
#include "robust/rpinternal.h"
#include "settings.h"

namespace {

struct Test {
    std::string condition, length;  // "clean", "5s"
    int take = 0;                    // the clip's number ("5s_1.clean": 1)
    FVectorSet features = nullptr;
    double seconds = 0.0;            // of speech
    std::vector<double> cohortScores;
    std::vector<double> raw;         // against every speaker's model
    std::vector<double> gmmRaw;      // against every speaker's adapted model
    std::vector<double> cohortLogs;  // frame statistics against every cohort model
    std::vector<double> logRaw;      // and against every speaker's model
    std::vector<double> plainRaw;    // plain features against every plain model
    std::vector<double> plainLogRaw; // their frame statistics (with a plain cohort)
    std::vector<double> plainCohortLogs;  // plain features against the plain cohort
    std::vector<double> cleanLogRaw, cleanCohortLogs;  // the same of the clean plain models (VERDICT_CLEAN_COHORT)
    // Each frame's distance in dB to every cohort model, model by model
    // (VERDICT_FRAME_T), and to every plain cohort model.
    std::vector<float> cohortFrames, plainCohortFrames;
    int rows = 0, plainRows = 0;
};

struct Speaker {
    std::string name;
    std::string enrollPath;
    std::vector<std::string> testPaths, testClips;
    RpModel model = nullptr;
    RpModel plain = nullptr;  // the plain model (recognizer/ranking.h)
    RpModel clean = nullptr;  // a plain model trained on the clean speech alone (VERDICT_CLEAN_COHORT)
    GmmModel gmm = nullptr;
    std::vector<Test> tests;
    bool probe = false;  // its tests are impostor probes only (role "probe")
    double own = 0.0;  // its own score (NaN: none), where gOwn is used
    double ownSeconds = std::numeric_limits<double>::quiet_NaN();  // the speech seconds it was enrolled from
};

// Exits with status 2, while wrong usage in main returns 1, so a script can tell the two apart.
// Being noreturn, it lets callers go on after a null check without an else branch.
[[noreturn]] void die(const std::string &m) {
    std::fprintf(stderr, "bench_verdict: %s\n", m.c_str());
    std::exit(2);
}

std::vector<Speaker> readManifest(const std::string &path, std::vector<Speaker> speakers = {}) {
    std::ifstream in(path);
    if (!in) die(path + ": cannot open");
    const std::filesystem::path dir = std::filesystem::path(path).parent_path();
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> f;
        size_t s = 0;
        for (size_t c; (c = line.find(',', s)) != std::string::npos; s = c + 1) f.push_back(line.substr(s, c - s));
        f.push_back(line.substr(s));
        if (f.size() < 4) continue;
        auto it = std::find_if(speakers.begin(), speakers.end(), [&](const Speaker &p) { return p.name == f[0]; });
        if (it == speakers.end()) {
            speakers.push_back({});
            speakers.back().name = f[0];
            it = speakers.end() - 1;
        }
        const std::string file = std::filesystem::path(f[3]).is_absolute() ? f[3] : (dir / f[3]).string();
        if (f[1] == "enroll" && f[2] == "enroll.clean") it->enrollPath = file;
        else if (f[1] == "test" || f[1] == "probe") {
            // A probe is a voice's own enrollment speech: never judged
            // against its own model, only as an impostor.
            if (!it->testPaths.empty() && it->probe != (f[1] == "probe"))
                die(path + ": " + f[0] + " has both tests and probes");
            it->probe = f[1] == "probe";
            it->testPaths.push_back(file);
            it->testClips.push_back(f[2]);
        }
    }
    return speakers;
}

// Copies the library's buffer into a vector and frees the buffer at once, so callers have nothing
// to release. An unreadable file ends the program, so callers need no check of their own.
std::vector<double> samplesOf(RpProfile p, const std::string &path) {
    int n = 0;
    double *x = rpReadSamples(p, path.c_str(), &n);
    if (x == nullptr) die(path + ": cannot read");
    std::vector<double> v(x, x + n);
    rpFreeSamples(x);
    return v;
}

// An enrollment recording's samples; VERDICT_ENROLL_SECONDS=S keeps the
// first S seconds of it (a measurement of shorter enrollments).
std::vector<double> enrollmentOf(RpProfile p, const std::string &path) {
    std::vector<double> v = samplesOf(p, path);
    if (const char *e = std::getenv("VERDICT_ENROLL_SECONDS")) {
        RpConfig c;
        rpGetConfig(p, &c);
        v.resize(std::min(v.size(), static_cast<size_t>(std::atof(e) * c.sampleRate)));
    }
    return v;
}

// The background model of the gmm profile's rule: the installed one, or the
// file VERDICT_GMM names; its stored thresholds.
GmmModel gBackground = nullptr;
// The features of the gmm rule: the gmm profile's (the robust profile's with
// mean normalisation), with the changes VERDICT_FEAT lists as eval --set
// takes them ("normalisation=2,pitchWeight=0,deltaOrder=1").
RpProfile gFeatures = nullptr;

RpProfile featureProfile() {
    RpConfig c = rpDefaultConfig();
    c.normalisation = RP_NORM_CMN;
    std::string error;
    if (const char *f = std::getenv("VERDICT_FEAT"); f != nullptr && !tool::applySettings(c, f, error))
        die("VERDICT_FEAT: " + error);
    RpProfile p = rpCreate(&c);
    if (p == nullptr) die("VERDICT_FEAT: bad configuration");
    return p;
}

// The profile of the plain models, as the recognizer trains them (null with
// VERDICT_PLAIN=0: speakers ranked by the normalised codebooks alone).
RpProfile gPlain = nullptr;
// The cohort's plain models (COHORT.plain beside the cohort file, as the
// library finds them, or the file VERDICT_PLAIN_COHORT names; "none" for
// none): scores are then on the scale of both codebooks, each test's cohort
// score of the normalised codebook plus that of the plain one, with the
// plain cohort file's thresholds, as the recognizer judges speakers with
// plain models.
std::string gPlainCohortPath;
CohCohort gPlainCohort = nullptr;
// A measurement: plain models trained on the clean enrollment speech alone
// (no simulated conditions) and their cohort (VERDICT_CLEAN_COHORT=FILE,
// made with VERDICT_ROBUST=...,conditions=0). A test whose five closest
// cohort voices lie less than VERDICT_GATE dB (0.8) closer on the plain
// models than on the clean ones is judged with the clean plain models, any
// other with the plain ones and its score lowered by VERDICT_NOISY_OFFSET
// dB (0.2); both references are taken among the VERDICT_AMONG (20) cohort
// voices closest on the normalised codebooks (0: all). The ranking stays as
// it is; the thresholds go into the clean cohort's file.
RpProfile gClean = nullptr;
CohCohort gCleanCohort = nullptr;
std::string gCleanCohortPath;
double gGate = 0.8, gNoisyOffset = 0.2;
size_t gAmong = 20;
// A measurement: the reference taken frame by frame (VERDICT_FRAME_T=T):
// each frame's soft minimum over the closest cohort models' distances in dB,
// -T ln(mean exp(-d / T)) (T = 0: the minimum; a large T gives back the mean,
// the reference as shipped), averaged over the frames; among the cohort's
// count of closest models.
double gFrameT = -1.0;
// Which codebooks VERDICT_FRAME_T applies to: 3 both (VERDICT_FRAME_ON
// unset), 1 the normalised one, 2 the plain one.
int gFrameOn = 3;
// The plain codebook's T (VERDICT_FRAME_TP; unset: VERDICT_FRAME_T's).
double gFrameTP = -1.0;

// Each speaker's own score in its verdicts on both codebooks, as the plain
// cohort file asks (cohinternal.h: Own, ownScore); VERDICT_OWN_WEIGHT=W
// asks for weight W instead (0: none), and calibrate then stores it with
// the development voices' median own score as its centre.
tarvex::cohort::Own gOwn;
// The speakers scoreTests scored, whose own scores afterNormalise takes.
const std::vector<Speaker> *gSpeakers = nullptr;

// Each frame's distance in dB (as rpScoreModelsLog takes it) to each of the
// cohort's models: rows values a model.
void cohortFrameDecibels(CohCohort c, FVectorSet f, std::vector<float> &out, int &rows) {
    const std::vector<RpModel> &ms = tarvex::cohort::modelsOf(c);
    tarvex::robust::Matrix m;
    tarvex::robust::toMatrix(f, fvsGetVectorSize(f), m);
    rows = m.rows;
    out.resize(ms.size() * static_cast<size_t>(rows));
    for (size_t k = 0; k < ms.size(); ++k) {
        float *o = out.data() + k * rows;
        tarvex::robust::minDistances(ms[k]->codebook, m.data.data(), rows, m.dim, o);
        for (int r = 0; r < rows; ++r) o[r] = tarvex::robust::logDistance(o[r]);
    }
}

// The frame-by-frame reference over the cohort models closest by `cs`
// (VERDICT_FRAME_T), as the library takes it (cohinternal.h: softShift),
// from their distances in `frames` (`rows` values a model); T = 0, the
// minimum, is taken as T = 0.001 dB.
double frameReference(CohCohort cohort, const std::vector<float> &frames, int rows, const std::vector<double> &cs,
                      double temperature) {
    const double zero = 0.0;
    double z = 0.0;  // less the mean statistic of the closest
    if (cohNormaliseLog(cohort, cs.data(), &zero, 1, &z) != 1) die("normalise");
    const double shift = tarvex::cohort::softShift(
        cohort, cs.data(), temperature > 0.0 ? temperature : 1e-3, [&](size_t k, std::vector<float> &out) {
            out.assign(frames.begin() + static_cast<std::ptrdiff_t>(k * rows),
                       frames.begin() + static_cast<std::ptrdiff_t>((k + 1) * rows));
            return rows > 0;
        });
    if (!std::isfinite(shift)) die("frame reference");
    return -z - shift;
}

// Each voice's own cohort model (0-based), or -1 for a voice that is none.
std::vector<int> cohortIndexOf(CohCohort cohort, const std::vector<Speaker> &sp) {
    std::vector<int> index(sp.size(), -1);
    for (size_t s = 0; s < sp.size(); ++s)
        for (int i = 1; i <= cohGetSize(cohort); ++i)
            if (sp[s].name == cohGetName(cohort, i)) index[s] = i - 1;
    return index;
}

double envNumber(const char *name, double otherwise) {
    const char *v = std::getenv(name);
    return v != nullptr ? std::atof(v) : otherwise;
}

void enrollAll(RpProfile p, std::vector<Speaker> &speakers) {
    if (const char *v = std::getenv("VERDICT_PLAIN"); v == nullptr || std::atoi(v) != 0) {
        RpConfig c;
        rpGetConfig(p, &c);
        c.normalisation = RP_NORM_NONE;
        c.lowHz = tarvex::rec::kPlainLowHz;
        c.highHz = std::min(tarvex::rec::kPlainHighHz, c.sampleRate / 2.0);
        if (const char *r = std::getenv("VERDICT_PLAIN_ROBUST"); r != nullptr) {
            std::string error;
            if (!tool::applySettings(c, r, error)) die("VERDICT_PLAIN_ROBUST: " + error);
        }
        gPlain = rpCreate(&c);
        if (const char *cc = std::getenv("VERDICT_CLEAN_COHORT"); cc != nullptr && gClean == nullptr) {
            RpConfig k = c;
            k.conditions = 0;
            gClean = rpCreate(&k);
            gCleanCohortPath = cc;
            gCleanCohort = cohLoad(gClean, cc);
            if (gCleanCohort == nullptr) die(gCleanCohortPath + ": cannot load as a cohort of clean plain models");
            gGate = envNumber("VERDICT_GATE", gGate);
            gNoisyOffset = envNumber("VERDICT_NOISY_OFFSET", gNoisyOffset);
            gAmong = static_cast<size_t>(envNumber("VERDICT_AMONG", static_cast<double>(gAmong)));
        }
        if (!gPlainCohortPath.empty() && gPlainCohort == nullptr) {
            gPlainCohort = cohLoad(gPlain, gPlainCohortPath.c_str());
            if (gPlainCohort == nullptr) die(gPlainCohortPath + ": cannot load as a cohort of plain models");
            gOwn = tarvex::cohort::ownOf(gPlainCohort);
            if (const char *w = std::getenv("VERDICT_OWN_WEIGHT")) {
                gOwn.weight = std::atof(w);
                gOwn.used = gOwn.weight > 0.0;
            }
            // The normalised codebook's reference frame by frame, as the
            // plain file asks (VERDICT_SOFT_REFERENCE=T asks for T, 0 none;
            // calibrate stores it): measured as VERDICT_FRAME_T does.
            if (const char *t = std::getenv("VERDICT_SOFT_REFERENCE")) {
                const double v = std::atof(t);
                if (!tarvex::cohort::setSoftReference(gPlainCohort, v > 0 ? v : std::nan("")))
                    die("VERDICT_SOFT_REFERENCE: not a temperature for this cohort");
            }
            if (const double t = tarvex::cohort::softReference(gPlainCohort); !std::isnan(t) && gFrameT < 0.0) {
                gFrameT = t;
                gFrameOn = 1;
            }
        }
    }
    for (Speaker &s : speakers) {
        if (s.enrollPath.empty()) die(s.name + ": no enroll.clean recording");
        std::vector<double> x = enrollmentOf(p, s.enrollPath);
        s.model = rpEnroll(p, x.data(), static_cast<int>(x.size()));
        if (s.model == nullptr) die(s.enrollPath + ": cannot enroll");
        if (gPlain != nullptr && (s.plain = rpEnroll(gPlain, x.data(), static_cast<int>(x.size()))) == nullptr)
            die(s.enrollPath + ": cannot enroll");
        if (gClean != nullptr && (s.clean = rpEnroll(gClean, x.data(), static_cast<int>(x.size()))) == nullptr)
            die(s.enrollPath + ": cannot enroll");
        if (gBackground != nullptr) {
            FVectorSet f = rpExtractEnrollment(gFeatures, x.data(), static_cast<int>(x.size()));
            s.gmm = gmmAdapt(gBackground, f);
            fvsDestroy(f);
            if (s.gmm == nullptr) die(s.enrollPath + ": cannot adapt");
        }
    }
}

// Features of every test, its scores against every speaker and the cohort.
void scoreTests(RpProfile p, CohCohort cohort, std::vector<Speaker> &speakers) {
    RpConfig c;
    rpGetConfig(p, &c);
    // The plain cohorts' voices are the cohort's, in the same order
    // (exclusions use the cohort's indices).
    for (auto [other, name] : {std::pair{gPlainCohort, "VERDICT_PLAIN_COHORT"}, {gCleanCohort, "VERDICT_CLEAN_COHORT"}}) {
        if (other == nullptr) continue;
        bool same = cohGetSize(other) == cohGetSize(cohort) && cohGetScale(other) == COH_SCALE_FRAMES &&
                    cohGetScale(cohort) == COH_SCALE_FRAMES;
        for (int i = 1; same && i <= cohGetSize(cohort); ++i)
            same = std::string(cohGetName(cohort, i)) == cohGetName(other, i);
        if (!same) die(std::string(name) + ": not the cohort's voices on the frame scale");
    }
    gSpeakers = &speakers;
    std::vector<RpModel> models, plain, clean;
    for (Speaker &s : speakers) {
        models.push_back(s.model);
        plain.push_back(s.plain);
        clean.push_back(s.clean);
    }
    if (gOwn.used) {
        const std::vector<int> leaveOut = cohortIndexOf(cohort, speakers);  // a development voice is left out
        for (size_t i = 0; i < speakers.size(); ++i) {
            Speaker &s = speakers[i];
            const std::vector<double> x = enrollmentOf(p, s.enrollPath);
            s.own = tarvex::cohort::ownScore(p, cohort, x.data(), x.size(), leaveOut[i], &s.ownSeconds);
        }
    }
    for (Speaker &s : speakers) {
        for (size_t i = 0; i < s.testPaths.size(); ++i) {
            Test t;
            const std::string &clip = s.testClips[i];
            const size_t dot = clip.find('.'), us = clip.find('_');
            t.condition = clip.substr(dot + 1);
            t.length = clip.substr(0, us);
            t.take = std::atoi(clip.substr(us + 1, dot - us - 1).c_str());
            std::vector<double> x = samplesOf(p, s.testPaths[i]);
            t.features = rpExtract(p, x.data(), static_cast<int>(x.size()));
            if (t.features == nullptr || fvsGetSize(t.features) < 20) die(s.testPaths[i] + ": too little speech");
            if (gPlain != nullptr) {
                FVectorSet u = rpExtract(gPlain, x.data(), static_cast<int>(x.size()));
                t.plainRaw.resize(plain.size());
                if (gPlainCohort != nullptr) {
                    t.plainLogRaw.resize(plain.size());
                    t.plainCohortLogs.resize(cohGetSize(gPlainCohort));
                    if (cohScoreTestLog(gPlain, gPlainCohort, u, t.plainCohortLogs.data()) < 0)
                        die("plain cohort scoring failed");
                    if (gFrameT >= 0.0) cohortFrameDecibels(gPlainCohort, u, t.plainCohortFrames, t.plainRows);
                }
                if (u == nullptr ||
                    tarvex::robust::scoreModels(gPlain, plain.data(), static_cast<int>(plain.size()), u,
                                                t.plainRaw.data(), gPlainCohort ? t.plainLogRaw.data() : nullptr) < 0)
                    die("plain scoring failed");
                if (gClean != nullptr) {
                    std::vector<double> r(clean.size());
                    t.cleanLogRaw.resize(clean.size());
                    t.cleanCohortLogs.resize(cohGetSize(gCleanCohort));
                    if (cohScoreTestLog(gClean, gCleanCohort, u, t.cleanCohortLogs.data()) < 0 ||
                        tarvex::robust::scoreModels(gClean, clean.data(), static_cast<int>(clean.size()), u, r.data(),
                                                    t.cleanLogRaw.data()) < 0)
                        die("clean plain scoring failed");
                }
                fvsDestroy(u);
            }
            t.seconds = fvsGetSize(t.features) * static_cast<double>(c.frameShift) / c.sampleRate;
            t.raw.resize(models.size());
            t.logRaw.resize(models.size());
            if (tarvex::robust::scoreModels(p, models.data(), static_cast<int>(models.size()), t.features,
                                            t.raw.data(), t.logRaw.data()) < 0)
                die("scoring failed");
            t.cohortScores.resize(cohGetSize(cohort));
            if (cohScoreTest(p, cohort, t.features, t.cohortScores.data()) < 0) die("cohort scoring failed");
            t.cohortLogs.resize(cohGetSize(cohort));
            if (cohScoreTestLog(p, cohort, t.features, t.cohortLogs.data()) < 0) die("cohort scoring failed");
            if (gFrameT >= 0.0) cohortFrameDecibels(cohort, t.features, t.cohortFrames, t.rows);
            if (gBackground != nullptr) {
                std::vector<GmmModel> gm;
                for (Speaker &o : speakers) gm.push_back(o.gmm);
                t.gmmRaw.resize(gm.size());
                FVectorSet g = rpExtract(gFeatures, x.data(), static_cast<int>(x.size()));
                if (gmmScoreModels(gBackground, gm.data(), static_cast<int>(gm.size()), g, t.gmmRaw.data()) < 0)
                    die("gmm scoring failed");
                fvsDestroy(g);
            }
            s.tests.push_back(std::move(t));
        }
    }
}

// The closest of the speakers at `models` (an index into it), as the
// recognizer ranks them (recognizer/ranking.h).
int closestOf(const Test &t, const std::vector<int> &models) {
    std::vector<double> raw, plain, logs, plainLogs;
    for (int m : models) {
        raw.push_back(t.raw[m]);
        if (!t.plainRaw.empty()) plain.push_back(t.plainRaw[m]);
        if (!t.logRaw.empty()) logs.push_back(t.logRaw[m]);
        if (!t.plainLogRaw.empty()) plainLogs.push_back(t.plainLogRaw[m]);
    }
    return static_cast<int>(tarvex::rec::rankSpeakers(raw, plain, logs, plainLogs)[0]);
}

// The rule the tool applies today (recognizer/calibration.cpp: normaliseScores and
// its default thresholds), for the "before" figures: each score against the
// closest five other ENROLLED speakers, plus the distortion itself.
constexpr double kBeforeIdentify = -3.3, kBeforeVerify = -1.7;
// Returns false when there are fewer than three scores, before touching out, so a vector passed in
// empty stays empty. printOpenSet skips the test on false, while printVerification looks at the
// emptiness instead.
bool beforeNormalise(const std::vector<double> &raw, std::vector<double> &out) {
    if (raw.size() < 3) return false;
    out.resize(raw.size());
    if (osCohortNormalize(raw.data(), static_cast<int>(raw.size()), 5, out.data()) != 1) return false;
    // Adds half the distance from 22 to the relative score, so a poor match is held back even when
    // it is the best of a bad lot: a raw score of 26 adds 2.0, one of 20 takes off 1.0.
    for (size_t i = 0; i < raw.size(); ++i) out[i] += (raw[i] - 22.0) / 2.0;
    return true;
}

// Cohort normalisation of a test's scores against the speakers at `models`
// (positions in the list), on the cohort's scale, leaving out the cohort
// voices named in `exclude` (development experiments only).
void afterNormalise(CohCohort cohort, const Test &t, const std::vector<int> &models,
                    const std::vector<int> &exclude, std::vector<double> &out) {
    const bool frames = cohGetScale(cohort) == COH_SCALE_FRAMES;
    std::vector<double> cs = frames ? t.cohortLogs : t.cohortScores, raw;
    for (int m : models) raw.push_back(frames ? t.logRaw[m] : t.raw[m]);
    for (int e : exclude)
        if (e >= 0) cs[e] = HUGE_VAL;
    out.resize(raw.size());
    if (frames) {
        if (!cohNormaliseLog(cohort, cs.data(), raw.data(), static_cast<int>(raw.size()), out.data()))
            die("normalise");
        if (gFrameT >= 0.0 && (gFrameOn & 1)) {
            const double ref = frameReference(cohort, t.cohortFrames, t.rows, cs, gFrameT);
            for (size_t i = 0; i < out.size(); ++i) out[i] = raw[i] - ref;
        }
        if (gPlainCohort != nullptr && gFrameT >= 0.0 && (gFrameOn & 2)) {
            std::vector<double> pcs = t.plainCohortLogs;
            for (int e : exclude)
                if (e >= 0) pcs[e] = HUGE_VAL;
            const double ref =
                frameReference(gPlainCohort, t.plainCohortFrames, t.plainRows, pcs, gFrameTP);
            for (size_t i = 0; i < out.size(); ++i) out[i] += t.plainLogRaw[models[i]] - ref;
        } else if (gPlainCohort != nullptr) {
            std::vector<double> pcs = t.plainCohortLogs, praw, pz(raw.size());
            for (int m : models) praw.push_back(t.plainLogRaw[m]);
            for (int e : exclude)
                if (e >= 0) pcs[e] = HUGE_VAL;
            double lowered = 0.0;
            CohCohort judgedOn = gPlainCohort;
            if (gClean != nullptr) {
                // Both plain cohorts among the test's closest voices on the
                // normalised codebooks.
                std::vector<double> ccs = t.cleanCohortLogs;
                for (int e : exclude)
                    if (e >= 0) ccs[e] = HUGE_VAL;
                if (gAmong > 0 && gAmong < cs.size()) {
                    std::vector<size_t> order(cs.size());
                    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
                    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return cs[a] < cs[b]; });
                    for (size_t i = gAmong; i < order.size(); ++i) pcs[order[i]] = ccs[order[i]] = HUGE_VAL;
                }
                std::vector<double> zero(1, 0.0), refPlain(1), refClean(1);
                if (!cohNormaliseLog(gPlainCohort, pcs.data(), zero.data(), 1, refPlain.data()) ||
                    !cohNormaliseLog(gCleanCohort, ccs.data(), zero.data(), 1, refClean.data()))
                    die("normalise");
                // -ref: the mean of the closest voices' statistics.
                if (refPlain[0] - refClean[0] < gGate) {
                    judgedOn = gCleanCohort;
                    pcs = ccs;
                    praw.clear();
                    for (int m : models) praw.push_back(t.cleanLogRaw[m]);
                } else {
                    lowered = gNoisyOffset;
                }
            }
            if (!cohNormaliseLog(judgedOn, pcs.data(), praw.data(), static_cast<int>(praw.size()), pz.data()))
                die("normalise");
            for (size_t i = 0; i < out.size(); ++i) out[i] += pz[i] - lowered;
            // As the recognizer: each speaker's own score.
            if (gOwn.used)
                for (size_t i = 0; i < out.size(); ++i) {
                    const Speaker &s = gSpeakers->at(models[i]);
                    out[i] -= tarvex::cohort::ownCorrection(gOwn, s.own, s.ownSeconds);
                }
        }
        return;
    }
    if (std::getenv("VERDICT_RIVALS") != nullptr) {
        for (size_t i = 0; i < raw.size(); ++i) {
            std::vector<double> all;
            for (double c : cs)
                if (std::isfinite(c)) all.push_back(c);
            for (size_t j = 0; j < raw.size(); ++j)
                if (j != i) all.push_back(raw[j]);
            std::sort(all.begin(), all.end());
            const int k = std::min<int>(all.size(), cohGetSelect(cohort));
            double l = 0;
            for (int q = 0; q < k; ++q) l += std::log10(all[q]);
            out[i] = 10 * (std::log10(raw[i]) - l / k);
        }
        return;
    }
    if (!cohNormalise(cohort, cs.data(), raw.data(), static_cast<int>(raw.size()), out.data())) die("normalise");
}

// The stored threshold of the scores afterNormalise gives: the cohort's, or
// with a plain cohort that file's.
double verdictThreshold(CohCohort cohort, int kind, double seconds) {
    if (gCleanCohort != nullptr) return cohThreshold(gCleanCohort, kind, seconds);
    return cohThreshold(gPlainCohort != nullptr ? gPlainCohort : cohort, kind, seconds);
}

// enrolled and impostors count trials, named and rejected the successes among them. any tells a
// cell in which the rule could not judge at all from one whose rates are truly 0.
struct OpenCount {
    long enrolled = 0, named = 0, impostors = 0, rejected = 0;
    bool any = false;  // a verdict was given
};

// Subsets of `n` speakers of size k: every one when few, else `limit` drawn
// with a fixed seed.
std::vector<std::vector<int>> subsets(int n, int k, int limit, unsigned seed) {
    std::vector<std::vector<int>> out;
    // Computes the binomial coefficient step by step. Each partial product is itself a binomial,
    // so the division comes out whole: for n = 6, k = 4 it runs 6, 15, 20, 15. A double is used
    // because large n would overflow an integer.
    double total = 1;
    for (int i = 0; i < k; ++i) total = total * (n - i) / (i + 1);
    if (total <= limit) {
        std::vector<int> pick(k);
        for (int i = 0; i < k; ++i) pick[i] = i;
        // Walks all subsets in lexicographic order. It finds the rightmost position not yet at its
        // highest value, raises it and resets those after it to the next numbers. With n = 4 and k
        // = 2, {0,3} has its last place exhausted, so the first rises to 1 and the second becomes
        // 2. When no position can rise, all have been listed.
        for (;;) {
            out.push_back(pick);
            int i = k - 1;
            while (i >= 0 && pick[i] == n - k + i) --i;
            if (i < 0) break;
            ++pick[i];
            for (int j = i + 1; j < k; ++j) pick[j] = pick[j - 1] + 1;
        }
        return out;
    }
    // The fixed seed repeats the draws from run to run, though another standard library may
    // shuffle differently. Draws are independent of each other, so the same subset can occur
    // twice.
    std::mt19937 rng(seed);
    std::vector<int> all(n);
    for (int i = 0; i < n; ++i) all[i] = i;
    for (int d = 0; d < limit; ++d) {
        std::shuffle(all.begin(), all.end(), rng);
        std::vector<int> pick(all.begin(), all.begin() + k);
        // Sorted so that drawn subsets have the same ascending form as the listed ones.
        std::sort(pick.begin(), pick.end());
        out.push_back(pick);
    }
    return out;
}

// Open set with labelled trials (recAddTrial's rule): in each draw 4
// speakers enrolled and 2 others give the unknown trials, the rest are
// impostors; the trials are the first clean 5 s clip of those 6 voices.
// Every other clip is judged with the cohort's stored thresholds and with
// them moved by the trials' shift (tarvex::rec::labelledShift).
void printLabelled(const char *title, CohCohort cohort, const std::vector<Speaker> &sp,
                   const std::vector<std::string> &conds, const std::vector<std::string> &lens) {
    const int n = static_cast<int>(sp.size());
    if (n < 7) return;
    // Development voices are cohort voices: each is left out while it is
    // tested, enrolled or gives a trial.
    const std::vector<int> cohortIndex = cohortIndexOf(cohort, sp);
    auto draws = subsets(n, 6, 150, 29u);
    std::mt19937 rng(31u);
    std::map<std::pair<std::string, std::string>, OpenCount> stored, moved;
    std::vector<double> shifts;
    auto isTrial = [](const Test &t) { return t.condition == "clean" && t.length == "5s" && t.take == 1; };
    for (auto &draw : draws) {
        std::shuffle(draw.begin(), draw.end(), rng);
        const std::vector<int> enrolled(draw.begin(), draw.begin() + 4);
        std::vector<int> exclude;
        for (int d : draw) exclude.push_back(cohortIndex[d]);
        std::vector<tarvex::rec::Labelled> trials;
        for (int k = 0; k < 6; ++k)
            for (const Test &t : sp[draw[k]].tests) {
                if (!isTrial(t)) continue;
                std::vector<double> raw, norm;
                for (int e : enrolled) raw.push_back(t.raw[e]);
                afterNormalise(cohort, t, enrolled, exclude, norm);
                // An unknown voice's trial is scored against the closest speaker.
                const int at = k < 4 ? k : closestOf(t, enrolled);
                trials.push_back({k < 4, norm[at], t.seconds, sp[enrolled[at]].name});
            }
        const double shift = tarvex::rec::labelledShift(
            trials, [&](double seconds) { return verdictThreshold(cohort, COH_IDENTIFY, seconds); });
        shifts.push_back(shift);
        for (int s = 0; s < n; ++s) {
            const int at = static_cast<int>(std::find(draw.begin(), draw.end(), s) - draw.begin());
            if (at == 4 || at == 5) continue;  // gave unknown trials
            const bool in = at < 4;
            for (const Test &t : sp[s].tests) {
                if (in && isTrial(t)) continue;
                std::vector<double> raw, norm;
                for (int e : enrolled) raw.push_back(t.raw[e]);
                const int best = closestOf(t, enrolled);
                std::vector<int> without = exclude;
                without.push_back(cohortIndex[s]);
                afterNormalise(cohort, t, enrolled, without, norm);
                const double thr = verdictThreshold(cohort, COH_IDENTIFY, t.seconds);
                for (auto [counts, accepted] : {std::pair{&stored, norm[best] <= thr},
                                                std::pair{&moved, norm[best] <= thr + shift}}) {
                    OpenCount &oc = (*counts)[{t.condition, t.length}];
                    oc.any = true;
                    if (in) {
                        ++oc.enrolled;
                        if (accepted && enrolled[best] == s) ++oc.named;
                    } else {
                        ++oc.impostors;
                        if (!accepted) ++oc.rejected;
                    }
                }
            }
        }
    }
    std::sort(shifts.begin(), shifts.end());
    std::printf("\nLabelled trials, %s: 4 enrolled, 2 other voices' unknown trials, %zu draws (trials: the first "
                "clean 5 s clip of each; shift median %.3f, range %.3f to %.3f); enrolled named and accepted %% / "
                "impostors called unknown %%\n",
                title, draws.size(), shifts[shifts.size() / 2], shifts.front(), shifts.back());
    std::printf("| thresholds | length |");
    for (const auto &c : conds) std::printf(" %s |", c.c_str());
    std::printf("\n|---|---|");
    for (size_t i = 0; i < conds.size(); ++i) std::printf("---|");
    std::printf("\n");
    for (int rule = 0; rule < 2; ++rule)
        for (const auto &len : lens) {
            std::printf("| %s | %s |", rule == 0 ? "stored" : "labelled", len.c_str());
            for (const auto &cond : conds) {
                const OpenCount &oc = (rule == 0 ? stored : moved)[{cond, len}];
                if (!oc.any) std::printf(" |");
                else
                    std::printf(" %.1f / %.1f |", 100.0 * oc.named / std::max(1L, oc.enrolled),
                                100.0 * oc.rejected / std::max(1L, oc.impostors));
            }
            std::printf("\n");
        }
}

// ----- eval -------------------------------------------------------------

double balancedThreshold(std::vector<double> targets, std::vector<double> others, double *rate);

void printOpenSet(const char *title, CohCohort cohort, const std::vector<Speaker> &sp, int k, int limit,
                  const std::vector<std::string> &conds, const std::vector<std::string> &lens) {
    // VERDICT_BALANCED=1: each "after" cell also gives the rate that the
    // best threshold for these voices would give both (a measure of the
    // scale's separation that does not depend on the stored threshold).
    const bool balanced = std::getenv("VERDICT_BALANCED") != nullptr;
    // VERDICT_PAIRS=N: after each "after" row, the N impostors that pass most
    // often (as whom) and the N enrolled voices most often missed.
    const size_t pairs = static_cast<size_t>(envNumber("VERDICT_PAIRS", 0.0));
    std::string listed;
    const int n = static_cast<int>(sp.size());
    const auto draws = subsets(n, k, limit, 7u + k);
    std::printf("\nOpen set, %s: %d of %d enrolled, %zu draws; enrolled named and accepted %% / impostors called "
                "unknown %%\n",
                title, k, n, draws.size());
    std::printf("| rule | length |");
    for (const auto &c : conds) std::printf(" %s |", c.c_str());
    std::printf("\n|---|---|");
    for (size_t i = 0; i < conds.size(); ++i) std::printf("---|");
    std::printf("\n");
    const int rules = gBackground != nullptr ? 3 : 2;
    for (int rule = 0; rule < rules; ++rule)
        for (const auto &len : lens) {
            std::printf("| %s | %s |", rule == 0 ? "before" : rule == 1 ? "after" : "gmm", len.c_str());
            for (const auto &cond : conds) {
                OpenCount oc;
                std::vector<double> namedScores, impostorScores;
                std::map<std::string, int> passed, missed;
                for (const auto &draw : draws) {
                    std::vector<bool> in(n, false);
                    for (int d : draw) in[d] = true;
                    for (int s = 0; s < n; ++s)
                        for (const Test &t : sp[s].tests) {
                            if (t.condition != cond || t.length != len) continue;
                            std::vector<double> raw, norm;
                            for (int d : draw) raw.push_back(rule == 2 ? t.gmmRaw[d] : t.raw[d]);
                            const int best = rule == 2 ? static_cast<int>(std::min_element(raw.begin(), raw.end()) -
                                                                          raw.begin())
                                                       : closestOf(t, draw);
                            double thr;
                            if (rule == 2) {
                                norm = raw;
                                thr = gmmThreshold(gBackground, GMM_IDENTIFY, t.seconds);
                            } else if (rule == 0) {
                                if (!beforeNormalise(raw, norm)) continue;
                                thr = kBeforeIdentify;
                            } else {
                                afterNormalise(cohort, t, draw, {}, norm);
                                // As the recognizer: among fewer speakers than
                                // the thresholds were chosen for, from the
                                // verify threshold (one) to the identify one.
                                thr = tarvex::rec::identifyThresholdAmong(
                                    verdictThreshold(cohort, COH_VERIFY, t.seconds),
                                    verdictThreshold(cohort, COH_IDENTIFY, t.seconds), draw.size());
                            }
                            oc.any = true;
                            const bool accepted = norm[best] <= thr;
                            if (rule == 1 && balanced)
                                (in[s] ? namedScores : impostorScores)
                                    .push_back(in[s] && draw[best] != s ? HUGE_VAL : norm[best]);
                            if (in[s]) {
                                ++oc.enrolled;
                                if (accepted && draw[best] == s) ++oc.named;
                                else if (rule == 1 && pairs)
                                    ++missed[sp[s].name + (accepted ? " as " + sp[draw[best]].name : " rejected")];
                            } else {
                                ++oc.impostors;
                                if (!accepted) ++oc.rejected;
                                else if (rule == 1 && pairs) ++passed[sp[s].name + " as " + sp[draw[best]].name];
                            }
                        }
                }
                if (!oc.any) std::printf(" no verdict |");
                else {
                    std::printf(" %.1f / %.1f", oc.enrolled ? 100.0 * oc.named / oc.enrolled : 0.0,
                                oc.impostors ? 100.0 * oc.rejected / oc.impostors : 0.0);
                    if (!namedScores.empty() && !impostorScores.empty()) {
                        double rate = 0.0;
                        const double at = balancedThreshold(namedScores, impostorScores, &rate);
                        std::printf(" (balanced %.1f at %.3f)", 100 * rate, at);
                    }
                    std::printf(" |");
                }
                if (pairs && rule == 1) {
                    for (const auto *m : {&passed, &missed}) {
                        std::vector<std::pair<int, std::string>> v;
                        for (const auto &[name, c] : *m) v.push_back({c, name});
                        std::sort(v.rbegin(), v.rend());
                        listed += "  " + len + " " + cond +
                                  (m == &passed ? " impostors passed (of " + std::to_string(oc.impostors)
                                                : " enrolled missed (of " + std::to_string(oc.enrolled)) +
                                  " trials):";
                        for (size_t i = 0; i < v.size() && i < pairs; ++i)
                            listed += " " + v[i].second + " " + std::to_string(v[i].first) + ";";
                        listed += "\n";
                    }
                }
            }
            std::printf("\n");
        }
    std::printf("%s", listed.c_str());
}

void printClosedSet(const std::vector<Speaker> &sp, const std::vector<std::string> &conds,
                    const std::vector<std::string> &lens) {
    std::printf("\nClosed set, every speaker enrolled: top-1 %%\n| length |");
    for (const auto &c : conds) std::printf(" %s |", c.c_str());
    std::printf("\n|---|");
    for (size_t i = 0; i < conds.size(); ++i) std::printf("---|");
    std::printf("\n");
    std::vector<int> all(sp.size());
    for (size_t m = 0; m < sp.size(); ++m) all[m] = static_cast<int>(m);
    for (int rule = 0; rule < (gBackground != nullptr ? 2 : 1); ++rule)
        for (const auto &len : lens) {
            std::printf("| %s%s |", rule == 1 ? "gmm " : "", len.c_str());
            for (const auto &cond : conds) {
                long n = 0, ok = 0;
                for (size_t s = 0; s < sp.size(); ++s)
                    for (const Test &t : sp[s].tests)
                        if (t.condition == cond && t.length == len) {
                            const std::vector<double> &r = rule == 1 ? t.gmmRaw : t.raw;
                            ++n;
                            ok += (rule == 1 ? std::min_element(r.begin(), r.end()) - r.begin()
                                             : closestOf(t, all)) == static_cast<long>(s);
                        }
                std::printf(" %.1f |", n ? 100.0 * ok / n : 0.0);
            }
            std::printf("\n");
        }
}

// Verification: every test against every enrolled speaker (all enrolled).
void printVerification(CohCohort cohort, const std::vector<Speaker> &sp, const std::vector<std::string> &conds,
                       const std::vector<std::string> &lens) {
    std::printf("\nVerification, every speaker enrolled: EER %% before / after; after: accepted own / rejected "
                "others %% at the stored verify threshold\n| length |");
    for (const auto &c : conds) std::printf(" %s |", c.c_str());
    std::printf("\n|---|");
    for (size_t i = 0; i < conds.size(); ++i) std::printf("---|");
    std::printf("\n");
    std::vector<int> all(sp.size());  // every speaker enrolled
    for (size_t m = 0; m < sp.size(); ++m) all[m] = static_cast<int>(m);
    for (const auto &len : lens) {
        std::printf("| %s |", len.c_str());
        for (const auto &cond : conds) {
            std::vector<double> tb, nb, ta, na, tg, ng;
            long acc = 0, rej = 0, accG = 0, rejG = 0;
            for (size_t s = 0; s < sp.size(); ++s)
                for (const Test &t : sp[s].tests) {
                    if (t.condition != cond || t.length != len) continue;
                    std::vector<double> b, a;
                    beforeNormalise(t.raw, b);
                    afterNormalise(cohort, t, all, {}, a);
                    const double thr = verdictThreshold(cohort, COH_VERIFY, t.seconds);
                    const double thrG =
                        gBackground != nullptr ? gmmThreshold(gBackground, GMM_VERIFY, t.seconds) : 0.0;
                    for (size_t m = 0; m < t.gmmRaw.size(); ++m) {
                        (m == s ? tg : ng).push_back(t.gmmRaw[m]);
                        if (m == s) accG += t.gmmRaw[m] <= thrG;
                        else rejG += t.gmmRaw[m] > thrG;
                    }
                    for (size_t m = 0; m < sp.size(); ++m) {
                        if (m == s) {
                            if (!b.empty()) tb.push_back(b[m]);
                            ta.push_back(a[m]);
                            acc += a[m] <= thr;
                        } else {
                            if (!b.empty()) nb.push_back(b[m]);
                            na.push_back(a[m]);
                            rej += a[m] > thr;
                        }
                    }
                }
            const double eb = tb.empty() ? -1 : osEqualErrorRate(tb.data(), tb.size(), nb.data(), nb.size(), nullptr);
            const double ea = osEqualErrorRate(ta.data(), ta.size(), na.data(), na.size(), nullptr);
            std::printf(" %.2f / %.2f; %.1f / %.1f", 100 * eb, 100 * ea, 100.0 * acc / ta.size(),
                        100.0 * rej / na.size());
            if (!tg.empty())
                std::printf("; gmm %.2f; %.1f / %.1f",
                            100 * osEqualErrorRate(tg.data(), tg.size(), ng.data(), ng.size(), nullptr),
                            100.0 * accG / tg.size(), 100.0 * rejG / ng.size());
            std::printf(" |");
        }
        std::printf("\n");
    }
}

double msSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// 1,000 models, each a copy of one of `models` in memory of its own (read
// back from a file), as a database of 1,000 speakers holds them: scoring
// costs the same for any codebook, but not for codebooks that fit the cache.
std::vector<RpModel> thousandCopies(RpProfile p, const std::vector<RpModel> &models) {
    const std::string path = (std::filesystem::temp_directory_path() / "bench_verdict_copy.model").string();
    std::vector<RpModel> out(1000, nullptr);
    for (size_t i = 0; i < models.size(); ++i) {
        if (rpSaveModel(models[i], path.c_str()) != 1) die("cannot write " + path);
        for (size_t k = i; k < 1000; k += models.size())
            if ((out[k] = rpLoadModel(p, path.c_str())) == nullptr) die("cannot read " + path);
    }
    std::filesystem::remove(path);
    return out;
}

// Identification of 5 s of speech against 1,000 speakers, with and without
// the cohort: the models are copies of the enrolled ones. The variants take
// turns in each of 15 rounds, so that a change in the machine's load falls
// on all of them alike.
void printSpeed(RpProfile p, CohCohort cohort, const std::vector<Speaker> &sp) {
    const Speaker *s = nullptr;
    for (const Speaker &x : sp)
        if (!x.testPaths.empty()) s = &x;
    size_t ti = 0;
    while (ti < s->testClips.size() && s->testClips[ti].rfind("5s", 0) != 0) ++ti;
    const std::vector<double> x = samplesOf(p, s->testPaths[ti]);
    std::vector<RpModel> enrolled, enrolledPlain;
    for (const Speaker &e : sp) {
        enrolled.push_back(e.model);
        if (e.plain != nullptr) enrolledPlain.push_back(e.plain);
    }
    const std::vector<RpModel> models = thousandCopies(p, enrolled);
    const std::vector<RpModel> plainCopies =
        gPlain != nullptr ? thousandCopies(gPlain, enrolledPlain) : std::vector<RpModel>{};
    std::vector<double> raw(models.size()), logs(models.size()), norm(models.size());
    const bool frames = cohGetScale(cohort) == COH_SCALE_FRAMES;
    const bool both = gPlain != nullptr && gPlainCohort != nullptr && frames;
    std::vector<RpModel> plainModels;
    std::vector<double> plainScores(tarvex::rec::kPlainCandidates), plainLogs(tarvex::rec::kPlainCandidates);
    std::vector<double> plainCohortLogs(gPlainCohort != nullptr ? cohGetSize(gPlainCohort) : 0);
    // The plain models of the 16 closest by raw score, scored on the test's
    // plain features (their frame statistics too when `logs`).
    auto plainRanking = [&](FVectorSet u, bool withLogs) {
        const std::vector<size_t> order = tarvex::rec::rankSpeakers(raw, {});
        plainModels.clear();
        for (size_t k = 0; k < tarvex::rec::kPlainCandidates; ++k) plainModels.push_back(plainCopies[order[k]]);
        tarvex::robust::scoreModels(gPlain, plainModels.data(), static_cast<int>(plainModels.size()), u,
                                    plainScores.data(), withLogs ? plainLogs.data() : nullptr);
    };
    std::vector<double> plain, with, ranked, whole, cohortLogs;
    for (int rep = 0; rep < 15; ++rep) {
        auto t0 = std::chrono::steady_clock::now();
        FVectorSet f = rpExtract(p, x.data(), static_cast<int>(x.size()));
        rpScoreModels(p, models.data(), 1000, f, raw.data());
        plain.push_back(msSince(t0));
        fvsDestroy(f);

        t0 = std::chrono::steady_clock::now();
        f = rpExtract(p, x.data(), static_cast<int>(x.size()));
        // As the recognizer: the frame statistics in the same pass when the
        // cohort's scale needs them.
        tarvex::robust::scoreModels(p, models.data(), 1000, f, raw.data(), frames ? logs.data() : nullptr);
        tarvex::cohort::normaliseTest(p, cohort, f, raw.data(), logs.data(), 1000, norm.data());
        with.push_back(msSince(t0));
        fvsDestroy(f);
        if (gPlain == nullptr) continue;

        // As the recognizer ranks with the plain models, without the cohort.
        t0 = std::chrono::steady_clock::now();
        f = rpExtract(p, x.data(), static_cast<int>(x.size()));
        FVectorSet u = rpExtract(gPlain, x.data(), static_cast<int>(x.size()));
        rpScoreModels(p, models.data(), 1000, f, raw.data());
        plainRanking(u, false);
        ranked.push_back(msSince(t0));
        fvsDestroy(f);
        fvsDestroy(u);
        if (!both) continue;

        // The whole of a verdict on both codebooks, as the recognizer makes
        // it: raw scores and frame statistics, the cohort's normalisation,
        // the plain models of the 16 closest with their statistics, the
        // plain features against the plain cohort, and the normalised
        // codebook's reference frame by frame where the plain cohort asks.
        t0 = std::chrono::steady_clock::now();
        f = rpExtract(p, x.data(), static_cast<int>(x.size()));
        tarvex::robust::scoreModels(p, models.data(), 1000, f, raw.data(), logs.data());
        tarvex::cohort::normaliseTest(p, cohort, f, raw.data(), logs.data(), 1000, norm.data(), &cohortLogs);
        if (const double t = tarvex::cohort::softReference(gPlainCohort); !std::isnan(t)) {
            const double shift = tarvex::cohort::featureShift(cohort, cohortLogs.data(), t, f);
            for (double &v : norm) v += shift;
        }
        u = rpExtract(gPlain, x.data(), static_cast<int>(x.size()));
        plainRanking(u, true);
        cohScoreTestLog(gPlain, gPlainCohort, u, plainCohortLogs.data());
        cohNormaliseLog(gPlainCohort, plainCohortLogs.data(), plainLogs.data(), static_cast<int>(plainModels.size()),
                        plainLogs.data());
        whole.push_back(msSince(t0));
        fvsDestroy(f);
        fvsDestroy(u);
    }
    for (auto *v : {&plain, &with, &ranked, &whole}) std::sort(v->begin(), v->end());
    std::printf("\nSpeed: identifying 5 s against 1,000 speakers, median of 15: %.1f ms without the cohort, %.1f ms "
                "with it (%d cohort models): %+.1f %%\n",
                plain[7], with[7], cohGetSize(cohort), 100.0 * (with[7] / plain[7] - 1.0));
    if (!ranked.empty())
        std::printf("Speed: with the plain models' ranking (without the cohort), median of 15: %.1f ms: %+.1f %%\n",
                    ranked[7], 100.0 * (ranked[7] / plain[7] - 1.0));
    if (!whole.empty())
        std::printf("Speed: the verdict on both codebooks (both cohorts, the plain models' ranking), median of 15: "
                    "%.1f ms: %+.1f %%\n",
                    whole[7], 100.0 * (whole[7] / plain[7] - 1.0));
    for (RpModel m : models) rpDestroyModel(m);
    for (RpModel m : plainCopies) rpDestroyModel(m);
    if (gBackground == nullptr) return;
    std::vector<GmmModel> gm;
    for (int i = 0; i < 1000; ++i) gm.push_back(sp[i % sp.size()].gmm);
    std::vector<double> times;
    for (int rep = 0; rep < 15; ++rep) {
        const auto t0 = std::chrono::steady_clock::now();
        FVectorSet f = rpExtract(gFeatures, x.data(), static_cast<int>(x.size()));
        gmmScoreModels(gBackground, gm.data(), 1000, f, raw.data());
        times.push_back(msSince(t0));
        fvsDestroy(f);
    }
    std::sort(times.begin(), times.end());
    std::printf("Speed: the gmm profile, identifying 5 s against 1,000 speakers, median of 15: %.1f ms (%d "
                "components, %d evaluated per frame for each speaker)\n",
                times[7], gmmGetComponents(gBackground), [&] {
                    GmmConfig c;
                    gmmGetConfig(gBackground, &c);
                    return c.top;
                }());
}

// Collects the distinct conditions or lengths that occur in the tests, which become the columns or
// rows of the tables. Conditions keep their order of first appearance.
std::vector<std::string> present(const std::vector<Speaker> &sp, bool conditions) {
    std::vector<std::string> out;
    for (const Speaker &s : sp)
        for (const Test &t : s.tests) {
            const std::string &v = conditions ? t.condition : t.length;
            if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
        }
    // atof reads the number at the front of the text, so lengths are ordered by value, longest
    // first: "10s", "5s", "2s". Sorting as text would put "10s" last.
    if (!conditions) std::sort(out.begin(), out.end(), [](const std::string &a, const std::string &b) {
        return std::atof(a.c_str()) > std::atof(b.c_str());
    });
    return out;
}

// Every test's scores, one line per test and kind (raw, cohort, gmm):
// speaker,condition,length,seconds,kind,values... (development analysis).
void dumpScores(CohCohort cohort, const std::vector<Speaker> &sp, const char *path) {
    std::FILE *f = std::fopen(path, "w");
    if (f == nullptr) die(std::string(path) + ": cannot write");
    std::fprintf(f, "#speakers");
    for (const Speaker &s : sp) std::fprintf(f, ",%s", s.name.c_str());
    std::fprintf(f, "\n#cohort");
    for (int i = 1; i <= cohGetSize(cohort); ++i) std::fprintf(f, ",%s", cohGetName(cohort, i));
    std::fprintf(f, "\n");
    for (size_t s = 0; s < sp.size(); ++s)
        for (const Test &t : sp[s].tests)
            for (const auto &[kind, v] : {std::pair<const char *, const std::vector<double> *>{"raw", &t.raw},
                                          {"cohort", &t.cohortScores},
                                          {"gmm", &t.gmmRaw},
                                          {"cohortlog", &t.cohortLogs},
                                          {"lograw", &t.logRaw}}) {
                if (v->empty()) continue;
                std::fprintf(f, "%zu,%s,%s,%.3f,%s", s, t.condition.c_str(), t.length.c_str(), t.seconds, kind);
                for (double x : *v) std::fprintf(f, ",%.9g", x);
                std::fprintf(f, "\n");
            }
    std::fclose(f);
}

// VERDICT_PARTS=FILE: every test against every speaker, the parts of its
// score on both codebooks (the normalised codebook's, the plain one's, the
// own score's correction), a cohort voice of the test's own name left out.
void dumpParts(CohCohort cohort, const std::vector<Speaker> &sp, const char *path) {
    std::FILE *f = std::fopen(path, "w");
    if (f == nullptr) die(std::string(path) + ": cannot write");
    std::fprintf(f, "owner,condition,length,seconds,speaker,target,norm,plain,own\n");
    const std::vector<int> own = cohortIndexOf(cohort, sp);
    for (size_t s = 0; s < sp.size(); ++s)
        for (const Test &t : sp[s].tests) {
            std::vector<double> cs = t.cohortLogs, pcs = t.plainCohortLogs;
            if (own[s] >= 0) cs[own[s]] = pcs[own[s]] = HUGE_VAL;
            const double zero = 0.0;
            double z = 0.0, pz = 0.0;
            if (cohNormaliseLog(cohort, cs.data(), &zero, 1, &z) != 1 ||
                cohNormaliseLog(gPlainCohort, pcs.data(), &zero, 1, &pz) != 1)
                die("normalise");
            const double ref = gFrameT >= 0.0 ? frameReference(cohort, t.cohortFrames, t.rows, cs, gFrameT) : -z;
            for (size_t m = 0; m < sp.size(); ++m) {
                const double own = tarvex::cohort::ownCorrection(gOwn, sp[m].own, sp[m].ownSeconds);
                std::fprintf(f, "%s,%s,%s,%.3f,%s,%d,%.5f,%.5f,%.5f\n", sp[s].name.c_str(), t.condition.c_str(),
                             t.length.c_str(), t.seconds, sp[m].name.c_str(), m == s ? 1 : 0, t.logRaw[m] - ref,
                             t.plainLogRaw[m] + pz, own);
            }
        }
    std::fclose(f);
}

int eval(RpProfile p, CohCohort cohort, const std::string &manifest, const std::string &title) {
    std::vector<Speaker> sp = readManifest(manifest);
    for (const Speaker &s : sp)
        if (s.probe) die(manifest + ": probes are for calibrate only");
    sp.erase(std::remove_if(sp.begin(), sp.end(), [](const Speaker &s) { return s.testPaths.empty(); }), sp.end());
    for (const Speaker &s : sp)
        for (int i = 1; i <= cohGetSize(cohort); ++i)
            if (s.name == cohGetName(cohort, i) && std::getenv("VERDICT_DUMP") == nullptr &&
                std::getenv("VERDICT_PARTS") == nullptr)
                die(s.name + " is a test speaker and a cohort voice");
    enrollAll(p, sp);
    const char *speed = std::getenv("VERDICT_SPEED");
    if (speed != nullptr && std::string(speed) == "only") {
        printSpeed(p, cohort, sp);
        return 0;
    }
    scoreTests(p, cohort, sp);
    if (const char *dump = std::getenv("VERDICT_DUMP")) dumpScores(cohort, sp, dump);
    if (const char *parts = std::getenv("VERDICT_PARTS")) dumpParts(cohort, sp, parts);
    const auto conds = present(sp, true), lens = present(sp, false);
    const int n = static_cast<int>(sp.size());
    std::printf("## %s: %d speakers; cohort of %d models, %d closest; identify threshold %.3f (2 s) %.3f (5 s), "
                "verify %.3f (2 s) %.3f (5 s) at speech seconds\n",
                title.c_str(), n, cohGetSize(cohort), cohGetSelect(cohort),
                verdictThreshold(cohort, COH_IDENTIFY, 1.5), verdictThreshold(cohort, COH_IDENTIFY, 4.0),
                verdictThreshold(cohort, COH_VERIFY, 1.5), verdictThreshold(cohort, COH_VERIFY, 4.0));
    printClosedSet(sp, conds, lens);
    printOpenSet(title.c_str(), cohort, sp, 1, 1000, conds, lens);
    if (n >= 6) printOpenSet(title.c_str(), cohort, sp, 4, 150, conds, lens);  // two impostors at least
    printLabelled(title.c_str(), cohort, sp, conds, lens);
    if (n / 2 != 4) printOpenSet(title.c_str(), cohort, sp, n / 2, 150, conds, lens);
    if (const char *more = std::getenv("VERDICT_ENROLLED"))
        for (const char *p = more; *p != '\0';) {
            char *end = nullptr;
            const long k = std::strtol(p, &end, 10);
            if (end == p) break;
            if (k >= 1 && k < n && k != 1 && k != 4 && k != n / 2)
                printOpenSet(title.c_str(), cohort, sp, static_cast<int>(k), 150, conds, lens);
            p = *end == ',' ? end + 1 : end;
        }
    printVerification(cohort, sp, conds, lens);
    if (speed == nullptr || std::string(speed) != "0") printSpeed(p, cohort, sp);
    return 0;
}

// ----- build and calibrate -----------------------------------------------

int build(RpProfile p, const std::string &out, const std::vector<std::string> &manifests) {
    std::vector<Speaker> sp;
    for (const auto &m : manifests) sp = readManifest(m, sp);
    enrollAll(p, sp);
    CohCohort c = cohCreate(p);
    // The frame scale over the 5 closest cohort models (VERDICT_SCALE=ratio:
    // the ratio over the 10 closest, for comparison).
    const char *scale = std::getenv("VERDICT_SCALE");
    const bool ratio = scale != nullptr && std::string(scale) == "ratio";
    cohSetScale(c, ratio ? COH_SCALE_RATIO : COH_SCALE_FRAMES);
    cohSetSelect(c, ratio ? COH_DEFAULT_SELECT : 5);
    for (const Speaker &s : sp)
        if (!cohAddModel(c, s.name.c_str(), s.model)) die("cannot add " + s.name);
    if (!cohSave(c, out.c_str())) die(out + ": cannot write");
    std::printf("%s: %zu cohort models\n", out.c_str(), sp.size());
    cohDestroy(c);
    return 0;
}

// The threshold where the rates of the two lists (accepted: score <= t) are
// most evenly good: the largest min(accepted targets, rejected others).
double balancedThreshold(std::vector<double> targets, std::vector<double> others, double *rate) {
    std::sort(targets.begin(), targets.end());
    std::sort(others.begin(), others.end());
    std::vector<double> cand = targets;
    cand.insert(cand.end(), others.begin(), others.end());
    std::sort(cand.begin(), cand.end());
    double bestT = 0, best = -1;
    for (size_t i = 0; i + 1 < cand.size(); ++i) {
        // Misnamed trials carry HUGE_VAL and cannot form a midpoint. They stay in targets, though,
        // and so lower the accepted rate at any threshold. If no finite pair exists, the result is
        // 0 with a rate of -1.
        if (!std::isfinite(cand[i]) || !std::isfinite(cand[i + 1])) continue;
        const double t = 0.5 * (cand[i] + cand[i + 1]);
        // upper_bound counts the scores at or below t, matching the rule that a score equal to the
        // threshold is accepted.
        const double acc = double(std::upper_bound(targets.begin(), targets.end(), t) - targets.begin()) / targets.size();
        const double rej = 1.0 - double(std::upper_bound(others.begin(), others.end(), t) - others.begin()) / others.size();
        if (std::min(acc, rej) > best) {
            best = std::min(acc, rej);
            bestT = t;
        }
    }
    *rate = best;
    return bestT;
}

// Scores of a test against some of the speakers (positions in the list),
// normalised; `exclude` names cohort models to leave out (-1: none).
using Normaliser = std::function<std::vector<double>(const Test &, const std::vector<int> &speakers,
                                                     const std::vector<int> &exclude)>;

// Development trials of one group of voices at one test length.
struct DevTrials {
    std::vector<double> named, impostor;    // identification: enrolled (HUGE_VAL when misnamed), impostors
    std::vector<double> target, nontarget;  // verification
    double seconds = 0.0;                   // median speech of the tests
};

// Identification: 400 draws of 4 enrolled voices and up to 4 impostors,
// every voice of the draw left out of the cohort. Verification: each test
// against each voice of its group, both voices of the pair left out.
DevTrials gatherTrials(const std::vector<Speaker> &sp, const std::vector<int> &group, const std::string &len,
                       const std::vector<int> &cohortIndex, const Normaliser &normalise, std::mt19937 &rng,
                       bool rankByRaw = false) {
    DevTrials out;
    std::vector<double> secs;
    // Voices with tests of their own may be enrolled; impostors are drawn
    // from the rest of them and from the probe voices, the probes with a
    // generator of their own, so that they change no other draw.
    std::vector<int> judged, probes;
    for (int s : group) (sp[s].probe ? probes : judged).push_back(s);
    std::mt19937 probeRng(20270105u);
    for (int d = 0; d < 400; ++d) {
        std::vector<int> all = judged;
        std::shuffle(all.begin(), all.end(), rng);
        const auto k = static_cast<std::ptrdiff_t>(tarvex::rec::kIdentifyChosenAmong);
        const std::vector<int> enrolled(all.begin(), all.begin() + k);
        if (!probes.empty()) {
            all.erase(all.begin(), all.begin() + k);
            all.insert(all.end(), probes.begin(), probes.end());
            std::shuffle(all.begin(), all.end(), probeRng);
            all.insert(all.begin(), enrolled.begin(), enrolled.end());
        }
        const std::vector<int> others(all.begin() + k, all.begin() + std::min<std::ptrdiff_t>(2 * k, all.size()));
        std::vector<int> exclude;
        for (int e : enrolled) exclude.push_back(cohortIndex[e]);
        for (int e : others) exclude.push_back(cohortIndex[e]);
        for (const std::vector<int> *set : {&enrolled, &others})
            for (int s : *set)
                for (const Test &t : sp[s].tests) {
                    if (t.length != len) continue;
                    const std::vector<double> norm = normalise(t, enrolled, exclude);
                    // The closest speaker: by raw score, as the recognizer ranks.
                    int best = std::min_element(norm.begin(), norm.end()) - norm.begin();
                    if (rankByRaw) best = closestOf(t, enrolled);
                    if (set == &enrolled) out.named.push_back(enrolled[best] == s ? norm[best] : HUGE_VAL);
                    else out.impostor.push_back(norm[best]);
                    secs.push_back(t.seconds);
                }
    }
    for (int s : group)
        for (const Test &t : sp[s].tests) {
            if (t.length != len) continue;
            for (int m : judged)
                (m == s ? out.target : out.nontarget).push_back(normalise(t, {m}, {cohortIndex[s], cohortIndex[m]})[0]);
        }
    std::sort(secs.begin(), secs.end());
    out.seconds = secs[secs.size() / 2];
    return out;
}

// Two groups of voices drawn apart, real and synthetic (names starting
// "sy_"), so that each counts alike whatever its size.
void splitGroups(const std::vector<Speaker> &sp, std::vector<int> (&groups)[2]) {
    for (int s = 0; s < static_cast<int>(sp.size()); ++s)
        groups[sp[s].name.rfind("sy_", 0) == 0 ? 1 : 0].push_back(s);
}

double jointThreshold(const DevTrials &a, const DevTrials &b, bool identify, double *rate);

// VERDICT_OWN_LENGTHS=S,S,...: the development voices' median own score when
// enrolled from the first S seconds of their recordings, against their median
// seconds of speech, and at their whole enrollments (the centre), into
// gOwn.lengths (see tarvex::cohort::Own).
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

void ownByLength(RpProfile p, CohCohort cohort, const std::vector<Speaker> &sp, const char *list) {
    RpConfig c;
    rpGetConfig(p, &c);
    std::vector<double> cuts;
    for (const char *q = list; *q != '\0';) {
        char *end = nullptr;
        cuts.push_back(std::strtod(q, &end));
        if (end == q || !(cuts.back() > 0)) die("VERDICT_OWN_LENGTHS: seconds expected");
        q = *end == ',' ? end + 1 : end;
    }
    // Each voice's recording read once, cut to every length in turn.
    std::vector<double> wholeSeconds;
    std::vector<std::vector<double>> scores(cuts.size()), seconds(cuts.size());
    const std::vector<int> leaveOut = cohortIndexOf(cohort, sp);
    for (size_t i = 0; i < sp.size(); ++i) {
        const Speaker &s = sp[i];
        if (s.probe || !std::isfinite(s.own)) continue;
        wholeSeconds.push_back(s.ownSeconds);
        const std::vector<double> x = enrollmentOf(p, s.enrollPath);
        for (size_t k = 0; k < cuts.size(); ++k) {
            const size_t n = std::min(x.size(), static_cast<size_t>(cuts[k] * c.sampleRate));
            double secs = 0.0;
            const double o = tarvex::cohort::ownScore(p, cohort, x.data(), n, leaveOut[i], &secs);
            if (std::isfinite(o)) {
                scores[k].push_back(o);
                seconds[k].push_back(secs);
            }
        }
    }
    std::vector<std::pair<double, double>> rows{{median(wholeSeconds), gOwn.centre}};
    for (size_t k = 0; k < cuts.size(); ++k) {
        if (scores[k].empty()) die("VERDICT_OWN_LENGTHS: no own scores");
        rows.emplace_back(median(seconds[k]), median(scores[k]));
        std::printf("own scores of %zu voices enrolled from %.3g s: median %.4f at %.2f s of speech\n",
                    scores[k].size(), cuts[k], rows.back().second, rows.back().first);
    }
    std::sort(rows.begin(), rows.end());
    for (const auto &r : rows)
        if (gOwn.lengths.empty() || r.first > gOwn.lengths.back().first) gOwn.lengths.push_back(r);
}

int calibrate(RpProfile p, const std::string &cohortPath, const std::vector<std::string> &manifests) {
    CohCohort cohort = cohLoad(p, cohortPath.c_str());
    if (cohort == nullptr) die(cohortPath + ": cannot load");
    std::vector<Speaker> sp;
    for (const auto &m : manifests) sp = readManifest(m, sp);
    sp.erase(std::remove_if(sp.begin(), sp.end(), [](const Speaker &s) { return s.testPaths.empty(); }), sp.end());
    enrollAll(p, sp);
    scoreTests(p, cohort, sp);
    const int n = static_cast<int>(sp.size());
    const std::vector<int> cohortIndex = cohortIndexOf(cohort, sp);
    std::vector<int> groups[2];
    splitGroups(sp, groups);
    const auto lens = present(sp, false);
    // With a plain cohort the thresholds of both codebooks' scale go into
    // its file; the cohort's own stay as they are.
    CohCohort stored = gCleanCohort != nullptr ? gCleanCohort : gPlainCohort != nullptr ? gPlainCohort : cohort;
    const std::string storedPath =
        gCleanCohort != nullptr ? gCleanCohortPath : gPlainCohort != nullptr ? gPlainCohortPath : cohortPath;
    cohClearThresholds(stored);
    if (std::getenv("VERDICT_OWN_WEIGHT") != nullptr) {
        // The weight asked for, centred on the median own score of the
        // voices that may be enrolled.
        std::vector<double> own;
        for (const Speaker &s : sp)
            if (!s.probe && std::isfinite(s.own)) own.push_back(s.own);
        if (gOwn.used && own.empty()) die("no development voice has an own score");
        if (gOwn.used) {
            gOwn.centre = median(own);
            std::printf("own scores of %zu voices: weight %.3g, centre (median) %.4f\n", own.size(), gOwn.weight,
                        gOwn.centre);
            gOwn.lengths.clear();
            if (const char *lengths = std::getenv("VERDICT_OWN_LENGTHS")) ownByLength(p, cohort, sp, lengths);
        }
        if (stored != gPlainCohort || !tarvex::cohort::setOwn(stored, gOwn))
            die("VERDICT_OWN_WEIGHT needs a plain cohort");
    }
    size_t judged[2] = {0, 0}, probes = 0;
    for (int g = 0; g < 2; ++g)
        for (int s : groups[g]) (sp[s].probe ? probes : judged[g]) += 1;
    std::printf("calibration on %d development voices (%zu real, %zu synthetic; %zu of them impostor probes only)\n",
                n, groups[0].size(), groups[1].size(), probes);
    std::mt19937 rng(20240611u);
    const Normaliser normalise = [&](const Test &t, const std::vector<int> &models, const std::vector<int> &exclude) {
        std::vector<double> norm;
        afterNormalise(cohort, t, models, exclude, norm);
        return norm;
    };
    // One threshold per length for both groups: the one whose worst rate
    // over the real and the synthetic voices is best, so that neither kind
    // of voice pays for the other. Each group's own balanced threshold is
    // shown for comparison.
    if (judged[0] < 5 || judged[1] < 5) die("too few development voices with tests");
    for (const auto &len : lens) {
        DevTrials d[2];
        for (int g = 0; g < 2; ++g) {
            d[g] = gatherTrials(sp, groups[g], len, cohortIndex, normalise, rng, true);
            double rateI, rateV;
            const double ti = balancedThreshold(d[g].named, d[g].impostor, &rateI);
            const double tv = balancedThreshold(d[g].target, d[g].nontarget, &rateV);
            const double eer = osEqualErrorRate(d[g].target.data(), d[g].target.size(), d[g].nontarget.data(),
                                                d[g].nontarget.size(), nullptr);
            std::printf("%s voices, %s tests (%.2f s of speech): own identify threshold %.3f (named and unknown both "
                        ">= %.1f %%), own verify threshold %.3f (EER %.2f %%)\n",
                        g == 0 ? "real" : "synthetic", len.c_str(), d[g].seconds, ti, 100 * rateI, tv, 100 * eer);
        }
        double rateI, rateV;
        const double ti = jointThreshold(d[0], d[1], true, &rateI), tv = jointThreshold(d[0], d[1], false, &rateV);
        const double seconds = 0.5 * (d[0].seconds + d[1].seconds);
        std::printf("%s tests (%.2f s of speech): stored identify threshold %.3f (named and unknown, real and "
                    "synthetic, all >= %.1f %%), verify threshold %.3f (accepted and rejected all >= %.1f %%)\n",
                    len.c_str(), seconds, ti, 100 * rateI, tv, 100 * rateV);
        cohSetThreshold(stored, COH_IDENTIFY, seconds, ti);
        cohSetThreshold(stored, COH_VERIFY, seconds, tv);
    }
    if (!cohSave(stored, storedPath.c_str())) die(storedPath + ": cannot write");
    cohDestroy(cohort);
    return 0;
}

// The threshold whose worst rate over both groups (accepted targets and
// rejected others of each) is best; *rate gets that worst rate.
double jointThreshold(const DevTrials &a, const DevTrials &b, bool identify, double *rate) {
    // The order matters: even places hold scores that should be accepted, odd places those that
    // should be rejected. The loop over k tells them apart by k % 2.
    const std::vector<double> *lists[4] = {identify ? &a.named : &a.target, identify ? &a.impostor : &a.nontarget,
                                           identify ? &b.named : &b.target, identify ? &b.impostor : &b.nontarget};
    std::vector<double> sorted[4], cand;
    for (int i = 0; i < 4; ++i) {
        sorted[i] = *lists[i];
        std::sort(sorted[i].begin(), sorted[i].end());
        // Infinite scores supply no candidate thresholds but stay in the sorted lists, so misnamed
        // trials still count against the accepted rate.
        for (double v : sorted[i])
            if (std::isfinite(v)) cand.push_back(v);
    }
    std::sort(cand.begin(), cand.end());
    double bestT = 0, best = -1;
    for (size_t i = 0; i + 1 < cand.size(); ++i) {
        const double t = 0.5 * (cand[i] + cand[i + 1]);
        double worst = 1.0;
        for (int k = 0; k < 4; ++k) {
            const double below = double(std::upper_bound(sorted[k].begin(), sorted[k].end(), t) - sorted[k].begin()) /
                                 sorted[k].size();
            worst = std::min(worst, k % 2 == 0 ? below : 1.0 - below);
        }
        if (worst > best) {
            best = worst;
            bestT = t;
        }
    }
    *rate = best;
    return bestT;
}

// The gmm profile's background model and its thresholds, from the voices of
// the manifests. The voices split in two: the background is trained on those
// without tests and every second synthetic voice with tests; the thresholds
// are chosen on the others (the real voices with tests and the remaining
// synthetic ones), none of which is in the background. A voice in the
// background scores closer to it than a user's voice would, so calibrating
// on such voices (or on another background than the one shipped) moves the
// thresholds.
int buildBackground(RpProfile p, const std::string &out, const std::vector<std::string> &manifests) {
    std::vector<Speaker> sp;
    for (const auto &m : manifests) sp = readManifest(m, sp);
    // One feature set per speaker in the order of sp, so sets[i] belongs to sp[i]. They are
    // extracted before the split, and those of held-out voices are simply not passed to the
    // training.
    std::vector<FVectorSet> sets;
    for (const Speaker &s : sp) {
        std::vector<double> x = samplesOf(p, s.enrollPath);
        sets.push_back(rpExtractEnrollment(gFeatures, x.data(), static_cast<int>(x.size())));
    }
    GmmConfig c = gmmDefaultConfig();
    if (const char *k = std::getenv("VERDICT_GMM_COMPONENTS")) c.components = std::atoi(k);
    // Mind the names: calSets holds the features the background is trained on, while cal holds the
    // voices kept out of it, on which the thresholds are chosen.
    std::vector<FVectorSet> calSets;
    std::vector<Speaker> cal;
    int synthetic = 0;
    for (size_t i = 0; i < sp.size(); ++i) {
        const bool tested = !sp[i].testPaths.empty();
        const bool real = sp[i].name[0] == 'r';
        // The counter moves just for synthetic voices with tests, because the conditions before it
        // cut the evaluation short. The first, third and fifth of them go to the thresholds, the
        // second and fourth to the background.
        if (tested && (real || synthetic++ % 2 == 0)) cal.push_back(sp[i]);
        else calSets.push_back(sets[i]);
    }
    auto t0 = std::chrono::steady_clock::now();
    gBackground = gmmTrainBackground(gFeatures, calSets.data(), static_cast<int>(calSets.size()), &c);
    if (gBackground == nullptr) die("cannot train the calibration background");
    std::printf("calibration background: %d components from %zu voices in %.1f s; thresholds from %zu voices\n",
                gmmGetComponents(gBackground), calSets.size(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), cal.size());
    CohCohort cohort = cohOpenDefault(p);  // scoreTests scores the cohort too
    if (cohort == nullptr) die("no cohort");
    // Has to come after training, since enrollAll adapts a gmm model to each voice just when
    // gBackground is set.
    enrollAll(p, cal);
    scoreTests(p, cohort, cal);
    std::vector<int> groups[2];
    splitGroups(cal, groups);
    // No cohort takes part in the gmm scores, so each voice has the index -1 and the normaliser
    // ignores the exclusions.
    const std::vector<int> none(cal.size(), -1);
    const Normaliser normalise = [](const Test &t, const std::vector<int> &models, const std::vector<int> &) {
        std::vector<double> v;
        for (int m : models) v.push_back(t.gmmRaw[m]);
        return v;
    };
    std::mt19937 rng(20240611u);
    struct Chosen {
        double seconds, identify, verify;
    };
    std::vector<Chosen> chosen;
    for (const auto &len : present(cal, false)) {
        const DevTrials real = gatherTrials(cal, groups[0], len, none, normalise, rng);
        const DevTrials syn = gatherTrials(cal, groups[1], len, none, normalise, rng);
        double rateI, rateV;
        const double ti = jointThreshold(real, syn, true, &rateI), tv = jointThreshold(real, syn, false, &rateV);
        // The two groups' medians can differ, so the threshold is filed under their mean: 4.2 s
        // and 3.8 s give 4.0 s.
        const double seconds = 0.5 * (real.seconds + syn.seconds);
        std::printf("%s tests (%.2f s of speech): identify threshold %.3f (named and unknown, real and synthetic, "
                    "all >= %.1f %%), verify threshold %.3f (accepted and rejected all >= %.1f %%; EER real %.2f "
                    "%%, synthetic %.2f %%)\n",
                    len.c_str(), seconds, ti, 100 * rateI, tv, 100 * rateV,
                    100 * osEqualErrorRate(real.target.data(), real.target.size(), real.nontarget.data(),
                                           real.nontarget.size(), nullptr),
                    100 * osEqualErrorRate(syn.target.data(), syn.target.size(), syn.nontarget.data(),
                                           syn.nontarget.size(), nullptr));
        chosen.push_back({seconds, ti, tv});
    }
    for (const Chosen &ch : chosen) {
        gmmSetThreshold(gBackground, GMM_IDENTIFY, ch.seconds, ch.identify);
        gmmSetThreshold(gBackground, GMM_VERIFY, ch.seconds, ch.verify);
    }
    if (!gmmSave(gBackground, out.c_str())) die(out + ": cannot write");
    std::printf("%s written\n", out.c_str());
    gmmDestroy(gBackground);
    // The handle is global, so it is cleared once the model is destroyed.
    gBackground = nullptr;
    cohDestroy(cohort);
    for (FVectorSet f : sets) fvsDestroy(f);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_verdict build|calibrate COHORT MANIFEST...\n"
                             "       bench_verdict background OUT MANIFEST...\n"
                             "       bench_verdict eval COHORT MANIFEST [TITLE]\n");
        return 1;
    }
    const std::string mode = argv[1], cohortPath = argv[2];
    gFrameT = envNumber("VERDICT_FRAME_T", -1.0);
    gFrameOn = static_cast<int>(envNumber("VERDICT_FRAME_ON", 3.0));
    gFrameTP = envNumber("VERDICT_FRAME_TP", gFrameT);
    RpConfig robust = rpDefaultConfig();
    std::string error;
    if (const char *r = std::getenv("VERDICT_ROBUST"); r != nullptr && !tool::applySettings(robust, r, error))
        die("VERDICT_ROBUST: " + error);
    RpProfile p = rpCreate(&robust);
    if (p == nullptr) die("VERDICT_ROBUST: bad configuration");
    gFeatures = featureProfile();
    std::vector<std::string> manifests(argv + 3, argv + argc);
    if (const char *pc = std::getenv("VERDICT_PLAIN_COHORT"))
        gPlainCohortPath = std::string(pc) == "none" ? std::string() : std::string(pc);
    else if (std::error_code ec; mode != "build" && std::filesystem::exists(cohortPath + ".plain", ec))
        gPlainCohortPath = cohortPath + ".plain";
    if (mode == "background") return buildBackground(p, cohortPath, manifests);
    if (const char *g = std::getenv("VERDICT_GMM")) {
        gBackground = gmmLoadBackground(gFeatures, g);
        if (gBackground == nullptr) die(std::string(g) + ": cannot load");
    } else if (gmmDefaultPath() != nullptr) {
        gBackground = gmmOpenDefault(gFeatures);
        if (gBackground == nullptr) die(std::string(gmmDefaultPath()) + ": cannot load");
    }
    if (mode == "build") return build(p, cohortPath, manifests);
    if (mode == "calibrate") return calibrate(p, cohortPath, manifests);
    if (mode != "eval") die("unknown mode " + mode);
    CohCohort cohort = cohLoad(p, cohortPath.c_str());
    if (cohort == nullptr) die(cohortPath + ": cannot load");
    if (const char *sel = std::getenv("VERDICT_SELECT")) cohSetSelect(cohort, std::atoi(sel));
    return eval(p, cohort, argv[3], argc > 4 ? argv[4] : argv[3]);
}
