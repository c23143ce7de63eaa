// The logger's lines and the library's error hook.
#include "Logger.h"

#include <QPlainTextEdit>
#include <QString>

#include "Mainfm.h"
#include "Windowthread.h"
#include "errors/errors.h"

namespace {

// Window thread: the line goes to the memo of the main window there is now.
void appendToLog(const std::string &text) {
    if (MainForm && MainForm->LogMemo)
        MainForm->LogMemo->appendPlainText(QString::fromStdString(text));
}

}  // namespace

bool CCustomLogger::AddMessage(std::string text) {
    if (onWindowThread()) {
        appendToLog(text);
    } else {
        // Queued: the window thread runs one thread's lines in their order.
        runOnWindowThread([line = std::move(text)] { appendToLog(line); });
    }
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
    // Every CCustomLogger writes to the main window's memo.
    CCustomLogger log;
    log.AddMessage(libraryErrorLine(code, file, line));
    return 1;
}
