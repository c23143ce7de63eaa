// Shared helpers for the library's tests.
#ifndef TARVEX_TESTS_TESTUTIL_H
#define TARVEX_TESTS_TESTUTIL_H

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "errors/errors.h"

namespace tvxtest {

struct Report {
    int code;
    bool hasDetail;
    std::string detail;
    std::string file;
    int line;
};

// Installs a hook that records every report for its lifetime and restores
// the previous hook afterwards. Only one may be active at a time.
class ReportRecorder {
public:
    ReportRecorder();
    ~ReportRecorder();
    ReportRecorder(const ReportRecorder &) = delete;
    ReportRecorder &operator=(const ReportRecorder &) = delete;

    std::vector<Report> reports() const;
    // The codes reported so far, in order.
    std::vector<int> codes() const;
    void clear();

private:
    static int hook(int code, const char *detail, const char *file, int line);
    ErrorReportFn previous_;
};

// A folder of its own for one test, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::filesystem::path &path() const { return path_; }
    // The UTF-8 path of `name` (UTF-8) in the folder.
    std::string file(const std::string &name) const;

private:
    std::filesystem::path path_;
};

// Paths as the library takes them (UTF-8) and as the file system does.
std::filesystem::path utf8Path(const std::string &path);
std::string utf8String(const std::filesystem::path &path);

// Switches the process (setlocale LC_ALL) to a German locale, whose decimal
// separator is a comma; returns its name, or null when none is installed.
const char *setCommaLocale();

// `text` with each LF as the system's line end (CR LF on Windows): what the
// library writes in text mode.
std::string withSystemLineEnds(std::string text);

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &content);

}  // namespace tvxtest

#endif
