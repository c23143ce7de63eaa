/*
 * Runs a chain of callbacks over small sample buffers and checks the order of the calls, the
 * pointers each was given, the results and the reports. Each test builds its chain, adds steps,
 * processes and destroys the chain. The Recorder and Step objects live on the test's stack and
 * must outlast ppProcess, because the callback writes to them through its data pointer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dsp/preprocess.h"
#include "testutil.h"

namespace {

using tvxtest::ReportRecorder;

struct Call {
    std::string name;
    const double *in;
    const double *out;
    int n;
};

struct Recorder {
    std::vector<Call> calls;
};

struct Step {
    std::string name;
    Recorder *recorder;
    int result;
};

// Adds 1 to each sample so that the output shows how many steps ran, and returns the step's own
// number so that a test can tell whose result ppProcess passed on.
int recordStep(double *in, double *out, int n, void *data) {
    auto *step = static_cast<Step *>(data);
    step->recorder->calls.push_back({step->name, in, out, n});
    for (int i = 0; i < n; ++i) out[i] = in[i] + 1.0;
    return step->result;
}

TEST(PreprocessChain, FirstStepReadsInputLaterStepsWorkOnOutput) {
    Recorder rec;
    Step a{"A", &rec, 10}, b{"B", &rec, 20};
    PreprocessChain chain = ppCreate();
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(ppAddFunction(chain, recordStep, &a), 1);
    EXPECT_EQ(ppAddFunction(chain, recordStep, &b), 2);

    std::vector<double> x = {1, 2, 3}, y(3, 0.0);
    // The result is B's 20, the last step's, not A's 10 or a sum.
    EXPECT_EQ(ppProcess(chain, x.data(), y.data(), 3), 20);
    ASSERT_EQ(rec.calls.size(), 2u);
    EXPECT_EQ(rec.calls[0].name, "A");
    EXPECT_EQ(rec.calls[0].in, x.data());
    EXPECT_EQ(rec.calls[0].out, y.data());
    EXPECT_EQ(rec.calls[1].name, "B");
    EXPECT_EQ(rec.calls[1].in, y.data());
    EXPECT_EQ(rec.calls[1].out, y.data());
    EXPECT_EQ(rec.calls[1].n, 3);
    EXPECT_EQ(x, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(y, (std::vector<double>{3, 4, 5}));
    ppDestroy(chain);
}

TEST(PreprocessChain, NullStepsAreSkipped) {
    Recorder rec;
    Step a{"A", &rec, 7};
    PreprocessChain chain = ppCreate();
    // A null step still takes a position, so the counts run 1, 2, 3.
    EXPECT_EQ(ppAddFunction(chain, nullptr, nullptr), 1);
    EXPECT_EQ(ppAddFunction(chain, recordStep, &a), 2);
    EXPECT_EQ(ppAddFunction(chain, nullptr, nullptr), 3);
    std::vector<double> x = {5}, y = {0};
    EXPECT_EQ(ppProcess(chain, x.data(), y.data(), 1), 7);
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].in, x.data());
    EXPECT_EQ(rec.calls[0].out, y.data());
    ppDestroy(chain);
}

TEST(PreprocessChain, EmptyOrNullChainRunsNothing) {
    ReportRecorder reports;
    PreprocessChain chain = ppCreate();
    std::vector<double> x = {1, 2}, y = {8, 9};
    EXPECT_EQ(ppProcess(chain, x.data(), y.data(), 2), 0);
    // With no step run, the input is not copied over either.
    EXPECT_EQ(y, (std::vector<double>{8, 9}));
    ppAddFunction(chain, nullptr, nullptr);
    EXPECT_EQ(ppProcess(chain, x.data(), y.data(), 2), 0);
    EXPECT_EQ(y, (std::vector<double>{8, 9}));
    EXPECT_EQ(ppProcess(nullptr, x.data(), y.data(), 2), 0);
    EXPECT_TRUE(reports.codes().empty());

    EXPECT_EQ(ppAddFunction(nullptr, recordStep, nullptr), 0);
    EXPECT_EQ(reports.codes(), (std::vector<int>{1}));
    ppDestroy(chain);
    ppDestroy(nullptr);
}

}  // namespace
