// Synthetic voices for recognition tests: a glottal-like pulse train of a
// speaker's own pitch through the speaker's own formant resonators, under a
// syllable-rate loudness envelope with pauses. Deterministic for (voice,
// part): the same speaker says something different for each part.
#ifndef TARVEX_TESTS_VOICES_H
#define TARVEX_TESTS_VOICES_H

#include <cmath>
#include <cstdint>
#include <vector>

namespace tvxtest {

inline std::vector<double> syntheticVoice(int voice, int part, double seconds, int rate = 8000) {
    static const double kPitch[] = {105.0, 130.0, 180.0, 220.0, 95.0, 160.0};
    static const double kFormants[][3] = {{500, 1500, 2500}, {650, 1100, 2700}, {400, 1900, 2900},
                                          {700, 1300, 3100}, {300, 2200, 3300}, {550, 1700, 2300}};
    const int v = voice % 6;
    const int n = static_cast<int>(seconds * rate);
    std::vector<double> x(n);
    uint32_t r = 2463534242u + 7919u * static_cast<uint32_t>(voice * 131 + part);
    auto rnd = [&r] {
        r ^= r << 13;
        r ^= r >> 17;
        r ^= r << 5;
        return (r >> 8) / 16777216.0;
    };
    // Two-pole resonators, their centre frequencies wandering per syllable.
    double y1[3] = {0, 0, 0}, y2[3] = {0, 0, 0};
    double phase = 0.0, shift[3] = {1, 1, 1};
    const int syllable = rate / 5;
    for (int i = 0; i < n; ++i) {
        if (i % syllable == 0)
            for (double &s : shift) s = 0.85 + 0.3 * rnd();
        const double t = static_cast<double>(i) / rate;
        const double f0 = kPitch[v] * (1.0 + 0.08 * std::sin(2.0 * M_PI * (0.5 + 0.1 * part) * t));
        phase += f0 / rate;
        double src = 0.0;
        if (phase >= 1.0) {
            phase -= 1.0;
            src = 1.0;
        }
        src += 0.02 * (rnd() - 0.5);
        double out = 0.0;
        for (int k = 0; k < 3; ++k) {
            const double f = kFormants[v][k] * shift[k], bw = 80.0 + 40.0 * k;
            const double rad = std::exp(-M_PI * bw / rate);
            const double a1 = 2.0 * rad * std::cos(2.0 * M_PI * f / rate), a2 = -rad * rad;
            const double y = src + a1 * y1[k] + a2 * y2[k];
            y2[k] = y1[k];
            y1[k] = y;
            out += y / (k + 1);
        }
        const int inSyllable = i % (2 * syllable);
        const double env = inSyllable < syllable ? std::sin(M_PI * inSyllable / syllable) : 0.0;
        x[i] = 1500.0 * env * out;
    }
    return x;
}

}  // namespace tvxtest

#endif
