// Gaussian mixture models: background training by EM with splitting, MAP
// adaptation of the means, and top-component log-likelihood-ratio scoring.
#include "gmm/gmm.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "cohort/thresholdtable.h"
#include "errors/report.h"
#include "platform/datafiles.h"
#include "robust/rpinternal.h"

using namespace tarvex;
using tarvex::robust::Matrix;

// Trains, adapts, stores and scores diagonal-covariance Gaussian mixtures. Training starts from
// one Gaussian over the sampled frames and alternates split with rounds of emStep up to the
// configured size; adaptation moves a copy of the means towards one speaker's frames. Both kinds
// of model share this record, and a speaker's leaves weight and var empty, so its background must
// be at hand in prepare and in scoring. prepare has to run after a change of weights, means or
// variances and before componentLogLikelihoods or scoreWithTop reads the derived arrays.
// backgroundHash ties a speaker to its background.
struct GmmModelRec {
    bool background = true;
    int k = 0, dim = 0;
    GmmConfig config{};
    std::string profileLine;     // the feature profile's model line
    uint64_t backgroundHash = 0;  // of the background (its own, for one)
    std::vector<float> weight;    // k (background only)
    std::vector<float> mean;      // k x dim
    std::vector<float> var;       // k x dim (background only)
    // Scoring form, made from the above (prepare): a background's precision
    // p = 1 / var and mean x p; per component log w - 0.5 sum log(2 pi var),
    // less 0.5 sum mean^2 p for a background.
    std::vector<float> prec, meanPrec;
    std::vector<double> constant;
    ThresholdTables thresholds;  // identify, verify (background only)
    void prepare(const GmmModelRec *bg);
};

namespace {

constexpr double kLog2Pi = 1.8378770664093453;
// With the default 256 components, training needs at least 1024 frames, counted over all sets
// before any are left out.
constexpr int kMinFramesPerComponent = 4;

// The component count must be a power of two because training only doubles it: 256 & 255 is 0 and
// passes, 96 & 95 is 64 and fails. Comparisons with NaN are false, so a NaN floor or relevance is
// refused as well.
bool validConfig(const GmmConfig &c) {
    return c.components >= 1 && (c.components & (c.components - 1)) == 0 && c.components <= 65536 &&
           c.iterations >= 1 && c.maxFrames >= 1 && c.varianceFloor > 0 && c.varianceFloor < 1 && c.relevance > 0 &&
           c.top >= 1;
}

uint64_t fnv1a(const void *data, size_t n, uint64_t h = 1469598103934665603ull) {
    const auto *p = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// Chains the four parts into one value by passing each result on as the next start. Thresholds,
// relevance and top are left out, so changing them does not cut speaker models off from their
// background; changing one bit of a weight, mean or variance normally does.
uint64_t hashOf(const GmmModelRec &m) {
    uint64_t h = fnv1a(m.profileLine.data(), m.profileLine.size());
    h = fnv1a(m.weight.data(), m.weight.size() * sizeof(float), h);
    h = fnv1a(m.mean.data(), m.mean.size() * sizeof(float), h);
    return fnv1a(m.var.data(), m.var.size() * sizeof(float), h);
}

// Log-likelihood of each component (weight included) for one frame.
void componentLogLikelihoods(const GmmModelRec &m, const float *x, double *out) {
    const int d = m.dim;
    for (int c = 0; c < m.k; ++c) {
        const float *p = m.prec.data() + static_cast<size_t>(c) * d;
        const float *mp = m.meanPrec.data() + static_cast<size_t>(c) * d;
        float a = 0.0f, b = 0.0f;
        for (int j = 0; j < d; ++j) {
            a += x[j] * mp[j];
            b += x[j] * x[j] * p[j];
        }
        // The squared distance is multiplied out, -(x - mean)^2 p / 2 = x mean p - x^2 p / 2 -
        // mean^2 p / 2, and the last term is already inside the constant. This holds only for a
        // background, whose prec and meanPrec are filled.
        out[c] = m.constant[c] + a - 0.5 * b;
    }
}

// Takes the largest term out before exponentiating, since exp of a large negative log-likelihood
// underflows to 0. For {-1000, -1000} the sum is 1 + 1 = 2 and the result -1000 + 0.693 =
// -999.307, where exp(-1000) alone would give 0.
double logSumExp(const double *v, int n) {
    double top = -std::numeric_limits<double>::infinity();
    for (int i = 0; i < n; ++i) top = std::max(top, v[i]);
    // With no terms, or with only minus infinity, there is nothing finite to subtract, so the
    // maximum itself is the answer.
    if (!std::isfinite(top)) return top;
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += std::exp(v[i] - top);
    return top + std::log(s);
}

// The frames' statistics over the model's components: each component's
// share of the frames (n), and the sums of its frames (sx) and, unless null,
// of their squares (sxx), each frame weighted by that share. Returns the
// mean log-likelihood per frame.
double accumulate(const GmmModelRec &m, const Matrix &data, std::vector<double> &n, std::vector<double> &sx,
                  std::vector<double> *sxx) {
    const int k = m.k, d = m.dim;
    n.assign(k, 0.0);
    sx.assign(static_cast<size_t>(k) * d, 0.0);
    if (sxx != nullptr) sxx->assign(static_cast<size_t>(k) * d, 0.0);
    std::vector<double> ll(k);
    double total = 0.0;
    for (int t = 0; t < data.rows; ++t) {
        const float *x = data.row(t);
        componentLogLikelihoods(m, x, ll.data());
        const double lse = logSumExp(ll.data(), k);
        total += lse;
        for (int c = 0; c < k; ++c) {
            const double g = std::exp(ll[c] - lse);
            if (g < 1e-6) continue;
            n[c] += g;
            double *a = sx.data() + static_cast<size_t>(c) * d;
            for (int j = 0; j < d; ++j) a[j] += g * x[j];
            if (sxx != nullptr) {
                double *b = sxx->data() + static_cast<size_t>(c) * d;
                for (int j = 0; j < d; ++j) b[j] += g * x[j] * x[j];
            }
        }
    }
    return data.rows > 0 ? total / data.rows : 0.0;
}

// One EM pass over the frames; returns the mean log-likelihood per frame.
double emStep(GmmModelRec &m, const Matrix &data, const std::vector<float> &floor) {
    const int k = m.k, d = m.dim;
    m.prepare(nullptr);
    std::vector<double> n, sx, sxx;
    const double meanLL = accumulate(m, data, n, sx, &sxx);
    for (int c = 0; c < k; ++c) {
        // A component that lost its frames keeps its place, with little weight.
        if (n[c] < 1e-3) {
            m.weight[c] = 1e-6f;
            continue;
        }
        m.weight[c] = static_cast<float>(n[c] / data.rows);
        for (int j = 0; j < d; ++j) {
            const size_t i = static_cast<size_t>(c) * d + j;
            const double mu = sx[i] / n[c];
            m.mean[i] = static_cast<float>(mu);
            m.var[i] = static_cast<float>(std::max<double>(sxx[i] / n[c] - mu * mu, floor[j]));
        }
    }
    double ws = 0.0;
    for (float w : m.weight) ws += w;
    for (float &w : m.weight) w = static_cast<float>(w / ws);
    return meanLL;
}

// Doubles the components: each becomes two, their means moved apart by 0.2
// standard deviations along every dimension.
void split(GmmModelRec &m) {
    const int k = m.k, d = m.dim;
    std::vector<float> w(2 * k), mu(static_cast<size_t>(2) * k * d), v(static_cast<size_t>(2) * k * d);
    for (int c = 0; c < k; ++c)
        for (int h = 0; h < 2; ++h) {
            // Component c becomes 2c and 2c + 1, so the total weight is unchanged and the children
            // of one parent lie side by side.
            const int o = 2 * c + h;
            w[o] = m.weight[c] / 2;
            for (int j = 0; j < d; ++j) {
                const size_t src = static_cast<size_t>(c) * d + j, dst = static_cast<size_t>(o) * d + j;
                const float sd = std::sqrt(m.var[src]);
                mu[dst] = m.mean[src] + (h == 0 ? -0.2f : 0.2f) * sd;
                v[dst] = m.var[src];
            }
        }
    m.k = 2 * k;
    m.weight.swap(w);
    m.mean.swap(mu);
    m.var.swap(v);
}

// Which background components to evaluate for each frame, and the
// background's own log-likelihood of the frame over them.
struct FrameTop {
    // Each frame owns a run of min(top, k) entries, best component first. selectTop and
    // scoreWithTop both work that width out from the background's configuration, so the two must
    // stay in step.
    std::vector<int> index;    // frames x top
    std::vector<double> bgLL;  // frames
};

// Evaluates every background component for each frame and keeps the best few. This is the costly
// part of scoring and depends on the background and the test alone, so gmmScoreModels does it once
// for all speakers.
void selectTop(const GmmModelRec &bg, const std::vector<float> &rows, int frames, FrameTop &out) {
    const int top = std::min(bg.config.top, bg.k), d = bg.dim;
    out.index.resize(static_cast<size_t>(frames) * top);
    out.bgLL.resize(frames);
    std::vector<double> ll(bg.k), s(top);
    std::vector<int> order(bg.k);
    for (int t = 0; t < frames; ++t) {
        componentLogLikelihoods(bg, rows.data() + static_cast<size_t>(t) * d, ll.data());
        for (int c = 0; c < bg.k; ++c) order[c] = c;
        std::partial_sort(order.begin(), order.begin() + top, order.end(),
                          [&](int a, int b) { return ll[a] > ll[b] || (ll[a] == ll[b] && a < b); });
        for (int i = 0; i < top; ++i) {
            out.index[static_cast<size_t>(t) * top + i] = order[i];
            s[i] = ll[order[i]];
        }
        // Summed over the chosen components only, the same set scoreWithTop uses for the speaker,
        // so the ratio compares like with like.
        out.bgLL[t] = logSumExp(s.data(), top);
    }
}

// The speaker's score over the selected components (negated mean ratio).
double scoreWithTop(const GmmModelRec &bg, const GmmModelRec &spk, const std::vector<float> &rows, int frames,
                    const FrameTop &ft) {
    const int top = std::min(bg.config.top, bg.k), d = bg.dim;
    double sum = 0.0;
    std::vector<double> s(top);
    for (int t = 0; t < frames; ++t) {
        const float *x = rows.data() + static_cast<size_t>(t) * d;
        for (int i = 0; i < top; ++i) {
            const int c = ft.index[static_cast<size_t>(t) * top + i];
            const float *p = bg.prec.data() + static_cast<size_t>(c) * d;
            const float *mu = spk.mean.data() + static_cast<size_t>(c) * d;
            float q = 0.0f;
            for (int j = 0; j < d; ++j) {
                const float e = x[j] - mu[j];
                q += e * e * p[j];
            }
            // The distance is worked out whole here, so the speaker's constant must not contain
            // the mean's term; prepare leaves it out when given a background.
            s[i] = spk.constant[c] - 0.5 * q;
        }
        sum += logSumExp(s.data(), top) - ft.bgLL[t];
    }
    return -sum / frames;
}

// The model line of the profile's feature parameters.
std::string profileLineOf(RpProfile profile) {
    RpConfig c;
    rpGetConfig(profile, &c);
    return robust::profileLine(c);
}

// The value of key=VALUE in a header line; empty when absent.
std::string field(const std::string &line, const std::string &key) {
    // The leading space and the equals sign make the key match whole: looking up dim in "
    // components=256 dim=40 relevance=16" gives 40, and a longer key that ends in dim is not
    // mistaken for it.
    const std::string k = " " + key + "=";
    const size_t p = line.find(k);
    if (p == std::string::npos) return {};
    const size_t s = p + k.size(), e = line.find(' ', s);
    return line.substr(s, e == std::string::npos ? std::string::npos : e - s);
}

}  // namespace

// Given null, the model is its own reference and must have weights and variances; given a
// background, only constant is filled, from the speaker's means and the background's weights and
// variances. The background must have at least as many components as the model, and the same
// dimension.
void GmmModelRec::prepare(const GmmModelRec *bg) {
    // A speaker model needs only its constants: scoreWithTop takes the
    // precisions from the background.
    const GmmModelRec &ref = bg != nullptr ? *bg : *this;
    if (bg == nullptr) {
        const size_t n = static_cast<size_t>(k) * dim;
        prec.resize(n);
        meanPrec.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const double p = 1.0 / var[i];
            prec[i] = static_cast<float>(p);
            meanPrec[i] = static_cast<float>(mean[i] * p);
        }
    }
    constant.assign(k, 0.0);
    for (int c = 0; c < k; ++c) {
        double logDet = 0.0, m2 = 0.0;
        for (int j = 0; j < dim; ++j) {
            const size_t i = static_cast<size_t>(c) * dim + j;
            logDet += std::log(ref.var[i]);
            m2 += static_cast<double>(mean[i]) * mean[i] * (1.0 / ref.var[i]);
        }
        // The lower bound on the weight keeps the logarithm finite should a weight be 0.
        constant[c] = std::log(std::max(ref.weight[c], 1e-30f)) - 0.5 * (dim * kLog2Pi + logDet);
        // componentLogLikelihoods adds x.meanPrec - 0.5 x^2.prec, so the
        // mean's own term belongs to a background's constant; scoreWithTop
        // works out (x - mean)^2 whole.
        if (bg == nullptr) constant[c] -= 0.5 * m2;
    }
}

GmmConfig gmmDefaultConfig(void) {
    GmmConfig c;
    c.components = 256;
    c.iterations = 5;
    c.maxFrames = 300000;
    c.varianceFloor = 0.01;
    c.relevance = 16.0;
    c.top = 5;
    return c;
}

// Grows the model from a single Gaussian: 256 components take 8 doublings, with the default 5
// passes at each size and 10 at the last, 45 in all. With 1 component the loop never runs and the
// result is the plain mean and variance of the sampled frames.
GmmModel gmmTrainBackground(RpProfile profile, const FVectorSet *sets, int count, const GmmConfig *config) {
    const GmmConfig c = config != nullptr ? *config : gmmDefaultConfig();
    if (profile == nullptr || sets == nullptr || count < 1 || !validConfig(c))
        return TVX_FAIL(kErrParam, nullptr, GmmModel{});
    const int d = rpGetDimension(profile);
    long total = 0;
    for (int i = 0; i < count; ++i) {
        // All sets are checked before any work, since the later loops read d values from every
        // vector.
        if (sets[i] == nullptr || fvsGetVectorSize(sets[i]) != d) return TVX_FAIL(kErrParam, nullptr, GmmModel{});
        total += fvsGetSize(sets[i]);
    }
    if (total < static_cast<long>(kMinFramesPerComponent) * c.components)
        return TVX_FAIL(kErrModelConstruct, nullptr, GmmModel{});
    GmmModelRec *m = nullptr;
    try {
        // Every step-th frame of all the sets, so that each voice counts by
        // its share of the frames.
        const double step = std::max(1.0, static_cast<double>(total) / c.maxFrames);
        Matrix data;
        data.dim = d;
        double next = 0.0;
        long seen = 0;
        // The running frame number carries on from set to set and also counts the skipped frames.
        // Vectors in a set are numbered from 1.
        for (int i = 0; i < count; ++i)
            for (int r = 1; r <= fvsGetSize(sets[i]); ++r, ++seen) {
                if (seen < next) continue;
                next += step;
                const double *v = fvsGetVector(sets[i], r);
                for (int j = 0; j < d; ++j) data.data.push_back(static_cast<float>(v[j]));
                ++data.rows;
            }
        std::vector<double> mu(d, 0.0), var(d, 0.0);
        for (int t = 0; t < data.rows; ++t)
            for (int j = 0; j < d; ++j) mu[j] += data.row(t)[j];
        for (double &v : mu) v /= data.rows;
        for (int t = 0; t < data.rows; ++t)
            for (int j = 0; j < d; ++j) var[j] += (data.row(t)[j] - mu[j]) * (data.row(t)[j] - mu[j]);
        std::vector<float> floor(d);
        m = new GmmModelRec;
        m->config = c;
        m->dim = d;
        m->k = 1;
        m->profileLine = profileLineOf(profile);
        m->weight = {1.0f};
        for (int j = 0; j < d; ++j) {
            // A dimension that never changes would have variance 0, which prepare divides by and
            // takes the logarithm of.
            var[j] = std::max(var[j] / data.rows, 1e-6);
            // The floor is fixed from the data's overall variance before splitting: variance 4
            // with the default 0.01 lets no component go below 0.04 in that dimension.
            floor[j] = static_cast<float>(var[j] * c.varianceFloor);
            m->mean.push_back(static_cast<float>(mu[j]));
            m->var.push_back(static_cast<float>(var[j]));
        }
        while (m->k < c.components) {
            split(*m);
            const int iterations = m->k == c.components ? 2 * c.iterations : c.iterations;
            for (int it = 0; it < iterations; ++it) emStep(*m, data, floor);
        }
        // emStep prepares before it updates, so after the last pass the derived arrays lag one
        // step behind the parameters.
        m->prepare(nullptr);
        m->backgroundHash = hashOf(*m);
    } catch (const std::bad_alloc &) {
        delete m;
        return TVX_FAIL(kErrMemory, nullptr, GmmModel{});
    }
    return m;
}

GmmModel gmmAdapt(GmmModel bg, FVectorSet vectors) {
    if (bg == nullptr || vectors == nullptr || !bg->background || fvsGetVectorSize(vectors) != bg->dim)
        return TVX_FAIL(kErrParam, nullptr, GmmModel{});
    const int frames = fvsGetSize(vectors), k = bg->k, d = bg->dim;
    if (frames < 1) return TVX_FAIL(kErrModelConstruct, nullptr, GmmModel{});
    GmmModelRec *m = nullptr;
    try {
        Matrix data;
        robust::toMatrix(vectors, d, data);
        std::vector<double> n, sx;
        accumulate(*bg, data, n, sx, nullptr);
        m = new GmmModelRec;
        m->background = false;
        m->k = k;
        m->dim = d;
        m->config = bg->config;
        m->profileLine = bg->profileLine;
        m->backgroundHash = bg->backgroundHash;
        m->mean.resize(static_cast<size_t>(k) * d);
        for (int c = 0; c < k; ++c) {
            const double a = n[c] / (n[c] + bg->config.relevance);
            for (int j = 0; j < d; ++j) {
                const size_t i = static_cast<size_t>(c) * d + j;
                const double e = n[c] > 0 ? sx[i] / n[c] : bg->mean[i];
                m->mean[i] = static_cast<float>(a * e + (1.0 - a) * bg->mean[i]);
            }
        }
        m->prepare(bg);
    } catch (const std::bad_alloc &) {
        delete m;
        return TVX_FAIL(kErrMemory, nullptr, GmmModel{});
    }
    return m;
}

void gmmDestroy(GmmModel model) { delete model; }

int gmmIsBackground(GmmModel model) {
    if (model == nullptr) return TVX_FAIL(kErrParam, nullptr, -1);
    return model->background ? 1 : 0;
}

int gmmGetComponents(GmmModel model) {
    if (model == nullptr) return TVX_FAIL(kErrParam, nullptr, -1);
    return model->k;
}

int gmmGetDimension(GmmModel model) {
    if (model == nullptr) return TVX_FAIL(kErrParam, nullptr, -1);
    return model->dim;
}

// For a background read from a file, iterations, maxFrames and varianceFloor are the defaults,
// because the file does not hold them.
int gmmGetConfig(GmmModel bg, GmmConfig *config) {
    if (bg == nullptr || config == nullptr) return TVX_FAIL(kErrParam, nullptr, 0);
    *config = bg->config;
    return 1;
}

int gmmScoreModels(GmmModel bg, const GmmModel *speakers, int count, FVectorSet vectors, double *scores) {
    if (bg == nullptr || !bg->background || speakers == nullptr || count < 0 || vectors == nullptr ||
        scores == nullptr || fvsGetVectorSize(vectors) != bg->dim || fvsGetSize(vectors) < 1)
        return TVX_FAIL(kErrParam, nullptr, -1);
    // Every speaker is checked before the first score is written, so a refused call leaves the
    // scores untouched.
    for (int i = 0; i < count; ++i)
        if (speakers[i] == nullptr || speakers[i]->background || speakers[i]->backgroundHash != bg->backgroundHash)
            return TVX_FAIL(kErrParam, nullptr, -1);
    try {
        Matrix data;
        robust::toMatrix(vectors, bg->dim, data);
        const std::vector<float> &rows = data.data;
        const int frames = fvsGetSize(vectors);
        FrameTop ft;
        selectTop(*bg, rows, frames, ft);
        for (int i = 0; i < count; ++i) scores[i] = scoreWithTop(*bg, *speakers[i], rows, frames, ft);
    } catch (const std::bad_alloc &) {
        return TVX_FAIL(kErrMemory, nullptr, -1);
    }
    return count;
}

double gmmScore(GmmModel bg, GmmModel speaker, FVectorSet vectors) {
    double s;
    // The failure has been reported inside gmmScoreModels, so NaN is returned without a second
    // report.
    if (gmmScoreModels(bg, &speaker, 1, vectors, &s) != 1) return std::numeric_limits<double>::quiet_NaN();
    return s;
}

int gmmSave(GmmModel m, const char *path) {
    if (m == nullptr || path == nullptr) return TVX_FAIL(kErrParam, nullptr, 0);
    std::string text;
    try {
        char head[200];
        if (m->background) {
            std::string r;
            robust::appendNumber(r, m->config.relevance);
            std::snprintf(head, sizeof head, "#tarvex-gmm background 1 components=%d dim=%d relevance=%s top=%d\n",
                          m->k, m->dim, r.c_str(), m->config.top);
        } else {
            char hex[17];
            // Writes the hash from its highest four bits down, leading zeros included, because
            // loadModel insists on exactly 16 digits.
            for (int i = 0; i < 16; ++i) hex[i] = "0123456789abcdef"[(m->backgroundHash >> (60 - 4 * i)) & 0xF];
            hex[16] = '\0';
            std::snprintf(head, sizeof head, "#tarvex-gmm speaker 1 components=%d dim=%d background=%s\n", m->k,
                          m->dim, hex);
        }
        text = head;
        text += m->profileLine;
        text += '\n';
        // Thresholds must come before the numbers: loadModel reads them there and takes everything
        // after them as model values.
        if (m->background) appendThresholdLines(text, m->thresholds);
        for (int c = 0; c < m->k; ++c) {
            std::string line;
            if (m->background) {
                robust::appendNumber(line, m->weight[c]);
                line += ' ';
            }
            for (int j = 0; j < m->dim; ++j) {
                if (j > 0) line += ' ';
                robust::appendNumber(line, m->mean[static_cast<size_t>(c) * m->dim + j]);
            }
            if (m->background)
                for (int j = 0; j < m->dim; ++j) {
                    line += ' ';
                    robust::appendNumber(line, m->var[static_cast<size_t>(c) * m->dim + j]);
                }
            text += line;
            text += '\n';
        }
    } catch (const std::bad_alloc &) {
        return TVX_FAIL(kErrMemory, nullptr, 0);
    }
    return writeWholeFile(path, text) ? 1 : 0;
}

namespace {

// Reads the two header lines and the numbers of a model file; null after the
// report.
GmmModelRec *loadModel(const char *path, const std::string &profileLine, bool background) {
    std::string text;
    if (const int code = readDataFile(path, text); code != 0) return TVX_FAIL(code, path, nullptr);
    TextLines lines(text);
    std::string head, prof, line;
    const std::string kind = background ? "#tarvex-gmm background 1 " : "#tarvex-gmm speaker 1 ";
    int k = 0, d = 0;
    if (!lines.next(head) || head.rfind(kind, 0) != 0 || !lines.next(prof) || prof != profileLine ||
        !robust::parseInt(field(head, "components"), k) || !robust::parseInt(field(head, "dim"), d) || k < 1 || d < 1 || k > 65536 ||
        d > 4096)
        return TVX_FAIL(kErrFileFormat, path, nullptr);
    auto *m = new GmmModelRec;
    // Threshold lines (a background's) come before the numbers.
    size_t pos = lines.position();
    while (background && text.compare(pos, 10, "threshold,") == 0) {
        lines.next(line);
        if (!parseThresholdLine(line, m->thresholds)) {
            delete m;
            return TVX_FAIL(kErrFileFormat, path, nullptr);
        }
        pos = lines.position();
    }
    m->background = background;
    m->k = k;
    m->dim = d;
    m->profileLine = profileLine;
    std::vector<float> v;
    const size_t perRow = background ? 1 + 2 * static_cast<size_t>(d) : static_cast<size_t>(d);
    v.reserve(perRow * k);
    bool ok = robust::parseFloats(text.data() + pos, text.data() + text.size(), v) && v.size() == perRow * k;
    if (ok && background) {
        m->config = gmmDefaultConfig();
        m->config.components = k;
        double r = 0;
        ok = robust::parseNumber(field(head, "relevance"), r) && r > 0 &&
             robust::parseInt(field(head, "top"), m->config.top) && m->config.top >= 1;
        m->config.relevance = r;
        for (int c = 0; ok && c < k; ++c) {
            const float *row = v.data() + perRow * c;
            if (!(row[0] > 0)) ok = false;
            m->weight.push_back(row[0]);
            for (int j = 0; j < d; ++j) m->mean.push_back(row[1 + j]);
            for (int j = 0; j < d; ++j) {
                if (!(row[1 + d + j] > 0)) ok = false;
                m->var.push_back(row[1 + d + j]);
            }
        }
        if (ok) {
            m->prepare(nullptr);
            m->backgroundHash = hashOf(*m);
        }
    } else if (ok) {
        m->mean = std::move(v);
        unsigned long long h = 0;
        const std::string hex = field(head, "background");
        auto res = std::from_chars(hex.data(), hex.data() + hex.size(), h, 16);
        ok = hex.size() == 16 && res.ec == std::errc() && res.ptr == hex.data() + hex.size();
        m->backgroundHash = h;
    }
    if (!ok) {
        delete m;
        return TVX_FAIL(kErrFileFormat, path, nullptr);
    }
    return m;
}

}  // namespace

GmmModel gmmLoadBackground(RpProfile profile, const char *path) {
    if (profile == nullptr || path == nullptr) return TVX_FAIL(kErrParam, nullptr, GmmModel{});
    try {
        return loadModel(path, profileLineOf(profile), true);
    } catch (const std::bad_alloc &) {
        return TVX_FAIL(kErrMemory, nullptr, GmmModel{});
    }
}

GmmModel gmmLoadSpeaker(GmmModel bg, const char *path) {
    if (bg == nullptr || !bg->background || path == nullptr) return TVX_FAIL(kErrParam, nullptr, GmmModel{});
    GmmModelRec *m = nullptr;
    try {
        m = loadModel(path, bg->profileLine, false);
        // loadModel has already reported why, so no second report is made.
        if (m == nullptr) return nullptr;
        // Besides the hash, the sizes must agree, because prepare indexes the background's
        // variances by the speaker's own k and dim.
        if (m->backgroundHash != bg->backgroundHash || m->k != bg->k || m->dim != bg->dim) {
            delete m;
            return TVX_FAIL(kErrFileFormat, path, GmmModel{});
        }
        m->config = bg->config;
        m->prepare(bg);
    } catch (const std::bad_alloc &) {
        delete m;
        return TVX_FAIL(kErrMemory, nullptr, GmmModel{});
    }
    return m;
}

namespace {
const char kBackgroundFile[] = "gmm.background";
const char kBackgroundVariable[] = "TARVEX_BACKGROUND";
bool validKind(int kind) { return kind == GMM_IDENTIFY || kind == GMM_VERIFY; }
const double kNaN = std::numeric_limits<double>::quiet_NaN();
}  // namespace

GmmModel gmmOpenDefault(RpProfile profile) {
    if (profile == nullptr) return TVX_FAIL(kErrParam, nullptr, GmmModel{});
    const std::vector<std::string> places = dataFileCandidates(kBackgroundFile, kBackgroundVariable);
    // The first place that has a file decides: if that file fails to load, the result is null and
    // later places are not tried.
    for (const std::string &p : places)
        if (fileExists(p)) return gmmLoadBackground(profile, p.c_str());
    return TVX_FAIL(kErrOpenFile, places.empty() ? kBackgroundFile : places.back().c_str(), GmmModel{});
}

const char *gmmDefaultPath(void) {
    // Each thread has its own string, so the returned pointer holds until the same thread next
    // finds a path, or ends.
    static thread_local std::string found;
    for (const std::string &p : dataFileCandidates(kBackgroundFile, kBackgroundVariable))
        if (fileExists(p)) {
            found = p;
            return found.c_str();
        }
    return nullptr;
}

double gmmThreshold(GmmModel bg, int kind, double seconds) {
    if (bg == nullptr || !bg->background || !validKind(kind) || !std::isfinite(seconds))
        return TVX_FAIL(kErrParam, nullptr, kNaN);
    // The kinds count from 1 and the tables from 0: GMM_IDENTIFY reads table 0, GMM_VERIFY table
    // 1.
    const ThresholdTable &t = bg->thresholds[kind - 1];
    if (t.empty()) return TVX_FAIL(kErrFileFormat, nullptr, kNaN);
    return thresholdAt(t, seconds);
}

// Changes the model in place without a lock, so it must not run while another thread reads or sets
// this model's thresholds. The change lasts only in memory until gmmSave writes it.
int gmmSetThreshold(GmmModel bg, int kind, double seconds, double value) {
    if (bg == nullptr || !bg->background || !validKind(kind) || !(seconds > 0) || !std::isfinite(seconds) ||
        !std::isfinite(value))
        return TVX_FAIL(kErrParam, nullptr, 0);
    try {
        bg->thresholds[kind - 1][seconds] = value;
    } catch (const std::bad_alloc &) {
        return TVX_FAIL(kErrMemory, nullptr, 0);
    }
    return 1;
}

int gmmClearThresholds(GmmModel bg) {
    if (bg == nullptr || !bg->background) return TVX_FAIL(kErrParam, nullptr, 0);
    for (auto &t : bg->thresholds) t.clear();
    return 1;
}
