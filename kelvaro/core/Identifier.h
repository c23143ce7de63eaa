// Identification against a speaker database, through the library's
// recognizer module: the database's own profile (classic or robust), its
// models, and the open-set verdict.
//
// Load attaches the module to the database's open records (so edits not yet
// saved are seen) and loads every speaker's model once. Identify scores a
// sound against all of them. With three or more speakers scored, the scores
// are also normalised against each test's closest rivals, and the closest
// speaker is "known" when its normalised score is at or below the
// database's threshold: the calibrated one of its calibration file
// (DATABASE.cal beside it), or the profile's default. Above it, the voice is
// nobody the database knows.
//
// Raw scores are distortions (lower is closer).
//
// Threads: an identifier runs on one thread at a time: Load and then
// Identify on the same thread (a worker's), or after handing it over. It
// reads the database's records at Load and at every Identify: the database
// stays open while the identifier is used (destroy the identifier first),
// and nobody changes it meanwhile (the dialogs that use it are modal). It
// emits nothing; results are returned.
#ifndef KELVARO_IDENTIFIER_H
#define KELVARO_IDENTIFIER_H

#include <QString>
#include <functional>
#include <vector>

#include "Recognition.h"

class CSpeakerDatabase;

class CIdentifier {
public:
    CIdentifier();
    ~CIdentifier();
    CIdentifier(const CIdentifier &) = delete;
    CIdentifier &operator=(const CIdentifier &) = delete;

    // Attaches to the database and loads its models. A model that cannot be
    // loaded leaves its speaker unscored (the library logs why;
    // RecordsWithoutModel names them). False with Problem when the database
    // has no speakers, its records mix profiles or are not a speaker
    // database's, its calibration file is damaged, or no model loads (then
    // the records without a model are known all the same).
    bool Load(CSpeakerDatabase &db);

    // REC_PROFILE_CLASSIC or REC_PROFILE_ROBUST (0 before a Load).
    int Profile() const;
    // The rate the samples given to Identify are taken at (Hz): the
    // profile's; samples of another rate may be given with their rate.
    int SampleRate() const;
    // Records (1-based) whose model did not load.
    std::vector<int> RecordsWithoutModel() const { return missing_; }

    // Scores samples (on the 16-bit scale, at `rate` Hz; 0 for SampleRate())
    // and decides. `progress`, when given, is called with the share done (0
    // and 1) and cancels when it returns false. False with Problem when the
    // sound is too short to score, the work was cancelled or the library
    // failed.
    bool Identify(const std::vector<double> &samples, TIdentification &out,
                  const std::function<bool(double)> &progress = nullptr, int rate = 0);

    QString Problem;

private:
    TRecDb db_;
    std::vector<int> missing_;
};

// The profile a database's speakers are enrolled with, for refusing to
// match against or extend a database whose speakers mix profiles:
// REC_PROFILE_ROBUST when every record's fourth field says "robust",
// REC_PROFILE_CLASSIC when none does, 0 for a database without records, and
// -1 when some records say "robust" and others do not (`problem`, when
// given, says so). Leaves the last record current.
int DatabaseProfile(CSpeakerDatabase &db, QString *problem = nullptr);

// The profile a record's fourth field names: REC_PROFILE_ROBUST for
// "robust", REC_PROFILE_CLASSIC for anything else (empty, or text older
// files carry there).
int RecordProfile(const QString &extra);
// The profile of a model file: REC_PROFILE_ROBUST when it starts as a robust
// model file does, REC_PROFILE_CLASSIC for any other file it can read; 0 when
// it cannot be read.
int ModelFileProfile(const QString &path);

// "classic" or "robust" for REC_PROFILE_*, as the application shows it.
QString ProfileTitle(int profile);

// The database's calibration file: its path followed by ".cal".
QString CalibrationFile(const CSpeakerDatabase &db);

// The open-set verdict on the closest speaker, for showing beside it:
// "Known speaker" or "Unknown speaker" when Decided, "No verdict" otherwise.
QString OpenSetVerdict(const TIdentification &r);
// What the verdict rests on, in one line: "Normalised score -4.12, threshold
// -3.30 (calibrated)" ("(default)" for a threshold not calibrated), or,
// without normalised scores, "A verdict needs three or more speakers with
// scores".
QString VerdictDetails(const TIdentification &r);

#endif
