// Test fixtures shared by every kelvaro test: synthetic voices and a WAV file
// writer. Neither uses the code under test (the WAV writer puts the file's
// bytes down itself).
#ifndef KELVARO_TESTS_VOICES_H
#define KELVARO_TESTS_VOICES_H

#include <cstdint>
#include <string>
#include <vector>

namespace wftest {

// Samples per recorded frame and the rate of the voices: the recorder's
// format, 30 ms at 8000 Hz.
constexpr int kFrameSamples = 240;
constexpr int kVoiceRate = 8000;

// A buzzy voice-like signal at 8000 Hz: harmonics of f0 shaped by two
// resonances, plus a little noise from `seed`. Different f0 and resonances
// give clearly different MFCC vectors.
std::vector<int16_t> SyntheticVoice(int count, double f0, double formant1, double formant2,
                                    unsigned seed = 1);

// `frames` frames of 240 samples of one of three clearly different voices
// (who 0, 1 or 2); `seed` varies the noise.
std::vector<int16_t> VoiceOf(int who, int frames, unsigned seed);

// A WAV file of the given format tag (1 PCM, 3 float), channels and bits per
// sample at `rate`, whose data chunk holds `data` as given.
void WriteWavFile(const std::string &path, int tag, int channels, int bits, const std::string &data,
                  int rate = kVoiceRate);
// A mono 16-bit PCM WAV file of the samples.
void WriteWav16(const std::string &path, const std::vector<int16_t> &samples, int rate = kVoiceRate);
// The little-endian bytes of 16-bit samples (a WAV data chunk).
std::string Pcm16(const std::vector<int16_t> &samples);

}  // namespace wftest

#endif
