/*
 * Builds the application's windows and takes them down again. The main window comes first because
 * the other forms receive it as their parent, and it is deleted after them.
 */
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
    SpeakerForm = new TSpeakerForm(MainForm);
    RecForm = new TRecForm(MainForm);
    DataBaseWizardForm = new TDataBaseWizardForm(MainForm);
    MatchingForm = new TMatchingForm(MainForm);
    RealTimeForm = new TRealTimeForm(MainForm);
    InfoForm = new TInfoForm(MainForm);
}

namespace {
template <class T>
void release(T *&form) {
    delete form;
    // Nulling the global lets later tests, such as the logger's check of MainForm, see that the
    // window is gone.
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
