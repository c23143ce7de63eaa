/*
 * Builds voice-like signals from a VoiceSpec by one of two models, which synthesize chooses
 * between. numberedVoice and syntheticVoice feed the pulse model from a table of speakers;
 * harmonicVoice and voiceOf feed the harmonic model and round the result to 16 bits. The random
 * numbers come from generators local to each call and seeded from the spec, so what ran before
 * does not change a signal.
 */
#include "support/synthvoice.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tvxtest {

namespace {

constexpr double kPi = std::numbers::pi;

std::vector<double> pulses(const VoiceSpec &voice, int count, int rate) {
    std::vector<double> x(static_cast<size_t>(std::max(count, 0)));
    uint32_t r = voice.seed;
    // A xorshift generator: from a zero seed it would return zero forever. The top 24 bits divided
    // by 2^24 give a value in [0, 1).
    auto rnd = [&r] {
        r ^= r << 13;
        r ^= r >> 17;
        r ^= r << 5;
        return (r >> 8) / 16777216.0;
    };
    // Two-pole resonators, their centre frequencies wandering per syllable.
    double y1[3] = {0, 0, 0}, y2[3] = {0, 0, 0};
    double phase = 0.0, shift[3] = {1, 1, 1};
    // A fifth of a second, 1600 samples at 8000 Hz; the rate must be at least 5, or the modulo
    // below divides by zero.
    const int syllable = rate / 5;
    for (int i = 0; i < count; ++i) {
        if (i % syllable == 0)
            for (double &s : shift) s = 0.85 + 0.3 * rnd();
        const double t = static_cast<double>(i) / rate;
        const double f0 = voice.f0 * (1.0 + 0.08 * std::sin(2.0 * kPi * voice.vibratoHz * t));
        phase += f0 / rate;
        double src = 0.0;
        if (phase >= 1.0) {
            // Subtracting 1 keeps the fraction of a sample by which the period was overshot, so
            // rounding errors in the pitch do not add up.
            phase -= 1.0;
            src = 1.0;
        }
        src += 0.02 * (rnd() - 0.5);
        double out = 0.0;
        for (int k = 0; k < 3; ++k) {
            const double f = voice.formants[k] * shift[k], bw = 80.0 + 40.0 * k;
            // The pole radius stays below 1 for a positive rate, so each resonator's ringing dies
            // away.
            const double rad = std::exp(-kPi * bw / rate);
            const double a1 = 2.0 * rad * std::cos(2.0 * kPi * f / rate), a2 = -rad * rad;
            const double y = src + a1 * y1[k] + a2 * y2[k];
            y2[k] = y1[k];
            y1[k] = y;
            out += y / (k + 1);
        }
        // One syllable of sound under a half sine, then one of silence: at 8000 Hz, samples 0 to
        // 1599 sound and 1600 to 3199 are zero.
        const int inSyllable = i % (2 * syllable);
        const double env = inSyllable < syllable ? std::sin(kPi * inSyllable / syllable) : 0.0;
        x[static_cast<size_t>(i)] = 1500.0 * env * out;
    }
    return x;
}

std::vector<double> harmonics(const VoiceSpec &voice, int count, int rate) {
    std::vector<double> out(static_cast<size_t>(std::max(count, 0)));
    std::vector<double> amplitude;
    // Stops short of 4000 Hz, half the default rate, so no harmonic folds back there: an f0 of 110
    // gives 34, the last at 3740 Hz. f0 must be positive for the loop to end.
    for (int k = 1; k * voice.f0 < 3800.0; ++k) {
        const double f = k * voice.f0;
        const double a = std::exp(-std::pow((f - voice.formants[0]) / 250.0, 2)) +
                         0.6 * std::exp(-std::pow((f - voice.formants[1]) / 350.0, 2)) + 0.03;
        amplitude.push_back(a);
    }
    uint32_t state = voice.seed * 2654435761u + 12345u;
    const double twoPi = 2.0 * kPi;
    for (int i = 0; i < count; ++i) {
        const double t = i / double(rate);
        // A slow swell, as of syllables.
        const double envelope = 0.55 + 0.45 * std::sin(twoPi * 3.0 * t);
        double s = 0.0;
        for (size_t k = 0; k < amplitude.size(); ++k) s += amplitude[k] * std::sin(twoPi * voice.f0 * double(k + 1) * t);
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits are used because the low bits of such a generator repeat quickly. The
        // noise spans about 100 units either side of zero once scaled by 4000.
        const double noise = (double(state >> 8) / double(1u << 24) - 0.5) * 0.05;
        const double v = 4000.0 * envelope * s + 4000.0 * noise;
        out[size_t(i)] = std::fmax(-32000.0, std::fmin(32000.0, v));
    }
    return out;
}

}  // namespace

std::vector<double> synthesize(const VoiceSpec &voice, int count, int rate) {
    return voice.source == VoiceSource::Pulses ? pulses(voice, count, rate) : harmonics(voice, count, rate);
}

VoiceSpec numberedVoice(int voice, int part) {
    static const double kPitch[] = {105.0, 130.0, 180.0, 220.0, 95.0, 160.0};
    static const double kFormants[][3] = {{500, 1500, 2500}, {650, 1100, 2700}, {400, 1900, 2900},
                                          {700, 1300, 3100}, {300, 2200, 3300}, {550, 1700, 2300}};
    // Voices 0 and 6 share a table row, but the seed below uses the full number, so their noise
    // differs. A negative voice could index before the table.
    const int v = voice % 6;
    VoiceSpec s;
    s.source = VoiceSource::Pulses;
    s.f0 = kPitch[v];
    std::copy(std::begin(kFormants[v]), std::end(kFormants[v]), s.formants);
    s.seed = 2463534242u + 7919u * static_cast<uint32_t>(voice * 131 + part);
    s.vibratoHz = 0.5 + 0.1 * part;
    return s;
}

std::vector<double> syntheticVoice(int voice, int part, double seconds, int rate) {
    return synthesize(numberedVoice(voice, part), static_cast<int>(seconds * rate), rate);
}

std::vector<int16_t> harmonicVoice(int count, double f0, double formant1, double formant2, unsigned seed) {
    VoiceSpec s;
    s.source = VoiceSource::Harmonics;
    s.f0 = f0;
    s.formants[0] = formant1;
    s.formants[1] = formant2;
    s.seed = seed;
    return toPcm16(synthesize(s, count, kVoiceRate));
}

// who indexes the table unchecked and must be 0, 1 or 2.
std::vector<int16_t> voiceOf(int who, int frames, unsigned seed) {
    static const double shape[3][3] = {{110.0, 600.0, 1100.0}, {190.0, 350.0, 2300.0}, {260.0, 900.0, 1600.0}};
    return harmonicVoice(frames * kFrameSamples, shape[who][0], shape[who][1], shape[who][2], seed);
}

std::vector<int16_t> toPcm16(const std::vector<double> &x) {
    std::vector<int16_t> s(x.size());
    // Clamping comes before the cast, so 40000 becomes 32767 instead of wrapping to a negative
    // value.
    for (size_t i = 0; i < x.size(); ++i) s[i] = static_cast<int16_t>(std::lround(std::clamp(x[i], -32768.0, 32767.0)));
    return s;
}

}  // namespace tvxtest
