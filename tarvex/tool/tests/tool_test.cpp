// The command-line tool: help, exit codes and messages, and `eval` over a
// small corpus of generated recordings.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/soundio.h"
#include "support/synthvoice.h"
#include "testutil.h"

namespace {

// Outcome of one run of the tool. The status is the exit code, or -1 when the shell could not be
// started or did not exit normally.
struct ToolRun {
    int status;
    std::string out, err;
};

// Runs the tool through the shell and collects both streams. popen gives a pipe for stdout alone,
// so stderr goes to a file in dir, which the next run in the same directory overwrites. The args
// are pasted in unquoted, so callers put quotes around paths themselves.
ToolRun runTool(const std::string &args, const tvxtest::TempDir &dir) {
    const std::string errFile = dir.file("stderr.txt");
    const std::string cmd = std::string("'") + TARVEX_TOOL_PATH + "' " + args + " 2>'" + errFile + "'";
    ToolRun r{-1, "", ""};
    std::FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    // The pipe has been read to its end before this wait; a child with much output could otherwise
    // block on a full pipe and never exit.
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.err = tvxtest::readFile(errFile);
    return r;
}

// Three voices: 10 s enrollment, two clean 3 s tests and one with noise.
std::string makeCorpus(const tvxtest::TempDir &dir) {
    // The clean recordings are listed by bare file name, so eval has to find them beside the
    // manifest and not in the test's working directory.
    std::string manifest = "speaker,role,clip,path,seconds\n";
    for (int v = 0; v < 3; ++v) {
        const std::string name = "v" + std::to_string(v);
        tvxtest::writeWav(dir.file(name + "-enroll.wav"), tvxtest::syntheticVoice(v, 0, 10.0));
        manifest += name + ",enroll,enroll.clean," + name + "-enroll.wav,10\n";
        for (int k = 1; k <= 2; ++k) {
            const std::string clip = "3s_" + std::to_string(k);
            std::vector<double> x = tvxtest::syntheticVoice(v, k, 3.0);
            tvxtest::writeWav(dir.file(name + "-" + clip + ".wav"), x);
            manifest += name + ",test," + clip + ".clean," + name + "-" + clip + ".wav,3\n";
            if (k == 1) {
                // A fixed seed per voice (7, 8, 9) and wrapping 32-bit arithmetic give the same
                // noise on each run, so the results are repeatable.
                uint32_t r = 7u + v;
                for (double &s : x) {
                    r = r * 1664525u + 1013904223u;
                    // The upper 24 bits divided by 2^24 lie in [0, 1), so the added noise lies in
                    // [-75, 75). The clean file was written before x is changed here.
                    s += 150.0 * ((r >> 8) / 16777216.0 - 0.5);
                }
                tvxtest::writeWav(dir.file(name + "-noisy.wav"), x);
                // This row gives the path as dir.file returns it, unlike the bare names of the
                // other rows, so the corpus covers both ways of naming a recording.
                manifest += name + ",test," + clip + ".noisy," + dir.file(name + "-noisy.wav") + ",3\n";
            }
        }
    }
    tvxtest::writeFile(dir.file("manifest.csv"), manifest);
    return dir.file("manifest.csv");
}

}  // namespace

TEST(Tool, HelpUsageErrorsAndMissingFiles) {
    tvxtest::TempDir dir;
    tvxtest::writeFile(dir.file("bad-header.csv"), "who,what\nx,y\n");
    tvxtest::writeFile(dir.file("missing-wav.csv"), "speaker,role,clip,path,seconds\nA,enroll,enroll.clean,nowhere.wav,30\n");
    // This file is never created. The option errors below still expect status 1 and not 2, which
    // requires eval to check its options before it opens the manifest.
    const std::string m = dir.file("missing.csv");
    struct Case {
        std::string args;
        int status;
        std::string inOut, inErr;
    } cases[] = {
        {"--help", 0, "eval", ""},
        {"", 1, "", "usage: tarvex COMMAND"},
        {"frobnicate", 1, "", "unknown command 'frobnicate'"},
        {"eval --help", 0, "MANIFEST", ""},
        {"eval", 1, "", "exactly one MANIFEST"},
        {"eval '" + m + "' --format xml", 1, "", "unknown format 'xml'"},
        {"eval '" + m + "' --profile neural", 1, "", "unknown profile 'neural'"},
        {"eval '" + m + "' --bogus", 1, "", "unknown option '--bogus'"},
        {"eval '" + m + "' --format", 1, "", "needs a value"},
        {"eval '" + m + "'", 2, "", m + ": cannot open"},
        {"eval '" + dir.file("bad-header.csv") + "'", 2, "", "no column 'speaker'"},
        {"eval '" + dir.file("missing-wav.csv") + "'", 2, "", dir.file("nowhere.wav") + ": cannot open"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const ToolRun r = runTool(c.args, dir);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.out.find(c.inOut), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.inErr), std::string::npos) << r.err;
    }
}

TEST(Tool, EvalPrintsTheRatePerConditionAndLength) {
    tvxtest::TempDir dir;
    const std::string manifest = makeCorpus(dir);

    ToolRun r = runTool("eval '" + manifest + "' --format csv", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "condition,length,correct,total,percent");
    // Three voices with two clean tests each make the 6 trials. The clip name "3s_1.clean"
    // supplies both the length "3s" and the condition "clean".
    EXPECT_NE(r.out.find("\nclean,3s,6,6,100.0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nnoisy,3s,"), std::string::npos) << r.out;
    // Three line ends are the header, the clean row and the noisy row; enrollment recordings must
    // not produce a row of their own.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;

    r = runTool("eval '" + manifest + "' --format json", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(R"({"condition": "clean", "length": "3s", "correct": 6, "total": 6, "percent": 100.0})"),
              std::string::npos)
        << r.out;

    r = runTool("eval '" + manifest + "' --profile classic", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // rfind with start position 0 can match at the very beginning only, so this checks a prefix:
    // the header and the start of the first row.
    EXPECT_EQ(r.out.rfind("condition  length  correct  total  percent\nclean      3s", 0), 0u) << r.out;
}
