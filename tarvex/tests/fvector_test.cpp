/*
 * Tests vectors of doubles and the growable set that owns them. A set takes over the vector
 * pointers it accepts, while a refused vector stays with the caller, so the tests free just what
 * was refused or copied out. Positions count from 1, but the raw buffer from fvsGetVectorBuff
 * counts from 0. Refusals are checked by return value and by the codes in a ReportRecorder.
 */
#include <gtest/gtest.h>

#include <vector>

#include "fvector/fvector.h"
#include "testutil.h"

namespace {

using tvxtest::ReportRecorder;

// Fills in first, first + 1 and so on, so a vector can be recognised by its values. The caller
// owns the result until a set accepts it.
double *makeVector(int dim, double first) {
    double *v = fvCreate(dim);
    for (int i = 0; i < dim; ++i) v[i] = first + i;
    return v;
}

// Owns a set for the length of a test.
struct SetGuard {
    FVectorSet set;
    explicit SetGuard(FVectorSet s) : set(s) {}
    // Runs also when an ASSERT leaves the test early; a null set is accepted.
    ~SetGuard() { fvsDestroy(set); }
};

TEST(FVector, CreateRejectsNonPositiveDimension) {
    ReportRecorder rec;
    EXPECT_EQ(fvCreate(0), nullptr);
    EXPECT_EQ(fvCreate(-3), nullptr);
    EXPECT_EQ(rec.codes(), (std::vector<int>{1, 1}));
    double *v = fvCreate(3);
    ASSERT_NE(v, nullptr);
    fvDestroy(v);
    fvDestroy(nullptr);
    EXPECT_EQ(rec.codes().size(), 2u);
}

TEST(FVectorSet, DefaultCapacityDoublesAndNewSlotsAreNull) {
    SetGuard g(fvsCreate(0, 12));
    ASSERT_NE(g.set, nullptr);
    EXPECT_EQ(fvsGetVectorSize(g.set), 12);
    double **slots = fvsGetVectorBuff(g.set);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(slots[i], nullptr);
    // The set starts with 50 slots, so the 51st vector is the one that makes it grow to 100.
    for (int i = 1; i <= 51; ++i) ASSERT_EQ(fvsAddVector(g.set, makeVector(12, i)), i);
    // The buffer is asked for again because growing may have moved it.
    slots = fvsGetVectorBuff(g.set);
    EXPECT_EQ(fvsGetSize(g.set), 51);
    // Capacity is now 100: fvsSetSize accepts 100 and refuses 101.
    for (int i = 51; i < 100; ++i) EXPECT_EQ(slots[i], nullptr) << i;
    EXPECT_EQ(slots[50][0], 51.0);
    {
        ReportRecorder rec;
        EXPECT_EQ(fvsSetSize(g.set, 101), 0);
        EXPECT_EQ(rec.codes(), std::vector<int>{1});
    }
    EXPECT_EQ(fvsSetSize(g.set, 100), 1);
    // A count of 100 covers 49 empty slots, so it goes back to the slots that hold vectors.
    EXPECT_EQ(fvsSetSize(g.set, 51), 1);
}

TEST(FVectorSet, CreateRejectsBadDimension) {
    ReportRecorder rec;
    EXPECT_EQ(fvsCreate(10, 0), nullptr);
    EXPECT_EQ(fvsCreate(10, -1), nullptr);
    EXPECT_EQ(rec.codes(), (std::vector<int>{1, 1}));
    fvsDestroy(nullptr);
    EXPECT_EQ(rec.codes().size(), 2u);
}

TEST(FVectorSet, PositionsAreOneBased) {
    SetGuard g(fvsCreate(2, 2));
    double *a = makeVector(2, 1), *b = makeVector(2, 10);
    EXPECT_EQ(fvsAddVector(g.set, a), 1);
    EXPECT_EQ(fvsAddVector(g.set, b), 2);
    EXPECT_EQ(fvsGetVector(g.set, 1), a);
    EXPECT_EQ(fvsGetVector(g.set, 2), b);
    ReportRecorder rec;
    EXPECT_EQ(fvsGetVector(g.set, 0), nullptr);
    EXPECT_EQ(fvsGetVector(g.set, 3), nullptr);
    EXPECT_EQ(fvsGetVector(nullptr, 1), nullptr);
    EXPECT_EQ(rec.codes(), (std::vector<int>{1, 1, 1}));
}

TEST(FVectorSet, RemoveMiddleShiftsAndNullsFreedSlot) {
    SetGuard g(fvsCreate(0, 1));
    double *v[3];
    for (int i = 0; i < 3; ++i) fvsAddVector(g.set, v[i] = makeVector(1, i));
    EXPECT_EQ(fvsRemoveVector(g.set, 2), 2);
    EXPECT_EQ(fvsGetVector(g.set, 1), v[0]);
    EXPECT_EQ(fvsGetVector(g.set, 2), v[2]);
    // Slot 2 is position 3, left free when the third vector moved down.
    EXPECT_EQ(fvsGetVectorBuff(g.set)[2], nullptr);
    EXPECT_EQ(fvsRemoveVector(g.set, 2), 1);
    EXPECT_EQ(fvsRemoveVector(g.set, 1), 0);  // the last one: 0 without a report
    ReportRecorder rec;
    // Removing the last vector and failing on an empty set both return 0; the report tells them
    // apart.
    EXPECT_EQ(fvsRemoveVector(g.set, 1), 0);
    EXPECT_EQ(rec.codes(), std::vector<int>{1});
}

TEST(FVectorSet, InsertAtFrontAndGrowth) {
    SetGuard g(fvsCreate(2, 1));
    double *a = makeVector(1, 1), *b = makeVector(1, 2), *c = makeVector(1, 3);
    fvsAddVector(g.set, a);
    fvsAddVector(g.set, b);
    EXPECT_EQ(fvsInsertVector(g.set, c, 1), 3);  // grows 2 -> 4
    EXPECT_EQ(fvsGetVector(g.set, 1), c);
    EXPECT_EQ(fvsGetVector(g.set, 2), a);
    EXPECT_EQ(fvsGetVector(g.set, 3), b);
    EXPECT_EQ(fvsGetVectorBuff(g.set)[3], nullptr);
    double *d = makeVector(1, 4);
    EXPECT_EQ(fvsInsertVector(g.set, d, 3), 4);
    EXPECT_EQ(fvsGetVector(g.set, 3), d);
    EXPECT_EQ(fvsGetVector(g.set, 4), b);

    ReportRecorder rec;
    double *e = makeVector(1, 5);
    // Valid positions run from 1 to the count, here 4, so an insert cannot append.
    EXPECT_EQ(fvsInsertVector(g.set, e, 0), 0);
    EXPECT_EQ(fvsInsertVector(g.set, e, 5), 0);  // count + 1 is not a position
    EXPECT_EQ(fvsInsertVector(g.set, nullptr, 1), 0);
    EXPECT_EQ(rec.codes(), (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(fvsGetSize(g.set), 4);
    fvDestroy(e);  // refused: still ours
}

TEST(FVectorSet, ReplaceDestroysOldAndKeepsCount) {
    SetGuard g(fvsCreate(0, 2));
    fvsAddVector(g.set, makeVector(2, 1));
    fvsAddVector(g.set, makeVector(2, 5));
    double *n = makeVector(2, 9);
    EXPECT_EQ(fvsReplaceVector(g.set, n, 2), 2);
    EXPECT_EQ(fvsGetVector(g.set, 2), n);
    // Replacing a vector with itself keeps it alive.
    EXPECT_EQ(fvsReplaceVector(g.set, n, 2), 2);
    EXPECT_EQ(fvsGetVector(g.set, 2)[1], 10.0);
    ReportRecorder rec;
    // n already belongs to the set at position 2, so after these refusals it must not be freed
    // here, unlike a refused vector that no set holds.
    EXPECT_EQ(fvsReplaceVector(g.set, n, 3), 0);
    EXPECT_EQ(fvsReplaceVector(nullptr, n, 1), 0);
    EXPECT_EQ(rec.codes(), (std::vector<int>{1, 1}));
}

TEST(FVectorSet, AddCopyAndCopyVectorAreIndependent) {
    SetGuard g(fvsCreate(0, 3));
    const double data[3] = {1.5, -2, 3};
    EXPECT_EQ(fvsAddVectorCopy(g.set, data), 1);
    // Compares addresses: the set has to hold its own copy.
    EXPECT_NE(fvsGetVector(g.set, 1), data);
    double *copy = fvsCopyVector(g.set, 1);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy[0], 1.5);
    EXPECT_EQ(copy[2], 3.0);
    copy[0] = 99;
    EXPECT_EQ(fvsGetVector(g.set, 1)[0], 1.5);
    // fvsCopyVector hands out a vector of the caller's own, which the guard does not free.
    fvDestroy(copy);

    ReportRecorder rec;
    EXPECT_EQ(fvsAddVectorCopy(g.set, nullptr), 0);
    EXPECT_EQ(fvsAddVectorCopy(nullptr, data), 0);
    EXPECT_EQ(fvsCopyVector(g.set, 2), nullptr);
    EXPECT_EQ(rec.codes(), (std::vector<int>{1, 1, 1}));
}

TEST(FVectorSet, NullSetArgumentsReportCodeOne) {
    ReportRecorder rec;
    EXPECT_EQ(fvsGetSize(nullptr), 0);
    EXPECT_EQ(fvsGetVectorSize(nullptr), 0);
    EXPECT_EQ(fvsAddVector(nullptr, nullptr), 0);
    EXPECT_EQ(fvsSetSize(nullptr, 1), 0);
    EXPECT_EQ(fvsSetVectorSize(nullptr, 1), 0);
    EXPECT_EQ(fvsGetVectorBuff(nullptr), nullptr);
    EXPECT_EQ(rec.codes(), (std::vector<int>(6, 1)));
    for (const auto &r : rec.reports()) EXPECT_FALSE(r.hasDetail);
}

TEST(FVectorSet, DirectAccessSetters) {
    SetGuard g(fvsCreate(4, 2));
    ReportRecorder rec;
    EXPECT_EQ(fvsSetSize(g.set, 0), 0);
    EXPECT_EQ(fvsSetVectorSize(g.set, 0), 0);
    EXPECT_EQ(rec.codes(), (std::vector<int>{1, 1}));
    // The dimension is changed while the set is empty, before any vector of the new length goes
    // in.
    EXPECT_EQ(fvsSetVectorSize(g.set, 5), 1);
    EXPECT_EQ(fvsGetVectorSize(g.set), 5);
    // Fill two slots directly, as the buffer's users do.
    double **slots = fvsGetVectorBuff(g.set);
    slots[0] = makeVector(5, 0);
    slots[1] = makeVector(5, 1);
    // Slots filled by hand are not counted until fvsSetSize says so; doing it first would count
    // null slots.
    EXPECT_EQ(fvsSetSize(g.set, 2), 1);
    EXPECT_EQ(fvsGetVector(g.set, 2)[4], 5.0);
}

}  // namespace
