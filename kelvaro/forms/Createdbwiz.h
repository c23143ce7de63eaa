// The create-database wizard: creates a speaker database file, then enrolls
// speakers one after another (record a speech sample, extract features, train
// a 64-codeword model, save it and add the speaker's record). In its short
// form it adds one speaker to a database that is already open.
#ifndef KELVARO_CREATEDBWIZ_H
#define KELVARO_CREATEDBWIZ_H

#include <atomic>

#include <QString>

#include "Growlayout.h"
#include "Samplewizard.h"
#include "Srdb.h"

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
    VqModel Model = nullptr;            // owned: the last trained model

    // The set-up call before every showing: the full form for a new database
    // (existing null) or the short form that adds one speaker to `existing`
    // (lent). Resets the wizard.
    void PrepareWizard(CSpeakerDatabase *existing);
    // Releases the sample and the model, clears the edits and the progress.
    void ResetWizard();
    void ShowPage();
    void FormShow();
    bool CreateDatabaseFile();
    // The model file for a speaker: a bare file name in the current folder,
    // made from the name with path separators and a leading dot replaced, and
    // numbered 1..999 when the plain name is taken.
    QString MakeModelFileName(const QString &name);
    // Shows why the typed speaker name cannot be stored; true when it can.
    bool CheckSpeakerName();
    void StartModeling();

    void DBNameEditChange();
    void SpeakerNameEditChange();
    void DirButtonClick();
    void ActionButtonClick();
    void CancelButtonClick();

signals:
    // "Create" made a new database file: the receiver takes the wrapper
    // (it owns it from then on; the wizard goes on adding speakers to it) and
    // shows it under `name`, the name typed for it.
    void DatabaseCreated(CSpeakerDatabase *database, const QString &name);
    // A speaker was added to Database.
    void SpeakerAdded();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void RecordingStarted() override;
    void RecordingEnded() override;

private:
    CGrowLayout Grow{QSize(442, 373)};  // the pages grow with the dialog
    void ModelingThread();
    void ReleaseModel();
    void AddSpeaker();
};

extern TDataBaseWizardForm *DataBaseWizardForm;

// The speaker name as a file name of the current folder: path separators and
// a leading dot become "_".
QString SpeakerFileStem(const QString &name);

#endif
