/* tarvex: feature vectors, feature vector sets and their text file.
 *
 * A feature vector is a heap array of doubles made by fvCreate; its length is
 * known from the set that holds it. A set owns its vectors: a vector passed to
 * fvsAddVector, fvsInsertVector or fvsReplaceVector belongs to the set on
 * success (on failure it stays the caller's). Positions are 1 to the count.
 *
 * Threading: a set is used by one thread at a time; distinct sets are
 * independent.
 */
#ifndef TARVEX_FVECTOR_H
#define TARVEX_FVECTOR_H

#include "errors/errors.h"

TARVEX_BEGIN_DECLS

typedef struct FVectorSetRec *FVectorSet;

/* A new vector of `dimension` doubles, contents undefined. The caller owns it
 * (fvDestroy) until it hands it to a set. Null after code 1 or 2. */
TARVEX_API double *fvCreate(int dimension);
/* Releases a vector made by fvCreate; null is ignored. */
TARVEX_API void fvDestroy(double *vector);

/* A new empty set; capacity 0 or less means 50. Null after code 1 or 2.
 * Release it with fvsDestroy. */
TARVEX_API FVectorSet fvsCreate(int capacity, int dimension);
/* Destroys every vector of the set, then the set; null is ignored. */
TARVEX_API void fvsDestroy(FVectorSet set);
/* Appends the vector (the set takes it). Returns the new count, 0 on failure. */
TARVEX_API int fvsAddVector(FVectorSet set, double *vector);
/* Appends a copy of `dimension` doubles. Returns the new count, 0 on failure. */
TARVEX_API int fvsAddVectorCopy(FVectorSet set, const double *data);
/* Inserts the vector at position 1..count. Returns the new count, 0 on failure. */
TARVEX_API int fvsInsertVector(FVectorSet set, double *vector, int position);
/* Destroys the vector at the position; later vectors move one place forward.
 * Returns the new count, or 0 after a code 1 report (null set, position not
 * 1..count). 0 is also the count after removing the last vector: only the
 * report (or GetLastErrorCode after ClearLastError) tells the two apart, so
 * new code uses fvsDeleteVector. */
TARVEX_API int fvsRemoveVector(FVectorSet set, int position);
/* As fvsRemoveVector, with a result that cannot be mistaken: the new count
 * (0 or more), or -1 after a code 1 report, the set unchanged. */
TARVEX_API int fvsDeleteVector(FVectorSet set, int position);
/* Destroys the vector at the position and puts this one there. Returns the
 * count, 0 on failure. */
TARVEX_API int fvsReplaceVector(FVectorSet set, double *vector, int position);
/* The number of vectors; 0 after code 1 for a null set. */
TARVEX_API int fvsGetSize(FVectorSet set);
/* The dimension; 0 after code 1 for a null set. */
TARVEX_API int fvsGetVectorSize(FVectorSet set);
/* The vector at the position, still owned by the set; null after code 1. */
TARVEX_API double *fvsGetVector(FVectorSet set, int position);
/* A copy of the vector at the position, owned by the caller (fvDestroy). */
TARVEX_API double *fvsCopyVector(FVectorSet set, int position);
/* Direct access: sets the count (1..capacity) without touching any vector. */
TARVEX_API int fvsSetSize(FVectorSet set, int size);
/* Direct access: sets the dimension without touching any vector. */
TARVEX_API int fvsSetVectorSize(FVectorSet set, int dimension);
/* Direct access: the slot array itself (capacity slots, null past count). */
TARVEX_API double **fvsGetVectorBuff(FVectorSet set);

/* Writes the set as text, one vector per line in slot order (slots without a
 * vector are skipped), each value as the C format "%5.5f " gives it in the
 * "C" locale whatever the process's locale, each line ended by LF; replaces
 * any existing file. Returns 1, or 0 after a report: code 1 (null argument;
 * or a NaN or infinite value, which the format cannot hold: then nothing is
 * written and an existing file stays as it was), code 4 with the path (the file cannot be created or written; a partly
 * written file may stay behind). */
TARVEX_API int fvsSave(FVectorSet set, const char *path);
/* Reads a set written by fvsSave (or any text of the same syntax): a value is
 * a run of the characters 0-9 + - . read as the longest number prefix in the
 * "C" locale ("1.2.3" is 1.2, a lone "-" is 0; "1.5e-3" is 1.5 and -3); any
 * other character except CR and LF separates values; LF, CR LF and CR end a
 * line; lines without values are skipped. The first line of values gives the
 * dimension. Returns a new set owned by the caller (fvsDestroy), or null after
 * a report: code 1 (null path, or a line with more values than the first),
 * code 4 with the path (cannot open or read), code 6 with the path (a line
 * with fewer values than the first, no value in the whole file, or a value
 * too large for a double), code 2,
 * 15 or 16 (no memory). A failed load leaves nothing allocated. */
TARVEX_API FVectorSet fvsLoad(const char *path);
/* Joins the vectors of `second` behind those of `first`. Both sets pass to the
 * call: afterwards the caller uses only the returned set (an empty one of the
 * two is destroyed; a null one is ignored). On failure (null after code 1:
 * both null, the same set twice, different dimensions; code 2: no memory)
 * both stay the caller's, unchanged. */
TARVEX_API FVectorSet fvsMerge(FVectorSet first, FVectorSet second);

TARVEX_END_DECLS

#endif
