// The recognizer module: databases with their files, enrollment, verdicts,
// live sessions and the failures a caller must be told of.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "cohort/cohinternal.h"
#include "cohort/cohort.h"
#include "recognizer/modelstore.h"
#include "recognizer/recognizer.h"
#include "robust/rpinternal.h"
#include "support/soundio.h"
#include "support/synthvoice.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace {

// Voices are numbered from 0 and speakers from 1: enrolled in order, voice v becomes speaker v +
// 1.
constexpr int kVoices = 5;

// Closes a database when its Db goes out of scope. A unique_ptr does not call its deleter for
// null, so the result of a failed recOpen or recCreate can be held in a Db and compared with
// nullptr.
struct DbCloser {
    void operator()(RecDbRec *db) const { recClose(db, 0); }
};
using Db = std::unique_ptr<RecDbRec, DbCloser>;

// Trains on the samples and adds the outcome under the name. Returns the 1-based position recAdd
// gives, or 0 when training or adding failed. That position is not the speaker's ID: the two part
// once a speaker has been removed. recAdd does not take over the trained object, so it is freed
// here whether or not the add succeeded.
int enroll(RecDb db, const std::string &name, const std::vector<double> &x, int rate = 8000) {
    RecTrained t = recTrain(db, x.data(), static_cast<int>(x.size()), rate);
    if (t == nullptr) return 0;
    const int at = recAdd(db, name.c_str(), t);
    recFreeTrained(t);
    return at;
}

// Five synthetic speakers enrolled into a robust database file.
class RecognizerTest : public ::testing::Test {
protected:
    // Runs before each test, so each starts from its own five speakers and may change them freely.
    // The database is closed again at the end of this method; the tests reach the speakers only
    // through the files it left behind.
    void SetUp() override {
        path = dir.file("voices.db");
        Db db(recCreate(path.c_str(), nullptr));
        ASSERT_NE(db, nullptr);
        for (int v = 0; v < kVoices; ++v) {
            // One speaker comes at 16 kHz: converted to the profile's rate.
            const int rate = v == 2 ? 16000 : 8000;
            ASSERT_EQ(enroll(db.get(), "voice" + std::to_string(v), tvxtest::syntheticVoice(v, 0, 12.0, rate), rate),
                      v + 1);
        }
    }
    tvxtest::TempDir dir;
    std::string path;
};

TEST_F(RecognizerTest, EnrollmentWritesModelsRecordsAndCalibrationThatReopen) {
    // The 21 characters end with the first letter of the fourth field, whose text "robust" marks
    // the profile of the record.
    EXPECT_EQ(tvxtest::readFile(path).substr(0, 21), "1,voice0,voice0.mod,r");
    for (int v = 0; v < kVoices; ++v) EXPECT_TRUE(fs::exists(dir.path() / ("voice" + std::to_string(v) + ".mod")));
    EXPECT_NE(tvxtest::readFile(path + ".cal").find("#tarvex-calibration 1"), std::string::npos);
    // No temporary model file stays behind.
    for (const auto &e : fs::directory_iterator(dir.path())) EXPECT_NE(e.path().extension(), ".new") << e.path();

    // No configuration is passed, so the robust profile checked below has to come from the records
    // themselves.
    Db db(recOpen(path.c_str(), REC_READ, nullptr));
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(recGetProfile(db.get()), REC_PROFILE_ROBUST);
    EXPECT_EQ(recGetSpeakerCount(db.get()), kVoices);
    EXPECT_EQ(recLoadModels(db.get(), 1), kVoices);
    RecSpeaker s{};
    ASSERT_EQ(recGetSpeaker(db.get(), 3, &s), 1);
    EXPECT_EQ(s.id, 3);
    EXPECT_STREQ(s.name, "voice2");
    EXPECT_STREQ(s.modelPath, "voice2.mod");
    // modelPath is the text as the record holds it, relative to the database; modelFile is
    // resolved against the database's directory. Comparing as fs::path keeps differing separators
    // from mattering.
    EXPECT_EQ(fs::path(s.modelFile), dir.path() / "voice2.mod");
    EXPECT_EQ(recFindSpeaker(db.get(), "voice4"), 5);
    // Positions start at 1, which leaves 0 free to mean that the name is unknown.
    EXPECT_EQ(recFindSpeaker(db.get(), "nobody"), 0);
}

// The application edits the records it attached; the module reads them again
// only when they changed, and never misses an edit.
TEST_F(RecognizerTest, AnAttachedDatabaseSeesEveryEditOfItsOwner) {
    // The test opens the records itself and stays their owner; recAttach only works on them. The
    // edits below go through sdb, and the recognizer is not told of them.
    SpeakerDb sdb = sdbOpen(path.c_str(), 1);
    ASSERT_NE(sdb, nullptr);
    Db db(recAttach(sdb, path.c_str(), nullptr));
    ASSERT_NE(db, nullptr);
    RecSpeaker s{};
    ASSERT_EQ(recGetSpeaker(db.get(), 3, &s), 1);
    EXPECT_STREQ(s.name, "voice2");

    sdbSelect(sdb, 3);
    ASSERT_EQ(sdbSetSpeakerName(sdb, "Carol"), 1);
    ASSERT_EQ(recGetSpeaker(db.get(), 3, &s), 1);
    EXPECT_STREQ(s.name, "Carol");
    EXPECT_EQ(recFindSpeaker(db.get(), "Carol"), 3);

    // The new record gets text only in its first field, and "x" is no speaker ID. One such record
    // makes the whole list unusable: the count becomes -1 with a format error, not 5 or 6. The
    // failure does not stick, as removing the record brings the count back to five.
    ASSERT_NE(sdbAddRecord(sdb, 3), 0);
    ASSERT_EQ(sdbSetTextValue(sdb, 1, "x"), 1);
    EXPECT_EQ(recGetSpeakerCount(db.get()), -1);
    EXPECT_EQ(GetLastErrorCode(), TVX_ERR_FILE_FORMAT);
    ASSERT_EQ(sdbRemoveRecord(sdb), 1);
    EXPECT_EQ(recGetSpeakerCount(db.get()), kVoices);

    const std::vector<double> x = tvxtest::syntheticVoice(2, 5, 5.0, 8000);
    RecResult *r = recIdentify(db.get(), x.data(), static_cast<int>(x.size()), 8000);
    ASSERT_NE(r, nullptr);
    // Voice 2 is speaker 3, renamed above: the new name reaches the scores while the model
    // enrolled under the old one goes on being used.
    EXPECT_STREQ(r->scores[0].name, "Carol");
    recFreeResult(r);
    // The recognizer goes first, since it works on the records of sdb. Closing it leaves sdb open,
    // so the owner still has to close it, here without writing the edits to the file.
    db.reset();
    sdbCloseWithoutSave(sdb);
}

TEST_F(RecognizerTest, EachVoiceIsNamedAcceptedAndVerifiedFromSamplesAndFiles) {
    Db db(recOpen(path.c_str(), REC_READ, nullptr));
    ASSERT_NE(db, nullptr);
    for (int v = 0; v < kVoices; ++v) {
        SCOPED_TRACE(v);
        // On the 16-bit grid, as a file holds it.
        std::vector<double> x = tvxtest::syntheticVoice(v, 3, 4.0);
        for (double &s : x) s = std::round(s);
        RecResult *r = recIdentify(db.get(), x.data(), static_cast<int>(x.size()), 8000);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->count, kVoices);
        EXPECT_EQ(r->scores[0].speaker, v + 1);
        EXPECT_EQ(r->scores[0].name, "voice" + std::to_string(v));
        EXPECT_EQ(r->normalised, 1);
        EXPECT_EQ(r->claimed, -1);
        EXPECT_NEAR(r->seconds, 4.0, 1e-9);
        EXPECT_EQ(r->accepted, r->scores[0].score <= r->threshold ? 1 : 0);

        // The same sound from a file gives the same scores.
        const std::string wav = dir.file("test" + std::to_string(v) + ".wav");
        ASSERT_TRUE(tvxtest::writeWav(wav, x, 8000));
        RecResult *f = recIdentifyFile(db.get(), wav.c_str());
        ASSERT_NE(f, nullptr);
        for (int k = 0; k < r->count; ++k) {
            EXPECT_EQ(f->scores[k].speaker, r->scores[k].speaker);
            EXPECT_NEAR(f->scores[k].raw, r->scores[k].raw, 1e-6 * r->scores[k].raw);
        }
        recFreeResult(f);

        // Verification of the claim for the right and for a wrong speaker.
        RecResult *own = recVerify(db.get(), v + 1, x.data(), static_cast<int>(x.size()), 8000);
        ASSERT_NE(own, nullptr);
        ASSERT_GE(own->claimed, 0);
        EXPECT_EQ(own->scores[own->claimed].speaker, v + 1);
        EXPECT_EQ(own->accepted, own->scores[own->claimed].score <= own->threshold ? 1 : 0);
        const int other = (v + 1) % kVoices + 1;
        RecResult *wrong = recVerify(db.get(), other, x.data(), static_cast<int>(x.size()), 8000);
        ASSERT_NE(wrong, nullptr);
        EXPECT_GT(wrong->scores[wrong->claimed].score, own->scores[own->claimed].score);
        recFreeResult(own);
        recFreeResult(wrong);
        recFreeResult(r);
    }
}

TEST_F(RecognizerTest, PlainModelsBesideTheModelsRankTheClosestSpeakers) {
    Db db(recOpen(path.c_str(), REC_WRITE, nullptr));
    ASSERT_NE(db, nullptr);
    // Each speaker's plain model is a model file of the profile without
    // normalisation over 250-3500 Hz beside its model.
    RpConfig pc = rpDefaultConfig();
    pc.normalisation = RP_NORM_NONE;
    pc.lowHz = 250.0;
    pc.highHz = 3500.0;
    RpProfile plain = rpCreate(&pc);
    ASSERT_NE(plain, nullptr);
    RpProfile robust = rpCreate(nullptr);
    std::vector<RpModel> models, robustModels;
    std::vector<std::string> plainFiles;
    for (int n = 1; n <= kVoices; ++n) {
        RecSpeaker s{};
        ASSERT_EQ(recGetSpeaker(db.get(), n, &s), 1);
        plainFiles.push_back(std::string(s.modelFile) + ".plain");
        models.push_back(rpLoadModel(plain, plainFiles.back().c_str()));
        ASSERT_NE(models.back(), nullptr) << plainFiles.back();
        robustModels.push_back(rpLoadModel(robust, s.modelFile));
        ASSERT_NE(robustModels.back(), nullptr);
    }
    // The closest speakers are ranked by ln raw + ln plain distortion, with
    // a fifth from both codebooks' frame statistics (the verdict is on the
    // cohort's scale, which computes them).
    int reordered = 0;
    for (int v = 0; v < kVoices; ++v) {
        SCOPED_TRACE(v);
        const std::vector<double> x = tvxtest::syntheticVoice(v, 3, 4.0);
        RecResult *r = recIdentify(db.get(), x.data(), static_cast<int>(x.size()), 8000);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(r->count, kVoices);
        std::vector<double> raw(kVoices), plainScores(kVoices);
        for (int k = 0; k < r->count; ++k) raw[static_cast<size_t>(r->scores[k].speaker - 1)] = r->scores[k].raw;
        std::vector<double> logs(kVoices), plainLogs(kVoices);
        FVectorSet f = rpExtract(plain, x.data(), static_cast<int>(x.size()));
        ASSERT_EQ(rpScoreModels(plain, models.data(), kVoices, f, plainScores.data()), kVoices);
        ASSERT_EQ(rpScoreModelsLog(plain, models.data(), kVoices, f, plainLogs.data()), kVoices);
        fvsDestroy(f);
        f = rpExtract(robust, x.data(), static_cast<int>(x.size()));
        ASSERT_EQ(rpScoreModelsLog(robust, robustModels.data(), kVoices, f, logs.data()), kVoices);
        fvsDestroy(f);
        ASSERT_EQ(r->plain, 1);
        std::vector<double> both(kVoices);
        for (int i = 0; i < kVoices; ++i)
            both[i] = 0.8 * (std::log(raw[i]) + std::log(plainScores[i])) +
                      0.2 * std::log(10.0) / 10.0 * (logs[i] + plainLogs[i]);
        std::vector<size_t> byRaw(kVoices), expected(kVoices), got;
        for (int i = 0; i < kVoices; ++i) byRaw[i] = expected[i] = static_cast<size_t>(i);
        std::stable_sort(byRaw.begin(), byRaw.end(), [&](size_t a, size_t b) { return raw[a] < raw[b]; });
        std::stable_sort(expected.begin(), expected.end(), [&](size_t a, size_t b) { return both[a] < both[b]; });
        for (int k = 0; k < r->count; ++k) got.push_back(static_cast<size_t>(r->scores[k].speaker - 1));
        EXPECT_EQ(got, expected);
        reordered += expected != byRaw;
        recFreeResult(r);
    }
    EXPECT_GT(reordered, 0);  // the plain models changed some ranking here
    for (RpModel m : models) rpDestroyModel(m);
    for (RpModel m : robustModels) rpDestroyModel(m);
    rpDestroy(plain);
    rpDestroy(robust);

    // Removing a speaker with its model takes the plain model along.
    ASSERT_EQ(recRemove(db.get(), 1, 1), 1);
    EXPECT_FALSE(fs::exists(plainFiles[0]));
    // Speakers enrolled without plain models (as by earlier versions, or
    // with plainModels 0) are ranked by raw score.
    RecConfig c = recDefaultConfig();
    c.plainModels = 0;
    Db other(recCreate(dir.file("noplain.db").c_str(), &c));
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(enroll(other.get(), "voice0", tvxtest::syntheticVoice(0, 0, 12.0)), 1);
    RecSpeaker s{};
    ASSERT_EQ(recGetSpeaker(other.get(), 1, &s), 1);
    EXPECT_TRUE(fs::exists(s.modelFile));
    EXPECT_FALSE(fs::exists(std::string(s.modelFile) + ".plain"));
    // Plain model files left over from earlier models of the name (older
    // than the model files by more than a minute) are not used, nor are
    // missing ones: the speakers are ranked by raw score.
    for (bool stale : {true, false}) {
        SCOPED_TRACE(stale ? "stale plain models" : "no plain models");
        for (size_t n = 1; n < plainFiles.size(); ++n) {
            if (!stale) {
                fs::remove(plainFiles[n]);
                continue;
            }
            const std::string model = plainFiles[n].substr(0, plainFiles[n].size() - 6);
            fs::last_write_time(plainFiles[n], fs::last_write_time(model) - std::chrono::minutes(2));
        }
        Db old(recOpen(path.c_str(), REC_READ, nullptr));
        ASSERT_NE(old, nullptr);
        for (int v = 1; v < kVoices; ++v) {
            const std::vector<double> x = tvxtest::syntheticVoice(v, 3, 4.0);
            RecResult *r = recIdentify(old.get(), x.data(), static_cast<int>(x.size()), 8000);
            ASSERT_NE(r, nullptr);
            for (int k = 1; k < r->count; ++k) EXPECT_LE(r->scores[k - 1].raw, r->scores[k].raw);
            recFreeResult(r);
        }
    }
}

TEST_F(RecognizerTest, ThresholdsCanBeSetAndRecalibrated) {
    Db db(recOpen(path.c_str(), REC_WRITE, nullptr));
    ASSERT_NE(db, nullptr);
    int calibrated = -1;
    const double initial = recGetThreshold(db.get(), REC_IDENTIFY, &calibrated);
    EXPECT_TRUE(std::isfinite(initial));
    ASSERT_EQ(recSetThreshold(db.get(), REC_IDENTIFY, 1e9), 1);
    EXPECT_EQ(recGetThreshold(db.get(), REC_IDENTIFY, &calibrated), 1e9);
    EXPECT_EQ(calibrated, 0);
    const std::vector<double> x = tvxtest::syntheticVoice(1, 3, 3.0);
    RecResult *r = recIdentify(db.get(), x.data(), static_cast<int>(x.size()), 8000);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->accepted, 1);
    EXPECT_EQ(r->threshold, 1e9);
    recFreeResult(r);
    EXPECT_EQ(recSetThreshold(db.get(), REC_VERIFY, NAN), 0);
    EXPECT_EQ(recSetThreshold(db.get(), 7, 0.0), 0);
    ASSERT_EQ(recRecalibrate(db.get()), 1);
    EXPECT_EQ(recGetThreshold(db.get(), REC_IDENTIFY, nullptr), initial);
    EXPECT_EQ(recGetScale(nullptr), 0);
    EXPECT_EQ(GetLastErrorCode(), TVX_ERR_PARAM);
}

TEST_F(RecognizerTest, RemovingASpeakerSavesAndForgetsItsTrials) {
    Db db(recOpen(path.c_str(), REC_WRITE, nullptr));
    ASSERT_NE(db, nullptr);
    const std::string model = (dir.path() / "voice1.mod").string();
    // With 1 as the last argument the speaker's model file goes along with the record, and the
    // changes reach the disk while the database is still open, as the reads below rely on.
    ASSERT_EQ(recRemove(db.get(), 2, 1), 1);
    EXPECT_FALSE(fs::exists(model));
    EXPECT_EQ(tvxtest::readFile(path).find("voice1"), std::string::npos);
    // The comma before and the line end after the name tie the search to a whole last field, so
    // that a longer name containing voice1 would not count.
    EXPECT_EQ(tvxtest::readFile(path + ".cal").find(",voice1\n"), std::string::npos);
    EXPECT_EQ(recGetSpeakerCount(db.get()), kVoices - 1);
    // The freed name can be enrolled again, under the next ID.
    ASSERT_EQ(enroll(db.get(), "voice1", tvxtest::syntheticVoice(1, 0, 12.0)), kVoices);
    RecSpeaker s{};
    recGetSpeaker(db.get(), kVoices, &s);
    // Position and ID part here. Four speakers were left, so the new one stands at position 5, but
    // the highest ID in use was 5 and the freed 2 is not given out again, so its ID is 6.
    EXPECT_EQ(s.id, kVoices + 1);
}

TEST_F(RecognizerTest, RefusalsAreReportedAndLeaveTheFilesAsTheyWere) {
    Db db(recOpen(path.c_str(), REC_WRITE, nullptr));
    ASSERT_NE(db, nullptr);
    const std::string before = tvxtest::readFile(path);
    const std::vector<double> x = tvxtest::syntheticVoice(0, 1, 12.0);
    // Trained once and offered to recAdd again and again below. A refused add leaves the trained
    // object usable, and it stays the test's to free.
    RecTrained t = recTrain(db.get(), x.data(), static_cast<int>(x.size()), 8000);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(recTrainedEnough(t), 1);
    EXPECT_NEAR(recTrainedSeconds(t), 12.0, 1e-9);
    tvxtest::ReportRecorder rec;
    struct Case {
        const char *name;
        const char *detail;
    } refused[] = {{"voice3", "speaker voice3 is already enrolled"},
                   {"Smith, John", "cannot hold an empty name, a comma or a line break"},
                   {"", "cannot hold an empty name"}};
    for (const Case &c : refused) {
        // The last error outlives the call that set it. Without clearing it, a refusal that
        // reported nothing would pass on the error of the case before.
        ClearLastError();
        EXPECT_EQ(recAdd(db.get(), c.name, t), 0) << c.name;
        EXPECT_EQ(GetLastErrorCode(), TVX_ERR_PARAM) << c.name;
        EXPECT_NE(std::string(GetLastErrorDetail()).find(c.detail), std::string::npos) << GetLastErrorDetail();
    }
    // A model file that cannot be written: nothing is added.
    fs::create_directory(dir.path() / "voice5.mod.new");
    ClearLastError();
    // The directory just made has the name under which the model is first written, so opening that
    // file fails. The model is written before the record is added, which is why the speaker count
    // and the database file are still as they were.
    EXPECT_EQ(recAdd(db.get(), "voice5", t), 0);
    EXPECT_EQ(GetLastErrorCode(), TVX_ERR_OPEN_FILE);
    EXPECT_EQ(recGetSpeakerCount(db.get()), kVoices);
    EXPECT_EQ(tvxtest::readFile(path), before);
    recFreeTrained(t);

    // Too little sound to score, and too little to enroll.
    const std::vector<double> blip = tvxtest::syntheticVoice(0, 2, 0.1);
    ClearLastError();
    EXPECT_EQ(recIdentify(db.get(), blip.data(), static_cast<int>(blip.size()), 8000), nullptr);
    EXPECT_NE(std::string(GetLastErrorDetail()).find("too short to score"), std::string::npos);
    // No clearing is needed before this call: its detail text differs from the one just checked,
    // so a stale message would fail the comparison below.
    EXPECT_EQ(recTrain(db.get(), blip.data(), static_cast<int>(blip.size()), 8000), nullptr);
    EXPECT_STREQ(GetLastErrorDetail(), "too little speech to enroll");

    // A read-only database refuses changes.
    Db ro(recOpen(path.c_str(), REC_READ, nullptr));
    // Training only computes a model and changes no database, so a read-only one allows it. The
    // refusal comes at recAdd, and recRemove is refused in the same way.
    RecTrained again = recTrain(ro.get(), x.data(), static_cast<int>(x.size()), 8000);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(recAdd(ro.get(), "voice9", again), 0);
    EXPECT_EQ(recRemove(ro.get(), 1, 0), 0);
    recFreeTrained(again);
    EXPECT_EQ(tvxtest::readFile(path), before);
}

// Each case writes a file, tries to open it and checks the error code and a part of the detail
// text, which names the file, the record or the rule that was broken. The second part covers files
// that are missing, already there, or usable without their models.
TEST(RecognizerFiles, WhatIsNotAUsableDatabaseIsRefusedWithItsReason) {
    tvxtest::TempDir dir;
    tvxtest::ReportRecorder rec;
    struct Case {
        const char *file, *content;
        int code;
        const char *detail;
    } cases[] = {
        {"notes.txt", "milk,eggs,bread\nbutter and cheese\n", TVX_ERR_FILE_FORMAT,
         "notes.txt: not a speaker database: record 1 does not start with a speaker ID"},
        {"short.db", "1,a,a.mod\n12,abcdef\n", TVX_ERR_FILE_FORMAT, "record 2 has no model path"},
        {"mixed.db", "1,A,a.mod,\n2,B,b.mod,robust\n", TVX_ERR_FILE_FORMAT,
         "mixes the classic and the robust profile"},
        {"badcal.db", "1,A,a.mod,robust\n", TVX_ERR_FILE_FORMAT, "badcal.db.cal: not a calibration file"},
    };
    // The records of badcal.db are well formed; only the calibration file beside it is wrong. It
    // must exist before the loop opens the database, since a damaged calibration is a reason to
    // refuse the whole database.
    tvxtest::writeFile(dir.file("badcal.db.cal"), "hello\n");
    for (const Case &c : cases) {
        tvxtest::writeFile(dir.file(c.file), c.content);
        ClearLastError();
        EXPECT_EQ(recOpen(dir.file(c.file).c_str(), REC_READ, nullptr), nullptr) << c.file;
        EXPECT_EQ(GetLastErrorCode(), c.code) << c.file;
        EXPECT_NE(std::string(GetLastErrorDetail()).find(c.detail), std::string::npos) << GetLastErrorDetail();
        // A refused file may belong to something else entirely, like the shopping list above, so
        // it has to keep its content to the byte.
        EXPECT_EQ(tvxtest::readFile(dir.file(c.file)), c.content);
    }
    ClearLastError();
    EXPECT_EQ(recOpen(dir.file("none.db").c_str(), REC_READ, nullptr), nullptr);
    EXPECT_EQ(GetLastErrorCode(), TVX_ERR_OPEN_FILE);
    // notes.txt is still there from the first case. recCreate does not overwrite an existing file,
    // whatever it holds.
    EXPECT_EQ(recCreate(dir.file("notes.txt").c_str(), nullptr), nullptr);
    EXPECT_NE(std::string(GetLastErrorDetail()).find("already exists"), std::string::npos);

    // Any fourth-field text but "robust" is classic, as older files carry it.
    tvxtest::writeFile(dir.file("old.db"), "1,A,a.mod,friend of B\n2,B,b.mod,\n");
    Db old(recOpen(dir.file("old.db").c_str(), REC_READ, nullptr));
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(recGetProfile(old.get()), REC_PROFILE_CLASSIC);
    // Its missing models are named.
    ClearLastError();
    // The second argument decides what a missing model means: with 1 the load fails with -1 and
    // names the speaker, with 0 the speaker is passed over and the number of models loaded is
    // returned, here 0.
    EXPECT_EQ(recLoadModels(old.get(), 1), -1);
    EXPECT_NE(std::string(GetLastErrorDetail()).find("a.mod: model file of speaker A is missing"), std::string::npos);
    EXPECT_EQ(recLoadModels(old.get(), 0), 0);
    const std::vector<double> x = tvxtest::syntheticVoice(0, 1, 3.0);
    // Opening and the lenient load both succeeded, so it is the identification that has to refuse
    // a database in which nobody can be scored.
    EXPECT_EQ(recIdentify(old.get(), x.data(), static_cast<int>(x.size()), 8000), nullptr);
    EXPECT_NE(std::string(GetLastErrorDetail()).find("no speaker with a model"), std::string::npos);
}

TEST(RecognizerClassic, RecordsAndModelsKeepTheClassicFormats) {
    tvxtest::TempDir dir;
    RecConfig c = recDefaultConfig();
    c.profile = REC_PROFILE_CLASSIC;
    const std::string path = dir.file("classic.db");
    Db db(recCreate(path.c_str(), &c));
    ASSERT_NE(db, nullptr);
    for (int v = 0; v < 3; ++v) ASSERT_EQ(enroll(db.get(), std::string("c").append(std::to_string(v)), tvxtest::syntheticVoice(v, 0, 8.0)), v + 1);
    EXPECT_EQ(tvxtest::readFile(path), tvxtest::withSystemLineEnds("1,c0,c0.mod,\n2,c1,c1.mod,\n3,c2,c2.mod,"));
    // A classic model file: one codeword of 12 values per line.
    const std::string model = tvxtest::readFile(dir.file("c0.mod"));
    EXPECT_EQ(std::count(model.begin(), model.end(), '\n'), 64);
    const std::vector<double> x = tvxtest::syntheticVoice(1, 2, 3.0);
    RecResult *r = recIdentify(db.get(), x.data(), static_cast<int>(x.size()), 8000);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->scores[0].name, std::string("c1"));
    recFreeResult(r);
}

TEST(RecognizerMemory, BenchmarkProfilesLiveInMemoryOnly) {
    RecConfig c = recDefaultConfig();
    c.profile = REC_PROFILE_BASELINE;
    // This profile cannot be kept in a file, so a path is refused. A null path asks for a database
    // in memory, which then has no speaker records to hand out.
    EXPECT_EQ(recCreate("/tmp/never.db", &c), nullptr);
    Db db(recCreate(nullptr, &c));
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(recGetSpeakerDb(db.get()), nullptr);
    EXPECT_EQ(enroll(db.get(), "only", tvxtest::syntheticVoice(3, 0, 8.0)), 1);
    // One speaker: the closest is named, without a verdict.
    const std::vector<double> x = tvxtest::syntheticVoice(3, 1, 3.0);
    RecResult *r = recIdentify(db.get(), x.data(), static_cast<int>(x.size()), 8000);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->count, 1);
    // A lone speaker has no rivals to be normalised against here. The raw distance is passed on as
    // the score, and accepted stays 0 because an unnormalised score cannot be judged by the
    // threshold.
    EXPECT_EQ(r->normalised, 0);
    EXPECT_EQ(r->accepted, 0);
    EXPECT_EQ(r->scores[0].score, r->scores[0].raw);
    recFreeResult(r);
    EXPECT_EQ(recRemove(db.get(), 1, 0), 1);
    EXPECT_EQ(recGetSpeakerCount(db.get()), 0);
}

TEST_F(RecognizerTest, LiveSessionsFollowTheSpeakerAndReset) {
    Db db(recOpen(path.c_str(), REC_READ, nullptr));
    ASSERT_NE(db, nullptr);
    RecLive live = recLiveCreate(db.get());
    ASSERT_NE(live, nullptr);
    // A session that has heard nothing has no result. The same null comes back after the reset
    // below.
    EXPECT_EQ(recLiveResult(live), nullptr);
    const std::vector<double> x = tvxtest::syntheticVoice(3, 4, 6.0);
    // Feeds whole blocks of 1600 samples, 0.2 s at 8 kHz, so 6 s make 30 blocks; a shorter rest
    // would be left out. A negative return is a failure, while 0 is allowed: a block need not
    // bring new scores.
    for (size_t p = 0; p + 1600 <= x.size(); p += 1600) ASSERT_GE(recLiveFeed(live, x.data() + p, 1600), 0);
    RecResult *r = recLiveResult(live);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->scores[0].name, std::string("voice3"));
    recFreeResult(r);
    recLiveReset(live);
    EXPECT_EQ(recLiveResult(live), nullptr);
    // The session works on the database, so it is destroyed before db closes at the end of the
    // scope.
    recLiveDestroy(live);
}

// When another speaker starts, the ranking follows within about two seconds,
// not once that speaker has filled most of the window: the older speech is
// forgotten as the other speaker's.
TEST_F(RecognizerTest, LiveSessionsRankByThePlainModelsToo) {
    // The same blocks through a session that ranks with the plain models and
    // one that does not: both name the speaker; only the first departs from
    // the order of raw scores, and only where the plain models reorder.
    RecConfig without = recDefaultConfig();
    without.plainModels = 0;
    Db withPlain(recOpen(path.c_str(), REC_READ, nullptr)), rawOnly(recOpen(path.c_str(), REC_READ, &without));
    ASSERT_TRUE(withPlain && rawOnly);
    int reordered = 0;
    for (int v = 0; v < kVoices; ++v) {
        SCOPED_TRACE(v);
        RecLive a = recLiveCreate(withPlain.get()), b = recLiveCreate(rawOnly.get());
        ASSERT_TRUE(a && b);
        const std::vector<double> x = tvxtest::syntheticVoice(v, 4, 4.0);
        for (size_t p = 0; p + 1600 <= x.size(); p += 1600) {
            ASSERT_GE(recLiveFeed(a, x.data() + p, 1600), 0);
            ASSERT_GE(recLiveFeed(b, x.data() + p, 1600), 0);
            RecResult *ra = recLiveResult(a), *rb = recLiveResult(b);
            if (ra == nullptr || rb == nullptr) {
                EXPECT_EQ(ra == nullptr, rb == nullptr);
                recFreeResult(ra);
                recFreeResult(rb);
                continue;
            }
            ASSERT_EQ(ra->count, rb->count);
            bool rawOrder = true;
            for (int k = 1; k < ra->count; ++k) {
                rawOrder = rawOrder && ra->scores[k - 1].raw <= ra->scores[k].raw;
                EXPECT_LE(rb->scores[k - 1].raw, rb->scores[k].raw);
            }
            reordered += !rawOrder;
            recFreeResult(ra);
            recFreeResult(rb);
        }
        RecResult *ra = recLiveResult(a);
        ASSERT_NE(ra, nullptr);
        EXPECT_EQ(ra->scores[0].speaker, v + 1);
        recFreeResult(ra);
        recLiveDestroy(a);
        recLiveDestroy(b);
    }
    EXPECT_GT(reordered, 0);
}

// When another speaker starts, the ranking follows within about two seconds,
// not once that speaker has filled most of the window: the older speech is
// forgotten as the other speaker's.
TEST_F(RecognizerTest, LiveSessionsFollowANewSpeakerWithinTwoSeconds) {
    Db db(recOpen(path.c_str(), REC_READ, nullptr));
    ASSERT_NE(db, nullptr);
    RecLive live = recLiveCreate(db.get());
    ASSERT_NE(live, nullptr);
    const int block = 1600;  // 0.2 s
    const std::vector<double> a = tvxtest::syntheticVoice(3, 4, 8.0), b = tvxtest::syntheticVoice(1, 4, 2.0);
    for (size_t p = 0; p + block <= a.size(); p += block) ASSERT_GE(recLiveFeed(live, a.data() + p, block), 0);
    RecResult *r = recLiveResult(live);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->scores[0].name, std::string("voice3"));
    // Taken before the result is freed, as the measure for how much of the first speaker is still
    // in the window later on.
    const int framesOfA = r->frames;
    recFreeResult(r);
    for (size_t p = 0; p + block <= b.size(); p += block) ASSERT_GE(recLiveFeed(live, b.data() + p, block), 0);
    r = recLiveResult(live);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->scores[0].name, std::string("voice1"));
    // The first speaker had 8 s and the second 2 s, so about a quarter of the frames remain if
    // only the new speech counts. A window that kept the old speech would hold at least as many
    // frames as before and fail this check, even with the right name on top.
    EXPECT_LT(r->frames, framesOfA / 2) << "the first speaker's speech is still scored";
    recFreeResult(r);
    recLiveDestroy(live);
}

TEST(RecognizerLive, ClassicScoresAreRunningMeansOfTheBlocks) {
    tvxtest::TempDir dir;
    RecConfig c = recDefaultConfig();
    c.profile = REC_PROFILE_CLASSIC;
    c.minTestFrames = 1;  // a block's 9 vectors may be identified alone
    Db db(recCreate(dir.file("c.db").c_str(), &c));
    ASSERT_NE(db, nullptr);
    for (int v = 0; v < 3; ++v) ASSERT_NE(enroll(db.get(), std::string("c").append(std::to_string(v)), tvxtest::syntheticVoice(v, 0, 8.0)), 0);
    RecLive live = recLiveCreate(db.get());
    ASSERT_NE(live, nullptr);
    const std::vector<double> x = tvxtest::syntheticVoice(2, 3, 0.4);
    // Each block alone, identified as a test of its own, gives its scores.
    std::vector<double> sum(3, 0.0);
    for (int b = 0; b < 2; ++b) {
        ASSERT_EQ(recLiveFeed(live, x.data() + 1600 * b, 1600), 1);
        RecResult *one = recIdentify(db.get(), x.data() + 1600 * b, 1600, 8000);
        ASSERT_NE(one, nullptr);
        EXPECT_EQ(one->frames, 9);
        for (int k = 0; k < one->count; ++k) sum[one->scores[k].speaker - 1] += one->scores[k].raw;
        recFreeResult(one);
    }
    RecResult *r = recLiveResult(live);
    ASSERT_NE(r, nullptr);
    for (int k = 0; k < r->count; ++k) EXPECT_NEAR(r->scores[k].raw, sum[r->scores[k].speaker - 1] / 2, 1e-9);
    recFreeResult(r);
    recLiveDestroy(live);
}

// Ten speakers in a database file (voices v and v + 6 share pitch and
// formants: close pairs), opened with the search and store settings a test
// asks for.
class LargeSearchTest : public ::testing::Test {
protected:
    static constexpr int kSpeakers = 10;
    static void SetUpTestSuite() {
        dir = new tvxtest::TempDir;
        RecConfig c = recDefaultConfig();
        c.calibrate = 0;
        c.modelStore = 0;
        Db db(recCreate(dir->file("many.db").c_str(), &c));
        ASSERT_NE(db, nullptr);
        for (int v = 0; v < kSpeakers; ++v) {
            std::string name = "s";
            name += std::to_string(v);
            ASSERT_EQ(enroll(db.get(), name, tvxtest::syntheticVoice(v, 0, 10.0)), v + 1);
        }
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    static std::string dbPath() { return dir->file("many.db"); }
    static std::string storePath() { return dbPath() + ".models"; }
    static Db open(int shortlist, int modelStore = 0) {
        RecConfig c = recDefaultConfig();
        c.shortlist = shortlist;
        c.modelStore = modelStore;
        // Ranked by raw score: the plain models re-rank the closest 16,
        // more than this shortlist of 8 holds.
        c.plainModels = 0;
        return Db(recOpen(dbPath().c_str(), REC_READ, &c));
    }
    static std::vector<double> test(int v) { return tvxtest::syntheticVoice(v, 3, 4.0); }
    static RecResult *identify(RecDb db, const std::vector<double> &x) {
        return recIdentify(db, x.data(), static_cast<int>(x.size()), 8000);
    }
    static const RecScore *find(const RecResult *r, int speaker) {
        for (int k = 0; k < r->count; ++k)
            if (r->scores[k].speaker == speaker) return &r->scores[k];
        return nullptr;
    }
    // The first `ranks` speakers of `part` are those of `whole`, and every
    // speaker of `part` has the very raw and normalised scores it has in
    // `whole`; so has the verdict.
    static void expectSameScores(const RecResult *whole, const RecResult *part, int ranks) {
        ASSERT_LE(part->count, whole->count);
        ASSERT_GE(part->count, ranks);
        for (int k = 0; k < ranks; ++k) EXPECT_EQ(part->scores[k].speaker, whole->scores[k].speaker) << k;
        for (int k = 0; k < part->count; ++k) {
            const RecScore *same = find(whole, part->scores[k].speaker);
            ASSERT_NE(same, nullptr);
            EXPECT_EQ(part->scores[k].raw, same->raw) << k;
            EXPECT_EQ(part->scores[k].score, same->score) << k;
        }
        EXPECT_EQ(part->normalised, whole->normalised);
        EXPECT_EQ(part->accepted, whole->accepted);
    }
    static tvxtest::TempDir *dir;
};
tvxtest::TempDir *LargeSearchTest::dir = nullptr;

TEST_F(LargeSearchTest, AGenerousShortlistGivesTheExhaustiveResults) {
    Db exhaustive = open(0), shortlist = open(8);
    ASSERT_TRUE(exhaustive && shortlist);
    for (int v = 0; v < 6; ++v) {
        SCOPED_TRACE(v);
        const std::vector<double> x = test(v);
        RecResult *a = identify(exhaustive.get(), x), *b = identify(shortlist.get(), x);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->shortlisted, 0);
        EXPECT_EQ(a->searched, kSpeakers);
        EXPECT_EQ(a->count, kSpeakers);
        EXPECT_EQ(b->shortlisted, 1);
        // searched counts the speakers considered, all ten even with a shortlist; count is the
        // number that were scored and listed.
        EXPECT_EQ(b->searched, kSpeakers);
        EXPECT_EQ(b->count, 8);
        // Only the first six of eight ranks must agree. Near the end of the list the quick pass
        // may keep another candidate than the full search would, but the scores of those it keeps
        // are still compared, down to the last.
        expectSameScores(a, b, 6);

        // A claimed speaker left out of the shortlist is scored exactly all
        // the same.
        int out = 1;
        while (find(b, out) != nullptr) ++out;
        // The search for out ends because eight of the ten speakers are listed: at the latest,
        // speaker 9 is missing.
        RecResult *va = recVerify(exhaustive.get(), out, x.data(), static_cast<int>(x.size()), 8000);
        RecResult *vb = recVerify(shortlist.get(), out, x.data(), static_cast<int>(x.size()), 8000);
        ASSERT_TRUE(va && vb);
        // The eight of the shortlist and the claimed speaker, who is added to them and not put in
        // the place of one.
        EXPECT_EQ(vb->count, 9);
        ASSERT_GE(vb->claimed, 0);
        EXPECT_EQ(vb->scores[vb->claimed].speaker, out);
        EXPECT_EQ(vb->scores[vb->claimed].raw, va->scores[va->claimed].raw);
        EXPECT_EQ(vb->scores[vb->claimed].score, va->scores[va->claimed].score);
        EXPECT_EQ(vb->accepted, va->accepted);
        for (RecResult *r : {a, b, va, vb}) recFreeResult(r);
    }
}

TEST_F(LargeSearchTest, WithPlainModelsAShortlistHoldsTheSixteenTheyRank) {
    // Ten speakers and a shortlist of 8 asked for: the plain models re-rank
    // the closest 16, so every speaker is scored exactly, and the ranking is
    // the exhaustive one.
    RecConfig c = recDefaultConfig();
    c.shortlist = 8;
    c.modelStore = 0;
    Db asked(recOpen(dbPath().c_str(), REC_READ, &c));
    c.shortlist = 0;
    Db exhaustive(recOpen(dbPath().c_str(), REC_READ, &c));
    ASSERT_TRUE(asked && exhaustive);
    for (int v = 0; v < 3; ++v) {
        const std::vector<double> x = test(v);
        RecResult *a = identify(asked.get(), x), *b = identify(exhaustive.get(), x);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->shortlisted, 0);
        EXPECT_EQ(a->count, kSpeakers);
        expectSameScores(b, a, kSpeakers);
        recFreeResult(a);
        recFreeResult(b);
    }
}

TEST_F(LargeSearchTest, LiveSessionsThroughAShortlistRankAsExhaustiveOnes) {
    Db exhaustive = open(0), shortlist = open(8);
    ASSERT_TRUE(exhaustive && shortlist);
    RecLive a = recLiveCreate(exhaustive.get()), b = recLiveCreate(shortlist.get());
    ASSERT_TRUE(a && b);
    // Past the 10 s of speech of the window's rings, a speaker change and a
    // reset.
    std::vector<double> x = tvxtest::syntheticVoice(2, 4, 26.0);
    const std::vector<double> y = tvxtest::syntheticVoice(7, 4, 6.0);
    x.insert(x.end(), y.begin(), y.end());
    int compared = 0, long_ = 0;
    for (size_t p = 0; p + 1600 <= x.size(); p += 1600) {
        // The reset comes at 30 s, 4 s into the second voice. The equality is met only because
        // 240000 is a multiple of the block length, 150 blocks of 1600; with another block length
        // the reset could be skipped unnoticed.
        if (p == 8000 * 30) {
            recLiveReset(a);
            recLiveReset(b);
        }
        const int fa = recLiveFeed(a, x.data() + p, 1600), fb = recLiveFeed(b, x.data() + p, 1600);
        // Both sessions have to produce scores at the same blocks, even where their windows
        // differ. Blocks without new scores are passed over, as there would be nothing new to
        // compare.
        ASSERT_EQ(fa, fb);
        if (fa != 1) continue;
        RecResult *ra = recLiveResult(a), *rb = recLiveResult(b);
        ASSERT_TRUE(ra && rb);
        EXPECT_EQ(rb->shortlisted, 1);
        EXPECT_EQ(rb->count, 8);
        SCOPED_TRACE("at " + std::to_string(p / 8000.0) + " s, " + std::to_string(ra->frames) + " frames");
        // The shortlist of 8 may see another speaker start at another
        // moment than the search of all (the closest 32 compete there), and
        // over a few seconds of speech its quick pass is rougher. Over the
        // same long window the two agree.
        if (ra->frames == rb->frames && ra->frames >= 500) {
            expectSameScores(ra, rb, 6);
            // The underscore is there because long is a keyword.
            ++long_;
        }
        recFreeResult(ra);
        recFreeResult(rb);
        ++compared;
    }
    // Guards against a test that passes by comparing nothing. The 32 s make 160 blocks, of which
    // more than 100 must have given results and more than 30 must have met the condition for the
    // strict comparison.
    EXPECT_GT(compared, 100);
    EXPECT_GT(long_, 30);  // the stream's frames wrap the window's rings
    recLiveDestroy(a);
    recLiveDestroy(b);
}

TEST_F(LargeSearchTest, TheAutomaticSettingIsExhaustiveUpToItsLimitAndAShortlistHoldsTheCohort) {
    Db exhaustive = open(0), automatic = open(-1), tiny = open(1);
    ASSERT_TRUE(exhaustive && automatic && tiny);
    EXPECT_EQ(recDefaultConfig().shortlist, -1);
    const std::vector<double> x = test(4);
    RecResult *a = identify(exhaustive.get(), x), *b = identify(automatic.get(), x), *c = identify(tiny.get(), x);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(b->shortlisted, 0);
    EXPECT_EQ(b->count, kSpeakers);
    // The automatic setting searches all ten speakers here, so each rank has to agree, not only
    // the first few.
    expectSameScores(a, b, b->count);
    // One candidate asked for: the closest and its cohort of five rivals.
    EXPECT_EQ(c->shortlisted, 1);
    EXPECT_EQ(c->count, recDefaultConfig().cohortSize + 1);
    EXPECT_EQ(c->scores[0].speaker, a->scores[0].speaker);
    EXPECT_EQ(c->scores[0].raw, a->scores[0].raw);
    for (RecResult *r : {a, b, c}) recFreeResult(r);
}

TEST_F(LargeSearchTest, TheModelStoreStandsInForUnchangedModelFilesOnly) {
    // Another test of the suite may have left a store in the shared directory. Without it, the
    // load below has to read the text files and write the store itself.
    fs::remove(storePath());
    Db reference = open(0);
    ASSERT_NE(reference, nullptr);
    Db first = open(0, 1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(recLoadModels(first.get(), 1), kSpeakers);
    // Closed before the store is examined, so that what is read next is what a later open would
    // find.
    first.reset();
    std::unique_ptr<tarvex::rec::Engine> engine = tarvex::rec::Engine::create(REC_PROFILE_ROBUST, rpDefaultConfig());
    std::vector<tarvex::rec::StoredModel> stored;
    ASSERT_TRUE(tarvex::rec::readModelStore(storePath(), *engine, stored));
    EXPECT_EQ(stored.size(), size_t{kSpeakers});

    // A model file replaced by another speaker's: that file is read again
    // and the store rewritten.
    const fs::path s0 = dir->path() / "s0.mod", s1 = dir->path() / "s1.mod";
    // Kept in memory because the file is about to be replaced; the end of the test and the rest of
    // the suite need the original.
    const std::string original = tvxtest::readFile(s0.string());
    const auto time = fs::last_write_time(s0);
    // Removed first: copy_file's overwrite fails with the C++ library of the
    // Windows cross-build.
    fs::remove(s0);
    fs::copy_file(s1, s0);
    // The copy could have the same size as the original and be written within one tick of the file
    // system's clock. A time 5 s later makes the change visible for certain.
    fs::last_write_time(s0, time + std::chrono::seconds(5));
    {
        Db changed = open(0, 1);
        ASSERT_NE(changed, nullptr);
        RecResult *r = identify(changed.get(), test(1));
        ASSERT_NE(r, nullptr);
        // The two start values differ, so that speakers missing from the result cannot pass as
        // having equal scores.
        double raw[2] = {-1, -2};
        for (int k = 0; k < r->count; ++k)
            if (r->scores[k].speaker <= 2) raw[r->scores[k].speaker - 1] = r->scores[k].raw;
        // Speaker 1 now has the model file of speaker 2, so both distances must be identical. A
        // stale entry from the store would still give speaker 1 the old model and another
        // distance.
        EXPECT_EQ(raw[0], raw[1]);
        recFreeResult(r);
    }
    ASSERT_TRUE(tarvex::rec::readModelStore(storePath(), *engine, stored));
    const auto entry = std::find_if(stored.begin(), stored.end(),
                                    [&](const auto &m) { return m.key == tarvex::rec::storeKey(s0.string()); });
    ASSERT_NE(entry, stored.end());
    // The entry must carry the stamp of the file as it is now; with the old stamp the file would
    // be read again at each open.
    EXPECT_EQ(entry->stamp, tarvex::rec::stampOf(s0.string()));
    // Puts the shared file back for the other tests. The store still holds the model of the
    // replaced file, so the open below has to notice the change once more.
    tvxtest::writeFile(s0.string(), original);

    // The store as rewritten for the original file again gives the
    // results of the text files.
    Db restored = open(0, 1);
    ASSERT_NE(restored, nullptr);
    for (int v : {0, 1}) {
        RecResult *a = identify(reference.get(), test(v)), *b = identify(restored.get(), test(v));
        ASSERT_TRUE(a && b);
        expectSameScores(a, b, b->count);
        recFreeResult(a);
        recFreeResult(b);
    }
}

TEST_F(LargeSearchTest, ADamagedModelStoreIsIgnoredAndRebuilt) {
    Db reference = open(0);
    ASSERT_NE(reference, nullptr);
    Db made = open(0, 1);
    ASSERT_EQ(recLoadModels(made.get(), 1), kSpeakers);
    made.reset();
    const std::string sound = tvxtest::readFile(storePath());
    // The damage below relies on a store of some size: the middle byte has to lie among the
    // codewords, and taking 100 from a smaller unsigned size would wrap around.
    ASSERT_GT(sound.size(), size_t{10000});
    const struct {
        const char *what;
        std::string bytes;
    } damage[] = {
        {"a flipped bit in a codeword", [&] { std::string s = sound; s[s.size() / 2] ^= 0x10; return s; }()},
        {"cut short", sound.substr(0, sound.size() - 100)},
        {"bytes after the end", sound + "x"},
        {"another file", "#tarvex-models 1\nhello"},
        {"empty", ""},
    };
    std::unique_ptr<tarvex::rec::Engine> engine = tarvex::rec::Engine::create(REC_PROFILE_ROBUST, rpDefaultConfig());
    for (const auto &d : damage) {
        SCOPED_TRACE(d.what);
        tvxtest::writeFile(storePath(), d.bytes);
        std::vector<tarvex::rec::StoredModel> stored;
        // The reader itself has to refuse the damaged bytes. Otherwise the equal scores below
        // could come from damage that happens not to matter for these voices.
        EXPECT_FALSE(tarvex::rec::readModelStore(storePath(), *engine, stored));
        Db db = open(0, 1);
        ASSERT_NE(db, nullptr);
        for (int v : {0, 7}) {
            RecResult *a = identify(reference.get(), test(v)), *b = identify(db.get(), test(v));
            ASSERT_TRUE(a && b);
            expectSameScores(a, b, b->count);
            recFreeResult(a);
            recFreeResult(b);
        }
        // Identifying with the damaged store has also replaced it with a complete one, though the
        // database was opened only for reading. This is read while db is still open, so the
        // rewrite does not wait for closing.
        EXPECT_TRUE(tarvex::rec::readModelStore(storePath(), *engine, stored));
        EXPECT_EQ(stored.size(), size_t{kSpeakers});
    }
}

}  // namespace

namespace {

// A classic model file whose codewords have another length than the
// profile's features loads as a vector set, but could never be scored: it is
// refused at loading, and the other speakers are identified all the same.
TEST(RecognizerClassic, AModelOfAnotherDimensionIsRefusedAndTheOthersAreScored) {
    tvxtest::TempDir dir;
    RecConfig c = recDefaultConfig();
    c.profile = REC_PROFILE_CLASSIC;
    const std::string path = dir.file("classic.db");
    {
        Db db(recCreate(path.c_str(), &c));
        ASSERT_NE(db, nullptr);
        for (int v = 0; v < 2; ++v) ASSERT_NE(enroll(db.get(), std::string("c").append(std::to_string(v)), tvxtest::syntheticVoice(v, 0, 8.0)), 0);
    }
    std::string wide;
    for (int line = 0; line < 4; ++line) {
        for (int k = 0; k < 13; ++k) wide += "0.00000 ";
        wide += "\n";
    }
    tvxtest::writeFile(dir.file("wide.mod"), wide);
    tvxtest::writeFile(path, tvxtest::readFile(path) + "\n3,wide,wide.mod,\n");
    Db db(recOpen(path.c_str(), REC_READ, &c));
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(recLoadModels(db.get(), 0), 2);
    RecSpeaker s{};
    ASSERT_EQ(recGetSpeaker(db.get(), 3, &s), 1);
    EXPECT_EQ(s.modelLoaded, 0);
    const std::vector<double> x = tvxtest::syntheticVoice(1, 2, 3.0);
    RecResult *r = recIdentify(db.get(), x.data(), static_cast<int>(x.size()), 8000);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->count, 2);
    EXPECT_EQ(r->scores[0].name, std::string("c1"));
    recFreeResult(r);
    EXPECT_EQ(recLoadModels(db.get(), 1), -1);
    EXPECT_NE(std::string(GetLastErrorDetail()).find("not a classic model file (speaker wide)"), std::string::npos);
}

// The plain models' profile, and the installed cohort's plain models (the
// file beside the cohort file).
struct PlainCohort {
    RpProfile profile = nullptr;
    CohCohort cohort = nullptr;
    PlainCohort() {
        RpConfig pc = rpDefaultConfig();
        pc.normalisation = RP_NORM_NONE;
        pc.lowHz = 250.0;
        pc.highHz = 3500.0;
        profile = rpCreate(&pc);
        const char *at = cohDefaultPath();
        if (profile != nullptr && at != nullptr) cohort = cohLoad(profile, (std::string(at) + ".plain").c_str());
    }
    ~PlainCohort() {
        cohDestroy(cohort);
        rpDestroy(profile);
    }
};

// The installed cohort with its profile, and its plain models.
struct Cohorts {
    RpProfile profile = rpCreate(nullptr);
    CohCohort cohort = profile != nullptr ? cohOpenDefault(profile) : nullptr;
    PlainCohort plain;
    bool loaded() const { return cohort != nullptr && plain.cohort != nullptr; }
    ~Cohorts() {
        cohDestroy(cohort);
        rpDestroy(profile);
    }
};

// A new database in `dir` whose speakers are enrolled with plain models
// (plainModels 1) or without.
Db newDatabase(const tvxtest::TempDir &dir, const std::string &name, int plainModels) {
    RecConfig config = recDefaultConfig();
    config.plainModels = plainModels;
    return Db(recCreate(dir.file(name).c_str(), &config));
}

// A robust database of one speaker gets verdicts on the background cohort's
// scale: its own speech is accepted, other voices are not. With a plain
// model (as enrollment trains by default) the verdict is on both codebooks,
// at the thresholds stored with the cohort's plain models; without, on the
// normalised codebook alone, at the cohort's.
TEST(RecognizerCohort, OneEnrolledSpeakerIsVerifiedAgainstTheBackgroundCohort) {
    const Cohorts installed;
    ASSERT_TRUE(installed.loaded());
    CohCohort cohort = installed.cohort;
    const PlainCohort &plain = installed.plain;
    for (int plainModels : {1, 0}) {
        SCOPED_TRACE(plainModels ? "plain model" : "no plain model");
        tvxtest::TempDir dir;
        Db db = newDatabase(dir, "one.db", plainModels);
        ASSERT_NE(db, nullptr);
        ASSERT_EQ(enroll(db.get(), "only", tvxtest::syntheticVoice(0, 0, 12.0)), 1);
        // The thresholds reported are that scale's, for 4 s of speech; with
        // one speaker identification asks what verification asks, at the
        // verify threshold.
        CohCohort stored = plainModels ? plain.cohort : cohort;
        EXPECT_EQ(recGetScale(db.get()), REC_SCALE_COHORT);
        for (int kind : {REC_IDENTIFY, REC_VERIFY}) {
            int calibrated = -1;
            EXPECT_DOUBLE_EQ(recGetThreshold(db.get(), kind, &calibrated), cohThreshold(stored, COH_VERIFY, 4.0));
            EXPECT_EQ(calibrated, 0);
        }
        for (int part = 3; part <= 4; ++part) {
            const std::vector<double> own = tvxtest::syntheticVoice(0, part, 5.0);
            RecResult *r = recVerify(db.get(), 1, own.data(), static_cast<int>(own.size()), 8000);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->normalised, 1);
            EXPECT_EQ(r->scale, REC_SCALE_COHORT);
            EXPECT_EQ(r->plain, plainModels);
            EXPECT_EQ(r->calibrated, 0);
            EXPECT_DOUBLE_EQ(r->threshold, cohThreshold(stored, COH_VERIFY, r->frames * 0.01));
            EXPECT_EQ(r->accepted, 1) << "own speech, score " << r->scores[0].score << " threshold " << r->threshold;
            recFreeResult(r);
        }
        for (int v : {1, 3, 4}) {
            const std::vector<double> other = tvxtest::syntheticVoice(v, 3, 5.0);
            RecResult *r = recIdentify(db.get(), other.data(), static_cast<int>(other.size()), 8000);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->scale, REC_SCALE_COHORT);
            EXPECT_EQ(r->plain, plainModels);
            EXPECT_DOUBLE_EQ(r->threshold, cohThreshold(stored, COH_VERIFY, r->frames * 0.01));
            EXPECT_EQ(r->accepted, 0) << "voice " << v << ", score " << r->scores[0].score << " threshold "
                                      << r->threshold;
            recFreeResult(r);
        }
    }
    // Asked for, the rivals' scale gives no verdict for one speaker.
    tvxtest::TempDir dir;
    Db db(recCreate(dir.file("one.db").c_str(), nullptr));
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(enroll(db.get(), "only", tvxtest::syntheticVoice(0, 0, 12.0)), 1);
    RecConfig c = recDefaultConfig();
    c.scale = REC_SCALE_RIVALS;
    Db rivals(recOpen(dir.file("one.db").c_str(), REC_READ, &c));
    EXPECT_EQ(recGetScale(rivals.get()), 0);  // no verdict on it
    const std::vector<double> own = tvxtest::syntheticVoice(0, 3, 5.0);
    RecResult *r = recIdentify(rivals.get(), own.data(), static_cast<int>(own.size()), 8000);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->normalised, 0);
    EXPECT_EQ(r->accepted, 0);
    recFreeResult(r);
}

// The identify thresholds were chosen for the closest of four enrolled
// speakers; with fewer, the threshold in force moves from the verify
// threshold (one speaker) to the stored identify one in ln n / ln 4; from
// four on it is the stored one.
TEST(RecognizerCohort, TheIdentifyThresholdFollowsTheSpeakersBelowFour) {
    const Cohorts installed;
    ASSERT_TRUE(installed.loaded());
    CohCohort plain = installed.plain.cohort;
    tvxtest::TempDir dir;
    Db db = newDatabase(dir, "few.db", 1);
    ASSERT_NE(db, nullptr);
    const std::vector<double> test = tvxtest::syntheticVoice(1, 3, 5.0);
    for (int n = 1; n <= 5; ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(enroll(db.get(), "voice" + std::to_string(n), tvxtest::syntheticVoice(n - 1, 0, 8.0)), n);
        const double share = n >= 4 ? 1.0 : std::log(n) / std::log(4.0);
        auto expected = [&](double seconds) {
            const double v = cohThreshold(plain, COH_VERIFY, seconds), i = cohThreshold(plain, COH_IDENTIFY, seconds);
            return v + (i - v) * share;
        };
        EXPECT_NEAR(recGetThreshold(db.get(), REC_IDENTIFY, nullptr), expected(4.0), 1e-12);
        EXPECT_DOUBLE_EQ(recGetThreshold(db.get(), REC_VERIFY, nullptr), cohThreshold(plain, COH_VERIFY, 4.0));
        RecResult *r = recIdentify(db.get(), test.data(), static_cast<int>(test.size()), 8000);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->plain, 1);
        EXPECT_NEAR(r->threshold, expected(r->frames * 0.01), 1e-12);
        recFreeResult(r);
    }
}

// The reference a test's frame statistics are normalised against on the
// cohort's frame scale, computed here: the mean statistic of the closest
// cohort models, or, at a temperature t (not NaN: verdicts on both
// codebooks, as the cohort's plain file asks), each frame's soft minimum
// over their distances in dB, averaged.
double referenceOf(CohCohort coh, FVectorSet f, const std::vector<double> &cohortLogs, double t) {
    std::vector<size_t> order(cohortLogs.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return cohortLogs[a] < cohortLogs[b]; });
    order.resize(std::min(order.size(), static_cast<size_t>(cohGetSelect(coh))));
    if (std::isnan(t)) {
        double sum = 0.0;
        for (size_t k : order) sum += cohortLogs[k];
        return sum / static_cast<double>(order.size());
    }
    tarvex::robust::Matrix rows;
    tarvex::robust::toMatrix(f, fvsGetVectorSize(f), rows);
    std::vector<std::vector<float>> d;
    for (size_t k : order) {
        d.emplace_back(static_cast<size_t>(rows.rows));
        tarvex::robust::minDistances(tarvex::cohort::modelsOf(coh)[k]->codebook, rows.data.data(), rows.rows,
                                     rows.dim, d.back().data());
    }
    double sum = 0.0;
    for (int r = 0; r < rows.rows; ++r) {
        double e = 0.0;
        for (const auto &one : d) e += std::exp(-tarvex::robust::logDistance(one[r]) / t);
        sum += -t * std::log(e / static_cast<double>(d.size()));
    }
    return sum / rows.rows;
}

// A speaker's score on both codebooks less its own score's part, as the
// cohort's plain models ask (cohinternal.h: Own); 0 without an own score.
double ownPart(CohCohort plainCohort, double own, double seconds) {
    return tarvex::cohort::ownCorrection(tarvex::cohort::ownOf(plainCohort), own, seconds);
}

// On the cohort's frame scale a speaker's normalised score is its frame
// statistic less the mean of the closest cohort models' statistics, for
// every speaker listed, whichever is closest. With plain models, each score
// adds the same for the plain model's statistic against the cohort's plain
// models (the normalised codebook's reference then taken frame by frame, as
// the plain file asks), less its own score's part (the last third of its enrollment
// against a model of the rest, written beside its model), and the threshold
// is the one stored with those.
TEST(RecognizerCohort, ScoresAreFrameStatisticsAgainstTheClosestCohortModels) {
    const Cohorts installed;
    ASSERT_TRUE(installed.loaded());
    RpProfile profile = installed.profile;
    CohCohort cohort = installed.cohort;
    const PlainCohort &plain = installed.plain;
    ASSERT_EQ(cohGetScale(cohort), COH_SCALE_FRAMES);
    // Frame statistics of a test's features against models, normalised
    // against a cohort.
    auto normalised = [](RpProfile p, CohCohort coh, const std::vector<RpModel> &m, const std::vector<double> &x,
                         std::vector<double> &out, double t) {
        FVectorSet f = rpExtract(p, x.data(), static_cast<int>(x.size()));
        ASSERT_NE(f, nullptr);
        std::vector<double> logs(m.size()), cohortLogs(static_cast<size_t>(cohGetSize(coh)));
        out.assign(m.size(), 0.0);
        const int n = static_cast<int>(m.size());
        ASSERT_EQ(rpScoreModelsLog(p, m.data(), n, f, logs.data()), n);
        ASSERT_EQ(cohScoreTestLog(p, coh, f, cohortLogs.data()), cohGetSize(coh));
        const double reference = referenceOf(coh, f, cohortLogs, t);
        for (int i = 0; i < n; ++i) out[i] = logs[i] - reference;
        fvsDestroy(f);
    };
    for (int plainModels : {0, 1}) {
        SCOPED_TRACE(plainModels ? "plain models" : "no plain models");
        tvxtest::TempDir dir;
        Db db = newDatabase(dir, "three.db", plainModels);
        ASSERT_NE(db, nullptr);
        std::vector<double> own, ownSeconds;
        for (int v = 0; v < 3; ++v) {
            const std::vector<double> x = tvxtest::syntheticVoice(v, 0, 12.0);
            ASSERT_EQ(enroll(db.get(), "voice" + std::to_string(v), x), v + 1);
            double seconds = 0.0;
            own.push_back(tarvex::cohort::ownScore(profile, cohort, x.data(), x.size(), -1, &seconds));
            ownSeconds.push_back(seconds);
            ASSERT_TRUE(std::isfinite(own.back()));
            EXPECT_GT(seconds, 6.0);  // of the 12 s (its pauses left out)
            EXPECT_LE(seconds, 12.0);
        }
        std::vector<RpModel> models, plainOnes;
        for (int n = 1; n <= 3; ++n) {
            RecSpeaker s{};
            ASSERT_EQ(recGetSpeaker(db.get(), n, &s), 1);
            EXPECT_EQ(fs::exists(std::string(s.modelFile) + ".own"),
                      plainModels == 1 && tarvex::cohort::ownOf(plain.cohort).used);
            models.push_back(rpLoadModel(profile, s.modelFile));
            ASSERT_NE(models.back(), nullptr);
            if (plainModels) {
                plainOnes.push_back(rpLoadModel(plain.profile, (std::string(s.modelFile) + ".plain").c_str()));
                ASSERT_NE(plainOnes.back(), nullptr);
            }
        }
        for (int v = 0; v < 3; ++v) {
            SCOPED_TRACE(v);
            const std::vector<double> x = tvxtest::syntheticVoice(v, 3, 5.0);
            RecResult *r = recIdentify(db.get(), x.data(), static_cast<int>(x.size()), 8000);
            ASSERT_NE(r, nullptr);
            ASSERT_EQ(r->scale, REC_SCALE_COHORT);
            ASSERT_EQ(r->plain, plainModels);
            ASSERT_EQ(r->count, 3);
            std::vector<double> norm, plainNorm(3, 0.0);
            // (On both codebooks the normalised one's reference may be
            // taken frame by frame.)
            normalised(profile, cohort, models, x, norm,
                       plainModels ? tarvex::cohort::softReference(plain.cohort) : std::nan(""));
            if (plainModels) normalised(plain.profile, plain.cohort, plainOnes, x, plainNorm, std::nan(""));
            for (int k = 0; k < 3; ++k) {
                const int i = r->scores[k].speaker - 1;
                EXPECT_NEAR(r->scores[k].score,
                            norm[i] + plainNorm[i] - (plainModels ? ownPart(plain.cohort, own[i], ownSeconds[i]) : 0.0),
                            1e-9);
            }
            EXPECT_EQ(r->scores[0].speaker, v + 1);
            // (Three speakers: ln 3 / ln 4 of the way from the verify
            // threshold to the identify one.)
            CohCohort stored = plainModels ? plain.cohort : cohort;
            const double verify = cohThreshold(stored, COH_VERIFY, r->frames * 0.01);
            EXPECT_NEAR(r->threshold,
                        verify + (cohThreshold(stored, COH_IDENTIFY, r->frames * 0.01) - verify) * std::log(3.0) /
                                     std::log(4.0),
                        1e-12);
            EXPECT_EQ(r->accepted, r->scores[0].score <= r->threshold ? 1 : 0);
            recFreeResult(r);
        }
        for (RpModel m : models) rpDestroyModel(m);
        for (RpModel m : plainOnes) rpDestroyModel(m);
    }
}

// A test's score on both codebooks against the model in `modelFile` and its
// plain model, without any own score: each frame statistic less its
// cohort's reference. NaN when any step fails.
double bothCodebooks(const Cohorts &c, const std::string &modelFile, const std::vector<double> &x) {
    double sum = 0.0;
    const std::pair<RpProfile, CohCohort> sides[] = {{c.profile, c.cohort}, {c.plain.profile, c.plain.cohort}};
    for (const auto &[profile, cohort] : sides) {
        const std::string file = cohort == c.cohort ? modelFile : modelFile + ".plain";
        RpModel m = rpLoadModel(profile, file.c_str());
        FVectorSet f = rpExtract(profile, x.data(), static_cast<int>(x.size()));
        std::vector<double> cohortLogs(static_cast<size_t>(cohGetSize(cohort)));
        double log = 0.0, z = std::nan("");
        const double t = cohort == c.cohort ? tarvex::cohort::softReference(c.plain.cohort) : std::nan("");
        if (m != nullptr && f != nullptr && rpScoreModelsLog(profile, &m, 1, f, &log) == 1 &&
            cohScoreTestLog(profile, cohort, f, cohortLogs.data()) == cohGetSize(cohort))
            z = log - referenceOf(cohort, f, cohortLogs, t);
        sum += z;
        fvsDestroy(f);
        rpDestroyModel(m);
    }
    return sum;
}

// A speaker's own score goes with its model: a database in memory keeps it
// as one on file does (the same scores), a speaker enrolled before own
// scores (no file, or a file that is not one) is judged by both codebooks
// alone, and removing the speaker removes the file.
TEST(RecognizerCohort, AnOwnScoreGoesWithItsModel) {
    const Cohorts installed;
    ASSERT_TRUE(installed.loaded());
    if (!tarvex::cohort::ownOf(installed.plain.cohort).used) GTEST_SKIP() << "the installed cohort takes no own scores";
    tvxtest::TempDir dir;
    Db onFile = newDatabase(dir, "own.db", 1);
    Db inMemory(recCreate(nullptr, nullptr));
    ASSERT_NE(onFile, nullptr);
    ASSERT_NE(inMemory, nullptr);
    for (int v = 0; v < 3; ++v) {
        const std::vector<double> x = tvxtest::syntheticVoice(v, 0, 12.0);
        ASSERT_EQ(enroll(onFile.get(), "voice" + std::to_string(v), x), v + 1);
        ASSERT_EQ(enroll(inMemory.get(), "voice" + std::to_string(v), x), v + 1);
    }
    const std::vector<double> test = tvxtest::syntheticVoice(1, 3, 5.0);
    // Scores by speaker number.
    auto scores = [&](RecDb db) {
        std::vector<double> out(3, std::nan(""));
        RecResult *r = recIdentify(db, test.data(), static_cast<int>(test.size()), 8000);
        EXPECT_NE(r, nullptr);
        if (r == nullptr) return out;
        EXPECT_EQ(r->plain, 1);
        for (int k = 0; k < r->count; ++k) out[static_cast<size_t>(r->scores[k].speaker - 1)] = r->scores[k].score;
        recFreeResult(r);
        return out;
    };
    const std::vector<double> withOwn = scores(onFile.get()), memory = scores(inMemory.get());
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(memory[i], withOwn[i], 1e-9) << i;
    // Speaker 1 as enrolled before (no file), speaker 2 with a damaged one,
    // speaker 3 with one of the earlier form (its score, no seconds).
    RecSpeaker first{}, second{}, third{};
    ASSERT_EQ(recGetSpeaker(onFile.get(), 1, &first), 1);
    ASSERT_EQ(recGetSpeaker(onFile.get(), 2, &second), 1);
    ASSERT_EQ(recGetSpeaker(onFile.get(), 3, &third), 1);
    const std::string thirdOwn = std::string(third.modelFile) + ".own";
    const std::string ownText = tvxtest::readFile(thirdOwn);
    ASSERT_EQ(std::count(ownText.begin(), ownText.end(), '\n'), 3) << ownText;  // the line, the score, the seconds
    const double thirdScore = std::stod(ownText.substr(ownText.find('\n') + 1));
    ASSERT_TRUE(fs::remove(std::string(first.modelFile) + ".own"));
    tvxtest::writeFile(std::string(second.modelFile) + ".own", "#tarvex-own 1\nnot a number\n");
    tvxtest::writeFile(thirdOwn, ownText.substr(0, ownText.find('\n', ownText.find('\n') + 1) + 1));
    Db reopened(recOpen(dir.file("own.db").c_str(), REC_READ, nullptr));
    ASSERT_NE(reopened, nullptr);
    const std::vector<double> without = scores(reopened.get());
    EXPECT_NEAR(without[0], bothCodebooks(installed, first.modelFile, test), 1e-9);
    EXPECT_NEAR(without[1], bothCodebooks(installed, second.modelFile, test), 1e-9);
    EXPECT_NEAR(without[2],
                bothCodebooks(installed, third.modelFile, test) - ownPart(installed.plain.cohort, thirdScore, NAN),
                1e-9);  // its own score still counts, taken without a length
    EXPECT_NE(without[0], withOwn[0]);
    // Too little speech for a held-out part: no own score, no report.
    {
        tvxtest::ReportRecorder rec;
        ASSERT_EQ(enroll(onFile.get(), "short", tvxtest::syntheticVoice(3, 0, 2.0)), 4);
        EXPECT_TRUE(rec.codes().empty());
        RecSpeaker shortOne{};
        ASSERT_EQ(recGetSpeaker(onFile.get(), 4, &shortOne), 1);
        EXPECT_FALSE(fs::exists(std::string(shortOne.modelFile) + ".own"));
        EXPECT_TRUE(fs::exists(std::string(shortOne.modelFile) + ".plain"));
    }
    // Removing a speaker with its model removes its own score's file.
    ASSERT_TRUE(fs::exists(thirdOwn));
    ASSERT_EQ(recRemove(onFile.get(), 3, 1), 1);
    EXPECT_FALSE(fs::exists(thirdOwn));
}

// Labelled trials move both of the cohort scale's thresholds by their
// shift, persist in the calibration file, go with their speaker, and keep a
// database on the cohort scale however many speakers it has.
TEST(RecognizerCohort, LabelledTrialsMoveTheCohortThresholdsAndPersist) {
    tvxtest::TempDir dir;
    const std::string path = dir.file("seven.db");
    // Speakers without plain models, whose scale depends on their number.
    RecConfig noPlain = recDefaultConfig();
    noPlain.plainModels = 0;
    Db db(recCreate(path.c_str(), &noPlain));
    ASSERT_NE(db, nullptr);
    for (int v = 0; v < REC_SCALE_RIVALS_FROM; ++v)
        ASSERT_EQ(enroll(db.get(), "voice" + std::to_string(v), tvxtest::syntheticVoice(v, 0, 8.0)), v + 1);
    RpProfile profile = rpCreate(nullptr);
    CohCohort cohort = cohOpenDefault(profile);
    ASSERT_NE(cohort, nullptr);
    const std::vector<double> test = tvxtest::syntheticVoice(1, 4, 5.0);
    auto identify = [&](RecDb d) {
        RecResult *r = recIdentify(d, test.data(), static_cast<int>(test.size()), 8000);
        EXPECT_NE(r, nullptr);
        return std::unique_ptr<RecResult, void (*)(RecResult *)>(r, recFreeResult);
    };
    EXPECT_EQ(identify(db.get())->scale, REC_SCALE_RIVALS);  // seven speakers: the rivals' by default
    EXPECT_EQ(recGetScale(db.get()), REC_SCALE_RIVALS);
    EXPECT_EQ(recGetTrialShift(db.get()), 0.0);

    // One target and one unknown trial; their scores are those of
    // identification on the cohort scale.
    const std::vector<double> own = tvxtest::syntheticVoice(0, 3, 5.0), stranger = tvxtest::syntheticVoice(9, 3, 5.0);
    double targetScore = 0.0, unknownScore = 0.0;
    ASSERT_EQ(recAddTrial(db.get(), "voice0", own.data(), static_cast<int>(own.size()), 8000, &targetScore), 1);
    EXPECT_EQ(recGetTrialShift(db.get()), 0.0);  // one kind only
    ASSERT_EQ(recAddTrial(db.get(), nullptr, stranger.data(), static_cast<int>(stranger.size()), 8000, &unknownScore), 1);
    int targets = 0, unknown = 0;
    EXPECT_EQ(recGetTrialCount(db.get(), &targets, &unknown), 2);
    EXPECT_EQ(targets, 1);
    EXPECT_EQ(unknown, 1);

    RecConfig cohortScale = recDefaultConfig();
    cohortScale.scale = REC_SCALE_COHORT;
    Db plain(recOpen(path.c_str(), REC_READ, &cohortScale));
    std::string strangerClosest;  // the speaker the unknown trial is scored against
    std::rename(dir.file("seven.db.cal").c_str(), dir.file("kept.cal").c_str());  // plain sees no trials
    {
        Db fresh(recOpen(path.c_str(), REC_READ, &cohortScale));
        RecResult *t = recIdentify(fresh.get(), own.data(), static_cast<int>(own.size()), 8000);
        RecResult *u = recIdentify(fresh.get(), stranger.data(), static_cast<int>(stranger.size()), 8000);
        ASSERT_NE(t, nullptr);
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(t->scores[0].name, std::string("voice0"));
        EXPECT_DOUBLE_EQ(targetScore, t->scores[0].score);
        EXPECT_DOUBLE_EQ(unknownScore, u->scores[0].score);
        strangerClosest = u->scores[0].name;
        const double offsetT = targetScore - cohThreshold(cohort, COH_IDENTIFY, t->frames * 0.01);
        const double offsetU = unknownScore - cohThreshold(cohort, COH_IDENTIFY, u->frames * 0.01);
        // One of each: half way between them, a third of it (n / (n + 2)).
        const double expected = offsetT < offsetU ? (offsetT + offsetU) / 2 / 3 : 0.0;
        EXPECT_NEAR(recGetTrialShift(db.get()), expected, 1e-12);
        recFreeResult(t);
        recFreeResult(u);
    }
    std::rename(dir.file("kept.cal").c_str(), dir.file("seven.db.cal").c_str());
    const double shift = recGetTrialShift(db.get());
    EXPECT_NE(shift, 0.0);

    // Both thresholds move; the result says it is calibrated; the database
    // keeps the cohort scale at seven speakers. Reopened, the same.
    for (RecDb d : {db.get(), static_cast<RecDb>(nullptr)}) {
        Db reopened(d == nullptr ? recOpen(path.c_str(), REC_READ, nullptr) : nullptr);
        RecDb at = d != nullptr ? d : reopened.get();
        ASSERT_NE(at, nullptr);
        EXPECT_EQ(recGetTrialShift(at), shift);
        auto r = identify(at);
        EXPECT_EQ(r->scale, REC_SCALE_COHORT);
        EXPECT_EQ(r->calibrated, 1);
        EXPECT_NEAR(r->threshold, cohThreshold(cohort, COH_IDENTIFY, r->frames * 0.01) + shift, 1e-12);
        EXPECT_EQ(r->accepted, r->scores[0].score <= r->threshold ? 1 : 0);
        RecResult *v = recVerify(at, 2, test.data(), static_cast<int>(test.size()), 8000);
        ASSERT_NE(v, nullptr);
        EXPECT_NEAR(v->threshold, cohThreshold(cohort, COH_VERIFY, v->frames * 0.01) + shift, 1e-12);
        recFreeResult(v);
        // What the database reports is that scale's, moved, for 4 s of speech.
        EXPECT_EQ(recGetScale(at), REC_SCALE_COHORT);
        int calibrated = 0;
        EXPECT_NEAR(recGetThreshold(at, REC_VERIFY, &calibrated), cohThreshold(cohort, COH_VERIFY, 4.0) + shift, 1e-12);
        EXPECT_EQ(calibrated, 1);
    }
    // A threshold set by hand still wins.
    ASSERT_EQ(recSetThreshold(plain.get(), REC_IDENTIFY, -0.5), 1);
    EXPECT_EQ(identify(plain.get())->threshold, -0.5);
    EXPECT_EQ(recGetThreshold(plain.get(), REC_IDENTIFY, nullptr), -0.5);

    // Refusals leave the trials as they were.
    EXPECT_EQ(recAddTrial(db.get(), "nobody", own.data(), static_cast<int>(own.size()), 8000, nullptr), 0);
    EXPECT_EQ(GetLastErrorCode(), TVX_ERR_PARAM);
    const std::vector<double> blip(400, 1000.0);
    EXPECT_EQ(recAddTrial(db.get(), "voice0", blip.data(), static_cast<int>(blip.size()), 8000, nullptr), 0);
    EXPECT_EQ(recGetTrialCount(db.get(), nullptr, nullptr), 2);

    // Removing the speaker drops its target trial: no shift, the rivals again.
    ASSERT_NE(strangerClosest, "voice0");
    ASSERT_EQ(recRemove(db.get(), 1, 0), 1);
    EXPECT_EQ(recGetTrialCount(db.get(), &targets, &unknown), 1);
    EXPECT_EQ(unknown, 1);
    EXPECT_EQ(recGetTrialShift(db.get()), 0.0);
    ASSERT_EQ(enroll(db.get(), "voice7", tvxtest::syntheticVoice(7, 0, 8.0)), 7);
    EXPECT_EQ(identify(db.get())->scale, REC_SCALE_RIVALS);
    EXPECT_EQ(recGetScale(db.get()), REC_SCALE_RIVALS);
    // The unknown trial goes with the speaker it was scored against.
    ASSERT_EQ(recRemove(db.get(), recFindSpeaker(db.get(), strangerClosest.c_str()), 0), 1);
    EXPECT_EQ(recGetTrialCount(db.get(), nullptr, nullptr), 0);
    ASSERT_EQ(recClearTrials(db.get()), 1);
    Db cleared(recOpen(path.c_str(), REC_READ, nullptr));
    EXPECT_EQ(recGetTrialCount(cleared.get(), nullptr, nullptr), 0);
    EXPECT_EQ(tvxtest::readFile(path + ".cal").find("labelled,"), std::string::npos);

    cohDestroy(cohort);
    rpDestroy(profile);
}

// Speakers with plain models are judged on both codebooks at any number of
// speakers (the automatic scale stays the cohort's, also as a fresh handle
// reports it), and a labelled trial on that scale is kept at its offset
// from that scale's stored threshold, placed against the cohort's, so the
// shift means the same on both. One speaker without a plain model puts the
// database back on the normalised codebook alone, even where the speakers
// a test's plain models rank all have one.
TEST(RecognizerCohort, PlainModelsKeepTheCohortScaleAndTheirTrialsKeepTheirOffset) {
    const Cohorts installed;
    ASSERT_TRUE(installed.loaded());
    CohCohort cohort = installed.cohort;
    const PlainCohort &plain = installed.plain;
    tvxtest::TempDir dir;
    const std::string path = dir.file("many.db");
    constexpr int kSpeakers = 17;  // one more than the plain models rank
    {
        Db db(recCreate(path.c_str(), nullptr));
        ASSERT_NE(db, nullptr);
        for (int v = 0; v < kSpeakers; ++v)
            ASSERT_EQ(enroll(db.get(), "voice" + std::to_string(v), tvxtest::syntheticVoice(v, 0, 8.0)), v + 1);
    }
    Db db(recOpen(path.c_str(), REC_WRITE, nullptr));
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(recGetScale(db.get()), REC_SCALE_COHORT);  // before anything was scored
    EXPECT_DOUBLE_EQ(recGetThreshold(db.get(), REC_IDENTIFY, nullptr), cohThreshold(plain.cohort, COH_IDENTIFY, 4.0));
    const std::vector<double> own = tvxtest::syntheticVoice(2, 3, 5.0);
    RecResult *r = recIdentify(db.get(), own.data(), static_cast<int>(own.size()), 8000);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->scale, REC_SCALE_COHORT);
    EXPECT_EQ(r->plain, 1);
    EXPECT_EQ(r->scores[0].name, std::string("voice2"));
    const double seconds = r->frames * 0.01, score = r->scores[0].score;
    recFreeResult(r);
    double trialScore = 0.0;
    ASSERT_EQ(recAddTrial(db.get(), "voice2", own.data(), static_cast<int>(own.size()), 8000, &trialScore), 1);
    EXPECT_DOUBLE_EQ(trialScore, score);  // what the caller is told is the score itself
    const std::string cal = tvxtest::readFile(path + ".cal");
    const size_t at = cal.find("labelled,target,");
    ASSERT_NE(at, std::string::npos);
    const double stored = std::strtod(cal.c_str() + at + 16, nullptr);
    EXPECT_NEAR(stored,
                score - cohThreshold(plain.cohort, COH_IDENTIFY, seconds) + cohThreshold(cohort, COH_IDENTIFY, seconds),
                1e-9);
    ASSERT_EQ(recClearTrials(db.get()), 1);

    // The speaker farthest from the test loses its plain model (as one
    // enrolled by an earlier version): the rivals' scale by default, and on
    // the cohort's the normalised codebook alone, at its thresholds.
    RecSpeaker last{};
    ASSERT_EQ(recGetSpeaker(db.get(), kSpeakers, &last), 1);
    ASSERT_TRUE(fs::remove(std::string(last.modelFile) + ".plain"));
    RecConfig cohortScale = recDefaultConfig();
    cohortScale.scale = REC_SCALE_COHORT;
    const RecConfig *configs[] = {nullptr, &cohortScale};
    for (const RecConfig *c : configs) {
        Db mixed(recOpen(path.c_str(), REC_READ, c));
        ASSERT_NE(mixed, nullptr);
        const int expected = c == nullptr ? REC_SCALE_RIVALS : REC_SCALE_COHORT;
        EXPECT_EQ(recGetScale(mixed.get()), expected);
        r = recIdentify(mixed.get(), own.data(), static_cast<int>(own.size()), 8000);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->scale, expected);
        EXPECT_EQ(r->plain, 0);
        EXPECT_NE(r->scores[0].name, std::string(last.name));
        if (c != nullptr) {
            EXPECT_DOUBLE_EQ(r->threshold, cohThreshold(cohort, COH_IDENTIFY, r->frames * 0.01));
        }
        recFreeResult(r);
    }
}

// The application removes records through the SpeakerDb it attached: the
// trials scored against a speaker whose record is gone no longer count, and
// a new speaker of the same name does not inherit them.
TEST(RecognizerCohort, LabelledTrialsOfARecordRemovedByTheOwnerNoLongerCount) {
    tvxtest::TempDir dir;
    const std::string path = dir.file("three.db");
    {
        Db db(recCreate(path.c_str(), nullptr));
        ASSERT_NE(db, nullptr);
        for (int v = 0; v < 3; ++v)
            ASSERT_EQ(enroll(db.get(), "voice" + std::to_string(v), tvxtest::syntheticVoice(v, 0, 8.0)), v + 1);
    }
    SpeakerDb sdb = sdbOpen(path.c_str(), 1);
    ASSERT_NE(sdb, nullptr);
    Db db(recAttach(sdb, path.c_str(), nullptr));
    ASSERT_NE(db, nullptr);
    const std::vector<double> own = tvxtest::syntheticVoice(2, 3, 5.0), stranger = tvxtest::syntheticVoice(9, 3, 5.0);
    ASSERT_EQ(recAddTrial(db.get(), "voice2", own.data(), static_cast<int>(own.size()), 8000, nullptr), 1);
    ASSERT_EQ(recAddTrial(db.get(), "", stranger.data(), static_cast<int>(stranger.size()), 8000, nullptr), 1);
    EXPECT_EQ(recGetTrialCount(db.get(), nullptr, nullptr), 2);

    ASSERT_EQ(sdbSelect(sdb, 3), 3);
    ASSERT_EQ(sdbRemoveRecord(sdb), 1);
    int targets = -1;
    recGetTrialCount(db.get(), &targets, nullptr);
    EXPECT_EQ(targets, 0);
    EXPECT_EQ(recGetTrialShift(db.get()), 0.0);
    ASSERT_EQ(enroll(db.get(), "voice2", tvxtest::syntheticVoice(5, 0, 8.0)), 3);
    recGetTrialCount(db.get(), &targets, nullptr);
    EXPECT_EQ(targets, 0);
    EXPECT_EQ(tvxtest::readFile(path + ".cal").find("labelled,target,"), std::string::npos);
    db.reset();
    sdbCloseWithoutSave(sdb);
}

// A classic database has no cohort scale to calibrate.
TEST(RecognizerClassic, LabelledTrialsAreRefused) {
    tvxtest::TempDir dir;
    RecConfig c = recDefaultConfig();
    c.profile = REC_PROFILE_CLASSIC;
    Db db(recCreate(dir.file("c.db").c_str(), &c));
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(enroll(db.get(), "a", tvxtest::syntheticVoice(0, 0, 8.0)), 1);
    const std::vector<double> x = tvxtest::syntheticVoice(0, 3, 5.0);
    EXPECT_EQ(recAddTrial(db.get(), "a", x.data(), static_cast<int>(x.size()), 8000, nullptr), 0);
    EXPECT_EQ(GetLastErrorCode(), TVX_ERR_PARAM);
    EXPECT_EQ(recGetTrialCount(db.get(), nullptr, nullptr), 0);
}

// A reset session is a new one: what was said before counts for nothing,
// also where the verdict is made on the background cohort's scale.
TEST(RecognizerCohort, AResetLiveSessionScoresAsANewOne) {
    tvxtest::TempDir dir;
    Db db(recCreate(dir.file("one.db").c_str(), nullptr));
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(enroll(db.get(), "only", tvxtest::syntheticVoice(0, 0, 12.0)), 1);
    const int block = 1600;
    const std::vector<double> before = tvxtest::syntheticVoice(3, 4, 8.0), after = tvxtest::syntheticVoice(0, 4, 3.0);
    auto feed = [&](RecLive live, const std::vector<double> &x) {
        for (size_t p = 0; p + block <= x.size(); p += block) ASSERT_GE(recLiveFeed(live, x.data() + p, block), 0);
    };
    RecLive reset = recLiveCreate(db.get()), fresh = recLiveCreate(db.get());
    ASSERT_NE(reset, nullptr);
    ASSERT_NE(fresh, nullptr);
    feed(reset, before);
    recLiveReset(reset);
    feed(reset, after);
    feed(fresh, after);
    RecResult *a = recLiveResult(reset), *b = recLiveResult(fresh);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->scale, REC_SCALE_COHORT);
    EXPECT_EQ(a->frames, b->frames);
    EXPECT_DOUBLE_EQ(a->scores[0].score, b->scores[0].score);
    EXPECT_EQ(a->accepted, b->accepted);
    // The speaker has a plain model: the verdict is on both codebooks, as
    // identification's is, and the own voice is accepted.
    PlainCohort plain;
    ASSERT_NE(plain.cohort, nullptr);
    EXPECT_EQ(a->plain, 1);
    EXPECT_EQ(b->plain, 1);
    EXPECT_DOUBLE_EQ(a->threshold, cohThreshold(plain.cohort, COH_VERIFY, a->frames * 0.01));  // one speaker
    EXPECT_EQ(a->accepted, 1) << a->scores[0].score << " against " << a->threshold;
    recFreeResult(a);
    recFreeResult(b);
    recLiveDestroy(reset);
    recLiveDestroy(fresh);
}

// The scale recGetScale reports (and recGetThreshold's value on it) is the
// one identification of a whole-database test uses: none for two classic
// speakers or where only the cohort's was asked for and there is none, the
// rivals' from three classic speakers, the cohort's for seven robust
// records of which one has lost its model.
TEST(RecognizerScale, TheReportedScaleIsTheOneIdentificationUses) {
    struct Case {
        const char *what;
        int profile, scale, speakers;
        bool dropOneModel;
        int expected;
    } cases[] = {
        {"two classic speakers", REC_PROFILE_CLASSIC, REC_SCALE_AUTO, 2, false, 0},
        {"three classic speakers", REC_PROFILE_CLASSIC, REC_SCALE_AUTO, 3, false, REC_SCALE_RIVALS},
        {"classic, the cohort's asked for", REC_PROFILE_CLASSIC, REC_SCALE_COHORT, 3, false, 0},
        {"seven robust records, one model gone", REC_PROFILE_ROBUST, REC_SCALE_AUTO, REC_SCALE_RIVALS_FROM, true,
         REC_SCALE_COHORT},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        tvxtest::TempDir dir;
        const std::string path = dir.file("s.db");
        RecConfig c = recDefaultConfig();
        c.profile = k.profile;
        c.scale = k.scale;
        {
            Db db(recCreate(path.c_str(), &c));
            ASSERT_NE(db, nullptr);
            for (int v = 0; v < k.speakers; ++v)
                ASSERT_EQ(enroll(db.get(), "voice" + std::to_string(v), tvxtest::syntheticVoice(v, 0, 8.0)), v + 1);
            if (k.dropOneModel) {
                RecSpeaker last{};
                ASSERT_EQ(recGetSpeaker(db.get(), k.speakers, &last), 1);
                ASSERT_EQ(std::remove(last.modelFile), 0);
            }
        }
        Db db(recOpen(path.c_str(), REC_READ, &c));
        ASSERT_NE(db, nullptr);
        const int reported = recGetScale(db.get());
        const double threshold = recGetThreshold(db.get(), REC_IDENTIFY, nullptr);
        EXPECT_EQ(reported, k.expected);
        const std::vector<double> x = tvxtest::syntheticVoice(1, 3, 5.0);
        RecResult *r = recIdentify(db.get(), x.data(), static_cast<int>(x.size()), 8000);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->scale, reported);
        EXPECT_EQ(r->normalised, reported != 0 ? 1 : 0);
        if (reported == REC_SCALE_RIVALS) {
            EXPECT_EQ(r->threshold, threshold);
        }
        recFreeResult(r);
    }
}

// The gmm profile (in memory, for measurement): one speaker verified on the
// background model's scale, identification among several, and a live
// session that follows a new speaker.
TEST(RecognizerGmm, SpeakersAreAdaptedFromTheBackgroundAndJudgedOnItsScale) {
    RecConfig c = recDefaultConfig();
    c.profile = REC_PROFILE_GMM;
    tvxtest::TempDir dir;
    EXPECT_EQ(recCreate(dir.file("gmm.db").c_str(), &c), nullptr) << "a database file holds no gmm speakers";
    Db db(recCreate(nullptr, &c));
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(enroll(db.get(), "voice0", tvxtest::syntheticVoice(0, 0, 12.0)), 1);
    EXPECT_EQ(recGetProfile(db.get()), REC_PROFILE_GMM);
    EXPECT_EQ(recGetScale(db.get()), REC_SCALE_BACKGROUND);
    int calibrated = -1;
    EXPECT_LT(recGetThreshold(db.get(), REC_IDENTIFY, &calibrated), 0.0);
    EXPECT_EQ(calibrated, 0);
    for (int part = 3; part <= 4; ++part) {
        const std::vector<double> own = tvxtest::syntheticVoice(0, part, 5.0);
        RecResult *r = recVerify(db.get(), 1, own.data(), static_cast<int>(own.size()), 8000);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->scale, REC_SCALE_BACKGROUND);
        EXPECT_EQ(r->normalised, 1);
        EXPECT_DOUBLE_EQ(r->scores[0].score, r->scores[0].raw);
        EXPECT_EQ(r->accepted, 1) << "own speech, score " << r->scores[0].score << " threshold " << r->threshold;
        recFreeResult(r);
    }
    for (int v = 1; v < kVoices; ++v)
        ASSERT_EQ(enroll(db.get(), "voice" + std::to_string(v), tvxtest::syntheticVoice(v, 0, 12.0)), v + 1);
    for (int v = 0; v < kVoices; ++v) {
        const std::vector<double> x = tvxtest::syntheticVoice(v, 2, 5.0);
        RecResult *r = recIdentify(db.get(), x.data(), static_cast<int>(x.size()), 8000);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->scores[0].name, "voice" + std::to_string(v));
        EXPECT_EQ(r->accepted, 1);
        recFreeResult(r);
    }
    RecLive live = recLiveCreate(db.get());
    ASSERT_NE(live, nullptr);
    const int block = 1600;
    const std::vector<double> a = tvxtest::syntheticVoice(3, 4, 8.0), b = tvxtest::syntheticVoice(1, 4, 2.0);
    for (size_t p = 0; p + block <= a.size(); p += block) ASSERT_GE(recLiveFeed(live, a.data() + p, block), 0);
    RecResult *r = recLiveResult(live);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->scores[0].name, std::string("voice3"));
    EXPECT_EQ(r->scale, REC_SCALE_BACKGROUND);
    recFreeResult(r);
    for (size_t p = 0; p + block <= b.size(); p += block) ASSERT_GE(recLiveFeed(live, b.data() + p, block), 0);
    r = recLiveResult(live);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->scores[0].name, std::string("voice1"));
    recFreeResult(r);
    recLiveReset(live);
    EXPECT_EQ(recLiveResult(live), nullptr);
    recLiveDestroy(live);
}

}  // namespace

