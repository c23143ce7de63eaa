// Internal: the profiles behind one interface. An engine turns samples at
// its rate into features, trains, scores, saves and loads models of its
// profile; a model knows its profile, so one of another profile is refused
// rather than misread. One engine per thread.
#ifndef TARVEX_RECOGNIZER_ENGINE_H
#define TARVEX_RECOGNIZER_ENGINE_H

#include <memory>
#include <string>
#include <vector>

#include "dsp/mfcc.h"
#include "fvector/fvector.h"
#include "gmm/gmm.h"
#include "recognizer/recognizer.h"
#include "robust/robust.h"
#include "srmodel/vq.h"

namespace tarvex::rec {

// A feature vector set owned by a unique_ptr.
struct SetDeleter {
    void operator()(FVectorSetRec *set) const { fvsDestroy(set); }
};
using Features = std::unique_ptr<FVectorSetRec, SetDeleter>;

// The classic quantizer a classic model was made with, shared by the models
// so that each can be released through it.
struct Quantizer;

// A trained or loaded model of one profile.
class Model {
public:
    ~Model();
    Model(const Model &) = delete;
    Model &operator=(const Model &) = delete;
    int profile() const { return profile_; }
    // The robust model (robust and benchmark profiles), null for classic
    // and gmm.
    RpModel robust() const { return robust_; }
    // The plain model trained beside a robust one (recognizer/ranking.h),
    // null when none was.
    RpModel plain() const { return plain_; }

private:
    friend class Engine;
    Model() = default;
    int profile_ = 0;
    RpModel robust_ = nullptr;
    RpModel plain_ = nullptr;
    GmmModel gmm_ = nullptr;
    VqModel classic_ = nullptr;
    std::shared_ptr<Quantizer> quantizer_;
};
using ModelPtr = std::shared_ptr<const Model>;

// A plain model read from its own file.
struct PlainDeleter {
    void operator()(RpModelRec *model) const { rpDestroyModel(model); }
};
using PlainPtr = std::shared_ptr<RpModelRec>;

class Engine {
public:
    // Null after a report (code 1 for an unknown profile, or the library's
    // report when the profile cannot be set up; for gmm, when no background
    // model is installed).
    static std::unique_ptr<Engine> create(int profile, const RpConfig &robust);
    ~Engine();
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    int profile() const { return profile_; }
    int rate() const { return rate_; }

    // Features of samples at rate(); null after the library's report.
    Features features(const double *samples, size_t count);
    // The features of the plain models (ranking.h) from samples at rate();
    // null after a report (code 1 for a profile without plain models).
    Features plainFeatures(const double *samples, size_t count);
    // A model from samples at rate(), with a plain model beside it when
    // `plain` asks and the profile has them (robust); null after the
    // library's report.
    ModelPtr train(const double *samples, size_t count, bool plain = false);
    // Whether the profile's models can have plain models beside them.
    bool hasPlain() const { return plain_ != nullptr; }
    // The plain models' profile (null without), for streams.
    RpProfile plainProfile() const { return plain_; }
    // Scores of plain features against plain models (rpScoreModels of the
    // plain profile), and their frame statistics (rpScoreModelsLog) into
    // `logScores` when not null; false after a report.
    bool scorePlain(const std::vector<RpModel> &models, FVectorSet plain, double *scores,
                    double *logScores = nullptr);
    // Writes a model's plain model (it must have one); false after a report.
    bool savePlain(const Model &model, const std::string &path);
    // Reads a plain model file; null after the library's report.
    PlainPtr loadPlain(const std::string &path);
    // Raw scores of the features against each model (lower is closer);
    // false after a report (code 1 for a model of another profile). A robust
    // engine also gives the frame statistics (rpScoreModelsLog) into
    // `logScores` when it is not null, in the same pass.
    bool score(const std::vector<const Model *> &models, FVectorSet features, double *scores,
               double *logScores = nullptr);
    // Writes the model file; false after the library's report.
    bool save(const Model &model, const std::string &path);
    // Reads a model file of this profile; null after the library's report.
    ModelPtr load(const std::string &path);
    // The robust profile's processor (null for classic), for streams: the
    // gmm profile's features come from it too.
    RpProfile robustProfile() const { return robust_; }
    // The gmm profile's background model (null for the other profiles):
    // its scores are already log-likelihood ratios against it.
    GmmModel background() const { return background_; }

    // A model of this engine's profile around a robust model, which it
    // takes over (released with the model); null for a classic engine (the
    // robust model is then released) or a null model.
    ModelPtr adopt(RpModel model);
    // Whether models can be searched in two passes (robust/search.h): the
    // profiles whose models are robust codebooks.
    bool searchable() const { return robust_ != nullptr && background_ == nullptr; }
    // The shortlist of a search: positions (into `models`) of the `keep`
    // models that the quick passes of robust/search.h rank closest to the
    // features, closest first. False after a report (code 1: not
    // searchable, a model of another profile, no features; code 2).
    bool shortlist(const std::vector<const Model *> &models, FVectorSet features, size_t keep,
                   std::vector<size_t> &out);

private:
    Engine() = default;
    int profile_ = 0;
    int rate_ = 8000;
    RpProfile robust_ = nullptr;
    RpProfile plain_ = nullptr;  // the profile of the plain models (ranking.h)
    GmmModel background_ = nullptr;
    MfccProcessor mfcc_ = nullptr;
    std::shared_ptr<Quantizer> quantizer_;
};

}  // namespace tarvex::rec

#endif
