#include "support/Wait.h"

#include <thread>

#include <QCoreApplication>

namespace ktest {

::testing::AssertionResult WaitFor(const std::string &what, const std::function<bool()> &condition,
                                   std::chrono::milliseconds deadline) {
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) {
            if (condition()) break;
            return ::testing::AssertionFailure()
                   << what << ": not within " << deadline.count() << " ms";
        }
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ::testing::AssertionSuccess();
}

}  // namespace ktest
