// Start-up: the application object, the forms, the message loop.
#include <exception>

#include <QApplication>

#include "Forms.h"
#include "Mainfm.h"
#include "Messages.h"

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("kelvaro"));
    try {
        CreateForms();
        MainForm->show();
        app.exec();
    } catch (const std::exception &e) {
        showError(app.applicationName(), QString::fromLocal8Bit(e.what()));
    } catch (...) {
        showError(app.applicationName(), QString());
    }
    // Closing the main window writes every database back and releases the
    // workspace.
    DestroyForms();
    return 0;
}
