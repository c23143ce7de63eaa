// Internal parts of the robust profile shared by its source files.
#ifndef TARVEX_ROBUST_RPINTERNAL_H
#define TARVEX_ROBUST_RPINTERNAL_H

#include <rfftw.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "robust/robust.h"

namespace tarvex::robust {

// Feature vectors of one utterance, row by row (rows x dim floats).
struct Matrix {
    int rows = 0;
    int dim = 0;
    std::vector<float> data;
    float *row(int r) { return data.data() + static_cast<size_t>(r) * dim; }
    const float *row(int r) const { return data.data() + static_cast<size_t>(r) * dim; }
};

// Mel filter: weights over FFT bins first..first+weights.size()-1.
struct MelFilter {
    int first = 0;
    std::vector<float> weights;
};

// The per-frame front end: pre-emphasised, windowed frame -> log mel
// energies -> cepstra, and the frame's log energy. Prepared once.
class FrontEnd {
public:
    explicit FrontEnd(const RpConfig &c);  // throws std::bad_alloc
    ~FrontEnd();
    FrontEnd(const FrontEnd &) = delete;
    FrontEnd &operator=(const FrontEnd &) = delete;

    // frame: frameLength samples, pre-emphasis already applied. Writes
    // `cepstra` values to out; returns the frame's log energy (natural log of
    // the mean power after removing the frame's mean).
    float frame(const float *samples, float *out);

    int cepstra() const { return cepstra_; }

    // The pitch value of a frame (see RpConfig.pitchWeight): weight x
    // ln(F0 / 150) when the frame is voiced, else 0.
    float pitch(const float *samples) const;

private:
    int length_, fft_, filters_, cepstra_;
    int rate_;
    double pitchWeight_;
    rfftw_plan plan_ = nullptr;
    std::vector<float> window_;
    std::vector<MelFilter> mel_;
    std::vector<float> dct_;  // cepstra x filters
    std::vector<fftw_real> in_, out_;
    std::vector<float> power_, logmel_;
};

// 32-bit generator with a fully specified sequence (xorshift-multiply), so
// that a seed gives the same conditions on every platform.
class Random {
public:
    explicit Random(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
    uint32_t next() {
        s_ += 0x9E3779B97F4A7C15ull;
        uint64_t z = s_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
    }
    double uniform() { return (next() >> 8) * (1.0 / 16777216.0); }  // [0, 1)
    double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    double gauss();

private:
    uint64_t s_;
    bool haveSpare_ = false;
    double spare_ = 0.0;
};

// Frame energy (see FrontEnd::frame) of a mean power of 1: quieter frames
// are never speech.
constexpr float kSilentEnergy = 0.6931472f;

int featureDim(const RpConfig &c);
// The vectors of a set (of `dim` values each) as a matrix.
void toMatrix(FVectorSet set, int dim, Matrix &m);
bool validConfig(const RpConfig &c);
// True when two configurations give the same features and codebook shape.
bool sameFeatures(const RpConfig &a, const RpConfig &b);

// Static cepstra and log energies of every frame of the samples.
// With a pitch weight, ceps has one more column: the pitch value.
void staticFeatures(FrontEnd &fe, const RpConfig &c, const double *x, int n, Matrix &ceps,
                    std::vector<float> &energy);
bool hasPitch(const RpConfig &c);
bool hasTempo(const RpConfig &c);
// Cepstra and their deltas: the part of a vector that is normalised.
int cepstralDim(const RpConfig &c);
// The tempo value from the variances of the static cepstra and their deltas
// (var[0 .. 2 x cepstra - 1]).
float tempoValue(const RpConfig &c, const double *var);
// Appends deltas (and delta-deltas) to static cepstra: returns rows x dim.
void addDeltas(const Matrix &ceps, const RpConfig &c, Matrix &out);
// Keeps the rows whose energy is within speechRangeDb of the loud level.
void selectSpeech(const RpConfig &c, const std::vector<float> &energy, Matrix &m);
// Utterance normalisation in place.
void normalise(const RpConfig &c, Matrix &m);
// The whole utterance path.
void extract(FrontEnd &fe, const RpConfig &c, const double *x, int n, Matrix &out);

// Copy number `copy` (from 0) of the enrollment speech under a simulated
// condition: copies 0 and 2 noise, 1 a telephone channel, 3 a room with
// noise, and so on in turn; the draws come from `rng` and do not depend on
// the speech's length.
void simulateCondition(const RpConfig &c, Random &rng, int copy, const std::vector<double> &clean,
                       std::vector<double> &out);

// A codebook laid out for scoring: codewords padded to a multiple of 8,
// component-major (cbT()[d * padded + k]), then their squared norms (huge
// for padding), in one block of laidOut(size, dim) floats that copies of the
// codebook share and never change. The block is the codebook's own, or a
// part of a larger one that many codebooks share (a model store's). `words`
// is the working form of training; a finished model keeps the layout only
// and gives its codewords back from it.
struct Codebook {
    int size = 0, padded = 0, dim = 0;
    std::vector<float> words;  // size x dim, row by row (while training)
    // Lays out `words`, which stay.
    void layout();
    // Lays out size x dim codewords given row by row; `words` stays empty.
    void layout(const float *rows, int count, int dimension);
    // Lays out `words` and lets them go.
    void finish();
    // Takes a block laid out as above (laidOut(count, dimension) floats),
    // kept alive by the pointer (which may share ownership of a larger
    // block). False, taking nothing, when its padding is not what layout
    // writes.
    bool adopt(std::shared_ptr<const float> block, int count, int dimension);
    // The codewords row by row (size x dim), exactly as laid out.
    std::vector<float> codewords() const;
    const float *cbT() const { return block_.get(); }
    const float *norms() const { return block_.get() + static_cast<size_t>(dim) * padded; }
    static size_t laidOut(int count, int dimension) {
        const size_t padded = (static_cast<size_t>(count) + 7) / 8 * 8;
        return static_cast<size_t>(dimension) * padded + padded;
    }

private:
    std::shared_ptr<const float> block_;
};

// Trains a codebook of k codewords (power of two) by splitting and GLA.
bool trainCodebook(const Matrix &data, int k, int maxIterations, double threshold, Codebook &cb);
// The instruction set of the distance kernels below ("avx512", "avx2",
// "scalar"): the widest this processor has, unless changed by
// selectDistanceKernels ("best" for the default), for tests and benchmarks
// that compare them; false when this processor lacks it. Not while another
// thread scores.
const char *distanceKernelKind();
bool selectDistanceKernels(const char *name);
// Each row's squared norm, as the distances below add it.
void squaredNorms(const Matrix &m, std::vector<float> &out);
// Sum over the rows of the smallest squared distance to a codeword;
// `rowNorms`, when not null, holds squaredNorms(m) (scoring many codebooks
// against the same rows computes them once).
double sumMinDistances(const Codebook &cb, const Matrix &m, const float *rowNorms = nullptr);
// 10 log10 of a smallest squared distance, floored at RP_LOG_FLOOR (dB), in
// single precision (the statistics average hundreds of them).
inline float logDistance(float d) { return 10.0f * std::log10(std::max(d, static_cast<float>(RP_LOG_FLOOR))); }
// The sum of 10 log10 of many floored distances, taken as the logarithm of
// their product: one multiplication a distance, and the product's binary
// exponent moved out every eight (eight floats multiply to less than a
// double's range), so a statistic costs a logarithm per eight frames, not
// per frame. Exact to double rounding, closer than summing logDistance.
class LogDistanceSum {
public:
    void add(float d) {
        product_ *= floored(d);
        if (++pending_ >= 8) carry();
    }
    // add() of d[0..3], the four multiplied in pairs.
    void add4(const float *d) {
        product_ *= (floored(d[0]) * floored(d[1])) * (floored(d[2]) * floored(d[3]));
        if ((pending_ += 4) >= 8) carry();
    }
    double decibels() const { return 10.0 * (std::log10(product_) + static_cast<double>(exponent_) * kLog10Of2); }

private:
    static double floored(float d) { return std::max(d, static_cast<float>(RP_LOG_FLOOR)); }
    // As frexp, reading the bits of a normal product directly.
    void carry() {
        const auto bits = std::bit_cast<std::uint64_t>(product_);
        const int biased = static_cast<int>((bits >> 52) & 0x7ff);
        if (biased != 0 && biased != 0x7ff) {
            exponent_ += biased - 1022;
            product_ = std::bit_cast<double>((bits & ~(std::uint64_t{0x7ff} << 52)) | (std::uint64_t{1022} << 52));
        } else {
            int e = 0;
            product_ = std::frexp(product_, &e);
            exponent_ += e;
        }
        pending_ = 0;
    }
    static constexpr double kLog10Of2 = 0.301029995663981195213738894724493027;
    double product_ = 1.0;
    long long exponent_ = 0;
    int pending_ = 0;
};
// The sums over the rows of the smallest squared distance and of 10 log10
// of it, floored as logDistance (LogDistanceSum), in one pass.
void sumMinDistances(const Codebook &cb, const Matrix &m, double &sum, double &logSum,
                     const float *rowNorms = nullptr);
// The smallest squared distance of every row.
void minDistances(const Codebook &cb, const Matrix &m, std::vector<float> &out);
// Index of the nearest codeword of every row (and the sum of the distances).
// `rowNorms` as for sumMinDistances.
double assign(const Codebook &cb, const Matrix &m, std::vector<int> &labels, const float *rowNorms = nullptr);
// The smallest squared distance of each of `count` rows of `dim` values
// (the same values as minDistances gives for those rows).
void minDistances(const Codebook &cb, const float *rows, int count, int dim, float *out);
// Sum over the rows, each times its weight (null: 1), of the smallest
// |c|^2 - 2 x.c over the codewords: the rows' distortion less their own
// squared norms, which are the same for every codebook. For ranking
// codebooks against the same rows.
double coarseDistance(const Codebook &cb, const float *rows, const float *weights, int count, int dim);
// A score from the smallest distances of an utterance's rows: their mean,
// leaving out the farthest `trim` fraction (reorders `d`). As rpScoreModels.
double scoreOfDistances(std::vector<float> &d, double trim);
// The scores of rpScoreModels (into `scores` when not null) and of
// rpScoreModelsLog (`logScores` when not null) in one pass over the
// distances; the same checks and failure values.
int scoreModels(RpProfile profile, const RpModel *models, int count, FVectorSet vectors, double *scores,
                double *logScores);

// Codewords of a model's small summary codebook (see RpModelRec).
constexpr int kSummarySize = 16;
// A codebook of `size` codewords trained on the codewords of `cb` (a copy of
// `cb` when it has no more than that). Deterministic.
void summarise(const Codebook &cb, int size, Codebook &out);
// Appends the codewords, one per line, values in the shortest form that
// reads back exactly ("C" locale): the body of a model file.
void appendCodewords(std::string &text, const Codebook &cb);
// Appends a number in the shortest form that reads back exactly ("C" locale).
void appendNumber(std::string &s, double v);
// The readers of the library's text files ("C" locale). The whole text must
// be the number; parseNumber refuses infinities and NaN.
bool parseInt(const std::string &s, int &v);
bool parseNumber(const char *p, const char *end, double &v);
inline bool parseNumber(const std::string &s, double &v) { return parseNumber(s.data(), s.data() + s.size(), v); }
// Appends the finite numbers of p..end, separated by spaces and line ends,
// to `out`; false at anything else.
bool parseFloats(const char *p, const char *end, std::vector<float> &out);

std::string headerLine(const RpConfig &c, int codewords, int dim);
// The model line of a profile configuration (headerLine with its codebook
// size and feature dimension): what files made for that profile name.
std::string profileLine(const RpConfig &c);

// A model of the profile configuration `c` from a codebook and a summary
// laid out (Codebook::adopt). Null when a size or a layout does not fit.
// Throws std::bad_alloc.
RpModelRec *modelFromLayout(const RpConfig &c, int codewords, int summaryWords, int dim,
                            std::shared_ptr<const float> codebook, std::shared_ptr<const float> summary);

}  // namespace tarvex::robust

struct RpProfileRec {
    RpConfig config;
    tarvex::robust::FrontEnd *frontEnd = nullptr;
    tarvex::robust::Matrix work;
    std::vector<float> rowNorms;  // squaredNorms(work), for scoring
    std::vector<float> distances;
};

struct RpModelRec {
    RpConfig config;
    tarvex::robust::Codebook codebook;
    // kSummarySize codewords that stand for the codebook in a quick first
    // pass over many models (robust/search.h); made with the model.
    tarvex::robust::Codebook summary;
};

#endif
