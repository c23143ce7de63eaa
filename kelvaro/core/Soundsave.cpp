/*
 * Copies a source block by block into a new WAV file, widening bytes to 16 bits on the way. A
 * plain fopen tries the path first, because its errno explains a refusal; the audio stream then
 * writes the file.
 */
#include "Soundsave.h"

#include <sndfile.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <QFile>

#include "Librarypath.h"
#include "audiostream/audiostream.h"

bool SaveSoundAsWav(const CSampleSource &source, const QString &path, QString *reason) {
    const QByteArray name = QFile::encodeName(path);
    // The file system's answer first, in its own words.
    errno = 0;
    // Mode wb creates the file or empties an existing one, so the old content is gone even if a
    // later step fails.
    if (FILE *probe = std::fopen(name.constData(), "wb")) {
        std::fclose(probe);
    } else {
        if (reason) *reason = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    AudioStreamInfo info{};
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    info.channels = 1;
    info.sampleRate = static_cast<int>(source.Rate() > 0 ? source.Rate() : 8000);
    AudioStream stream = asOpen(AS_TYPE_FILE, AS_MODE_WRITE, &info, LibraryPath(path).constData());
    if (!stream) {
        if (reason) *reason = QStringLiteral("The sound file could not be created");
        return false;
    }
    const bool wide = source.Bits() > 8;
    std::vector<int> block(4096);
    std::vector<short> out(block.size());
    bool ok = true;
    for (long at = 0; at < source.Count() && ok;) {
        const long got = source.Read(at, block.data(), static_cast<long>(block.size()));
        if (got <= 0) break;
        for (long i = 0; i < got; ++i)
            out[static_cast<size_t>(i)] = static_cast<short>(wide ? block[i] : (block[i] - 128) * 256);
        // A short write counts as failure and ends the loop; the stream is still closed before the
        // reason is given.
        ok = asWrite(stream, out.data(), static_cast<int>(got)) == got;
        at += got;
    }
    asClose(stream);
    if (!ok && reason) *reason = QStringLiteral("The sound could not be written completely");
    return ok;
}
