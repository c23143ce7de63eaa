// Identification against a database in its own profile, with the open-set
// verdict: who is closest, whether the voice is known, and the databases it
// refuses.
#include <gtest/gtest.h>

#include <QFile>
#include <QString>
#include <algorithm>
#include <fstream>

#include "Identifier.h"
#include "Srdb.h"
#include "Srengine.h"
#include "robust/robust.h"
#include "support/Voices.h"
#include "testutil.h"
#include "tool/recognizer.h"

namespace {

using wftest::SyntheticVoice;

struct VoiceSpec {
    double f0, f1, f2;
};
// Five clearly different voices, and one far from all of them.
const VoiceSpec kVoices[] = {{110, 700, 1200}, {220, 400, 2200}, {150, 550, 1700},
                             {300, 800, 2600}, {180, 350, 900}};
const VoiceSpec kStranger = {95, 300, 3300};

std::vector<double> voice(const VoiceSpec &v, double seconds, unsigned seed) {
    std::vector<int16_t> s = SyntheticVoice(static_cast<int>(seconds * 8000), v.f0, v.f1, v.f2, seed);
    return std::vector<double>(s.begin(), s.end());
}

QString qpath(const std::string &p) { return QString::fromStdString(p); }

// A database of the given voices enrolled in a profile, models beside it.
void makeDatabase(const std::string &dbPath, const std::string &folder, const char *profile, int speakers) {
    std::string error;
    auto rec = tool::makeRecognizer(profile, error);
    ASSERT_TRUE(rec) << error;
    CSpeakerDatabase db;
    ASSERT_TRUE(db.Create(qpath(dbPath)));
    for (int i = 0; i < speakers; ++i) {
        auto model = rec->enroll(voice(kVoices[i], 10.0, 10 + i));
        ASSERT_TRUE(model);
        const std::string file = "speaker" + std::to_string(i) + ".mod";
        ASSERT_TRUE(rec->save(model, folder + "/" + file));
        const QString extra = std::string(profile) == "robust" ? QStringLiteral("robust") : QString();
        ASSERT_TRUE(db.AddSpeakerRecord(i + 1, QStringLiteral("Speaker %1").arg(i), qpath(file), extra));
    }
    ASSERT_TRUE(db.Save());
}

}  // namespace

TEST(Identifier, NamesTheClosestSpeakerAndSaysWhenTheVoiceIsUnknown) {
    for (const char *profile : {"robust", "classic"}) {
        SCOPED_TRACE(profile);
        tvxtest::TempDir dir;
        makeDatabase(dir.file("voices.db"), dir.path().string(), profile, 5);
        auto load = [&](CIdentifier &id) {
            CSpeakerDatabase db;
            ASSERT_TRUE(db.Open(qpath(dir.file("voices.db"))));
            ASSERT_TRUE(id.Load(db)) << id.Problem.toStdString();
        };
        CIdentifier id;
        load(id);
        EXPECT_EQ(id.Profile(), rpProfileFromName(profile));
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
        CIdentifier calibrated;
        load(calibrated);
        for (int who = 0; who < 5; ++who) {
            TIdentification r;
            ASSERT_TRUE(calibrated.Identify(voice(kVoices[who], 3.0, 100 + who), r));
            EXPECT_TRUE(r.Calibrated);
            EXPECT_TRUE(r.Known) << r.Scores[who].Normalised << " threshold " << r.Threshold;
        }
        ASSERT_TRUE(calibrated.Identify(voice(kStranger, 3.0, 7), stranger));
        EXPECT_FALSE(stranger.Known) << strangerScore << " threshold " << stranger.Threshold;
    }
}

TEST(Identifier, ClassicScoresAreTheEnginesDistortions) {
    tvxtest::TempDir dir;
    makeDatabase(dir.file("c.db"), dir.path().string(), "classic", 3);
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
        VqModel m = engine.LoadModel(qpath(dir.file("speaker" + std::to_string(i) + ".mod")));
        ASSERT_NE(m, nullptr);
        EXPECT_DOUBLE_EQ(r.Scores[i].Score, engine.Match(m, set));
        engine.DestroyModel(m);
    }
    fvsDestroy(set);
}

TEST(Identifier, RefusesWhatItCannotScoreAndLeavesAMissingModelUnscored) {
    tvxtest::TempDir dir;
    makeDatabase(dir.file("r.db"), dir.path().string(), "robust", 4);
    CIdentifier id;
    {
        // A missing model: that speaker is shown without a score.
        QFile::remove(qpath(dir.file("speaker2.mod")));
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
        EXPECT_TRUE(id.Problem.contains(QStringLiteral("Too short")));
    }
    const struct {
        const char *what;
        std::string records;
        const char *problem;
    } cases[] = {
        {"mixed profiles", "1,A,speaker0.mod,robust\n2,B,speaker1.mod,\n", "mixes"},
        {"unknown profile", "1,A,speaker0.mod,gmm\n", "unknown profile"},
        {"no records", "", "no speakers"},
        {"no model loads", "1,A,nothing.mod,robust\n", "No speaker model"},
        // A classic model listed as robust is not read as one.
        {"model of the other profile", "1,A,classic.mod,robust\n", "No speaker model"},
    };
    {
        std::string error;
        auto classic = tool::makeRecognizer("classic", error);
        ASSERT_TRUE(classic->save(classic->enroll(voice(kVoices[0], 5.0, 1)), dir.file("classic.mod")));
    }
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
        {"1,A,a.mod,\n2,B,b.mod,\n", RP_PROFILE_CLASSIC},         // as every older database
        {"1,A,a.mod,note\n2,B,b.mod,\n", RP_PROFILE_CLASSIC},     // other text is carried along
        {"1,A,a.mod\n", RP_PROFILE_CLASSIC},                      // three fields
        {"1,A,a.mod,robust\n2,B,b.mod,robust\n", RP_PROFILE_ROBUST},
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

TEST(UpdateCalibration, AddsTrialsKeepsOrRestartsTheFileAndLeavesADamagedOneAlone) {
    tvxtest::TempDir dir;
    const QString cal = qpath(dir.file("v.db.cal"));
    auto trials = [](const std::string &name, double target, double impostor) {
        std::vector<tool::Trial> t;
        for (int i = 0; i < 3; ++i) {
            t.push_back({tool::Trial::Target, target - 0.1 * i, name});
            t.push_back({tool::Trial::Impostor, impostor + 0.1 * i, name});
        }
        return t;
    };
    double threshold = 0;
    bool calibrated = true;
    QString problem;
    // Three trials of each kind are not enough: the profile's default.
    ASSERT_TRUE(UpdateCalibration(cal, RP_PROFILE_ROBUST, trials("A", -6, -1), true, threshold, calibrated, problem));
    EXPECT_FALSE(calibrated);
    EXPECT_DOUBLE_EQ(threshold, tool::defaultThreshold(RP_PROFILE_ROBUST, false));
    // Kept and added to: six of each, a threshold between the two kinds.
    ASSERT_TRUE(UpdateCalibration(cal, RP_PROFILE_ROBUST, trials("B", -6, -1), false, threshold, calibrated, problem));
    EXPECT_TRUE(calibrated);
    EXPECT_GT(threshold, -6.0);
    EXPECT_LT(threshold, -1.0);
    // A new database starts afresh.
    ASSERT_TRUE(UpdateCalibration(cal, RP_PROFILE_ROBUST, trials("C", -6, -1), true, threshold, calibrated, problem));
    EXPECT_FALSE(calibrated);
    const std::string text = tvxtest::readFile(dir.file("v.db.cal"));
    EXPECT_EQ(text.find(",A\n"), std::string::npos);
    EXPECT_NE(text.find(",C\n"), std::string::npos);

    std::ofstream(dir.file("v.db.cal"), std::ios::binary) << "damaged\n";
    EXPECT_FALSE(UpdateCalibration(cal, RP_PROFILE_ROBUST, trials("D", -6, -1), false, threshold, calibrated, problem));
    EXPECT_TRUE(problem.contains("not a calibration file")) << problem.toStdString();
    EXPECT_EQ(tvxtest::readFile(dir.file("v.db.cal")), "damaged\n");
}
