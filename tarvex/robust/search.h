// Internal: searching many robust models quickly.
//
// A search over a shortlist. The quick pass ranks every model by its
// summary (RpModelRec.summary, a few codewords trained on the model's
// codewords) against a reduced test: an utterance's frames quantised to a
// few weighted centroids, or, in a live window, each frame once as it
// arrives. For an utterance, a second pass ranks the best of them again by
// their whole codebooks against a finer quantisation of the test. The exact pass then
// scores only the shortlist as rpScoreModels does, so their scores are the
// very ones an exhaustive search gives.
#ifndef TARVEX_ROBUST_SEARCH_H
#define TARVEX_ROBUST_SEARCH_H

#include <cstddef>
#include <deque>
#include <vector>

#include "robust/rpinternal.h"

namespace tarvex::robust {

// Centroids the quick pass and the second pass reduce an utterance to.
constexpr int kTestCentroids = 32;
constexpr int kSecondPassCentroids = 128;

// The frames reduced to at most `count` centroids (a codebook trained on
// them), each weighted by the number of frames it stands for; the frames
// themselves, of weight 1, when there are no more than `count`.
// Deterministic. Throws std::bad_alloc.
void quantiseFrames(const Matrix &frames, int count, Matrix &centroids, std::vector<float> &weights);

// Models the quick pass hands to the second pass per model of the
// shortlist.
constexpr size_t kSecondPassFactor = 8;

// Quick scores (lower is closer) of weighted rows against each model's
// summary (`whole` false) or whole codebook: out[i] for models[i].
// Comparable between models only.
void quickScores(const RpModel *models, size_t count, const Matrix &rows, const std::vector<float> &weights,
                 bool whole, double *out);

// The shortlist of `keep` models for an utterance's frames: positions into
// `models`, closest first (quick pass, then second pass; see above).
std::vector<size_t> shortlist(const RpModel *models, size_t count, const Matrix &frames, size_t keep);

// Positions of the `keep` lowest scores, lowest first (ties: lower
// position first); every position when keep >= scores.size().
std::vector<size_t> lowestScores(const std::vector<double> &scores, size_t keep);

// The scores of a sliding window over a stream's frames (the last `window`
// frames) against a fixed list of models. Each frame's distance to a model
// is computed once and kept while the frame stays in the window, so a tick
// costs the new frames only; with `quick`, every model's quick score of the
// window is kept up to date as well (in blocks of frames, so the oldest
// block may reach a little further back than the window). The models must
// outlive the scorer. One thread at a time. Methods may throw
// std::bad_alloc.
class WindowScorer {
public:
    WindowScorer(std::vector<RpModel> models, int window, int dim, double trim, bool quick);

    // Appends `count` frames of `dim` values; the oldest leave the window.
    void push(const float *rows, int count);
    // Frames in the window.
    int frames() const { return window_.rows; }
    // Quick scores of every model over the window (needs `quick`).
    void quickScores(std::vector<double> &out) const;
    // The exact score of model i over the window: the value rpScoreModels
    // gives for the window's frames.
    double exact(size_t i);
    // Keeps each frame's logDistance beside its distance from now on, for
    // exactLog (frames already held get theirs when next scored).
    void keepLogs() { logs_ = true; }
    // The frame statistic of model i over the window: the value
    // rpScoreModelsLog gives for the window's frames; call exact(i) first.
    // Needs keepLogs.
    double exactLog(size_t i) const;
    // Each window frame's logDistance to model i, oldest first (what
    // exactLog averages); call exact(i) first. Needs keepLogs; empty when
    // the window's frames are not all held.
    void frameLogs(size_t i, std::vector<float> &out) const;
    // The score of model i over the last `frames` frames of the window (all
    // of them when fewer), as exact(i) would give for those frames alone;
    // call exact(i) first.
    double recent(size_t i, int frames);
    // Keeps only the last `frames` frames of the window: the older speech is
    // forgotten (quick scores forget it by whole blocks).
    void keepLast(int frames);
    // Forgets the kept distances of every model not listed (memory).
    void keepOnly(const std::vector<size_t> &models);
    // Empties the window.
    void reset();

private:
    struct Distances {
        long long from = 0, to = 0;  // frames [from, to) are held
        std::vector<float> ring;     // frame f at f % capacity
        std::vector<float> logs;     // logDistance of each, alike
    };
    struct Block {
        long long first = 0;
        int count = 0;
        std::vector<double> sums;  // per model
    };
    // Whether `k` holds the logDistance of every frame of the window.
    bool holdsWindowLogs(const Distances &k) const;
    // The score of the kept distances from stream position `first` to the
    // window's end.
    double scoreFrom(const Distances &k, long long first);
    std::vector<RpModel> models_;
    int capacity_, dim_;
    double trim_;
    bool quick_;
    bool logs_ = false;
    Matrix window_;
    long long start_ = 0;  // stream position of the window's first frame
    std::vector<Distances> kept_;
    std::deque<Block> blocks_;
    std::vector<float> fresh_, gathered_;
};

}  // namespace tarvex::robust

#endif
