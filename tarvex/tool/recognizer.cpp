/*
 * Puts two speaker recognition libraries behind one interface and reads sound files into sample
 * vectors for them. makeRecognizer() picks the adapter by profile name, applies any settings to
 * the configuration before the library object is built, and hands the adapter out only if its ok()
 * holds. Models and feature sets travel as shared_ptr<void> handles whose deleters call the
 * matching library function, so a handle must go back only to the kind of recognizer that made it.
 * readSamples() stands apart and needs no recognizer.
 */
#include "recognizer.h"

#include <algorithm>
#include <cstdlib>

#include "audiostream/audiostream.h"
#include "dsp/mfcc.h"
#include "robust/robust.h"
#include "srmodel/vq.h"

namespace tool {

// Reads blocks of up to 4096 frames and averages the channels of each frame into one sample. A
// failed open leaves `samples` untouched, while a failed read leaves the frames gathered so far.
// The caller gets the file's own rate, since nothing is resampled here.
bool readSamples(const std::string &path, std::vector<double> &samples, int &rate, std::string &error) {
    AudioStreamInfo info{};
    AudioStream s = asOpen(AS_TYPE_FILE, AS_MODE_READ, &info, path.c_str());
    if (s == nullptr) {
        error = "cannot open the sound file";
        return false;
    }
    samples.clear();
    rate = info.sampleRate;
    // At least 1, because the count is used as a divisor and for buffer sizes.
    const int ch = std::max(1, info.channels);
    const int bits = info.bitsPerSample;
    std::vector<unsigned char> u8;
    std::vector<short> s16;
    std::vector<int> s32;
    const int block = 4096;
    for (;;) {
        int got = 0;
        if (bits == 8) {
            u8.resize(static_cast<size_t>(block) * ch);
            // This call counts single values, so the frame count is multiplied by the channels
            // going in and divided coming out. The other branches pass and receive frames.
            got = asRead(s, u8.data(), block * ch) / ch;
            for (int i = 0; i < got; ++i) {
                double v = 0.0;
                // Unsigned samples are centred on 128 before scaling by 256: 192 becomes (192 -
                // 128) * 256 = 16384. Signed ones are already centred on zero.
                for (int c = 0; c < ch; ++c)
                    v += info.isSigned ? static_cast<signed char>(u8[i * ch + c]) * 256.0 : (u8[i * ch + c] - 128.0) * 256.0;
                samples.push_back(v / ch);
            }
        } else if (bits == 24 || bits == 32) {
            s32.resize(static_cast<size_t>(block) * ch);
            got = asRead(s, s32.data(), block);
            for (int i = 0; i < got; ++i) {
                double v = 0.0;
                // Brings the full int range down to the 16-bit scale: 1073741824 / 65536 = 16384.
                for (int c = 0; c < ch; ++c) v += s32[i * ch + c] / 65536.0;
                samples.push_back(v / ch);
            }
        } else {
            s16.resize(static_cast<size_t>(block) * ch);
            got = asRead(s, s16.data(), block);
            for (int i = 0; i < got; ++i) {
                double v = 0.0;
                for (int c = 0; c < ch; ++c) v += s16[i * ch + c];
                samples.push_back(v / ch);
            }
        }
        if (got < 0) {
            asClose(s);
            error = "cannot read the sound file";
            return false;
        }
        // A short block ends the file. A recording of exactly 4096 frames fills the first block
        // and so takes a second read to finish.
        if (got < block) break;
    }
    asClose(s);
    return true;
}

namespace {

// The application's classic path: 12 MFCC from 27 filters over 30 ms frames
// every 20 ms, 64-codeword models from the default quantizer.
class Classic : public Recognizer {
public:
    // A constructor cannot return a failure, so both library objects may be null afterwards.
    // makeRecognizer() calls ok() before anyone uses the object.
    Classic() {
        MfccConfig c{};
        c.coefficients = 12;
        c.filters = 27;
        c.frameLength = 240;
        c.sampleRate = 8000;
        mfcc_ = mfccCreate(&c);
        vq_ = vqCreate(nullptr);
    }
    ~Classic() override {
        mfccDestroy(mfcc_);
        vqDestroy(vq_);
    }
    bool ok() const { return mfcc_ != nullptr && vq_ != nullptr; }
    std::string name() const override { return "classic"; }
    int rate() const override { return 8000; }

    // Slides a 240-sample window forward by 160 and keeps full windows only. With 560 samples the
    // windows start at 0, 160 and 320, which gives three vectors. Fewer than 240 samples give an
    // empty set, not a null handle.
    Handle features(const std::vector<double> &x) override {
        FVectorSet set = fvsCreate(0, 12);
        if (set == nullptr) return nullptr;
        const long len = 240, shift = 160, n = static_cast<long>(x.size());
        for (long p = 0; p + shift < n && p + len <= n; p += shift) {
            double *v = mfccExtractVector(mfcc_, const_cast<double *>(x.data()) + p, static_cast<int>(len));
            // The set takes over the vector when the add succeeds. When it returns 0 the vector
            // still belongs to this loop and is destroyed here.
            if (v != nullptr && fvsAddVector(set, v) == 0) fvDestroy(v);
        }
        // A shared_ptr<void> cannot know how to delete its object, so the deleter restores the
        // type and calls the library.
        return Handle(set, [](void *p) { fvsDestroy(static_cast<FVectorSet>(p)); });
    }
    int frames(const Handle &f) const override { return fvsGetSize(static_cast<FVectorSet>(f.get())); }
    // Trains on the same features that score() is given for a test recording. The feature set is
    // released on return, and only the model is kept.
    Handle enroll(const std::vector<double> &x) override {
        Handle f = features(x);
        if (!f) return nullptr;
        VqModel m = vqTrain(vq_, static_cast<FVectorSet>(f.get()), 64);
        return wrap(m);
    }
    // Matches the models one by one and takes a negative result as a refusal. On false, only the
    // scores before the refused model have been computed.
    bool score(const std::vector<Handle> &models, const Handle &f, std::vector<double> &scores) override {
        scores.resize(models.size());
        for (size_t i = 0; i < models.size(); ++i) {
            scores[i] = vqMatch(vq_, static_cast<VqModel>(models[i].get()), static_cast<FVectorSet>(f.get()));
            if (scores[i] < 0.0) return false;
        }
        return true;
    }
    bool save(const Handle &m, const std::string &path) override {
        return vqSaveModel(vq_, static_cast<VqModel>(m.get()), path.c_str()) == 1;
    }
    Handle load(const std::string &path) override { return wrap(vqLoadModel(vq_, path.c_str())); }

private:
    // The deleter needs the quantizer but holds just a copy of its pointer, which does not keep it
    // alive. Null is returned early because a shared_ptr built with a deleter calls it even for a
    // null pointer.
    Handle wrap(VqModel m) {
        if (m == nullptr) return nullptr;
        VectorQuantizer vq = vq_;  // the tool's models die before the recognizer
        return Handle(m, [vq](void *p) { vqDestroyModel(vq, static_cast<VqModel>(p)); });
    }
    MfccProcessor mfcc_ = nullptr;
    VectorQuantizer vq_ = nullptr;
};

// Serves "robust" and both baselines, which differ only in the RpConfig given to the constructor.
// The stored name is what tells them apart afterwards.
class Robust : public Recognizer {
public:
    Robust(std::string name, const RpConfig &c) : name_(std::move(name)), p_(rpCreate(&c)), rate_(c.sampleRate) {}
    ~Robust() override { rpDestroy(p_); }
    bool ok() const { return p_ != nullptr; }
    std::string name() const override { return name_; }
    int rate() const override { return rate_; }
    Handle features(const std::vector<double> &x) override {
        FVectorSet set = rpExtract(p_, x.data(), static_cast<int>(x.size()));
        if (set == nullptr) return nullptr;
        return Handle(set, [](void *p) { fvsDestroy(static_cast<FVectorSet>(p)); });
    }
    int frames(const Handle &f) const override { return fvsGetSize(static_cast<FVectorSet>(f.get())); }
    // Passes the raw samples on, unlike the classic path, so the library extracts the training
    // features itself.
    Handle enroll(const std::vector<double> &x) override {
        return wrap(rpEnroll(p_, x.data(), static_cast<int>(x.size())));
    }
    // Scores all models in one library call, which wants a plain array of model pointers. The call
    // counts as successful only when it returns the full number of models.
    bool score(const std::vector<Handle> &models, const Handle &f, std::vector<double> &scores) override {
        std::vector<RpModel> m(models.size());
        for (size_t i = 0; i < models.size(); ++i) m[i] = static_cast<RpModel>(models[i].get());
        scores.resize(models.size());
        return rpScoreModels(p_, m.data(), static_cast<int>(m.size()), static_cast<FVectorSet>(f.get()),
                             scores.data()) == static_cast<int>(m.size());
    }
    bool save(const Handle &m, const std::string &path) override {
        return rpSaveModel(static_cast<RpModel>(m.get()), path.c_str()) == 1;
    }
    Handle load(const std::string &path) override { return wrap(rpLoadModel(p_, path.c_str())); }

private:
    // Static, since destroying one of these models takes no profile. The handle therefore carries
    // no pointer back to the recognizer.
    static Handle wrap(RpModel m) {
        if (m == nullptr) return nullptr;
        return Handle(m, [](void *p) { rpDestroyModel(static_cast<RpModel>(p)); });
    }
    std::string name_;
    RpProfile p_;
    int rate_;
};

}  // namespace

const char *recognizerNames() { return "classic, robust, baseline, baseline-cmn"; }

namespace {

// Changes `c` in place, item by item, so the settings before a faulty one stay applied when it
// returns false. The caller then gives up the whole configuration.
bool applySettings(RpConfig &c, const std::string &settings, std::string &error) {
    size_t p = 0;
    while (p < settings.size()) {
        size_t q = settings.find(',', p);
        // For "filters=30,lowHz=100" the first comma is at 10 and the next item starts at 11. The
        // last item has no comma and runs to the end. A trailing comma is accepted, but an empty
        // item between two commas is not key=value.
        if (q == std::string::npos) q = settings.size();
        const std::string item = settings.substr(p, q - p);
        p = q + 1;
        const size_t eq = item.find('=');
        if (eq == std::string::npos) {
            error = "setting '" + item + "' is not key=value";
            return false;
        }
        const std::string key = item.substr(0, eq);
        const double v = std::atof(item.substr(eq + 1).c_str());
        // Maps a setting name to its field. Exactly one of the two pointers is set, and the loop
        // below picks the type by testing `i`, so a new entry must keep to that.
        struct Field {
            const char *name;
            int *i;
            double *d;
        } fields[] = {
            {"frameLength", &c.frameLength, nullptr}, {"frameShift", &c.frameShift, nullptr},
            {"fftSize", &c.fftSize, nullptr},         {"preEmphasis", nullptr, &c.preEmphasis},
            {"filters", &c.filters, nullptr},         {"lowHz", nullptr, &c.lowHz},
            {"highHz", nullptr, &c.highHz},           {"cepstra", &c.cepstra, nullptr},
            {"deltaOrder", &c.deltaOrder, nullptr},   {"deltaWindow", &c.deltaWindow, nullptr},
            {"speechRangeDb", nullptr, &c.speechRangeDb}, {"normalisation", &c.normalisation, nullptr},
            {"runningWindow", &c.runningWindow, nullptr}, {"codebookSize", &c.codebookSize, nullptr},
            {"conditions", &c.conditions, nullptr},   {"maxIterations", &c.maxIterations, nullptr},
            {"threshold", nullptr, &c.threshold},     {"pitchWeight", nullptr, &c.pitchWeight},
            {"tempoWeight", nullptr, &c.tempoWeight}, {"scoreTrim", nullptr, &c.scoreTrim},
        };
        bool found = false;
        for (const Field &f : fields)
            if (key == f.name) {
                // Integer fields drop the fraction: "filters=24.9" sets 24.
                if (f.i) *f.i = static_cast<int>(v);
                else *f.d = v;
                found = true;
            }
        // The seed is unsigned and fits neither pointer type of the table, so it is handled
        // separately.
        if (key == "seed") {
            c.seed = static_cast<unsigned>(v);
            found = true;
        }
        if (!found) {
            error = "unknown setting '" + key + "'";
            return false;
        }
    }
    return true;
}

}  // namespace

std::unique_ptr<Recognizer> makeRecognizer(const std::string &profile, std::string &error,
                                           const std::string &settings) {
    if (profile == "classic") {
        auto r = std::make_unique<Classic>();
        // When ok() fails, `r` is destroyed at the end of the block and control falls to the
        // general message at the bottom. The classic branch does not read `settings`.
        if (r->ok()) return r;
    } else if (profile == "robust" || profile == "baseline" || profile == "baseline-cmn") {
        RpConfig c = rpDefaultConfig();
        if (profile != "robust") {
            // The field's ordinary pipeline: 12 static MFCC (pre-emphasis,
            // Hamming window, power spectrum, 24 log mel energies, DCT) of
            // every frame, a 64-codeword codebook trained to convergence,
            // no simulated conditions; optionally mean normalisation.
            c.deltaOrder = 0;
            c.speechRangeDb = 0.0;
            c.conditions = 0;
            c.pitchWeight = 0.0;
            c.codebookSize = 64;
            c.maxIterations = 20;
            c.normalisation = profile == "baseline" ? RP_NORM_NONE : RP_NORM_CMN;
        }
        // Applied after the profile's own values, so a setting wins over them: "baseline" with
        // "codebookSize=32" uses 32 codewords, not 64.
        if (!applySettings(c, settings, error)) return nullptr;
        auto r = std::make_unique<Robust>(profile, c);
        if (r->ok()) return r;
    } else {
        error = "unknown profile '" + profile + "' (one of " + recognizerNames() + ")";
        return nullptr;
    }
    error = "the library could not set up the profile '" + profile + "'";
    return nullptr;
}

}  // namespace tool
