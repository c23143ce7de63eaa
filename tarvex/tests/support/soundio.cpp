/*
 * Writes and reads test sound files through libsndfile; a failed open or a short transfer becomes
 * a gtest failure. The typed writers share writeFrames, which opens the file, passes the samples
 * in one call and lets finish check the count and close the handle. Raw bytes take the same path,
 * counted in bytes instead of frames. Doubles given to writeWav are in 16-bit units and go through
 * toPcm16, while libsndfile scales those given to writeSound.
 */
#include "support/soundio.h"

#include <sndfile.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "support/synthvoice.h"

namespace tvxtest {

static_assert(kWav16 == (SF_FORMAT_WAV | SF_FORMAT_PCM_16));

namespace {

// The file opened for writing, or null after a test failure that says why.
SNDFILE *openWrite(const std::string &path, const SoundFormat &format) {
    SF_INFO info{};
    info.format = format.format;
    info.channels = format.channels;
    info.samplerate = format.rate;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    // After a failed open there is no handle; a null argument asks libsndfile for the reason of
    // the last such failure.
    if (f == nullptr) ADD_FAILURE() << "cannot write " << path << ": " << sf_strerror(nullptr);
    return f;
}

// Closes the file; false after a test failure when `written` is not `wanted`.
bool finish(SNDFILE *f, const std::string &path, sf_count_t written, sf_count_t wanted) {
    const bool ok = written == wanted;
    // The reason must be fetched before sf_close, which frees the handle.
    if (!ok) ADD_FAILURE() << "cannot write " << path << ": " << sf_strerror(f);
    sf_close(f);
    return ok;
}

template <typename T, typename Write>
bool writeFrames(const std::string &path, const std::vector<T> &samples, const SoundFormat &format, Write write) {
    SNDFILE *f = openWrite(path, format);
    if (f == nullptr) return false;
    // The sf_writef functions count frames, one sample per channel: 8 stereo samples are 4 frames.
    const auto frames = static_cast<sf_count_t>(samples.size() / static_cast<size_t>(format.channels));
    return finish(f, path, write(f, samples.data(), frames), frames);
}

}  // namespace

int wavFormat(int bits) {
    switch (bits) {
    case 8: return SF_FORMAT_WAV | SF_FORMAT_PCM_U8;
    case 24: return SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    case 32: return SF_FORMAT_WAV | SF_FORMAT_PCM_32;
    default: return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    }
}

bool canWrite(const SoundFormat &format) {
    SF_INFO info{};
    info.format = format.format;
    info.channels = format.channels;
    info.samplerate = format.rate;
    if (sf_format_check(&info) == 0) return false;
    // The check accepts formats this libsndfile was built without (a build
    // without the codec libraries has no FLAC, Ogg or Vorbis): those are
    // missing from its lists.
    const auto listed = [](int countCommand, int itemCommand, int wanted) {
        int count = 0;
        sf_command(nullptr, countCommand, &count, sizeof count);
        for (int i = 0; i < count; ++i) {
            SF_FORMAT_INFO item{};
            // item.format is the list index on the way in and the format code on the way out, so
            // it is set anew each round.
            item.format = i;
            if (sf_command(nullptr, itemCommand, &item, sizeof item) == 0 && item.format == wanted) return true;
        }
        return false;
    };
    // The masks split the code: 0x010002 gives major 0x010000 and subtype 0x0002, each sought in
    // its own list. Byte-order bits fall outside both masks, so only sf_format_check judges them.
    return listed(SFC_GET_FORMAT_MAJOR_COUNT, SFC_GET_FORMAT_MAJOR, format.format & SF_FORMAT_TYPEMASK) &&
           listed(SFC_GET_FORMAT_SUBTYPE_COUNT, SFC_GET_FORMAT_SUBTYPE, format.format & SF_FORMAT_SUBMASK);
}

bool writeSound(const std::string &path, const std::vector<int16_t> &samples, const SoundFormat &format) {
    return writeFrames(path, samples, format, sf_writef_short);
}

bool writeSound(const std::string &path, const std::vector<int> &samples, const SoundFormat &format) {
    return writeFrames(path, samples, format, sf_writef_int);
}

bool writeSound(const std::string &path, const std::vector<double> &samples, const SoundFormat &format) {
    return writeFrames(path, samples, format, sf_writef_double);
}

bool writeSoundBytes(const std::string &path, const std::string &bytes, const SoundFormat &format) {
    SNDFILE *f = openWrite(path, format);
    if (f == nullptr) return false;
    const auto size = static_cast<sf_count_t>(bytes.size());
    // An empty string skips the call and counts as zero bytes written, which finish accepts.
    return finish(f, path, size == 0 ? 0 : sf_write_raw(f, bytes.data(), size), size);
}

bool writeWav(const std::string &path, const std::vector<double> &x, int rate) {
    return writeWav(path, toPcm16(x), rate);
}

bool writeWav(const std::string &path, const std::vector<int16_t> &samples, int rate) {
    return writeSound(path, samples, SoundFormat{kWav16, 1, rate});
}

bool readSound(const std::string &path, Sound &out, const SoundFormat *raw) {
    SF_INFO info{};
    // With a header the format must stay zero for libsndfile to detect it; a headerless file holds
    // nothing to detect.
    if (raw != nullptr) {
        info.format = raw->format;
        info.channels = raw->channels;
        info.samplerate = raw->rate;
    }
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) {
        ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(nullptr);
        return false;
    }
    out.channels = info.channels;
    out.rate = info.samplerate;
    // Sized for the full length up front, so after a short read the tail stays zero.
    out.samples.assign(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels), 0);
    const sf_count_t got = sf_readf_short(f, out.samples.data(), info.frames);
    const bool ok = got == info.frames;
    if (!ok) ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(f);
    sf_close(f);
    return ok;
}

std::vector<int16_t> readRaw16(const std::string &path, int rate) {
    const SoundFormat raw{SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE, 1, rate};
    Sound s;
    // libsndfile opens no empty headerless file: no samples.
    std::error_code error;
    // A missing file sets error and goes on to readSound, which reports it.
    if (std::filesystem::file_size(path, error) == 0 && !error) return {};
    readSound(path, s, &raw);
    return s.samples;
}

}  // namespace tvxtest
