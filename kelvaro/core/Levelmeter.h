// Input level of recorded sound, for a level meter: the peak and the RMS
// level of each block in dB relative to full scale (dBFS, 0 dB = 32768), held
// and falling back at a fixed rate, so a short peak stays visible.
//
// Time runs with the samples fed (never the clock), so the readings of a
// given sound are always the same. No Widgets; not thread-safe by itself
// (the meter widget guards it).
#ifndef KELVARO_LEVELMETER_H
#define KELVARO_LEVELMETER_H

#include <cstdint>

class CLevelMeter {
public:
    // The lowest level shown; silence reads as this.
    static constexpr double FloorDb = -60.0;
    // How fast the shown levels fall when the sound gets quieter.
    static constexpr double DecayDbPerSecond = 24.0;

    explicit CLevelMeter(long rate = 8000) : rate_(rate > 0 ? rate : 8000) {}

    // One block of 16-bit samples (a recorded frame): each shown level becomes
    // the block's own level, or the previous one lowered by the decay over the
    // block's duration when that is higher.
    void Feed(const int16_t *samples, long n);
    // The same for a frame's bytes (little-endian signed 16-bit samples).
    void FeedBytes(const unsigned char *data, uint32_t size);
    // Back to silence.
    void Reset();

    double PeakDb() const { return peak_; }
    double RmsDb() const { return rms_; }
    // True when a sample of the last block reached full scale (-32768 or 32767).
    bool Clipped() const { return clipped_; }

    // The level of an amplitude (0..32768) in dBFS, never below FloorDb.
    static double ToDb(double amplitude);

private:
    long rate_;
    double peak_ = FloorDb;
    double rms_ = FloorDb;
    bool clipped_ = false;
};

#endif
