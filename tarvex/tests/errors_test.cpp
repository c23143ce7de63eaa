/*
 * Checks the error texts, the replaceable report hook and the last error that each thread keeps
 * for itself. A report macro passes code, detail, file and line to the hook in ReportError and
 * also records the failure for the calling thread. The hook is shared by the whole process, so a
 * test that replaces it must put the old one back, while the last error has to be cleared on the
 * thread that reads it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "errors/errors.h"
#include "errors/report.h"
#include "testutil.h"

namespace {

TEST(ErrorStrings, TableEndsAndUnknownCodes) {
    EXPECT_STREQ(GetErrorString(0), "Fatal error");
    EXPECT_STREQ(GetErrorString(2), "Not enough memory to continue");
    EXPECT_STREQ(GetErrorString(11), "Creating Discrete Cosine Tranformation processor failed");
    EXPECT_STREQ(GetErrorString(37), "Computation of new centroids has failed during GLA iteration");
    EXPECT_STREQ(GetErrorString(38), "Unknown error");
    EXPECT_STREQ(GetErrorString(-1), "Unknown error");
    // The table covers codes 0 to 37 without gaps; a code on either side falls back to the unknown
    // text.
    for (int code = 0; code <= 37; ++code) {
        EXPECT_STRNE(GetErrorString(code), "Unknown error") << code;
    }
}

TEST(DefaultHook, WritesExactBytesWithoutDetail) {
    ASSERT_NE(ReportError, nullptr);
    // Capturing has to start before the report, or the text goes to the real standard error.
    testing::internal::CaptureStderr();
    int rc = ReportError(2, nullptr, "dir/file.c", 42);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, "dir/file.c (42): error 2 (Not enough memory to continue)\n");
}

TEST(DefaultHook, WritesDetailAfterColonLine) {
    testing::internal::CaptureStderr();
    ReportError(4, "models/a.mod", "x.cpp", 7);
    std::string out = testing::internal::GetCapturedStderr();
    // A detail adds a line with only a colon and then a line of its own; without one the output
    // ends after the first line.
    EXPECT_EQ(out, "x.cpp (7): error 4 (Can't open file)\n:\nmodels/a.mod\n");
}

TEST(DefaultHook, UnknownCodeSaysUnknownError) {
    testing::internal::CaptureStderr();
    ReportError(99, nullptr, "f", -3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "f (-3): error 99 (Unknown error)\n");
}

int gCalls = 0;
int countingHook(int, const char *, const char *, int) {
    ++gCalls;
    return 5;
}

TEST(SetReportError, ReplacesHookAndReturnsZero) {
    ErrorReportFn saved = ReportError;
    EXPECT_EQ(SetReportError(countingHook), 0);
    EXPECT_EQ(ReportError, &countingHook);
    gCalls = 0;
    // The empty capture shows that the new hook replaces the default one instead of running beside
    // it.
    testing::internal::CaptureStderr();
    TVX_REPORT(1, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(gCalls, 1);
    EXPECT_EQ(SetReportError(saved), 0);
}

TEST(Report, CarriesSourceFileAndLine) {
    tvxtest::ReportRecorder rec;
    // Must stay directly above the TVX_FAIL line, because the expected number is this line plus
    // one.
    int line = __LINE__ + 1;
    // TVX_FAIL reports and then yields its last argument, so a function can report and return its
    // failure value in one expression.
    double v = TVX_FAIL(3, "what (why)", -1.0);
    EXPECT_EQ(v, -1.0);
    auto r = rec.reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].code, 3);
    EXPECT_EQ(r[0].detail, "what (why)");
    EXPECT_EQ(r[0].line, line);
    // The compiler may put a path before the name, so only a part of it is matched.
    EXPECT_NE(r[0].file.find("errors_test.cpp"), std::string::npos);
}

// Atomic because several workers can be inside the same hook at once.
std::atomic<int> gHookA{0}, gHookB{0};
int hookA(int, const char *, const char *, int) { return ++gHookA; }
int hookB(int, const char *, const char *, int) { return ++gHookB; }

// Reports from worker threads while the window thread swaps the hook: every
// report reaches exactly one of the installed hooks.
TEST(SetReportError, SafeWhileWorkersReport) {
    ErrorReportFn saved = ReportError;
    // Installed before the workers start, so no report can reach the saved hook, which does not
    // count.
    SetReportError(hookA);
    constexpr int kThreads = 4, kReports = 20000;
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([] {
            for (int i = 0; i < kReports; ++i) TVX_REPORT(1, nullptr);
        });
    for (int i = 0; i < 2000; ++i) SetReportError(i % 2 ? hookA : hookB);
    // The workers must finish before the saved hook returns, or late reports would be missing from
    // the total.
    for (auto &w : workers) w.join();
    SetReportError(saved);
    // How the 80000 reports divide between the hooks depends on timing; only their sum is fixed.
    EXPECT_EQ(gHookA + gHookB, kThreads * kReports);
}

// Each thread reads its own last failure: a worker's reports never land in
// another thread's answer, the outermost report of a failure wins, and a
// successful call leaves the answer alone.
TEST(LastError, IsPerThreadAndKeptUntilCleared) {
    tvxtest::ReportRecorder quiet;  // keeps the reports off standard error
    // Tests share the main thread, so an earlier failure could still be recorded here.
    ClearLastError();
    EXPECT_EQ(GetLastErrorCode(), TVX_ERR_NONE);
    EXPECT_STREQ(GetLastErrorDetail(), "");
    EXPECT_STREQ(GetLastErrorReason(), "");

    TVX_REPORT(TVX_ERR_OPEN_FILE, "inner.txt");
    TVX_REPORT(TVX_ERR_LOAD_FILE, "outer.txt");
    EXPECT_EQ(GetLastErrorCode(), TVX_ERR_LOAD_FILE);
    EXPECT_STREQ(GetLastErrorDetail(), "outer.txt");
    EXPECT_STREQ(GetLastErrorReason(), "");

    std::atomic<int> workerSaw{-2};
    std::thread worker([&] {
        // Read before the worker makes reports of its own, which would replace the value.
        workerSaw = GetLastErrorCode();  // nothing of the main thread
        for (int i = 0; i < 1000; ++i) TVX_REPORT_SYSTEM(TVX_ERR_OPEN_FILE, "w.db", ENOSPC);
    });
    worker.join();
    EXPECT_EQ(workerSaw.load(), TVX_ERR_NONE);
    EXPECT_EQ(GetLastErrorCode(), TVX_ERR_LOAD_FILE);
    EXPECT_STREQ(GetLastErrorDetail(), "outer.txt");

    // A null detail replaces the earlier "outer.txt" with an empty string instead of leaving it.
    TVX_REPORT_SYSTEM(TVX_ERR_OPEN_FILE, nullptr, ENOSPC);
    EXPECT_EQ(GetLastErrorCode(), TVX_ERR_OPEN_FILE);
    EXPECT_STREQ(GetLastErrorDetail(), "");
    // Compared with the library's own message, since the wording differs between platforms.
    EXPECT_EQ(std::string(GetLastErrorReason()), std::generic_category().message(ENOSPC));
    EXPECT_STREQ(GetErrorString(GetLastErrorCode()), "Can't open file");

    ClearLastError();
    EXPECT_EQ(GetLastErrorCode(), TVX_ERR_NONE);
    EXPECT_STREQ(GetLastErrorReason(), "");
}

}  // namespace
