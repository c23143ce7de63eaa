/*
 * Estimates speech by comparing the loudness of short frames with a threshold. frameLevels turns
 * samples into decibel levels for both public functions. MeasureSpeech sorts a copy of them to
 * find the noise floor, then counts the frames that reach the threshold; IsSilentBlock tests
 * against the fixed minimum alone.
 */
#include "Speechcheck.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Levelmeter.h"

namespace {

// The RMS level of each whole 30 ms frame (a shorter tail is left out unless
// it is all there is).
std::vector<double> frameLevels(const double *samples, long n, long rate) {
    std::vector<double> levels;
    if (samples == nullptr || n <= 0 || rate <= 0) return levels;
    const long len = std::max(1L, static_cast<long>(std::lround(rate * SpeechFrameSeconds)));
    for (long at = 0; at < n; at += len) {
        const long count = std::min(len, n - at);
        if (count < len && !levels.empty()) break;
        double sum = 0;
        for (long i = 0; i < count; ++i) sum += samples[at + i] * samples[at + i];
        levels.push_back(CLevelMeter::ToDb(std::sqrt(sum / static_cast<double>(count))));
    }
    return levels;
}

}  // namespace

TSpeechAmount MeasureSpeech(const double *samples, long n, long rate, double enough) {
    TSpeechAmount amount;
    if (samples == nullptr || n <= 0 || rate <= 0) return amount;
    amount.TotalSeconds = static_cast<double>(n) / static_cast<double>(rate);
    std::vector<double> levels = frameLevels(samples, n, rate);
    std::vector<double> sorted = levels;
    std::sort(sorted.begin(), sorted.end());
    // Valid input yields at least one level, so the index is in range; 100 frames give index 10.
    const double floor = sorted[sorted.size() / 10];
    // A floor of -60 dB gives -48, raised to -45; a floor of -40 gives -28, capped at -35.
    const double threshold =
        std::max(std::min(floor + SpeechAboveFloorDb, SpeechAlwaysDb), SpeechMinimumDb);
    const long speechFrames = std::count_if(levels.begin(), levels.end(),
                                            [threshold](double l) { return l >= threshold; });
    // A lone 0.01 s frame would count as 0.03 s, hence the cap.
    amount.SpeechSeconds = std::min(amount.TotalSeconds, speechFrames * SpeechFrameSeconds);
    amount.MostlySilence = amount.SpeechSeconds < SpeechShareWanted * amount.TotalSeconds;
    amount.TooShort = amount.SpeechSeconds < enough;
    return amount;
}

bool IsSilentBlock(const double *samples, long n, long rate) {
    // Null or empty input has no levels and counts as silent.
    for (double level : frameLevels(samples, n, rate))
        if (level >= SpeechMinimumDb) return false;
    return true;
}
