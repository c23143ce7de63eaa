#include "Enrollment.h"

#include <QFile>

#include "Librarypath.h"
#include "Srdb.h"

CEnrollment::CEnrollment() = default;

CEnrollment::~CEnrollment() { Detach(); }

bool CEnrollment::Attach(CSpeakerDatabase &db, int profile, bool fresh) {
    // Drops the previous handle and model first, so a failed Attach leaves the object detached
    // rather than tied to the earlier database.
    Detach();
    Problem.clear();
    // A new database starts without trials: whatever a file of the same name
    // held belonged to another one.
    if (fresh && db.Size() == 0) QFile::remove(db.FileName + QStringLiteral(".cal"));
    db_ = AttachRecognizer(db, profile, Problem);
    if (!db_) return false;
    database_ = &db;
    return true;
}

void CEnrollment::Detach() {
    DropModel();
    db_.reset();
    database_ = nullptr;
}

int CEnrollment::Profile() const { return db_ ? recGetProfile(db_.get()) : 0; }

double CEnrollment::EnoughSeconds() const { return recDefaultConfig().minEnrollSeconds; }

CEnrollment::TTrain CEnrollment::Train(const std::vector<double> &samples, int rate) {
    Problem.clear();
    DropModel();
    if (!db_) {
        Problem = QStringLiteral("No speaker database to enroll into");
        return TTrain::Failed;
    }
    if (samples.empty()) return TTrain::TooLittle;
    // Clears any older report, so that the code tested after recTrain belongs to this call.
    ClearLastError();
    // Remembered because an empty database can take another profile before Add; Add compares the
    // two to explain a refusal.
    trainedProfile_ = Profile();
    trained_ = recTrain(db_.get(), samples.data(), int(samples.size()), rate);
    if (trained_ != nullptr) return TTrain::Trained;
    // This code means too little speech, an outcome the caller can answer with a longer sample, so
    // Problem stays empty.
    if (GetLastErrorCode() == TVX_ERR_MODEL_CONSTRUCT) return TTrain::TooLittle;
    Problem = LibraryProblem(QStringLiteral("The speaker model could not be trained"));
    return TTrain::Failed;
}

double CEnrollment::TrainedSeconds() const { return recTrainedSeconds(trained_); }

bool CEnrollment::TrainedEnough() const { return recTrainedEnough(trained_) != 0; }

double CEnrollment::Threshold(bool &calibrated, bool *cohortScale) const {
    int cal = 0;
    const double value = db_ ? recGetThreshold(db_.get(), REC_IDENTIFY, &cal) : 0.0;
    calibrated = cal != 0;
    if (cohortScale != nullptr) *cohortScale = db_ && recGetScale(db_.get()) == REC_SCALE_COHORT;
    return value;
}

void CEnrollment::DropModel() {
    recFreeTrained(trained_);
    // Nulled because HasModel and Add take a non-null pointer for a usable model.
    trained_ = nullptr;
}

int CEnrollment::Add(const QString &name) {
    Problem.clear();
    CalibrationProblem.clear();
    WriteFailed = ProfileRefused = false;
    if (!db_ || trained_ == nullptr) {
        Problem = QStringLiteral("There is no speaker model to add");
        return 0;
    }
    ClearLastError();
    const int at = recAdd(db_.get(), name.toUtf8().constData(), trained_);
    if (at == 0) {
        WriteFailed = GetLastErrorCode() == TVX_ERR_OPEN_FILE;
        Problem = LibraryProblem(QStringLiteral("The speaker could not be added"));
        const int own = Profile();
        // A write failure takes precedence. Otherwise, a model trained as classic while the
        // database now holds robust speakers gets the clearer text naming both profiles.
        if (!WriteFailed && own != 0 && own != trainedProfile_ && recGetSpeakerCount(db_.get()) > 0) {
            ProfileRefused = true;
            Problem = QStringLiteral("The database holds %1 speakers; a %2 speaker cannot join it. A database "
                                     "keeps to one recognition profile.")
                          .arg(QString::fromLatin1(recProfileName(own)), QString::fromLatin1(recProfileName(trainedProfile_)));
        }
        return 0;
    }
    // The module saved the records; a report now is the calibration's.
    if (GetLastErrorCode() != TVX_ERR_NONE) CalibrationProblem = LibraryProblem(QString());
    // The records are already on disk, so the database must not count as having unsaved edits.
    database_->Modified = false;
    DropModel();
    return at;
}
