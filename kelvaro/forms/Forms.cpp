#include "Forms.h"

#include "Createdbwiz.h"
#include "Editspeakerform.h"
#include "Info.h"
#include "Mainfm.h"
#include "Matching.h"
#include "Realtime.h"
#include "Recordform.h"

void CreateForms() {
    MainForm = new TMainForm;
    const SDialogTools tools = MainForm->Tools();
    SpeakerForm = new TSpeakerForm(MainForm);
    RecForm = new TRecForm(&MainForm->Recorder, MainForm, &MainForm->Log);
    DataBaseWizardForm = new TDataBaseWizardForm(tools, MainForm);
    MatchingForm = new TMatchingForm(tools, MainForm);
    InfoForm = new TInfoForm(MainForm);
    RealTimeForm = new TRealTimeForm(tools, InfoForm, MainForm);

    // The wizard hands what it makes to the main window, which also writes
    // the database when the wizard is done adding speakers.
    QObject::connect(DataBaseWizardForm, &TDataBaseWizardForm::DatabaseCreated, MainForm,
                     [](CSpeakerDatabase *database, const QString &) { MainForm->AddDatabase(database); });
    QObject::connect(DataBaseWizardForm, &TDataBaseWizardForm::SpeakerAdded, MainForm, [](const QString &name) {
        MainForm->RefreshSpeakerGrid();
        MainForm->ShowStatus(QStringLiteral("Added %1").arg(name));
    });
    QObject::connect(DataBaseWizardForm, &TDataBaseWizardForm::SaveRequested, MainForm,
                     [](CSpeakerDatabase *database) { MainForm->SaveDatabaseFile(database); });
}

namespace {
template <class T>
void release(T *&form) {
    delete form;
    form = nullptr;
}
}  // namespace

void DestroyForms() {
    release(InfoForm);
    release(RealTimeForm);
    release(MatchingForm);
    release(DataBaseWizardForm);
    release(RecForm);
    release(MainForm);
    SpeakerForm = nullptr;  // a child of the main window, gone with it
}
