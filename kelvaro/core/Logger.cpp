// The logger's lines and the library's error hook.
#include "Logger.h"

#include <mutex>

#include "errors/errors.h"

namespace {

// Guards gSink, which one thread may replace while others add lines.
std::mutex gSinkMutex;
LogSink gSink;

}  // namespace

void SetLogSink(LogSink sink) {
    std::lock_guard<std::mutex> lock(gSinkMutex);
    gSink = std::move(sink);
}

bool CCustomLogger::AddMessage(std::string text) {
    LogSink sink;
    {
        // Only the copy is made under the lock. Calling the sink while holding it would deadlock a
        // sink that logs a line itself, and a slow sink would hold up the other threads.
        std::lock_guard<std::mutex> lock(gSinkMutex);
        sink = gSink;
    }
    if (sink) sink(text);
    return true;
}

std::string libraryErrorLine(int code, const char *file, int line) {
    std::string text = "[TARVEX error] ";
    text += file ? file : "";
    text += "[";
    text += std::to_string(line);
    text += "]: ";
    text += GetErrorString(code);
    return text;
}

int ReportLibraryError(int code, const char * /*detail*/, const char *file, int line) {
    // Every CCustomLogger writes to the same log.
    CCustomLogger log;
    log.AddMessage(libraryErrorLine(code, file, line));
    return 1;
}

void InstallLibraryReports() { SetReportError(ReportLibraryError); }
