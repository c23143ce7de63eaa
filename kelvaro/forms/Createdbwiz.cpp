#include "Createdbwiz.h"

#include "Buttonguard.h"
#include "Fileerrors.h"
#include "Levelbar.h"
#include "Speechcheck.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QShowEvent>

#include "Identifier.h"
#include "Messages.h"

namespace {

// Opens read-only, so the test neither creates nor alters the file. CreateDatabaseFile uses it to
// find out whether a name is taken.
bool CanOpenForReading(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly);
}

}  // namespace

// Builds the three page boxes on top of each other, then the buttons they share. The positions are
// those of the 442 by 373 design size that Grow starts from, so a widget added here also needs an
// entry in the Grow lists below if it is to follow the dialog's size.
TDataBaseWizardForm::TDataBaseWizardForm(const SDialogTools &tools, QWidget *parent) : TSampleWizard(tools, parent) {
    LogoImage = MakeWizardFrame(this, QStringLiteral("Create new database wizard"));

    // All pages use this one rectangle. Its right edge, 116 + 318 = 434, lines up with that of the
    // Cancel button, 359 + 75 = 434.
    const QRect pageRect(116, 8, 318, 320);

    NameGroupBox = new QGroupBox(QStringLiteral(" New speaker database "), this);
    NameGroupBox->setGeometry(pageRect);
    Label4 = MakeLabel(NameGroupBox,
                       QStringLiteral("Fill name for new database and select folder to store database file"),
                       12, 26, 294, 40);
    Label2 = MakeLabel(NameGroupBox, QStringLiteral("Name for new database:"), 12, 80, 294);
    DBNameEdit = new QLineEdit(NameGroupBox);
    DBNameEdit->setGeometry(12, 98, 294, 22);
    Label1 = MakeLabel(NameGroupBox, QStringLiteral("Select path to store database file:"), 12, 134, 294);
    DBPathEdit = new QLineEdit(NameGroupBox);
    DBPathEdit->setGeometry(12, 152, 260, 22);
    FolderButton = new QPushButton(QStringLiteral("..."), NameGroupBox);
    FolderButton->setGeometry(276, 152, 30, 22);
    FolderButton->setVisible(false);
    ProfileTitleLabel = MakeLabel(NameGroupBox, QStringLiteral("Recognition profile:"), 12, 188, 294);
    ProfileCombo = new QComboBox(NameGroupBox);
    ProfileCombo->setObjectName(QStringLiteral("ProfileCombo"));
    ProfileCombo->setGeometry(12, 206, 294, 24);
    // The profile constant travels as item data, and ChosenProfile reads it back, so the captions
    // can change freely. The robust item has to stay first, because PrepareWizard selects index 0
    // as the default.
    ProfileCombo->addItem(QStringLiteral("Robust (recommended)"), REC_PROFILE_ROBUST);
    ProfileCombo->addItem(QStringLiteral("Classic"), REC_PROFILE_CLASSIC);
    ProfileHintLabel = MakeLabel(NameGroupBox,
                                 QStringLiteral("Robust holds up better in noise and over the telephone. Classic "
                                                "is the original method, for databases that older versions "
                                                "of this program must read."),
                                 12, 238, 294, 62);

    SpeakerGroupBox = new QGroupBox(QStringLiteral(" Speaker information "), this);
    SpeakerGroupBox->setGeometry(pageRect);
    Label5 = MakeLabel(SpeakerGroupBox,
                       QStringLiteral("Fill in new speaker name and press record button to record speech "
                                      "sample from new speaker. Speech sample must be of sufficient length "
                                      "(about 30 seconds minimum)"),
                       12, 26, 294, 72);
    Label3 = MakeLabel(SpeakerGroupBox, QStringLiteral("Speaker name:"), 12, 108, 294);
    SpeakerNameEdit = new QLineEdit(SpeakerGroupBox);
    SpeakerNameEdit->setGeometry(12, 126, 294, 22);
    Label6 = MakeLabel(SpeakerGroupBox, QStringLiteral("Speech sample:"), 12, 162, 150);
    SignalSizeLabel = MakeLabel(SpeakerGroupBox, QStringLiteral("0 s"), 206, 162, 100);
    SignalSizeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    SignalSizeLabel->setVisible(false);
    SignalProgressBar = MakeBar(SpeakerGroupBox, 182);
    RecBtn = MakeBitmapButton(SpeakerGroupBox, TGlyph::Record, 12, 212, QStringLiteral("Record"));
    StopBtn = MakeBitmapButton(SpeakerGroupBox, TGlyph::Stop, 66, 212, QStringLiteral("Stop"));

    ModelingGroupBox = new QGroupBox(QStringLiteral(" Speaker modeling"), this);
    ModelingGroupBox->setGeometry(pageRect);
    Label7 = MakeLabel(ModelingGroupBox,
                       QStringLiteral("Now speaker model will be created from speech sample. First feature "
                                      "vectors will be extracted and then from these vectors speaker model "
                                      "will be trained using vector quantization techinque."),
                       12, 26, 294, 86);
    Label9 = MakeLabel(ModelingGroupBox, QStringLiteral("Feature extraction"), 12, 122, 294);
    FEProgressBar = MakeBar(ModelingGroupBox, 140);
    Label8 = MakeLabel(ModelingGroupBox, QStringLiteral("Speaker modeling"), 12, 172, 294);
    ModelingProgressBar = MakeBar(ModelingGroupBox, 190);

    DirButton = new QPushButton(QStringLiteral("Next >>"), this);
    DirButton->setGeometry(196, 340, 75, 25);
    DirButton->setAutoDefault(false);
    ActionButton = new QPushButton(QStringLiteral("Create"), this);
    ActionButton->setGeometry(277, 340, 75, 25);
    // Enter presses this button. The others turn autoDefault off, as a dialog button with it on
    // would take over Enter while it has the focus.
    ActionButton->setDefault(true);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    CancelButton->setGeometry(359, 340, 75, 25);
    CancelButton->setAutoDefault(false);
    FinishButton = new QPushButton(QStringLiteral("Finish"), this);
    FinishButton->setObjectName(QStringLiteral("FinishButton"));
    FinishButton->setGeometry(115, 340, 75, 25);
    FinishButton->setAutoDefault(false);
    FinishButton->setToolTip(QStringLiteral("Close the wizard; the speakers added are in the database"));
    FinishButton->setVisible(false);
    connect(FinishButton, &QPushButton::clicked, this, [this] { accept(); });
    // These buttons change the page, or their own meaning, under the mouse. Without the guard a
    // double-click on "Next >>" would turn to page 2 and then press "Start" there, as both are the
    // same button.
    for (QPushButton *b : {DirButton, ActionButton, FinishButton}) GuardAgainstDoubleClick(b);
    LevelMeter = new TLevelMeter(SpeakerGroupBox);
    LevelMeter->setObjectName(QStringLiteral("LevelMeter"));
    LevelMeter->setGeometry(12, 246, 294, 18);
    ProfileLabel = MakeLabel(SpeakerGroupBox, QString(), 12, 272, 294, 40);
    ProfileLabel->setObjectName(QStringLiteral("ProfileLabel"));

    DBNameEdit->setObjectName(QStringLiteral("DBNameEdit"));
    DBPathEdit->setObjectName(QStringLiteral("DBPathEdit"));
    SpeakerNameEdit->setObjectName(QStringLiteral("SpeakerNameEdit"));
    RecBtn->setObjectName(QStringLiteral("RecBtn"));
    StopBtn->setObjectName(QStringLiteral("StopBtn"));
    DirButton->setObjectName(QStringLiteral("DirButton"));
    ActionButton->setObjectName(QStringLiteral("ActionButton"));
    CancelButton->setObjectName(QStringLiteral("CancelButton"));

    // Connected once the buttons exist, because the change handlers use ActionButton. textChanged
    // also fires when ResetWizard clears the edits, so the handlers run for changes made by code
    // too.
    connect(DBNameEdit, &QLineEdit::textChanged, this, [this] { DBNameEditChange(); });
    connect(SpeakerNameEdit, &QLineEdit::textChanged, this, [this] { SpeakerNameEditChange(); });
    connect(DirButton, &QPushButton::clicked, this, [this] { DirButtonClick(); });
    connect(ActionButton, &QPushButton::clicked, this, [this] { ActionButtonClick(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { CancelButtonClick(); });
    connect(RecBtn, &QPushButton::clicked, this, [this] { RecBtnClick(); });
    connect(StopBtn, &QPushButton::clicked, this, [this] { StopBtnClick(); });

    // Larger than designed, the pages and their edits, labels and bars take
    // the room; the buttons keep to the bottom right corner.
    for (QWidget *page : {NameGroupBox, SpeakerGroupBox, ModelingGroupBox})
        Grow.Add(page, CGrowLayout::GrowX | CGrowLayout::GrowY);
    // The element type is spelled out because a braced list of different widget classes gives the
    // compiler no common type to deduce.
    for (QWidget *w : std::initializer_list<QWidget *>{
             Label4, Label2, DBNameEdit, Label1, DBPathEdit, ProfileTitleLabel, ProfileCombo, ProfileHintLabel,
             Label5, Label3, SpeakerNameEdit, Label6, SignalProgressBar, LevelMeter, ProfileLabel, Label7, Label9,
             FEProgressBar, Label8, ModelingProgressBar})
        Grow.Add(w, CGrowLayout::GrowX);
    // The casts serve the same end as the spelled-out type above: both entries must have one type.
    for (QWidget *w : {static_cast<QWidget *>(FolderButton), static_cast<QWidget *>(SignalSizeLabel)})
        Grow.Add(w, CGrowLayout::MoveX);
    for (QWidget *b : {DirButton, ActionButton, CancelButton, FinishButton})
        Grow.Add(b, CGrowLayout::MoveX | CGrowLayout::MoveY);

    NameGroupBox->setVisible(true);
    SpeakerGroupBox->setVisible(false);
    ModelingGroupBox->setVisible(false);
}

// The layout works from the dialog's new size, after the base class has handled the event.
void TDataBaseWizardForm::resizeEvent(QResizeEvent *event) {
    TSampleWizard::resizeEvent(event);
    Grow.Apply(size());
}

// The workers have to be stopped here and not just in the base class: ModelingThread uses
// Enrollment, a member of this class, which is already destroyed when the base destructor runs.
TDataBaseWizardForm::~TDataBaseWizardForm() { StopWorkers(); }

// ResetWizard comes first, so the workers are stopped before Database and Enrollment are switched.
// The previous Database pointer is only overwritten, not deleted, as the wizard does not own it.
// In the full form Enrollment stays detached until page 0 has created a database and
// ActionButtonClick attaches it.
void TDataBaseWizardForm::PrepareWizard(CSpeakerDatabase *existing) {
    ResetWizard();
    AddToExisting = existing != nullptr;
    Database = existing;
    Enrollment.Detach();
    ProfileCombo->setCurrentIndex(0);
    if (existing == nullptr) {
        Profile = ChosenProfile();
    } else {
        // A database without speakers has no profile yet: the default. One
        // that mixes profiles cannot be extended (said when adding).
        Profile = Enrollment.Attach(*existing, REC_PROFILE_ROBUST) ? Enrollment.Profile() : 0;
    }
    ShowProfile();
}

// Any choice other than Classic counts as robust, so the result is one of the two constants and
// not the 0 that Profile uses for a mixed database.
int TDataBaseWizardForm::ChosenProfile() const {
    return ProfileCombo->currentData().toInt() == REC_PROFILE_CLASSIC ? REC_PROFILE_CLASSIC : REC_PROFILE_ROBUST;
}

// The suffix tells where the profile comes from: none for a new database, where the user chose it,
// "so the default" for an open database of size 0, and "the database's" for one with speakers.
void TDataBaseWizardForm::ShowProfile() {
    QString text = QStringLiteral("Recognition profile: %1").arg(ProfileTitle(Profile));
    if (AddToExisting && Database != nullptr && Database->Size() == 0)
        text += QStringLiteral(" (the database has no speakers yet, so the default)");
    else if (AddToExisting)
        text += QStringLiteral(" (the database's)");
    ProfileLabel->setText(text);
}

// Leaves Page, Database, Profile and SpeakersAdded alone, which lets AddSpeaker call it between
// two speakers of the same showing.
void TDataBaseWizardForm::ResetWizard() {
    // First, because a running ModelingThread reads the sound buffer that is freed next.
    StopWorkers();
    FreeSoundBuffer(Sound);
    // A null Sound is what the rest of the form takes as "no sample recorded", so the pointer must
    // not outlive the buffer.
    Sound = nullptr;
    Enrollment.DropModel();
    DBNameEdit->clear();
    DBPathEdit->clear();
    SpeakerNameEdit->clear();
    SignalProgressBar->setValue(0);
    FEProgressBar->setValue(0);
    ModelingProgressBar->setValue(0);
    SignalSizeLabel->setVisible(false);
}

// Sets the visible box, captions and enabled buttons from Page and the form's state. Callers set
// Page first and call this afterwards. It does not re-enable DirButton or CancelButton; whoever
// disabled those has to do it.
void TDataBaseWizardForm::ShowPage() {
    // Finish needs all three conditions: with one speaker added in the full form it shows on page
    // 1, disappears on page 2 and returns when the next speaker's page opens. The short form
    // closes by itself and has no use for it.
    FinishButton->setVisible(Page == 1 && !AddToExisting && SpeakersAdded > 0);
    NameGroupBox->setVisible(false);
    SpeakerGroupBox->setVisible(false);
    ModelingGroupBox->setVisible(false);
    switch (Page) {
    case 0:
        setWindowTitle(QStringLiteral("Create new database"));
        NameGroupBox->setVisible(true);
        DirButton->setVisible(false);
        ActionButton->setText(QStringLiteral("Create"));
        ActionButton->setEnabled(!DBNameEdit->text().isEmpty());
        DBNameEdit->setFocus();
        break;
    case 1:
        setWindowTitle(QStringLiteral("Add new speaker to database"));
        SpeakerGroupBox->setVisible(true);
        DirButton->setVisible(false);
        ActionButton->setText(QStringLiteral("Next >>"));
        // Going on takes both a name and a sample. SpeakerNameEditChange keeps to the same rule
        // while the user types, and RecordingEnded calls ShowPage to apply it again after a
        // recording.
        ActionButton->setEnabled(!SpeakerNameEdit->text().isEmpty() && Sound != nullptr);
        if (Sound == nullptr) SignalSizeLabel->setVisible(false);
        SpeakerNameEdit->setFocus();
        break;
    case 2:
        setWindowTitle(QStringLiteral("Add new speaker to database"));
        ModelingGroupBox->setVisible(true);
        DirButton->setText(QStringLiteral("<< Prev"));
        DirButton->setVisible(true);
        ActionButton->setText(QStringLiteral("Start"));
        ActionButton->setEnabled(true);
        ActionButton->setFocus();
        break;
    default:  // 3: the model is ready
        setWindowTitle(QStringLiteral("Add new speaker to database"));
        ModelingGroupBox->setVisible(true);
        DirButton->setVisible(false);
        ActionButton->setText(QStringLiteral("Add"));
        ActionButton->setEnabled(true);
        ActionButton->setFocus();
        break;
    }
}

void TDataBaseWizardForm::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimized window is
    // restored. Running FormShow for those would throw away the sample and go back to the first
    // page.
    if (!event->spontaneous()) FormShow();
}

// Puts the form in its starting state for a showing. AddToExisting must already be set by
// PrepareWizard, as it decides between the database page and the speaker page.
void TDataBaseWizardForm::FormShow() {
    // ResetWizard has released the sample already; one left over goes now.
    FreeSoundBuffer(Sound);
    Sound = nullptr;
    SpeakersAdded = 0;
    if (LevelMeter) LevelMeter->Reset();
    if (AddToExisting) {
        Page = 1;
    } else {
        // ResetWizard emptied the folder edit, so the full form starts each showing with the
        // current directory as its proposal.
        DBPathEdit->setText(QDir::currentPath());
        Page = 0;
    }
    // Undoes what StartModeling and RecordingStarted disable, in case an earlier showing closed in
    // that state.
    RecBtn->setEnabled(true);
    CancelButton->setEnabled(true);
    SpeakerNameEdit->setEnabled(true);
    DirButton->setEnabled(true);
    ShowPage();
}

void TDataBaseWizardForm::DBNameEditChange() { ActionButton->setEnabled(!DBNameEdit->text().isEmpty()); }

// With a name but no sample the button is left as it is, which on page 1 means disabled by
// ShowPage. It comes on once a recording has ended and ShowPage runs again.
void TDataBaseWizardForm::SpeakerNameEditChange() {
    if (SpeakerNameEdit->text().isEmpty())
        ActionButton->setEnabled(false);
    else if (Sound != nullptr)
        ActionButton->setEnabled(true);
}

// Only page 2 leads back. The sample and the name are kept, so the user can change either one and
// go on.
void TDataBaseWizardForm::DirButtonClick() {
    if (Page == 2) {
        Page = 1;
        ShowPage();
    }
}

// Closing the dialog leads to done(), so cancelling after some speakers were added still reports
// the threshold and asks for the save.
void TDataBaseWizardForm::CancelButtonClick() { close(); }

// Joins folder, name and extension: "/data" and "staff" give "/data/staff.db". False means the
// user has been told why and page 0 stays. On success Database points to the new object, ready for
// Enrollment to be attached.
bool TDataBaseWizardForm::CreateDatabaseFile() {
    const QString path = DBPathEdit->text() + QLatin1Char('/') + DBNameEdit->text() + QStringLiteral(".db");
    // Checked before Create, so a database already there under this name is refused and not
    // written over.
    if (CanOpenForReading(path)) {
        showError(QStringLiteral("Can't create speaker database"), QStringLiteral("File already exist"),
                  FileErrorText(QString(), path, QString()).trimmed(), this);
        return false;
    }
    // The smart pointer frees the object if Create fails. On success release() gives it up, and
    // the receiver of DatabaseCreated becomes its owner.
    auto database = std::make_unique<CSpeakerDatabase>();
    const QString reason = WriteFailureReason(path);
    if (!database->Create(path)) {
        showError(QStringLiteral("Can't create speaker database"), QStringLiteral("Can't create speaker database"),
                  FileErrorText(QString(), path, reason).trimmed(), this);
        Database = nullptr;
        return false;
    }
    // Handed to the main window with DatabaseCreated.
    Database = database.release();
    return true;
}

bool TDataBaseWizardForm::CheckSpeakerName() {
    const QString problem = CSpeakerDatabase::TextProblem(SpeakerNameEdit->text());
    if (problem.isEmpty()) return true;
    showError(QStringLiteral("Invalid speaker name"), problem, this);
    return false;
}

// Carries out what the button's current caption promises. Each step turns the page only when its
// checks have passed, so a refusal leaves the user where they were with the input intact.
void TDataBaseWizardForm::ActionButtonClick() {
    switch (Page) {
    case 0:
        // Enrollment is attached and the page turned before DatabaseCreated goes out, so a
        // receiver finds the wizard already on the speaker page with its profile set.
        if (CreateDatabaseFile()) {
            // A new database: a calibration file of an earlier one of that
            // name is not its own.
            if (!Enrollment.Attach(*Database, ChosenProfile(), true) && Log != nullptr)
                Log->AddMessage(Enrollment.Problem.toStdString());
            Profile = ChosenProfile();
            ShowProfile();
            Page = 1;
            ShowPage();
            emit DatabaseCreated(Database, DBNameEdit->text());
            if (Log != nullptr) Log->AddMessage("database was created successfully");
            if (Log != nullptr)
                Log->AddMessage("its speakers are enrolled with the " + ProfileTitle(Profile).toStdString() +
                                " profile");
        }
        break;
    case 1:
        if (!CheckSpeakerName()) break;
        if (!CheckSpeechAmount()) break;
        Page = 2;
        ShowPage();
        break;
    case 2:
        // On this page one button is both "Start" and "Stop", and Busy tells which. Stop only
        // raises the flag; the worker notices it while copying samples, or just before training
        // begins.
        if (Busy)
            StopRequested = true;
        else
            StartModeling();
        break;
    default:
        AddSpeaker();
        break;
    }
}

// Makes every check before Enrollment.Add writes anything, so a refusal leaves the database and
// the model as they were. The name is still in its edit, because pages 2 and 3 do not clear it.
void TDataBaseWizardForm::AddSpeaker() {
    const QString name = SpeakerNameEdit->text();
    if (!HasModel() || Database == nullptr) {
        showError(QStringLiteral("Can't add speaker"), QStringLiteral("There is no speaker model to add"), this);
        return;
    }
    // A name the database cannot hold would leave a model without a record.
    if (!CheckSpeakerName()) return;
    // A database keeps to one profile: scores of the two cannot be compared.
    QString mixed;
    // A negative result means the speakers do not share one profile, and the text to show for it
    // is returned through mixed.
    if (DatabaseProfile(*Database, &mixed) < 0) {
        showError(QStringLiteral("Can't add speaker"), mixed, this);
        return;
    }
    // The model file beside the database, the record, the saved records and
    // the calibration, in that order; on failure nothing is kept and "Add"
    // can be pressed again.
    if (Enrollment.Add(name) == 0) {
        if (Enrollment.WriteFailed)
            showError(QStringLiteral("Can't save speaker model"),
                      QStringLiteral("Can't write the speaker model in the folder \"%1\":\n%2")
                          .arg(Database->Folder(), Enrollment.Problem),
                      this);
        else
            showError(QStringLiteral("Can't add speaker"), Enrollment.Problem, this);
        return;
    }
    // A calibration that could not be saved does not undo the speaker: the user is told, and the
    // steps below still count and announce the addition.
    if (!Enrollment.CalibrationProblem.isEmpty()) {
        if (Log != nullptr) Log->AddMessage("Can't update the calibration: " + Enrollment.CalibrationProblem.toStdString());
        showError(QStringLiteral("Can't save calibration"),
                  QStringLiteral("The open-set threshold of the database could not be saved"),
                  Enrollment.CalibrationProblem, this);
    }
    // Counted before close(), because done() reads the count to decide whether to ask for a save.
    // In the full form it also makes Finish appear at the next ShowPage.
    ++SpeakersAdded;
    emit SpeakerAdded(name);
    if (AddToExisting) {
        close();
    } else {
        // Drops the sample and the model but keeps Database and Profile, so the next speaker goes
        // into the same database with the same profile.
        ResetWizard();
        Page = 1;
        ShowPage();
    }
}

void TDataBaseWizardForm::RecordingStarted() { SpeakerNameEdit->setEnabled(false); }

// ShowPage runs again because a sample may exist now, which can enable "Next >>".
void TDataBaseWizardForm::RecordingEnded() {
    SpeakerNameEdit->setEnabled(true);
    ShowPage();
}

// Does nothing while a worker is active, since a recording and a modeling run would both work on
// the same sample. The action button stays enabled, because it is the way to stop.
void TDataBaseWizardForm::StartModeling() {
    if (SampleWorker.Active() || RecordWorker.Active()) return;
    // Set before the worker starts. Set afterwards, it could overwrite the false that a short run
    // had already stored, and the button would go on acting as "Stop".
    Busy = true;
    ActionButton->setText(QStringLiteral("Stop"));
    DirButton->setEnabled(false);
    CancelButton->setEnabled(false);
    // Needs clearing each time: ModelingEnded leaves the flag true, and with it still set the new
    // run would end before training.
    StopRequested = false;
    SampleWorker.Start([this] { ModelingThread(); });
}

// The count is read before ReportCalibration, which sets it to zero. With two speakers added, this
// logs the threshold once and emits SaveRequested once; a second call finds 0 and does neither.
void TDataBaseWizardForm::done(int result) {
    TSampleWizard::done(result);  // the workers have ended
    const bool added = SpeakersAdded > 0;
    ReportCalibration();
    // Still needed after ReportCalibration, which returns without clearing the count when there is
    // no database or Enrollment is not attached.
    SpeakersAdded = 0;  // once per showing
    // The records were saved as each speaker was added; any other change
    // made to the database meanwhile is written with them now.
    if (added && Database != nullptr) emit SaveRequested(Database);
}

void TDataBaseWizardForm::ReportCalibration() {
    if (SpeakersAdded == 0 || Database == nullptr || !Enrollment.Attached()) return;
    // Once per showing.
    SpeakersAdded = 0;
    bool calibrated = false, cohortScale = false;
    const double threshold = Enrollment.Threshold(calibrated, &cohortScale);
    const char *why = cohortScale ? (calibrated ? "the background cohort's scale, moved by labelled trials"
                                                : "the background cohort's scale and default")
                                  : (calibrated ? "calibrated on the enrollment speech"
                                                : "the profile's default until more speakers are enrolled");
    if (Log != nullptr)
        Log->AddMessage(QString::asprintf("calibration saved in %s: identify threshold %.2f (%s)",
                                          QFile::encodeName(QFileInfo(CalibrationFile(*Database)).fileName()).constData(),
                                          threshold, why)
                            .toStdString());
}

// Runs on the worker thread. It reads Sound without a lock, which relies on the form not replacing
// the buffer during a run: StartModeling refuses to overlap a recording, and ResetWizard stops the
// workers before freeing it.
void TDataBaseWizardForm::ModelingThread() {
    const SoundBuffer empty;
    // Without a sample an empty buffer stands in, and without a recorder the rate is 0, which ends
    // the run at the check before training.
    const SoundBuffer &sound = Sound != nullptr ? *Sound : empty;
    const int rate = Recorder != nullptr ? int(Recorder->WaveFormat.nSamplesPerSec) : 0;

    // 1, 2. Sizes and progress ranges.
    const long total = GetSoundBufferSamples(sound);
    // total is captured by value, so the posted function needs nothing from this thread's stack
    // when it runs. For 480000 samples the bar goes from 0 to 480000 and jumps to full once the
    // model is trained.
    PostToForm(Self, [this, total] {
        FEProgressBar->setRange(0, int(total));
        FEProgressBar->setValue(0);
        ModelingProgressBar->setRange(0, 1);
        ModelingProgressBar->setValue(0);
    });

    // 3 to 5. The samples; a stop request is honoured while they are copied
    // only.
    std::vector<double> speech;
    // StopRequested is tested once more after the copy, for a stop pressed just as the copying
    // finished. This exit skips ModelingEnded, so ModelingStopped restores the buttons and Busy
    // itself.
    if (rate <= 0 || !AppendSoundBufferSamples(sound, speech, &StopRequested) || StopRequested) {
        ModelingStopped();
        return;
    }

    // 6 to 10. The model, and its calibration trials against the speakers
    // enrolled so far.
    switch (Enrollment.Train(speech, rate)) {
    case CEnrollment::TTrain::TooLittle:
        TooLittleSpeech();
        break;
    case CEnrollment::TTrain::Trained:
        PostToForm(Self, [this, total] { FEProgressBar->setValue(int(total)); });
        ModelReady();
        break;
    case CEnrollment::TTrain::Failed:
        if (Log != nullptr) Log->AddMessage(Enrollment.Problem.toStdString());
        TrainingFailed();
        break;
    }

    // 11.
    ModelingEnded();
}

// Page stays 2 and the sample is kept. With Busy false the next press of the button starts a new
// run, and StartModeling clears the stop flag for it.
void TDataBaseWizardForm::ModelingStopped() {
    PostToForm(Self, [this] {
        ActionButton->setText(QStringLiteral("Start"));
        DirButton->setEnabled(true);
        CancelButton->setEnabled(true);
    });
    Busy = false;
}

// Goes back to the speaker page after the message. Name and sample are still held, so "Next >>"
// remains available while the user decides whether to record again.
void TDataBaseWizardForm::TooLittleSpeech() {
    PostToForm(Self, [this] {
        showError(QStringLiteral("Modeling error"),
                  QStringLiteral("Not enough data for modeling, please record more data"), this);
        Page = 1;
        ShowPage();
        FEProgressBar->setValue(0);
    });
}

// Makes the change to page 3 itself, without ShowPage. With Page at 3 the next press of the action
// button goes to AddSpeaker.
void TDataBaseWizardForm::ModelReady() {
    PostToForm(Self, [this] {
        ModelingProgressBar->setValue(1);
        DirButton->setVisible(false);
        ActionButton->setText(QStringLiteral("Add"));
        Page = 3;
    });
}

void TDataBaseWizardForm::TrainingFailed() {
    // The page stays: "Start" tries again, "<< Prev" records more.
    PostToForm(Self, [this] {
        showError(QStringLiteral("Modeling error"),
                  QStringLiteral("The speaker model could not be trained (see the log for the "
                                 "reason); press Start to try again or record a new sample"),
                  this);
        ModelingProgressBar->setValue(0);
        ActionButton->setText(QStringLiteral("Start"));
    });
}

// Common end of the runs that reached training. The action button's caption is not touched here,
// because the outcome's own function has chosen it.
void TDataBaseWizardForm::ModelingEnded() {
    StopRequested = true;
    Busy = false;
    PostToForm(Self, [this] {
        DirButton->setEnabled(true);
        CancelButton->setEnabled(true);
    });
}

// With no sample or no recorder there is nothing to measure, and the answer is true. Otherwise the
// whole sample is copied and measured on the window thread, and the user is asked only if it looks
// poor.
bool TDataBaseWizardForm::CheckSpeechAmount() {
    if (Sound == nullptr || Recorder == nullptr) return true;
    std::vector<double> samples;
    AppendSoundBufferSamples(*Sound, samples);
    const TSpeechAmount amount = MeasureSpeech(samples.data(), static_cast<long>(samples.size()),
                                               static_cast<long>(Recorder->WaveFormat.nSamplesPerSec),
                                               Enrollment.EnoughSeconds());
    if (!amount.MostlySilence && !amount.TooShort) return true;
    // When both flags are set, silence is the one named, as it points more directly to the
    // microphone.
    const QString text = amount.MostlySilence
                             ? QStringLiteral("The speech sample is mostly silence.")
                             : QStringLiteral("The speech sample holds little speech.");
    // Seconds of speech are rounded to one decimal: 4.26 s of speech in a 30 s sample reads "about
    // 4.3 s of speech in 30.0 s".
    const QString details =
        QString::asprintf("It holds about %.1f s of speech in %.1f s. A good model needs about "
                          "%.0f s of speech or more; check that the microphone is on and "
                          "record again, or go on with this sample.",
                          amount.SpeechSeconds, amount.TotalSeconds, Enrollment.EnoughSeconds()) +
        QStringLiteral("\n\nGo on with this sample?");
    // This is a warning and not a barrier: any answer but No lets the sample go on to modeling,
    // where Train can still find it too little.
    return showMessageWithDetails(QMessageBox::Warning, QStringLiteral("Check the speech sample"), text,
                                  details, QMessageBox::Yes | QMessageBox::No, this) != QMessageBox::No;
}
