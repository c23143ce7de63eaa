// The create-database wizard: creates a speaker database file, then enrolls
// speakers one after another (record a speech sample, extract features, train
// a 64-codeword model, save it and add the speaker's record). In its short
// form it adds one speaker to a database that is already open.
#ifndef KELVARO_CREATEDBWIZ_H
#define KELVARO_CREATEDBWIZ_H

#include <atomic>
#include <memory>
#include <vector>

#include <QString>

#include "Growlayout.h"
#include "Samplewizard.h"
#include "Srdb.h"
#include "Enrollment.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

class TDataBaseWizardForm : public TSampleWizard {
    Q_OBJECT
public:
    explicit TDataBaseWizardForm(const SDialogTools &tools, QWidget *parent = nullptr);
    ~TDataBaseWizardForm() override;

    QLabel *LogoImage;
    QGroupBox *NameGroupBox;
    QLabel *Label4, *Label2, *Label1;
    QLineEdit *DBNameEdit;
    QLineEdit *DBPathEdit;
    QPushButton *FolderButton;
    // The recognition profile of a new database (page 0): robust, the
    // default, or classic.
    QLabel *ProfileTitleLabel, *ProfileHintLabel;
    QComboBox *ProfileCombo;
    // The profile the speaker is enrolled with (page 1).
    QLabel *ProfileLabel;
    QGroupBox *SpeakerGroupBox;
    QLabel *Label5, *Label3, *Label6;
    QLineEdit *SpeakerNameEdit;
    QGroupBox *ModelingGroupBox;
    QLabel *Label7, *Label9, *Label8;
    QProgressBar *FEProgressBar;
    QProgressBar *ModelingProgressBar;
    QPushButton *DirButton;
    // Shown on the speaker page once a speaker was added in the full form:
    // ends the wizard there.
    QPushButton *FinishButton;
    int SpeakersAdded = 0;  // in this showing
    // Before modeling: warns when the sample is mostly silence or holds too
    // little speech; true when the user goes on.
    bool CheckSpeechAmount();

    // Page shown: 0 new database, 1 speaker, 2 modeling, 3 model ready.
    int Page = 0;
    // True while the modeling worker runs. StopRequested also ends a
    // modeling run before its features are taken (the action button "Stop").
    std::atomic<bool> Busy{false};
    // Short form: no database page; the wizard closes after one speaker.
    bool AddToExisting = false;
    // The database being filled: created here in the full form (and then
    // owned by the main window's workspace), lent in the short form.
    CSpeakerDatabase *Database = nullptr;
    // The profile speakers are enrolled with (REC_PROFILE_*): chosen on page
    // 0 in the full form, the database's own in the short form (robust for a
    // database without speakers); 0 when the database mixes profiles.
    int Profile = 0;
    // Models from the speech sample, and adding them to Database (their
    // files, records and calibration trials).
    CEnrollment Enrollment;
    // True when a model is ready to be added.
    bool HasModel() const { return Enrollment.HasModel(); }
    // The profile the choice on page 0 stands for.
    int ChosenProfile() const;
    // Logs that the calibration file was saved and the identify threshold in
    // force now (the background cohort's below seven speakers, else the
    // file's); nothing when no speaker was added in this showing.
    void ReportCalibration();

    // The set-up call before every showing: the full form for a new database
    // (existing null) or the short form that adds one speaker to `existing`
    // (lent). Resets the wizard.
    void PrepareWizard(CSpeakerDatabase *existing);
    // Releases the sample and the model, clears the edits and the progress.
    void ResetWizard();
    void ShowPage();
    void FormShow();
    bool CreateDatabaseFile();
    // Shows why the typed speaker name cannot be stored; true when it can.
    bool CheckSpeakerName();
    void StartModeling();

    void DBNameEditChange();
    void SpeakerNameEditChange();
    // Every way of closing logs the threshold in force (see
    // ReportCalibration) and, when speakers were added, asks for the
    // database to be saved (SaveRequested).
    void done(int result) override;
    void DirButtonClick();
    void ActionButtonClick();
    void CancelButtonClick();

signals:
    // "Create" made a new database file: the receiver takes the wrapper
    // (it owns it from then on; the wizard goes on adding speakers to it) and
    // shows it under `name`, the name typed for it.
    void DatabaseCreated(CSpeakerDatabase *database, const QString &name);
    // The speaker `name` was added to Database (its model file is written).
    void SpeakerAdded(const QString &name);
    // The wizard closes after adding speakers to Database (their models and
    // the calibration file are written): the receiver writes the database,
    // so that its file holds the new speakers' records as well.
    void SaveRequested(CSpeakerDatabase *database);

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void RecordingStarted() override;
    void RecordingEnded() override;

private:
    CGrowLayout Grow{QSize(442, 373)};  // the pages grow with the dialog
    // The worker: the speech sample to a model.
    void ModelingThread();
    // The ends of a modeling run (worker): stopped before the features, too
    // little speech, a model ready, training failed; and what every run that
    // got to the features does last.
    void ModelingStopped();
    void TooLittleSpeech();
    void ModelReady();
    void TrainingFailed();
    void ModelingEnded();
    void ShowProfile();
    void AddSpeaker();
};

#endif
