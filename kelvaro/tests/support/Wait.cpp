/*
 * Adapts the shared wait to Qt: its last argument lets queued slots and timers run, so they can
 * make the condition true.
 */
#include "support/Wait.h"

#include <QCoreApplication>

#include "support/waitfor.h"

namespace ktest {

::testing::AssertionResult WaitFor(const std::string &what, const std::function<bool()> &condition,
                                   std::chrono::milliseconds deadline) {
    return tvxtest::waitFor(what, condition, deadline, [] { QCoreApplication::processEvents(); });
}

}  // namespace ktest
