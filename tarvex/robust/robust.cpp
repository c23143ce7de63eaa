// The robust profile's C interface: profiles, extraction, enrollment,
// scoring, model files, profile names and the database's profile field.
#include "robust/robust.h"

#include <cerrno>
#include <sndfile.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>

#include "audiostream/audiostream.h"
#include "errors/report.h"
#include "platform/datafiles.h"
#include "robust/rpinternal.h"

using namespace tarvex;
using namespace tarvex::robust;

namespace {

// Turns speech samples into feature vectors, trains a codebook per speaker from them, and scores
// other vectors by their distance to that codebook. Samples pass through extract into a float
// Matrix, which is handed out as a vector set or given to trainModel; scoring converts a set back
// to a Matrix. Each profile owns a front end and scratch buffers that extraction and scoring
// overwrite, so calls on one profile must not overlap. Model files begin with a line written by
// headerLine and read by parseHeader, and those two must stay in step. Failures are reported
// through TVX_FAIL, whose last argument is the value returned.
const char kMagic[] = "#tarvex-model";
// Serves as the second word of a model file's first line and as the text in the database field, so
// changing it orphans stored data. headerLine spells the same word out as a literal, which has to
// match.
const char kRobustName[] = "robust";
const char kClassicName[] = "classic";

// Copies the rows into a new vector set, or returns null with nothing left allocated. The caller
// reports the error. A matrix without rows yields a valid set with no vectors, which is why the
// size asked for is at least 1.
FVectorSet toSet(const Matrix &m) {
    FVectorSet set = fvsCreate(std::max(1, m.rows), m.dim);
    if (set == nullptr) return nullptr;
    // One buffer serves all rows, since the set takes a copy of it on each add; it also widens the
    // floats to the doubles the set expects.
    std::vector<double> v(m.dim);
    for (int t = 0; t < m.rows; ++t) {
        for (int d = 0; d < m.dim; ++d) v[d] = m.row(t)[d];
        if (fvsAddVectorCopy(set, v.data()) == 0) {
            fvsDestroy(set);
            return nullptr;
        }
    }
    return set;
}

// Reads the first line of a robust model file into a configuration, the
// codeword count and the dimension. False when the line is not one.
bool parseHeader(const std::string &line, RpConfig &c, int &codewords, int &dim) {
    std::vector<std::string> words;
    size_t p = 0;
    while (p < line.size()) {
        while (p < line.size() && line[p] == ' ') ++p;
        size_t q = p;
        while (q < line.size() && line[q] != ' ') ++q;
        if (q > p) words.push_back(line.substr(p, q - p));
        p = q;
    }
    if (words.size() < 3 || words[0] != kMagic || words[1] != kRobustName || words[2] != "1") return false;
    std::map<std::string, std::string> kv;
    for (size_t i = 3; i < words.size(); ++i) {
        const size_t eq = words[i].find('=');
        if (eq == std::string::npos) return false;
        kv[words[i].substr(0, eq)] = words[i].substr(eq + 1);
    }
    c = rpDefaultConfig();
    bool ok = true;
    auto i = [&](const char *key, int &v) { ok = ok && kv.count(key) && parseInt(kv[key], v); };
    auto d = [&](const char *key, double &v) { ok = ok && kv.count(key) && parseNumber(kv[key], v); };
    i("rate", c.sampleRate);
    i("frame", c.frameLength);
    i("shift", c.frameShift);
    i("fft", c.fftSize);
    d("preemph", c.preEmphasis);
    i("filters", c.filters);
    d("low", c.lowHz);
    d("high", c.highHz);
    i("cepstra", c.cepstra);
    i("deltas", c.deltaOrder);
    i("deltawin", c.deltaWindow);
    d("speech", c.speechRangeDb);
    i("norm", c.normalisation);
    d("pitch", c.pitchWeight);
    d("tempo", c.tempoWeight);
    i("window", c.runningWindow);
    i("codewords", codewords);
    i("dim", dim);
    return ok && codewords > 0 && dim == featureDim(c);
}

// Stops at either line-end character and leaves it out of the text. With "\r\n" the '\n' stays
// unread in the file, which rpLoadModel later skips as white space. False means the file had no
// bytes to give.
bool readFirstLine(std::FILE *f, std::string &line) {
    line.clear();
    int ch;
    while ((ch = std::fgetc(f)) != EOF && ch != '\n' && ch != '\r') {
        line.push_back(static_cast<char>(ch));
        // Bounds the memory used when the file is not a text file and has no line end for a long
        // way.
        if (line.size() > 4096) break;
    }
    return !line.empty() || ch != EOF;
}

}  // namespace

// Overwrites m, reusing its storage where it can. dim must be the set's own vector size, because
// that many values are read from each vector; the callers here check it first.
void tarvex::robust::toMatrix(FVectorSet set, int dim, Matrix &m) {
    const int n = fvsGetSize(set);
    m.rows = n;
    m.dim = dim;
    m.data.resize(static_cast<size_t>(n) * dim);
    for (int i = 0; i < n; ++i) {
        // Vectors in a set are numbered from 1, matrix rows from 0.
        const double *v = fvsGetVector(set, i + 1);
        for (int d = 0; d < dim; ++d) m.row(i)[d] = static_cast<float>(v[d]);
    }
}

// Describes a configuration without a trained model, so the codeword count is the configured one.
// rpSaveModel passes the codebook's actual size instead.
std::string tarvex::robust::profileLine(const RpConfig &c) { return headerLine(c, c.codebookSize, featureDim(c)); }

// Every key written here is required by parseHeader, so a key added or renamed on one side must
// change on the other, and files already written would then stop loading.
std::string tarvex::robust::headerLine(const RpConfig &c, int codewords, int dim) {
    std::string s = kMagic;
    s += " robust 1";
    auto kvi = [&](const char *k, int v) { s += ' '; s += k; s += '='; s += std::to_string(v); };
    auto kvd = [&](const char *k, double v) { s += ' '; s += k; s += '='; appendNumber(s, v); };
    kvi("rate", c.sampleRate);
    kvi("frame", c.frameLength);
    kvi("shift", c.frameShift);
    kvi("fft", c.fftSize);
    kvd("preemph", c.preEmphasis);
    kvi("filters", c.filters);
    kvd("low", c.lowHz);
    kvd("high", c.highHz);
    kvi("cepstra", c.cepstra);
    kvi("deltas", c.deltaOrder);
    kvi("deltawin", c.deltaWindow);
    kvd("speech", c.speechRangeDb);
    kvi("norm", c.normalisation);
    kvd("pitch", c.pitchWeight);
    kvd("tempo", c.tempoWeight);
    kvi("window", c.runningWindow);
    kvi("codewords", codewords);
    kvi("dim", dim);
    return s;
}

// to_chars without a precision gives the shortest text that reads back as the same double, in any
// locale: 0.97 becomes "0.97" and 8.0 becomes "8". Parameters therefore survive a save and load
// exactly. It writes no terminator, hence the append up to r.ptr.
void tarvex::robust::appendNumber(std::string &s, double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    s.append(buf, r.ptr);
}

bool tarvex::robust::parseInt(const std::string &s, int &v) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool tarvex::robust::parseNumber(const char *p, const char *end, double &v) {
    auto r = std::from_chars(p, end, v);
    return r.ec == std::errc() && r.ptr == end && std::isfinite(v);
}

bool tarvex::robust::parseFloats(const char *p, const char *end, std::vector<float> &out) {
    while (p < end) {
        while (p < end && (*p == ' ' || *p == '\n' || *p == '\r')) ++p;
        if (p == end) break;
        float v;
        auto r = std::from_chars(p, end, v);
        if (r.ec != std::errc() || !std::isfinite(v)) return false;
        out.push_back(v);
        p = r.ptr;
    }
    return true;
}

// Writes one codeword per line. Each float gets its shortest exact text, so loading restores the
// same values bit for bit.
void tarvex::robust::appendCodewords(std::string &text, const Codebook &cb) {
    const std::vector<float> words = cb.codewords();
    for (int k = 0; k < cb.size; ++k) {
        for (int d = 0; d < cb.dim; ++d) {
            if (d > 0) text += ' ';
            char buf[32];
            auto r = std::to_chars(buf, buf + sizeof buf, words[static_cast<size_t>(k) * cb.dim + d]);
            text.append(buf, r.ptr);
        }
        text += '\n';
    }
}

// Builds a model around codeword arrays that already exist, handing both shared pointers to the
// model's codebooks instead of training or parsing. Null means that the sizes do not fit together
// or that an array was not adopted; no error is reported here.
RpModelRec *tarvex::robust::modelFromLayout(const RpConfig &c, int codewords, int summaryWords, int dim,
                                            std::shared_ptr<const float> codebook,
                                            std::shared_ptr<const float> summary) {
    if (codewords < 1 || summaryWords < 1 || summaryWords > codewords || dim != featureDim(c)) return nullptr;
    // Held by a unique_ptr so that the early return below frees the record.
    std::unique_ptr<RpModelRec> m(new RpModelRec);
    m->config = c;
    m->config.codebookSize = codewords;
    if (!m->codebook.adopt(std::move(codebook), codewords, dim) ||
        !m->summary.adopt(std::move(summary), summaryWords, dim))
        return nullptr;
    return m.release();
}

// The values fit one another and must go on doing so if edited: a frame of 200 samples fits the
// 256-point transform, 3800 Hz lies below half the rate (4000 Hz), 12 cepstra are fewer than the
// 24 filters, and 128 is a power of two.
RpConfig rpDefaultConfig(void) {
    RpConfig c;
    c.sampleRate = 8000;
    c.frameLength = 200;
    c.frameShift = 80;
    c.fftSize = 256;
    c.preEmphasis = 0.97;
    c.filters = 24;
    c.lowHz = 100.0;
    c.highHz = 3800.0;
    c.cepstra = 12;
    c.deltaOrder = 2;
    c.deltaWindow = 2;
    c.speechRangeDb = 30.0;
    c.normalisation = RP_NORM_CMVN;
    c.pitchWeight = 8.0;
    c.tempoWeight = 0.0;
    c.scoreTrim = 0.0;
    c.runningWindow = 300;
    c.codebookSize = 128;
    c.conditions = 4;
    c.seed = 1;
    c.maxIterations = 10;
    c.threshold = 0.001;
    return c;
}

// Checks the configuration before allocating. The profile keeps its own copy, so the caller's
// structure need not outlive the call.
RpProfile rpCreate(const RpConfig *config) {
    const RpConfig c = config != nullptr ? *config : rpDefaultConfig();
    if (!validConfig(c)) return TVX_FAIL(kErrParam, nullptr, RpProfile{});
    RpProfile p = new (std::nothrow) RpProfileRec;
    if (p == nullptr) return TVX_FAIL(kErrMemory, nullptr, RpProfile{});
    p->config = c;
    try {
        p->frontEnd = new FrontEnd(c);
    } catch (const std::bad_alloc &) {
        // The front end's constructor may run out of memory after the record exists, so the record
        // is released here.
        delete p;
        return TVX_FAIL(kErrMemory, nullptr, RpProfile{});
    }
    return p;
}

// The front end is held by a plain pointer and has to be deleted before the record. Models stay
// usable, as they carry their own copy of the configuration.
void rpDestroy(RpProfile profile) {
    if (profile == nullptr) return;
    delete profile->frontEnd;
    delete profile;
}

int rpGetConfig(RpProfile profile, RpConfig *config) {
    if (profile == nullptr || config == nullptr) return TVX_FAIL(kErrParam, nullptr, 0);
    *config = profile->config;
    return 1;
}

int rpGetDimension(RpProfile profile) {
    if (profile == nullptr) return TVX_FAIL(kErrParam, nullptr, 0);
    return featureDim(profile->config);
}

// The features are built in the profile's work matrix and then copied out, so the returned set is
// unaffected by later calls on the same profile. Null samples are accepted when count is 0.
FVectorSet rpExtract(RpProfile profile, const double *samples, int count) {
    if (profile == nullptr || count < 0 || (samples == nullptr && count > 0))
        return TVX_FAIL(kErrParam, nullptr, FVectorSet{});
    try {
        extract(*profile->frontEnd, profile->config, samples, count, profile->work);
    } catch (const std::bad_alloc &) {
        return TVX_FAIL(kErrMemory, nullptr, FVectorSet{});
    }
    FVectorSet set = toSet(profile->work);
    if (set == nullptr) return TVX_FAIL(kErrMemory, nullptr, FVectorSet{});
    return set;
}

double *rpReadSamples(RpProfile profile, const char *path, int *count) {
    if (profile == nullptr || path == nullptr || count == nullptr)
        return TVX_FAIL(kErrParam, nullptr, static_cast<double *>(nullptr));
    // The profile reads files at its own rate only; converting is the
    // caller's choice (asLoadSamples with the profile's rate).
    SF_INFO info{};
    // Opened just to learn the rate and length; asLoadSamples then opens the file again by path to
    // read it.
    SNDFILE *f = sf_open(path, SFM_READ, &info);
    if (f == nullptr) return TVX_FAIL(kErrOpenFile, path, static_cast<double *>(nullptr));
    sf_close(f);
    // The length limit of 2^30 frames keeps the sample count within an int.
    if (info.samplerate != profile->config.sampleRate || info.frames > (1 << 30))
        return TVX_FAIL(kErrParam, path, static_cast<double *>(nullptr));
    return asLoadSamples(path, profile->config.sampleRate, count);
}

void rpFreeSamples(double *samples) { asFreeSamples(samples); }

namespace {

// Shared last step of rpEnroll and rpTrain, which first make sure there are at least codebookSize
// rows. Each failure path deletes the model, so the caller gets either a complete model or null.
RpModel trainModel(const RpConfig &c, const Matrix &data) {
    RpModel m = new (std::nothrow) RpModelRec;
    if (m == nullptr) return TVX_FAIL(kErrMemory, nullptr, RpModel{});
    m->config = c;
    try {
        if (!trainCodebook(data, c.codebookSize, c.maxIterations, c.threshold, m->codebook)) {
            delete m;
            return TVX_FAIL(kErrModelConstruct, nullptr, RpModel{});
        }
        // finish() follows once the codewords are settled, and the summary is derived from the
        // finished codebook. rpLoadModel keeps the same order.
        m->codebook.finish();
        summarise(m->codebook, kSummarySize, m->summary);
    } catch (const std::bad_alloc &) {
        delete m;
        return TVX_FAIL(kErrMemory, nullptr, RpModel{});
    }
    return m;
}

}  // namespace

namespace {

// The enrollment speech's features and those of its simulated copies, one
// after the other: what a model of the speaker is trained on.
void enrollmentFeatures(RpProfile profile, const double *samples, int count, Matrix &all) {
    const RpConfig &c = profile->config;
    extract(*profile->frontEnd, c, samples, count, all);
    if (c.conditions > 0 && all.rows > 0) {
        Random rng(c.seed);
        const std::vector<double> clean(samples, samples + count);
        std::vector<double> copy;
        Matrix m;
        for (int i = 0; i < c.conditions; ++i) {
            simulateCondition(c, rng, i, clean, copy);
            extract(*profile->frontEnd, c, copy.data(), static_cast<int>(copy.size()), m);
            all.data.insert(all.data.end(), m.data.begin(), m.data.end());
            all.rows += m.rows;
        }
    }
}

}  // namespace

RpModel rpEnroll(RpProfile profile, const double *samples, int count) {
    if (profile == nullptr || samples == nullptr || count <= 0) return TVX_FAIL(kErrParam, nullptr, RpModel{});
    const RpConfig &c = profile->config;
    Matrix all;
    try {
        enrollmentFeatures(profile, samples, count, all);
    } catch (const std::bad_alloc &) {
        return TVX_FAIL(kErrMemory, nullptr, RpModel{});
    }
    // Counts the rows of the simulated copies too: 30 clean speech frames with four copies of 30
    // each give 150 rows, enough for 128 codewords though the clean speech alone is not.
    if (all.rows < c.codebookSize) return TVX_FAIL(kErrModelConstruct, nullptr, RpModel{});
    return trainModel(c, all);
}

// Passing this set to rpTrain with the same profile trains on the same rows as rpEnroll, because
// floats widened to doubles convert back unchanged.
FVectorSet rpExtractEnrollment(RpProfile profile, const double *samples, int count) {
    if (profile == nullptr || samples == nullptr || count <= 0) return TVX_FAIL(kErrParam, nullptr, FVectorSet{});
    Matrix all;
    try {
        enrollmentFeatures(profile, samples, count, all);
    } catch (const std::bad_alloc &) {
        return TVX_FAIL(kErrMemory, nullptr, FVectorSet{});
    }
    FVectorSet set = toSet(all);
    return set != nullptr ? set : TVX_FAIL(kErrMemory, nullptr, FVectorSet{});
}

// The vector size is checked before toMatrix, which relies on it.
RpModel rpTrain(RpProfile profile, FVectorSet vectors) {
    if (profile == nullptr || vectors == nullptr || fvsGetVectorSize(vectors) != featureDim(profile->config))
        return TVX_FAIL(kErrParam, nullptr, RpModel{});
    Matrix m;
    try {
        toMatrix(vectors, featureDim(profile->config), m);
    } catch (const std::bad_alloc &) {
        return TVX_FAIL(kErrMemory, nullptr, RpModel{});
    }
    if (m.rows < profile->config.codebookSize) return TVX_FAIL(kErrModelConstruct, nullptr, RpModel{});
    return trainModel(profile->config, m);
}

void rpDestroyModel(RpModel model) { delete model; }

// Goes through codewords() to get plain rows, as saving does, instead of reading the codebook's
// stored words directly.
FVectorSet rpGetCodebook(RpModel model) {
    if (model == nullptr) return TVX_FAIL(kErrParam, nullptr, FVectorSet{});
    Matrix m;
    m.rows = model->codebook.size;
    m.dim = model->codebook.dim;
    m.data = model->codebook.codewords();
    FVectorSet set = toSet(m);
    if (set == nullptr) return TVX_FAIL(kErrMemory, nullptr, FVectorSet{});
    return set;
}

double rpScore(RpProfile profile, RpModel model, FVectorSet vectors) {
    double score = -1.0;
    // -1.0 stands for every failure; the error has already been reported by rpScoreModels.
    if (rpScoreModels(profile, &model, 1, vectors, &score) != 1) return -1.0;
    return score;
}

int rpScoreModels(RpProfile profile, const RpModel *models, int count, FVectorSet vectors, double *scores) {
    if (scores == nullptr) return TVX_FAIL(kErrParam, nullptr, -1);
    return scoreModels(profile, models, count, vectors, scores, nullptr);
}

int rpScoreModelsLog(RpProfile profile, const RpModel *models, int count, FVectorSet vectors, double *logScores) {
    if (logScores == nullptr) return TVX_FAIL(kErrParam, nullptr, -1);
    return scoreModels(profile, models, count, vectors, nullptr, logScores);
}

int tarvex::robust::scoreModels(RpProfile profile, const RpModel *models, int count, FVectorSet vectors,
                                double *scores, double *logScores) {
    if (profile == nullptr || models == nullptr || count < 0 || vectors == nullptr ||
        (scores == nullptr && logScores == nullptr))
        return TVX_FAIL(kErrParam, nullptr, -1);
    const int dim = featureDim(profile->config);
    if (fvsGetVectorSize(vectors) != dim || fvsGetSize(vectors) < 1) return TVX_FAIL(kErrParam, nullptr, -1);
    for (int i = 0; i < count; ++i)
        if (models[i] == nullptr || !sameFeatures(models[i]->config, profile->config) ||
            models[i]->codebook.dim != dim)
            return TVX_FAIL(kErrParam, nullptr, -1);
    try {
        toMatrix(vectors, dim, profile->work);
    } catch (const std::bad_alloc &) {
        return TVX_FAIL(kErrMemory, nullptr, -1);
    }
    const Matrix &m = profile->work;
    const double trim = profile->config.scoreTrim;
    const int kept = std::max(1, m.rows - static_cast<int>(trim * m.rows));
    try {
        std::vector<float> &norms = profile->rowNorms;
        squaredNorms(m, norms);
        for (int i = 0; i < count; ++i) {
            if (kept == m.rows && logScores == nullptr) {
                scores[i] = sumMinDistances(models[i]->codebook, m, norms.data()) / m.rows;
                continue;
            }
            if (kept == m.rows || scores == nullptr) {
                double sum = 0.0, logSum = 0.0;
                sumMinDistances(models[i]->codebook, m, sum, logSum, norms.data());
                if (scores != nullptr) scores[i] = sum / m.rows;
                logScores[i] = logSum / m.rows;
                continue;
            }
            std::vector<float> &d = profile->distances;
            minDistances(models[i]->codebook, m, d);
            if (logScores != nullptr) {
                LogDistanceSum logSum;
                for (float v : d) logSum.add(v);
                logScores[i] = logSum.decibels() / m.rows;
            }
            scores[i] = scoreOfDistances(d, trim);
        }
    } catch (const std::bad_alloc &) {
        return TVX_FAIL(kErrMemory, nullptr, -1);
    }
    return count;
}

// The summary is not stored, since rpLoadModel rebuilds it from the codewords.
int rpSaveModel(RpModel model, const char *path) {
    if (model == nullptr || path == nullptr) return TVX_FAIL(kErrParam, nullptr, 0);
    std::string text = headerLine(model->config, model->codebook.size, model->codebook.dim);
    text += '\n';
    appendCodewords(text, model->codebook);
    return writeWholeFile(path, text) ? 1 : 0;
}

RpModel rpLoadModel(RpProfile profile, const char *path) {
    if (profile == nullptr || path == nullptr) return TVX_FAIL(kErrParam, nullptr, RpModel{});
    std::FILE *f = std::fopen(path, "rb");
    if (f == nullptr) return TVX_FAIL(kErrOpenFile, path, RpModel{});
    std::string line;
    RpConfig c;
    int codewords = 0, dim = 0;
    readFirstLine(f, line);
    if (!parseHeader(line, c, codewords, dim) || !sameFeatures(c, profile->config)) {
        std::fclose(f);
        return TVX_FAIL(kErrFileFormat, path, RpModel{});
    }
    RpModel m = new (std::nothrow) RpModelRec;
    if (m == nullptr) {
        std::fclose(f);
        return TVX_FAIL(kErrMemory, nullptr, RpModel{});
    }
    m->config = profile->config;
    m->config.codebookSize = codewords;
    std::string rest;
    char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) rest.append(chunk, got);
    std::fclose(f);
    Codebook &cb = m->codebook;
    cb.dim = dim;
    cb.size = codewords;
    cb.words.reserve(static_cast<size_t>(codewords) * dim);
    const bool ok = parseFloats(rest.data(), rest.data() + rest.size(), cb.words);
    if (!ok || cb.words.size() != static_cast<size_t>(codewords) * dim) {
        delete m;
        return TVX_FAIL(kErrFileFormat, path, RpModel{});
    }
    try {
        cb.finish();
        summarise(cb, kSummarySize, m->summary);
    } catch (const std::bad_alloc &) {
        delete m;
        return TVX_FAIL(kErrMemory, nullptr, RpModel{});
    }
    return m;
}

int rpFileProfile(const char *path) {
    if (path == nullptr) return TVX_FAIL(kErrParam, nullptr, 0);
    std::FILE *f = std::fopen(path, "rb");
    if (f == nullptr) return TVX_FAIL(kErrOpenFile, path, 0);
    std::string line;
    readFirstLine(f, line);
    std::fclose(f);
    // sizeof counts the terminating zero, hence the minus 1. Once a file starts with this marker
    // it is judged as a robust model alone: a bad first line is an error, not a reason to try the
    // classic reader.
    if (line.compare(0, sizeof kMagic - 1, kMagic) == 0) {
        RpConfig c;
        int codewords, dim;
        if (parseHeader(line, c, codewords, dim)) return RP_PROFILE_ROBUST;
        return TVX_FAIL(kErrFileFormat, path, 0);
    }
    // A classic model file is a vector set; let its reader decide (it reports
    // its own failure first).
    FVectorSet set = fvsLoad(path);
    // The loaded set served only as a test of the format and is released again below.
    if (set == nullptr) return TVX_FAIL(kErrFileFormat, path, 0);
    fvsDestroy(set);
    return RP_PROFILE_CLASSIC;
}

const char *rpProfileName(int profile) {
    switch (profile) {
    case RP_PROFILE_CLASSIC: return kClassicName;
    case RP_PROFILE_ROBUST: return kRobustName;
    default: return nullptr;
    }
}

int rpProfileFromName(const char *name) {
    if (name == nullptr) return 0;
    if (std::strcmp(name, kClassicName) == 0) return RP_PROFILE_CLASSIC;
    if (std::strcmp(name, kRobustName) == 0) return RP_PROFILE_ROBUST;
    return 0;
}

int rpDbGetProfile(SpeakerDb db) {
    // Probing the first field tells a missing record (0) apart from a record without a fourth
    // field, which counts as classic.
    if (sdbGetTextValue(db, 1) == nullptr) return tarvex::refuse(kErrParam, "no current record"), 0;
    const char *field = sdbGetTextValue(db, 4);
    // Only "robust" names the robust profile; an empty or missing field is
    // classic, and so is any other text, which records of the classic path
    // may carry (their fourth field is kept as it is).
    if (field != nullptr && std::strcmp(field, kRobustName) == 0) return RP_PROFILE_ROBUST;
    return RP_PROFILE_CLASSIC;
}

int rpDbSetProfile(SpeakerDb db, int profile) {
    if (db == nullptr || (profile != RP_PROFILE_CLASSIC && profile != RP_PROFILE_ROBUST))
        return TVX_FAIL(kErrParam, nullptr, 0);
    // Classic is stored as an empty text, which rpDbGetProfile reads back as classic. The
    // database's own result is passed on, so its refusals come back without a report from here.
    return sdbSetTextValue(db, 4, profile == RP_PROFILE_ROBUST ? kRobustName : "");
}
