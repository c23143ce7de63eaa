/*
 * Tests saving, loading and merging of vector sets, and the number conversions underneath. fvsSave
 * writes one line per vector, with five decimals and a blank after each value; fvsLoad takes the
 * dimension from the first line that has values and refuses the whole file when another line
 * disagrees. Sets are compared as plain rows by way of setOf and rowsOf. The codes tell failures
 * apart: 4 when a file cannot be opened or written, 6 for content that is no vector file, 1 for
 * bad arguments, values that cannot be saved and surplus values.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "fvector/fvector.h"
#include "fvector/fvnumber.h"
#include "testutil.h"

namespace {

using tvxtest::ReportRecorder;
using tvxtest::TempDir;
using Rows = std::vector<std::vector<double>>;

Rows rowsOf(FVectorSet set) {
    Rows rows;
    // A null set gives no rows, so a failed load shows up as a mismatch instead of a crash. Each
    // counted position must hold a vector, as null is not checked below.
    if (set == nullptr) return rows;
    int dim = fvsGetVectorSize(set);
    for (int p = 1; p <= fvsGetSize(set); ++p) {
        const double *v = fvsGetVector(set, p);
        rows.emplace_back(v, v + dim);
    }
    return rows;
}

FVectorSet setOf(const Rows &rows) {
    // The first row sets the dimension, so there must be one, and no later row may be shorter: the
    // copy reads that many values from each.
    FVectorSet set = fvsCreate(0, static_cast<int>(rows.front().size()));
    for (const auto &r : rows) fvsAddVectorCopy(set, r.data());
    return set;
}

// Loads a file holding `text`; returns its rows and the codes reported.
struct LoadResult {
    bool loaded;
    Rows rows;
    std::vector<tvxtest::Report> reports;
};

LoadResult loadText(const std::string &text) {
    TempDir dir;
    std::string path = dir.file("set.txt");
    tvxtest::writeFile(path, text);
    ReportRecorder rec;
    FVectorSet set = fvsLoad(path.c_str());
    // The rows are copied out before the set is destroyed, and rec is made after the file is
    // written so that it sees the load alone.
    LoadResult r{set != nullptr, rowsOf(set), rec.reports()};
    fvsDestroy(set);
    return r;
}

// Switches the process to a locale whose decimal separator is a comma.
class CommaLocale {
public:
    CommaLocale() {
        const char *old = std::setlocale(LC_ALL, nullptr);
        // The string from setlocale may be overwritten by the next call, so it is copied before
        // the locale is switched. The locale is that of the whole process, hence the restore in
        // the destructor.
        saved_ = old ? old : "C";
        active_ = tvxtest::setCommaLocale() != nullptr;
    }
    ~CommaLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
    bool active() const { return active_; }

private:
    std::string saved_;
    bool active_;
};

TEST(FvsNumber, FixedFiveMatchesCFormat) {
    const double values[] = {1.0,      -0.5,  123.456789, 0.0,     -0.0,    1e-6,   -1e-6,
                             0.000005, 2.5e-6, 1e20,      -1e300, DBL_MAX, 12345.678915, 0.125,
                             INFINITY, -INFINITY};
    for (double v : values) {
        char expected[400];
        // The width of 5 matters just for the infinities, as a finite value takes at least 7
        // characters: INFINITY becomes "  inf ". The longest text here, DBL_MAX with 309 digits
        // before the point, fits the 400 bytes.
        std::snprintf(expected, sizeof expected, "%5.5f ", v);
        std::string got;
        tarvex::appendFixed5(got, v);
        EXPECT_EQ(got, expected) << v;
    }
    std::string got;
    tarvex::appendFixed5(got, NAN);
    EXPECT_EQ(got, "  nan ");
}

TEST(FvsNumber, ValueRunsReadLikeCConversion) {
    struct Case {
        const char *run;
        double value;
    } cases[] = {
        {"1.2.3", 1.2}, {"-", 0.0},     {"+", 0.0},      {".", 0.0},   {"+-1", 0.0},
        {"--5", 0.0},   {"+2.5", 2.5},  {"-.5", -0.5},   {"5.", 5.0},  {"007", 7.0},
        {"1-2", 1.0},   {"-0.25", -0.25}, {"3.14159", 3.14159}, {"", 0.0},
    };
    // The longest leading number counts and the rest is dropped: "1.2.3" gives 1.2 and "1-2" gives
    // 1. A run without a leading number, such as "+-1", gives 0.
    for (const auto &c : cases) {
        EXPECT_EQ(tarvex::parseValueRun(c.run), c.value) << c.run;
        // The reference: the C library itself, in the "C" locale.
        EXPECT_EQ(tarvex::parseValueRun(c.run), std::strtod(c.run, nullptr)) << c.run;
    }
    // Too large gives infinity, too small gives 0: 1e-401 lies far below the smallest double.
    // fvsLoad has to turn the infinity into a refusal, as the last test checks.
    EXPECT_EQ(tarvex::parseValueRun(std::string(400, '9')), HUGE_VAL);
    EXPECT_EQ(tarvex::parseValueRun("-" + std::string(400, '9')), -HUGE_VAL);
    EXPECT_EQ(tarvex::parseValueRun("0." + std::string(400, '0') + "1"), 0.0);
}

TEST(FvsLoad, ReadsTwoVectorsOfThree) {
    LoadResult r = loadText("1 2 3\n4 5 6\n");
    ASSERT_TRUE(r.loaded);
    EXPECT_EQ(r.rows, (Rows{{1, 2, 3}, {4, 5, 6}}));
    EXPECT_TRUE(r.reports.empty());
}

TEST(FvsLoad, LineEndsAndBlankLinesGiveTheSameSet) {
    const char *texts[] = {
        "1 2 3\n4 5 6\n",         "1 2 3\r\n4 5 6\r\n",    "1 2 3\r4 5 6\r",
        "1 2 3\n\n\n4 5 6\n",     "1 2 3\r\n\r\n\r\n4 5 6", "1 2 3\n4 5 6",
        "\n\n1 2 3\n4 5 6\n\n",   " \t\n1 2 3\n  ;; \n4 5 6\n  \n",
        "1.00000 2.00000 3.00000 \n4.00000 5.00000 6.00000 \n",
        "x1,2;3y\n[4 5 6]",
    };
    // Characters that cannot belong to a number separate values, CR, LF and CR LF each end a line,
    // and lines without values are skipped, so these texts all mean the same two vectors.
    for (const char *t : texts) {
        LoadResult r = loadText(t);
        EXPECT_TRUE(r.loaded) << t;
        EXPECT_EQ(r.rows, (Rows{{1, 2, 3}, {4, 5, 6}})) << t;
    }
}

TEST(FvsLoad, ExponentLetterSeparatesValues) {
    // The letter e is a separator like any other, so this is 1.5 followed by -3. Files from
    // fvsSave are unaffected, since five fixed decimals need no exponent.
    LoadResult r = loadText("1.5e-3\n");
    ASSERT_TRUE(r.loaded);
    EXPECT_EQ(r.rows, (Rows{{1.5, -3}}));
}

TEST(FvsLoad, LongValueRunsAndLongLines) {
    std::string longRun = "1." + std::string(200, '5');
    std::string line;
    for (int i = 0; i < 1000; ++i) line += std::to_string(i) + " ";
    LoadResult r = loadText(longRun + " 2\n" + longRun + " 3\n");
    ASSERT_TRUE(r.loaded);
    EXPECT_DOUBLE_EQ(r.rows[0][0], 1.5555555555555556);
    LoadResult wide = loadText(line + "\n" + line);
    ASSERT_TRUE(wide.loaded);
    ASSERT_EQ(wide.rows.size(), 2u);
    ASSERT_EQ(wide.rows[1].size(), 1000u);
    EXPECT_EQ(wide.rows[1][999], 999.0);
}

TEST(FvsLoad, MoreValuesThanFirstLineIsCodeOne) {
    LoadResult r = loadText("1 2 3\n4 5 6 7\n");
    EXPECT_FALSE(r.loaded);
    // A surplus value is code 1 without the path; a line too short, below, is code 6 with it.
    ASSERT_EQ(r.reports.size(), 1u);
    EXPECT_EQ(r.reports[0].code, 1);
    EXPECT_FALSE(r.reports[0].hasDetail);
}

TEST(FvsLoad, ShortLinesAndFilesWithoutValuesAreInvalidFormat) {
    const char *texts[] = {"1 2 3\n4 5\n", "1 2 3\n4 5 6\n7", "", "\n", "\r\n\r\n", " ; ,\n\t\n"};
    for (const char *t : texts) {
        TempDir dir;
        std::string path = dir.file("bad.txt");
        tvxtest::writeFile(path, t);
        // Either a line falls short of the first one or no line has a value to take a dimension
        // from. A last line without a line end, such as "7", counts as a line too.
        ReportRecorder rec;
        EXPECT_EQ(fvsLoad(path.c_str()), nullptr) << t;
        auto reports = rec.reports();
        ASSERT_EQ(reports.size(), 1u) << t;
        EXPECT_EQ(reports[0].code, 6);
        EXPECT_EQ(reports[0].detail, path);
    }
}

TEST(FvsLoad, MissingFileAndNullPath) {
    TempDir dir;
    std::string path = dir.file("missing.txt");
    ReportRecorder rec;
    EXPECT_EQ(fvsLoad(path.c_str()), nullptr);
    EXPECT_EQ(fvsLoad(nullptr), nullptr);
    auto reports = rec.reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].code, 4);
    EXPECT_EQ(reports[0].detail, path);
    EXPECT_EQ(reports[1].code, 1);
}

TEST(FvsSave, WritesFixedFiveWithBlankAndLineFeed) {
    TempDir dir;
    std::string path = dir.file("out.txt");
    FVectorSet set = setOf({{1, 2, 3}, {4, 5, 6}});
    EXPECT_EQ(fvsSave(set, path.c_str()), 1);
    EXPECT_EQ(tvxtest::readFile(path), tvxtest::withSystemLineEnds("1.00000 2.00000 3.00000 \n4.00000 5.00000 6.00000 \n"));
    fvsDestroy(set);

    set = setOf({{1, -0.5, 123.456789}});
    EXPECT_EQ(fvsSave(set, path.c_str()), 1);  // replaces the file
    EXPECT_EQ(tvxtest::readFile(path), tvxtest::withSystemLineEnds("1.00000 -0.50000 123.45679 \n"));
    fvsDestroy(set);
}

TEST(FvsSave, EmptySetAndSkippedSlots) {
    TempDir dir;
    std::string path = dir.file("out.txt");
    FVectorSet set = fvsCreate(4, 1);
    EXPECT_EQ(fvsSave(set, path.c_str()), 1);
    // An empty set saves as an empty file, which fvsLoad would refuse with code 6.
    EXPECT_EQ(tvxtest::readFile(path), "");
    // A slot the count covers but that holds no vector is skipped.
    const double one = 1, two = 2;
    fvsAddVectorCopy(set, &one);
    fvsAddVectorCopy(set, &two);
    // The capacity is 4, so slot 2 exists and is null; the count is set back to 2 before the set
    // is destroyed.
    fvsSetSize(set, 3);
    EXPECT_EQ(fvsSave(set, path.c_str()), 1);
    EXPECT_EQ(tvxtest::readFile(path), tvxtest::withSystemLineEnds("1.00000 \n2.00000 \n"));
    fvsSetSize(set, 2);
    fvsDestroy(set);
}

TEST(FvsSave, FailuresReport) {
    TempDir dir;
    FVectorSet set = setOf({{1}});
    std::string path = dir.file("no/such/folder/out.txt");
    ReportRecorder rec;
    EXPECT_EQ(fvsSave(set, path.c_str()), 0);
    EXPECT_EQ(fvsSave(nullptr, path.c_str()), 0);
    EXPECT_EQ(fvsSave(set, nullptr), 0);
    auto reports = rec.reports();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].code, 4);
    EXPECT_EQ(reports[0].detail, path);
    EXPECT_EQ(reports[1].code, 1);
    EXPECT_EQ(reports[2].code, 1);
    fvsDestroy(set);
}

TEST(FvsSave, FullDeviceIsAFailedSave) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows has no /dev/full";
#endif
    FILE *probe = std::fopen("/dev/full", "w");
    if (probe == nullptr) GTEST_SKIP() << "/dev/full is not available";
    std::fclose(probe);
    FVectorSet set = setOf({{1, 2}});
    ReportRecorder rec;
    // /dev/full opens normally but fails each write for lack of space. Buffered text may meet that
    // error as late as the flush or close, so those results count too.
    EXPECT_EQ(fvsSave(set, "/dev/full"), 0);
    EXPECT_EQ(rec.codes(), std::vector<int>{4});
    fvsDestroy(set);
}

TEST(FvsFile, SaveAndLoadRoundTripKeepsFiveDecimals) {
    TempDir dir;
    std::string path = dir.file("rt.txt");
    FVectorSet set = setOf({{0.123456789, -98765.4321, 1e-7}, {-0.000004, 3, 42.5}});
    ASSERT_EQ(fvsSave(set, path.c_str()), 1);
    FVectorSet back = fvsLoad(path.c_str());
    ASSERT_NE(back, nullptr);
    // -0.000004 is saved as -0.00000 and read as -0.0; as -0.0 == 0.0, its sign is not checked
    // here.
    EXPECT_EQ(rowsOf(back), (Rows{{0.12346, -98765.43210, 0.0}, {-0.0, 3, 42.5}}));
    fvsDestroy(set);
    fvsDestroy(back);
}

TEST(FvsFile, CommaLocaleChangesNothing) {
    CommaLocale locale;
    ASSERT_TRUE(locale.active()) << "no German locale is installed";
    char probe[32];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5");  // the locale really is in force

    TempDir dir;
    std::string path = dir.file("de.txt");
    FVectorSet set = setOf({{1, -0.5, 123.456789}});
    ASSERT_EQ(fvsSave(set, path.c_str()), 1);
    EXPECT_EQ(tvxtest::readFile(path), tvxtest::withSystemLineEnds("1.00000 -0.50000 123.45679 \n"));
    fvsDestroy(set);

    tvxtest::writeFile(path, "1.5 2,5 -0.25\n");
    FVectorSet back = fvsLoad(path.c_str());
    ASSERT_NE(back, nullptr);
    // The comma separates values; the point is the decimal point.
    EXPECT_EQ(rowsOf(back), (Rows{{1.5, 2, 5, -0.25}}));
    fvsDestroy(back);
}

TEST(FvsFile, Utf8Path) {
    TempDir dir;
    std::string path = dir.file("sprecher-\xc3\xa4\xc3\xb6\xc3\xbc.mod");
    FVectorSet set = setOf({{1, 2}});
    ASSERT_EQ(fvsSave(set, path.c_str()), 1);
    FVectorSet back = fvsLoad(path.c_str());
    EXPECT_EQ(rowsOf(back), (Rows{{1, 2}}));
    fvsDestroy(set);
    fvsDestroy(back);
}

TEST(FvsMerge, JoinsInOrderAndTakesBothSets) {
    FVectorSet a = setOf({{1}, {2}});
    FVectorSet b = setOf({{3}, {4}, {5}});
    FVectorSet m = fvsMerge(a, b);
    // The result is the first set itself and the second is used up, so one destroy is enough.
    ASSERT_EQ(m, a);
    EXPECT_EQ(rowsOf(m), (Rows{{1}, {2}, {3}, {4}, {5}}));
    fvsDestroy(m);
}

TEST(FvsMerge, GrowsCapacityByDoubling) {
    FVectorSet a = fvsCreate(2, 1);
    const double x = 7;
    fvsAddVectorCopy(a, &x);
    fvsAddVectorCopy(a, &x);
    FVectorSet b = fvsCreate(0, 1);
    for (int i = 0; i < 5; ++i) fvsAddVectorCopy(b, &x);
    FVectorSet m = fvsMerge(a, b);  // 7 vectors: capacity 2 -> 8
    ASSERT_EQ(fvsGetSize(m), 7);
    EXPECT_EQ(fvsGetVectorBuff(m)[7], nullptr);
    EXPECT_EQ(fvsSetSize(m, 8), 1);
    fvsSetSize(m, 7);
    fvsDestroy(m);
}

TEST(FvsMerge, NullAndEmptySets) {
    FVectorSet b = setOf({{1}});
    EXPECT_EQ(fvsMerge(nullptr, b), b);
    EXPECT_EQ(fvsMerge(b, nullptr), b);
    FVectorSet empty = fvsCreate(0, 1);
    EXPECT_EQ(fvsMerge(b, empty), b);  // empty second is destroyed
    FVectorSet empty2 = fvsCreate(0, 3);
    // Empty sets are dropped without comparing dimensions: this one has 3 and b has 1.
    EXPECT_EQ(fvsMerge(empty2, b), b);  // empty first is destroyed
    EXPECT_EQ(rowsOf(b), (Rows{{1}}));
    ReportRecorder rec;
    EXPECT_EQ(fvsMerge(nullptr, nullptr), nullptr);
    // A set cannot be merged with itself, since a merge uses up its second set; after the refusal
    // b is still whole and is destroyed below.
    EXPECT_EQ(fvsMerge(b, b), nullptr);
    EXPECT_EQ(rec.codes(), (std::vector<int>{1, 1}));
    fvsDestroy(b);
}

TEST(FvsMerge, DifferentDimensionsLeaveBothSets) {
    FVectorSet a = setOf({{1, 2}});
    FVectorSet b = setOf({{1, 2, 3}});
    ReportRecorder rec;
    EXPECT_EQ(fvsMerge(a, b), nullptr);
    EXPECT_EQ(rec.codes(), std::vector<int>{1});
    EXPECT_EQ(rowsOf(a), (Rows{{1, 2}}));
    EXPECT_EQ(rowsOf(b), (Rows{{1, 2, 3}}));
    fvsDestroy(a);
    fvsDestroy(b);
}

// What fvsSave writes, fvsLoad reads back whole: non-finite values are not
// written (the old file stays), and a number too large for a double is not
// read as infinity.
TEST(FvsFile, NonFiniteValuesAreRefusedBothWays) {
    TempDir dir;
    std::string path = dir.file("m.txt");
    for (double bad : {std::nan(""), -std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        SCOPED_TRACE(bad);
        tvxtest::writeFile(path, "old\n");
        // The bad value sits in the second row, so a save that checked values while writing would
        // already have replaced the old file.
        FVectorSet set = setOf({{1, 2}, {3, bad}, {5, 6}});
        ReportRecorder rec;
        EXPECT_EQ(fvsSave(set, path.c_str()), 0);
        EXPECT_EQ(rec.codes(), std::vector<int>{1});
        EXPECT_EQ(tvxtest::readFile(path), "old\n");
        fvsDestroy(set);
    }

    // The largest doubles are written in full and read back exactly.
    FVectorSet big = setOf({{DBL_MAX, -DBL_MAX}, {1e300, 0}});
    // These are whole numbers, printed with all their digits (309 for DBL_MAX), so reading gives
    // the same doubles.
    ASSERT_EQ(fvsSave(big, path.c_str()), 1);
    FVectorSet back = fvsLoad(path.c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(rowsOf(back), (Rows{{DBL_MAX, -DBL_MAX}, {1e300, 0}}));
    fvsDestroy(big);
    fvsDestroy(back);

    // 401 digits: beyond every double.
    for (const std::string &run : {std::string(401, '9'), "-" + std::string(320, '1') + ".5"}) {
        // One value out of range refuses the whole file, good first row included.
        LoadResult r = loadText("1 2\n3 " + run + "\n");
        EXPECT_FALSE(r.loaded);
        ASSERT_EQ(r.reports.size(), 1u);
        EXPECT_EQ(r.reports[0].code, 6);
    }
}

}  // namespace
