// Saving a recorded sound as a WAV file (16-bit PCM, mono, at the sound's
// rate; 8-bit sounds are widened). No Widgets.
#ifndef KELVARO_SOUNDSAVE_H
#define KELVARO_SOUNDSAVE_H

#include <QString>

#include "Samplesource.h"

// Writes every sample of `source` to `path` (replacing a file of that name).
// True when written; otherwise `reason` (when given) says why, with the
// system's own words where the file system refused ("Permission denied").
bool SaveSoundAsWav(const CSampleSource &source, const QString &path, QString *reason = nullptr);

#endif
