#include "Spectrum.h"

#include <cmath>
#include <cstdint>

#include "dsp/mfcc.h"  // brings the FFT that the library links for us

static_assert(sizeof(fftw_complex) == 2 * sizeof(double), "fftw_complex is a pair of doubles");

CSpectrum::CSpectrum(int frameSamples) : frame_(frameSamples > 0 ? frameSamples : 0) {
    while (size_ < frame_) size_ *= 2;
    offset_ = (size_ - frame_) / 2;
    input_.assign(2 * size_t(size_), 0.0);
    output_.assign(2 * size_t(size_), 0.0);
    if (frame_ > 0) plan_ = mfccCreateFftPlan(size_, FFTW_FORWARD);  // under the library's planner lock
}

CSpectrum::~CSpectrum() {
    if (plan_ != nullptr) mfccDestroyFftPlan(static_cast<fftw_plan>(plan_));
}

void CSpectrum::SetFrame(const unsigned char *data, int count) {
    if (data == nullptr) return;
    for (int k = 0; k < frame_; ++k) {
        int16_t s = 0;
        if (k < count) s = int16_t(uint16_t(data[2 * k]) | uint16_t(data[2 * k + 1]) << 8);
        input_[2 * size_t(offset_ + k)] = s;
    }
}

void CSpectrum::Transform() {
    if (plan_ == nullptr) return;
    fftw_one(static_cast<fftw_plan>(plan_), reinterpret_cast<fftw_complex *>(input_.data()),
             reinterpret_cast<fftw_complex *>(output_.data()));
}

double CSpectrum::Magnitude(int k) const {
    const size_t at = 2 * size_t(((k % size_) + size_) % size_);
    return std::hypot(output_[at], output_[at + 1]);
}
