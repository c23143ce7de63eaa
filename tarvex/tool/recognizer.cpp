#include "tool/recognizer.h"

#include "dsp/mfcc.h"
#include "robust/robust.h"
#include "srmodel/vq.h"

namespace tvxtool {

namespace {

// The application's classic path: 12 coefficients from 27 mel filters over
// 30 ms frames every 20 ms, 64-codeword codebooks scored by mean distortion.
class ClassicRecognizer : public Recognizer {
public:
    ClassicRecognizer() {
        MfccConfig config{};
        config.coefficients = 12;
        config.filters = 27;
        config.frameLength = kFrame;
        config.sampleRate = kRate;
        mfcc_ = mfccCreate(&config);
        quantizer_ = vqCreate(nullptr);
    }
    ~ClassicRecognizer() override {
        mfccDestroy(mfcc_);
        vqDestroy(quantizer_);
    }
    bool ready() const { return mfcc_ != nullptr && quantizer_ != nullptr; }

    int profile() const override { return RP_PROFILE_CLASSIC; }

    Vectors extract(const double *samples, int count) override {
        Vectors set(fvsCreate(count / kShift + 1, 12));
        if (!set) return nullptr;
        std::vector<double> frame(kFrame);
        for (long p = 0; p + kShift < count && p + kFrame <= count; p += kShift) {
            frame.assign(samples + p, samples + p + kFrame);  // the extractor may work in place
            double *v = mfccExtractVector(mfcc_, frame.data(), kFrame);
            if (v == nullptr) return nullptr;
            if (fvsAddVector(set.get(), v) == 0) {
                fvDestroy(v);
                return nullptr;
            }
        }
        return set;
    }

    Model enroll(const double *samples, int count, std::string &error) override {
        Vectors v = extract(samples, count);
        if (!v) {
            error = "feature extraction failed";
            return nullptr;
        }
        if (fvsGetSize(v.get()) <= kCodewords) {
            error = "too short to enroll (" + std::to_string(fvsGetSize(v.get())) + " frames; more than " +
                    std::to_string(kCodewords) + " needed, about 1.3 s)";
            return nullptr;
        }
        VqModel m = vqTrain(quantizer_, v.get(), kCodewords);
        if (m == nullptr) {
            error = "training failed";
            return nullptr;
        }
        return wrap(m);
    }

    bool score(const std::vector<Model> &models, FVectorSetRec *vectors, std::vector<double> &scores) override {
        scores.clear();
        for (const Model &m : models) {
            double s = vqMatch(quantizer_, static_cast<VqModel>(m.get()), vectors);
            if (s < 0.0) return false;
            scores.push_back(s);
        }
        return true;
    }

    bool save(const Model &model, const std::string &path) override {
        return vqSaveModel(quantizer_, static_cast<VqModel>(model.get()), path.c_str()) == 1;
    }

    Model load(const std::string &path) override {
        VqModel m = vqLoadModel(quantizer_, path.c_str());
        return m ? wrap(m) : nullptr;
    }

private:
    static constexpr int kFrame = 240, kShift = 160, kCodewords = 64;

    Model wrap(VqModel m) {
        // Models may outlive nothing but this recognizer's quantizer, whose
        // index table releases their index.
        VectorQuantizer q = quantizer_;
        return Model(m, [q](void *p) { vqDestroyModel(q, static_cast<VqModel>(p)); });
    }

    MfccProcessor mfcc_ = nullptr;
    VectorQuantizer quantizer_ = nullptr;
};

class RobustRecognizer : public Recognizer {
public:
    RobustRecognizer() : profile_(rpCreate(nullptr)) {}
    ~RobustRecognizer() override { rpDestroy(profile_); }
    bool ready() const { return profile_ != nullptr; }

    int profile() const override { return RP_PROFILE_ROBUST; }

    Vectors extract(const double *samples, int count) override {
        return Vectors(rpExtract(profile_, samples, count));
    }

    Model enroll(const double *samples, int count, std::string &error) override {
        RpModel m = rpEnroll(profile_, samples, count);
        if (m == nullptr) {
            error = "too little speech to enroll, or training failed";
            return nullptr;
        }
        return Model(m, [](void *p) { rpDestroyModel(static_cast<RpModel>(p)); });
    }

    bool score(const std::vector<Model> &models, FVectorSetRec *vectors, std::vector<double> &scores) override {
        std::vector<RpModel> raw;
        for (const Model &m : models) raw.push_back(static_cast<RpModel>(m.get()));
        scores.assign(models.size(), 0.0);
        if (models.empty()) return true;
        return rpScoreModels(profile_, raw.data(), static_cast<int>(raw.size()), vectors, scores.data()) ==
               static_cast<int>(raw.size());
    }

    bool save(const Model &model, const std::string &path) override {
        return rpSaveModel(static_cast<RpModel>(model.get()), path.c_str()) == 1;
    }

    Model load(const std::string &path) override {
        RpModel m = rpLoadModel(profile_, path.c_str());
        if (m == nullptr) return nullptr;
        return Model(m, [](void *p) { rpDestroyModel(static_cast<RpModel>(p)); });
    }

private:
    RpProfile profile_;
};

}  // namespace

std::unique_ptr<Recognizer> Recognizer::create(int profile) {
    if (profile == RP_PROFILE_CLASSIC) {
        auto r = std::make_unique<ClassicRecognizer>();
        if (r->ready()) return r;
    } else if (profile == RP_PROFILE_ROBUST) {
        auto r = std::make_unique<RobustRecognizer>();
        if (r->ready()) return r;
    }
    return nullptr;
}

}  // namespace tvxtool
