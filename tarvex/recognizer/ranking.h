// Internal: the order in which a test's speakers are ranked.
//
// A robust speaker may have a second codebook (a plain model), trained on
// the same enrollment speech without the utterance normalisation. The
// normalised features hold up under noise and channels; the plain ones also
// keep each voice's long-term spectral shape, which the normalisation takes
// away and which tells voices recorded alike apart, but they move with the
// channel. So a test whose sound reaches outside the telephone band (the
// channel the library cannot compensate for) ranks its closest speakers by
// both distortions: ln raw + ln plain. Measured with the project's verdict
// benchmark on its real test voices, closed set, clean 2 s tests: 76 % named
// by the normalised codebooks alone, 99 % by both. Telephone-band tests are
// ranked by the normalised codebooks alone, as before (both fell to 47-50 %).
#ifndef TARVEX_RECOGNIZER_RANKING_H
#define TARVEX_RECOGNIZER_RANKING_H

#include <cstddef>
#include <vector>

namespace tarvex::rec {

// The closest speakers (by raw score) that the plain models re-rank.
constexpr size_t kPlainCandidates = 16;

// Power outside the telephone band relative to inside it (dB, see
// robust::extractTest) below which a test is taken as band-limited. The
// project's recordings measure -24.8 to +4.4 dB (clean, noisy) and -48.7 to
// -38.3 dB (telephone band).
constexpr double kBandLimitedDb = -30.0;

// Whether a test of that band measure is ranked by the plain models too.
inline bool plainRanking(double outsideDb) { return outsideDb >= kBandLimitedDb; }

// The speakers of a test in rank order (indices into `raw`, closest first):
// by raw score, ties by index. With `plain` (the plain models' scores of the
// same speakers; empty for none), the closest kPlainCandidates are ordered
// by ln raw + ln plain instead, unless one of them has no plain score (NaN).
std::vector<size_t> rankSpeakers(const std::vector<double> &raw, const std::vector<double> &plain);

}  // namespace tarvex::rec

#endif
