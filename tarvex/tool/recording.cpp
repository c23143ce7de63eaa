/*
 * Loads a recording through the audio library at the requested rate and turns the library's error
 * report into a message for the caller. A LastReport object must be in place before the load,
 * since it captures the report by swapping the global error hook and puts the previous one back
 * when it goes out of scope.
 */
#include "recording.h"

#include <filesystem>

#include "audiostream/audiostream.h"
#include "errors/errors.h"

namespace tool {

namespace {

// Keeps the detail of the library's last report instead of printing it.
class LastReport {
public:
    LastReport() : previous_(ReportError) {
        detail_.clear();
        SetReportError(&LastReport::hook);
    }
    ~LastReport() { SetReportError(previous_); }
    const std::string &detail() const { return detail_; }
    int code() const { return code_; }

private:
    // The library takes a plain function pointer, so the hook is static and its results live in
    // static fields shared by all instances.
    static int hook(int code, const char *detail, const char *, int) {
        detail_ = detail != nullptr ? detail : GetErrorString(code);
        code_ = code;
        return 0;
    }
    ErrorReportFn previous_;
    static inline std::string detail_;
    static inline int code_ = 0;
};

}  // namespace

bool loadRecording(const std::string &path, int rate, std::vector<double> &samples, std::string &error) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        error = "cannot open: no such file";
        return false;
    }
    LastReport report;
    int count = 0;
    double *data = asLoadSamples(path.c_str(), rate, &count);
    if (data == nullptr) {
        // The library's detail is "PATH: reason".
        std::string why = report.detail();
        // Callers add the path themselves, so a leading copy is cut: for "a.wav", "a.wav: no
        // samples" becomes "no samples".
        if (why.rfind(path + ": ", 0) == 0) why.erase(0, path.size() + 2);
        if (report.code() == 4) error = "cannot open as a sound file: " + why;
        else error = why.empty() ? "cannot be read as a sound file" : why;
        return false;
    }
    // Copies the samples so that the library's buffer can be released at once.
    samples.assign(data, data + count);
    asFreeSamples(data);
    return true;
}

}  // namespace tool
