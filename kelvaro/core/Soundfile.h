// A sound file loaded into the workspace: opened through the library's audio
// stream, its whole signal read once into a SoundBuffer of fixed-length frames.
//
// Every file the library opens is accepted. ReadFrames always delivers one
// channel (several channels are mixed down to their mean): 16-bit signed
// samples whenever Info.bitsPerSample is above 8 (24- and 32-bit samples are
// scaled down to 16 bits), one byte per sample, as stored, for 8-bit files.
//
// Used on the window thread only.
#ifndef KELVARO_SOUNDFILE_H
#define KELVARO_SOUNDFILE_H

#include <QString>

#include "Srecorder.h"
#include "audiostream/audiostream.h"

class CSoundFile {
public:
    CSoundFile();
    // Closes the stream when one is open.
    ~CSoundFile();

    CSoundFile(const CSoundFile &) = delete;
    CSoundFile &operator=(const CSoundFile &) = delete;

    // Opens the file for reading and fills Info. True when opened; on failure
    // the library has reported why (into the log) and Stream stays null.
    // A file larger than MaxFileBytes is refused before it is read (it would
    // not fit in memory to be shown whole): false, and Problem names the file.
    bool Open(const QString &path);
    static constexpr long long MaxFileBytes = 512LL << 20;
    QString Problem;  // why Open refused a file it could see; empty otherwise

    // The whole signal as a new SoundBuffer (the caller frees it with
    // FreeSoundBuffer) of frames of frameLength samples, all full except
    // perhaps the last; null when no stream is open. A read that fails ends
    // the reading; what was read is kept.
    SoundBuffer *ReadFrames(int frameLength);

    AudioStream Stream = nullptr;
    AudioStreamInfo Info{};
};

#endif
