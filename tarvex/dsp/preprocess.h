/* tarvex: preprocessing chains.
 *
 * A chain is an ordered list of steps over an array of doubles (a frame, a
 * spectrum or a feature vector). A step is the caller's function with the
 * caller's data pointer; the chain owns its list of entries, never the data.
 *
 * ppDestroy and srDestroy (dsp/sremoval.h) are one operation: either of them
 * releases a chain or a silence detector, whichever it is given.
 *
 * Threading: a chain is used by one thread at a time; ppProcess may run on
 * several threads at once when the steps allow it.
 */
#ifndef TARVEX_DSP_PREPROCESS_H
#define TARVEX_DSP_PREPROCESS_H

#include "errors/errors.h"

TARVEX_BEGIN_DECLS

typedef struct PreprocessChainRec *PreprocessChain;

/* A step: reads n values from `input`, writes n values to `output` (the two
 * may be the same array) and returns a result of its own choosing. */
typedef int (*PreprocessFn)(double *input, double *output, int n, void *userData);

/* A new empty chain, owned by the caller (ppDestroy). Null after code 2. */
TARVEX_API PreprocessChain ppCreate(void);

/* Appends a step and its data and returns the new number of entries. A null
 * function is stored and skipped when the chain runs. Null chain: code 1, 0.
 * No memory: code 2, 0, chain unchanged. */
TARVEX_API int ppAddFunction(PreprocessChain chain, PreprocessFn fn, void *userData);

/* Runs the steps in order: the first step that runs reads `input` and writes
 * `output`, every later one reads and writes `output`. Returns the result of
 * the last step that ran, 0 if none ran; 0 for a null chain, refused without
 * a report (last error code 1). */
TARVEX_API int ppProcess(PreprocessChain chain, double *input, double *output, int n);

/* Releases a chain, or a silence detector (same operation as srDestroy).
 * Null is ignored. */
TARVEX_API void ppDestroy(PreprocessChain chain);

TARVEX_END_DECLS

#endif
