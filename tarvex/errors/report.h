// Internal: the one way library code reports a failure.
#ifndef TARVEX_ERRORS_REPORT_H
#define TARVEX_ERRORS_REPORT_H

#include "errors/errors.h"

namespace tarvex {

// Error codes raised by the library (the full table is in errors.cpp).
enum ErrorCode : int {
    kErrFatal = 0,
    kErrParam = 1,
    kErrMemory = 2,
    kErrNotImplemented = 3,
    kErrOpenFile = 4,
    kErrLoadFile = 5,
    kErrFileFormat = 6,
    kErrVectorCreate = 7,
    kErrVectorSetCreate = 15,
    kErrVectorSetAdd = 16,
    kErrVectorSetGet = 17,
    kErrIndexCreate = 18,
    kErrIndexNearest = 20,
    kErrSilenceTrain = 21,
    kErrFilterBankCreate = 23,
    kErrFilterBankAdd = 24,
    kErrFilterBankCheck = 25,
    kErrFilterBankSize = 26,
    kErrFilterApply = 27,
    kErrFilterCreate = 28,
    kErrHzToMel = 29,
    kErrHzToIndex = 30,
    kErrMelBankCreate = 31,
    kErrModelConstruct = 32,
    kErrRandomCodebook = 35,
    kErrGla = 36,
    kErrCentroids = 37,
};

// Calls the current hook (read atomically) with the code, the detail text
// (or null), and the reporting source file and line, and records the
// failure as the thread's last error.
void report(int code, const char *detail, const char *file, int line);
// The same for a failure the operating system explained: `systemError` (an
// errno value, 0 for none) becomes the last error's reason text.
void reportSystem(int code, const char *detail, int systemError, const char *file, int line);
// Records a refusal that the documented convention makes without a report
// (no hook call) as the thread's last error, with an optional detail text.
void refuse(int code, const char *detail = nullptr);

// Reports and yields `value`, so that a failure is one statement:
//   return TVX_FAIL(kErrParam, nullptr, -1.0);
template <typename T>
inline T fail(int code, const char *detail, T value, const char *file, int line) {
    report(code, detail, file, line);
    return value;
}

}  // namespace tarvex

#define TVX_REPORT(code, detail) ::tarvex::report((code), (detail), __FILE__, __LINE__)
#define TVX_REPORT_SYSTEM(code, detail, systemError) \
    ::tarvex::reportSystem((code), (detail), (systemError), __FILE__, __LINE__)
#define TVX_FAIL(code, detail, value) ::tarvex::fail((code), (detail), (value), __FILE__, __LINE__)

#endif
