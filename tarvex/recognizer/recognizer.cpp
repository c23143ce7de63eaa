// Recognition over a speaker database: the database with its profile,
// models and calibration, enrollment, identification, verification and live
// sessions.
#include "recognizer/recognizer.h"

#include <soxr.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <new>
#include <numeric>
#include <string>
#include <unordered_set>
#include <vector>

#include "audiostream/audiostream.h"
#include "cohort/cohinternal.h"
#include "cohort/cohort.h"
#include "errors/report.h"
#include "platform/fileio.h"
#include "recognizer/calibration.h"
#include "recognizer/engine.h"
#include "recognizer/modelstore.h"
#include "recognizer/ranking.h"
#include "robust/rpinternal.h"
#include "robust/search.h"

namespace fs = std::filesystem;
using tarvex::kErrFileFormat;
using tarvex::kErrLoadFile;
using tarvex::kErrMemory;
using tarvex::kErrModelConstruct;
using tarvex::kErrOpenFile;
using tarvex::kErrParam;
using tarvex::kErrVectorCreate;
using tarvex::rec::Calibration;
using tarvex::rec::Engine;
using tarvex::rec::Labelled;
using tarvex::rec::Features;
using tarvex::rec::FileStamp;
using tarvex::rec::Model;
using tarvex::rec::ModelPtr;
using tarvex::rec::PlainPtr;
using tarvex::rec::StoredModel;
using tarvex::rec::Trial;

namespace {

// Frames of speech a live robust session scores as one test (10 s).
constexpr int kLiveWindowFrames = 1000;
// A live session's latest speech (1 s), how much lower its own leader's
// distortion must be than the window leader's there (5 %) for the older
// speech to be forgotten as another speaker's, and among how many of the
// window's closest speakers that leader is looked for (bench/bench_live.cpp
// on both corpora).
constexpr int kLiveRecentFrames = 100;
constexpr double kLiveChangeRatio = 0.95;
constexpr size_t kLiveChangeAmong = 32;
// With plain models the latest speech is judged by both codebooks: its own
// leader's ln raw + ln plain must be this much lower than the window
// leader's there (2 ln 0.95: 5 % on each; bench/bench_live.cpp on both
// corpora, against 0, -0.05, -0.15 and -0.2).
constexpr double kLivePlainChange = -0.10259;
// The gmm profile's scores are ratios, not distortions: there the latest
// speech's own leader must be this much closer (per frame, natural log) than
// the window's leader.
constexpr double kLiveGmmChangeMargin = 0.1;
// Speakers above which the automatic shortlist is used: exhaustive scoring
// of 5 s costs about 20 ms per 1,000 speakers with AVX-512 (40 with AVX2,
// far more with neither), so up to here a search stays well under 0.1 s and
// exact.
constexpr int kShortlistAbove = 2000;

// A speaker's own score and the seconds of speech it was enrolled from
// (cohinternal.h: ownScore); NaN for none.
struct OwnValue {
    double score = std::numeric_limits<double>::quiet_NaN();
    double seconds = std::numeric_limits<double>::quiet_NaN();
};

struct Entry {
    int id = 0;
    std::string name, modelPath, modelFile;
    int profile = 0;
};

bool validName(const char *name) { return name != nullptr && *name != '\0' && std::strpbrk(name, ",\r\n") == nullptr; }

std::string folderOf(const std::string &path) {
    fs::path p(path);
    return p.has_parent_path() ? p.parent_path().string() : std::string(".");
}

// Samples converted from `from` Hz to `to` Hz (the same when equal).
bool resample(const double *x, size_t n, int from, int to, std::vector<double> &out) {
    if (from == to) {
        out.assign(x, x + n);
        return true;
    }
    const size_t room = static_cast<size_t>(std::ceil(static_cast<double>(n) * to / from)) + 16;
    out.resize(room);
    size_t done = 0;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    if (soxr_oneshot(from, to, 1, x, n, nullptr, out.data(), room, &done, &io, &quality, &runtime) != nullptr)
        return false;
    out.resize(done);
    return true;
}

// A malloc'd copy of the text (results are released with free).
char *copyText(const std::string &text) {
    char *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

}  // namespace

struct RecDbRec {
    RecConfig config{};
    std::string path;  // empty for a database in memory
    SpeakerDb sdb = nullptr;
    bool ownsSdb = false;
    bool writable = false;
    std::vector<Entry> entries;
    bool entriesRead = false;               // entries hold the records of
    unsigned long entriesChanges = 0;       // this change count of sdb
    std::vector<ModelPtr> memoryModels;     // in memory: one per entry
    std::vector<OwnValue> memoryOwn;        // and its own score (NaN: none)
    std::map<std::string, ModelPtr> models; // with a file: by model file
    std::map<std::string, FileStamp> stamps; // of model files as read (model store)
    // Plain models read from their files, by model file (null: looked for,
    // none there); those trained by this handle come with their models.
    std::map<std::string, PlainPtr> plainModels;
    // Own scores read from their files, by model file (NaN: none).
    std::map<std::string, OwnValue> ownScores;
    std::unique_ptr<Engine> engine;
    Calibration calibration;
    double setThreshold[2] = {0.0, 0.0};
    bool thresholdSet[2] = {false, false};
    CohCohort cohort = nullptr;  // the background cohort, once looked for
    bool cohortSought = false;
    CohCohort plainCohort = nullptr;  // its plain models, once looked for
    bool plainCohortSought = false;
    // Whether every speaker with a model has a plain model, as of this
    // count of entries' changes.
    bool plainEverywhere = false;
    unsigned long plainEverywhereAt = ~0ul;
    bool labelledScoring = false;  // a labelled trial is being scored: cohort scale
    // Changes of the entries and of the calibration, counted, and the
    // labelled trials that hold (scored against a speaker enrolled now) as
    // of those counts.
    unsigned long entriesGeneration = 0, calibrationGeneration = 0;
    std::vector<Labelled> labelledHeld;
    unsigned long labelledHeldAt[2] = {~0ul, ~0ul};
    std::string calibrationPath() const { return path + ".cal"; }
    std::string storePath() const { return path + ".models"; }
    ~RecDbRec() {
        cohDestroy(plainCohort);
        cohDestroy(cohort);
    }
};

struct RecTrainedRec {
    ModelPtr model;
    std::vector<Trial> trials;  // named at recAdd
    double seconds = 0.0;
    bool enough = false;
    OwnValue own;  // cohinternal.h: ownScore
};

namespace {

std::string resolveModelFile(const RecDbRec *db, const std::string &stored) {
    fs::path p(stored);
    if (stored.empty() || p.is_absolute()) return stored;
    fs::path beside = fs::path(folderOf(db->path)) / p;
    std::error_code ec;
    if (fs::exists(beside, ec) || !fs::exists(p, ec)) return beside.string();
    return stored;  // where earlier versions wrote their models
}

// Reads the records into entries, when they changed since the last read
// (the caller of recAttach may edit them between calls). False after a
// report (code 6: a record that is not a speaker's, or mixed profiles).
bool refresh(RecDbRec *db) {
    if (db->path.empty()) return true;  // in memory: entries are the truth
    const unsigned long changes = sdbGetChangeCount(db->sdb);
    if (db->entriesRead && changes == db->entriesChanges) return true;
    const char *why = nullptr;
    if (const int bad = sdbFindBadRecord(db->sdb, &why)) {
        const std::string detail = db->path + ": not a speaker database: record " + std::to_string(bad) + " " + why;
        return TVX_FAIL(kErrFileFormat, detail.c_str(), false);
    }
    std::vector<Entry> entries;
    const int n = sdbSize(db->sdb);
    for (int i = 1; i <= n; ++i) {
        sdbSelect(db->sdb, i);
        Entry e;
        e.id = sdbGetSpeakerID(db->sdb);
        const char *name = sdbGetSpeakerName(db->sdb);
        const char *model = sdbGetSpeakerModelPath(db->sdb);
        e.name = name != nullptr ? name : "";
        e.modelPath = model != nullptr ? model : "";
        // Where a record's model is was decided when the handle first saw
        // the record (one look at the disk per speaker, not per search).
        const size_t at = entries.size();
        e.modelFile = at < db->entries.size() && db->entries[at].modelPath == e.modelPath
                          ? db->entries[at].modelFile
                          : resolveModelFile(db, e.modelPath);
        e.profile = rpDbGetProfile(db->sdb);
        if (!entries.empty() && e.profile != entries.front().profile) {
            const std::string detail = db->path + ": the database mixes the classic and the robust profile";
            return TVX_FAIL(kErrFileFormat, detail.c_str(), false);
        }
        entries.push_back(std::move(e));
    }
    db->entries = std::move(entries);
    ++db->entriesGeneration;
    db->entriesRead = true;
    db->entriesChanges = changes;
    return true;
}

int profileOf(const RecDbRec *db) {
    return db->entries.empty() ? db->config.profile : db->entries.front().profile;
}

// The engine of the database's profile; null after a report.
Engine *engineOf(RecDbRec *db) {
    const int profile = profileOf(db);
    if (!db->engine || db->engine->profile() != profile) db->engine = Engine::create(profile, db->config.robust);
    return db->engine.get();
}

ModelPtr modelOf(const RecDbRec *db, size_t i) {
    if (db->path.empty()) return i < db->memoryModels.size() ? db->memoryModels[i] : nullptr;
    auto it = db->models.find(db->entries[i].modelFile);
    return it != db->models.end() ? it->second : nullptr;
}

// The file of the plain model beside a model file.
std::string plainFileOf(const std::string &modelFile) { return modelFile + ".plain"; }

// The file of a speaker's own score (cohinternal.h: ownScore) beside its
// model file: the line "#tarvex-own 1", the number, and the seconds of
// speech it was enrolled from (a file of earlier versions has no seconds).
std::string ownFileOf(const std::string &modelFile) { return modelFile + ".own"; }
constexpr char kOwnMagic[] = "#tarvex-own 1";

// Writes an own score file (through a temporary beside it); false after a
// report.
bool writeOwn(const std::string &path, const OwnValue &own) {
    std::string text = std::string(kOwnMagic) + "\n";
    tarvex::robust::appendNumber(text, own.score);
    text += '\n';
    if (std::isfinite(own.seconds)) {
        tarvex::robust::appendNumber(text, own.seconds);
        text += '\n';
    }
    int error = 0;
    if (tarvex::replaceFile(path, text, error)) return true;
    if (error == 0) return TVX_FAIL(kErrOpenFile, path.c_str(), false);
    TVX_REPORT_SYSTEM(kErrOpenFile, path.c_str(), error);
    return false;
}

// The numbers of an own score file; the score NaN when it is not one (no
// report: the speaker is then judged as one without), the seconds NaN when
// the file has none.
OwnValue readOwn(const std::string &path) {
    std::FILE *f = tarvex::openFile(path.c_str(), "rb");
    if (f == nullptr) return {};
    char buffer[128];
    const size_t n = std::fread(buffer, 1, sizeof buffer, f);
    std::fclose(f);
    const std::string text(buffer, n), head = std::string(kOwnMagic) + "\n";
    if (n == sizeof buffer || text.rfind(head, 0) != 0 || text.back() != '\n') return {};
    const size_t first = text.find('\n', head.size());
    OwnValue v;
    double score = v.score, seconds = v.seconds;
    if (!tarvex::robust::parseNumber(text.data() + head.size(), text.data() + first, score)) return {};
    if (first + 1 < text.size() &&
        (!tarvex::robust::parseNumber(text.data() + first + 1, text.data() + text.size() - 1, seconds) ||
         !(seconds > 0)))
        return {};
    v.score = score;
    v.seconds = seconds;
    return v;
}

// Whether a plain model file is there and belongs to the model file beside
// it: written with it (recAdd writes it just after), not a leftover of an
// earlier model of that name that a version without plain models replaced
// (or a model file restored from elsewhere); a minute's leeway lets copies of
// the folder made in any order pass.
bool plainFileFits(const std::string &plain, const std::string &model) {
    std::error_code ec;
    const auto plainTime = fs::last_write_time(plain, ec);
    if (ec) return false;
    const auto modelTime = fs::last_write_time(model, ec);
    return !ec && plainTime + std::chrono::minutes(1) >= modelTime;
}

// The plain model of entry i, whose model is `m`: trained with it (and kept
// alive by it), or read from its file when first needed; null when the
// speaker has none (a file that cannot be read is reported and counts as
// none).
PlainPtr plainOf(RecDbRec *db, Engine &engine, size_t i, const ModelPtr &m) {
    if (m->plain() != nullptr) return PlainPtr(m, m->plain());
    if (db->path.empty()) return nullptr;
    const std::string &file = db->entries[i].modelFile;
    auto it = db->plainModels.find(file);
    if (it == db->plainModels.end()) {
        PlainPtr p;
        if (const std::string path = plainFileOf(file); plainFileFits(path, file)) {
            p = engine.loadPlain(path);
            if (!p) db->plainEverywhereAt = ~0ul;  // it counted as there: ask again
        }
        it = db->plainModels.emplace(file, std::move(p)).first;
    }
    return it->second;
}

// The own score of entry i (cohinternal.h: ownScore): kept with its model
// in memory, or read from its file when first needed (one written with the
// model, as plainFileFits asks); NaN when the speaker has none.
OwnValue ownOf(RecDbRec *db, size_t i) {
    const OwnValue none;
    if (db->path.empty()) return i < db->memoryOwn.size() ? db->memoryOwn[i] : none;
    if (i >= db->entries.size()) return none;
    const std::string &file = db->entries[i].modelFile;
    auto it = db->ownScores.find(file);
    if (it == db->ownScores.end()) {
        const std::string path = ownFileOf(file);
        it = db->ownScores.emplace(file, plainFileFits(path, file) ? readOwn(path) : none).first;
    }
    return it->second;
}

// Whether the database keeps a model store (RecConfig.modelStore).
bool keepsStore(const RecDbRec *db, const Engine &engine) {
    if (db->path.empty() || !engine.searchable() || db->config.modelStore == 0) return false;
    return db->config.modelStore > 0 || db->entries.size() >= static_cast<size_t>(REC_MODEL_STORE_FROM);
}

// Rewrites the model store with every loaded model whose file was stamped.
void writeStore(RecDbRec *db, Engine &engine) {
    std::vector<StoredModel> all;
    for (const auto &[file, model] : db->models) {
        auto stamp = db->stamps.find(file);
        if (stamp != db->stamps.end() && stamp->second.valid)
            all.push_back({tarvex::rec::storeKey(file), stamp->second, model});
    }
    if (!all.empty()) tarvex::rec::writeModelStore(db->storePath(), engine, all);
}

// Loads what is missing; the number of speakers with a model, or -1. Models
// whose files are unchanged come from the model store when the database
// keeps one; when any came from its text file, the store is rewritten.
int loadModels(RecDbRec *db, bool strict) {
    Engine *engine = engineOf(db);
    if (engine == nullptr) return -1;
    std::vector<StoredModel> stored;
    std::map<std::string, size_t> storedAt;
    bool useStore = false, storeStale = false;
    if (keepsStore(db, *engine))
        for (size_t i = 0; i < db->entries.size() && !useStore; ++i)
            if (!modelOf(db, i)) {
                useStore = true;
                storeStale = !tarvex::rec::readModelStore(db->storePath(), *engine, stored);
                for (size_t k = 0; k < stored.size(); ++k) storedAt[stored[k].key] = k;
            }
    int loaded = 0;
    for (size_t i = 0; i < db->entries.size(); ++i) {
        if (modelOf(db, i)) {
            ++loaded;
            continue;
        }
        if (db->path.empty()) continue;
        const Entry &e = db->entries[i];
        ModelPtr m;
        FileStamp stamp;
        if (useStore) {
            stamp = tarvex::rec::stampOf(e.modelFile);  // before reading: a later change shows
            auto at = storedAt.find(tarvex::rec::storeKey(e.modelFile));
            if (at != storedAt.end() && stored[at->second].stamp == stamp) m = stored[at->second].model;
        }
        if (!m) {
            m = engine->load(e.modelFile);
            if (m && useStore) storeStale = true;
        }
        if (!m) {
            std::error_code ec;
            const std::string detail =
                e.modelFile + (fs::exists(e.modelFile, ec)
                                   ? ": not a " + std::string(recProfileName(e.profile)) + " model file (speaker " +
                                         e.name + ")"
                                   : ": model file of speaker " + e.name + " is missing");
            TVX_REPORT(kErrLoadFile, detail.c_str());
            if (strict) return -1;
            continue;
        }
        db->models[e.modelFile] = std::move(m);
        if (useStore) db->stamps[e.modelFile] = stamp;
        ++loaded;
    }
    if (useStore && storeStale) writeStore(db, *engine);
    return loaded;
}

// A unique model file name for the speaker in the database's folder.
std::string newModelFileName(const RecDbRec *db, const std::string &name) {
    std::string base;
    for (unsigned char c : name) base += (std::isalnum(c) || c == '-' || c == '_' || c == '.') ? char(c) : '_';
    if (base.empty() || base[0] == '.') base = "_" + base;
    const fs::path folder(folderOf(db->path));
    std::string candidate = base + ".mod";
    std::error_code ec;
    auto taken = [&](const std::string &file) {
        if (fs::exists(folder / file, ec) || fs::exists(folder / plainFileOf(file), ec) ||
            fs::exists(folder / ownFileOf(file), ec))
            return true;
        for (const Entry &e : db->entries)
            if (e.modelPath == file) return true;
        return false;
    };
    for (int n = 2; taken(candidate); ++n) candidate = base + "-" + std::to_string(n) + ".mod";
    return candidate;
}

double thresholdOf(const RecDbRec *db, int kind, int *calibrated) {
    const bool set = db->thresholdSet[kind];
    const bool cal = kind == REC_IDENTIFY ? db->calibration.identifyCalibrated : db->calibration.verifyCalibrated;
    if (calibrated != nullptr) *calibrated = !set && cal ? 1 : 0;
    if (set) return db->setThreshold[kind];
    return kind == REC_IDENTIFY ? db->calibration.identifyThreshold : db->calibration.verifyThreshold;
}

bool writeCalibration(RecDbRec *db) {
    if (db->path.empty() || !db->writable) return true;
    std::string where;
    int systemError = 0;
    if (db->calibration.write(db->calibrationPath(), where, systemError)) return true;
    TVX_REPORT_SYSTEM(kErrOpenFile, where.c_str(), systemError);
    return false;
}

// Finishes opening or attaching: records, profile, calibration.
RecDb finishOpen(RecDbRec *db) {
    if (!refresh(db)) {
        recClose(db, 0);
        return nullptr;
    }
    std::string error;
    ++db->calibrationGeneration;
    if (!db->calibration.read(db->calibrationPath(), profileOf(db), error)) {
        recClose(db, 0);
        return TVX_FAIL(kErrFileFormat, error.c_str(), RecDb{});
    }
    return db;
}

RecDbRec *newDb(const RecConfig *config) {
    RecDbRec *db = new (std::nothrow) RecDbRec;
    if (db == nullptr) return TVX_FAIL(kErrMemory, nullptr, static_cast<RecDbRec *>(nullptr));
    db->config = config != nullptr ? *config : recDefaultConfig();
    if (db->config.cohortSize < 2) db->config.cohortSize = tarvex::rec::kCohortSize;
    if (db->config.minTestFrames < 1) db->config.minTestFrames = tarvex::rec::kMinTestFrames;
    return db;
}

// Samples of a file at the engine's rate, appended to `out`. False after a
// report naming the file.
bool appendFile(Engine &engine, const char *path, std::vector<double> &out) {
    std::error_code ec;
    if (path == nullptr) return TVX_FAIL(kErrParam, nullptr, false);
    if (!fs::exists(path, ec)) {
        const std::string detail = std::string(path) + ": no such file";
        TVX_REPORT_SYSTEM(kErrOpenFile, detail.c_str(), ENOENT);
        return false;
    }
    int count = 0;
    double *x = asLoadSamples(path, engine.rate(), &count);
    if (x == nullptr) return false;  // reported, naming the file
    try {
        out.insert(out.end(), x, x + count);
    } catch (const std::bad_alloc &) {
        asFreeSamples(x);
        return TVX_FAIL(kErrMemory, nullptr, false);
    }
    asFreeSamples(x);
    return true;
}

RecResult *allocResult(size_t count) {
    RecResult *r = static_cast<RecResult *>(std::calloc(1, sizeof(RecResult)));
    if (r == nullptr) return nullptr;
    if (count > 0) {
        r->scores = static_cast<RecScore *>(std::calloc(count, sizeof(RecScore)));
        if (r->scores == nullptr) {
            std::free(r);
            return nullptr;
        }
    }
    r->count = static_cast<int>(count);
    r->claimed = -1;
    return r;
}

// The installed background cohort of the database's robust profile, or null
// (a classic database; no cohort installed, which is no error). Looked for
// once per database.
CohCohort cohortOf(RecDbRec *db) {
    if (db->cohortSought) return db->cohort;
    if (db->engine == nullptr) return nullptr;  // looked for once there is one
    db->cohortSought = true;
    if (db->engine->robustProfile() == nullptr || profileOf(db) != REC_PROFILE_ROBUST) return nullptr;
    if (cohDefaultPath() == nullptr) return nullptr;
    db->cohort = cohOpenDefault(db->engine->robustProfile());  // a damaged file is reported
    return db->cohort;
}

// The plain models of the background cohort's voices, with the thresholds of
// verdicts on both codebooks: the file NAME.plain beside the installed cohort
// file NAME (cohort.h), or null (none installed, plain models turned off, or
// a cohort not on the frame scale, which is no error; a damaged file is
// reported). Looked for once per database.
CohCohort plainCohortOf(RecDbRec *db) {
    if (db->plainCohortSought) return db->plainCohort;
    // A handle that has scored nothing yet has no engine: the answer must
    // not depend on that.
    Engine *engine = db->engine ? db->engine.get() : engineOf(db);
    CohCohort cohort = engine != nullptr ? cohortOf(db) : nullptr;
    if (cohort == nullptr) return nullptr;
    db->plainCohortSought = true;
    if (db->config.plainModels == 0 || !engine->hasPlain() || cohGetScale(cohort) != COH_SCALE_FRAMES) return nullptr;
    const char *found = cohDefaultPath();
    if (found == nullptr) return nullptr;
    const std::string path = std::string(found) + ".plain";
    std::error_code ec;
    if (!fs::exists(path, ec)) return nullptr;
    CohCohort plain = cohLoad(engine->plainProfile(), path.c_str());
    if (plain != nullptr &&
        (cohGetScale(plain) != COH_SCALE_FRAMES || !tarvex::cohort::hasThresholds(plain, COH_IDENTIFY) ||
         !tarvex::cohort::hasThresholds(plain, COH_VERIFY))) {
        cohDestroy(plain);  // thresholds of both kinds are needed
        return TVX_FAIL(kErrFileFormat, path.c_str(), CohCohort{});
    }
    db->plainCohort = plain;
    return plain;
}

// Whether every speaker with a model (loaded, or a model file to load) has a
// plain model, trained with it or in a file that belongs to it. Reads no
// model; checked again once the entries change.
bool everySpeakerPlain(RecDbRec *db) {
    if (db->plainEverywhereAt == db->entriesGeneration) return db->plainEverywhere;
    bool all = true;
    for (size_t i = 0; i < db->entries.size() && all; ++i) {
        const ModelPtr m = modelOf(db, i);
        if (m && m->plain() != nullptr) continue;
        if (db->path.empty()) {
            all = !m;  // in memory: a model without a plain model
            continue;
        }
        const std::string &file = db->entries[i].modelFile;
        std::error_code ec;
        if (!m && !fs::exists(file, ec)) continue;  // no model: not searched
        auto it = db->plainModels.find(file);
        all = it != db->plainModels.end() ? it->second != nullptr : plainFileFits(plainFileOf(file), file);
    }
    db->plainEverywhere = all;
    db->plainEverywhereAt = db->entriesGeneration;
    return all;
}

// Whether the database's verdicts are made on both codebooks: the plain
// cohort is installed and every speaker has a plain model. The automatic
// scale is then the cohort's however many speakers are enrolled.
bool plainVerdicts(RecDbRec *db) { return plainCohortOf(db) != nullptr && everySpeakerPlain(db); }

// The gmm profile's default threshold of the kind (REC_IDENTIFY, REC_VERIFY)
// for a test of `seconds` of speech, stored with its background model.
double backgroundThreshold(GmmModel background, int kind, double seconds) {
    return gmmThreshold(background, kind == REC_IDENTIFY ? GMM_IDENTIFY : GMM_VERIFY, seconds);
}

// The labelled trials that hold: those scored against a speaker enrolled
// now (a speaker removed, or its record removed by the caller of recAttach,
// takes its trials along).
const std::vector<Labelled> &labelledHeld(RecDbRec *db) {
    if (db->labelledHeldAt[0] != db->entriesGeneration || db->labelledHeldAt[1] != db->calibrationGeneration) {
        std::unordered_set<std::string> names;
        for (const Entry &e : db->entries) names.insert(e.name);
        db->labelledHeld.clear();
        for (const Labelled &l : db->calibration.labelled)
            if (names.count(l.name) != 0) db->labelledHeld.push_back(l);
        db->labelledHeldAt[0] = db->entriesGeneration;
        db->labelledHeldAt[1] = db->calibrationGeneration;
    }
    return db->labelledHeld;
}

// Whether a robust test among `searched` speakers is judged on the
// background cohort's scale first (REC_SCALE_AUTO, REC_SCALE_COHORT), as
// identification, verification and live sessions all decide. Labelled
// trials calibrate the cohort's scale, so a database that has them keeps it
// however many speakers it holds.
bool cohortScaleFirst(RecDbRec *db, size_t searched) {
    const int scale = db->config.scale;
    if (db->labelledScoring) return true;
    if (scale == REC_SCALE_RIVALS) return false;
    return !(scale == REC_SCALE_AUTO && searched >= REC_SCALE_RIVALS_FROM && !tarvex::rec::bothKinds(labelledHeld(db)) &&
             !plainVerdicts(db));
}

// The shift of the cohort scale's thresholds that the labelled trials ask
// for (0 without them).
double labelledShiftOf(RecDbRec *db, CohCohort cohort) {
    return tarvex::rec::labelledShift(labelledHeld(db),
                                      [&](double seconds) { return cohThreshold(cohort, COH_IDENTIFY, seconds); });
}

// The cohort scale's threshold of the kind for a test of `seconds` of
// speech: the one set with recSetThreshold, else the one stored with the
// cohort, moved by the labelled trials (`calibrated` 1 then). `stored` is
// the cohort whose thresholds apply: `cohort`, or its plain models' for a
// verdict on both codebooks (the trials' shift is the same on both).
double cohortThresholdOf(RecDbRec *db, CohCohort cohort, int kind, double seconds, int &calibrated,
                         CohCohort stored = nullptr) {
    calibrated = 0;
    if (db->thresholdSet[kind]) return db->setThreshold[kind];
    double threshold =
        cohThreshold(stored != nullptr ? stored : cohort, kind == REC_IDENTIFY ? COH_IDENTIFY : COH_VERIFY, seconds);
    if (tarvex::rec::bothKinds(labelledHeld(db))) {
        calibrated = 1;
        threshold += labelledShiftOf(db, cohort);
    }
    return threshold;
}

// The cohort scale's threshold of the kind for a test among `searched`
// speakers (as cohortThresholdOf). The stored identify thresholds were chosen
// for the closest of kIdentifyChosenAmong enrolled speakers, each a chance
// for an impostor to pass; identification among one speaker asks what
// verification of it asks (is it this voice?). So below that number the
// identify threshold moves from the verify threshold (one speaker) to the
// stored one in ln(searched) / ln(kIdentifyChosenAmong). A threshold set
// with recSetThreshold is used as it is.
double cohortThresholdAmong(RecDbRec *db, CohCohort cohort, int kind, size_t searched, double seconds, int &calibrated,
                            CohCohort stored = nullptr) {
    const double own = cohortThresholdOf(db, cohort, kind, seconds, calibrated, stored);
    if (kind != REC_IDENTIFY || searched == 0 || searched >= tarvex::rec::kIdentifyChosenAmong ||
        db->thresholdSet[REC_IDENTIFY] || db->thresholdSet[REC_VERIFY] || !std::isfinite(own))
        return own;
    int unused = 0;
    const double verify = cohortThresholdOf(db, cohort, REC_VERIFY, seconds, unused, stored);
    return std::isfinite(verify) ? tarvex::rec::identifyThresholdAmong(verify, own, searched) : own;
}

// Speakers a search of the whole database would consider: those with a
// model loaded or a model file to load (one that turns out unreadable is
// left out by the search alone). Loads nothing.
size_t speakersWithModels(const RecDbRec *db) {
    size_t n = 0;
    for (size_t i = 0; i < db->entries.size(); ++i) {
        std::error_code ec;
        if (modelOf(db, i) || (!db->path.empty() && fs::exists(db->entries[i].modelFile, ec))) ++n;
    }
    return n;
}

// The scale a test among all the database's speakers is judged on now
// (REC_SCALE_*), as normalise decides it, or 0 when it gets no verdict;
// `cohort` (when not null) gets the cohort of REC_SCALE_COHORT, `searched`
// (when not null) the speakers such a test considers.
int scaleInForce(RecDbRec *db, CohCohort *cohort, size_t *searchedOut = nullptr) {
    if (!refresh(db)) return 0;
    if (profileOf(db) == REC_PROFILE_GMM) return REC_SCALE_BACKGROUND;
    const size_t searched = speakersWithModels(db);
    if (searchedOut != nullptr) *searchedOut = searched;
    if (profileOf(db) == REC_PROFILE_ROBUST && cohortScaleFirst(db, searched) && engineOf(db) != nullptr) {
        CohCohort found = cohortOf(db);
        if (found != nullptr && std::isfinite(cohThreshold(found, COH_IDENTIFY, 4.0)) &&
            std::isfinite(cohThreshold(found, COH_VERIFY, 4.0))) {
            if (cohort != nullptr) *cohort = found;
            return REC_SCALE_COHORT;
        }
    }
    if (db->config.scale == REC_SCALE_COHORT) return 0;  // the cohort's alone was asked for
    return searched >= static_cast<size_t>(tarvex::rec::kMinSpeakersForDecisions) ? REC_SCALE_RIVALS : 0;
}

// Whether such a test is judged on the cohort's frame scale, which needs the
// frame statistics of the test against the speakers beside the raw scores.
bool frameScale(RecDbRec *db, size_t searched) {
    if (!cohortScaleFirst(db, searched)) return false;
    CohCohort cohort = cohortOf(db);
    return cohort != nullptr && cohGetScale(cohort) == COH_SCALE_FRAMES;
}

// The test's plain side, for a verdict on both codebooks: the frame
// statistics of the speakers' plain models (NaN where a speaker has none
// scored) and the test's plain features. Empty without.
struct PlainSide {
    const std::vector<double> *logs = nullptr;
    FVectorSet features = nullptr;
    // The test's frame statistics against the cohort's plain models, where
    // they were computed before (a live session's window); else from
    // `features`.
    const std::vector<double> *cohortLogs = nullptr;
    // The entries the scores are of (0-based), for their own scores.
    const std::vector<size_t> *positions = nullptr;
    // Where the plain cohort takes the normalised codebook's reference
    // frame by frame (cohinternal.h: softReference), how far below the mean
    // reference it lies, computed before (a live session's window); NaN:
    // from the test's features.
    double softShift = std::numeric_limits<double>::quiet_NaN();
};

// A test's scores against the background cohort computed before (a live
// session's window): on the cohort's scale, frame statistics or raw scores.
// Null: computed from the test's features.
using CohortScores = const std::vector<double> *;

// Normalises `count` scores of a test on the cohort's scale with the test's
// cohort scores: given (`given`), or those of its features. False after a
// report, or when there is neither.
// `cohortScores` gets the test's cohort scores used.
bool normaliseOnCohort(RecDbRec *db, CohCohort cohort, FVectorSet features, CohortScores given,
                       const std::vector<double> &raw, const std::vector<double> &logs, std::vector<double> &norm,
                       std::vector<double> &cohortScores) {
    const int n = static_cast<int>(raw.size());
    const double *frameStatistics = logs.size() == raw.size() ? logs.data() : nullptr;
    if (given != nullptr && given->size() == static_cast<size_t>(cohGetSize(cohort))) {
        cohortScores = *given;
        return tarvex::cohort::normaliseWith(cohort, given->data(), raw.data(), frameStatistics, n, norm.data());
    }
    return features != nullptr &&
           tarvex::cohort::normaliseTest(db->engine->robustProfile(), cohort, features, raw.data(), frameStatistics,
                                         n, norm.data(), &cohortScores);
}

// The normalised codebook's reference taken frame by frame for verdicts on
// both codebooks, where the plain cohort asks for it: the scores of the
// speakers with a plain statistic gain how far it lies below the mean
// reference (given, or from the test's features).
void softenBothCodebooks(RecDbRec *db, CohCohort cohort, const PlainSide &plain, FVectorSet features,
                         const std::vector<double> &cohortLogs, std::vector<double> &norm) {
    const double t = tarvex::cohort::softReference(plainCohortOf(db));
    if (std::isnan(t) || plain.logs == nullptr || plain.logs->size() != norm.size()) return;
    double shift = plain.softShift;
    if (std::isnan(shift) && features != nullptr && cohortLogs.size() == static_cast<size_t>(cohGetSize(cohort))) {
        try {
            shift = tarvex::cohort::featureShift(cohort, cohortLogs.data(), t, features);
        } catch (const std::bad_alloc &) {
            shift = std::numeric_limits<double>::quiet_NaN();
        }
    }
    if (!std::isfinite(shift)) return;
    for (size_t i = 0; i < norm.size(); ++i)
        if (std::isfinite((*plain.logs)[i])) norm[i] += shift;
}

// Puts a test's scores on the cohort scale onto both codebooks' scale where
// their plain models' statistics are there: each such score gains its
// plain statistic normalised against the plain cohort, and, when the judged
// speaker (index `judged`) is among them, the threshold becomes that
// scale's. True then; false (scores as they were) when the judged speaker
// has no plain statistic or the plain cohort is not installed.
bool onBothCodebooks(RecDbRec *db, CohCohort cohort, const PlainSide &plain, size_t judged, int kind,
                     size_t searched, double speechSeconds, std::vector<double> &norm, double &threshold,
                     int &calibrated) {
    if (!plainVerdicts(db) || plain.logs == nullptr || plain.logs->size() != norm.size() || judged >= norm.size() ||
        !std::isfinite((*plain.logs)[judged]))
        return false;
    CohCohort plainCohort = plainCohortOf(db);
    // The test's statistics against the plain cohort: given, or scored now.
    const size_t cohortSize = static_cast<size_t>(cohGetSize(plainCohort));
    std::vector<double> scoredNow;
    const double *cohortLogs = nullptr;
    if (plain.cohortLogs != nullptr && plain.cohortLogs->size() == cohortSize) {
        cohortLogs = plain.cohortLogs->data();
    } else {
        scoredNow.resize(cohortSize);
        if (plain.features == nullptr ||
            cohScoreTestLog(db->engine->plainProfile(), plainCohort, plain.features, scoredNow.data()) < 0)
            return false;
        cohortLogs = scoredNow.data();
    }
    std::vector<size_t> at;
    std::vector<double> z;
    for (size_t i = 0; i < norm.size(); ++i)
        if (std::isfinite((*plain.logs)[i])) {
            at.push_back(i);
            z.push_back((*plain.logs)[i]);
        }
    if (!cohNormaliseLog(plainCohort, cohortLogs, z.data(), static_cast<int>(z.size()), z.data()))
        return false;
    int cal = 0;
    const double both = cohortThresholdAmong(db, cohort, kind, searched, speechSeconds, cal, plainCohort);
    if (!std::isfinite(both)) return false;
    for (size_t k = 0; k < at.size(); ++k) norm[at[k]] += z[k];
    // Each speaker's own score, where the plain cohort asks for it and the
    // speaker has one.
    if (const tarvex::cohort::Own &own = tarvex::cohort::ownOf(plainCohort); own.used && plain.positions != nullptr)
        for (size_t i : at)
            if (const OwnValue o = ownOf(db, (*plain.positions)[i]); std::isfinite(o.score))
                norm[i] -= tarvex::cohort::ownCorrection(own, o.score, o.seconds);
    threshold = both;
    calibrated = cal;
    return true;
}

// Normalises a test's raw scores onto the scale the configuration asks for
// (see REC_SCALE_*); `searched` speakers were considered; `logs` are the
// frame statistics beside the raw scores where frameScale asked for them
// (else empty). Returns the scale used, 0 for none; `threshold` gets that
// scale's threshold of the kind for a test of `speechSeconds`. On the
// cohort's scale, `plain` may put the scores on both codebooks (`both` 1
// then), as the judged speaker's (index `judged`) allows.
int normalise(RecDbRec *db, const std::vector<double> &raw, const std::vector<double> &logs, size_t searched,
              FVectorSet features, CohortScores cohortScores, int kind, double speechSeconds,
              std::vector<double> &norm, double &threshold, int &calibrated, const PlainSide &plain, size_t judged,
              int &both) {
    both = 0;
    if (GmmModel bg = db->engine ? db->engine->background() : nullptr) {
        // Ratios against the background model are the scale already.
        norm = raw;
        calibrated = 0;
        threshold = db->thresholdSet[kind]
                        ? db->setThreshold[kind]
                        : backgroundThreshold(bg, kind, speechSeconds);
        if (std::isfinite(threshold)) return REC_SCALE_BACKGROUND;
        norm.clear();
        return 0;
    }
    const int asked = db->config.scale;
    if (cohortScaleFirst(db, searched) && (features != nullptr || cohortScores != nullptr)) {
        if (CohCohort cohort = cohortOf(db)) {
            norm.resize(raw.size());
            std::vector<double> cohortLogs;
            if (normaliseOnCohort(db, cohort, features, cohortScores, raw, logs, norm, cohortLogs)) {
                threshold = cohortThresholdAmong(db, cohort, kind, searched, speechSeconds, calibrated);
                if (std::isfinite(threshold)) {
                    both = onBothCodebooks(db, cohort, plain, judged, kind, searched, speechSeconds, norm, threshold,
                                           calibrated)
                               ? 1
                               : 0;
                    if (both) softenBothCodebooks(db, cohort, plain, features, cohortLogs, norm);
                    return REC_SCALE_COHORT;
                }
            }
        }
    }
    threshold = thresholdOf(db, kind, &calibrated);
    if (asked != REC_SCALE_COHORT &&
        tarvex::rec::normaliseScores(profileOf(db), db->config.cohortSize, raw, norm))
        return REC_SCALE_RIVALS;
    norm.clear();
    return 0;
}

// Seconds of speech in `frames` feature vectors of a robust engine (frames x
// frame shift); `otherwise` for another engine.
double speechSecondsOf(const RecDbRec *db, int frames, double otherwise) {
    RpConfig c{};
    if (db->engine && db->engine->robustProfile() != nullptr && rpGetConfig(db->engine->robustProfile(), &c) == 1 &&
        c.sampleRate > 0)
        return static_cast<double>(frames) * c.frameShift / c.sampleRate;
    return otherwise;
}

// The result of raw scores of the speakers at `positions` (0-based entries):
// ranked, normalised, with the verdict. `claim` is the claimed entry for
// verification, -1 for identification. `features` are the test's (null for
// a classic live session, which has no single test). Null after a report.
RecResult *makeResult(RecDbRec *db, const std::vector<size_t> &positions, const std::vector<double> &raw,
                      const std::vector<double> &logs, const std::vector<double> &plain, const PlainSide &plainSide,
                      size_t searched, int frames, double seconds, long claim, FVectorSet features,
                      CohortScores cohortScores) {
    std::vector<double> norm;
    const int kind = claim >= 0 ? REC_VERIFY : REC_IDENTIFY;
    double threshold = 0.0;
    int calibrated = 0, both = 0;
    const double speechSeconds = speechSecondsOf(db, frames, seconds);
    const std::vector<size_t> order = tarvex::rec::rankSpeakers(
        raw, plain, logs, plainSide.logs != nullptr ? *plainSide.logs : std::vector<double>{});
    // The speaker the verdict is on: the claimed one, or the one ranked first.
    size_t judged = order.empty() ? 0 : order.front();
    if (claim >= 0)
        judged = static_cast<size_t>(std::find(positions.begin(), positions.end(), static_cast<size_t>(claim)) -
                                     positions.begin());
    PlainSide side = plainSide;
    side.positions = &positions;
    const int scale = normalise(db, raw, logs, searched, features, cohortScores, kind, speechSeconds, norm, threshold,
                                calibrated, side, judged, both);
    const bool normalised = scale != 0;
    RecResult *r = allocResult(positions.size());
    if (r == nullptr) return TVX_FAIL(kErrMemory, nullptr, r);
    for (size_t k = 0; k < order.size(); ++k) {
        const size_t i = order[k];
        const Entry &e = db->entries[positions[i]];
        RecScore &s = r->scores[k];
        s.speaker = static_cast<int>(positions[i]) + 1;
        s.id = e.id;
        s.name = copyText(e.name);
        s.raw = raw[i];
        s.score = normalised ? norm[i] : raw[i];
        if (s.name == nullptr) {
            recFreeResult(r);
            return TVX_FAIL(kErrMemory, nullptr, static_cast<RecResult *>(nullptr));
        }
        if (claim >= 0 && positions[i] == static_cast<size_t>(claim)) r->claimed = static_cast<int>(k);
    }
    r->normalised = normalised ? 1 : 0;
    r->scale = scale;
    r->frames = frames;
    r->seconds = seconds;
    r->threshold = threshold;
    r->calibrated = calibrated;
    r->plain = both;
    if (normalised && r->count > 0) {
        const RecScore &judged = claim >= 0 ? r->scores[r->claimed] : r->scores[0];
        r->accepted = judged.score <= r->threshold ? 1 : 0;
    }
    return r;
}

// The speakers with a model, loaded if need be; false after a report.
bool scoredSpeakers(RecDbRec *db, std::vector<size_t> &positions, std::vector<const Model *> &models,
                    std::vector<ModelPtr> &keep) {
    if (!refresh(db) || loadModels(db, false) < 0) return false;
    for (size_t i = 0; i < db->entries.size(); ++i) {
        ModelPtr m = modelOf(db, i);
        if (!m) continue;
        positions.push_back(i);
        models.push_back(m.get());
        keep.push_back(std::move(m));
    }
    if (positions.empty()) {
        const std::string detail = (db->path.empty() ? std::string("database") : db->path) + ": no speaker with a model";
        return TVX_FAIL(kErrParam, detail.c_str(), false);
    }
    return true;
}

// The speakers a search scores exactly and their raw scores.
struct Scored {
    std::vector<size_t> positions;  // 0-based entries
    std::vector<double> raw;
    std::vector<double> logs;  // frame statistics, where frameScale asks for them
    std::vector<double> plain;  // the plain models' scores, where they rank (ranking.h)
    // Their frame statistics and the test's plain features, where the
    // verdict may be on both codebooks (plainVerdicts).
    std::vector<double> plainLogs;
    FVectorSet plainFeatures = nullptr;
    // The test's scores against the cohort (on its scale) and its plain
    // models' frame statistics against the cohort's plain models, where a
    // live session keeps them; empty: computed from the features.
    std::vector<double> cohortScores, plainCohortLogs;
    // PlainSide.softShift, where a live session's window gives it.
    double softShift = std::numeric_limits<double>::quiet_NaN();
    int searched = 0;  // speakers with a model considered
    bool pruned = false;
};

// Candidates a search over `speakers` models scores exactly; 0 to score
// every one (RecConfig.shortlist).
size_t shortlistSize(const RecDbRec *db, const Engine &engine, size_t speakers) {
    const int setting = db->config.shortlist;
    if (!engine.searchable() || setting == 0) return 0;
    if (setting < 0 && speakers <= static_cast<size_t>(std::max(0, db->config.shortlistAbove))) return 0;
    size_t keep = setting < 0 ? REC_SHORTLIST_AUTO : static_cast<size_t>(setting);
    keep = std::max(keep, static_cast<size_t>(db->config.cohortSize) + 1);
    // The plain models re-rank the closest kPlainCandidates: all of them are
    // scored exactly.
    if (db->config.plainModels != 0 && engine.hasPlain()) keep = std::max(keep, tarvex::rec::kPlainCandidates);
    return keep < speakers ? keep : 0;
}

// Scores the features against the speakers at `positions`: all of them, or
// the shortlist with the claimed entry (claim >= 0) always included. False
// after a report.
bool scoreSpeakers(RecDbRec *db, Engine &engine, const std::vector<size_t> &positions,
                   const std::vector<const Model *> &models, FVectorSet f, long claim, Scored &out) {
    out.searched = static_cast<int>(models.size());
    const size_t keep = shortlistSize(db, engine, models.size());
    std::vector<const Model *> chosen;
    if (keep == 0) {
        out.positions = positions;
        chosen = models;
    } else {
        std::vector<size_t> best;
        if (!engine.shortlist(models, f, keep, best)) return false;
        out.pruned = true;
        if (claim >= 0) {
            const size_t at = static_cast<size_t>(
                std::find(positions.begin(), positions.end(), static_cast<size_t>(claim)) - positions.begin());
            if (std::find(best.begin(), best.end(), at) == best.end()) best.push_back(at);
        }
        for (size_t k : best) {
            out.positions.push_back(positions[k]);
            chosen.push_back(models[k]);
        }
    }
    out.raw.assign(chosen.size(), 0.0);
    if (!frameScale(db, models.size())) return engine.score(chosen, f, out.raw.data());
    out.logs.assign(chosen.size(), 0.0);
    return engine.score(chosen, f, out.raw.data(), out.logs.data());
}

// The plain models' scores of the closest speakers scored, where the
// database ranks by them (ranking.h), for the test's samples `x`: NaN for
// the speakers that are not among the candidates, left empty when a
// candidate has no plain model. A claimed speaker (entry `claim` >= 0)
// beyond the candidates is scored too, for the verdict. Where verdicts may be
// on both codebooks, their frame statistics and the features too (kept in
// `keep`). `models` are the models of the speakers at `positions`. False
// after a report.
bool plainScores(RecDbRec *db, Engine &engine, const std::vector<double> &x, const std::vector<ModelPtr> &models,
                 const std::vector<size_t> &positions, long claim, Scored &scored, Features &keep) {
    if (db->config.plainModels == 0 || !engine.hasPlain()) return true;
    const std::vector<size_t> order = tarvex::rec::rankSpeakers(scored.raw, {});
    const size_t head = std::min(order.size(), tarvex::rec::kPlainCandidates);
    std::vector<size_t> which(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(head));
    std::vector<RpModel> plain;
    for (size_t k = 0; k < head; ++k) {
        const size_t entry = scored.positions[order[k]];
        const size_t at = static_cast<size_t>(std::find(positions.begin(), positions.end(), entry) - positions.begin());
        PlainPtr p = plainOf(db, engine, entry, models[at]);
        if (!p) return true;
        plain.push_back(p.get());
    }
    if (claim >= 0) {
        const size_t i = static_cast<size_t>(
            std::find(scored.positions.begin(), scored.positions.end(), static_cast<size_t>(claim)) -
            scored.positions.begin());
        const size_t at =
            static_cast<size_t>(std::find(positions.begin(), positions.end(), static_cast<size_t>(claim)) -
                                positions.begin());
        if (i < scored.positions.size() && std::find(which.begin(), which.end(), i) == which.end())
            if (PlainPtr p = plainOf(db, engine, static_cast<size_t>(claim), models[at])) {
                which.push_back(i);
                plain.push_back(p.get());
            }
    }
    Features f = engine.plainFeatures(x.data(), x.size());
    if (!f) return false;
    const bool logs = plainCohortOf(db) != nullptr && frameScale(db, static_cast<size_t>(scored.searched));
    std::vector<double> scores(plain.size()), logScores(logs ? plain.size() : 0);
    if (!engine.scorePlain(plain, f.get(), scores.data(), logs ? logScores.data() : nullptr)) return false;
    scored.plain.assign(scored.raw.size(), std::nan(""));
    for (size_t k = 0; k < which.size(); ++k) scored.plain[which[k]] = scores[k];
    if (logs) {
        scored.plainLogs.assign(scored.raw.size(), std::nan(""));
        for (size_t k = 0; k < which.size(); ++k) scored.plainLogs[which[k]] = logScores[k];
        scored.plainFeatures = f.get();
        keep = std::move(f);
    }
    return true;
}

RecResult *resultOf(RecDbRec *db, const Scored &scored, int frames, double seconds, long claim,
                    FVectorSet features) {
    PlainSide side;
    if (scored.plainLogs.size() == scored.raw.size()) {
        side.logs = &scored.plainLogs;
        side.features = scored.plainFeatures;
        if (!scored.plainCohortLogs.empty()) side.cohortLogs = &scored.plainCohortLogs;
    }
    side.softShift = scored.softShift;
    RecResult *r = makeResult(db, scored.positions, scored.raw, scored.logs, scored.plain, side,
                              static_cast<size_t>(scored.searched), frames, seconds, claim, features,
                              scored.cohortScores.empty() ? nullptr : &scored.cohortScores);
    if (r != nullptr) {
        r->searched = scored.searched;
        r->shortlisted = scored.pruned ? 1 : 0;
    }
    return r;
}

// Identification (claim < 0) or verification of samples at the engine's
// rate.
RecResult *judge(RecDbRec *db, const std::vector<double> &x, long claim) {
    std::vector<size_t> positions;
    std::vector<const Model *> models;
    std::vector<ModelPtr> keep;
    if (!scoredSpeakers(db, positions, models, keep)) return nullptr;
    if (claim >= 0 && std::find(positions.begin(), positions.end(), static_cast<size_t>(claim)) == positions.end()) {
        const std::string detail = "speaker " + db->entries[static_cast<size_t>(claim)].name + " has no model";
        return TVX_FAIL(kErrParam, detail.c_str(), static_cast<RecResult *>(nullptr));
    }
    Engine *engine = db->engine.get();
    Features f = engine->features(x.data(), x.size());
    if (!f) return TVX_FAIL(kErrVectorCreate, nullptr, static_cast<RecResult *>(nullptr));
    const int frames = fvsGetSize(f.get());
    const double seconds = static_cast<double>(x.size()) / engine->rate();
    if (frames < db->config.minTestFrames) {
        char detail[160];
        std::snprintf(detail, sizeof detail, "too short to score: %.2f s of sound, %d frames of speech (%d needed)",
                      seconds, frames, db->config.minTestFrames);
        return TVX_FAIL(kErrVectorCreate, detail, static_cast<RecResult *>(nullptr));
    }
    Scored scored;
    if (!scoreSpeakers(db, *engine, positions, models, f.get(), claim, scored)) return nullptr;
    Features plainFeatures;
    if (!plainScores(db, *engine, x, keep, positions, claim, scored, plainFeatures)) return nullptr;
    return resultOf(db, scored, frames, seconds, claim, f.get());
}

}  // namespace

extern "C" {

RecConfig recDefaultConfig(void) {
    RecConfig c{};
    c.profile = REC_PROFILE_ROBUST;
    c.robust = rpDefaultConfig();
    c.cohortSize = tarvex::rec::kCohortSize;
    c.minTestFrames = tarvex::rec::kMinTestFrames;
    c.minEnrollSeconds = 10.0;
    c.calibrate = 1;
    c.scale = REC_SCALE_AUTO;
    c.shortlist = -1;
    c.shortlistAbove = kShortlistAbove;
    c.modelStore = -1;
    c.plainModels = 1;
    return c;
}

const char *recProfileName(int profile) {
    switch (profile) {
    case REC_PROFILE_CLASSIC: return "classic";
    case REC_PROFILE_ROBUST: return "robust";
    case REC_PROFILE_BASELINE: return "baseline";
    case REC_PROFILE_BASELINE_CMN: return "baseline-cmn";
    case REC_PROFILE_GMM: return "gmm";
    default: return nullptr;
    }
}

int recProfileFromName(const char *name) {
    if (name == nullptr) return 0;
    for (int p : {REC_PROFILE_CLASSIC, REC_PROFILE_ROBUST, REC_PROFILE_BASELINE, REC_PROFILE_BASELINE_CMN,
                  REC_PROFILE_GMM})
        if (std::strcmp(name, recProfileName(p)) == 0) return p;
    return 0;
}

RecDb recOpen(const char *path, int mode, const RecConfig *config) {
    if (path == nullptr || (mode != REC_READ && mode != REC_WRITE)) return TVX_FAIL(kErrParam, nullptr, RecDb{});
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        const std::string detail = std::string(path) + ": no such database";
        TVX_REPORT_SYSTEM(kErrOpenFile, detail.c_str(), ENOENT);
        return nullptr;
    }
    RecDbRec *db = newDb(config);
    if (db == nullptr) return nullptr;
    db->path = path;
    db->writable = mode == REC_WRITE;
    db->sdb = sdbOpen(path, db->writable ? 1 : 0);
    db->ownsSdb = true;
    if (db->sdb == nullptr) {
        delete db;
        return nullptr;  // reported with the path
    }
    return finishOpen(db);
}

RecDb recCreate(const char *path, const RecConfig *config) {
    RecDbRec *db = newDb(config);
    if (db == nullptr) return nullptr;
    const int profile = db->config.profile;
    const bool stored = profile == REC_PROFILE_CLASSIC || profile == REC_PROFILE_ROBUST;
    if (recProfileName(profile) == nullptr || (path != nullptr && !stored)) {
        delete db;
        return TVX_FAIL(kErrParam, "a database file holds classic or robust speakers only", RecDb{});
    }
    db->writable = true;
    if (path != nullptr) {
        std::error_code ec;
        if (fs::exists(path, ec)) {
            delete db;
            const std::string detail = std::string(path) + ": already exists";
            return TVX_FAIL(kErrOpenFile, detail.c_str(), RecDb{});
        }
        db->path = path;
        db->sdb = sdbOpen(path, 2);
        db->ownsSdb = true;
        if (db->sdb == nullptr) {
            delete db;
            return nullptr;
        }
    }
    db->calibration.recompute(profile);
    return db;
}

RecDb recAttach(SpeakerDb sdb, const char *path, const RecConfig *config) {
    if (sdb == nullptr || path == nullptr) return TVX_FAIL(kErrParam, nullptr, RecDb{});
    RecDbRec *db = newDb(config);
    if (db == nullptr) return nullptr;
    db->path = path;
    db->sdb = sdb;
    db->writable = true;  // a read-only SpeakerDb refuses changes itself
    return finishOpen(db);
}

int recClose(RecDb db, int save) {
    if (db == nullptr) return 1;
    int result = 1;
    if (save != 0) result = recSave(db);
    if (db->ownsSdb) sdbCloseWithoutSave(db->sdb);
    delete db;
    return result;
}

int recSave(RecDb db) {
    if (db == nullptr || db->sdb == nullptr || !db->writable) return TVX_FAIL(kErrParam, nullptr, 0);
    return sdbSave(db->sdb);
}

SpeakerDb recGetSpeakerDb(RecDb db) { return db != nullptr ? db->sdb : nullptr; }

const char *recGetPath(RecDb db) { return db != nullptr ? db->path.c_str() : ""; }

int recGetProfile(RecDb db) {
    if (db == nullptr) return 0;
    refresh(db);
    return profileOf(db);
}

int recGetSampleRate(RecDb db) {
    if (db == nullptr) return TVX_FAIL(kErrParam, nullptr, 0);
    if (!refresh(db)) return 0;
    Engine *engine = engineOf(db);
    return engine != nullptr ? engine->rate() : 0;
}

int recGetSpeakerCount(RecDb db) {
    if (db == nullptr) return TVX_FAIL(kErrParam, nullptr, -1);
    if (!refresh(db)) return -1;
    return static_cast<int>(db->entries.size());
}

int recGetSpeaker(RecDb db, int n, RecSpeaker *out) {
    if (db == nullptr || out == nullptr) return TVX_FAIL(kErrParam, nullptr, 0);
    if (!refresh(db)) return 0;
    if (n < 1 || n > static_cast<int>(db->entries.size())) return TVX_FAIL(kErrParam, nullptr, 0);
    const Entry &e = db->entries[static_cast<size_t>(n - 1)];
    out->id = e.id;
    out->name = e.name.c_str();
    out->modelPath = e.modelPath.c_str();
    out->modelFile = e.modelFile.c_str();
    out->modelLoaded = modelOf(db, static_cast<size_t>(n - 1)) ? 1 : 0;
    return 1;
}

int recFindSpeaker(RecDb db, const char *name) {
    if (db == nullptr || name == nullptr || !refresh(db)) return 0;
    for (size_t i = 0; i < db->entries.size(); ++i)
        if (db->entries[i].name == name) return static_cast<int>(i) + 1;
    return 0;
}

int recLoadModels(RecDb db, int strict) {
    if (db == nullptr) return TVX_FAIL(kErrParam, nullptr, -1);
    if (!refresh(db)) return -1;
    return loadModels(db, strict != 0);
}

RecTrained recTrain(RecDb db, const double *samples, int count, int rate) {
    if (db == nullptr || samples == nullptr || count < 1 || rate < 1) return TVX_FAIL(kErrParam, nullptr, RecTrained{});
    if (!refresh(db)) return nullptr;
    Engine *engine = engineOf(db);
    if (engine == nullptr) return nullptr;
    std::vector<double> x;
    try {
        if (!resample(samples, static_cast<size_t>(count), rate, engine->rate(), x))
            return TVX_FAIL(kErrParam, "the samples cannot be converted to the profile's rate", RecTrained{});
    } catch (const std::bad_alloc &) {
        return TVX_FAIL(kErrMemory, nullptr, RecTrained{});
    }
    RecTrainedRec *t = new (std::nothrow) RecTrainedRec;
    if (t == nullptr) return TVX_FAIL(kErrMemory, nullptr, RecTrained{});
    t->model = engine->train(x.data(), x.size(), db->config.plainModels != 0);
    if (!t->model) {
        delete t;
        return TVX_FAIL(kErrModelConstruct, "too little speech to enroll", RecTrained{});
    }
    t->seconds = static_cast<double>(x.size()) / engine->rate();
    t->enough = t->seconds >= db->config.minEnrollSeconds;
    // Its own score, where verdicts on both codebooks take it in.
    if (t->model->plain() != nullptr) {
        CohCohort plainCohort = plainCohortOf(db);
        if (plainCohort != nullptr && tarvex::cohort::ownOf(plainCohort).used)
            t->own.score = tarvex::cohort::ownScore(engine->robustProfile(), cohortOf(db), x.data(), x.size(), -1,
                                                    &t->own.seconds);
    }
    // Trials against the speakers enrolled so far (those whose model loads).
    if (db->config.calibrate != 0) loadModels(db, false);
    std::vector<const Model *> enrolled;
    std::vector<ModelPtr> keep;
    for (size_t i = 0; i < db->entries.size(); ++i)
        if (ModelPtr m = modelOf(db, i)) {
            enrolled.push_back(m.get());
            keep.push_back(std::move(m));
        }
    // (The gmm profile's thresholds come with its background model.)
    if (db->config.calibrate != 0 && engine->background() == nullptr)
        tarvex::rec::enrollmentTrials(*engine, db->config.cohortSize, enrolled, x, std::string(), t->trials);
    return t;
}

RecTrained recTrainFiles(RecDb db, const char *const *paths, int count) {
    if (db == nullptr || paths == nullptr || count < 1) return TVX_FAIL(kErrParam, nullptr, RecTrained{});
    if (!refresh(db)) return nullptr;
    Engine *engine = engineOf(db);
    if (engine == nullptr) return nullptr;
    std::vector<double> x;
    for (int i = 0; i < count; ++i)
        if (!appendFile(*engine, paths[i], x)) return nullptr;
    if (x.empty()) return TVX_FAIL(kErrModelConstruct, "too little speech to enroll", RecTrained{});
    return recTrain(db, x.data(), static_cast<int>(x.size()), engine->rate());
}

RecTrained recTrainFile(RecDb db, const char *path) { return recTrainFiles(db, &path, 1); }

double recTrainedSeconds(RecTrained trained) { return trained != nullptr ? trained->seconds : 0.0; }

int recTrainedEnough(RecTrained trained) { return trained != nullptr && trained->enough ? 1 : 0; }

void recFreeTrained(RecTrained trained) { delete trained; }

int recAdd(RecDb db, const char *name, RecTrained trained) {
    if (db == nullptr || trained == nullptr || !db->writable) return TVX_FAIL(kErrParam, nullptr, 0);
    const std::string where = db->path.empty() ? std::string("database") : db->path;
    if (!validName(name)) {
        const std::string detail = "speaker name \"" + std::string(name != nullptr ? name : "") +
                                   "\": a database record cannot hold an empty name, a comma or a line break";
        return TVX_FAIL(kErrParam, detail.c_str(), 0);
    }
    if (!refresh(db)) return 0;
    if (recFindSpeaker(db, name) != 0) {
        const std::string detail = where + ": speaker " + name + " is already enrolled";
        return TVX_FAIL(kErrParam, detail.c_str(), 0);
    }
    const int profile = trained->model->profile();
    if (!db->entries.empty() && profile != profileOf(db)) {
        const std::string detail = where + ": the database holds " + recProfileName(profileOf(db)) + " speakers; a " +
                                   recProfileName(profile) + " speaker cannot join it";
        return TVX_FAIL(kErrParam, detail.c_str(), 0);
    }
    int id = 0;
    for (const Entry &e : db->entries) id = std::max(id, e.id);
    ++id;
    std::vector<Trial> trials = trained->trials;
    for (Trial &t : trials) t.name = name;

    if (db->path.empty()) {
        Entry e;
        e.id = id;
        e.name = name;
        e.profile = profile;
        db->entries.push_back(e);
        ++db->entriesGeneration;
        db->memoryModels.push_back(trained->model);
        db->memoryOwn.push_back(trained->own);
        db->config.profile = profile;
        db->calibration.forget(name);  // of an earlier speaker of the name
        ++db->calibrationGeneration;
        db->calibration.trials.insert(db->calibration.trials.end(), trials.begin(), trials.end());
        db->calibration.recompute(profile);
        return static_cast<int>(db->entries.size());
    }

    // The model first, then the record: a record never lacks its model.
    Engine *engine = engineOf(db);
    if (engine == nullptr) return 0;
    db->config.profile = profile;
    engine = engineOf(db);
    if (engine == nullptr) return 0;
    const std::string file = newModelFileName(db, name);
    const std::string modelFile = (fs::path(folderOf(db->path)) / file).string();
    const std::string temp = modelFile + ".new";
    std::error_code ec;
    if (!engine->save(*trained->model, temp)) {
        fs::remove(temp, ec);
        return 0;  // reported with the path and the reason
    }
    fs::rename(temp, modelFile, ec);
    if (ec) {
        fs::remove(temp, ec);
        TVX_REPORT_SYSTEM(kErrOpenFile, modelFile.c_str(), ec.value());
        return 0;
    }
    const std::string plainFile = plainFileOf(modelFile), ownFile = ownFileOf(modelFile);
    auto removeModel = [&] {
        std::error_code ignored;
        fs::remove(modelFile, ignored);
        fs::remove(plainFile, ignored);
        fs::remove(ownFile, ignored);
    };
    if (trained->model->plain() != nullptr) {
        const std::string plainTemp = plainFile + ".new";
        if (!engine->savePlain(*trained->model, plainTemp)) {
            fs::remove(plainTemp, ec);
            removeModel();
            return 0;  // reported with the path and the reason
        }
        fs::rename(plainTemp, plainFile, ec);
        if (ec) {
            const int error = ec.value();
            fs::remove(plainTemp, ec);
            removeModel();
            TVX_REPORT_SYSTEM(kErrOpenFile, plainFile.c_str(), error);
            return 0;
        }
    }
    if (std::isfinite(trained->own.score) && !writeOwn(ownFile, trained->own)) {
        removeModel();
        return 0;  // reported with the path and the reason
    }
    db->plainModels.erase(modelFile);
    db->ownScores.erase(modelFile);
    SpeakerDb s = db->sdb;
    if (sdbAddRecord(s, 4) == 0 || sdbSetSpeakerID(s, id) == 0 || sdbSetSpeakerName(s, name) == 0 ||
        sdbSetSpeakerModelPath(s, file.c_str()) == 0 || rpDbSetProfile(s, profile) == 0) {
        if (sdbSize(s) > static_cast<int>(db->entries.size())) sdbRemoveRecord(s);
        removeModel();
        const std::string detail = where + ": the record cannot be added";
        return TVX_FAIL(kErrParam, detail.c_str(), 0);
    }
    if (sdbSave(s) == 0) {
        const int saved = errno;
        sdbRemoveRecord(s);
        removeModel();
        errno = saved;
        return 0;  // reported with the path and the reason
    }
    db->models[modelFile] = trained->model;
    db->stamps[modelFile] = tarvex::rec::stampOf(modelFile);
    refresh(db);
    db->calibration.forget(name);  // of an earlier speaker of the name, whose record went elsewhere
    ++db->calibrationGeneration;
    db->calibration.trials.insert(db->calibration.trials.end(), trials.begin(), trials.end());
    db->calibration.recompute(profile);
    writeCalibration(db);  // a failure is reported; the speaker is enrolled all the same
    return static_cast<int>(db->entries.size());
}

int recRemove(RecDb db, int n, int deleteModel) {
    if (db == nullptr || !db->writable || !refresh(db) || n < 1 || n > static_cast<int>(db->entries.size()))
        return TVX_FAIL(kErrParam, nullptr, 0);
    const Entry gone = db->entries[static_cast<size_t>(n - 1)];
    if (db->path.empty()) {
        db->entries.erase(db->entries.begin() + (n - 1));
        ++db->entriesGeneration;
        db->memoryModels.erase(db->memoryModels.begin() + (n - 1));
        db->memoryOwn.erase(db->memoryOwn.begin() + (n - 1));
        db->calibration.forget(gone.name);
        ++db->calibrationGeneration;
        db->calibration.recompute(profileOf(db));
        return 1;
    }
    SpeakerDb s = db->sdb;
    std::vector<std::string> fields;
    if (sdbSelect(s, n) != 0)
        for (int f = 1; sdbGetTextValue(s, f) != nullptr; ++f) fields.push_back(sdbGetTextValue(s, f));
    if (sdbSelect(s, n) == 0 || sdbRemoveRecord(s) == 0) return TVX_FAIL(kErrParam, nullptr, 0);
    if (sdbSave(s) == 0) {
        // The file keeps the speaker; so do the records, as the last one.
        if (sdbAddRecord(s, static_cast<int>(fields.size())) != 0)
            for (size_t f = 0; f < fields.size(); ++f) sdbSetTextValue(s, static_cast<int>(f) + 1, fields[f].c_str());
        refresh(db);
        return 0;  // reported with the path and the reason
    }
    refresh(db);
    db->models.erase(gone.modelFile);
    db->stamps.erase(gone.modelFile);
    db->plainModels.erase(gone.modelFile);
    db->ownScores.erase(gone.modelFile);
    db->calibration.forget(gone.name);
    ++db->calibrationGeneration;
    db->calibration.recompute(profileOf(db));
    writeCalibration(db);
    std::error_code ec;
    if (deleteModel != 0) {
        fs::remove(gone.modelFile, ec);
        fs::remove(plainFileOf(gone.modelFile), ec);
        fs::remove(ownFileOf(gone.modelFile), ec);
    }
    return 1;
}

RecResult *recIdentify(RecDb db, const double *samples, int count, int rate) {
    if (db == nullptr || samples == nullptr || count < 1 || rate < 1) return TVX_FAIL(kErrParam, nullptr, static_cast<RecResult *>(nullptr));
    if (!refresh(db)) return nullptr;
    Engine *engine = engineOf(db);
    if (engine == nullptr) return nullptr;
    std::vector<double> x;
    if (!resample(samples, static_cast<size_t>(count), rate, engine->rate(), x))
        return TVX_FAIL(kErrParam, "the samples cannot be converted to the profile's rate", static_cast<RecResult *>(nullptr));
    return judge(db, x, -1);
}

RecResult *recIdentifyFile(RecDb db, const char *path) {
    if (db == nullptr || path == nullptr) return TVX_FAIL(kErrParam, nullptr, static_cast<RecResult *>(nullptr));
    if (!refresh(db)) return nullptr;
    Engine *engine = engineOf(db);
    if (engine == nullptr) return nullptr;
    std::vector<double> x;
    if (!appendFile(*engine, path, x)) return nullptr;
    return judge(db, x, -1);
}

RecResult *recVerify(RecDb db, int n, const double *samples, int count, int rate) {
    if (db == nullptr || samples == nullptr || count < 1 || rate < 1 || !refresh(db) || n < 1 ||
        n > static_cast<int>(db->entries.size()))
        return TVX_FAIL(kErrParam, nullptr, static_cast<RecResult *>(nullptr));
    Engine *engine = engineOf(db);
    if (engine == nullptr) return nullptr;
    std::vector<double> x;
    if (!resample(samples, static_cast<size_t>(count), rate, engine->rate(), x))
        return TVX_FAIL(kErrParam, "the samples cannot be converted to the profile's rate", static_cast<RecResult *>(nullptr));
    return judge(db, x, n - 1);
}

RecResult *recVerifyFile(RecDb db, int n, const char *path) {
    if (db == nullptr || path == nullptr || !refresh(db) || n < 1 || n > static_cast<int>(db->entries.size()))
        return TVX_FAIL(kErrParam, nullptr, static_cast<RecResult *>(nullptr));
    Engine *engine = engineOf(db);
    if (engine == nullptr) return nullptr;
    std::vector<double> x;
    if (!appendFile(*engine, path, x)) return nullptr;
    return judge(db, x, n - 1);
}

void recFreeResult(RecResult *result) {
    if (result == nullptr) return;
    for (int i = 0; i < result->count; ++i) std::free(const_cast<char *>(result->scores[i].name));
    std::free(result->scores);
    std::free(result);
}

double recGetThreshold(RecDb db, int kind, int *calibrated) {
    if (db == nullptr || (kind != REC_IDENTIFY && kind != REC_VERIFY))
        return TVX_FAIL(kErrParam, nullptr, std::numeric_limits<double>::quiet_NaN());
    if (!db->thresholdSet[kind] && profileOf(db) == REC_PROFILE_GMM) {
        if (calibrated != nullptr) *calibrated = 0;
        Engine *engine = engineOf(db);
        if (engine == nullptr) return std::numeric_limits<double>::quiet_NaN();
        return backgroundThreshold(engine->background(), kind, 4.0);
    }
    // A robust database judged on the cohort's scale: that scale's threshold
    // for 4 s of speech, moved by its labelled trials; on both codebooks'
    // when every speaker has a plain model.
    CohCohort cohort = nullptr;
    size_t searched = 0;
    if (!db->thresholdSet[kind] && scaleInForce(db, &cohort, &searched) == REC_SCALE_COHORT) {
        int cal = 0;
        const double threshold = cohortThresholdAmong(db, cohort, kind, searched, 4.0, cal,
                                                      plainVerdicts(db) ? plainCohortOf(db) : nullptr);
        if (std::isfinite(threshold)) {
            if (calibrated != nullptr) *calibrated = cal;
            return threshold;
        }
    }
    return thresholdOf(db, kind, calibrated);
}

int recGetScale(RecDb db) {
    if (db == nullptr) return TVX_FAIL(kErrParam, nullptr, 0);
    return scaleInForce(db, nullptr);
}

int recSetThreshold(RecDb db, int kind, double value) {
    if (db == nullptr || (kind != REC_IDENTIFY && kind != REC_VERIFY) || !std::isfinite(value))
        return TVX_FAIL(kErrParam, nullptr, 0);
    db->setThreshold[kind] = value;
    db->thresholdSet[kind] = true;
    return 1;
}

int recRecalibrate(RecDb db) {
    if (db == nullptr) return TVX_FAIL(kErrParam, nullptr, 0);
    if (!refresh(db)) return 0;
    db->thresholdSet[0] = db->thresholdSet[1] = false;
    db->calibration.recompute(profileOf(db));
    return writeCalibration(db) ? 1 : 0;
}

}  // extern "C"

namespace {

// Scores samples at the engine's rate as a labelled trial of the speaker
// named `name` (null or "": of nobody enrolled) and keeps it in the
// calibration, whose file is rewritten. 0 after a report.
int addLabelled(RecDbRec *db, const char *name, const std::vector<double> &x, double *score) {
    long claim = -1;
    if (name != nullptr && *name != '\0') {
        claim = static_cast<long>(recFindSpeaker(db, name)) - 1;
        if (claim < 0) {
            const std::string detail = std::string(name) + ": no such speaker";
            return TVX_FAIL(kErrParam, detail.c_str(), 0);
        }
    }
    if (profileOf(db) != REC_PROFILE_ROBUST || cohortOf(db) == nullptr)
        return TVX_FAIL(kErrParam, "labelled trials need a robust database and the background cohort", 0);
    db->labelledScoring = true;
    RecResult *r = judge(db, x, claim);
    db->labelledScoring = false;
    if (r == nullptr) return 0;
    const bool scaled = r->normalised == 1 && r->scale == REC_SCALE_COHORT && r->count > 0;
    tarvex::rec::Labelled l{claim >= 0, 0.0, 0.0, std::string()};
    double scoreOfTrial = 0.0;
    if (scaled) {
        const RecScore &against = claim >= 0 ? r->scores[r->claimed] : r->scores[0];  // an unknown voice: the closest
        l.score = scoreOfTrial = against.score;
        l.name = against.name;
        l.seconds = speechSecondsOf(db, r->frames, r->seconds);
        // A score on both codebooks is kept at its offset from that scale's
        // stored identify threshold, placed against the cohort's (see
        // calibration.h), so that trials of either scale move both alike.
        if (r->plain == 1)
            l.score += cohThreshold(cohortOf(db), COH_IDENTIFY, l.seconds) -
                       cohThreshold(plainCohortOf(db), COH_IDENTIFY, l.seconds);
    }
    recFreeResult(r);
    if (!scaled) return TVX_FAIL(kErrParam, "the test could not be put on the background cohort's scale", 0);
    db->calibration.labelled.push_back(l);
    ++db->calibrationGeneration;
    if (!writeCalibration(db)) {
        db->calibration.labelled.pop_back();  // as the file still says
        ++db->calibrationGeneration;
        return 0;
    }
    if (score != nullptr) *score = scoreOfTrial;
    return 1;
}

}  // namespace

extern "C" {

int recAddTrial(RecDb db, const char *name, const double *samples, int count, int rate, double *score) {
    if (db == nullptr || samples == nullptr || count < 1 || rate < 1) return TVX_FAIL(kErrParam, nullptr, 0);
    if (!refresh(db)) return 0;
    Engine *engine = engineOf(db);
    if (engine == nullptr) return 0;
    std::vector<double> x;
    if (!resample(samples, static_cast<size_t>(count), rate, engine->rate(), x))
        return TVX_FAIL(kErrParam, "the samples cannot be converted to the profile's rate", 0);
    return addLabelled(db, name, x, score);
}

int recAddTrialFile(RecDb db, const char *name, const char *path, double *score) {
    if (db == nullptr || path == nullptr) return TVX_FAIL(kErrParam, nullptr, 0);
    if (!refresh(db)) return 0;
    Engine *engine = engineOf(db);
    if (engine == nullptr) return 0;
    std::vector<double> x;
    if (!appendFile(*engine, path, x)) return 0;
    return addLabelled(db, name, x, score);
}

int recGetTrialCount(RecDb db, int *targets, int *unknown) {
    if (db == nullptr) return TVX_FAIL(kErrParam, nullptr, -1);
    int t = 0, u = 0;
    if (!refresh(db)) return -1;
    for (const tarvex::rec::Labelled &l : labelledHeld(db)) ++(l.target ? t : u);
    if (targets != nullptr) *targets = t;
    if (unknown != nullptr) *unknown = u;
    return t + u;
}

double recGetTrialShift(RecDb db) {
    if (db == nullptr) return TVX_FAIL(kErrParam, nullptr, std::nan(""));
    if (!refresh(db) || engineOf(db) == nullptr) return std::nan("");
    CohCohort cohort = profileOf(db) == REC_PROFILE_ROBUST ? cohortOf(db) : nullptr;
    return cohort != nullptr ? labelledShiftOf(db, cohort) : 0.0;  // 0 without a trial of each kind
}

int recClearTrials(RecDb db) {
    if (db == nullptr) return TVX_FAIL(kErrParam, nullptr, 0);
    std::vector<tarvex::rec::Labelled> kept;
    kept.swap(db->calibration.labelled);
    ++db->calibrationGeneration;
    if (!writeCalibration(db)) {
        kept.swap(db->calibration.labelled);
        ++db->calibrationGeneration;
        return 0;
    }
    return 1;
}

}  // extern "C"

// ---- Live identification ----

struct RecLiveRec {
    RecDbRec *db = nullptr;
    std::vector<size_t> positions;
    std::vector<const Model *> models;
    std::vector<ModelPtr> keep;
    // Classic: running means of the block scores.
    std::vector<double> means;
    long blocks = 0;
    // Robust: the stream and the scores of the last kLiveWindowFrames frames
    // of speech; `candidates` when a shortlist is used (0: all).
    RpStream stream = nullptr;
    std::unique_ptr<tarvex::robust::WindowScorer> scorer;
    size_t candidates = 0;
    tarvex::robust::Matrix rows;  // the latest block's features, for the scorer
    std::vector<double> quick;
    // The latest scores: of the speakers at `positions` (all), or of the
    // shortlist at `chosen`.
    std::vector<size_t> chosen;
    std::vector<double> raw;
    // Their frame statistics, where the verdict is on the cohort's frame
    // scale (the scorer keeps the logs then).
    bool frameScale = false;
    std::vector<double> logs;
    // The window's features themselves, kept where the verdict is made on
    // the background cohort's scale (few speakers) and for the gmm profile,
    // which scores the window whole.
    Features window;
    bool scored = false;
    long samples = 0;
    size_t challenger = SIZE_MAX;  // scorer index that led the latest speech last time
    // The plain models' stream and window (every speaker has a plain model
    // and no shortlist is used), and the latest plain scores of the closest
    // (ranking.h; NaN for the others, empty without).
    RpStream plainStream = nullptr;
    std::unique_ptr<tarvex::robust::WindowScorer> plainScorer;
    std::vector<PlainPtr> plainKeep;
    std::vector<double> plain;
    // Where verdicts may be on both codebooks (plainVerdicts): the plain
    // scores' frame statistics, and the window's distances to the cohort's
    // plain models.
    std::vector<double> plainLogs;
    std::unique_ptr<tarvex::robust::WindowScorer> plainCohortScorer;
    // The window's distances to the background cohort's models, where the
    // verdict is on its scale (each frame's distances computed once, as for
    // the speakers).
    std::unique_ptr<tarvex::robust::WindowScorer> cohortScorer;
    bool plainHeld = false;  // the plain window holds the same frames as the session's
    bool plainOn() const { return plainScorer && plainHeld; }
    ~RecLiveRec() {
        rpStreamDestroy(plainStream);
        rpStreamDestroy(stream);
    }
};

namespace {

// Keeps only the last `count` vectors of a set.
void keepLastVectors(FVectorSet set, int count) {
    const int excess = fvsGetSize(set) - count;
    for (int i = 0; i < excess; ++i) fvsRemoveVector(set, 1);
}

// Whether the latest speech's own leader `challenger` (its index in the
// session's scoring) takes over: only when it led last time too, since one
// block's chance lead is no change. Forgets it once it has.
bool confirmedChange(RecLiveRec *live, size_t challenger) {
    if (live->challenger != challenger) {
        live->challenger = challenger;
        return false;
    }
    live->challenger = SIZE_MAX;
    return true;
}

// The window's exact scores of the speakers at scorer indices `scoredAt`
// (and their frame statistics where the session keeps them).
void exactScores(RecLiveRec *live, const std::vector<size_t> &scoredAt) {
    tarvex::robust::WindowScorer &w = *live->scorer;
    live->raw.resize(scoredAt.size());
    for (size_t k = 0; k < scoredAt.size(); ++k) live->raw[k] = w.exact(scoredAt[k]);
    live->logs.clear();
    if (!live->frameScale) return;
    live->logs.resize(scoredAt.size());
    for (size_t k = 0; k < scoredAt.size(); ++k) live->logs[k] = w.exactLog(scoredAt[k]);
}

// The plain models' scores of the window's closest speakers (scorer indices
// `scoredAt`, ranked by live->raw), where the session has plain models.
void plainWindowScores(RecLiveRec *live, const std::vector<size_t> &scoredAt) {
    live->plain.clear();
    live->plainLogs.clear();
    if (!live->plainOn()) return;
    const std::vector<size_t> order = tarvex::rec::rankSpeakers(live->raw, {});
    live->plain.assign(live->raw.size(), std::nan(""));
    if (live->plainCohortScorer) live->plainLogs.assign(live->raw.size(), std::nan(""));
    for (size_t k = 0; k < order.size() && k < tarvex::rec::kPlainCandidates; ++k) {
        live->plain[order[k]] = live->plainScorer->exact(scoredAt[order[k]]);
        if (live->plainCohortScorer) live->plainLogs[order[k]] = live->plainScorer->exactLog(scoredAt[order[k]]);
    }
}

// Scores the window of a robust session: every speaker, or the shortlist
// of those whose quick scores are lowest. The distances of twice as many
// are kept, so a speaker that drops out of the shortlist for a moment comes
// back at the cost of the frames it missed.
void scoreWindow(RecLiveRec *live) {
    tarvex::robust::WindowScorer &w = *live->scorer;
    const size_t n = live->models.size();
    // Scorer indices of the speakers scored this time.
    std::vector<size_t> scoredAt;
    if (live->candidates == 0) {
        scoredAt.resize(n);
        std::iota(scoredAt.begin(), scoredAt.end(), size_t{0});
        live->chosen = live->positions;
    } else {
        w.quickScores(live->quick);
        std::vector<size_t> warm = tarvex::robust::lowestScores(live->quick, std::min(n, 2 * live->candidates));
        live->chosen.clear();
        for (size_t k = 0; k < live->candidates && k < warm.size(); ++k) {
            live->chosen.push_back(live->positions[warm[k]]);
            scoredAt.push_back(warm[k]);
        }
        w.keepOnly(warm);
    }
    exactScores(live, scoredAt);
    plainWindowScores(live, scoredAt);
    if (scoredAt.size() < 2 || w.frames() < 2 * kLiveRecentFrames) return;

    // A new speaker: the latest speech has a clear leader of its own among
    // the window's closest, and it is not the window's leader. The older
    // speech then only holds the new speaker back, so it is forgotten. (Only
    // the closest few dozen compete: among thousands one second of speech
    // favours someone by chance.)
    // With plain models the window's leader is the one they rank first, and
    // the latest speech is judged by both codebooks too.
    const std::vector<size_t> closest =
        tarvex::robust::lowestScores(live->raw, std::min<size_t>(scoredAt.size(), kLiveChangeAmong));
    const bool both = live->plainOn() && live->plain.size() == live->raw.size();
    const size_t windowLeader =
        both ? tarvex::rec::rankSpeakers(live->raw, live->plain, live->logs, live->plainLogs).front() : closest.front();
    size_t recentLeader = windowLeader;
    double recentBest = HUGE_VAL, recentOfLeader = HUGE_VAL;
    auto recentOf = [&](size_t k) {
        const double d = w.recent(scoredAt[k], kLiveRecentFrames);
        if (!both) return d;
        tarvex::robust::WindowScorer &p = *live->plainScorer;
        p.exact(scoredAt[k]);
        return std::log(std::max(d, 1e-12)) + std::log(std::max(p.recent(scoredAt[k], kLiveRecentFrames), 1e-12));
    };
    std::vector<size_t> among = closest;
    if (std::find(among.begin(), among.end(), windowLeader) == among.end()) among.push_back(windowLeader);
    for (size_t k : among) {
        const double d = recentOf(k);
        if (k == windowLeader) recentOfLeader = d;
        if (d < recentBest) {
            recentBest = d;
            recentLeader = k;
        }
    }
    const bool clear = both ? recentBest <= recentOfLeader + kLivePlainChange
                            : recentBest <= kLiveChangeRatio * recentOfLeader;
    if (recentLeader == windowLeader || !clear) {
        live->challenger = SIZE_MAX;
        return;
    }
    if (!confirmedChange(live, scoredAt[recentLeader])) return;
    w.keepLast(kLiveRecentFrames);
    if (live->plainOn()) live->plainScorer->keepLast(kLiveRecentFrames);
    exactScores(live, scoredAt);
    plainWindowScores(live, scoredAt);
    if (live->window) keepLastVectors(live->window.get(), kLiveRecentFrames);
    if (live->cohortScorer) live->cohortScorer->keepLast(kLiveRecentFrames);
    if (live->plainCohortScorer) live->plainCohortScorer->keepLast(kLiveRecentFrames);
}

// Scores the window of a gmm session against every speaker, and starts the
// window afresh from the latest speech when it has a clear leader of its own
// twice in a row (as scoreWindow does for codebooks).
bool scoreGmmWindow(RecLiveRec *live, Engine &engine) {
    FVectorSet window = live->window.get();
    const size_t n = live->models.size();
    live->chosen = live->positions;
    live->raw.resize(n);
    if (!engine.score(live->models, window, live->raw.data())) return false;
    const int frames = fvsGetSize(window);
    if (n < 2 || frames < 2 * kLiveRecentFrames) return true;
    Features recent(fvsCreate(kLiveRecentFrames, fvsGetVectorSize(window)));
    if (!recent) return TVX_FAIL(kErrMemory, nullptr, false);
    for (int i = frames - kLiveRecentFrames + 1; i <= frames; ++i)
        if (fvsAddVectorCopy(recent.get(), fvsGetVector(window, i)) == 0) return TVX_FAIL(kErrMemory, nullptr, false);
    std::vector<double> latest(n);
    if (!engine.score(live->models, recent.get(), latest.data())) return false;
    const std::vector<size_t> closest = tarvex::robust::lowestScores(live->raw, std::min(n, kLiveChangeAmong));
    const size_t windowLeader = closest.front();
    size_t recentLeader = windowLeader;
    for (size_t k : closest)
        if (latest[k] < latest[recentLeader]) recentLeader = k;
    if (recentLeader == windowLeader || latest[recentLeader] > latest[windowLeader] - kLiveGmmChangeMargin) {
        live->challenger = SIZE_MAX;
        return true;
    }
    if (!confirmedChange(live, recentLeader)) return true;
    keepLastVectors(window, kLiveRecentFrames);
    live->raw = latest;
    return true;
}

// Feeds a block to the plain models' stream and window: the same speech
// frames as the session's own stream gave (`got`). A stream that fails or
// gives other frames leaves the session without plain ranking until it is
// reset.
void feedPlain(RecLiveRec *live, const double *samples, int count, int got) {
    if (!live->plainOn()) return;
    Features f(rpStreamFeed(live->plainStream, samples, count));
    if (!f || fvsGetSize(f.get()) != got) {
        live->plainHeld = false;
        live->plain.clear();
        live->plainLogs.clear();
        return;
    }
    tarvex::robust::Matrix rows;
    tarvex::robust::toMatrix(f.get(), fvsGetVectorSize(f.get()), rows);
    live->plainScorer->push(rows.data.data(), got);
    if (live->plainCohortScorer) live->plainCohortScorer->push(rows.data.data(), got);
}

// A window of the session's length over `models` of the profile's
// features (with quick scores for a shortlist, and frame statistics when
// `logs`); null after a report.
std::unique_ptr<tarvex::robust::WindowScorer> windowScorer(std::vector<RpModel> models, RpProfile profile,
                                                           double trim, bool quick, bool logs) {
    try {
        auto w = std::make_unique<tarvex::robust::WindowScorer>(std::move(models), kLiveWindowFrames,
                                                                rpGetDimension(profile), trim, quick);
        if (logs) w->keepLogs();
        return w;
    } catch (const std::bad_alloc &) {
        return TVX_FAIL(kErrMemory, nullptr, nullptr);
    }
}

// Gives a robust session the plain models' stream and window when the
// database ranks by them, every speaker has one and every speaker is scored
// exactly (no shortlist). False after a report.
bool startPlain(RecLiveRec *live, Engine &engine, const RpConfig &c) {
    RecDbRec *db = live->db;
    if (db->config.plainModels == 0 || !engine.hasPlain() || live->candidates > 0) return true;
    std::vector<RpModel> plain;
    for (size_t k = 0; k < live->keep.size(); ++k) {
        PlainPtr p = plainOf(db, engine, live->positions[k], live->keep[k]);
        if (!p) return true;
        plain.push_back(p.get());
        live->plainKeep.push_back(std::move(p));
    }
    live->plainStream = rpStreamCreate(engine.plainProfile());
    if (live->plainStream == nullptr) return false;
    // Verdicts on both codebooks score the window's plain features against
    // the plain cohort.
    CohCohort plainCohort = plainCohortOf(db);
    const bool both = plainCohort != nullptr && frameScale(db, live->models.size());
    live->plainScorer = windowScorer(std::move(plain), engine.plainProfile(), c.scoreTrim, false, both);
    if (!live->plainScorer) return false;
    if (both) {
        live->plainCohortScorer =
            windowScorer(tarvex::cohort::modelsOf(plainCohort), engine.plainProfile(), c.scoreTrim, false, true);
        if (!live->plainCohortScorer) return false;
    }
    live->plainHeld = true;
    return true;
}

}  // namespace

extern "C" {

RecLive recLiveCreate(RecDb db) {
    if (db == nullptr) return TVX_FAIL(kErrParam, nullptr, RecLive{});
    RecLiveRec *live = new (std::nothrow) RecLiveRec;
    if (live == nullptr) return TVX_FAIL(kErrMemory, nullptr, RecLive{});
    live->db = db;
    if (!scoredSpeakers(db, live->positions, live->models, live->keep)) {
        delete live;
        return nullptr;
    }
    Engine *engine = db->engine.get();
    if (engine->robustProfile() != nullptr) {
        live->stream = rpStreamCreate(engine->robustProfile());
        if (live->stream == nullptr) {
            delete live;
            return nullptr;
        }
        RpConfig c{};
        rpGetConfig(engine->robustProfile(), &c);
        live->candidates = shortlistSize(db, *engine, live->models.size());
        if (engine->searchable()) {
            std::vector<RpModel> rp;
            for (const Model *m : live->models) rp.push_back(m->robust());
            live->frameScale = frameScale(db, live->models.size());
            live->scorer = windowScorer(std::move(rp), engine->robustProfile(), c.scoreTrim, live->candidates > 0,
                                        live->frameScale);
            CohCohort cohort = cohortScaleFirst(db, live->models.size()) ? cohortOf(db) : nullptr;
            if (cohort != nullptr && live->scorer)
                live->cohortScorer = windowScorer(tarvex::cohort::modelsOf(cohort), engine->robustProfile(),
                                                  c.scoreTrim, false, live->frameScale);
            if (!live->scorer || (cohort != nullptr && !live->cohortScorer) || !startPlain(live, *engine, c)) {
                delete live;
                return nullptr;
            }
        }
    }
    // The gmm profile scores the window's features whole.
    if (live->stream != nullptr && engine->background() != nullptr) {
        live->window.reset(fvsCreate(0, rpGetDimension(engine->robustProfile())));
        if (!live->window) {
            delete live;
            return TVX_FAIL(kErrMemory, nullptr, RecLive{});
        }
    }
    live->means.assign(live->models.size(), 0.0);
    return live;
}

int recLiveFeed(RecLive live, const double *samples, int count) {
    if (live == nullptr || samples == nullptr || count < 1) return TVX_FAIL(kErrParam, nullptr, -1);
    Engine *engine = live->db->engine.get();
    if (engine == nullptr) return TVX_FAIL(kErrParam, nullptr, -1);
    if (live->stream == nullptr) {
        // One block's vectors, scored; each speaker's running mean.
        std::vector<double> scores(live->models.size());
        Features f = engine->features(samples, static_cast<size_t>(count));
        if (!f) return -1;
        if (fvsGetSize(f.get()) < 1) return 0;
        if (!engine->score(live->models, f.get(), scores.data())) return -1;
        ++live->blocks;
        for (size_t i = 0; i < scores.size(); ++i)
            live->means[i] = (scores[i] + (live->blocks - 1) * live->means[i]) / live->blocks;
        live->raw = live->means;
        live->samples += count;
        live->scored = true;
        return 1;
    }
    Features f(rpStreamFeed(live->stream, samples, count));
    if (!f) return -1;
    live->samples += count;
    const int got = fvsGetSize(f.get());
    try {
        tarvex::robust::toMatrix(f.get(), fvsGetVectorSize(f.get()), live->rows);
        if (live->scorer) live->scorer->push(live->rows.data.data(), got);
        if (live->cohortScorer) live->cohortScorer->push(live->rows.data.data(), got);
        feedPlain(live, samples, count, got);
        if (live->window) {
            for (int i = 1; i <= got; ++i)
                if (fvsAddVectorCopy(live->window.get(), fvsGetVector(f.get(), i)) == 0)
                    return TVX_FAIL(kErrMemory, nullptr, -1);
            keepLastVectors(live->window.get(), kLiveWindowFrames);
        }
        const int frames = live->scorer ? live->scorer->frames() : fvsGetSize(live->window.get());
        if (got == 0 || frames < live->db->config.minTestFrames) return 0;
        if (live->scorer) scoreWindow(live);
        else if (!scoreGmmWindow(live, *engine)) return -1;
    } catch (const std::bad_alloc &) {
        return TVX_FAIL(kErrMemory, nullptr, -1);
    }
    live->scored = true;
    return 1;
}

RecResult *recLiveResult(RecLive live) {
    if (live == nullptr) return TVX_FAIL(kErrParam, nullptr, static_cast<RecResult *>(nullptr));
    if (!live->scored) {
        tarvex::refuse(kErrParam);
        return nullptr;
    }
    const int frames = live->scorer ? live->scorer->frames() : live->window ? fvsGetSize(live->window.get()) : 0;
    const int rate = live->db->engine ? live->db->engine->rate() : 8000;
    Scored scored;
    scored.positions = live->stream != nullptr ? live->chosen : live->positions;
    scored.raw = live->raw;
    scored.logs = live->logs;
    if (live->plain.size() == live->raw.size()) scored.plain = live->plain;
    // The window's scores against the cohorts.
    if (tarvex::robust::WindowScorer *w = live->cohortScorer.get()) {
        const size_t n = static_cast<size_t>(cohGetSize(cohortOf(live->db)));
        scored.cohortScores.resize(n);
        for (size_t j = 0; j < n; ++j) {
            const double raw = w->exact(j);  // brings the window's distances up to date
            scored.cohortScores[j] = live->frameScale ? w->exactLog(j) : raw;
        }
        // The normalised codebook's reference frame by frame, from the
        // window's frames, where the plain cohort asks for it.
        if (const double t = tarvex::cohort::softReference(plainCohortOf(live->db)); live->frameScale && !std::isnan(t))
            scored.softShift = tarvex::cohort::softShift(cohortOf(live->db), scored.cohortScores.data(), t,
                                                         [&](size_t k, std::vector<float> &out) {
                                                             w->frameLogs(k, out);
                                                             return !out.empty();
                                                         });
    }
    if (live->plainCohortScorer && live->plainLogs.size() == live->raw.size()) {
        scored.plainLogs = live->plainLogs;
        tarvex::robust::WindowScorer &w = *live->plainCohortScorer;
        scored.plainCohortLogs.resize(tarvex::cohort::modelsOf(plainCohortOf(live->db)).size());
        for (size_t j = 0; j < scored.plainCohortLogs.size(); ++j) {
            w.exact(j);
            scored.plainCohortLogs[j] = w.exactLog(j);
        }
    }
    scored.searched = static_cast<int>(live->models.size());
    scored.pruned = live->candidates > 0;
    return resultOf(live->db, scored, frames, static_cast<double>(live->samples) / rate, -1,
                    live->window ? live->window.get() : nullptr);
}

void recLiveReset(RecLive live) {
    if (live == nullptr) return;
    std::fill(live->means.begin(), live->means.end(), 0.0);
    live->blocks = 0;
    live->samples = 0;
    live->scored = false;
    live->raw.clear();
    live->logs.clear();
    if (live->stream != nullptr) {
        rpStreamReset(live->stream);
        if (live->scorer) live->scorer->reset();
        if (live->plainScorer) {
            rpStreamReset(live->plainStream);
            live->plainScorer->reset();
            live->plainHeld = true;
        }
        live->plain.clear();
        live->plainLogs.clear();
        if (live->cohortScorer) live->cohortScorer->reset();
        if (live->plainCohortScorer) live->plainCohortScorer->reset();
        if (live->window) keepLastVectors(live->window.get(), 0);
        live->chosen.clear();
        live->challenger = SIZE_MAX;
    }
}

void recLiveDestroy(RecLive live) { delete live; }

}  // extern "C"
