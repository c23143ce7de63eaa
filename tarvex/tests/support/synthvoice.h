// Synthetic voices for the tests: deterministic, voice-like signals whose
// speakers differ clearly in their MFCC vectors. Nothing here uses the code
// under test.
//
// A voice is made by one of two source models:
//  - Pulses: a glottal-like pulse train at the speaker's pitch (with a slow
//    vibrato) through three formant resonators whose centres wander per
//    syllable, under a syllable-rate envelope with pauses. The library's and
//    the tool's recognition tests use it through the numbered speakers of
//    `syntheticVoice`.
//  - Harmonics: the harmonics of f0 weighted by two resonances, under a slow
//    swell, plus a little noise; clipped to 16 bits. The application's tests
//    use it (`harmonicVoice`, `voiceOf`).
#ifndef TARVEX_TESTS_SUPPORT_SYNTHVOICE_H
#define TARVEX_TESTS_SUPPORT_SYNTHVOICE_H

#include <cstdint>
#include <vector>

namespace tvxtest {

enum class VoiceSource { Pulses, Harmonics };

struct VoiceSpec {
    VoiceSource source = VoiceSource::Pulses;
    double f0 = 120.0;                         // pitch, Hz
    double formants[3] = {500, 1500, 2500};    // resonances, Hz (Harmonics uses the first two)
    uint32_t seed = 1;                         // noise and per-syllable wander
    double vibratoHz = 0.5;                    // Pulses: rate of the pitch's swing
};

// `count` samples of the voice at `rate` Hz, in 16-bit sample units.
std::vector<double> synthesize(const VoiceSpec &voice, int count, int rate = 8000);

// Speaker `voice` (six distinct speakers; 6 and up repeat their pitch and
// formants with other noise) saying part `part` (each part different), for
// `seconds`: the Pulses model.
VoiceSpec numberedVoice(int voice, int part);
std::vector<double> syntheticVoice(int voice, int part, double seconds, int rate = 8000);

// Samples per recorded frame and the rate of the application's voices: the
// recorder's format, 30 ms at 8000 Hz.
constexpr int kFrameSamples = 240;
constexpr int kVoiceRate = 8000;

// `count` samples at 8000 Hz of the Harmonics model: f0 and two resonances;
// `seed` varies the noise.
std::vector<int16_t> harmonicVoice(int count, double f0, double formant1, double formant2, unsigned seed = 1);

// `frames` frames of 240 samples of one of three clearly different Harmonics
// voices (who 0, 1 or 2); `seed` varies the noise.
std::vector<int16_t> voiceOf(int who, int frames, unsigned seed);

// Rounded and clipped to 16 bits.
std::vector<int16_t> toPcm16(const std::vector<double> &x);

}  // namespace tvxtest

#endif
