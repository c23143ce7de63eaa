// The two-pass search over many robust models: quick scores of summaries
// against a reduced test, and the sliding window of a live session.
#include "robust/search.h"

#include <algorithm>
#include <numeric>

namespace tarvex::robust {
namespace {

// Frames per block of a window's quick scores.
constexpr int kBlockFrames = 25;
// GLA iterations per size when quantising a test (a rough codebook will do).
constexpr int kQuantiseIterations = 4;

}  // namespace

void quantiseFrames(const Matrix &frames, int count, Matrix &centroids, std::vector<float> &weights) {
    if (frames.rows <= count) {
        centroids = frames;
        weights.assign(frames.rows, 1.0f);
        return;
    }
    // trainCodebook needs a power of two, so k is the largest one not above `count`: 128 stays
    // 128, while 100 gives 64.
    int k = 1;
    while (k * 2 <= count) k *= 2;
    Codebook cb;
    trainCodebook(frames, k, kQuantiseIterations, 0.01, cb);
    std::vector<int> labels;
    assign(cb, frames, labels);
    std::vector<int> members(cb.size, 0);
    for (int label : labels) ++members[label];
    centroids.dim = frames.dim;
    centroids.rows = 0;
    centroids.data.clear();
    weights.clear();
    for (int j = 0; j < cb.size; ++j) {
        // A codeword that no frame chose stands for nothing and is left out, so there may be fewer
        // than k centroids. The weights still add up to the number of frames.
        if (members[j] == 0) continue;
        const float *w = cb.words.data() + static_cast<size_t>(j) * cb.dim;
        centroids.data.insert(centroids.data.end(), w, w + cb.dim);
        ++centroids.rows;
        weights.push_back(static_cast<float>(members[j]));
    }
}

void quickScores(const RpModel *models, size_t count, const Matrix &rows, const std::vector<float> &weights,
                 bool whole, double *out) {
    for (size_t i = 0; i < count; ++i)
        out[i] = coarseDistance(whole ? models[i]->codebook : models[i]->summary, rows.data.data(), weights.data(),
                                rows.rows, rows.dim);
}

std::vector<size_t> shortlist(const RpModel *models, size_t count, const Matrix &frames, size_t keep) {
    Matrix centroids;
    std::vector<float> weights;
    quantiseFrames(frames, kTestCentroids, centroids, weights);
    std::vector<double> scores(count);
    quickScores(models, count, centroids, weights, false, scores.data());
    // With `keep` 5, up to 40 models pass on to the dearer comparison with whole codebooks.
    const std::vector<size_t> wide = lowestScores(scores, keep * kSecondPassFactor);
    if (wide.size() <= keep) return wide;
    std::vector<RpModel> second;
    for (size_t i : wide) second.push_back(models[i]);
    quantiseFrames(frames, kSecondPassCentroids, centroids, weights);
    scores.resize(second.size());
    quickScores(second.data(), second.size(), centroids, weights, true, scores.data());
    std::vector<size_t> best = lowestScores(scores, keep);
    // The second pass numbered its scores by place in `wide`, so each result is turned back into a
    // position in `models`.
    for (size_t &i : best) i = wide[i];
    return best;
}

std::vector<size_t> lowestScores(const std::vector<double> &scores, size_t keep) {
    std::vector<size_t> order(scores.size());
    std::iota(order.begin(), order.end(), size_t{0});
    // Breaking ties by position leaves no two entries equal, so the partial selection below keeps
    // the same set on every library.
    auto closer = [&](size_t a, size_t b) { return scores[a] < scores[b] || (scores[a] == scores[b] && a < b); };
    if (keep < order.size()) {
        std::nth_element(order.begin(), order.begin() + static_cast<long>(keep), order.end(), closer);
        order.resize(keep);
    }
    std::sort(order.begin(), order.end(), closer);
    return order;
}

// A window below 1 becomes 1, because frame positions are taken modulo the capacity.
WindowScorer::WindowScorer(std::vector<RpModel> models, int window, int dim, double trim, bool quick)
    : models_(std::move(models)), capacity_(std::max(1, window)), dim_(dim), trim_(trim), quick_(quick) {
    window_.dim = dim;
    kept_.resize(models_.size());
}

void WindowScorer::push(const float *rows, int count) {
    if (count <= 0) return;
    window_.data.insert(window_.data.end(), rows, rows + static_cast<size_t>(count) * dim_);
    window_.rows += count;
    if (quick_) {
        if (blocks_.empty() || blocks_.back().count >= kBlockFrames) {
            Block b;
            b.first = start_ + window_.rows - count;
            b.sums.assign(models_.size(), 0.0);
            blocks_.push_back(std::move(b));
        }
        Block &b = blocks_.back();
        for (size_t i = 0; i < models_.size(); ++i)
            b.sums[i] += coarseDistance(models_[i]->summary, rows, nullptr, count, dim_);
        b.count += count;
    }
    keepLast(capacity_);
}

void WindowScorer::quickScores(std::vector<double> &out) const {
    out.assign(models_.size(), 0.0);
    for (const Block &b : blocks_)
        for (size_t i = 0; i < out.size(); ++i) out[i] += b.sums[i];
}

double WindowScorer::exact(size_t i) {
    Distances &k = kept_[i];
    const long long end = start_ + window_.rows;
    if (k.ring.empty()) k.ring.resize(static_cast<size_t>(capacity_));
    if (logs_ && k.logs.empty()) {
        k.logs.resize(static_cast<size_t>(capacity_));
        k.from = k.to = start_;  // the distances held have no logs yet
    }
    if (k.from > start_ || k.to < start_ || k.to > end) k.from = k.to = start_;
    const long long first = std::max(k.to, start_);
    const int missing = static_cast<int>(end - first);
    if (missing > 0) {
        fresh_.resize(static_cast<size_t>(missing));
        minDistances(models_[i]->codebook, window_.row(static_cast<int>(first - start_)), missing, dim_,
                     fresh_.data());
        for (int t = 0; t < missing; ++t) {
            const size_t at = static_cast<size_t>((first + t) % capacity_);
            k.ring[at] = fresh_[t];
            if (logs_) k.logs[at] = logDistance(fresh_[t]);
        }
    }
    k.from = start_;
    k.to = end;
    return scoreFrom(k, start_);
}

bool WindowScorer::holdsWindowLogs(const Distances &k) const {
    const long long end = start_ + window_.rows;
    return !k.logs.empty() && k.from <= start_ && k.to == end && end != start_;
}

double WindowScorer::exactLog(size_t i) const {
    const Distances &k = kept_[i];
    const long long end = start_ + window_.rows;
    if (!holdsWindowLogs(k)) return 0.0;
    double sum = 0.0;
    for (long long f = start_; f < end; ++f) sum += k.logs[static_cast<size_t>(f % capacity_)];
    return sum / static_cast<double>(end - start_);
}

void WindowScorer::frameLogs(size_t i, std::vector<float> &out) const {
    out.clear();
    const Distances &k = kept_[i];
    const long long end = start_ + window_.rows;
    if (!holdsWindowLogs(k)) return;
    out.reserve(static_cast<size_t>(end - start_));
    for (long long f = start_; f < end; ++f) out.push_back(k.logs[static_cast<size_t>(f % capacity_)]);
}

// exact(i) must follow the latest push or keepOnly: until then the slots of new frames hold older
// distances, or the ring is empty.
double WindowScorer::recent(size_t i, int frames) {
    return scoreFrom(kept_[i], std::max(start_, start_ + window_.rows - std::max(frames, 0)));
}

double WindowScorer::scoreFrom(const Distances &k, long long first) {
    const long long end = start_ + window_.rows;
    // scoreOfDistances reorders its input, so it gets a copy; the ring must stay in frame order.
    gathered_.resize(static_cast<size_t>(end - first));
    for (long long f = first; f < end; ++f) gathered_[static_cast<size_t>(f - first)] = k.ring[static_cast<size_t>(f % capacity_)];
    return scoreOfDistances(gathered_, trim_);
}

void WindowScorer::keepLast(int frames) {
    const int drop = window_.rows - std::max(frames, 0);
    if (drop <= 0) return;
    window_.data.erase(window_.data.begin(), window_.data.begin() + static_cast<size_t>(drop) * dim_);
    window_.rows -= drop;
    // Start and row count move together, leaving the window's end in place, so kept distances and
    // blocks, which go by stream position, stay valid.
    start_ += drop;
    // The quick scores forget whole blocks: the block that holds the first
    // frame kept still counts its older frames (at most one block's worth).
    while (!blocks_.empty() && blocks_.front().first + blocks_.front().count <= start_) blocks_.pop_front();
}

void WindowScorer::keepOnly(const std::vector<size_t> &models) {
    std::vector<char> keep(kept_.size(), 0);
    for (size_t i : models) keep[i] = 1;
    // A model dropped here can still be scored: exact allocates its ring again and computes the
    // whole window.
    for (size_t i = 0; i < kept_.size(); ++i)
        if (!keep[i]) kept_[i] = Distances{};
}

void WindowScorer::reset() {
    // The position moves past the old frames instead of returning to 0; reused positions would let
    // exact take old distances for those of new frames.
    start_ += window_.rows;
    window_.rows = 0;
    window_.data.clear();
    blocks_.clear();
}

}  // namespace tarvex::robust
