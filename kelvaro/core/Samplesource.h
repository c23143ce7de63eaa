// Read access to a sound's samples by index, without needing the whole sound
// as one array: the waveform view and the player read through it, a stretch
// at a time.
//
// A source is read-only after construction; Read may be called from several
// threads at once (the window thread draws while the player's device thread
// reads). The sound behind a source must outlive it.
#ifndef KELVARO_SAMPLESOURCE_H
#define KELVARO_SAMPLESOURCE_H

#include <cstdint>
#include <vector>

#include "Srecorder.h"

class CSampleSource {
public:
    virtual ~CSampleSource() = default;

    // Number of samples.
    virtual long Count() const = 0;
    // Sample width in bits: above 8, samples are signed 16-bit values; 8 or
    // less, they are unsigned bytes (0..255, silence at 128).
    virtual int Bits() const = 0;
    // Samples per second.
    virtual long Rate() const = 0;
    // Copies up to n samples from index `first` on into out, as stored (see
    // Bits); returns how many were copied (0 at or past the end).
    virtual long Read(long first, int *out, long n) const = 0;
};

// The samples of a SoundBuffer (16-bit frames hold Size / 2 samples, an odd
// byte is dropped; 8-bit frames Size samples). `count` limits the samples
// taken (a negative count takes all). The buffer is borrowed and must not
// change while the source exists. An index of frame starts is built once, so
// a Read finds its frame by a binary search.
class CSoundBufferSource final : public CSampleSource {
public:
    CSoundBufferSource(const SoundBuffer *buffer, int bits, long rate, long count = -1);

    long Count() const override { return count_; }
    int Bits() const override { return bits_; }
    long Rate() const override { return rate_; }
    long Read(long first, int *out, long n) const override;

private:
    const SoundBuffer *buffer_;
    int bits_;
    long rate_;
    long count_ = 0;
    std::vector<long> starts_;  // index of the first sample of frame i (null frames: empty)
};

// The smallest and largest sample in [first, first + n) of the source, read
// in blocks; false (and nothing set) when the range holds no sample.
bool SampleRangeMinMax(const CSampleSource &source, long first, long n, int &minimum,
                       int &maximum);

#endif
