// Both recognition profiles behind one interface, for the tool's commands:
// features, speaker models, scores (lower is closer) and model files.
#ifndef TARVEX_TOOL_RECOGNIZER_H
#define TARVEX_TOOL_RECOGNIZER_H

#include <memory>
#include <string>
#include <vector>

#include "fvector/fvector.h"

namespace tvxtool {

// The sample rate every profile works at.
constexpr int kRate = 8000;

// An owned vector set.
struct VectorSetDeleter {
    void operator()(FVectorSetRec *s) const { fvsDestroy(s); }
};
using Vectors = std::unique_ptr<FVectorSetRec, VectorSetDeleter>;

// A trained or loaded model of either profile, released with its profile's
// call when the last holder lets go.
using Model = std::shared_ptr<void>;

class Recognizer {
public:
    virtual ~Recognizer() = default;

    // RP_PROFILE_CLASSIC or RP_PROFILE_ROBUST, or 0 for an unknown profile
    // (null then).
    static std::unique_ptr<Recognizer> create(int profile);

    virtual int profile() const = 0;
    // Feature vectors of samples at kRate (the 16-bit scale); null on failure.
    virtual Vectors extract(const double *samples, int count) = 0;
    // The fewest vectors a test needs to be scored.
    virtual int minTestVectors() const { return 20; }
    // A model from enrollment speech; null (with `error`) when it is too
    // short or training fails.
    virtual Model enroll(const double *samples, int count, std::string &error) = 0;
    // Scores of the vectors against every model, in order; false on failure.
    virtual bool score(const std::vector<Model> &models, FVectorSetRec *vectors, std::vector<double> &scores) = 0;
    virtual bool save(const Model &model, const std::string &path) = 0;
    // Null when the file cannot be read as a model of this profile.
    virtual Model load(const std::string &path) = 0;
};

}  // namespace tvxtool

#endif
