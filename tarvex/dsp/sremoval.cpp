#include "dsp/sremoval.h"

#include <cmath>
#include <new>

#include "dsp/dsprecord.h"
#include "errors/report.h"

struct SilenceDetectorRec : tarvex::DspRecordHead {
    SilenceDetectorRec() : DspRecordHead{tarvex::DspKind::kDetector} {}
    int method = 0;
    // Method 0 keeps energies, method 1 levels in decibels.
    double maxValue = -1.0;
    double minValue = -1.0;
    double threshold = -1.0;
    double ratio = 0.1;  // method 1 only
    bool untrained = true;
};

namespace tarvex {

void releaseSilenceDetector(DspRecordHead *record) {
    delete static_cast<SilenceDetectorRec *>(record);
}

}  // namespace tarvex

using namespace tarvex;

namespace {

double frameEnergy(const double *frame, int n) {
    double energy = 0.0;
    for (int i = 0; i < n; ++i) energy += frame[i] * frame[i];
    return energy;
}

// The quantity the method compares: energy (method 0) or level (method 1).
double frameMeasure(const SilenceDetectorRec *d, double energy) {
    return d->method == 0 ? energy : 10.0 * std::log10(energy);
}

void updateThreshold(SilenceDetectorRec *d) {
    if (d->method == 0) {
        d->threshold = d->minValue * (1.0 + 2.0 * std::log10(d->maxValue / d->minValue));
    } else {
        d->threshold = d->minValue + (d->maxValue - d->minValue) * d->ratio;
    }
}

}  // namespace

extern "C" {

SilenceDetector srCreate(int method, const double *params) {
    if (method != 0 && method != 1) return TVX_FAIL(kErrParam, nullptr, nullptr);
    SilenceDetector d = new (std::nothrow) SilenceDetectorRec;
    if (d == nullptr) return TVX_FAIL(kErrMemory, nullptr, nullptr);
    d->method = method;
    if (method == 1 && params != nullptr) d->ratio = params[0];
    return d;
}

int srTrain(SilenceDetector d, const double *frame, int n) {
    if (d == nullptr || frame == nullptr || n <= 0) return TVX_FAIL(kErrParam, nullptr, 0);
    double energy = frameEnergy(frame, n);
    // A frame of digital silence has no finite level and would turn the
    // threshold into not-a-number; it is silence anyway, so it does not
    // take part in the range.
    if (!(energy > 0.0)) return 1;
    double value = frameMeasure(d, energy);
    if (d->untrained) {
        d->maxValue = d->minValue = value;
        d->untrained = false;
    } else {
        if (value > d->maxValue) d->maxValue = value;
        if (value < d->minValue) d->minValue = value;
    }
    updateThreshold(d);
    return 1;
}

int srIsSilent(SilenceDetector d, const double *frame, int n) {
    if (d == nullptr || frame == nullptr || n <= 0) return TVX_FAIL(kErrParam, nullptr, 0);
    if (d->untrained) return 0;
    double value = frameMeasure(d, frameEnergy(frame, n));
    return value < d->threshold ? 1 : 0;
}

int srSetInitial(SilenceDetector d) {
    if (d == nullptr) return TVX_FAIL(kErrParam, nullptr, 0);
    d->untrained = true;
    return 1;
}

void srDestroy(SilenceDetector d) {
    // The handle may also be a preprocessing chain: go by the tag.
    releaseDspRecord(reinterpret_cast<DspRecordHead *>(d));
}

}  // extern "C"
