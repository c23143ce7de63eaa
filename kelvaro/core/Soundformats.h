// The sound file formats the library can read, for the file dialogs and for
// showing a file's format to people.
#ifndef KELVARO_SOUNDFORMATS_H
#define KELVARO_SOUNDFORMATS_H

#include <QString>
#include <QStringList>
#include <vector>

struct SSoundFormat {
    int Format = 0;          // the major format code
    QString Name;            // e.g. "FLAC (Free Lossless Audio Codec)"
    QStringList Extensions;  // lower case, without the dot; the usual one first
};

// Every major format the sound library reads on its own, in its order,
// formats that share a name merged. Headerless raw data is left out: it
// cannot be opened without being told its format.
const std::vector<SSoundFormat> &ReadableSoundFormats();

// A file dialog's filter (Qt's form): "Supported sound files (...)" with
// every extension, WAV, each other format, then "All files (*)".
QString SoundFileFilter();

// The major format's name for a format code (any encoding bits are
// ignored); empty when the library does not know it.
QString SoundFormatName(int format);

#endif
