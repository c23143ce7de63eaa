// Waiting in tests for a condition, never for a length of time: every wait
// on a worker, a device or another process names what it waits for and has
// a deadline, and a missed deadline fails with that name.
#ifndef TARVEX_TESTS_SUPPORT_WAITFOR_H
#define TARVEX_TESTS_SUPPORT_WAITFOR_H

#include <chrono>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace tvxtest {

// Polls `condition` until it holds or `deadline` has passed, calling `pump`
// (when given) and sleeping a millisecond between polls. Success, or a
// failure that says "<what>: not within N ms". Use it as
// ASSERT_TRUE(waitFor("the worker ends", [&] { ... })).
::testing::AssertionResult waitFor(const std::string &what, const std::function<bool()> &condition,
                                   std::chrono::milliseconds deadline = std::chrono::seconds(20),
                                   const std::function<void()> &pump = {});

}  // namespace tvxtest

#endif
