// A sound file loaded into the workspace: opened through the library's audio
// stream, its whole signal read once into a SoundBuffer of fixed-length frames.
//
// Every file the library opens is accepted. ReadFrames always delivers one
// channel (several channels are mixed down to their mean): 16-bit signed
// samples whenever Info.bitsPerSample is above 8 (24- and 32-bit samples are
// scaled down to 16 bits), one byte per sample, as stored, for 8-bit files.
//
// A file at another rate than TargetRate (the workspace's 8000 Hz) is
// converted as it is opened: read whole, mixed down and resampled by the
// library (asLoadSamples), then delivered as 16-bit samples at TargetRate.
// Info keeps the file's own properties; Rate(), Bits() and Length() describe
// the samples ReadFrames delivers.
//
// Used on the window thread only.
#ifndef KELVARO_SOUNDFILE_H
#define KELVARO_SOUNDFILE_H

#include <QString>
#include <cstdint>
#include <vector>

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
    // A file at another rate is converted here (see above); when the library
    // cannot convert it, false with Problem naming the file.
    bool Open(const QString &path);
    // The rate files are converted to; 0 keeps every file's own rate. Set
    // before Open.
    int TargetRate = 8000;
    static constexpr long long MaxFileBytes = 512LL << 20;
    QString Problem;  // why Open refused a file it could see; empty otherwise

    // The whole signal as a new SoundBuffer (the caller frees it with
    // FreeSoundBuffer) of frames of frameLength samples, all full except
    // perhaps the last; null when no stream is open. A read that fails ends
    // the reading; what was read is kept.
    SoundBuffer *ReadFrames(int frameLength);

    // What ReadFrames delivers (meaningful while Stream is not null): the
    // rate, the sample width (the file's own when it is not converted: above
    // 8 the frames hold 16-bit samples; 16 when converted) and the number of
    // samples (the stream's length, or the converted length).
    bool Converted() const { return converted_; }
    int Rate() const;
    int Bits() const;
    long Length() const;
    // The file's own format for people: "FLAC, 44100 Hz, 2 channels, 16 bits".
    QString FormatText() const;

    QString Path;  // the path opened

    AudioStream Stream = nullptr;
    AudioStreamInfo Info{};

private:
    bool converted_ = false;
    std::vector<int16_t> samples_;  // a converted file's samples until ReadFrames
    long length_ = 0;               // a converted file's number of samples
};

#endif
