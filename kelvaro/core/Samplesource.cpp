/*
 * Presents a buffer of recorded frames as one continuous run of samples. The constructor notes at
 * which sample each frame starts, Read uses those starts to find its frame and copies across frame
 * borders, and SampleRangeMinMax scans a range through Read in pieces. The buffer is only pointed
 * to, so it must outlive the source and keep the frames it had at construction.
 */
#include "Samplesource.h"

#include <algorithm>

CSoundBufferSource::CSoundBufferSource(const SoundBuffer *buffer, int bits, long rate, long count)
    : buffer_(buffer), bits_(bits), rate_(rate) {
    long total = 0;
    if (buffer_) {
        starts_.reserve(buffer_->size());
        for (const SoundFrame *frame : *buffer_) {
            starts_.push_back(total);
            // Above 8 bits a sample takes two bytes, so 320 bytes count as 160 samples. A null
            // frame adds nothing but still gets a start, which keeps starts_ and the buffer index
            // in step.
            if (frame) total += bits_ > 8 ? frame->Size / 2 : frame->Size;
        }
    }
    count_ = count < 0 ? total : std::min(count, total);
}

// With starts 0, 160 and 320, sample 200 lies in frame 1, the one before the first start above
// 200. Returns how many samples were copied, which is less than n at the end of the sound.
long CSoundBufferSource::Read(long first, int *out, long n) const {
    if (!buffer_ || first < 0 || n <= 0 || first >= count_) return 0;
    n = std::min(n, count_ - first);
    // The last frame that starts at or before `first`.
    size_t f = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), first) -
                                   starts_.begin()) - 1;
    const bool wide = bits_ > 8;
    long done = 0;
    for (; f < buffer_->size() && done < n; ++f) {
        const SoundFrame *frame = (*buffer_)[f];
        if (!frame) continue;
        const long size = wide ? frame->Size / 2 : frame->Size;
        // For first = 200 and a frame starting at 160, copying begins at its sample 40; the frames
        // after it begin at 0.
        long i = std::max(first + done - starts_[f], 0L);
        for (; i < size && done < n; ++i) {
            if (wide) {
                const unsigned char *b = frame->Data + 2 * i;
                out[done++] = static_cast<int16_t>(static_cast<uint16_t>(b[0] | (b[1] << 8)));
            } else {
                out[done++] = frame->Data[i];
            }
        }
    }
    return done;
}

bool SampleRangeMinMax(const CSampleSource &source, long first, long n, int &minimum,
                       int &maximum) {
    int block[1024];
    bool any = false;
    int lo = 0, hi = 0;
    while (n > 0) {
        const long got = source.Read(first, block, std::min<long>(n, 1024));
        if (got <= 0) break;
        for (long i = 0; i < got; ++i) {
            if (!any) {
                lo = hi = block[i];
                any = true;
            } else {
                lo = std::min(lo, block[i]);
                hi = std::max(hi, block[i]);
            }
        }
        first += got;
        n -= got;
    }
    // When nothing could be read, the caller's minimum and maximum stay untouched.
    if (any) {
        minimum = lo;
        maximum = hi;
    }
    return any;
}
