// Identification against a speaker database in the database's own profile
// (classic or robust), with an open-set verdict.
//
// Load reads the records, the profile they name and every speaker's model
// (once). Identify scores a sound against all of them. With three or more
// speakers scored, the scores are also normalised against each test's
// closest rivals (the same normalisation the command-line tool uses), and
// the closest speaker is "known" when its normalised score is at or below
// the database's threshold: the calibrated one of its calibration file
// (DATABASE.cal beside it, written by the create-database wizard or the
// command-line tool), or the profile's default. Above it, the voice is
// nobody the database knows.
//
// Raw scores are distortions (lower is closer). For a classic database they
// are the same values the matching wizard shows.
//
// One identifier per thread: Load on any thread, then Identify and Decide on
// the thread that loaded it (or after handing it over). It keeps no
// reference to the database it was loaded from.
#ifndef KELVARO_IDENTIFIER_H
#define KELVARO_IDENTIFIER_H

#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "Matchresults.h"
#include "tool/calibration.h"
#include "tool/recognizer.h"

class CSpeakerDatabase;

struct TIdentification {
    std::vector<TMatchScore> Scores;  // one per record, in record order
    int Best = -1;          // index in Scores of the closest scored speaker; -1 for none
    bool Decided = false;   // normalised scores exist (three or more speakers scored)
    bool Known = false;     // Decided, and the closest is within the threshold
    double Threshold = 0.0; // the threshold compared with (normalised scale)
    bool Calibrated = false;  // the threshold comes from the database's calibration
};

class CIdentifier {
public:
    CIdentifier();
    ~CIdentifier();
    CIdentifier(const CIdentifier &) = delete;
    CIdentifier &operator=(const CIdentifier &) = delete;

    // Reads the database's records, profile, threshold and models. A model
    // that cannot be loaded leaves its speaker unscored. False with Problem
    // when the database is empty, names a profile this build does not know
    // or mixes profiles, its calibration file is damaged, or no model loads.
    bool Load(CSpeakerDatabase &db);
    // As Load, without the models: enough for Decide (a caller that scores
    // by other means). The same refusals, except that no model is read.
    // With `profile` (RP_PROFILE_*) the caller has chosen the profile (see
    // DatabaseProfile) and the records' fourth fields are not judged.
    bool LoadProfile(CSpeakerDatabase &db, int profile = 0);

    // RP_PROFILE_CLASSIC or RP_PROFILE_ROBUST (0 before a Load).
    int Profile() const { return profile_; }
    // The rate the samples given to Identify must have (Hz).
    int SampleRate() const;
    // The profile's recognizer (null before a Load), for callers that extract
    // features themselves; the models in record order (null for a speaker
    // whose model did not load).
    tool::Recognizer *Recognizer() const { return recognizer_.get(); }
    const std::vector<tool::Recognizer::Handle> &Models() const { return models_; }

    // Scores samples (on the 16-bit scale, at SampleRate()) and decides.
    // `progress`, when given, is called with the share done (0 to 1) and
    // cancels when it returns false. False with Problem when the sound is
    // too short to score, the work was cancelled or the library failed.
    bool Identify(const std::vector<double> &samples, TIdentification &out,
                  const std::function<bool(double)> &progress = nullptr);

    // Scores already extracted features (from Recognizer()) and decides.
    bool IdentifyFeatures(const tool::Recognizer::Handle &features, TIdentification &out);

    // Fills Best, Decided, Known and each score's normalised value from the
    // raw scores in out.Scores (Scored ones only), with this database's
    // threshold. For callers that score by other means (the classic
    // matching path); out.Scores must be in record order.
    void Decide(TIdentification &out) const;

    QString Problem;

private:
    int profile_ = 0;
    std::unique_ptr<tool::Recognizer> recognizer_;
    std::vector<tool::Recognizer::Handle> models_;
    std::vector<TMatchScore> speakers_;  // record order, Scored = model loaded
    std::vector<QString> files_;         // the records' model files
    double threshold_ = 0.0;
    bool calibrated_ = false;
};

// Fewest feature vectors a sound needs to be identified (0.2 s of speech).
int MinimumIdentifyFrames();

// The profile a database's speakers are enrolled with, for choosing the path
// that matches or extends it: RP_PROFILE_ROBUST when every record's fourth
// field says "robust", RP_PROFILE_CLASSIC when none does (an empty field, as
// every database made before profiles existed, or any other text, which
// older files may carry along), 0 for a database without records (it has no
// profile yet), and -1 when some records say "robust" and others do not
// (`problem`, when given, says so). Leaves the last record current.
int DatabaseProfile(CSpeakerDatabase &db, QString *problem = nullptr);

// "classic" or "robust" for RP_PROFILE_*, as the application shows it.
QString ProfileTitle(int profile);

// The database's calibration file: its path followed by ".cal".
QString CalibrationFile(const CSpeakerDatabase &db);

// Adds enrollment trials to the database's calibration file and rewrites it
// with the thresholds recomputed for `profile`. With `fresh` the file's old
// trials are dropped first (a database just created); otherwise they are
// kept, and a damaged file is left as it is (false, `problem` says why).
// `threshold` and `calibrated` receive the identify threshold written.
bool UpdateCalibration(const QString &calPath, int profile, const std::vector<tool::Trial> &trials, bool fresh,
                       double &threshold, bool &calibrated, QString &problem);

// The open-set verdict on the closest speaker, for showing beside it:
// "Known speaker" or "Unknown speaker" when Decided, "No verdict" otherwise.
QString OpenSetVerdict(const TIdentification &r);
// What the verdict rests on, in one line: "Normalised score -4.12, threshold
// -3.30 (calibrated)" ("(default)" for a threshold not calibrated), or,
// without normalised scores, "A verdict needs three or more speakers with
// scores".
QString VerdictDetails(const TIdentification &r);

#endif
