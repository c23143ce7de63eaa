// Identification against a database in its own profile, with the open-set
// verdict: who is closest, whether the voice is known, and the databases it
// refuses.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "Identifier.h"
#include "Srdb.h"
#include "Srengine.h"
#include "support/Enroll.h"
#include "support/soundio.h"
#include "support/synthvoice.h"
#include "testutil.h"

namespace {

using tvxtest::harmonicVoice;

struct VoiceSpec {
    double f0, f1, f2;
};
// Five clearly different voices, and one far from all of them. (Steady
// harmonic tones are not speech: once their mean spectrum is normalised away
// they differ mostly in pitch, so the stranger's pitch lies below them all;
// one at 95 Hz lay as close to the 300 Hz voice as to the closest
// background voice.)
const VoiceSpec kVoices[] = {{110, 700, 1200}, {220, 400, 2200}, {150, 550, 1700},
                             {300, 800, 2600}, {180, 350, 900}};
const VoiceSpec kStranger = {70, 300, 3300};

std::vector<int16_t> voice16(const VoiceSpec &v, double seconds, unsigned seed) {
    return harmonicVoice(static_cast<int>(seconds * 8000), v.f0, v.f1, v.f2, seed);
}

std::vector<double> voice(const VoiceSpec &v, double seconds, unsigned seed) {
    std::vector<int16_t> s = voice16(v, seconds, seed);
    return std::vector<double>(s.begin(), s.end());
}

QString qpath(const std::string &p) { return QString::fromStdString(p); }

// A database of the first `speakers` voices ("Speaker 0", ...) enrolled in a
// profile; the models beside it ("Speaker_0.mod", ...).
void makeDatabase(const std::string &dbPath, const char *profile, int speakers, bool calibrate = false) {
    std::vector<wftest::TestSpeaker> list;
    for (int i = 0; i < speakers; ++i) list.push_back({"Speaker " + std::to_string(i), voice16(kVoices[i], 10.0, 10 + i)});
    ASSERT_TRUE(wftest::EnrollDatabase(dbPath, profile, list, calibrate));
}

}  // namespace

TEST(Identifier, NamesTheClosestSpeakerAndSaysWhenTheVoiceIsUnknown) {
    for (const char *profile : {"robust", "classic"}) {
        SCOPED_TRACE(profile);
        tvxtest::TempDir dir;
        makeDatabase(dir.file("voices.db"), profile, 5);
        // An identifier reads its database's records: each has its own,
        // open while it is used.
        auto load = [&](CSpeakerDatabase &db, CIdentifier &id) {
            ASSERT_TRUE(db.Open(qpath(dir.file("voices.db"))));
            ASSERT_TRUE(id.Load(db)) << id.Problem.toStdString();
        };
        CSpeakerDatabase db;
        CIdentifier id;
        load(db, id);
        EXPECT_EQ(id.Profile(), recProfileFromName(profile));
        EXPECT_EQ(id.SampleRate(), 8000);

        double worstKnown = -1e9;
        for (int who = 0; who < 5; ++who) {
            TIdentification r;
            ASSERT_TRUE(id.Identify(voice(kVoices[who], 3.0, 100 + who), r)) << id.Problem.toStdString();
            ASSERT_EQ(r.Scores.size(), 5u);
            EXPECT_EQ(r.Best, who);
            EXPECT_EQ(r.Scores[who].Name, QStringLiteral("Speaker %1").arg(who));
            EXPECT_TRUE(r.Decided);
            EXPECT_FALSE(r.Calibrated);
            // The closest by distortion is also the closest normalised.
            for (const TMatchScore &s : r.Scores) EXPECT_GE(s.Normalised, r.Scores[who].Normalised);
            worstKnown = std::max(worstKnown, r.Scores[who].Normalised);
        }
        TIdentification stranger;
        ASSERT_TRUE(id.Identify(voice(kStranger, 3.0, 7), stranger));
        const double strangerScore = stranger.Scores[stranger.Best].Normalised;
        ASSERT_LT(worstKnown, strangerScore);

        // A calibration whose trials separate the two: the enrolled voices
        // are named, the stranger is unknown.
        {
            std::ofstream cal(dir.file("voices.db.cal"), std::ios::binary);
            cal << "#tarvex-calibration 1\n";
            for (int i = 0; i < 6; ++i) {
                cal << "target," << worstKnown - 0.01 * i << ",Speaker " << i % 5 << "\n";
                cal << "impostor," << strangerScore + 0.01 * i << ",Speaker " << i % 5 << "\n";
            }
        }
        // (A robust database of fewer than seven speakers is judged on the
        // background cohort's scale, with the cohort's thresholds.)
        const bool cohortScale = std::string(profile) == "robust";
        CSpeakerDatabase again;
        CIdentifier calibrated;
        load(again, calibrated);
        for (int who = 0; who < 5; ++who) {
            TIdentification r;
            ASSERT_TRUE(calibrated.Identify(voice(kVoices[who], 3.0, 100 + who), r));
            EXPECT_EQ(r.Calibrated, !cohortScale);
            EXPECT_TRUE(r.Known) << r.Scores[who].Normalised << " threshold " << r.Threshold;
        }
        ASSERT_TRUE(calibrated.Identify(voice(kStranger, 3.0, 7), stranger));
        EXPECT_FALSE(stranger.Known) << stranger.Scores[stranger.Best].Normalised << " threshold "
                                     << stranger.Threshold;
    }
}

TEST(Identifier, ClassicScoresAreTheEnginesDistortions) {
    tvxtest::TempDir dir;
    makeDatabase(dir.file("c.db"), "classic", 3);
    CSpeakerDatabase db;
    ASSERT_TRUE(db.Open(qpath(dir.file("c.db"))));
    CIdentifier id;
    ASSERT_TRUE(id.Load(db));
    std::vector<double> test = voice(kVoices[1], 2.0, 55);
    TIdentification r;
    ASSERT_TRUE(id.Identify(test, r));

    CSREngine engine;
    ASSERT_TRUE(engine.InitFeatures(8000));
    ASSERT_TRUE(engine.InitMatching());
    FVectorSet set = CSREngine::NewVectorSet();
    engine.ExtractVectors(test.data(), static_cast<long>(test.size()), set);
    for (int i = 0; i < 3; ++i) {
        VqModel m = engine.LoadModel(qpath(dir.file("Speaker_" + std::to_string(i) + ".mod")));
        ASSERT_NE(m, nullptr);
        EXPECT_DOUBLE_EQ(r.Scores[i].Score, engine.Match(m, set));
        engine.DestroyModel(m);
    }
    fvsDestroy(set);
}

TEST(Identifier, RefusesWhatItCannotScoreAndLeavesAMissingModelUnscored) {
    tvxtest::TempDir dir;
    makeDatabase(dir.file("r.db"), "robust", 4);
    CIdentifier id;
    {
        // A missing model: that speaker is shown without a score.
        QFile::remove(qpath(dir.file("Speaker_2.mod")));
        CSpeakerDatabase db;
        ASSERT_TRUE(db.Open(qpath(dir.file("r.db"))));
        ASSERT_TRUE(id.Load(db)) << id.Problem.toStdString();
        TIdentification r;
        ASSERT_TRUE(id.Identify(voice(kVoices[3], 2.0, 9), r));
        EXPECT_FALSE(r.Scores[2].Scored);
        EXPECT_FALSE(r.Scores[2].HasNormalised);
        EXPECT_EQ(r.Best, 3);
        EXPECT_TRUE(r.Decided);  // three speakers scored

        EXPECT_FALSE(id.Identify(voice(kVoices[3], 0.1, 9), r));  // too short
        EXPECT_TRUE(id.Problem.contains(QStringLiteral("too short"), Qt::CaseInsensitive)) << id.Problem.toStdString();
        // The speaker without a model is known as such.
        EXPECT_EQ(id.RecordsWithoutModel(), std::vector<int>{3});
    }
    const struct {
        const char *what;
        std::string records;
        const char *problem;
    } cases[] = {
        {"mixed profiles", "1,A,Speaker_0.mod,robust\n2,B,Speaker_1.mod,\n", "mixes"},
        // Other text in the fourth field is classic: a robust model is not
        // read as a classic one.
        {"other text", "1,A,Speaker_0.mod,gmm\n", "No speaker model"},
        {"no records", "", "no speakers"},
        {"no model loads", "1,A,nothing.mod,robust\n", "No speaker model"},
        // A classic model listed as robust is not read as one.
        {"model of the other profile", "1,A,classic.mod,robust\n", "No speaker model"},
    };
    std::filesystem::create_directory(dir.path() / "c");
    makeDatabase(dir.file("c/classic.db"), "classic", 1);
    ASSERT_TRUE(QFile::rename(qpath(dir.file("c/Speaker_0.mod")), qpath(dir.file("classic.mod"))));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(dir.file("bad.db"), std::ios::binary) << c.records;
        CSpeakerDatabase db;
        ASSERT_TRUE(db.Open(qpath(dir.file("bad.db"))));
        EXPECT_FALSE(id.Load(db));
        EXPECT_TRUE(id.Problem.contains(QString::fromUtf8(c.problem), Qt::CaseInsensitive)) << id.Problem.toStdString();
    }

    // A damaged calibration file is refused rather than ignored.
    std::ofstream(dir.file("r.db.cal"), std::ios::binary) << "not a calibration\n";
    CSpeakerDatabase db;
    ASSERT_TRUE(db.Open(qpath(dir.file("r.db"))));
    EXPECT_FALSE(id.Load(db));
}

TEST(DatabaseProfile, TellsTheProfileTheRecordsShareAndWhenTheyMixThem) {
    tvxtest::TempDir dir;
    const struct {
        const char *records;
        int profile;
    } cases[] = {
        {"", 0},                                                  // no speakers: no profile yet
        {"1,A,a.mod,\n2,B,b.mod,\n", REC_PROFILE_CLASSIC},         // as every older database
        {"1,A,a.mod,note\n2,B,b.mod,\n", REC_PROFILE_CLASSIC},     // other text is carried along
        {"1,A,a.mod\n", REC_PROFILE_CLASSIC},                      // three fields
        {"1,A,a.mod,robust\n2,B,b.mod,robust\n", REC_PROFILE_ROBUST},
        {"1,A,a.mod,robust\n2,B,b.mod,\n", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.records);
        std::ofstream(dir.file("p.db"), std::ios::binary) << c.records;
        CSpeakerDatabase db;
        ASSERT_TRUE(db.Open(qpath(dir.file("p.db"))));
        QString problem;
        EXPECT_EQ(DatabaseProfile(db, &problem), c.profile);
        EXPECT_EQ(problem.isEmpty(), c.profile >= 0) << problem.toStdString();
    }
}

// The application's identification and the command-line tool's give the
// same decisions, rankings and scores for the same database and recordings:
// both are front ends of the recognizer module.
TEST(Identifier, DecidesAndScoresAsTheCommandLineTool) {
    for (const char *profile : {"robust", "classic"}) {
        SCOPED_TRACE(profile);
        tvxtest::TempDir dir;
        const std::string dbPath = dir.file("voices.db");
        makeDatabase(dbPath, profile, 5, true);
        QStringList args = {QStringLiteral("identify"), qpath(dbPath)};
        std::vector<std::vector<double>> tests;
        for (int who = 0; who <= 5; ++who) {
            const std::vector<int16_t> s = who < 5 ? voice16(kVoices[who], 3.0, 200 + who) : voice16(kStranger, 3.0, 9);
            const std::string file = dir.file("test" + std::to_string(who) + ".wav");
            tvxtest::writeWav(file, s);
            args << qpath(file);
            tests.emplace_back(s.begin(), s.end());
        }
        args << QStringLiteral("--top") << QStringLiteral("5") << QStringLiteral("--format") << QStringLiteral("json");
        QProcess tool;
        tool.start(QStringLiteral(TARVEX_TOOL_PATH), args);
        ASSERT_TRUE(tool.waitForFinished(120000));
        ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
        const QJsonArray rows = QJsonDocument::fromJson(tool.readAllStandardOutput()).array();
        ASSERT_EQ(rows.size(), 6 * 5);

        CSpeakerDatabase db;
        ASSERT_TRUE(db.Open(qpath(dbPath)));
        CIdentifier id;
        ASSERT_TRUE(id.Load(db)) << id.Problem.toStdString();
        int unknown = 0;
        for (int t = 0; t < 6; ++t) {
            SCOPED_TRACE(t);
            TIdentification r;
            ASSERT_TRUE(id.Identify(tests[size_t(t)], r)) << id.Problem.toStdString();
            ASSERT_TRUE(r.Decided);
            std::vector<TMatchScore> ranked = r.Scores;
            SortBestFirst(ranked);
            const QString decision = r.Known ? r.Scores[size_t(r.Best)].Name : QStringLiteral("unknown");
            unknown += !r.Known;
            for (int k = 0; k < 5; ++k) {
                const QJsonObject row = rows[t * 5 + k].toObject();
                EXPECT_EQ(row[QStringLiteral("decision")].toString(), decision);
                EXPECT_EQ(row[QStringLiteral("rank")].toInt(), k + 1);
                EXPECT_EQ(row[QStringLiteral("speaker")].toString(), ranked[size_t(k)].Name);
                EXPECT_NEAR(row[QStringLiteral("speaker_score")].toDouble(), ranked[size_t(k)].Normalised, 0.0005);
                EXPECT_NEAR(row[QStringLiteral("distortion")].toDouble(), ranked[size_t(k)].Score, 0.00005);
                EXPECT_NEAR(row[QStringLiteral("threshold")].toDouble(), r.Threshold, 0.0005);
            }
        }
        EXPECT_LT(unknown, 6);  // the enrolled voices are not all turned away
    }
}
