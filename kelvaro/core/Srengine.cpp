/*
 * Holds one feature extractor and one quantizer behind the library calls. Samples become vectors
 * in a set, the set trains a model or is scored against one, and models pass to and from files.
 * InitFeatures must come before extraction, and InitModeling or InitMatching before the calls that
 * use the quantizer. Those two fill the same Quantizer, so either one replaces what the other
 * created.
 */
#include "Srengine.h"

#include "Librarypath.h"

CSREngine::CSREngine() = default;

CSREngine::~CSREngine() {
    mfccDestroy(Features);
    vqDestroy(Quantizer);
}

bool CSREngine::InitFeatures(int sampleRate) {
    // Integer division truncates: with the default 30 and 10 ms, 11025 Hz gives 330 and 110
    // samples, 16000 Hz gives 480 and 160.
    FrameLen = sampleRate * FrameMs / 1000;
    OverlapLen = sampleRate * OverlapMs / 1000;

    MfccConfig config{};
    config.coefficients = FeatureDimension;
    config.filters = MelFilters;
    config.frameLength = FrameLen;
    config.sampleRate = sampleRate;

    mfccDestroy(Features);
    Features = mfccCreate(&config);
    return Features != nullptr;
}

double *CSREngine::ExtractVector(double *samples, int count) {
    return mfccExtractVector(Features, samples, count);
}

int CSREngine::ExtractVectors(double *samples, long count, FVectorSet set,
                              const std::function<void()> &onFrame) {
    const long len = FrameLen;
    const long shift = long(FrameLen) - OverlapLen;
    if (samples == nullptr || len <= 0 || shift <= 0) return 0;
    int added = 0;
    // At 16000 Hz len is 480 and shift 320, so 1000 samples give frames at 0 and 320; one at 640
    // would end at 1120.
    for (long p = 0; p + shift < count && p + len <= count; p += shift) {
        double *vector = ExtractVector(samples + p, int(len));
        if (vector != nullptr) {
            if (fvsAddVector(set, vector) != 0)
                ++added;
            else
                fvDestroy(vector);  // not taken by the set
        }
        if (onFrame) onFrame();
    }
    return added;
}

FVectorSet CSREngine::NewVectorSet(int capacity) { return fvsCreate(capacity, FeatureDimension); }

void CSREngine::DoneFeatures() {
    mfccDestroy(Features);
    // Without the null, the destructor or a later InitFeatures would destroy the same extractor
    // again.
    Features = nullptr;
}

bool CSREngine::InitModeling(int codebookSize) {
    CodebookSize = codebookSize;
    return InitMatching();
}

VqModel CSREngine::Train(FVectorSet vectors) { return vqTrain(Quantizer, vectors, CodebookSize); }

void CSREngine::DoneModeling() {
    vqDestroy(Quantizer);
    Quantizer = nullptr;
}

bool CSREngine::InitMatching() {
    vqDestroy(Quantizer);
    Quantizer = vqCreate(nullptr);
    return Quantizer != nullptr;
}

double CSREngine::Match(VqModel model, FVectorSet vectors) { return vqMatch(Quantizer, model, vectors); }

void CSREngine::DoneMatching() { DoneModeling(); }

int CSREngine::SaveModel(VqModel model, const QString &fileName) {
    return vqSaveModel(Quantizer, model, LibraryPath(fileName).constData());
}

VqModel CSREngine::LoadModel(const QString &fileName) {
    return vqLoadModel(Quantizer, LibraryPath(fileName).constData());
}

void CSREngine::DestroyModel(VqModel model) { vqDestroyModel(Quantizer, model); }
