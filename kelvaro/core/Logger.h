// The running message log: a logger interface, the main window's logger and
// the library's error-report hook that turns every report into one log line.
#ifndef KELVARO_LOGGER_H
#define KELVARO_LOGGER_H

#include <functional>
#include <string>

// Something that takes log lines. Loggers are lent as plain pointers and never
// deleted through this interface (hence the protected destructor).
class CLogger {
public:
    // Adds text as one new last line of the log, unchanged. Callable from any
    // thread. Returns true.
    virtual bool AddMessage(std::string text) = 0;

protected:
    CLogger() = default;
    CLogger(const CLogger &) = default;
    CLogger &operator=(const CLogger &) = default;
    ~CLogger() = default;
};

// The application's log: every CCustomLogger writes to the same place, the
// process's log sink (SetLogSink; the main window installs one that appends
// to its log memo on the window thread). Lines added while no sink is set are
// dropped.
class CCustomLogger : public CLogger {
public:
    bool AddMessage(std::string text) override;
};

// Where CCustomLogger's lines go: the sink is called on the thread that adds
// the line, once per line, in that thread's order, and hands the line on to
// wherever the log is shown. An empty sink drops the lines. Any thread.
using LogSink = std::function<void(const std::string &line)>;
void SetLogSink(LogSink sink);

// The library's error-report hook: adds "[TARVEX error] <file>[<line>]: <message
// of code>" to the application's log (CCustomLogger) (the detail is not shown). Callable from
// any thread. Returns 1.
int ReportLibraryError(int code, const char *detail, const char *file, int line);

// Makes ReportLibraryError the library's error-report hook (window thread,
// at start-up).
void InstallLibraryReports();

// The line ReportLibraryError logs for a report.
std::string libraryErrorLine(int code, const char *file, int line);

#endif
