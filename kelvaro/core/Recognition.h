// What the recognition services share: a database of the library's
// recognizer module over the application's open database, and a result of
// the module in the application's terms. No Widgets.
//
// The recognizer module (tarvex/recognizer) decides everything about
// recognition: a database's profile, features, models and where they are
// written, calibration, normalisation, thresholds and verdicts. The services
// (CIdentifier, CEnrollment, CLiveIdentifier) only carry its results to the
// dialogs.
#ifndef KELVARO_RECOGNITION_H
#define KELVARO_RECOGNITION_H

#include <QString>
#include <memory>
#include <vector>

#include "Matchresults.h"
#include "recognizer/recognizer.h"

class CSpeakerDatabase;

// The result of one identification, as the dialogs show it.
struct TIdentification {
    std::vector<TMatchScore> Scores;  // one per record, in record order
    int Best = -1;          // index in Scores of the closest scored speaker; -1 for none
    bool Decided = false;   // normalised scores exist (three or more speakers scored)
    bool Known = false;     // Decided, and the closest is within the threshold
    double Threshold = 0.0; // the threshold compared with (normalised scale)
    bool Calibrated = false;  // the threshold comes from the database's calibration
    bool TakesTrials = false; // a robust database: labelled trials can calibrate it
};

struct SRecDbCloser {
    void operator()(RecDbRec *db) const { recClose(db, 0); }
};
// A recognizer database; closing it never writes (the module saves what it
// changes when it changes it).
using TRecDb = std::unique_ptr<RecDbRec, SRecDbCloser>;

// The module's database over `db`'s open records (unsaved edits are seen):
// its file names the folder of the models and the calibration file.
// `profile` (REC_PROFILE_*) is the one a database without speakers takes;
// 0 for the default (robust). Null with `problem` when the records cannot
// be used (a record that is not a speaker's, mixed profiles, a damaged
// calibration file) or no database is open.
TRecDb AttachRecognizer(CSpeakerDatabase &db, int profile, QString &problem);

// Why the calling thread's last library call failed (its report's detail,
// with the system's reason when there is one); `fallback` when the library
// said nothing.
QString LibraryProblem(const QString &fallback);

// The module's result over the database's records: one score per record in
// record order (speakers without a model unscored), the closest, and the
// verdict when the scores were normalised.
TIdentification ToIdentification(RecDb db, const RecResult &result);

// The records (1-based) whose model the module could not load; call after
// the models were loaded (recLoadModels, or a session or identification
// that loads them).
std::vector<int> RecordsWithoutModel(RecDb db);

// AttachRecognizer for scoring: a database with speakers, its models loaded
// (a model that does not load leaves its record in `missing`). Null with
// `problem` when there are no speakers ("The database has no speakers"),
// the records cannot be used, or no model loads (`noModel`).
TRecDb AttachWithModels(CSpeakerDatabase &db, const QString &noModel, std::vector<int> &missing, QString &problem);

#endif
