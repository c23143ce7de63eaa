/*
 * Polls a condition about once a millisecond until it holds or the deadline passes, running the
 * optional pump between checks.
 */
#include "support/waitfor.h"

#include <thread>

namespace tvxtest {

::testing::AssertionResult waitFor(const std::string &what, const std::function<bool()> &condition,
                                   std::chrono::milliseconds deadline, const std::function<void()> &pump) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) {
            // The condition may have come true since the loop tested it, so it gets one last
            // check.
            if (condition()) break;
            return ::testing::AssertionFailure() << what << ": not within " << deadline.count() << " ms";
        }
        if (pump) pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ::testing::AssertionSuccess();
}

}  // namespace tvxtest
