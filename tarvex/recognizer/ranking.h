// Internal: the order in which a test's speakers are ranked.
//
// A robust speaker may have a second codebook, its plain model: trained on
// the same enrollment speech and simulated copies, without the utterance
// normalisation, from the mel filters over 250-3500 Hz only. The normalised
// features hold up under noise and channels but lose each voice's long-term
// spectral shape, which tells real voices recorded alike apart; the plain
// ones keep it, and their band, which a telephone channel passes nearly
// whole, keeps them steady from full-band enrollment to band-limited tests.
// A test's closest speakers are ranked by both distortions: ln raw + ln plain.
// Measured on the project's real test voices (closed set, 12 speakers), clean
// 5 / 2 s: 89.6 / 77.1 % named by the normalised codebooks alone, 96.9 / 97.9
// by both; telephone band 74.0 / 74.0 and 92.7 / 93.8 (README: Plain models).
// Where both codebooks' frame statistics are there too (the mean over the
// frames of each one's distance in dB, rpScoreModelsLog, which verdicts on
// the cohort's scale compute), a fifth of the rank comes from them: every
// frame then weighs alike, as in those statistics, where the mean distance
// lets a few far frames decide. Telephone band 5 s: 92.7 -> 95.8 %, clean
// 5 s 96.9 -> 97.9, the other real and synthetic cells as before or better
// (weights 0.1 to 0.35 tried; the development voices' cells moved by at most
// a test).
#ifndef TARVEX_RECOGNIZER_RANKING_H
#define TARVEX_RECOGNIZER_RANKING_H

#include <cstddef>
#include <vector>

namespace tarvex::rec {

// The closest speakers (by raw score) that the plain models re-rank.
constexpr size_t kPlainCandidates = 16;

// The band of the plain models' mel filters (Hz).
constexpr double kPlainLowHz = 250.0, kPlainHighHz = 3500.0;

// The share of the frame statistics in the rank, where they are there.
constexpr double kFrameStatisticsWeight = 0.2;

// The speakers of a test in rank order (indices into `raw`, closest first):
// by raw score, ties by index. With `plain` (the plain models' scores of the
// same speakers; empty for none), the closest kPlainCandidates are ordered
// by ln raw + ln plain instead, unless one of them has no plain score (NaN).
// With `logs` and `plainLogs` too (both codebooks' frame statistics in dB,
// beside raw and plain), by (1 - w) (ln raw + ln plain) + w (ln 10 / 10)
// (logs + plainLogs), w = kFrameStatisticsWeight, where every candidate has
// both.
std::vector<size_t> rankSpeakers(const std::vector<double> &raw, const std::vector<double> &plain,
                                 const std::vector<double> &logs = {}, const std::vector<double> &plainLogs = {});

}  // namespace tarvex::rec

#endif
