/*
 * Turns a sound file into one-channel frames by one of two routes, chosen in Open and remembered
 * in converted_. At the wanted rate, Open only opens the stream and ReadFrames pulls the samples
 * through readMono; at another rate, Open converts the whole signal into samples_ and ReadFrames
 * merely cuts it up. Rate, Bits and Length follow the same flag, so they agree with the frames.
 * Open has to succeed first, and ReadFrames is meant for one call: it drops samples_ and does not
 * rewind the stream.
 */
#include "Soundfile.h"

#include "Soundformats.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

CSoundFile::CSoundFile() = default;

CSoundFile::~CSoundFile() {
    if (Stream != nullptr) asClose(Stream);
}

bool CSoundFile::Open(const QString &path) {
    Problem.clear();
    const QFileInfo file(path);
    // Shifting by 20 turns bytes into units of 1048576 for the message: 629145600 bytes show as
    // 600 against the limit of 512.
    if (file.isFile() && file.size() > MaxFileBytes) {
        Problem = QStringLiteral("The sound file \"%1\" is too long to be shown (%2 MB; at most %3 MB)")
                      .arg(QDir::toNativeSeparators(path))
                      .arg(file.size() >> 20)
                      .arg(MaxFileBytes >> 20);
        return false;
    }
    Stream = asOpen(AS_TYPE_FILE, AS_MODE_READ, &Info, QFile::encodeName(path).constData());
    if (Stream == nullptr) return false;
    Path = path;
    if (TargetRate <= 0 || Info.sampleRate == TargetRate) return true;

    // Another rate: the whole file now, mixed down and converted. An empty
    // file stays empty (there is nothing to convert).
    converted_ = true;
    // converted_ is already set, so an empty file reports TargetRate and 16 bits with a length of
    // 0, and ReadFrames gives a buffer without frames.
    if (asGetSize(Stream) == 0) return true;
    int count = 0;
    double *converted = asLoadSamples(QFile::encodeName(path).constData(), TargetRate, &count);
    if (converted == nullptr) {
        Problem = QStringLiteral("The sound file \"%1\" (%2 Hz) could not be converted to %3 Hz")
                      .arg(QDir::toNativeSeparators(path))
                      .arg(Info.sampleRate)
                      .arg(TargetRate);
        // Null after closing keeps the destructor from closing the stream a second time; clearing
        // converted_ makes Rate and Bits describe the file itself again.
        asClose(Stream);
        Stream = nullptr;
        converted_ = false;
        return false;
    }
    samples_.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        // Rounding comes before the clamp, and the clamp before the cast: 32890.4 becomes 32890
        // and then 32767, while casting a double outside the range of int16_t is undefined.
        const double v = std::nearbyint(converted[i]);  // the resampler may overshoot full scale
        samples_[static_cast<size_t>(i)] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
    asFreeSamples(converted);
    length_ = count;
    return true;
}

int CSoundFile::Rate() const { return converted_ ? TargetRate : Info.sampleRate; }

int CSoundFile::Bits() const { return converted_ ? 16 : Info.bitsPerSample; }

long CSoundFile::Length() const {
    if (converted_) return length_;
    return Stream != nullptr ? asGetSize(Stream) : 0;
}

QString CSoundFile::FormatText() const {
    QString name = SoundFormatName(Info.format);
    const int paren = name.indexOf(QStringLiteral(" ("));
    if (paren > 0) name.truncate(paren);  // "FLAC (Free Lossless Audio Codec)": "FLAC"
    if (name.isEmpty()) name = QStringLiteral("Sound file");
    return QStringLiteral("%1, %2 Hz, %3, %4 bits")
        .arg(name)
        .arg(Info.sampleRate)
        .arg(Info.channels == 1 ? QStringLiteral("mono") : QStringLiteral("%1 channels").arg(Info.channels))
        .arg(Info.bitsPerSample);
}

namespace {

// Reads up to n sample frames into `frame` as one channel; the number of
// samples stored, 0 at the end of the data or when the read failed.
int readMono(AudioStream stream, const AudioStreamInfo &info, int n, SoundFrame *frame,
             std::vector<unsigned char> &scratch) {
    // A channel count of 0 is taken as 1, which keeps the divisions below from dividing by zero.
    const int channels = info.channels > 0 ? info.channels : 1;
    if (info.bitsPerSample <= 8) {
        // Bytes as stored; several channels are averaged in the file's own
        // representation (signed or unsigned bytes).
        if (channels == 1) {
            int got = asRead(stream, frame->Data, n);
            return got > 0 ? got : 0;
        }
        scratch.resize(static_cast<size_t>(n) * channels);
        int got = asRead(stream, scratch.data(), n * channels);
        if (got <= 0) return 0;
        int frames = got / channels;
        for (int i = 0; i < frames; ++i) {
            int sum = 0;
            for (int c = 0; c < channels; ++c) {
                unsigned char b = scratch[static_cast<size_t>(i) * channels + c];
                // The sign matters to the mean: bytes 0xFF and 0x03 average to 1 as signed values
                // (-1 and 3) but to 129 as unsigned ones (255 and 3).
                sum += info.isSigned ? static_cast<signed char>(b) : b;
            }
            frame->Data[i] = static_cast<unsigned char>(sum / channels);
        }
        return frames;
    }

    auto *out = reinterpret_cast<int16_t *>(frame->Data);
    if (info.bitsPerSample <= 16) {
        if (channels == 1) {
            int got = asRead(stream, out, n);
            return got > 0 ? got : 0;
        }
        scratch.resize(static_cast<size_t>(n) * channels * sizeof(int16_t));
        auto *in = reinterpret_cast<int16_t *>(scratch.data());
        int got = asRead(stream, in, n);
        if (got <= 0) return 0;
        // Summing in int leaves room for the channels, and the division drops the fraction towards
        // zero: 1000 and -501 give 499, then 249.
        for (int i = 0; i < got; ++i) {
            int sum = 0;
            for (int c = 0; c < channels; ++c) sum += in[static_cast<size_t>(i) * channels + c];
            out[i] = static_cast<int16_t>(sum / channels);
        }
        return got;
    }

    // 24 and 32 bits come as 32-bit integers: keep the top 16 bits, then mix
    // as 16-bit samples are mixed.
    scratch.resize(static_cast<size_t>(n) * channels * sizeof(int32_t));
    auto *in = reinterpret_cast<int32_t *>(scratch.data());
    int got = asRead(stream, in, n);
    if (got <= 0) return 0;
    for (int i = 0; i < got; ++i) {
        int sum = 0;
        // Shifting each sample before adding keeps the sum small; two full-scale 32-bit values
        // would overflow an int. 0x7FFF0000 becomes 32767.
        for (int c = 0; c < channels; ++c) sum += in[static_cast<size_t>(i) * channels + c] >> 16;
        out[i] = static_cast<int16_t>(sum / channels);
    }
    return got;
}

}  // namespace

SoundBuffer *CSoundFile::ReadFrames(int frameLength) {
    if (Stream == nullptr) return nullptr;
    auto *buffer = new SoundBuffer;
    if (frameLength <= 0) return buffer;
    const int n = frameLength;
    if (converted_) {
        // The last frame may be short: 2500 samples at a length of 1000 give frames with Size
        // 2000, 2000 and 1000 bytes, though each is allocated for 2000.
        for (size_t p = 0; p < samples_.size(); p += static_cast<size_t>(n)) {
            const size_t got = std::min(samples_.size() - p, static_cast<size_t>(n));
            SoundFrame *frame = NewSoundFrame(static_cast<uint32_t>(2 * n));
            for (size_t i = 0; i < got; ++i) {  // little-endian, as recorded frames hold them
                const auto v = static_cast<uint16_t>(samples_[p + i]);
                frame->Data[2 * i] = static_cast<unsigned char>(v & 0xFF);
                frame->Data[2 * i + 1] = static_cast<unsigned char>(v >> 8);
            }
            frame->Size = static_cast<uint32_t>(2 * got);
            buffer->push_back(frame);
        }
        // Swapping with an empty vector releases the memory, which clear() would not promise.
        // Length still answers from length_.
        std::vector<int16_t>().swap(samples_);  // read once
        return buffer;
    }
    const bool bytes = Info.bitsPerSample <= 8;
    std::vector<unsigned char> scratch;
    const long long size = asGetSize(Stream);
    for (long long p = 0; p < size; p += n) {
        SoundFrame *frame = NewSoundFrame(static_cast<uint32_t>(bytes ? n : 2 * n));
        int got = readMono(Stream, Info, n, frame, scratch);
        if (got == 0) {  // the data ended early or could not be read: keep what was read
            // The frame is not in the buffer yet, so it has to be freed here.
            delete frame;
            break;
        }
        frame->Size = static_cast<uint32_t>(bytes ? got : 2 * got);
        buffer->push_back(frame);
    }
    return buffer;
}
