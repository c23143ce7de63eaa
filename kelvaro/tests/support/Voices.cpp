/*
 * Builds repeatable test voices and lays WAV files down byte by byte. VoiceOf picks one of three
 * parameter sets for SyntheticVoice, which sums harmonics under a slow envelope and adds seeded
 * noise. WriteWav16 packs samples through Pcm16 and passes them to WriteWavFile, which writes a
 * header that fits the size of the data.
 */
#include "Voices.h"

#include <cmath>

#include "testutil.h"

namespace wftest {

std::vector<int16_t> SyntheticVoice(int count, double f0, double formant1, double formant2, unsigned seed) {
    std::vector<int16_t> out(count > 0 ? size_t(count) : 0);
    std::vector<double> amplitude;
    // f0 must be above zero or this loop would not end. Harmonics stop below 3800 Hz, under the
    // 4000 Hz that a rate of 8000 Hz can carry: 110 Hz gives 34 of them, the last at 3740 Hz.
    for (int k = 1; k * f0 < 3800.0; ++k) {
        const double f = k * f0;
        const double a = std::exp(-std::pow((f - formant1) / 250.0, 2)) +
                         0.6 * std::exp(-std::pow((f - formant2) / 350.0, 2)) + 0.03;
        amplitude.push_back(a);
    }
    uint32_t state = seed * 2654435761u + 12345u;
    const double twoPi = 2.0 * M_PI;
    for (int i = 0; i < count; ++i) {
        const double t = i / double(kVoiceRate);
        // A slow swell, as of syllables.
        const double envelope = 0.55 + 0.45 * std::sin(twoPi * 3.0 * t);
        double s = 0.0;
        for (size_t k = 0; k < amplitude.size(); ++k) s += amplitude[k] * std::sin(twoPi * f0 * double(k + 1) * t);
        state = state * 1664525u + 1013904223u;
        // The top 24 bits give a value in [0, 1), so the noise, scaled by 4000 on the next line,
        // stays within 100 either way.
        const double noise = (double(state >> 8) / double(1u << 24) - 0.5) * 0.05;
        const double v = 4000.0 * envelope * s + 4000.0 * noise;
        out[size_t(i)] = int16_t(std::lround(std::fmax(-32000.0, std::fmin(32000.0, v))));
    }
    return out;
}

std::vector<int16_t> VoiceOf(int who, int frames, unsigned seed) {
    static const double shape[3][3] = {{110.0, 600.0, 1100.0}, {190.0, 350.0, 2300.0}, {260.0, 900.0, 1600.0}};
    return SyntheticVoice(frames * kFrameSamples, shape[who][0], shape[who][1], shape[who][2], seed);
}

namespace {

void put16(std::string &s, uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string &s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

}  // namespace

void WriteWavFile(const std::string &path, int tag, int channels, int bits, const std::string &data, int rate) {
    std::string s = "RIFF";
    // RIFF counts the bytes after this field: 4 for WAVE, 24 for the fmt chunk and 8 for the data
    // header, so 480 data bytes give 516.
    put32(s, static_cast<uint32_t>(36 + data.size()));
    s += "WAVEfmt ";
    put32(s, 16);
    put16(s, static_cast<uint32_t>(tag));
    put16(s, static_cast<uint32_t>(channels));
    put32(s, static_cast<uint32_t>(rate));
    put32(s, static_cast<uint32_t>(rate * channels * bits / 8));
    put16(s, static_cast<uint32_t>(channels * bits / 8));
    put16(s, static_cast<uint32_t>(bits));
    s += "data";
    put32(s, static_cast<uint32_t>(data.size()));
    s += data;
    tvxtest::writeFile(path, s);
}

std::string Pcm16(const std::vector<int16_t> &samples) {
    std::string s;
    s.reserve(samples.size() * 2);
    for (int16_t v : samples) put16(s, static_cast<uint16_t>(v));
    return s;
}

void WriteWav16(const std::string &path, const std::vector<int16_t> &samples, int rate) {
    WriteWavFile(path, 1, 1, 16, Pcm16(samples), rate);
}

}  // namespace wftest
