// Internal: the record behind an FVectorSet handle, shared by the set's own
// operations and its text file code.
#ifndef TARVEX_FVECTOR_FVSET_H
#define TARVEX_FVECTOR_FVSET_H

#include "fvector/fvector.h"

struct FVectorSetRec {
    int count;        // vectors held, in slots 0..count-1
    int capacity;     // slots in `slots`; count never exceeds it
    int dimension;    // elements of every vector, > 0
    double **slots;   // capacity pointers; null from count on
};

namespace tarvex {

// Grows the slot array (doubling) until it holds at least `needed` slots; new
// slots are null. Returns false, with the set unchanged and nothing reported,
// when memory runs out or the size would overflow.
bool fvsReserve(FVectorSetRec *set, long long needed);

// True when every element of every vector held is a finite number (no NaN,
// no infinity).
bool fvsAllFinite(const FVectorSetRec *set);

}  // namespace tarvex

#endif
