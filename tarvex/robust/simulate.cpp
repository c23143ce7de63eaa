// Simulated recording conditions for multi-condition enrollment. The copies
// of the speech take four kinds of condition in turn (noise; a telephone
// channel; noise again; a room with noise), each drawn from ranges with the
// profile's seed: additive noise of a random colour and level, a random
// telephone band, a coarse companding codec, a small synthetic room. The
// draws do not depend on the speech's length, so that every enrollment meets
// the same kinds of condition.
#include <algorithm>
#include <cmath>

#include "robust/rpinternal.h"

namespace tarvex::robust {
namespace {

// Makes a degraded copy of one recording. simulateCondition copies the input and changes the copy
// in place through up to four stages in a fixed order: reverberate, bandLimit, codec, addNoise. A
// draw decides whether each stage runs, and the stages take their settings from the same Random.
// The order and number of draws therefore fix the result, and a draw added or moved shifts those
// after it.
constexpr double kPi = 3.141592653589793;

struct Biquad {
    double b0, b1, b2, a1, a2;
    double z1 = 0.0, z2 = 0.0;
    double step(double x) {
        const double y = b0 * x + z1;
        // z1 takes the old z2, so it has to be updated before z2.
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

// Second-order Butterworth sections (audio-EQ cookbook forms).
Biquad lowPass(double fc, double rate) {
    // The 0.7071 is the Q of a Butterworth response. With fc at a quarter of the rate, a0 is
    // 1.7071 and the b values are 0.293, 0.586 and 0.293, which gives gain 1 at zero frequency.
    const double w = 2.0 * kPi * fc / rate, alpha = std::sin(w) / (2.0 * 0.7071067811865476), cw = std::cos(w);
    const double a0 = 1.0 + alpha;
    return {(1.0 - cw) / 2.0 / a0, (1.0 - cw) / a0, (1.0 - cw) / 2.0 / a0, -2.0 * cw / a0, (1.0 - alpha) / a0};
}
Biquad highPass(double fc, double rate) {
    const double w = 2.0 * kPi * fc / rate, alpha = std::sin(w) / (2.0 * 0.7071067811865476), cw = std::cos(w);
    const double a0 = 1.0 + alpha;
    return {(1.0 + cw) / 2.0 / a0, -(1.0 + cw) / a0, (1.0 + cw) / 2.0 / a0, -2.0 * cw / a0, (1.0 - alpha) / a0};
}

void bandLimit(std::vector<double> &x, double low, double high, double rate) {
    // Two equal sections per edge double the slope to 24 dB per octave and put each corner 6 dB
    // down. The sections keep state, so each needs its own object.
    Biquad f[4] = {highPass(low, rate), highPass(low, rate), lowPass(high, rate), lowPass(high, rate)};
    for (double &v : x)
        for (Biquad &b : f) v = b.step(v);
}

// Schroeder's room: four parallel combs and two all-passes in series.
void reverberate(std::vector<double> &x, Random &rng, double rate) {
    const double rt60 = rng.uniform(0.15, 0.7);
    const double wet = rng.uniform(0.2, 0.6);
    const double combMs[4] = {29.7, 37.1, 41.1, 43.7};
    const double stretch = rng.uniform(0.8, 1.25);
    std::vector<double> sum(x.size(), 0.0);
    for (double ms : combMs) {
        const int delay = std::max(1, static_cast<int>(ms * stretch * rate / 1000.0));
        // Feedback that decays by 60 dB in rt60 seconds: at 8000 Hz, a delay of 237 samples and an
        // rt60 of 0.5 give 10^(-711/4000), about 0.66.
        const double g = std::pow(10.0, -3.0 * delay / (rt60 * rate));
        std::vector<double> line(delay, 0.0);
        size_t p = 0;
        for (size_t i = 0; i < x.size(); ++i) {
            const double y = line[p];
            line[p] = x[i] + g * y;
            p = (p + 1) % delay;
            sum[i] += y * 0.25;
        }
    }
    const double apMs[2] = {5.0, 1.7};
    for (double ms : apMs) {
        const int delay = std::max(1, static_cast<int>(ms * rate / 1000.0));
        const double g = 0.7;
        std::vector<double> line(delay, 0.0);
        size_t p = 0;
        for (double &v : sum) {
            const double d = line[p];
            // Storing w and subtracting g * w keeps the magnitude response flat, so the echoes get
            // denser without a change of colour.
            const double w = v + g * d;
            line[p] = w;
            p = (p + 1) % delay;
            v = d - g * w;
        }
    }
    for (size_t i = 0; i < x.size(); ++i) x[i] = (1.0 - wet) * x[i] + wet * sum[i];
}

// Mu-law companding to a random number of bits.
void codec(std::vector<double> &x, Random &rng) {
    const int bits = 5 + static_cast<int>(rng.uniform() * 4.0);  // 5..8
    const double levels = std::ldexp(1.0, bits - 1) - 1.0;
    const double mu = 255.0, full = 32768.0;
    for (double &v : x) {
        const double s = std::clamp(v / full, -1.0, 1.0);
        const double c = std::copysign(std::log1p(mu * std::fabs(s)) / std::log1p(mu), s);
        // Rounding the compressed value makes the steps finer near zero. With 5 bits there are 15
        // levels a side: v = 327.68 gives c = 0.228 and q = 3/15, and comes back as about 261.
        const double q = std::round(c * levels) / levels;
        v = std::copysign((std::pow(1.0 + mu, std::fabs(q)) - 1.0) / mu, q) * full;
    }
}

double activePower(const std::vector<double> &x, double rate) {
    // Mean power of the louder half of 20 ms blocks: the speech level.
    const size_t block = std::max<size_t>(1, static_cast<size_t>(rate / 50.0));
    std::vector<double> powers;
    for (size_t i = 0; i + block <= x.size(); i += block) {
        double s = 0.0;
        for (size_t j = i; j < i + block; ++j) s += x[j] * x[j];
        powers.push_back(s / block);
    }
    if (powers.empty()) return 0.0;
    std::sort(powers.begin(), powers.end());
    double s = 0.0;
    // With 5 blocks this starts at index 2 and averages the three loudest.
    for (size_t i = powers.size() / 2; i < powers.size(); ++i) s += powers[i];
    return s / (powers.size() - powers.size() / 2);
}

void addNoise(std::vector<double> &x, Random &rng, double rate, double lowDb, double highDb) {
    const int colour = static_cast<int>(rng.uniform() * 4.0);  // white, pink, brown, mixed
    const double snrDb = rng.uniform(lowDb, highDb);
    std::vector<double> noise(x.size());
    double b0 = 0, b1 = 0, b2 = 0, br = 0;
    const double mix = rng.uniform(0.2, 0.8);
    // The samples come from a generator of their own: drawn from `rng`, they
    // would make every later draw depend on the speech's length.
    const uint64_t low = rng.next(), high = rng.next();
    Random samples(low | high << 32);
    for (double &n : noise) {
        const double w = samples.gauss();
        b0 = 0.99765 * b0 + w * 0.0990460;
        b1 = 0.96300 * b1 + w * 0.2965164;
        b2 = 0.57000 * b2 + w * 1.0526913;
        const double pink = (b0 + b1 + b2 + w * 0.1848) * 0.25;
        br = 0.98 * br + w * 0.2;
        switch (colour) {
        case 0: n = w; break;
        case 1: n = pink; break;
        case 2: n = br; break;
        default: n = mix * w + (1.0 - mix) * pink * 2.0; break;
        }
    }
    double np = 0.0;
    for (double n : noise) np += n * n;
    np /= std::max<size_t>(1, noise.size());
    const double sp = activePower(x, rate);
    if (np <= 0.0 || sp <= 0.0) return;
    const double gain = std::sqrt(sp / np / std::pow(10.0, snrDb / 10.0));
    for (size_t i = 0; i < x.size(); ++i) x[i] += gain * noise[i];
}

}  // namespace

void simulateCondition(const RpConfig &c, Random &rng, int copy, const std::vector<double> &clean,
                       std::vector<double> &out) {
    out = clean;
    const double rate = c.sampleRate;
    switch (copy % 4) {
    case 1: {  // a telephone channel: its band, half the time a coarse codec, a little noise
        const double low = rng.uniform(150.0, 450.0);
        const double high = std::min(rate / 2.0 * 0.95, rng.uniform(2900.0, 3700.0));
        if (low < high) bandLimit(out, low, high, rate);
        if (rng.uniform() < 0.5) codec(out, rng);
        addNoise(out, rng, rate, 10.0, 30.0);
        break;
    }
    case 3:  // a room, with noise
        reverberate(out, rng, rate);
        addNoise(out, rng, rate, 3.0, 25.0);
        break;
    default:  // noise
        addNoise(out, rng, rate, 3.0, 25.0);
        break;
    }
}

}  // namespace tarvex::robust
