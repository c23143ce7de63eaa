// Start-up: the application object, the main window, the message loop.
#include <exception>
#include <memory>

#include <QApplication>

#include "Mainfm.h"
#include "Messages.h"

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("kelvaro"));
    std::unique_ptr<TMainForm> window;
    try {
        // The main window makes each dialog when it is first used.
        window = std::make_unique<TMainForm>();
        window->show();
        app.exec();
    } catch (const std::exception &e) {
        showError(app.applicationName(), QString::fromLocal8Bit(e.what()));
    } catch (...) {
        showError(app.applicationName(), QString());
    }
    // Releasing the main window releases the dialogs, then writes every
    // database back and releases the workspace.
    window.reset();
    return 0;
}
