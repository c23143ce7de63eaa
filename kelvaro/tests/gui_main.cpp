// main() for the GUI tests: the tests run inside a QApplication on the
// window thread, so queued work can be processed with processEvents().
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
