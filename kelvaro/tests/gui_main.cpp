// main() for the GUI tests: the tests run inside a QApplication on the
// window thread, so queued work can be processed with processEvents().
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv) {
    // The GUI tests run without a display unless told otherwise.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
