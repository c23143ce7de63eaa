/*
 * Pins down the behaviour of the speaker database: a test writes a small text file, opens it with
 * a mode of 0 (read), 1 (read and write) or 2 (create or empty), works on the current record, and
 * compares the bytes of the file after a save or close. Most calls act on a cursor kept in the
 * handle, so selecting, adding and removing decide what the next getter or setter touches.
 * Failures are checked from two sides: the reports caught by ReportRecorder, and the last error
 * that the calling thread can ask for. Some tests change state of the whole process, such as the
 * current folder or a resource limit, and must put it back before they go on.
 */
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "srdb/speakerdb.h"
#include "testutil.h"

namespace {

using tvxtest::ReportRecorder;
using tvxtest::TempDir;
namespace fs = std::filesystem;

// The first three fields of a record by value. The defaulted comparison lets whole vectors be
// compared, so the order of the records counts too.
struct Speaker {
    int id;
    std::string name;
    std::string path;
    bool operator==(const Speaker &) const = default;
};

// Every record, walked the way the application walks them.
std::vector<Speaker> speakersOf(SpeakerDb db) {
    // Walking moves the cursor of the handle and leaves it on the last record, so select again
    // before using the current record. A missing field becomes "<null>", because a std::string
    // cannot be built from a null pointer and a missing field must stay distinct from an empty
    // one.
    std::vector<Speaker> out;
    // The loop below reads before it advances, so it needs a current record; an empty database
    // ends here with an empty list.
    if (sdbSelect(db, 1) == 0) return out;
    do {
        const char *name = sdbGetSpeakerName(db);
        const char *path = sdbGetSpeakerModelPath(db);
        out.push_back({sdbGetSpeakerID(db), name ? name : "<null>", path ? path : "<null>"});
    } while (sdbSelectNext(db) != 0);
    return out;
}

// GoogleTest builds a new fixture object for each test, so each has its own folder and the same
// file names can be used again without clashes.
class SpeakerDbTest : public ::testing::Test {
protected:
    // Calling it again with the same name replaces the content, which the table tests do for each
    // case. The returned string may be passed on as write(...).c_str(), because the temporary
    // lives until the whole call has ended.
    std::string write(const std::string &content, const std::string &name = "db.db") {
        std::string path = dir.file(name);
        tvxtest::writeFile(path, content);
        return path;
    }
    TempDir dir;
};

TEST_F(SpeakerDbTest, OpensSingleRecord) {
    // The line has no line end and nothing is selected first: the last line still counts, and
    // record 1 is current right after opening.
    SpeakerDb db = sdbOpen(write("7,Guest,guest.mod").c_str(), 0);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(sdbSize(db), 1);
    EXPECT_EQ(sdbGetSpeakerID(db), 7);
    EXPECT_STREQ(sdbGetSpeakerName(db), "Guest");
    EXPECT_STREQ(sdbGetSpeakerModelPath(db), "guest.mod");
    // Fields count from 1 and this record has three, so 0 and 4 lie outside it. As text that reads
    // as null, as a number it reads as 0.
    EXPECT_EQ(sdbGetTextValue(db, 4), nullptr);
    EXPECT_EQ(sdbGetTextValue(db, 0), nullptr);
    EXPECT_EQ(sdbGetIntValue(db, 4), 0);
    sdbClose(db);
}

// LF, CR LF and a lone CR all end a line, with or without one after the last record. The last text
// mixes them and adds empty lines, which must not turn into records.
TEST_F(SpeakerDbTest, LineEndsGiveTheSameRecords) {
    const std::vector<Speaker> want = {{1, "A", "a.mod"}, {22, "Bee", "b.mod"}, {3, "C", "c.mod"}};
    const char *texts[] = {
        "1,A,a.mod\n22,Bee,b.mod\n3,C,c.mod\n",
        "1,A,a.mod\r\n22,Bee,b.mod\r\n3,C,c.mod\r\n",
        "1,A,a.mod\r22,Bee,b.mod\r3,C,c.mod\r",
        "1,A,a.mod\n22,Bee,b.mod\n3,C,c.mod",
        "1,A,a.mod\r\n22,Bee,b.mod\r\n3,C,c.mod",
        "1,A,a.mod\r22,Bee,b.mod\r3,C,c.mod",
        "\n\r\n1,A,a.mod\n\n\r\r22,Bee,b.mod\r\n\r\n3,C,c.mod\n\n",
    };
    for (const char *t : texts) {
        SpeakerDb db = sdbOpen(write(t).c_str(), 0);
        ASSERT_NE(db, nullptr) << t;
        EXPECT_EQ(speakersOf(db), want) << t;
        sdbClose(db);
    }
}

TEST_F(SpeakerDbTest, SixCharacterRuleAndOrdinaryBytes) {
    // 5 characters: skipped; 6: a record; byte 255 and blanks are ordinary.
    SpeakerDb db = sdbOpen(write("1,a,b\n12,a,b\n\xff\xff,x,y\n 5,  , z,\n").c_str(), 0);
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(sdbSize(db), 3);
    // The skipped line takes no number: "12,a,b" is the second line of the file but record 1.
    EXPECT_EQ(speakersOf(db)[0], (Speaker{12, "a", "b"}));
    sdbSelect(db, 2);
    // Byte 255 held in a signed char equals the usual EOF value, so a reader that mixes the two up
    // would stop here.
    EXPECT_STREQ(sdbGetTextValue(db, 1), "\xff\xff");
    // A text without digits reads as ID 0, the same value as a real 0.
    EXPECT_EQ(sdbGetSpeakerID(db), 0);
    sdbSelect(db, 3);
    // The number reader skips the blank in " 5", while the text getters below return blanks
    // unchanged.
    EXPECT_EQ(sdbGetSpeakerID(db), 5);
    EXPECT_STREQ(sdbGetSpeakerName(db), "  ");
    EXPECT_STREQ(sdbGetSpeakerModelPath(db), " z");
    // The comma at the end of the line opens a fourth field, which is empty and not missing.
    EXPECT_STREQ(sdbGetTextValue(db, 4), "");
    sdbClose(db);
}

TEST_F(SpeakerDbTest, IntValueReading) {
    SpeakerDb db = sdbOpen(write("abc,  42x,-17,+8,\t 3 4,,99999999999\n").c_str(), 0);
    ASSERT_NE(db, nullptr);
    // Blanks and one sign may come first, and reading stops at the first character that is no
    // digit: "  42x" gives 42 and "\t 3 4" gives 3. "abc" and the empty field give 0, and
    // 99999999999 is held at the largest int.
    const int want[] = {0, 42, -17, 8, 3, 0, 2147483647};
    for (int f = 1; f <= 7; ++f) EXPECT_EQ(sdbGetIntValue(db, f), want[f - 1]) << f;
    sdbClose(db);
}

TEST_F(SpeakerDbTest, SelectAndWalk) {
    SpeakerDb db = sdbOpen(write("1,A,a.mod\n2,B,b.mod\n3,C,c.mod").c_str(), 0);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(sdbSelect(db, 2), 2);
    // A select outside 1 to 3 returns 0 and must not move the cursor, which the ID read below
    // confirms.
    EXPECT_EQ(sdbSelect(db, 0), 0);
    EXPECT_EQ(sdbSelect(db, 4), 0);
    EXPECT_EQ(sdbGetSpeakerID(db), 2);  // unchanged
    // The result is 0 here although the reset worked, and 0 for a null handle below as well, so
    // only the ID that follows shows the effect.
    EXPECT_EQ(sdbReset(db), 0);
    EXPECT_EQ(sdbGetSpeakerID(db), 1);
    EXPECT_EQ(sdbSelectNext(db), 2);
    EXPECT_EQ(sdbSelectNext(db), 3);
    // At the end the walk returns 0 and stays on the last record instead of leaving none current.
    EXPECT_EQ(sdbSelectNext(db), 0);
    EXPECT_EQ(sdbGetSpeakerID(db), 3);
    sdbClose(db);

    // Each of these calls must take a null handle and answer with its empty value.
    EXPECT_EQ(sdbSize(nullptr), 0);
    EXPECT_EQ(sdbSelect(nullptr, 1), 0);
    EXPECT_EQ(sdbSelectNext(nullptr), 0);
    EXPECT_EQ(sdbReset(nullptr), 0);
    EXPECT_EQ(sdbGetTextValue(nullptr, 1), nullptr);
    EXPECT_EQ(sdbGetIntValue(nullptr, 1), 0);
    sdbClose(nullptr);
}

TEST_F(SpeakerDbTest, RemoveRecordMovesCursorBack) {
    std::string path = write("1,A,a.mod\n2,B,b.mod\n3,C,c.mod");
    SpeakerDb db = sdbOpen(path.c_str(), 1);
    ASSERT_NE(db, nullptr);
    sdbSelect(db, 1);
    // The cursor keeps its number, so it now stands on the record that moved up. When the removed
    // record was the last, as further down, it steps back to the new last one.
    EXPECT_EQ(sdbRemoveRecord(db), 1);
    EXPECT_EQ(sdbSize(db), 2);
    EXPECT_EQ(sdbGetSpeakerID(db), 2);  // the former record 2, now record 1
    sdbSelect(db, 2);
    EXPECT_EQ(sdbRemoveRecord(db), 1);
    EXPECT_EQ(sdbGetSpeakerID(db), 2);  // the one before the removed last
    EXPECT_EQ(sdbRemoveRecord(db), 1);
    EXPECT_EQ(sdbSize(db), 0);
    EXPECT_EQ(sdbRemoveRecord(db), 0);
    EXPECT_EQ(sdbGetSpeakerName(db), nullptr);
    EXPECT_EQ(sdbSetSpeakerName(db, "x"), 0);  // no current record
    sdbClose(db);
    // A database without records is written as a file of no bytes, not as an empty line.
    EXPECT_EQ(tvxtest::readFile(path), "");  // removals are changes: written at closing
}

TEST_F(SpeakerDbTest, CreateWritesExactFormat) {
    std::string path = dir.file("new.db");
    SpeakerDb db = sdbOpen(path.c_str(), 2);
    ASSERT_NE(db, nullptr);
    EXPECT_TRUE(fs::exists(path));  // created at opening
    // The result is the number of the new record, which also becomes current, so the setters below
    // fill it without a select.
    EXPECT_EQ(sdbAddRecord(db, 4), 1);
    EXPECT_EQ(sdbSetSpeakerID(db, 1), 1);
    EXPECT_EQ(sdbSetSpeakerName(db, "A"), 1);
    EXPECT_EQ(sdbSetSpeakerModelPath(db, "a.mod"), 1);
    EXPECT_EQ(sdbAddRecord(db, 4), 2);
    EXPECT_EQ(sdbGetSpeakerName(db), std::string());  // new fields are empty texts
    sdbSetSpeakerID(db, 2);
    sdbSetSpeakerName(db, "B");
    sdbSetSpeakerModelPath(db, "b.mod");
    EXPECT_EQ(sdbSave(db), 1);
    // The fourth field was never set, so each line ends in a comma. Line ends stand between
    // records and none follows the last.
    const std::string want = tvxtest::withSystemLineEnds("1,A,a.mod,\n2,B,b.mod,");
    EXPECT_EQ(tvxtest::readFile(path), want);
    EXPECT_EQ(sdbSave(db), 1);
    sdbClose(db);
    EXPECT_EQ(tvxtest::readFile(path), want);

    db = sdbOpen(path.c_str(), 0);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(speakersOf(db), (std::vector<Speaker>{{1, "A", "a.mod"}, {2, "B", "b.mod"}}));
    EXPECT_STREQ(sdbGetTextValue(db, 4), "");
    sdbClose(db);
    // No temporary file stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST_F(SpeakerDbTest, CreateEmptiesExistingFileAndNegativeIds) {
    std::string path = write("1,A,a.mod\n");
    SpeakerDb db = sdbOpen(path.c_str(), 2);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(sdbSize(db), 0);
    // Mode 2 empties the file at opening, before any save, so the old records are gone even if
    // nothing is added.
    EXPECT_EQ(tvxtest::readFile(path), "");
    // A null model path is stored as an empty third field, hence "-5,Neg," with its comma in the
    // file.
    EXPECT_EQ(sdbAddSpeaker(db, -5, "Neg", nullptr), 1);
    EXPECT_EQ(sdbAddSpeaker(db, 2147483647, "Max", "m.mod"), 1);
    sdbClose(db);
    EXPECT_EQ(tvxtest::readFile(path), tvxtest::withSystemLineEnds("-5,Neg,\n2147483647,Max,m.mod"));
}

TEST_F(SpeakerDbTest, AddingAloneIsNoChange) {
    std::string path = write("1,A,a.mod\n");
    SpeakerDb db = sdbOpen(path.c_str(), 1);
    ASSERT_NE(db, nullptr);
    // The three fields are never set, so closing has nothing to save. The change count does move
    // on such an adding, so it is a different measure from the one that makes closing write.
    EXPECT_EQ(sdbAddRecord(db, 3), 2);
    sdbClose(db);
    EXPECT_EQ(tvxtest::readFile(path), "1,A,a.mod\n");  // untouched: not modified
}

// What a cache of the records may rely on: every edit moves the count, and
// reading, walking, refusals and saving do not.
TEST_F(SpeakerDbTest, TheChangeCountMovesWithEveryEditOnly) {
    std::string path = write("1,A,a.mod\n2,B,b.mod\n");
    SpeakerDb db = sdbOpen(path.c_str(), 1);
    ASSERT_NE(db, nullptr);
    unsigned long seen = sdbGetChangeCount(db);
    // Each call compares with the count seen by the previous call and then remembers the new one,
    // so it reports just the edits made in between. Leaving out a call would charge its edits to
    // the next check.
    const auto moved = [&] {
        const unsigned long now = sdbGetChangeCount(db);
        const bool m = now != seen;
        seen = now;
        return m;
    };
    speakersOf(db);
    sdbGetIntValue(db, 1);
    EXPECT_FALSE(moved()) << "reading";
    EXPECT_EQ(sdbSetSpeakerName(db, "with,comma"), 0);
    EXPECT_EQ(sdbSetTextValue(db, 9, "x"), 0);
    EXPECT_FALSE(moved()) << "refused edits";
    EXPECT_EQ(sdbSetSpeakerName(db, "Ann"), 1);
    EXPECT_TRUE(moved()) << "a field set";
    EXPECT_EQ(sdbAddRecord(db, 3), 3);
    EXPECT_TRUE(moved()) << "a record added";
    EXPECT_EQ(sdbRemoveRecord(db), 1);
    EXPECT_TRUE(moved()) << "a record removed";
    EXPECT_EQ(sdbSave(db), 1);
    EXPECT_FALSE(moved()) << "saving";
    sdbCloseWithoutSave(db);
    EXPECT_EQ(sdbGetChangeCount(nullptr), 0UL);
}

TEST_F(SpeakerDbTest, ReadWriteSavesAtCloseWithLf) {
    std::string path = write("1,A,a.mod,\r\n2,B,b.mod,x\r\n");
    SpeakerDb db = sdbOpen(path.c_str(), 1);
    ASSERT_NE(db, nullptr);
    sdbSelect(db, 2);
    EXPECT_EQ(sdbSetSpeakerName(db, "Bob"), 1);
    EXPECT_EQ(sdbAddSpeaker(db, 3, "C", "c.mod"), 1);
    EXPECT_EQ(sdbGetSpeakerID(db), 3);  // the new record is current
    sdbClose(db);
    // One edit rewrites the whole file, so the CR LF of the input gives way to the line ends of
    // the system. The number of fields is kept for each record: the first keeps its empty fourth,
    // the second its "x", and the added speaker has three.
    EXPECT_EQ(tvxtest::readFile(path), tvxtest::withSystemLineEnds("1,A,a.mod,\n2,Bob,b.mod,x\n3,C,c.mod"));
}

TEST_F(SpeakerDbTest, TextsTheFileCannotHoldAreRefused) {
    std::string path = write("1,A,a.mod\n");
    SpeakerDb db = sdbOpen(path.c_str(), 1);
    ASSERT_NE(db, nullptr);
    ReportRecorder rec;
    // A comma would split a field and CR or LF would split a record at the next reading, so both
    // setters and both texts of sdbAddSpeaker must refuse them.
    for (const char *bad : {"a,b", "a\rb", "a\nb", ","}) {
        EXPECT_EQ(sdbSetSpeakerName(db, bad), 0) << bad;
        EXPECT_EQ(sdbSetTextValue(db, 3, bad), 0) << bad;
        EXPECT_EQ(sdbAddSpeaker(db, 9, bad, "x.mod"), 0) << bad;
        EXPECT_EQ(sdbAddSpeaker(db, 9, "X", bad), 0) << bad;
    }
    EXPECT_EQ(sdbSize(db), 1);
    EXPECT_STREQ(sdbGetSpeakerName(db), "A");
    // These refusals show only in the result 0; no error is reported.
    EXPECT_TRUE(rec.codes().empty());
    // Other characters are ordinary, and null stores an empty text.
    EXPECT_EQ(sdbSetSpeakerName(db, " \"q\";\t\xc3\xa4"), 1);
    EXPECT_EQ(sdbSetSpeakerModelPath(db, nullptr), 1);
    EXPECT_STREQ(sdbGetSpeakerModelPath(db), "");
    sdbClose(db);
    EXPECT_EQ(tvxtest::readFile(path), "1, \"q\";\t\xc3\xa4,");
}

TEST_F(SpeakerDbTest, SettersRefuseOutOfRangeFields) {
    SpeakerDb db = sdbOpen(write("1,A,a.mod\n").c_str(), 1);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(sdbSetTextValue(db, 0, "x"), 0);
    // Setting a field past the end fails; it does not make the record longer.
    EXPECT_EQ(sdbSetTextValue(db, 4, "x"), 0);
    EXPECT_EQ(sdbSetIntValue(db, 4, 1), 0);
    EXPECT_EQ(sdbSetIntValue(db, 1, -12), 1);
    EXPECT_EQ(sdbGetSpeakerID(db), -12);
    EXPECT_EQ(sdbSetSpeakerID(nullptr, 1), 0);
    EXPECT_EQ(sdbAddRecord(nullptr, 3), 0);
    EXPECT_EQ(sdbRemoveRecord(nullptr), 0);
    EXPECT_EQ(sdbAddSpeaker(nullptr, 1, "a", "b"), 0);
    ReportRecorder rec;
    // A negative number of fields is reported with code 1 as well as refused, and adds nothing.
    EXPECT_EQ(sdbAddRecord(db, -1), 0);
    EXPECT_EQ(rec.codes(), std::vector<int>{1});
    EXPECT_EQ(sdbSize(db), 1);
    sdbClose(db);
}

TEST_F(SpeakerDbTest, ReadOnlyIsNeverWritten) {
    std::string path = write("1,A,a.mod\r\n2,B,b.mod\r\n");
    SpeakerDb db = sdbOpen(path.c_str(), 0);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(sdbSetSpeakerName(db, "Z"), 0);
    EXPECT_EQ(sdbSetSpeakerID(db, 5), 0);
    EXPECT_EQ(sdbAddRecord(db, 3), 0);
    EXPECT_EQ(sdbAddSpeaker(db, 3, "C", "c.mod"), 0);
    EXPECT_EQ(sdbRemoveRecord(db), 0);
    // Cleared first, so that the code checked below can only come from this save and not from an
    // earlier call.
    ClearLastError();
    EXPECT_EQ(sdbSave(db), 0);
    EXPECT_EQ(GetLastErrorCode(), TVX_ERR_PARAM);
    EXPECT_EQ(sdbSaveAs(db, dir.file("other.db").c_str()), 0);
    EXPECT_EQ(sdbRemoveSpeaker(db, 1), 0);
    EXPECT_EQ(sdbSize(db), 2);
    EXPECT_STREQ(sdbGetSpeakerName(db), "A");
    sdbClose(db);
    // The CR LF line ends are part of the check: a rewrite at closing would change them on systems
    // that end lines with LF.
    EXPECT_EQ(tvxtest::readFile(path), "1,A,a.mod\r\n2,B,b.mod\r\n");
    EXPECT_FALSE(fs::exists(dir.file("other.db")));
}

TEST_F(SpeakerDbTest, CloseWithoutSaveNeverWrites) {
    const std::string path = write("1,A,a.mod,\n");
    SpeakerDb db = sdbOpen(path.c_str(), 1);
    ASSERT_NE(db, nullptr);
    sdbSetSpeakerName(db, "Changed");
    sdbAddSpeaker(db, 2, "B", "b.mod");
    // Taken after the edits and just before closing, so that a write of the same bytes would be
    // looked for as well.
    const auto before = fs::last_write_time(path);
    sdbCloseWithoutSave(db);
    EXPECT_EQ(tvxtest::readFile(path), "1,A,a.mod,\n");
    EXPECT_EQ(fs::last_write_time(path), before);
    sdbCloseWithoutSave(nullptr);
}

TEST_F(SpeakerDbTest, RecordsThatAreNotSpeakersAreFound) {
    struct Case {
        const char *text;
        int bad;
        const char *why;
    };
    // The expected number is that of the first bad record, or 0 if there is none. Blanks before
    // the ID, a negative ID and extra fields are all accepted. "12abc" and "1 2" are refused
    // although sdbGetIntValue would read 12 and 1 from them: here the whole field must be a
    // number.
    const Case cases[] = {
        {"1,A,a.mod,\n 2,B,b.mod\n-3,C,c.mod,robust", 0, ""},
        {"", 0, ""},
        {"1,A,a.mod\nthe shopping list\n", 2, "does not start with a speaker ID"},
        {"1,A,a.mod\n12,abcdef\n", 2, "has no model path"},
        {"12abc,A,a.mod\n", 1, "does not start with a speaker ID"},
        {"1 2,A,a.mod\n", 1, "does not start with a speaker ID"},
    };
    for (const Case &c : cases) {
        const std::string path = write(c.text);
        SpeakerDb db = sdbOpen(path.c_str(), 0);
        ASSERT_NE(db, nullptr) << c.text;
        const char *why = "";
        EXPECT_EQ(sdbFindBadRecord(db, &why), c.bad) << c.text;
        EXPECT_STREQ(why, c.why) << c.text;
        sdbClose(db);
    }
    EXPECT_EQ(sdbFindBadRecord(nullptr, nullptr), 0);
}

TEST_F(SpeakerDbTest, OpenFailures) {
    ReportRecorder rec;
    std::string missing = dir.file("missing.db");
    // Neither mode 0 nor mode 1 creates a missing file; mode 2 does, but it does not create the
    // folder for it, as the next failure shows.
    EXPECT_EQ(sdbOpen(missing.c_str(), 0), nullptr);
    EXPECT_EQ(sdbOpen(missing.c_str(), 1), nullptr);
    EXPECT_FALSE(fs::exists(missing));
    std::string noFolder = dir.file("none/x.db");
    EXPECT_EQ(sdbOpen(noFolder.c_str(), 2), nullptr);
    auto reports = rec.reports();
    ASSERT_EQ(reports.size(), 3u);
    for (const auto &r : reports) EXPECT_EQ(r.code, 4);
    EXPECT_EQ(reports[0].detail, missing);
    EXPECT_EQ(reports[2].detail, noFolder);

    rec.clear();
    EXPECT_EQ(sdbOpen(nullptr, 0), nullptr);
    EXPECT_EQ(sdbOpen(missing.c_str(), 3), nullptr);
    EXPECT_EQ(sdbOpen(missing.c_str(), -1), nullptr);
    // A null path and modes outside 0 to 2 count as wrong parameters, code 1, not as files that
    // cannot be opened.
    EXPECT_EQ(rec.codes(), (std::vector<int>{1, 1, 1}));

    // A folder opens for reading but cannot be read as a database (on
    // Windows it does not open at all).
    rec.clear();
    EXPECT_EQ(sdbOpen(tvxtest::utf8String(dir.path()).c_str(), 0), nullptr);
    reports = rec.reports();
    ASSERT_EQ(reports.size(), 1u);
#if defined(_WIN32)
    EXPECT_EQ(reports[0].code, 4);
#else
    // Here the opening succeeds and the first read fails, so the report carries a different code
    // than for a file that does not open.
    EXPECT_EQ(reports[0].code, 5);
#endif
    EXPECT_EQ(reports[0].detail, tvxtest::utf8String(dir.path()));
}

TEST_F(SpeakerDbTest, ReadWriteNeedsAWritableFile) {
#if !defined(_WIN32)
    if (::geteuid() == 0) GTEST_SKIP() << "file permissions do not bind the superuser";
#endif
    std::string path = write("1,A,a.mod\n");
    // This replaces all permissions, leaving the owner with reading alone.
    fs::permissions(tvxtest::utf8Path(path), fs::perms::owner_read);
#if defined(_WIN32)
    // Under Wine run by the superuser the read-only attribute binds nobody.
    if (std::FILE *probe = std::fopen(path.c_str(), "r+")) {
        std::fclose(probe);
        GTEST_SKIP() << "the read-only attribute does not bind this user";
    }
#endif
    ReportRecorder rec;
    EXPECT_EQ(sdbOpen(path.c_str(), 1), nullptr);
    EXPECT_EQ(rec.codes(), std::vector<int>{4});
    // The same file opens in mode 0, so the failure above came from the missing right to write and
    // was found at opening, not at the first save.
    SpeakerDb db = sdbOpen(path.c_str(), 0);
    EXPECT_NE(db, nullptr);
    sdbClose(db);
}

// One handle goes through two failed saves and then a good close. The edits must survive both
// failures and still count as unsaved, or the close at the end would write nothing.
TEST_F(SpeakerDbTest, FailedSaveKeepsRecordsAndTheOldFile) {
    fs::create_directory(dir.path() / "sub");
    std::string path = dir.file("sub/db.db");
    tvxtest::writeFile(path, "1,A,a.mod\n");
    SpeakerDb db = sdbOpen(path.c_str(), 1);
    ASSERT_NE(db, nullptr);
    sdbSetSpeakerName(db, "Alice");

    // The folder is gone: nowhere to write. The caller learns it from the
    // result and, on its own thread, why.
    fs::remove_all(dir.path() / "sub");
    ReportRecorder rec;
    ClearLastError();
    EXPECT_EQ(sdbSave(db), 0);
    auto reports = rec.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, 4);
    EXPECT_EQ(reports[0].detail, path);
    EXPECT_EQ(GetLastErrorCode(), TVX_ERR_OPEN_FILE);
    EXPECT_EQ(GetLastErrorDetail(), path);
    EXPECT_EQ(std::string(GetLastErrorReason()), std::generic_category().message(ENOENT));
    EXPECT_STREQ(sdbGetSpeakerName(db), "Alice");

    // The folder is back with the old file; a write that runs out of room
    // (here: a file size limit) leaves that file whole.
    fs::create_directory(dir.path() / "sub");
    tvxtest::writeFile(path, "1,A,a.mod\n");
    // The long name makes the new text larger than the limit of 64 bytes set below, while the old
    // file of 10 bytes stays under it.
    sdbAddSpeaker(db, 2, std::string(200, 'n').c_str(), "b.mod");
#if !defined(_WIN32)  // no file size limit to run into there
    rec.clear();
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. Once it is
    // ignored, the write fails with EFBIG and the save can report it.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered, so it can be raised again without special rights.
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit binds every file the process writes, so the result is kept and checked only after
    // limit and handler are restored.
    const int result = sdbSave(db);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(rec.codes(), std::vector<int>{4});
    EXPECT_EQ(std::string(GetLastErrorReason()), std::generic_category().message(EFBIG));
    EXPECT_EQ(tvxtest::readFile(path), "1,A,a.mod\n");
    // The one entry is db.db itself: the failed save removed its temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "sub"), fs::directory_iterator()), 1);
#endif
    EXPECT_EQ(sdbSize(db), 2);

    // With room again the close writes everything.
    rec.clear();
    sdbClose(db);
    EXPECT_TRUE(rec.codes().empty());
    EXPECT_EQ(tvxtest::readFile(path), tvxtest::withSystemLineEnds("1,Alice,a.mod\n2," + std::string(200, 'n') + ",b.mod"));
}

#if !defined(_WIN32)  // POSIX permissions and symbolic links
TEST_F(SpeakerDbTest, SaveKeepsPermissionsAndFollowsLinks) {
    std::string real = write("1,A,a.mod\n", "real.db");
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    std::string link = dir.file("link.db");
    // A save that replaced the link would leave a plain file at link.db and the old name in
    // real.db; both are checked below, along with the permissions.
    fs::create_symlink(real, link);
    SpeakerDb db = sdbOpen(link.c_str(), 1);
    ASSERT_NE(db, nullptr);
    sdbSetSpeakerName(db, "B");
    sdbClose(db);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(tvxtest::readFile(real), "1,B,a.mod");
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}
#endif

TEST_F(SpeakerDbTest, Utf8PathAndRelativePath) {
    // The literal is split after \xa9 because a hex escape takes in every hex digit that follows,
    // and the "c" of "cheurs" is one.
    std::string path = dir.file("spr\xc3\xa9" "cheurs-\xe6\x97\xa5.db");
    SpeakerDb db = sdbOpen(path.c_str(), 2);
    ASSERT_NE(db, nullptr);
    sdbAddSpeaker(db, 1, "\xc3\x89mile", "\xc3\xa9mile.mod");
    sdbClose(db);
    EXPECT_EQ(tvxtest::readFile(path), "1,\xc3\x89mile,\xc3\xa9mile.mod");

    // A bare file name is saved in the current folder.
    fs::path cwd = fs::current_path();
    // The current folder belongs to the whole process. It is set back before the fixture removes
    // this folder and before other tests run.
    fs::current_path(dir.path());
    db = sdbOpen("plain.db", 2);
    ASSERT_NE(db, nullptr);
    sdbAddSpeaker(db, 4, "D", "d.mod");
    sdbClose(db);
    fs::current_path(cwd);
    EXPECT_EQ(tvxtest::readFile(dir.file("plain.db")), "4,D,d.mod");
}

// Returns the user pointer, so the caller can check that the loader's result is passed through
// unchanged.
void *recordingLoader(const char *path, void *user) {
    static_cast<std::vector<std::string> *>(user)->push_back(path);
    return user;
}

TEST_F(SpeakerDbTest, LoadModelCallsLoaderWithModelPath) {
    SpeakerDb db = sdbOpen(write("1,A,a.mod\n2,B,b.mod\n3,Carla\n").c_str(), 0);
    ASSERT_NE(db, nullptr);
    std::vector<std::string> seen;
    sdbSelect(db, 2);
    EXPECT_EQ(sdbLoadModel(db, recordingLoader, &seen), &seen);
    // "3,Carla" has 7 characters and so is a record, but it has only two fields.
    ASSERT_EQ(sdbSelect(db, 3), 3);  // no third field: the loader is not called
    EXPECT_EQ(sdbLoadModel(db, recordingLoader, &seen), nullptr);
    EXPECT_EQ(sdbLoadModel(db, nullptr, &seen), nullptr);
    EXPECT_EQ(sdbLoadModel(nullptr, recordingLoader, &seen), nullptr);
    EXPECT_EQ(seen, std::vector<std::string>{"b.mod"});
    sdbClose(db);
}

// ---- Data safety ---------------------------------------------------------------

// A record is never written as a line that reading skips (under 6
// characters): sdbAddSpeaker refuses such a record up front, and a save that
// finds one (built field by field) is refused whole, keeping the old file
// and every record in memory, until the record is long enough.
TEST_F(SpeakerDbTest, RecordsTooShortToReadBackAreNeverWritten) {
    std::string path = write("10,Old,old.mod");
    SpeakerDb db = sdbOpen(path.c_str(), 1);
    ASSERT_NE(db, nullptr);
    ReportRecorder rec;
    // "1,A,a" has 5 characters, one too few.
    EXPECT_EQ(sdbAddSpeaker(db, 1, "A", "a"), 0);
    EXPECT_EQ(rec.codes(), std::vector<int>{1});
    EXPECT_EQ(sdbSize(db), 1);
    EXPECT_EQ(sdbAddSpeaker(db, 1, "A", "ab"), 1);  // 6 characters: read back
    // A null name counts as empty: "1,,a.mod" has 8 characters and is accepted.
    EXPECT_EQ(sdbAddSpeaker(db, 1, nullptr, "a.mod"), 1);

    struct Case {
        const char *name;
        int fields;
        std::vector<const char *> texts;
    } cases[] = {
        {"three short fields", 3, {"1", "A", "a"}},
        {"no fields", 0, {}},
        {"one empty field", 1, {""}},
        {"empty four fields", 4, {"1", "", "", ""}},
    };
    // Each round adds one short record, sees the save refused and removes the record again, so the
    // next round starts from the same three. The fields are joined with commas before they are
    // measured: "1" and three empty texts give "1,,,", which is 4 characters.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int n = sdbAddRecord(db, c.fields);
        ASSERT_GT(n, 0);
        for (int f = 0; f < c.fields; ++f) sdbSetTextValue(db, f + 1, c.texts[f]);
        rec.clear();
        sdbSave(db);
        auto reports = rec.reports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].code, 1);
        // The detail holds more than the path may say alone, so the path is searched for and not
        // compared.
        EXPECT_NE(reports[0].detail.find(path), std::string::npos);
        EXPECT_EQ(tvxtest::readFile(path), "10,Old,old.mod");
        sdbSelect(db, n);
        sdbRemoveRecord(db);
    }
    // The old record and the two speakers accepted above are left, and with no short record among
    // them the close can write.
    EXPECT_EQ(sdbSize(db), 3);
    rec.clear();
    sdbClose(db);
    EXPECT_TRUE(rec.codes().empty());
    db = sdbOpen(path.c_str(), 0);
    EXPECT_EQ(speakersOf(db), (std::vector<Speaker>{{10, "Old", "old.mod"}, {1, "A", "ab"}, {1, "", "a.mod"}}));
    sdbClose(db);
}

// A process that does not exist any more, and this one.
#if defined(_WIN32)
long long deadPid() {
    // CreateProcessW may write into its command line, so this has to be an array and not a pointer
    // to a literal.
    wchar_t command[] = L"cmd.exe /c exit 0";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
        return 0;
    // The PID counts as dead only once the process has ended, so wait before giving up the
    // handles. If no process could be started, 0 is returned and the caller's check on the PID
    // stops the test.
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return pi.dwProcessId;
}
long long ownPid() { return GetCurrentProcessId(); }
#else
long long deadPid() {
    pid_t child = ::fork();
    // _exit leaves without running the exit handlers or flushing the buffers copied from the
    // parent. The parent then has to reap the child, because an unreaped process still holds its
    // PID.
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}
long long ownPid() { return ::getpid(); }
#endif

// Opening for writing and saving remove the temporary files that killed
// saves of this database left: exactly ".NAME.save-PID-N" in its folder,
// for a PID that is no longer running, and nothing else.
TEST_F(SpeakerDbTest, StaleTemporaryFilesOfDeadSavesAreRemoved) {
    std::string path = write("1,A,a.mod\n", "db.db");
    fs::create_directory(dir.path() / "sub");
    const long long deadId = deadPid();
    ASSERT_GT(deadId, 0);
    const std::string dead = std::to_string(deadId);
    const std::string alive = std::to_string(ownPid());
    const std::vector<std::string> stale = {".db.db.save-" + dead + "-0", ".db.db.save-" + dead + "-17"};
    // Most of these differ from the pattern in a single detail, such as a letter for the number,
    // an ending, a leading zero or a missing dot, so a looser match would delete one of them.
    const std::vector<std::string> kept = {
        ".db.db.save-" + alive + "-3",        // a save that may be running
        ".db.db.save-" + dead + "-x",         // not the pattern
        ".db.db.save-" + dead + "-1.bak",
        ".db.db.save-" + dead + "-",
        ".db.db.save--1-1",
        ".db.db.save-0" + dead + "-1",
        "db.db.save-" + dead + "-1",
        ".other.db.save-" + dead + "-1",      // another database's
        "sub/.db.db.save-" + dead + "-1",     // another folder
    };
    // Run again before the save, because the opening has already removed the stale files and the
    // save needs its own to clear.
    auto plant = [&] {
        for (const auto &f : stale) tvxtest::writeFile(dir.file(f), "x");
        for (const auto &f : kept) tvxtest::writeFile(dir.file(f), "x");
    };
    auto check = [&](const char *when) {
        SCOPED_TRACE(when);
        for (const auto &f : stale) EXPECT_FALSE(fs::exists(dir.file(f))) << f;
        for (const auto &f : kept) EXPECT_TRUE(fs::exists(dir.file(f))) << f;
    };

    plant();
    SpeakerDb ro = sdbOpen(path.c_str(), 0);  // reading alone changes nothing
    sdbClose(ro);
    for (const auto &f : stale) EXPECT_TRUE(fs::exists(dir.file(f))) << f;
    SpeakerDb db = sdbOpen(path.c_str(), 1);
    ASSERT_NE(db, nullptr);
    check("open");
    plant();
    sdbSetSpeakerName(db, "B");
    sdbSave(db);
    check("save");
    sdbClose(db);
    EXPECT_EQ(tvxtest::readFile(path), "1,B,a.mod");
}

#if !defined(_WIN32)  // processes, permissions and folders of POSIX
// A save into a folder the process may not write to fails with code 4 and
// keeps the old file. Root writes anywhere, so the save runs in a child
// that gives up root first (in a folder under /tmp that it can reach).
int gChildLastCode = -1;

TEST(SpeakerDbSafety, SaveIntoReadOnlyFolderFailsAndKeepsTheOldFile) {
    // mkdtemp writes the chosen name over the X characters, so the template must be a writable
    // array.
    char tmpl[] = "/tmp/tvx-ro-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path top = tmpl;
    const fs::path folder = top / "ro";
    fs::create_directory(folder);
    const std::string path = (folder / "db.db").string();
    // The file is made writable for all and the folder for nobody, so that opening in mode 1
    // succeeds and the save is what fails. The top folder is opened up because mkdtemp creates it
    // for its owner alone, and the child could not pass through it under another user.
    tvxtest::writeFile(path, "1,A,a.mod");
    ::chmod(path.c_str(), 0666);
    ::chmod(folder.c_str(), 0555);
    ::chmod(top.c_str(), 0755);
    pid_t child = ::fork();
    if (child == 0) {
        // The group has to change first: after setuid the process no longer has the right to do
        // it. The child answers through exit codes, since a failed expectation in it would not
        // reach the parent.
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        // A lambda without captures converts to a plain function pointer, so the code it receives
        // has to go into a global.
        SetReportError([](int code, const char *, const char *, int) {
            gChildLastCode = code;
            return 0;
        });
        SpeakerDb db = sdbOpen(path.c_str(), 1);
        if (db == nullptr) ::_exit(4);
        sdbSetSpeakerName(db, "Changed");
        // Reset after opening, so that a code seen later can only come from the save.
        gChildLastCode = -1;
        const bool refused = sdbSave(db) == 0 && GetLastErrorReason() == std::generic_category().message(EACCES);
        // Copied before the close, which tries to save the unsaved name again and may report once
        // more. The value -2 makes the child fail if the save was not refused for the expected
        // reason.
        const int saveCode = refused ? gChildLastCode : -2;
        const bool kept = sdbGetSpeakerName(db) != nullptr && std::string(sdbGetSpeakerName(db)) == "Changed";
        sdbClose(db);
        ::_exit(saveCode == 4 && kept ? 0 : 5);
    }
    // Once the child has ended, the folder becomes writable again, because remove_all could not
    // delete the file inside it otherwise unless run by root.
    int status = 0;
    ::waitpid(child, &status, 0);
    ::chmod(folder.c_str(), 0755);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(tvxtest::readFile(path), "1,A,a.mod");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    fs::remove_all(top);
}

#endif

}  // namespace
