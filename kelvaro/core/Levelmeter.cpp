/*
 * Keeps a peak and an RMS level in decibels relative to 16-bit full scale. Both jump up at once
 * with louder sound and sink at a fixed rate afterwards; FeedBytes decodes raw bytes into blocks
 * for Feed.
 */
#include "Levelmeter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

double CLevelMeter::ToDb(double amplitude) {
    if (amplitude <= 0) return FloorDb;
    // Half of full scale, 16384, gives about -6.02 dB. Zero is handled above because its logarithm
    // is not finite.
    return std::max(FloorDb, 20.0 * std::log10(amplitude / 32768.0));
}

void CLevelMeter::Feed(const int16_t *samples, long n) {
    if (samples == nullptr || n <= 0) return;
    int peak = 0;
    double sum = 0;
    clipped_ = false;
    for (long i = 0; i < n; ++i) {
        const int s = samples[i];
        peak = std::max(peak, std::abs(s));
        sum += static_cast<double>(s) * s;
        if (s == 32767 || s == -32768) clipped_ = true;
    }
    // The fall follows the sound's duration: at a rate of 8000, 800 samples allow a tenth of
    // DecayDbPerSecond.
    const double fall = DecayDbPerSecond * static_cast<double>(n) / static_cast<double>(rate_);
    peak_ = std::max(ToDb(peak), std::max(FloorDb, peak_ - fall));
    rms_ = std::max(ToDb(std::sqrt(sum / static_cast<double>(n))), std::max(FloorDb, rms_ - fall));
}

void CLevelMeter::FeedBytes(const unsigned char *data, uint32_t size) {
    if (data == nullptr) return;
    int16_t block[512];
    // An odd last byte is ignored.
    uint32_t count = size / 2, at = 0;
    while (at < count) {
        const uint32_t n = std::min<uint32_t>(count - at, 512);
        for (uint32_t i = 0; i < n; ++i) {
            const unsigned char *b = data + 2 * (at + i);
            // Low byte first: FF 7F becomes 32767.
            block[i] = static_cast<int16_t>(static_cast<uint16_t>(b[0] | (b[1] << 8)));
        }
        Feed(block, n);
        at += n;
    }
}

void CLevelMeter::Reset() {
    peak_ = rms_ = FloorDb;
    clipped_ = false;
}
