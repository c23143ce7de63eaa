#include "Soundfile.h"

#include <QDir>
#include <QFileInfo>
#include <cstring>
#include <vector>

#include "Librarypath.h"

CSoundFile::CSoundFile() = default;

CSoundFile::~CSoundFile() {
    if (Stream != nullptr) asClose(Stream);
}

bool CSoundFile::Open(const QString &path) {
    Problem.clear();
    const QFileInfo file(path);
    if (file.isFile() && file.size() > MaxFileBytes) {
        Problem = QStringLiteral("The sound file \"%1\" is too long to be shown (%2 MB; at most %3 MB)")
                      .arg(QDir::toNativeSeparators(path))
                      .arg(file.size() >> 20)
                      .arg(MaxFileBytes >> 20);
        return false;
    }
    Stream = asOpen(AS_TYPE_FILE, AS_MODE_READ, &Info, LibraryPath(path).constData());
    return Stream != nullptr;
}

namespace {

// Reads up to n sample frames into `frame` as one channel; the number of
// samples stored, 0 at the end of the data or when the read failed.
int readMono(AudioStream stream, const AudioStreamInfo &info, int n, SoundFrame *frame,
             std::vector<unsigned char> &scratch) {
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
    const bool bytes = Info.bitsPerSample <= 8;
    std::vector<unsigned char> scratch;
    const long long size = asGetSize(Stream);
    for (long long p = 0; p < size; p += n) {
        SoundFrame *frame = NewSoundFrame(static_cast<uint32_t>(bytes ? n : 2 * n));
        int got = readMono(Stream, Info, n, frame, scratch);
        if (got == 0) {  // the data ended early or could not be read: keep what was read
            delete frame;
            break;
        }
        frame->Size = static_cast<uint32_t>(bytes ? got : 2 * got);
        buffer->push_back(frame);
    }
    return buffer;
}
