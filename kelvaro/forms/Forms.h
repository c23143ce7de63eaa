// The application's forms: created once at start-up, released at exit.
#ifndef KELVARO_FORMS_H
#define KELVARO_FORMS_H

// Creates the seven forms into their global variables, in order: MainForm,
// SpeakerForm, RecForm, DataBaseWizardForm, MatchingForm, InfoForm (which
// real-time identification is given for its notice), RealTimeForm. Each
// dialog gets what it borrows from the main window through its constructor;
// the create-database wizard's signals are connected to the main window. The
// main window owns the others. Window thread only.
void CreateForms();

// Releases the forms: the recognition dialogs first (they release what they
// still hold through the main window's engine), then the main window, which
// writes every database back. Every global becomes null.
void DestroyForms();

#endif
