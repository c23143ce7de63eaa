// Identifying the speaker of a workspace sound (a loaded sound file or a
// recorded sound) against a speaker database: the work of the "Identify
// speaker" command, without its dialog.
#ifndef KELVARO_SOUNDIDENTIFY_H
#define KELVARO_SOUNDIDENTIFY_H

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "Identifier.h"
#include "Samplesource.h"

class CSpeakerDatabase;

// A workspace sound as the command sees it.
struct SIdentifySound {
    QString Name;                          // as the workspace shows it
    std::shared_ptr<CSampleSource> Source; // its samples, as held in the workspace
    QString Path;                          // the file it came from; empty for a recording
};

// The sound's samples at `rate` on the 16-bit scale. 16-bit samples held at
// that rate are taken as they are; a file held at another rate or as 8-bit
// bytes is read again from its path, mixed down and converted by the library;
// a recording at another rate is refused (false, with the reason naming it in
// `problem`). `stop` is polled while copying (false, empty problem).
bool IdentifySamples(const SIdentifySound &sound, int rate, std::vector<double> &out,
                     const std::atomic<bool> &stop, QString &problem);

// The steps the progress reports name.
enum class TIdentifyStep { LoadingModels, ReadingSound, Scoring, Done };

// The whole identification (a worker thread): the database's models, the
// sound's samples, the scores and the verdict. `progress` gets the step and
// the share done (0 to 100). False when it failed or `stop` was set: then
// `problem` says why (empty when stopped); the caller names the sound. The
// database is only read, and must not be used elsewhere
// meanwhile.
bool IdentifySound(CSpeakerDatabase &database, const SIdentifySound &sound, const std::atomic<bool> &stop,
                   const std::function<void(TIdentifyStep, int)> &progress, TIdentification &out,
                   QString &problem);

// Adds the sound to the database's calibration as a labelled trial
// (recAddTrial): speech of the speaker named `speaker`, or, when it is
// empty, of someone nobody enrolled. The thresholds of the background
// cohort's scale then move as the trials say; `summary` tells what the
// calibration holds (LabelledTrialsText). False with `problem` when it
// failed, or when `stop` was set before the trial was added (empty
// problem; once being added it is added). A worker thread; the database is
// only read, its calibration file written.
bool AddLabelledTrial(CSpeakerDatabase &database, const SIdentifySound &sound, const QString &speaker,
                      const std::atomic<bool> &stop, QString &summary, QString &problem);
// "Labelled trials: T of enrolled speakers, U of unknown voices; the
// thresholds move by +0.05" (no move until there is one of each kind).
QString LabelledTrialsText(int targets, int unknown, double shift);

// The open-set verdict on the closest speaker: the speaker's name when the
// voice is known, "Unknown speaker" when it is not, empty when there is no
// verdict (fewer than three speakers scored).
QString VerdictText(const TIdentification &result);
// Why: the closest speaker's normalised score against the threshold
// ("normalised score 0.41, threshold 1.20 (calibrated)"), or, without a
// verdict, "No verdict: fewer than three speakers were scored".
QString VerdictDetailText(const TIdentification &result);

#endif
