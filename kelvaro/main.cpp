// Start-up: the application object, the forms, the message loop.
#include <exception>

#include <QApplication>

#include "Createdbwiz.h"
#include "Editspeakerform.h"
#include "Info.h"
#include "Mainfm.h"
#include "Matching.h"
#include "Messages.h"
#include "Realtime.h"
#include "Recordform.h"

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("kelvaro"));
    try {
        // The forms, in their order; the first is the main window and owns
        // the others.
        MainForm = new TMainForm;
        SpeakerForm = new TSpeakerForm(MainForm);
        RecForm = new TRecForm(MainForm);
        DataBaseWizardForm = new TDataBaseWizardForm(MainForm);
        MatchingForm = new TMatchingForm(MainForm);
        RealTimeForm = new TRealTimeForm(MainForm);
        InfoForm = new TInfoForm(MainForm);
        MainForm->show();
        app.exec();
    } catch (const std::exception &e) {
        showError(app.applicationName(), QString::fromLocal8Bit(e.what()));
    } catch (...) {
        showError(app.applicationName(), QString());
    }
    // The recognition dialogs go before the main window: they release what
    // they still hold (loaded models, a trained model) through its engine.
    delete InfoForm;
    InfoForm = nullptr;
    delete RealTimeForm;
    RealTimeForm = nullptr;
    delete MatchingForm;
    MatchingForm = nullptr;
    delete DataBaseWizardForm;
    DataBaseWizardForm = nullptr;
    delete RecForm;
    RecForm = nullptr;
    // Closing the main window writes every database back and releases the
    // workspace.
    delete MainForm;
    return 0;
}
