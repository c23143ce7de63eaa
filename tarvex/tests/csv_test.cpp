/*
 * Checks how a line of comma-separated text is split into fields and joined again. Lengths count a
 * terminator position after the characters, so the result of csvWriteLine can be passed straight
 * to csvParseLine. Splitting either makes a new line for csvDestroy to free, or points the slots
 * of an existing line into the caller's text; such slots must be emptied before csvDestroy.
 * ReportRecorder shows which refusals reach the report hook.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "csv/csv.h"
#include "testutil.h"

namespace {

using tvxtest::ReportRecorder;

// A null slot becomes "<null>", since a std::string cannot be built from a null pointer, and so
// stays distinct from an empty field.
std::vector<std::string> fieldsOf(const CsvLine *line) {
    std::vector<std::string> out;
    for (int i = 0; i < line->count; ++i) out.emplace_back(line->items[i] ? line->items[i] : "<null>");
    return out;
}

using Fields = std::vector<std::string>;

// With length n, the characters at 0 to n - 2 count. "1,Ab" with 4 is read as "1,A" and gives "1"
// and "A". Length 1 is one empty field, length 0 no field at all.
TEST(CsvParseLine, SplitsWithTerminatorPosition) {
    struct Case {
        std::string text;  // characters, then the terminator position
        int length;
        Fields fields;
    } cases[] = {
        {"1,Ab", 5, {"1", "Ab"}},
        {"1,Ab", 4, {"1", "A"}},  // the last position is the terminator
        {"a,b", 4, {"a", "b"}},
        {"a,b,", 5, {"a", "b", ""}},
        {"a,,b", 5, {"a", "", "b"}},
        {"", 1, {""}},
        {"", 0, {}},
        {" x\t,\"q\"\r", 9, {" x\t", "\"q\"\r"}},
        {"a,", 2, {"a"}},  // a comma at the terminator position only ends the field
        {"\xff,z", 4, {"\xff", "z"}},
    };
    for (const auto &c : cases) {
        std::string buf = c.text + '#';  // the terminator position holds anything
        CsvLine *line = csvParseLine(buf.data(), c.length);
        ASSERT_NE(line, nullptr) << c.text;
        EXPECT_EQ(fieldsOf(line), c.fields) << c.text << " / " << c.length;
        csvDestroy(line);
    }
    // A negative length gives a line of no fields, not a null result.
    CsvLine *empty = csvParseLine("abc", -3);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->count, 0);
    csvDestroy(empty);
}

TEST(CsvParseLine, LeavesCallersTextAlone) {
    char text[] = "1,b,c";
    CsvLine *line = csvParseLine(text, 6);
    EXPECT_STREQ(text, "1,b,c");
    EXPECT_EQ(fieldsOf(line), (Fields{"1", "b", "c"}));
    csvDestroy(line);
}

TEST(CsvCreate, NullItemsAndBadCount) {
    CsvLine *line = csvCreate(3);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->count, 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(line->items[i], nullptr);
    // Items replaced by the caller are freed by csvDestroy.
    line->items[1] = static_cast<char *>(std::malloc(4));
    std::strcpy(line->items[1], "abc");
    csvDestroy(line);
    csvDestroy(nullptr);

    CsvLine *none = csvCreate(0);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->count, 0);
    csvDestroy(none);

    ReportRecorder rec;
    // A count of 0 is valid, but a negative count and a null text each give null and a report of
    // code 1.
    EXPECT_EQ(csvCreate(-1), nullptr);
    EXPECT_EQ(csvParseLine(nullptr, 3), nullptr);
    EXPECT_EQ(rec.codes(), (std::vector<int>{1, 1}));
}

TEST(CsvParseLineNoMem, SplitsInPlace) {
    CsvLine *line = csvCreate(3);
    char text[] = "ab,,c";
    EXPECT_EQ(csvParseLineNoMem(line, text, 6), 3);
    // Fields start at 0, 3 and 4. The commas at 2 and 3 become terminators, so the second field is
    // an empty string inside text.
    EXPECT_EQ(line->items[0], text);
    EXPECT_EQ(line->items[1], text + 3);
    EXPECT_EQ(line->items[2], text + 4);
    EXPECT_EQ(fieldsOf(line), (Fields{"ab", "", "c"}));
    // The slots point into a local array, which csvDestroy would try to free.
    for (int i = 0; i < 3; ++i) line->items[i] = nullptr;

    char two[] = "x,y";
    EXPECT_EQ(csvParseLineNoMem(line, two, 4), 2);
    EXPECT_EQ(line->items[2], nullptr);  // beyond the fields found: unchanged
    line->items[0] = line->items[1] = nullptr;
    csvDestroy(line);
}

TEST(CsvParseLineNoMem, TooFewSlotsChangesNothing) {
    ReportRecorder rec;
    CsvLine *line = csvCreate(2);
    char text[] = "a,b,c";
    EXPECT_EQ(csvParseLineNoMem(line, text, 6), 0);
    EXPECT_STREQ(text, "a,b,c");
    EXPECT_EQ(line->items[0], nullptr);
    EXPECT_EQ(line->items[1], nullptr);
    // This 0 is a number of fields, unlike the refusals before and after it; the hook stays silent
    // for all three.
    EXPECT_EQ(csvParseLineNoMem(line, text, 0), 0);
    EXPECT_EQ(csvParseLineNoMem(nullptr, text, 6), 0);
    EXPECT_TRUE(rec.codes().empty());
    csvDestroy(line);
}

TEST(CsvWriteLine, JoinsAndCountsTerminator) {
    CsvLine *line = csvParseLine("1,A,a.mod", 10);
    char buf[32];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(csvWriteLine(line, buf, 20), 10);
    EXPECT_EQ(std::string(buf, 9), "1,A,a.mod");
    EXPECT_EQ(buf[9], '#');  // not terminated
    EXPECT_EQ(csvWriteLine(line, buf, 11), 10);
    ReportRecorder rec;
    // The size must exceed the returned count: 9 characters count as 10, so 11 is enough and 10 is
    // refused.
    EXPECT_EQ(csvWriteLine(line, buf, 10), 0);
    EXPECT_EQ(csvWriteLine(line, buf, 5), 0);
    EXPECT_EQ(csvWriteLine(line, buf, 0), 0);
    EXPECT_EQ(csvWriteLine(line, buf, -1), 0);
    EXPECT_TRUE(rec.codes().empty());
    csvDestroy(line);
}

TEST(CsvWriteLine, NullItemsAndEmptyLines) {
    CsvLine *line = csvCreate(3);
    line->items[1] = static_cast<char *>(std::malloc(2));
    std::strcpy(line->items[1], "b");
    char buf[8];
    // Null items are written as empty fields: two commas and "b" make 3 characters, plus 1.
    EXPECT_EQ(csvWriteLine(line, buf, 8), 4);
    EXPECT_EQ(std::string(buf, 3), ",b,");
    csvDestroy(line);

    CsvLine *none = csvCreate(0);
    EXPECT_EQ(csvWriteLine(none, buf, 2), 1);
    EXPECT_EQ(csvWriteLine(none, buf, 1), 0);
    csvDestroy(none);
}

TEST(CsvLine, WriteThenParseRoundTrip) {
    CsvLine *line = csvParseLine("7,Guest Name, guest.mod,", 25);
    char buf[64];
    int n = csvWriteLine(line, buf, sizeof buf);
    ASSERT_GT(n, 0);
    // n is 25: 24 characters plus the terminator position, which csvWriteLine does not fill.
    CsvLine *back = csvParseLine(buf, n);
    EXPECT_EQ(fieldsOf(back), fieldsOf(line));
    EXPECT_EQ(fieldsOf(back), (Fields{"7", "Guest Name", " guest.mod", ""}));
    csvDestroy(line);
    csvDestroy(back);
}

}  // namespace
