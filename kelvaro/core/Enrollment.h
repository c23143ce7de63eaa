// Enrollment of speakers into a database, through the library's recognizer
// module: a speech sample becomes a model of the database's profile, and
// adding it writes the model file beside the database (atomically), appends
// the speaker's record, saves the database and updates its calibration file
// (NAME.db.cal), in that order. How much speech is "enough" is the module's
// setting (RecConfig.minEnrollSeconds).
//
// Threads: Attach, Add and Detach on the window thread; Train on a worker
// while the window thread leaves the service alone (the dialog's worker
// rule). It emits nothing.
#ifndef KELVARO_ENROLLMENT_H
#define KELVARO_ENROLLMENT_H

#include <QString>
#include <vector>

#include "Recognition.h"

class CSpeakerDatabase;

class CEnrollment {
public:
    CEnrollment();
    ~CEnrollment();
    CEnrollment(const CEnrollment &) = delete;
    CEnrollment &operator=(const CEnrollment &) = delete;

    // Enrolls into `db` (kept open by its owner while attached). `profile`
    // (REC_PROFILE_*) is the one a database without speakers gets; a database
    // with speakers keeps its own. With `fresh` (a database just created) a
    // calibration file left beside it by an earlier database of that name is
    // removed first. False with Problem when the records cannot be used (a
    // record that is not a speaker's, mixed profiles, a damaged calibration
    // file).
    bool Attach(CSpeakerDatabase &db, int profile, bool fresh = false);
    void Detach();
    bool Attached() const { return db_ != nullptr; }

    // The profile new speakers are enrolled with: the database's, or the one
    // given to Attach while it has no speakers. 0 when not attached.
    int Profile() const;
    // Sound below which a sample is too little for a good model (seconds).
    double EnoughSeconds() const;

    enum class TTrain { Trained, TooLittle, Failed };
    // Trains a model from samples (16-bit scale, `rate` Hz) and makes the
    // calibration trials against the speakers enrolled so far. Replaces a
    // model trained before. TooLittle when the speech holds fewer feature
    // vectors than a model needs; Failed with Problem otherwise.
    TTrain Train(const std::vector<double> &samples, int rate);
    bool HasModel() const { return trained_ != nullptr; }
    // Seconds of sound the model was trained on, and whether that is enough.
    double TrainedSeconds() const;
    bool TrainedEnough() const;
    // Forgets the trained model.
    void DropModel();

    // Adds the trained speaker under `name`. The record's position (1-based),
    // or 0 with Problem (a name the database cannot hold or already holds, a
    // model of another profile than the database's, a file that cannot be
    // written: then nothing was kept). The model stays for another try on
    // failure and is dropped on success. CalibrationProblem says when the
    // speaker was added but the calibration file could not be written.
    int Add(const QString &name);

    QString Problem;
    // Add failed because a file could not be written (the model or the
    // records); Problem names it.
    bool WriteFailed = false;
    // Add failed because the database took speakers of another profile since
    // the model was trained (Problem says so).
    bool ProfileRefused = false;
    QString CalibrationProblem;
    // The identify threshold in force now (for 4 s of speech where it
    // depends on the length), whether it was calibrated (from enrollment
    // trials on the rivals' scale, from labelled trials on the background
    // cohort's), and whether it is on the cohort's scale.
    double Threshold(bool &calibrated, bool *cohortScale = nullptr) const;

private:
    CSpeakerDatabase *database_ = nullptr;
    TRecDb db_;
    RecTrained trained_ = nullptr;
    int trainedProfile_ = 0;
};

#endif
