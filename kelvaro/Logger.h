// The running message log: a logger interface, the main window's logger and
// the library's error-report hook that turns every report into one log line.
#ifndef KELVARO_LOGGER_H
#define KELVARO_LOGGER_H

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

// Writes to the log memo of the main window (the global MainForm). A line
// added on a worker thread reaches the memo through the window thread, after
// every line that thread added before; the memo is touched only there. Lines
// added while there is no main window are dropped.
class CCustomLogger : public CLogger {
public:
    bool AddMessage(std::string text) override;
};

// The library's error-report hook: adds "[TARVEX error] <file>[<line>]: <message
// of code>" to the main window's log (the detail is not shown). Callable from
// any thread. Returns 1.
int ReportLibraryError(int code, const char *detail, const char *file, int line);

// The line ReportLibraryError logs for a report.
std::string libraryErrorLine(int code, const char *file, int line);

#endif
