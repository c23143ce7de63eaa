// Real-time form of the robust features: blocks of samples in, normalised
// speech-frame features out, with running speech level and statistics.
#include <algorithm>
#include <cmath>
#include <deque>
#include <new>

#include "errors/report.h"
#include "openset/openset.h"
#include "robust/rpinternal.h"

using namespace tarvex;
using namespace tarvex::robust;

// Makes feature vectors step by step from sample blocks of any size. rpStreamFeed cuts overlapping
// frames from the pending samples, keeps their static values until the later frames that the
// deltas need have arrived, drops frames that are not speech, and normalises the rest over a
// running window of speech frames. The state between calls lives in one RpStreamRec per stream,
// made from a profile's configuration. rpStreamReset clears its buffers and counters for a new
// signal, and rpStreamDestroy frees it.
struct RpStreamRec {
    explicit RpStreamRec(const RpConfig &c) : config(c), frontEnd(c) {}
    RpConfig config;
    FrontEnd frontEnd;
    std::vector<double> pending;  // samples not yet in a complete frame
    double previous = 0.0;        // the sample before pending[0]
    bool started = false;
    long long frames = 0;         // static frames made since reset
    std::deque<std::vector<float>> statics;  // recent static frames
    // firstStatic + statics.size() equals frames, so each pop from the front has to advance it.
    long long firstStatic = 0;    // frame number of statics.front()
    long long finished = 0;       // frames whose full features were made
    // Holds frames - finished entries; one is taken for each finished frame, speech or not.
    std::deque<float> energies;   // energies of the frames after finished-1
    std::deque<float> recentEnergy;  // last runningWindow energies (level)
    std::deque<std::vector<float>> window;  // last runningWindow speech frames
    // Totals over window of the raw values and their squares, per cepstral dimension; empty until
    // the first speech frame.
    std::vector<double> sum, sumSq;
};

namespace {

// Static frame t, clamped to what the stream holds.
const std::vector<float> &staticAt(const RpStreamRec &s, long long t) {
    // Frames before the start repeat the oldest one held, so t = -2 reads frame 0 in a new stream.
    // At least one frame must be present.
    t = std::clamp(t, s.firstStatic, s.firstStatic + static_cast<long long>(s.statics.size()) - 1);
    return s.statics[static_cast<size_t>(t - s.firstStatic)];
}

// Least-squares slope over 2w + 1 frames. With w = 2 the norm is 10, and a value rising by 1 per
// frame gives (1 * 2 + 2 * 4) / 10 = 1. Pitch, stored after the cepstra, gets no delta.
void deltaAt(const RpStreamRec &s, long long t, std::vector<float> &out) {
    const int n = s.config.cepstra, w = s.config.deltaWindow;
    double norm = 0.0;
    for (int k = 1; k <= w; ++k) norm += 2.0 * k * k;
    out.assign(n, 0.0f);
    for (int k = 1; k <= w; ++k) {
        const auto &p = staticAt(s, t + k), &m = staticAt(s, t - k);
        for (int d = 0; d < n; ++d) out[d] += k * (p[d] - m[d]);
    }
    for (int d = 0; d < n; ++d) out[d] = static_cast<float>(out[d] / norm);
}

// Full feature vector of frame t (its context must be present).
void featureAt(const RpStreamRec &s, long long t, std::vector<float> &v) {
    const RpConfig &c = s.config;
    const int n = c.cepstra, w = c.deltaWindow;
    // The zeros matter: the second-order terms are summed into v, and normaliseRunning fills the
    // tempo value later.
    v.assign(featureDim(c), 0.0f);
    const auto &st = staticAt(s, t);
    std::copy(st.begin(), st.begin() + n, v.begin());
    if (hasPitch(c)) v[cepstralDim(c)] = st[n];
    std::vector<float> d;
    if (c.deltaOrder >= 1) {
        deltaAt(s, t, d);
        std::copy(d.begin(), d.end(), v.begin() + n);
    }
    if (c.deltaOrder >= 2) {
        double norm = 0.0;
        for (int k = 1; k <= w; ++k) norm += 2.0 * k * k;
        std::vector<float> p, m;
        for (int k = 1; k <= w; ++k) {
            // Applies the delta formula to the deltas themselves, so frame t reaches 2 * w frames
            // to each side. Before the start, the delta of frame 0 is repeated.
            const long long last = s.frames - 1;
            deltaAt(s, std::min(last, t + k), p);
            deltaAt(s, std::max(0LL, t - k), m);
            for (int j = 0; j < n; ++j) v[2 * n + j] += static_cast<float>(k * (p[j] - m[j]) / norm);
        }
    }
}

// Records the energy even when the frame is rejected, so it must be called exactly once per frame,
// in order.
bool isSpeech(RpStreamRec &s, float energy) {
    const RpConfig &c = s.config;
    s.recentEnergy.push_back(energy);
    if (static_cast<int>(s.recentEnergy.size()) > c.runningWindow) s.recentEnergy.pop_front();
    if (c.speechRangeDb <= 0.0) return true;
    std::vector<float> sorted(s.recentEnergy.begin(), s.recentEnergy.end());
    // The 95th percentile stands for the speech level, so a few loud clicks do not raise it: of
    // 100 energies it takes index 94. The sorting is done on a copy because the deque has to keep
    // its time order for eviction.
    const size_t at = static_cast<size_t>(0.95 * (sorted.size() - 1));
    std::nth_element(sorted.begin(), sorted.begin() + at, sorted.end());
    // The factor ln(10) / 10 turns decibels into natural-log units: 30 dB becomes about 6.91.
    return energy >= kSilentEnergy && energy >= sorted[at] - static_cast<float>(c.speechRangeDb * std::log(10.0) / 10.0);
}

void normaliseRunning(RpStreamRec &s, std::vector<float> &v) {
    const RpConfig &c = s.config;
    const int dim = cepstralDim(c);  // pitch and tempo values are not normalised
    if (s.sum.empty()) {
        s.sum.assign(dim, 0.0);
        s.sumSq.assign(dim, 0.0);
    }
    // Stores the raw vector before v is changed, so that the later subtraction removes the same
    // values that were added. The current frame counts in its own statistics.
    s.window.push_back(v);
    for (int d = 0; d < dim; ++d) {
        s.sum[d] += v[d];
        s.sumSq[d] += static_cast<double>(v[d]) * v[d];
    }
    if (static_cast<int>(s.window.size()) > c.runningWindow) {
        const auto &old = s.window.front();
        for (int d = 0; d < dim; ++d) {
            s.sum[d] -= old[d];
            s.sumSq[d] -= static_cast<double>(old[d]) * old[d];
        }
        s.window.pop_front();
    }
    const double n = static_cast<double>(s.window.size());
    if (hasTempo(c)) {
        std::vector<double> var(2 * c.cepstra);
        for (int d = 0; d < 2 * c.cepstra; ++d) {
            const double mean = s.sum[d] / n;
            // Running sums can round to a slightly negative variance, hence the floor at 0.
            var[d] = std::max(0.0, s.sumSq[d] / n - mean * mean);
        }
        // Done before the normalisation is chosen, so the tempo value is set even with
        // RP_NORM_NONE.
        v.back() = tempoValue(c, var.data());
    }
    if (c.normalisation == RP_NORM_NONE) return;
    if (c.normalisation == RP_NORM_WARP) {
        // The rank of the value among the window's (itself included).
        for (int d = 0; d < dim; ++d) {
            int below = 0, equal = 0;
            for (const auto &w : s.window) {
                below += w[d] < v[d];
                equal += w[d] == v[d];
            }
            // Ties count half, which keeps the fraction strictly between 0 and 1. A value above 3
            // of 5 and equal only to itself gives 3.5 / 5 = 0.7.
            v[d] = static_cast<float>(osNormalDeviate((below + 0.5 * equal) / n));
        }
        return;
    }
    const bool staticSpread = c.normalisation == RP_NORM_CMVN_STATIC;
    for (int d = 0; d < dim; ++d) {
        const double mean = s.sum[d] / n;
        double scale = 1.0;
        if (c.normalisation == RP_NORM_CMVN || staticSpread) {
            // Delta dimensions borrow the spread of their static coefficient but keep their own
            // mean: with 13 cepstra, dimension 15 uses the spread of dimension 2.
            const int e = staticSpread ? d % c.cepstra : d;
            const double me = s.sum[e] / n;
            const double var = std::max(0.0, s.sumSq[e] / n - me * me);
            scale = 1.0 / std::sqrt(var + 1e-6);
        }
        // With one frame seen the spread is 0: keep the centred value.
        if (n < 2) scale = 1.0;
        v[d] = static_cast<float>((v[d] - mean) * scale);
    }
}

}  // namespace

RpStream rpStreamCreate(RpProfile profile) {
    if (profile == nullptr) return TVX_FAIL(kErrParam, nullptr, RpStream{});
    try {
        return new RpStreamRec(profile->config);
    } catch (const std::bad_alloc &) {
        return TVX_FAIL(kErrMemory, nullptr, RpStream{});
    }
}

void rpStreamDestroy(RpStream stream) { delete stream; }

void rpStreamReset(RpStream stream) {
    if (stream == nullptr) return;
    stream->pending.clear();
    stream->previous = 0.0;
    stream->started = false;
    stream->frames = stream->firstStatic = stream->finished = 0;
    stream->statics.clear();
    stream->energies.clear();
    stream->recentEnergy.clear();
    stream->window.clear();
    // The sums are totals of window, so they must be cleared with it; normaliseRunning sizes them
    // again.
    stream->sum.clear();
    stream->sumSq.clear();
}

// The caller owns the returned set, which has no vectors when the block finishes no speech frame.
FVectorSet rpStreamFeed(RpStream stream, const double *samples, int count) {
    if (stream == nullptr || count < 0 || (samples == nullptr && count > 0))
        return TVX_FAIL(kErrParam, nullptr, FVectorSet{});
    RpStreamRec &s = *stream;
    const RpConfig &c = s.config;
    const int dim = featureDim(c);
    FVectorSet out = fvsCreate(0, dim);
    if (out == nullptr) return TVX_FAIL(kErrMemory, nullptr, FVectorSet{});
    try {
        if (!s.started && count > 0) {
            // The first sample acts as its own predecessor, so pre-emphasis sees no jump from
            // zero.
            s.previous = samples[0];
            s.started = true;
        }
        s.pending.insert(s.pending.end(), samples, samples + count);
        std::vector<float> frame(c.frameLength), ceps(c.cepstra + (hasPitch(c) ? 1 : 0)), v;
        size_t at = 0;
        // With length 200, shift 80 and 400 samples, frames start at 0, 80 and 160; then 240
        // samples are dropped and 160 wait for the next block.
        while (s.pending.size() - at >= static_cast<size_t>(c.frameLength)) {
            const double *x = s.pending.data() + at;
            const double before = at > 0 ? x[-1] : s.previous;
            frame[0] = static_cast<float>(x[0] - c.preEmphasis * before);
            for (int i = 1; i < c.frameLength; ++i) frame[i] = static_cast<float>(x[i] - c.preEmphasis * x[i - 1]);
            const float energy = s.frontEnd.frame(frame.data(), ceps.data());
            if (hasPitch(c)) ceps[c.cepstra] = s.frontEnd.pitch(frame.data());
            s.statics.push_back(ceps);
            s.energies.push_back(energy);
            ++s.frames;
            at += c.frameShift;
        }
        if (at > 0) {
            // Must be read before the erase: the next frame's pre-emphasis needs this sample.
            s.previous = s.pending[at - 1];
            s.pending.erase(s.pending.begin(), s.pending.begin() + static_cast<long>(at));
        }
        // Frames whose delta context has arrived are finished.
        const long long lag = static_cast<long long>(c.deltaOrder) * c.deltaWindow;
        // With deltaOrder 2 and deltaWindow 2 the lag is 4, so frame 0 is finished once 5 frames
        // exist. The newest lag frames wait for more samples.
        while (s.finished + lag < s.frames) {
            const long long t = s.finished++;
            const float energy = s.energies.front();
            s.energies.pop_front();
            // A rejected frame stays in statics, so the deltas of its speech neighbours still use
            // it.
            if (!isSpeech(s, energy)) continue;
            featureAt(s, t, v);
            normaliseRunning(s, v);
            std::vector<double> dv(v.begin(), v.end());
            if (fvsAddVectorCopy(out, dv.data()) == 0) throw std::bad_alloc();
        }
        // Keep only the static frames later deltas can still reach.
        while (!s.statics.empty() && s.firstStatic < s.finished - 2 * lag - 1) {
            s.statics.pop_front();
            ++s.firstStatic;
        }
    } catch (const std::bad_alloc &) {
        fvsDestroy(out);
        return TVX_FAIL(kErrMemory, nullptr, FVectorSet{});
    }
    return out;
}
