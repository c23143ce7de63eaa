// Start-up: the application object, the forms, the message loop.
#include <exception>

#include <QApplication>

#include "Editspeakerform.h"
#include "Mainfm.h"
#include "Messages.h"

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("kelvaro"));
    try {
        // The forms, in their order; the first is the main window and owns
        // the others.
        MainForm = new TMainForm;
        SpeakerForm = new TSpeakerForm(MainForm);
        MainForm->show();
        app.exec();
    } catch (const std::exception &e) {
        showError(app.applicationName(), QString::fromLocal8Bit(e.what()));
    } catch (...) {
        showError(app.applicationName(), QString());
    }
    // Closing the main window writes every database back and releases the
    // workspace.
    delete MainForm;
    return 0;
}
