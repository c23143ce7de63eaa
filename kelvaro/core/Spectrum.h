// The spectrum of recorded frames, for the record-sound dialog's display:
// each frame of 16-bit samples sits in the middle of N points (N the
// smallest power of two that holds it) and goes through the library's
// unnormalised forward FFT. No Widgets.
//
// Threads: one spectrum belongs to one thread (the recording worker); the
// plan is made and released under the library's planner lock, so other
// threads may plan meanwhile.
#ifndef KELVARO_SPECTRUM_H
#define KELVARO_SPECTRUM_H

#include <vector>

#include "dsp/mfcc.h"

class CSpectrum {
public:
    // frameSamples: samples per frame (0 or less: no transform at all).
    explicit CSpectrum(int frameSamples);
    ~CSpectrum();
    CSpectrum(const CSpectrum &) = delete;
    CSpectrum &operator=(const CSpectrum &) = delete;

    // N, the number of points (1 when there is no frame).
    int Size() const { return size_; }
    // Puts a frame of `count` 16-bit little-endian samples into the points;
    // samples the frame lacks count as silence. Null data leaves the points
    // as they were.
    void SetFrame(const unsigned char *data, int count);
    // Transforms the points (nothing when the plan could not be made).
    void Transform();
    // The magnitude of point k of the last transform (k taken modulo N).
    double Magnitude(int k) const;

private:
    int frame_ = 0;
    int size_ = 1;
    int offset_ = 0;
    MfccFftPlan plan_ = nullptr;
    std::vector<double> input_, output_;  // re, im pairs
};

#endif
