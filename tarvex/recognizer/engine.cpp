#include "recognizer/engine.h"

#include <algorithm>
#include <new>

#include "dsp/mfcc.h"
#include "errors/report.h"
#include "recognizer/ranking.h"
#include "robust/rpinternal.h"
#include "robust/search.h"
#include "srmodel/vq_internal.h"

namespace tarvex::rec {

struct Quantizer {
    VectorQuantizer vq = nullptr;
    ~Quantizer() { vqDestroy(vq); }
};

Model::~Model() {
    if (robust_ != nullptr) rpDestroyModel(robust_);
    if (plain_ != nullptr) rpDestroyModel(plain_);
    if (gmm_ != nullptr) gmmDestroy(gmm_);
    if (classic_ != nullptr) vqDestroyModel(quantizer_->vq, classic_);
}

namespace {

// The classic path: 12 MFCC from 27 filters over 30 ms frames every 20 ms,
// 64-codeword models from the default quantizer.
constexpr int kClassicRate = 8000;
constexpr long kClassicFrame = 240, kClassicShift = 160;
constexpr int kClassicCodewords = 64;
constexpr int kClassicDimension = 12;

}  // namespace

std::unique_ptr<Engine> Engine::create(int profile, const RpConfig &robust) {
    std::unique_ptr<Engine> e(new (std::nothrow) Engine);
    if (!e) return TVX_FAIL(kErrMemory, nullptr, nullptr);
    e->profile_ = profile;
    if (profile == REC_PROFILE_CLASSIC) {
        MfccConfig c = mfccDefaultConfig();  // 12 coefficients from 27 filters
        c.frameLength = static_cast<int>(kClassicFrame);
        c.sampleRate = kClassicRate;
        e->rate_ = kClassicRate;
        e->mfcc_ = mfccCreate(&c);
        e->quantizer_ = std::make_shared<Quantizer>();
        e->quantizer_->vq = vqCreate(nullptr);
        if (e->mfcc_ == nullptr || e->quantizer_->vq == nullptr) return nullptr;
        return e;
    }
    RpConfig c = robust;
    if (profile == REC_PROFILE_BASELINE || profile == REC_PROFILE_BASELINE_CMN) {
        // The field's ordinary pipeline: 12 static MFCC (pre-emphasis,
        // Hamming window, power spectrum, 24 log mel energies, DCT) of every
        // frame, a 64-codeword codebook trained to convergence, no simulated
        // conditions; optionally mean normalisation.
        c.deltaOrder = 0;
        c.speechRangeDb = 0.0;
        c.conditions = 0;
        c.pitchWeight = 0.0;
        c.codebookSize = 64;
        c.maxIterations = 20;
        c.normalisation = profile == REC_PROFILE_BASELINE ? RP_NORM_NONE : RP_NORM_CMN;
    } else if (profile == REC_PROFILE_GMM) {
        // Mean normalisation only: the mixture's variances weigh the
        // dimensions, and the cepstra's own spread tells speakers apart.
        c.normalisation = RP_NORM_CMN;
    } else if (profile != REC_PROFILE_ROBUST) {
        return TVX_FAIL(kErrParam, "unknown profile", nullptr);
    }
    e->rate_ = c.sampleRate;
    e->robust_ = rpCreate(&c);
    if (e->robust_ == nullptr) return nullptr;
    // The plain models' profile (ranking.h), at rates whose band holds it.
    if (profile == REC_PROFILE_ROBUST && c.sampleRate / 2.0 > kPlainLowHz + 500.0) {
        c.normalisation = RP_NORM_NONE;
        c.lowHz = kPlainLowHz;
        c.highHz = std::min(kPlainHighHz, c.sampleRate / 2.0);
        e->plain_ = rpCreate(&c);
        if (e->plain_ == nullptr) return nullptr;
    }
    if (profile == REC_PROFILE_GMM) {
        e->background_ = gmmOpenDefault(e->robust_);  // reports where it looked
        if (e->background_ == nullptr) return nullptr;
    }
    return e;
}

Engine::~Engine() {
    gmmDestroy(background_);
    rpDestroy(plain_);
    rpDestroy(robust_);
    mfccDestroy(mfcc_);
}

Features Engine::features(const double *x, size_t n) {
    if (robust_ != nullptr) return Features(rpExtract(robust_, x, static_cast<int>(n)));
    Features set(fvsCreate(0, kClassicDimension));
    if (!set) return nullptr;
    const long count = static_cast<long>(n);
    // Only whole frames are used: 8000 samples give 49 vectors, starting at 0, 160 and so on up to
    // 7680. Fewer than 240 samples give an empty set, which is not null.
    for (long p = 0; p + kClassicShift < count && p + kClassicFrame <= count; p += kClassicShift) {
        double *v = mfccExtractVector(mfcc_, const_cast<double *>(x) + p, static_cast<int>(kClassicFrame));
        // The set owns a vector once it has been added, so v is destroyed here only when adding
        // fails. A frame that yields no vector is skipped.
        if (v != nullptr && fvsAddVector(set.get(), v) == 0) fvDestroy(v);
    }
    return set;
}

Features Engine::plainFeatures(const double *x, size_t n) {
    if (plain_ == nullptr) return TVX_FAIL(kErrParam, "no plain models in this profile", nullptr);
    return Features(rpExtract(plain_, x, static_cast<int>(n)));
}

ModelPtr Engine::train(const double *x, size_t n, bool plain) {
    std::shared_ptr<Model> m(new (std::nothrow) Model);
    if (!m) return TVX_FAIL(kErrMemory, nullptr, nullptr);
    m->profile_ = profile_;
    if (background_ != nullptr) {
        Features f(rpExtractEnrollment(robust_, x, static_cast<int>(n)));
        if (!f) return nullptr;
        m->gmm_ = gmmAdapt(background_, f.get());
        return m->gmm_ != nullptr ? m : nullptr;
    }
    if (robust_ != nullptr) {
        m->robust_ = rpEnroll(robust_, x, static_cast<int>(n));
        if (m->robust_ == nullptr) return nullptr;
        if (plain && plain_ != nullptr) {
            m->plain_ = rpEnroll(plain_, x, static_cast<int>(n));
            if (m->plain_ == nullptr) return nullptr;
        }
        return m;
    }
    Features f = features(x, n);
    if (!f) return nullptr;
    m->quantizer_ = quantizer_;
    m->classic_ = vqTrain(quantizer_->vq, f.get(), kClassicCodewords);
    return m->classic_ != nullptr ? m : nullptr;
}

bool Engine::score(const std::vector<const Model *> &models, FVectorSet f, double *scores, double *logScores) {
    for (const Model *m : models)
        if (m == nullptr || m->profile_ != profile_) return TVX_FAIL(kErrParam, "a model of another profile", false);
    if (background_ != nullptr) {
        std::vector<GmmModel> g;
        g.reserve(models.size());
        for (const Model *m : models) g.push_back(m->gmm_);
        const int n = static_cast<int>(g.size());
        return gmmScoreModels(background_, g.data(), n, f, scores) == n;
    }
    if (robust_ != nullptr) {
        std::vector<RpModel> rp;
        rp.reserve(models.size());
        for (const Model *m : models) rp.push_back(m->robust_);
        const int n = static_cast<int>(rp.size());
        return tarvex::robust::scoreModels(robust_, rp.data(), n, f, scores, logScores) == n;
    }
    for (size_t i = 0; i < models.size(); ++i) {
        scores[i] = vqMatch(quantizer_->vq, models[i]->classic_, f);
        if (scores[i] < 0.0) return false;
    }
    return true;
}

bool Engine::scorePlain(const std::vector<RpModel> &models, FVectorSet plain, double *scores, double *logScores) {
    if (plain_ == nullptr) return TVX_FAIL(kErrParam, "no plain models in this profile", false);
    const int n = static_cast<int>(models.size());
    return tarvex::robust::scoreModels(plain_, models.data(), n, plain, scores, logScores) == n;
}

bool Engine::savePlain(const Model &m, const std::string &path) {
    if (m.plain_ == nullptr) return TVX_FAIL(kErrParam, "a model without a plain model", false);
    return rpSaveModel(m.plain_, path.c_str()) == 1;
}

PlainPtr Engine::loadPlain(const std::string &path) {
    if (plain_ == nullptr) return TVX_FAIL(kErrParam, "no plain models in this profile", nullptr);
    RpModel m = rpLoadModel(plain_, path.c_str());
    return m != nullptr ? PlainPtr(m, PlainDeleter()) : nullptr;
}

// The handle that is set decides the file format, and a model with neither of the first two is
// classic.
bool Engine::save(const Model &m, const std::string &path) {
    if (m.profile_ != profile_) return TVX_FAIL(kErrParam, "a model of another profile", false);
    if (m.gmm_ != nullptr) return gmmSave(m.gmm_, path.c_str()) == 1;
    if (m.robust_ != nullptr) return rpSaveModel(m.robust_, path.c_str()) == 1;
    return vqSaveModel(quantizer_->vq, m.classic_, path.c_str()) == 1;
}

ModelPtr Engine::load(const std::string &path) {
    std::shared_ptr<Model> m(new (std::nothrow) Model);
    if (!m) return TVX_FAIL(kErrMemory, nullptr, nullptr);
    m->profile_ = profile_;
    if (background_ != nullptr) {
        m->gmm_ = gmmLoadSpeaker(background_, path.c_str());
        return m->gmm_ != nullptr ? m : nullptr;
    }
    if (robust_ != nullptr) {
        m->robust_ = rpLoadModel(robust_, path.c_str());
        return m->robust_ != nullptr ? m : nullptr;
    }
    m->quantizer_ = quantizer_;
    m->classic_ = vqLoadModel(quantizer_->vq, path.c_str());
    if (m->classic_ == nullptr) return nullptr;
    // Codewords of another length could never be scored against this
    // profile's features: such a file is not one of its models.
    if (fvsGetVectorSize(m->classic_->codebook) != kClassicDimension) {
        // For example, a file with 13-value codewords loads but is refused here, and returning
        // null destroys m and the codebook with it.
        const std::string detail = path + ": codewords of " + std::to_string(fvsGetVectorSize(m->classic_->codebook)) +
                                   " values; the classic profile's have " + std::to_string(kClassicDimension);
        return TVX_FAIL(kErrFileFormat, detail.c_str(), nullptr);
    }
    return m;
}

// Ownership passes on entry: on every failure the robust model is released here, so the caller
// must not release it again. readModelStore relies on this when it passes a freshly built model
// straight in.
ModelPtr Engine::adopt(RpModel model) {
    if (model == nullptr || !searchable()) {
        rpDestroyModel(model);
        return nullptr;
    }
    std::shared_ptr<Model> m(new (std::nothrow) Model);
    if (!m) {
        rpDestroyModel(model);
        return nullptr;
    }
    m->profile_ = profile_;
    m->robust_ = model;
    return m;
}

bool Engine::shortlist(const std::vector<const Model *> &models, FVectorSet f, size_t keep,
                          std::vector<size_t> &out) {
    // An empty feature set is refused as an error and does not yield an empty shortlist.
    if (!searchable() || f == nullptr || fvsGetSize(f) < 1) return TVX_FAIL(kErrParam, nullptr, false);
    const int dim = rpGetDimension(robust_);
    if (fvsGetVectorSize(f) != dim) return TVX_FAIL(kErrParam, nullptr, false);
    std::vector<RpModel> rp;
    for (const Model *m : models) {
        // The codebook's dimension is compared as well as the profile, since two engines of one
        // profile can be configured with different feature dimensions.
        if (m == nullptr || m->profile_ != profile_ || m->robust_->codebook.dim != dim)
            return TVX_FAIL(kErrParam, "a model of another profile", false);
        rp.push_back(m->robust_);
    }
    try {
        robust::Matrix frames;
        robust::toMatrix(f, dim, frames);
        // `out` is replaced only here, so the earlier failures leave the caller's list as it was.
        out = robust::shortlist(rp.data(), rp.size(), frames, keep);
    } catch (const std::bad_alloc &) {
        return TVX_FAIL(kErrMemory, nullptr, false);
    }
    return true;
}

}  // namespace tarvex::rec
