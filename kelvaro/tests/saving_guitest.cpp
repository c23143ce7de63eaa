// Saving a speaker database from the main window: every save goes through
// one path that says whether it worked. A save onto a file system that is
// gone, full or read-only shows a box naming the file and the system's
// reason, keeps the changes and the " *" of the title, says so in the status
// bar, and quitting then asks again.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QStatusBar>
#include <QTreeWidget>

#include "Mainfm.h"
#include "support/FakeMessages.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace {

const char kTwo[] = "1,Ann,ann.mod,\n2,Bob,bob.mod,\n";

// A small file system of its own (tmpfs) mounted on a folder while it
// lives; unmounted at the end. Mounting needs the right to (root).
class SmallFileSystem {
public:
    explicit SmallFileSystem(const fs::path &at) : at_(at) {
        fs::create_directories(at_);
        mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=64k") == 0;
        if (!mounted_) why_ = std::strerror(errno);
    }
    ~SmallFileSystem() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string &why() const { return why_; }
    // Takes every free block: a file grows until the file system is full.
    void fill() const {
        std::ofstream filler(at_ / "filler", std::ios::binary);
        const std::vector<char> block(4096, 'x');
        for (int i = 0; i < 1000 && filler.write(block.data(), block.size()); ++i) filler.flush();
    }
    bool makeReadOnly() const {
        return ::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    fs::path at_;
    bool mounted_ = false;
    std::string why_;
};

class SavingTest : public ::testing::Test {
protected:
    // The main window under test, which makes its dialogs when they are first
    // used; released in TearDown.
    std::unique_ptr<TMainForm> MainForm;

    void SetUp() override {
        QApplication::setQuitOnLastWindowClosed(false);
        TOpenDialog::SetHook([this](const TOpenDialog &) { return nextPath; });
        MainForm = std::make_unique<TMainForm>();
        MainForm->show();
    }
    void TearDown() override {
        messages.setAnswer(QMessageBox::Discard);  // whatever is left: nothing written
        MainForm.reset();
        TOpenDialog::SetHook({});
    }

    // Opens the database at `path` holding `text`, and changes it: Ann
    // becomes Anne.
    CSpeakerDatabase *openAndChange(const fs::path &path, const std::string &text) {
        tvxtest::writeFile(path.string(), text);
        nextPath = QString::fromStdString(path.string());
        MainForm->Opendatabase1->trigger();
        if (MainForm->Databases.empty()) return nullptr;
        CSpeakerDatabase *db = MainForm->Databases.back()->Database.get();
        db->Select(1);
        db->SetSpeaker(1, "Anne", "ann.mod", QString());
        MainForm->UpdateCommands();
        return db;
    }
    QString status() const { return MainForm->StatusBar1->currentMessage(); }

    tvxtest::TempDir dir;
    FakeMessages messages;
    QString nextPath;
};

TEST_F(SavingTest, ASaveThatWorksSaysSoAndTheTitleKeepsTheDatabasesName) {
    CSpeakerDatabase *db = openAndChange(dir.path() / "two.db", kTwo);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(MainForm->windowTitle(), "Speaker recognition demo - two.db *");
    MainForm->Savedatabase1->trigger();  // Ctrl+S
    EXPECT_TRUE(messages.shown().empty());
    EXPECT_EQ(status(), "Saved two.db");
    EXPECT_FALSE(db->Modified);
    EXPECT_EQ(MainForm->windowTitle(), "Speaker recognition demo - two.db");
    EXPECT_EQ(tvxtest::readFile(dir.file("two.db")), "1,Anne,ann.mod,\n2,Bob,bob.mod,");
    // Nothing changed since: quitting asks nothing and writes nothing.
    tvxtest::writeFile(dir.file("two.db"), kTwo);
    EXPECT_TRUE(MainForm->close());
    EXPECT_TRUE(messages.shown().empty());
    MainForm.reset();
    MainForm = nullptr;
    EXPECT_EQ(tvxtest::readFile(dir.file("two.db")), kTwo);
    MainForm = std::make_unique<TMainForm>();
}

TEST_F(SavingTest, DiscardingWritesNothing) {
    CSpeakerDatabase *db = openAndChange(dir.path() / "two.db", kTwo);
    ASSERT_NE(db, nullptr);
    messages.setAnswer(QMessageBox::Discard);
    EXPECT_TRUE(MainForm->close());
    ASSERT_EQ(messages.shown().size(), 1u);
    EXPECT_EQ(messages.shown()[0].caption, "Unsaved changes");
    EXPECT_EQ(status(), "Discarded the changes to two.db");
    MainForm.reset();
    MainForm = nullptr;
    EXPECT_EQ(tvxtest::readFile(dir.file("two.db")), kTwo);
    MainForm = std::make_unique<TMainForm>();
}

TEST_F(SavingTest, AFailedSaveNamesFileAndReasonKeepsTheChangesAndQuittingAsksAgain) {
    const fs::path vanished = dir.path() / "vanished";
    const fs::path full = dir.path() / "full";
    const fs::path readOnly = dir.path() / "read-only";
    struct Fault {
        const char *name;
        fs::path folder;
        const char *reason;
        // Prepares the folder before the database is written into it, and
        // breaks it once the database is open. Null: this machine cannot.
        std::function<void()> prepare, breakIt;
    };
    // The removed folder works everywhere (root ignores permission bits, a
    // missing folder stops it too); the full and read-only file systems need
    // the right to mount one.
    std::unique_ptr<SmallFileSystem> fullFs, roFs;
    std::vector<Fault> faults;
    faults.push_back({"folder removed", vanished, "No such file or directory", [&] { fs::create_directories(vanished); },
                      [&] { fs::remove_all(vanished); }});
    fullFs = std::make_unique<SmallFileSystem>(full);
    roFs = std::make_unique<SmallFileSystem>(readOnly);
    if (fullFs->mounted()) {
        faults.push_back({"file system full", full, "No space left on device", [] {}, [&] { fullFs->fill(); }});
        faults.push_back({"read-only file system", readOnly, "Read-only file system", [] {},
                          [&] { ASSERT_TRUE(roFs->makeReadOnly()) << std::strerror(errno); }});
    } else {
        std::cout << "[ NOTE     ] no tmpfs can be mounted here (" << fullFs->why()
                  << "): only the removed folder is tried\n";
    }

    for (const Fault &fault : faults) {
        SCOPED_TRACE(fault.name);
        fault.prepare();
        const fs::path path = fault.folder / "team.db";
        CSpeakerDatabase *db = openAndChange(path, kTwo);
        ASSERT_NE(db, nullptr);
        const QString file = QString::fromStdString(path.string());
        fault.breakIt();
        messages.clear();

        // Ctrl+S.
        MainForm->Savedatabase1->trigger();
        ASSERT_EQ(messages.shown().size(), 1u);
        const MessageRequest box = messages.shown()[0];
        EXPECT_EQ(box.icon, QMessageBox::Critical);
        EXPECT_EQ(box.caption, "Error saving database");
        EXPECT_EQ(box.text, "Can't save speaker database");
        EXPECT_EQ(box.details, "File: " + file + "\nReason: " + fault.reason);
        EXPECT_TRUE(db->Modified);
        EXPECT_TRUE(MainForm->windowTitle().endsWith("team.db *")) << MainForm->windowTitle().toStdString();
        EXPECT_EQ(status(), QStringLiteral("Saving team.db failed: %1").arg(fault.reason));

        // Quitting asks; "Save" fails again: the window stays, and the next
        // try asks again.
        messages.clear();
        messages.setAnswer(QMessageBox::Save);
        EXPECT_FALSE(MainForm->close());
        EXPECT_TRUE(MainForm->isVisible());
        ASSERT_EQ(messages.shown().size(), 2u);
        EXPECT_EQ(messages.shown()[0].caption, "Unsaved changes");
        EXPECT_EQ(messages.shown()[1].caption, "Error saving database");
        EXPECT_TRUE(MainForm->windowTitle().endsWith(" *"));
        messages.clear();
        messages.setAnswer(QMessageBox::Cancel);
        EXPECT_FALSE(MainForm->close());
        ASSERT_EQ(messages.shown().size(), 1u);
        EXPECT_EQ(messages.shown()[0].caption, "Unsaved changes");
        EXPECT_TRUE(db->Modified);

        // Closing the entry without saving leaves the next case a clean
        // workspace.
        messages.setAnswer(QMessageBox::Discard);
        MainForm->WspTreeView->setCurrentItem(MainForm->DatabasesNode->child(0));
        EXPECT_TRUE(MainForm->CloseSelectedEntry());
        EXPECT_TRUE(MainForm->Databases.empty());
    }
}

}  // namespace
