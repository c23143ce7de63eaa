/*
 * Computes the magnitude spectrum of a frame, centred and zero-padded to size_; SetFrame,
 * Transform and Magnitude must be called in that order.
 */
#include "Spectrum.h"

#include <cmath>
#include <cstdint>

CSpectrum::CSpectrum(int frameSamples) : frame_(frameSamples > 0 ? frameSamples : 0) {
    while (size_ < frame_) size_ *= 2;
    offset_ = (size_ - frame_) / 2;
    input_.assign(2 * size_t(size_), 0.0);
    output_.assign(2 * size_t(size_), 0.0);
    if (frame_ > 0) plan_ = mfccCreateFftPlan(size_, MFCC_FFT_FORWARD);  // under the library's planner lock
}

CSpectrum::~CSpectrum() { mfccDestroyFftPlan(plan_); }

void CSpectrum::SetFrame(const unsigned char *data, int count) {
    if (data == nullptr) return;
    // Samples past count are written as 0, so nothing of an earlier frame remains; the imaginary
    // halves keep their 0.
    for (int k = 0; k < frame_; ++k) {
        int16_t s = 0;
        if (k < count) s = int16_t(uint16_t(data[2 * k]) | uint16_t(data[2 * k + 1]) << 8);
        input_[2 * size_t(offset_ + k)] = s;
    }
}

void CSpectrum::Transform() {
    if (plan_ == nullptr) return;
    mfccExecuteFftPlan(plan_, input_.data(), output_.data());
}

double CSpectrum::Magnitude(int k) const {
    // Wraps negative k too: with size_ 256, -1 gives 255.
    const size_t at = 2 * size_t(((k % size_) + size_) % size_);
    return std::sqrt(output_[at] * output_[at] + output_[at + 1] * output_[at + 1]);
}
