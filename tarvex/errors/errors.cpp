/*
 * Turns a failure into a per-thread record and, for reports, a call to a replaceable hook. Both
 * report and refuse go through record, which stores code, detail and system reason for the calling
 * thread; only the reporting path then loads ReportError and calls it. The default hook formats
 * one text with the message from the table and writes it to standard error. The GetLastError
 * functions read the same thread's record, and ClearLastError resets it.
 */
#include "errors/errors.h"

#include <cstdio>
#include <string>
#include <system_error>

#include "errors/report.h"

namespace {

struct ErrorEntry {
    int code;
    const char *message;
};

constexpr ErrorEntry kErrorTable[] = {
    {0, "Fatal error"},
    {1, "Function parameter has invalid value"},
    {2, "Not enough memory to continue"},
    {3, "The called function exists but implementation is not ready"},
    {4, "Can't open file"},
    {5, "Can't load file"},
    {6, "Invalid file format"},
    {7, "Feature vector creating failed"},
    {8, "Creating Fast Fourier transformation processor failed"},
    {9, "FFT processor failed in FFT computation"},
    {10, "FFT algorithm used by the FFT processor failed"},
    {11, "Creating Discrete Cosine Tranformation processor failed"},
    {12, "DCT processor failed in DCT computation"},
    {13, "DCT algorithm used by the DCT processor failed"},
    {14, "Vector distance function failed"},
    {15, "Feature vector set creating failed"},
    {16, "Adding a vector to a feature vector set failed"},
    {17, "Getting pointer to given vector in a vector set failed"},
    {18, "Metrix space index creating function has failed"},
    {19, "Metrix space indexing search function has failed"},
    {20, "Metrix space indexing nearest neighbour search function has failed"},
    {21, "Silence removal training function has failed"},
    {22, "Silence removal detection function has failed"},
    {23, "Filter bank creating failed"},
    {24, "Adding a new filter in a filter bank has failed"},
    {25, "Filter bank checking failed"},
    {26, "Filter bank size query failed"},
    {27, "Applying a single filter of filter bank failed"},
    {28, "Creating a new filter failed"},
    {29, "Hertz to mel frequency conversion failed"},
    {30, "Hertz to frequency index conversion failed"},
    {31, "Creating mel filter bank failed"},
    {32, "Model construction failed"},
    {33, "Creating vector quantizer failed"},
    {34, "Training vector quantizer failed"},
    {35, "Computation of random vectors for initial solution has failed"},
    {36, "GLA clustering algorithm has failed"},
    {37, "Computation of new centroids has failed during GLA iteration"},
};

// Writes the report in one piece so that reports from several threads do not
// interleave on standard error.
int defaultReport(int code, const char *detail, const char *file, int line) {
    std::string text;
    // Holds only the fixed text and two ints, at most 35 characters plus the terminator. The file
    // name and detail have no length limit and go straight into the string.
    char head[64];
    text += file ? file : "(null)";
    std::snprintf(head, sizeof head, " (%d): error %d (", line, code);
    text += head;
    text += GetErrorString(code);
    text += ")\n";
    if (detail != nullptr) {
        text += ":\n";
        text += detail;
        text += "\n";
    }
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    return 0;
}

// The calling thread's last failure.
struct LastError {
    // Code 0 is a real error (fatal), so "nothing recorded" needs the separate value -1.
    int code = TVX_ERR_NONE;
    std::string detail;
    std::string reason;
};

LastError &lastError() {
    // Built on a thread's first use and private to it, so a failure on one thread leaves the
    // others' records alone.
    thread_local LastError last;
    return last;
}

void record(int code, const char *detail, int systemError) {
    LastError &last = lastError();
    // Set before the strings, whose assignment may allocate and throw; the code is kept even then.
    last.code = code;
    try {
        last.detail = detail != nullptr ? detail : "";
        // An errno of 0 stores an empty text, which also wipes the reason left by an earlier
        // failure.
        last.reason = systemError != 0 ? std::generic_category().message(systemError) : std::string();
    } catch (...) {
        // Out of memory: the code alone still tells what failed.
        last.detail.clear();
        // Both texts are emptied so that the new code is never paired with an older failure's
        // words.
        last.reason.clear();
    }
}

}  // namespace

extern "C" {

ErrorReportFn ReportError = defaultReport;

int SetReportError(ErrorReportFn fn) {
    // The release store pairs with the acquire load in reportSystem, so a thread that sees the new
    // hook also sees what was written before it was installed.
    __atomic_store_n(&ReportError, fn, __ATOMIC_RELEASE);
    return 0;
}

const char *GetErrorString(int code) {
    // Looked up by value, not by position, so -1 or 38 falls through to the text below instead of
    // reading outside the table.
    for (const ErrorEntry &e : kErrorTable) {
        if (e.code == code) return e.message;
    }
    return "Unknown error";
}

int GetLastErrorCode(void) { return lastError().code; }

const char *GetLastErrorDetail(void) { return lastError().detail.c_str(); }

const char *GetLastErrorReason(void) { return lastError().reason.c_str(); }

void ClearLastError(void) {
    LastError &last = lastError();
    last.code = TVX_ERR_NONE;
    last.detail.clear();
    last.reason.clear();
}

}  // extern "C"

namespace tarvex {

void report(int code, const char *detail, const char *file, int line) { reportSystem(code, detail, 0, file, line); }

void reportSystem(int code, const char *detail, int systemError, const char *file, int line) {
    // Recorded first: a hook may itself call the library.
    record(code, detail, systemError);
    // Loaded once into a local: the null test and the call then use the same pointer, even if
    // another thread replaces the hook in between.
    ErrorReportFn hook = __atomic_load_n(&ReportError, __ATOMIC_ACQUIRE);
    if (hook != nullptr) hook(code, detail, file, line);
}

void refuse(int code, const char *detail) { record(code, detail, 0); }

}  // namespace tarvex
