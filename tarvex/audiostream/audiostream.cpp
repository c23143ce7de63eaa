/*
 * Wraps a libsndfile handle in an opaque stream that callers use through plain C calls. Opening
 * picks one block function for the stream, by sample encoding when reading and 16-bit frames when
 * writing, and later transfers go through that pointer without looking at the format again. The
 * transfers also maintain the stream's state: a short read raises the end flag, and a write adds
 * to the size. Argument errors are reported and turned into a neutral return value, so a caller
 * tells failure from the result.
 */
#include "audiostream/audiostream.h"

#include <sndfile.h>

#include <cstdint>
#include <mutex>
#include <new>
#include <string>

#include "errors/report.h"
#include "platform/fileio.h"

using namespace tarvex;

namespace {

// A libsndfile read or write call behind one signature.
using BlockFn = sf_count_t (*)(SNDFILE *, void *, sf_count_t);

// Here `count` is in bytes, not frames, and libsndfile takes only whole frames: 100 frames of
// 8-bit stereo need a count of 200.
sf_count_t readRaw(SNDFILE *f, void *buffer, sf_count_t count) { return sf_read_raw(f, buffer, count); }
sf_count_t readShortFrames(SNDFILE *f, void *buffer, sf_count_t count) {
    return sf_readf_short(f, static_cast<short *>(buffer), count);
}
sf_count_t readIntFrames(SNDFILE *f, void *buffer, sf_count_t count) {
    return sf_readf_int(f, static_cast<int *>(buffer), count);
}
// Casts the buffer back to const, so the const_cast in asWrite, needed only to fit BlockFn, never
// leads to a write into the caller's samples.
sf_count_t writeShortFrames(SNDFILE *f, void *buffer, sf_count_t count) {
    return sf_writef_short(f, static_cast<const short *>(buffer), count);
}

// libsndfile keeps the error of a failed open in one process-wide place
// (read with sf_strerror(NULL)), so an open and the reading of its error
// are one step under this lock: a thread never reports another's error.
std::mutex &openMutex() {
    // A function-local static is constructed once, on first use, even when several threads open
    // their first stream together.
    static std::mutex m;
    return m;
}

// `file` stays null if the open fails and `block` is null until asOpen picks a function, so only a
// stream that asOpen returned may be read or written.
struct FileBinding {
    SNDFILE *file = nullptr;
    BlockFn block = nullptr;
    int endOfStream = 0;
};

}  // namespace

// asOpen fills `format` through `isSigned` only when reading; in a stream opened for writing they
// stay 0 and `size` starts at 0.
struct AudioStreamRec {
    int type = 0;
    int mode = 0;
    int format = 0;
    int channels = 0;
    int sampleRate = 0;
    int bitsPerSample = 0;
    int isSigned = 0;
    int size = 0;
    FileBinding *binding = nullptr;
};

namespace {

// Also serves asOpen's failure paths, where the stream is half built: `binding` is null if its
// allocation failed, and `file` is null if the open failed.
void releaseStream(AudioStreamRec *s) {
    if (s->binding != nullptr) {
        if (s->binding->file != nullptr) sf_close(s->binding->file);
        delete s->binding;
    }
    delete s;
}

// The sample width, signedness and read call for a sample encoding.
void chooseReader(AudioStreamRec *s) {
    // The mask drops the container part of the format, so 24-bit PCM picks the same reader in a
    // WAV as in an AIFF.
    switch (s->format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        s->bitsPerSample = 8;
        s->binding->block = readRaw;
        break;
    case SF_FORMAT_PCM_24:
        s->bitsPerSample = 24;
        s->binding->block = readIntFrames;
        break;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
        s->bitsPerSample = 32;
        s->binding->block = readIntFrames;
        break;
    // Takes 16-bit PCM, and also doubles and compressed encodings, which libsndfile converts to
    // 16-bit samples as it reads.
    default:
        s->bitsPerSample = 16;
        s->binding->block = readShortFrames;
        break;
    }
    // Only unsigned 8-bit data reaches the caller unsigned, because raw bytes are not converted;
    // the other readers deliver signed integers.
    s->isSigned = (s->format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_U8 ? 0 : 1;
}

// sf_open for a UTF-8 path (on Windows through the wide-character open).
SNDFILE *openSound(const char *path, int mode, SF_INFO *sfinfo) {
#if defined(_WIN32)
    // An empty conversion result falls through to the narrow open below.
    const std::wstring wide = tarvex::widePath(path);
    if (!wide.empty()) return sf_wchar_open(wide.c_str(), mode, sfinfo);
#endif
    return sf_open(path, mode, sfinfo);
}

}  // namespace

extern "C" {

AudioStream asOpen(int type, int mode, AudioStreamInfo *info, const char *path) {
    // The argument checks come before the first allocation, so they can return with nothing to
    // release; this one also protects the reads of `info` in the write branch.
    if (mode == AS_MODE_WRITE && info == nullptr) return TVX_FAIL(kErrParam, nullptr, nullptr);
    if (mode != AS_MODE_READ && mode != AS_MODE_WRITE) return TVX_FAIL(kErrParam, nullptr, nullptr);
    if (type != AS_TYPE_FILE || path == nullptr) return TVX_FAIL(kErrParam, nullptr, nullptr);

    AudioStreamRec *s = new (std::nothrow) AudioStreamRec;
    if (s == nullptr) return TVX_FAIL(kErrMemory, nullptr, nullptr);
    s->type = type;
    s->mode = mode;
    s->binding = new (std::nothrow) FileBinding;
    if (s->binding == nullptr) {
        releaseStream(s);
        return TVX_FAIL(kErrMemory, nullptr, nullptr);
    }

    SF_INFO sfinfo = {};
    // Carries the error text out of the locked block, so the report itself is made without holding
    // the lock.
    std::string openError;
    {
        std::lock_guard<std::mutex> lock(openMutex());
        if (mode == AS_MODE_READ) {
            s->binding->file = openSound(path, SFM_READ, &sfinfo);
        } else {
            // Only these three fields describe a new file; `bitsPerSample` and `isSigned` in
            // `info` are ignored when writing.
            sfinfo.format = info->format;
            sfinfo.channels = info->channels;
            sfinfo.samplerate = info->sampleRate;
            s->binding->file = openSound(path, SFM_WRITE, &sfinfo);
            s->binding->block = writeShortFrames;
        }
        if (s->binding->file == nullptr) {
            const char *text = sf_strerror(nullptr);
            // No exception may leave this C function; if the copy runs out of memory, the open
            // failure is still reported, with an empty detail.
            try {
                openError = text != nullptr ? text : "";
            } catch (const std::bad_alloc &) {
            }
        }
    }
    if (s->binding->file == nullptr) {
        TVX_REPORT(kErrOpenFile, openError.c_str());
        releaseStream(s);
        return TVX_FAIL(kErrParam, nullptr, nullptr);
    }

    if (mode == AS_MODE_READ) {
        // Keeps the low 32 bits of a 64-bit count: 4294967301 frames (2^32 + 5) are stored as 5.
        s->size = static_cast<int>(static_cast<std::uint32_t>(sfinfo.frames));
        s->format = sfinfo.format;
        s->channels = sfinfo.channels;
        s->sampleRate = sfinfo.samplerate;
        chooseReader(s);
        // Floating-point samples span -1..1: without scaling, the integer
        // reads would round every one of them to 0 or +-1.
        const int encoding = s->format & SF_FORMAT_SUBMASK;
        if (encoding == SF_FORMAT_FLOAT || encoding == SF_FORMAT_DOUBLE)
            sf_command(s->binding->file, SFC_SET_SCALE_FLOAT_INT_READ, nullptr, SF_TRUE);
        // Reached only after a successful open, so a failed one leaves the caller's `info` as it
        // was.
        if (info != nullptr) {
            info->format = s->format;
            info->channels = s->channels;
            info->sampleRate = s->sampleRate;
            info->bitsPerSample = s->bitsPerSample;
            info->isSigned = s->isSigned;
        }
    }
    return s;
}

void asClose(AudioStream s) {
    if (s != nullptr) releaseStream(s);
}

int asRead(AudioStream s, void *buffer, int count) {
    if (s == nullptr) return tarvex::refuse(kErrParam, "no stream"), -1;
    if (s->type != AS_TYPE_FILE) return TVX_FAIL(kErrNotImplemented, nullptr, -1);
    if (s->mode != AS_MODE_READ || count < 0 || (buffer == nullptr && count > 0)) {
        return TVX_FAIL(kErrParam, nullptr, -1);
    }
    // The flag needs a short read: with 1000 frames read 250 at a time, the fourth call returns
    // 250 and leaves it at 0, and the fifth returns 0 and sets it. A count of 0 never sets it.
    sf_count_t got = s->binding->block(s->binding->file, buffer, count);
    if (got < 0) got = 0;
    if (got < count) s->binding->endOfStream = 1;
    return static_cast<int>(got);
}

int asWrite(AudioStream s, const short *buffer, int count) {
    if (s == nullptr) return tarvex::refuse(kErrParam, "no stream"), -1;
    if (s->type != AS_TYPE_FILE) return TVX_FAIL(kErrNotImplemented, nullptr, -1);
    if (s->mode != AS_MODE_WRITE || count < 0 || (buffer == nullptr && count > 0)) {
        return TVX_FAIL(kErrParam, nullptr, -1);
    }
    sf_count_t written = s->binding->block(s->binding->file, const_cast<short *>(buffer), count);
    if (written < 0) written = 0;
    // Counts what libsndfile accepted, not what was asked for, so a partial write leaves `size` at
    // the frames written.
    s->size += static_cast<int>(written);
    return static_cast<int>(written);
}

int asEndOfStream(AudioStream s) {
    if (s == nullptr || s->type != AS_TYPE_FILE) return TVX_FAIL(kErrParam, nullptr, 0);
    // Nothing clears the flag once it is set; it lasts until the stream is closed.
    return s->binding->endOfStream;
}

int asGetSize(AudioStream s) {
    if (s == nullptr || s->type != AS_TYPE_FILE) return TVX_FAIL(kErrParam, nullptr, 0);
    return s->size;
}

int asGetType(AudioStream s) {
    if (s == nullptr) return TVX_FAIL(kErrParam, nullptr, 0);
    return s->type;
}

int asGetMode(AudioStream s) {
    if (s == nullptr) return TVX_FAIL(kErrParam, nullptr, 0);
    return s->mode;
}

int asGetChannels(AudioStream s) {
    if (s == nullptr) return TVX_FAIL(kErrParam, nullptr, 0);
    return s->channels;
}

int asGetRate(AudioStream s) {
    if (s == nullptr) return TVX_FAIL(kErrParam, nullptr, 0);
    return s->sampleRate;
}

int asGetBitsPerSample(AudioStream s) {
    if (s == nullptr) return TVX_FAIL(kErrParam, nullptr, 0);
    return s->bitsPerSample;
}

}  // extern "C"
