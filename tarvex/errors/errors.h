/* tarvex: error codes and the error-report hook.
 *
 * Every failing library call makes exactly one call through ReportError per
 * failing layer (innermost first) and then returns its failure value: null for
 * an object, 0 for a yes/no result, -1 for a count where 0 is valid, -1.0 for a
 * distance, distortion or score.
 *
 * Threading: a report is made on the thread of the failing call, so a hook must
 * be callable from any thread. Reading and replacing the hook is atomic and may
 * happen while other threads use the library.
 */
#ifndef TARVEX_ERRORS_H
#define TARVEX_ERRORS_H

#ifdef __cplusplus
#define TARVEX_EXTERN_C extern "C"
#define TARVEX_BEGIN_DECLS extern "C" {
#define TARVEX_END_DECLS }
#else
#define TARVEX_EXTERN_C
#define TARVEX_BEGIN_DECLS
#define TARVEX_END_DECLS
#endif

/* Marks a declaration as part of the library's exported C interface. On
 * Windows users import it from tarvex.dll, whose export table comes from the
 * library's list of names; the library and its own tests define TARVEX_BUILD. */
#if defined(_WIN32)
#if defined(TARVEX_BUILD)
#define TARVEX_API
#else
#define TARVEX_API __declspec(dllimport)
#endif
#else
#define TARVEX_API __attribute__((visibility("default")))
#endif

TARVEX_BEGIN_DECLS

/* The hook: (error code, detail text or null, source file, source line).
 * Its return value is ignored by the library. */
typedef int (*ErrorReportFn)(int code, const char *detail, const char *file, int line);

/* The current hook. Starts as the default hook, which writes
 * "<file> (<line>): error <code> (<message>)\n" and, when a detail is given,
 * ":\n<detail>\n" to standard error. */
TARVEX_API extern ErrorReportFn ReportError;

/* Stores fn as the hook for every module and returns 0. The value is stored
 * unchecked: pass a valid function. */
TARVEX_API int SetReportError(ErrorReportFn fn);

/* The message of an error code (0 to 37), or "Unknown error". Never null;
 * the text is owned by the library and lives as long as it is loaded. */
TARVEX_API const char *GetErrorString(int code);

TARVEX_END_DECLS

#endif
