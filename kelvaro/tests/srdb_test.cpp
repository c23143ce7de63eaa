// The database wrapper over the library's speaker database.
#include <gtest/gtest.h>

#include <filesystem>

#include <QFileInfo>
#include <QString>

#include "Srdb.h"
#include "testutil.h"

namespace {

QString q(const std::string &s) { return QString::fromStdString(s); }

}  // namespace

TEST(SpeakerDatabase, ReadsEveryRecordInOrder) {
    tvxtest::TempDir dir;
    const std::string path = dir.file("people.db");
    tvxtest::writeFile(path, "3,Anna,anna.mod,\n7,Boris,boris.mod,x\n5,Clara,clara.mod,");
    CSpeakerDatabase db;
    ASSERT_TRUE(db.Open(q(path)));
    EXPECT_EQ(db.FileName, q(path));
    ASSERT_EQ(db.Size(), 3);

    std::vector<std::tuple<int, QString, QString>> rows;
    for (int n = db.Select(1); n != 0; n = db.SelectNext()) {
        rows.emplace_back(db.GetID(), db.GetName(), db.GetModelPath());
    }
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], std::make_tuple(3, QString("Anna"), QString("anna.mod")));
    EXPECT_EQ(rows[1], std::make_tuple(7, QString("Boris"), QString("boris.mod")));
    EXPECT_EQ(rows[2], std::make_tuple(5, QString("Clara"), QString("clara.mod")));
    EXPECT_EQ(db.Select(0), 0);
    EXPECT_EQ(db.Select(4), 0);
    EXPECT_EQ(db.Select(2), 2);
    EXPECT_EQ(db.GetExtra(), QString("x"));

    EXPECT_EQ(db.NextFreeID(), 8);
    EXPECT_EQ(db.GetName(), QString("Clara"));  // the last record is left current
}

TEST(SpeakerDatabase, NextFreeIdOfEmptyOrNoDatabaseIsOne) {
    CSpeakerDatabase none;
    EXPECT_EQ(none.NextFreeID(), 1);
    EXPECT_EQ(none.Size(), 0);
    EXPECT_EQ(none.GetID(), 0);
    EXPECT_TRUE(none.GetName().isEmpty());
    EXPECT_FALSE(none.RemoveSpeaker());

    tvxtest::TempDir dir;
    CSpeakerDatabase db;
    ASSERT_TRUE(db.Create(q(dir.file("new.db"))));
    EXPECT_EQ(db.NextFreeID(), 1);
    EXPECT_EQ(db.GetID(), 0);  // no current record
    EXPECT_TRUE(db.GetModelPath().isEmpty());
    EXPECT_TRUE(db.GetExtra().isEmpty());
}

TEST(SpeakerDatabase, AddedRecordsAreWrittenWithAnEmptyFourthField) {
    tvxtest::TempDir dir;
    const std::string path = dir.file("new.db");
    {
        CSpeakerDatabase db;
        ASSERT_TRUE(db.Create(q(path)));
        ASSERT_TRUE(db.AddSpeakerRecord(db.NextFreeID(), "A", "a.mod", ""));
        ASSERT_TRUE(db.AddSpeakerRecord(db.NextFreeID(), "B", "b.mod", ""));
        EXPECT_TRUE(db.Save());
        EXPECT_FALSE(db.Modified);
        EXPECT_EQ(tvxtest::readFile(path), "1,A,a.mod,\n2,B,b.mod,");
    }
    EXPECT_EQ(tvxtest::readFile(path), "1,A,a.mod,\n2,B,b.mod,");  // closing writes the same
}

// Editing as the speaker grid does: read the fourth field, write it back.
TEST(SpeakerDatabase, EditingKeepsTheFourthField) {
    tvxtest::TempDir dir;
    const std::string path = dir.file("edit.db");
    tvxtest::writeFile(path, "1,Anna,anna.mod,note\n2,Boris,boris.mod,");
    {
        CSpeakerDatabase db;
        ASSERT_TRUE(db.Open(q(path)));
        for (int row : {1, 2}) {
            ASSERT_EQ(db.Select(row), row);
            QString extra = db.GetExtra();
            EXPECT_TRUE(db.SetSpeaker(10 + row, db.GetName() + "!", db.GetModelPath(), extra));
        }
        db.Save();
    }
    EXPECT_EQ(tvxtest::readFile(path), "11,Anna!,anna.mod,note\n12,Boris!,boris.mod,");
}

TEST(SpeakerDatabase, RemovingASpeaker) {
    tvxtest::TempDir dir;
    const std::string path = dir.file("remove.db");
    tvxtest::writeFile(path, "1,Anna,anna.mod,\n2,Boris,boris.mod,\n3,Clara,clara.mod,");
    CSpeakerDatabase db;
    ASSERT_TRUE(db.Open(q(path)));
    db.Select(3);
    EXPECT_TRUE(db.RemoveSpeaker());
    EXPECT_EQ(db.Size(), 2);
    EXPECT_EQ(db.NextFreeID(), 3);  // the largest ID is free again
    db.Select(1);
    EXPECT_TRUE(db.RemoveSpeaker());
    EXPECT_EQ(db.Size(), 1);
    EXPECT_EQ(db.GetName(), QString("Boris"));
}

// A failed Open leaves no database held, after closing (and so writing back)
// the one held before.
TEST(SpeakerDatabase, FailedOpenClosesTheHeldDatabase) {
    tvxtest::TempDir dir;
    const std::string path = dir.file("held.db");
    tvxtest::writeFile(path, "1,Anna,anna.mod,");
    tvxtest::ReportRecorder reports;
    CSpeakerDatabase db;
    ASSERT_TRUE(db.Open(q(path)));
    db.Select(1);
    db.SetSpeaker(1, "Anne", "anna.mod", "");

    const std::string missing = dir.file("missing.db");
    EXPECT_FALSE(db.Open(q(missing)));
    EXPECT_EQ(db.Handle, nullptr);
    EXPECT_EQ(db.FileName, q(missing));
    EXPECT_EQ(db.Size(), 0);
    EXPECT_EQ(tvxtest::readFile(path), "1,Anne,anna.mod,");
    ASSERT_FALSE(reports.codes().empty());
    EXPECT_EQ(reports.codes().front(), 4);  // the library said why, through its hook
}

// Names and paths in any script survive a save and a reload, and so does a
// database whose own path is not ASCII.
TEST(SpeakerDatabase, TextsInAnyScriptSurviveSaveAndReload) {
    tvxtest::TempDir dir;
    const QString path = q(dir.file("")) + QString::fromUtf8("дикторы.db");
    const QString name = QString::fromUtf8("Пётр Ильич Чайковский");
    const QString model = QString::fromUtf8("модели/пётр.mod");
    const QString extra = QString::fromUtf8("Ελληνικά 日本語");
    {
        CSpeakerDatabase db;
        ASSERT_TRUE(db.Create(path));
        ASSERT_TRUE(db.AddSpeakerRecord(1, name, model, extra));
        db.Save();
    }
    CSpeakerDatabase db;
    ASSERT_TRUE(db.Open(path));
    ASSERT_EQ(db.Select(1), 1);
    EXPECT_EQ(db.GetName(), name);
    EXPECT_EQ(db.GetModelPath(), model);
    EXPECT_EQ(db.GetExtra(), extra);
}

// A text the file cannot hold is refused by the library and SetSpeaker says
// so; the record keeps its old value. Adding such a speaker adds nothing, so
// no empty record is left for the save to trip over.
TEST(SpeakerDatabase, TextTheFileCannotHoldIsRefused) {
    tvxtest::TempDir dir;
    const std::string path = dir.file("comma.db");
    tvxtest::writeFile(path, "1,Anna,anna.mod,");
    {
        CSpeakerDatabase db;
        ASSERT_TRUE(db.Open(q(path)));
        for (const QString &bad : {QString("Smith, John"), QString("Smith\nJohn"), QString("Smith\rJohn")}) {
            SCOPED_TRACE(bad.toStdString());
            EXPECT_FALSE(CSpeakerDatabase::TextProblem(bad).isEmpty());
            db.Select(1);
            EXPECT_FALSE(db.SetSpeaker(1, bad, "anna.mod", ""));
            EXPECT_EQ(db.GetName(), QString("Anna"));
            EXPECT_FALSE(db.SetSpeaker(1, "Anna", "a," + bad + ".mod", ""));
            EXPECT_EQ(db.GetModelPath(), QString("anna.mod"));
            EXPECT_FALSE(db.AddSpeakerRecord(2, bad, "smith.mod", ""));
            EXPECT_EQ(db.Size(), 1);
        }
        EXPECT_TRUE(CSpeakerDatabase::TextProblem("Smith John").isEmpty());
        EXPECT_TRUE(db.AddSpeakerRecord(2, "Smith John", "smith.mod", ""));
        db.Save();
    }
    EXPECT_EQ(tvxtest::readFile(path), "1,Anna,anna.mod,\n2,Smith John,smith.mod,");
}

// A relative model path belongs to the database's folder, wherever the
// program was started; an absolute one is kept.
TEST(SpeakerDatabase, RelativeModelPathsAreTakenFromTheDatabasesFolder) {
    tvxtest::TempDir dir;
    const std::string path = dir.file("people.db");
    tvxtest::writeFile(path, "1,Anna,anna.mod,\n2,Boris,/abs/boris.mod,\n3,Clara,sub/clara.mod,\n4,Dan,,");
    CSpeakerDatabase db;
    ASSERT_TRUE(db.Open(q(path)));
    const QString folder = QFileInfo(q(path)).absolutePath();
    EXPECT_EQ(db.Folder(), folder);
    const QString expected[] = {folder + "/anna.mod", "/abs/boris.mod", folder + "/sub/clara.mod", ""};
    for (int n = 1; n <= 4; ++n) {
        db.Select(n);
        EXPECT_EQ(db.GetModelFile(), expected[n - 1]) << n;
    }
    db.Select(1);
    EXPECT_EQ(db.GetModelPath(), QString("anna.mod"));  // the stored text is unchanged
}

// A file that is not a speaker database is refused and left byte for byte as
// it was; a valid one (blank and short lines, an empty model path left by an
// older version) opens.
TEST(SpeakerDatabase, AFileThatIsNotASpeakerDatabaseIsRefusedUntouched) {
    tvxtest::TempDir dir;
    const struct {
        const char *text;
        const char *problem;
    } cases[] = {
        {"# Project\n\nThis program, written in C++,\nrecognises speakers.\n", "record 1 does not start with a speaker ID"},
        {"1,Anna,anna.mod,\nBoris,boris.mod,\n", "record 2 does not start with a speaker ID"},
        {"1,Anna,anna.mod,\n12x,Boris,boris.mod\n", "record 2 does not start with a speaker ID"},
        {"1,Anna,anna.mod,\n2,Boris\n", "record 2 has no model path"},
        {"1,Anna,anna.mod,\n\nabc\n2,Boris,boris.mod,\n2001,,,\n", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const std::string path = dir.file("x.db");
        tvxtest::writeFile(path, c.text);
        {
            tvxtest::ReportRecorder reports;
            CSpeakerDatabase db;
            EXPECT_EQ(db.Open(q(path)), *c.problem == 0);
            EXPECT_EQ(db.Problem, QString(c.problem));
            EXPECT_EQ(db.Handle == nullptr, *c.problem != 0);
            EXPECT_EQ(db.Size(), *c.problem ? 0 : 3);
        }
        EXPECT_EQ(tvxtest::readFile(path), c.text);
    }
}

// A save says whether the file was written. One that fails (here the
// database's folder is gone) keeps the changes and Modified, and says why in
// the system's words; Discard then drops the changes without writing a byte.
TEST(SpeakerDatabase, AFailedSaveKeepsTheChangesAndDiscardWritesNothing) {
    tvxtest::TempDir dir;
    const std::filesystem::path folder = dir.path() / "gone";
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "people.db").string();
    const std::string text = "1,Anna,anna.mod,\r\n2,Boris,boris.mod,\r\n";  // as another program wrote it
    tvxtest::writeFile(path, text);
    {
        tvxtest::ReportRecorder reports;
        CSpeakerDatabase db;
        ASSERT_TRUE(db.Open(q(path)));
        db.Select(1);
        ASSERT_TRUE(db.SetSpeaker(1, "Anne", "anna.mod", ""));
        std::filesystem::remove_all(folder);
        EXPECT_FALSE(db.Save());
        EXPECT_TRUE(db.Modified);
        EXPECT_EQ(db.SaveProblem, "No such file or directory");
        EXPECT_EQ(db.GetName(), "Anne");  // still in memory
        // The folder comes back: the same database saves.
        std::filesystem::create_directories(folder);
        EXPECT_TRUE(db.Save());
        EXPECT_FALSE(db.Modified);
        EXPECT_TRUE(db.SaveProblem.isEmpty());
        EXPECT_EQ(tvxtest::readFile(path), "1,Anne,anna.mod,\n2,Boris,boris.mod,");
    }
    tvxtest::writeFile(path, text);
    {
        CSpeakerDatabase db;
        ASSERT_TRUE(db.Open(q(path)));
        db.Select(2);
        ASSERT_TRUE(db.RemoveSpeaker());
        ASSERT_TRUE(db.Discard());
        EXPECT_FALSE(db.Modified);
        EXPECT_EQ(db.Size(), 2);  // open again as the file holds it
    }
    EXPECT_EQ(tvxtest::readFile(path), text);  // byte for byte
}
