// The failure conventions shared by every module: a refusal that the
// interface makes without a report still leaves the thread's last error, an
// answer that merely finds nothing leaves it alone, and a result whose
// failure value is also a valid answer is told apart through it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "audiostream/audiostream.h"
#include "csv/csv.h"
#include "dsp/mfcc.h"
#include "dsp/preprocess.h"
#include "errors/errors.h"
#include "fvector/fvector.h"
#include "recognizer/recognizer.h"
#include "robust/robust.h"
#include "srdb/speakerdb.h"
#include "testutil.h"

namespace {

using tvxtest::ReportRecorder;
using tvxtest::TempDir;

// A database file of two records, opened read-only and read-write.
struct Databases {
    TempDir dir;
    SpeakerDb readOnly = nullptr, writable = nullptr;
    Databases() {
        tvxtest::writeFile(dir.file("v.db"), "1,anna,anna.mod,\n2,bert,bert.mod,");
        readOnly = sdbOpen(dir.file("v.db").c_str(), 0);
        writable = sdbOpen(dir.file("v.db").c_str(), 1);
    }
    ~Databases() {
        sdbCloseWithoutSave(readOnly);
        sdbCloseWithoutSave(writable);
    }
};

TEST(Conventions, RefusalsWithoutAReportLeaveTheLastError) {
    Databases dbs;
    ASSERT_TRUE(dbs.readOnly != nullptr && dbs.writable != nullptr);
    CsvLine *oneSlot = csvCreate(1);
    CsvLine *twoFields = csvParseLine("ab,cd", 6);
    ASSERT_TRUE(oneSlot != nullptr && twoFields != nullptr);
    char text[] = "ab,cd";
    char small[4];
    SpeakerDb empty = sdbOpen(dbs.dir.file("empty.db").c_str(), 2);
    ASSERT_NE(empty, nullptr);

    struct Case {
        const char *name;
        std::function<long()> call;  // the result, as a number
        long failure;                // the documented failure value
        int code;                    // the last error it leaves
    };
    const std::vector<Case> cases = {
        {"csvParseLineNoMem without a line", [&] { return long(csvParseLineNoMem(nullptr, text, 6)); }, 0,
         TVX_ERR_PARAM},
        {"csvParseLineNoMem with too few slots", [&] { return long(csvParseLineNoMem(oneSlot, text, 6)); }, 0,
         TVX_ERR_PARAM},
        {"csvWriteLine into a small buffer", [&] { return long(csvWriteLine(twoFields, small, 4)); }, 0,
         TVX_ERR_PARAM},
        {"csvWriteLine without a buffer", [&] { return long(csvWriteLine(twoFields, nullptr, 4)); }, 0,
         TVX_ERR_PARAM},
        {"asRead without a stream", [&] { return long(asRead(nullptr, small, 1)); }, -1, TVX_ERR_PARAM},
        {"asWrite without a stream", [&] { return long(asWrite(nullptr, nullptr, 0)); }, -1, TVX_ERR_PARAM},
        {"ppProcess without a chain", [&] { return long(ppProcess(nullptr, nullptr, nullptr, 0)); }, 0,
         TVX_ERR_PARAM},
        {"sdbSelect past the end", [&] { return long(sdbSelect(dbs.readOnly, 3)); }, 0, TVX_ERR_PARAM},
        {"sdbAddRecord read-only", [&] { return long(sdbAddRecord(dbs.readOnly, 3)); }, 0, TVX_ERR_PARAM},
        {"sdbRemoveRecord read-only", [&] { return long(sdbRemoveRecord(dbs.readOnly)); }, 0, TVX_ERR_PARAM},
        {"sdbRemoveRecord of no record", [&] { return long(sdbRemoveRecord(empty)); }, 0, TVX_ERR_PARAM},
        {"sdbAddSpeaker with a comma", [&] { return long(sdbAddSpeaker(dbs.writable, 3, "a,b", "x.mod")); }, 0,
         TVX_ERR_PARAM},
        {"sdbSetTextValue read-only", [&] { return long(sdbSetTextValue(dbs.readOnly, 2, "carl")); }, 0,
         TVX_ERR_PARAM},
        {"sdbSetTextValue past the fields", [&] { return long(sdbSetTextValue(dbs.writable, 9, "x")); }, 0,
         TVX_ERR_PARAM},
        {"sdbSave read-only", [&] { return long(sdbSave(dbs.readOnly)); }, 0, TVX_ERR_PARAM},
        {"sdbSaveAs", [&] { return long(sdbSaveAs(dbs.writable, "other.db")); }, 0, TVX_ERR_NOT_IMPLEMENTED},
        {"sdbRemoveSpeaker", [&] { return long(sdbRemoveSpeaker(dbs.writable, 1)); }, 0,
         TVX_ERR_NOT_IMPLEMENTED},
        {"rpDbGetProfile of no record", [&] { return long(rpDbGetProfile(empty)); }, 0, TVX_ERR_PARAM},
    };
    ReportRecorder rec;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ClearLastError();
        EXPECT_EQ(c.call(), c.failure);
        EXPECT_EQ(GetLastErrorCode(), c.code);
        EXPECT_STREQ(GetErrorString(GetLastErrorCode()), GetErrorString(c.code));
    }
    EXPECT_TRUE(rec.codes().empty()) << "a refusal called the hook";
    EXPECT_EQ(std::string(text), "ab,cd");  // a refused split changes nothing
    EXPECT_EQ(sdbSize(dbs.writable), 2);

    // The detail says what was refused.
    ClearLastError();
    sdbAddRecord(dbs.readOnly, 3);
    EXPECT_STREQ(GetLastErrorDetail(), "no database, or a read-only one");

    csvDestroy(oneSlot);
    csvDestroy(twoFields);
    sdbCloseWithoutSave(empty);
}

// Answers that find nothing are not failures, and neither is a successful
// call made of calls that answered so: the last error stays as it was.
TEST(Conventions, AnswersThatFindNothingLeaveTheLastErrorAlone) {
    Databases dbs;
    ASSERT_NE(dbs.readOnly, nullptr);
    CsvLine *line = csvCreate(2);
    char text[] = "a";
    PreprocessChain chain = ppCreate();
    MfccConfig cfg = mfccDefaultConfig();
    cfg.flags = MFCC_SPECTRUM_CHAIN | MFCC_VECTOR_CHAIN;  // flags without chains
    MfccProcessor mfcc = mfccCreate(&cfg);
    ASSERT_TRUE(line != nullptr && chain != nullptr && mfcc != nullptr);
    std::vector<double> frame(240, 100.0);
    for (size_t i = 0; i < frame.size(); i += 2) frame[i] = -100.0;

    ReportRecorder rec;
    ClearLastError();
    EXPECT_EQ(csvParseLineNoMem(line, text, 0), 0);  // no fields
    EXPECT_EQ(sdbSelect(dbs.readOnly, 2), 2);
    EXPECT_EQ(sdbSelectNext(dbs.readOnly), 0);       // no record after the last
    EXPECT_EQ(sdbGetTextValue(dbs.readOnly, 5), nullptr);
    EXPECT_EQ(sdbFindBadRecord(dbs.readOnly, nullptr), 0);
    EXPECT_EQ(rpDbGetProfile(dbs.readOnly), RP_PROFILE_CLASSIC);
    EXPECT_EQ(rpProfileFromName("loud"), 0);
    EXPECT_EQ(rpProfileName(99), nullptr);
    EXPECT_EQ(recProfileFromName("loud"), 0);
    EXPECT_EQ(ppProcess(chain, frame.data(), frame.data(), 240), 0);  // a chain of no steps
    double *v = mfccExtractVector(mfcc, frame.data(), 240);
    EXPECT_NE(v, nullptr);
    fvDestroy(v);
    EXPECT_EQ(GetLastErrorCode(), TVX_ERR_NONE);
    EXPECT_TRUE(rec.codes().empty());

    mfccDestroy(mfcc);
    ppDestroy(chain);
    csvDestroy(line);
}

// fvsRemoveVector's 0 is a count or a failure; fvsDeleteVector's results
// cannot be mistaken, and the last error tells fvsRemoveVector's apart.
TEST(Conventions, RemovingTheLastVectorIsNoFailure) {
    FVectorSet set = fvsCreate(0, 2);
    const double v[2] = {1.0, 2.0};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(fvsAddVectorCopy(set, v), i + 1);

    ReportRecorder rec;
    EXPECT_EQ(fvsDeleteVector(set, 2), 2);
    EXPECT_EQ(fvsDeleteVector(set, 3), -1);
    EXPECT_EQ(fvsDeleteVector(set, 0), -1);
    EXPECT_EQ(fvsDeleteVector(nullptr, 1), -1);
    EXPECT_EQ(rec.codes(), (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(fvsGetSize(set), 2);
    EXPECT_EQ(fvsDeleteVector(set, 1), 1);

    ClearLastError();
    EXPECT_EQ(fvsRemoveVector(set, 1), 0);  // the last vector: a count of 0
    EXPECT_EQ(GetLastErrorCode(), TVX_ERR_NONE);
    EXPECT_EQ(fvsRemoveVector(set, 1), 0);  // nothing left: a failure
    EXPECT_EQ(GetLastErrorCode(), TVX_ERR_PARAM);
    fvsDestroy(set);
}

}  // namespace
