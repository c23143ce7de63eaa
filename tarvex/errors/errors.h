/* tarvex: error codes and the error-report hook.
 *
 * How a call fails, everywhere in the library:
 *
 * - A reported failure makes one call through ReportError per failing layer
 *   (innermost first: a caller whose callee failed reports its own code
 *   after the callee's report) and then returns its failure value: null for
 *   an object, 0 for a yes/no result, -1 for a count where 0 is valid, -1.0
 *   for a distance, distortion or score.
 * - A refusal is a failure that the function's description says is made
 *   "without a report" (a null stream given to asRead, a read-only database
 *   given to a setter, a line with too few slots, ...): the hook is not
 *   called, the failure value is returned all the same.
 * - Both leave the calling thread's last error (below): the code, and a
 *   detail text where there is one. A caller that installs no hook still
 *   learns why its call failed.
 * - An answer that finds nothing is not a failure: a getter asked for a field
 *   the record does not have, the record after the last one, a name that is
 *   no profile or no speaker. Such calls say so through their result as
 *   documented and leave the last error alone, and so does every call that
 *   succeeds.
 *
 * A few results are failure values and valid answers at once, as each
 * declaration says (fvsRemoveVector's 0, fvsGetSize's 0, errMSE's 0.0 for an
 * empty set, ...). To tell them apart, call ClearLastError before the call
 * and read GetLastErrorCode after it: TVX_ERR_NONE means the result is the
 * answer. Where the library offers a function with an unambiguous result
 * (fvsDeleteVector beside fvsRemoveVector), new code uses that.
 *
 * Threading: a report is made on the thread of the failing call, so a hook must
 * be callable from any thread. Reading and replacing the hook is atomic and may
 * happen while other threads use the library. The last error is kept per
 * thread.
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

/* The error codes by name (the values GetErrorString answers). */
typedef enum TarvexError {
    TVX_ERR_NONE = -1, /* nothing reported (GetLastErrorCode only) */
    TVX_ERR_FATAL = 0,
    TVX_ERR_PARAM = 1,
    TVX_ERR_MEMORY = 2,
    TVX_ERR_NOT_IMPLEMENTED = 3,
    TVX_ERR_OPEN_FILE = 4,
    TVX_ERR_LOAD_FILE = 5,
    TVX_ERR_FILE_FORMAT = 6,
    TVX_ERR_VECTOR_CREATE = 7,
    TVX_ERR_FFT_CREATE = 8,
    TVX_ERR_FFT_COMPUTE = 9,
    TVX_ERR_FFT_ALGORITHM = 10,
    TVX_ERR_DCT_CREATE = 11,
    TVX_ERR_DCT_COMPUTE = 12,
    TVX_ERR_DCT_ALGORITHM = 13,
    TVX_ERR_DISTANCE = 14,
    TVX_ERR_VECTOR_SET_CREATE = 15,
    TVX_ERR_VECTOR_SET_ADD = 16,
    TVX_ERR_VECTOR_SET_GET = 17,
    TVX_ERR_INDEX_CREATE = 18,
    TVX_ERR_INDEX_SEARCH = 19,
    TVX_ERR_INDEX_NEAREST = 20,
    TVX_ERR_SILENCE_TRAIN = 21,
    TVX_ERR_SILENCE_DETECT = 22,
    TVX_ERR_FILTER_BANK_CREATE = 23,
    TVX_ERR_FILTER_BANK_ADD = 24,
    TVX_ERR_FILTER_BANK_CHECK = 25,
    TVX_ERR_FILTER_BANK_SIZE = 26,
    TVX_ERR_FILTER_APPLY = 27,
    TVX_ERR_FILTER_CREATE = 28,
    TVX_ERR_HZ_TO_MEL = 29,
    TVX_ERR_HZ_TO_INDEX = 30,
    TVX_ERR_MEL_BANK_CREATE = 31,
    TVX_ERR_MODEL_CONSTRUCT = 32,
    TVX_ERR_QUANTIZER_CREATE = 33,
    TVX_ERR_QUANTIZER_TRAIN = 34,
    TVX_ERR_RANDOM_CODEBOOK = 35,
    TVX_ERR_GLA = 36,
    TVX_ERR_CENTROIDS = 37
} TarvexError;

/* The calling thread's last error: the library keeps, per thread, the last
 * failure that a call made on that thread reported (through the hook) or
 * refused without a report (see the top of this header), like errno: a
 * successful call leaves it alone, so read it right after a call that
 * returned its failure value, or clear it before the call. Reports of other
 * threads never change it. With several reports for one failure (innermost
 * first), the last error is the outermost one, the caller's own code.
 *
 * GetLastErrorCode: the code (TarvexError), or TVX_ERR_NONE when nothing was
 * reported on this thread since it started or since ClearLastError.
 * GetLastErrorDetail: the report's detail text, "" when it had none.
 * GetLastErrorReason: the operating system's reason when the failure came
 * from the system (a file that could not be opened or written: "No space
 * left on device", "Permission denied", ...), "" otherwise.
 * The texts are never null; they belong to the library and stay valid on
 * the calling thread until its next failing library call or ClearLastError. */
TARVEX_API int GetLastErrorCode(void);
TARVEX_API const char *GetLastErrorDetail(void);
TARVEX_API const char *GetLastErrorReason(void);
TARVEX_API void ClearLastError(void);

TARVEX_END_DECLS

#endif
