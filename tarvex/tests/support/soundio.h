// Sound files for the tests, written and read with libsndfile, independently
// of the audio code under test. A failure adds a test failure naming the
// file and libsndfile's reason, and returns false.
#ifndef TARVEX_TESTS_SUPPORT_SOUNDIO_H
#define TARVEX_TESTS_SUPPORT_SOUNDIO_H

#include <cstdint>
#include <string>
#include <vector>

namespace tvxtest {

// libsndfile's SF_FORMAT_* values, so that callers need not include it for
// the common cases.
constexpr int kWav16 = 0x010002;  // SF_FORMAT_WAV | SF_FORMAT_PCM_16

struct SoundFormat {
    int format = kWav16;  // libsndfile's major format | subtype (| endianness)
    int channels = 1;
    int rate = 8000;
};

// Whether this libsndfile writes the format.
bool canWrite(const SoundFormat &format);

// The WAV format of integer PCM samples of `bits` bits (8: unsigned).
int wavFormat(int bits);

// Writes interleaved samples, converted by libsndfile to the file's format:
// 16-bit values, 32-bit full-scale integers, or doubles of full scale 1.0.
bool writeSound(const std::string &path, const std::vector<int16_t> &samples, const SoundFormat &format = {});
bool writeSound(const std::string &path, const std::vector<int> &samples, const SoundFormat &format = {});
bool writeSound(const std::string &path, const std::vector<double> &samples, const SoundFormat &format = {});
// Writes `bytes` as the file's sample data exactly as given (no conversion;
// the header follows the format).
bool writeSoundBytes(const std::string &path, const std::string &bytes, const SoundFormat &format);

// A mono 16-bit WAV file of signal values in 16-bit units (a synthetic
// voice), rounded and clipped.
bool writeWav(const std::string &path, const std::vector<double> &x, int rate = 8000);
bool writeWav(const std::string &path, const std::vector<int16_t> &samples, int rate = 8000);

struct Sound {
    std::vector<int16_t> samples;  // interleaved
    int channels = 0;
    int rate = 0;

    std::vector<double> values() const { return {samples.begin(), samples.end()}; }
};

// Reads a sound file of any format libsndfile reads, as 16-bit samples.
// `raw` gives the format of a headerless file (e.g. SF_FORMAT_RAW |
// SF_FORMAT_PCM_16); null for a file with a header.
bool readSound(const std::string &path, Sound &out, const SoundFormat *raw = nullptr);
// Headerless little-endian 16-bit mono samples (sox -t raw, parec --raw).
std::vector<int16_t> readRaw16(const std::string &path, int rate = 8000);

}  // namespace tvxtest

#endif
