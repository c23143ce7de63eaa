#include "decide.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "calibration.h"
#include "command.h"
#include "recording.h"
#include "robust/robust.h"

namespace tool {

int failure(const std::string &message) {
    std::fprintf(stderr, "tarvex: %s\n", message.c_str());
    return kExitData;
}

std::unique_ptr<Recognizer> recognizerFor(int profile, std::string &error) {
    const char *name = rpProfileName(profile);
    if (name == nullptr) {
        error = "unknown profile";
        return nullptr;
    }
    return makeRecognizer(name, error);
}

bool openForScoring(const std::string &path, ScoringDb &out, std::string &error) {
    out.db = VoiceDb::open(path, false, error);
    if (!out.db) return false;
    if (out.db->speakers().empty()) {
        error = path + ": no speakers enrolled";
        return false;
    }
    out.recognizer = recognizerFor(out.db->profile(), error);
    if (!out.recognizer) return false;
    return out.db->loadModels(*out.recognizer, error);
}

bool scoreRecording(Recognizer &recognizer, const std::vector<Recognizer::Handle> &models, const std::string &path,
                    RecordingScores &out, std::string &error) {
    std::vector<double> samples;
    if (!loadRecording(path, recognizer.rate(), samples, error)) return false;
    Recognizer::Handle features = recognizer.features(samples);
    if (!features) {
        error = "features cannot be extracted";
        return false;
    }
    const int frames = recognizer.frames(features);
    if (frames < kMinTestFrames) {
        char text[160];
        std::snprintf(text, sizeof text, "too short to score: %.2f s of sound, %d frames of speech (%d needed)",
                      static_cast<double>(samples.size()) / recognizer.rate(), frames, kMinTestFrames);
        error = text;
        return false;
    }
    if (!recognizer.score(models, features, out.raw)) {
        error = "scoring failed";
        return false;
    }
    out.best = static_cast<int>(std::min_element(out.raw.begin(), out.raw.end()) - out.raw.begin());
    if (!normaliseScores(rpProfileFromName(recognizer.name().c_str()), out.raw, out.normalised)) out.normalised.clear();
    return true;
}

bool thresholdOption(const Options &opts, double fallback, double &threshold) {
    if (!opts.has("threshold")) {
        threshold = fallback;
        return true;
    }
    const std::string v = opts.value("threshold");
    auto r = std::from_chars(v.data(), v.data() + v.size(), threshold);
    return r.ec == std::errc() && r.ptr == v.data() + v.size();
}

}  // namespace tool
