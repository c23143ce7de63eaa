// Waiting in tests for a condition, never for a length of time: every wait
// on a worker, a timer or another process names what it waits for and has a
// deadline, and a missed deadline fails the test with that name.
#ifndef KELVARO_TESTS_WAIT_H
#define KELVARO_TESTS_WAIT_H

#include <chrono>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace ktest {

// tvxtest::waitFor that processes the calling thread's Qt events between
// polls (queued work of workers, timers).
// Success, or a failure that says "<what>: not within N ms". Use it as
// ASSERT_TRUE(WaitFor("the player stops", [&] { ... })).
::testing::AssertionResult WaitFor(const std::string &what, const std::function<bool()> &condition,
                                   std::chrono::milliseconds deadline = std::chrono::seconds(20));

}  // namespace ktest

#endif
