// Feature vectors and feature vector sets in memory.
#include "fvector/fvector.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "errors/report.h"
#include "fvector/fvset.h"

using tarvex::kErrMemory;
using tarvex::kErrParam;

namespace {

// Keeps a set as a record with an array of pointers, each slot holding a separately allocated
// vector. Positions count from 1, so position p is slot p - 1. Adding and inserting call
// fvsReserve before changing any slot, which is why a failure leaves the vector with the caller.
// Removing and replacing free the old vector. The dimension is stored once for the whole set, and
// no call can check the length of a vector it is given.
constexpr int kDefaultCapacity = 50;

bool validPosition(const FVectorSetRec *set, int position) {
    return position >= 1 && position <= set->count;
}

}  // namespace

namespace tarvex {

// Doubles the capacity until it fits: at 50 slots, needing 51 gives 100. The arithmetic is in long
// long so that doubling cannot overflow before the INT_MAX test. The loop relies on a capacity of
// at least 1, which fvsCreate ensures. On failure the set is unchanged.
bool fvsReserve(FVectorSetRec *set, long long needed) {
    if (needed <= set->capacity) return true;
    long long newCapacity = set->capacity;
    while (newCapacity < needed) newCapacity *= 2;
    if (newCapacity > INT_MAX) return false;
    // The result goes to a separate pointer because a failed realloc leaves the old array
    // allocated and still in use.
    void *grown = std::realloc(set->slots, static_cast<size_t>(newCapacity) * sizeof(double *));
    if (grown == nullptr) return false;
    set->slots = static_cast<double **>(grown);
    // Only the new tail is cleared, keeping unused slots null.
    std::memset(set->slots + set->capacity, 0,
                static_cast<size_t>(newCapacity - set->capacity) * sizeof(double *));
    set->capacity = static_cast<int>(newCapacity);
    return true;
}

bool fvsAllFinite(const FVectorSetRec *set) {
    for (int i = 0; i < set->count; ++i) {
        const double *v = set->slots[i];
        // fvsSetSize can raise the count over slots that hold no vector.
        if (v == nullptr) continue;
        for (int j = 0; j < set->dimension; ++j)
            if (!std::isfinite(v[j])) return false;
    }
    return true;
}

}  // namespace tarvex

extern "C" {

double *fvCreate(int dimension) {
    if (dimension <= 0) return TVX_FAIL(kErrParam, nullptr, static_cast<double *>(nullptr));
    auto *v = static_cast<double *>(std::malloc(static_cast<size_t>(dimension) * sizeof(double)));
    if (v == nullptr) return TVX_FAIL(kErrMemory, nullptr, static_cast<double *>(nullptr));
    return v;
}

void fvDestroy(double *vector) { std::free(vector); }

FVectorSet fvsCreate(int capacity, int dimension) {
    if (dimension <= 0) return TVX_FAIL(kErrParam, nullptr, FVectorSet{});
    if (capacity <= 0) capacity = kDefaultCapacity;
    auto *set = static_cast<FVectorSetRec *>(std::malloc(sizeof(FVectorSetRec)));
    if (set == nullptr) return TVX_FAIL(kErrMemory, nullptr, FVectorSet{});
    // Zeroed slots let fvsDestroy and fvsAllFinite meet an unfilled slot as null.
    set->slots = static_cast<double **>(std::calloc(static_cast<size_t>(capacity), sizeof(double *)));
    if (set->slots == nullptr) {
        std::free(set);
        return TVX_FAIL(kErrMemory, nullptr, FVectorSet{});
    }
    set->count = 0;
    set->capacity = capacity;
    set->dimension = dimension;
    return set;
}

void fvsDestroy(FVectorSet set) {
    if (set == nullptr) return;
    // Only slots below the count are freed.
    for (int i = 0; i < set->count; ++i) fvDestroy(set->slots[i]);
    std::free(set->slots);
    std::free(set);
}

int fvsAddVector(FVectorSet set, double *vector) {
    if (set == nullptr || vector == nullptr) return TVX_FAIL(kErrParam, nullptr, 0);
    if (!tarvex::fvsReserve(set, static_cast<long long>(set->count) + 1))
        return TVX_FAIL(kErrMemory, nullptr, 0);
    set->slots[set->count++] = vector;
    return set->count;
}

int fvsAddVectorCopy(FVectorSet set, const double *data) {
    if (set == nullptr || data == nullptr) return TVX_FAIL(kErrParam, nullptr, 0);
    double *copy = fvCreate(set->dimension);
    if (copy == nullptr) return TVX_FAIL(kErrParam, nullptr, 0);
    std::memcpy(copy, data, static_cast<size_t>(set->dimension) * sizeof(double));
    int count = fvsAddVector(set, copy);
    if (count == 0) {
        // The failed add did not take the copy, so it is released here.
        fvDestroy(copy);
        return TVX_FAIL(tarvex::kErrVectorSetAdd, nullptr, 0);
    }
    return count;
}

int fvsInsertVector(FVectorSet set, double *vector, int position) {
    if (set == nullptr || vector == nullptr || !validPosition(set, position))
        return TVX_FAIL(kErrParam, nullptr, 0);
    if (!tarvex::fvsReserve(set, static_cast<long long>(set->count) + 1))
        return TVX_FAIL(kErrMemory, nullptr, 0);
    // Opens a gap by moving the tail one slot up. With count 3 and position 2, two pointers move
    // from slots 1 and 2 to 2 and 3. Position count + 1 is refused, so an empty set can only be
    // filled by adding.
    std::memmove(set->slots + position, set->slots + position - 1,
                 static_cast<size_t>(set->count - position + 1) * sizeof(double *));
    set->slots[position - 1] = vector;
    return ++set->count;
}

int fvsRemoveVector(FVectorSet set, int position) {
    if (set == nullptr || !validPosition(set, position)) return TVX_FAIL(kErrParam, nullptr, 0);
    fvDestroy(set->slots[position - 1]);
    // Closes the gap: with count 3 and position 1, two pointers move down. memmove is needed
    // because the ranges overlap.
    std::memmove(set->slots + position - 1, set->slots + position,
                 static_cast<size_t>(set->count - position) * sizeof(double *));
    --set->count;
    // The last pointer now also sits one slot lower; clearing this duplicate keeps one owner per
    // vector.
    set->slots[set->count] = nullptr;
    return set->count;
}

int fvsDeleteVector(FVectorSet set, int position) {
    // Checking here first means the call below cannot fail, so its 0 can only mean an emptied set.
    if (set == nullptr || !validPosition(set, position)) return TVX_FAIL(kErrParam, nullptr, -1);
    return fvsRemoveVector(set, position);
}

int fvsReplaceVector(FVectorSet set, double *vector, int position) {
    if (set == nullptr || vector == nullptr || !validPosition(set, position))
        return TVX_FAIL(kErrParam, nullptr, 0);
    // Putting a vector back in its own place must not free it, or the slot would point to released
    // memory.
    if (set->slots[position - 1] != vector) fvDestroy(set->slots[position - 1]);
    set->slots[position - 1] = vector;
    return set->count;
}

int fvsGetSize(FVectorSet set) {
    if (set == nullptr) return TVX_FAIL(kErrParam, nullptr, 0);
    return set->count;
}

int fvsGetVectorSize(FVectorSet set) {
    if (set == nullptr) return TVX_FAIL(kErrParam, nullptr, 0);
    return set->dimension;
}

double *fvsGetVector(FVectorSet set, int position) {
    if (set == nullptr || !validPosition(set, position))
        return TVX_FAIL(kErrParam, nullptr, static_cast<double *>(nullptr));
    // Growing the set moves only the slot array, so this pointer stays valid until the vector is
    // removed, replaced or destroyed with the set.
    return set->slots[position - 1];
}

double *fvsCopyVector(FVectorSet set, int position) {
    if (set == nullptr || !validPosition(set, position))
        return TVX_FAIL(kErrParam, nullptr, static_cast<double *>(nullptr));
    double *copy = fvCreate(set->dimension);
    if (copy == nullptr)
        return TVX_FAIL(tarvex::kErrVectorCreate, nullptr, static_cast<double *>(nullptr));
    std::memcpy(copy, set->slots[position - 1], static_cast<size_t>(set->dimension) * sizeof(double));
    return copy;
}

int fvsSetSize(FVectorSet set, int size) {
    // The limit is the capacity, not the count, so slots can be filled directly and then counted.
    if (set == nullptr || size <= 0 || size > set->capacity) return TVX_FAIL(kErrParam, nullptr, 0);
    set->count = size;
    return 1;
}

int fvsSetVectorSize(FVectorSet set, int dimension) {
    if (set == nullptr || dimension <= 0) return TVX_FAIL(kErrParam, nullptr, 0);
    // Every vector must hold at least this many doubles, since copying and the finite check read
    // that far.
    set->dimension = dimension;
    return 1;
}

double **fvsGetVectorBuff(FVectorSet set) {
    if (set == nullptr) return TVX_FAIL(kErrParam, nullptr, static_cast<double **>(nullptr));
    // A later add or insert may reallocate the array, so fetch this pointer again afterwards.
    return set->slots;
}

}  // extern "C"
