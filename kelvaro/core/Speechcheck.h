// How much speech a recorded sample holds, by its energy: the sample is cut
// into 30 ms frames and a frame counts as speech when its RMS level is at
// least SpeechAboveFloorDb above the recording's noise floor (the level
// that a tenth of the frames stay below) and at least SpeechMinimumDb; a
// frame at SpeechAlwaysDb or louder always counts (speech without pauses has
// no quiet frames to take a floor from). Used
// to warn before a speaker is enrolled from a sample that is mostly silence
// or holds too little speech, and to tell silence in real-time
// identification. No Widgets.
#ifndef KELVARO_SPEECHCHECK_H
#define KELVARO_SPEECHCHECK_H

constexpr double SpeechFrameSeconds = 0.03;
constexpr double SpeechAboveFloorDb = 12.0;
constexpr double SpeechMinimumDb = -45.0;
constexpr double SpeechAlwaysDb = -35.0;
// A sample whose speech is less than this share of its length is mostly silence.
constexpr double SpeechShareWanted = 0.5;

struct TSpeechAmount {
    double TotalSeconds = 0;
    double SpeechSeconds = 0;
    bool MostlySilence = true;  // speech below SpeechShareWanted of the length
    bool TooShort = true;       // speech below the `enough` seconds asked for
};

// Measures `n` samples (16-bit values as doubles) at `rate` samples per
// second; `enough` is the speech (seconds) below which it is TooShort (the
// enrollment's setting, CEnrollment::EnoughSeconds).
TSpeechAmount MeasureSpeech(const double *samples, long n, long rate, double enough);

// True when no 30 ms stretch of the block reaches SpeechMinimumDb (a block
// of real-time identification with no one speaking).
bool IsSilentBlock(const double *samples, long n, long rate);

#endif
