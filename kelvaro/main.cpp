// Start-up: the application object, the forms, the message loop.
#include <QApplication>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    return 0;
}
