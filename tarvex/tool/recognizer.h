// What the commands need from a recognition profile: reading recordings,
// enrolling, extracting test features, scoring, and model files. One
// Recognizer per thread.
#ifndef TARVEX_TOOL_RECOGNIZER_H
#define TARVEX_TOOL_RECOGNIZER_H

#include <memory>
#include <string>
#include <vector>

namespace tool {

// Reads a sound file as samples in the 16-bit range (channels averaged).
// False with a message (the path is not part of it) on failure.
bool readSamples(const std::string &path, std::vector<double> &samples, int &rate, std::string &error);

class Recognizer {
public:
    using Handle = std::shared_ptr<void>;  // a model or a feature set
    virtual ~Recognizer() = default;

    virtual std::string name() const = 0;
    // The sample rate that recordings must have.
    virtual int rate() const = 0;
    // Null when the library refused (it has reported why on stderr).
    virtual Handle enroll(const std::vector<double> &samples) = 0;
    virtual Handle features(const std::vector<double> &samples) = 0;
    // Number of feature vectors in a feature set.
    virtual int frames(const Handle &features) const = 0;
    // Scores of the features against every model (lower is closer). False
    // when the library refused.
    virtual bool score(const std::vector<Handle> &models, const Handle &features, std::vector<double> &scores) = 0;
    virtual bool save(const Handle &model, const std::string &path) = 0;
    virtual Handle load(const std::string &path) = 0;
};

// "classic", "robust", or one of the benchmark baselines "baseline" (plain
// MFCC + 64-codeword codebook) and "baseline-cmn" (the same with mean
// normalisation), which are measured but never stored. Null with a message
// for another name.
// `settings` ("key=value,key=value", may be empty) changes fields of the
// robust configuration by their names in RpConfig, for measurements.
std::unique_ptr<Recognizer> makeRecognizer(const std::string &profile, std::string &error,
                                           const std::string &settings = "");

// The names makeRecognizer accepts, for help texts.
const char *recognizerNames();

}  // namespace tool

#endif
