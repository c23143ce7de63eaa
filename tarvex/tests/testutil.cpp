/*
 * Gives tests a recorder of error reports, scratch folders and file access that keeps bytes as
 * they are. A ReportRecorder puts its hook in place of the current one, the hook appends to a list
 * shared by the whole process, and the destructor puts the earlier hook back. TempDir::file
 * returns UTF-8 text, which readFile and writeFile turn back into a path through utf8Path.
 */
#include "testutil.h"

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

namespace tvxtest {

namespace {
// The hook is a static function with no object to write to, so the records live here; the mutex
// lets reports come from several threads.
std::mutex gMutex;
std::vector<Report> gReports;
}  // namespace

ReportRecorder::ReportRecorder() : previous_(ReportError) {
    // Drops what an earlier recorder left, as the destructor does not empty the list.
    clear();
    SetReportError(&ReportRecorder::hook);
}

ReportRecorder::~ReportRecorder() { SetReportError(previous_); }

int ReportRecorder::hook(int code, const char *detail, const char *file, int line) {
    std::lock_guard<std::mutex> lock(gMutex);
    // An absent detail is stored as an empty string, so hasDetail is what tells null from "".
    gReports.push_back({code, detail != nullptr, detail ? detail : "", file ? file : "", line});
    return 0;
}

std::vector<Report> ReportRecorder::reports() const {
    std::lock_guard<std::mutex> lock(gMutex);
    return gReports;
}

std::vector<int> ReportRecorder::codes() const {
    std::lock_guard<std::mutex> lock(gMutex);
    std::vector<int> out;
    for (const Report &r : gReports) out.push_back(r.code);
    return out;
}

void ReportRecorder::clear() {
    std::lock_guard<std::mutex> lock(gMutex);
    gReports.clear();
}

TempDir::TempDir() {
    const char *base = std::getenv("TARVEX_TEST_TMP");
    std::filesystem::path root = base ? base : std::filesystem::temp_directory_path();
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    std::string name = "t";
    // Null when no test is running; the name then stays "t". Parameterized tests have '/' in their
    // names, which would nest folders and leave the outer one behind on removal.
    if (const auto *info = ::testing::UnitTest::GetInstance()->current_test_info()) {
        name = std::string(info->test_suite_name()) + "." + info->name();
        for (char &c : name)
            if (c == '/') c = '_';
    }
    path_ = root / (name + "-" + std::to_string(rd()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    // With an error code remove_all does not throw on a file system error, which would end the
    // process from a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(const std::string &name) const { return utf8String(path_ / utf8Path(name)); }

std::filesystem::path utf8Path(const std::string &path) {
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

std::string utf8String(const std::filesystem::path &path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

const char *setCommaLocale() {
    // The POSIX name, then the names of the Windows C library.
    for (const char *name : {"de_DE.UTF-8", "German_Germany.1252", "de-DE"})
        if (std::setlocale(LC_ALL, name) != nullptr) return name;
    return nullptr;
}

std::string withSystemLineEnds(std::string text) {
#if defined(_WIN32)
    // The search resumes past the inserted CR and its LF; from at + 1 it would find the same LF
    // forever.
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
        text.insert(at, 1, '\r');
#endif
    return text;
}

std::string readFile(const std::string &path) {
    std::ifstream in(utf8Path(path), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string &path, const std::string &content) {
    std::ofstream out(utf8Path(path), std::ios::binary | std::ios::trunc);
    out << content;
}

}  // namespace tvxtest
