// The recognition engine: the application's single point of contact with the
// library's feature extraction and speaker modeling. Every operation wraps one
// library call; the engine adds the frame arithmetic, the fixed extractor
// settings (12 coefficients, 27 mel filters) and the codebook size.
//
// Failures are reported by the library through its error hook (into the log)
// and reach the caller as the library's failure value.
//
// No lock: one dialog uses the engine at a time, from one thread.
#ifndef KELVARO_SRENGINE_H
#define KELVARO_SRENGINE_H

#include <QString>
#include <cstdint>
#include <functional>

#include "dsp/mfcc.h"
#include "fvector/fvector.h"
#include "srmodel/vq.h"

class CSREngine {
public:
    CSREngine();
    // Releases an extractor and a quantizer still held (models handed out
    // belong to their callers and are not touched).
    ~CSREngine();

    CSREngine(const CSREngine &) = delete;
    CSREngine &operator=(const CSREngine &) = delete;

    // Sets FrameLen and OverlapLen for the rate and creates the extractor (an
    // extractor held before is released first). True when created.
    bool InitFeatures(int sampleRate);
    // A new vector of FeatureDimension doubles from FrameLen samples (the caller owns it;
    // fvDestroy or a set), or null. Needs InitFeatures.
    double *ExtractVector(double *samples, int count);
    // Adds to the set a vector for every whole frame of the samples: FrameLen
    // samples starting at 0, FrameLen - OverlapLen, 2 (FrameLen - OverlapLen),
    // ...; samples after the last whole frame are left out. onFrame, when
    // given, runs after each frame taken (its extraction succeeded or not).
    // Returns the number of vectors added. Needs InitFeatures.
    int ExtractVectors(double *samples, long count, FVectorSet set,
                       const std::function<void()> &onFrame = nullptr);
    // Releases the extractor; Features becomes null.
    void DoneFeatures();

    // Samples from the start of one analysis frame to the next: FrameLen -
    // OverlapLen (0 before InitFeatures).
    int32_t FrameShift() const { return FrameLen - OverlapLen; }
    // A new, empty set for vectors of the extractor's dimension, room for
    // `capacity` of them; null on failure. The caller owns it (fvsDestroy).
    static FVectorSet NewVectorSet(int capacity = 0);

    // Stores the codebook size and creates a quantizer with the library's
    // default configuration (one held before is released first).
    bool InitModeling(int codebookSize);
    // A model of CodebookSize codewords trained on the vectors (only read), or
    // null. The caller owns it (DestroyModel).
    VqModel Train(FVectorSet vectors);
    // Releases the quantizer; Quantizer becomes null.
    void DoneModeling();

    // Creates a quantizer with the default configuration (one held before is
    // released first).
    bool InitMatching();
    // The distortion of the vectors against the model (lower is better), or
    // -1.0. Needs a quantizer.
    double Match(VqModel model, FVectorSet vectors);
    // Same as DoneModeling.
    void DoneMatching();

    // Writes the model's codebook to the file: 1, or 0 on failure.
    int SaveModel(VqModel model, const QString &fileName);
    // Reads a model and builds its index with the current quantizer; null on
    // failure. The caller owns it (DestroyModel).
    VqModel LoadModel(const QString &fileName);
    // Releases a model (its index through the current quantizer).
    void DestroyModel(VqModel model);

    MfccProcessor Features = nullptr;
    VectorQuantizer Quantizer = nullptr;
    int32_t FrameMs = 30;
    int32_t OverlapMs = 10;
    int32_t FrameLen = 0;
    int32_t OverlapLen = 0;
    int32_t CodebookSize = 0;

    // The extractor's fixed settings: the length of a feature vector (cepstral
    // coefficients) and the number of mel filters.
    static constexpr int32_t FeatureDimension = 12;
    static constexpr int32_t MelFilters = 27;
    // Codewords of a speaker model trained by the application.
    static constexpr int32_t SpeakerCodebookSize = 64;
};

#endif
