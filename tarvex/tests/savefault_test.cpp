// Fault injection on database saves: processes killed at random moments
// while they save, and saves into a full file system.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <thread>

#include "srdb/speakerdb.h"
#include "testutil.h"

namespace {

namespace fs = std::filesystem;
using tvxtest::TempDir;

// The database text with every name given the suffix, as a save writes it.
std::string version(int records, const std::string &suffix) {
    std::string text;
    for (int i = 1; i <= records; ++i) {
        if (i > 1) text += '\n';
        text += std::to_string(i) + ",Speaker " + std::to_string(i) + suffix + ",model" + std::to_string(i) + ".mod,";
    }
    return text;
}

int tempFiles(const fs::path &folder) {
    int n = 0;
    for (const auto &e : fs::directory_iterator(folder))
        n += e.path().filename().string().rfind(".db.db.save-", 0) == 0 ? 1 : 0;
    return n;
}

// Saves version A and version B of the database in turn, for ever.
[[noreturn]] void saveForever(const std::string &path, int records) {
    SpeakerDb db = sdbOpen(path.c_str(), 1);
    if (db == nullptr) ::_exit(2);
    for (int round = 0;; ++round) {
        const std::string suffix = round % 2 == 0 ? " B" : " A";
        for (int i = 1; i <= records; ++i) {
            sdbSelect(db, i);
            sdbSetSpeakerName(db, ("Speaker " + std::to_string(i) + suffix).c_str());
        }
        sdbSave(db);
    }
}

// Hundreds of processes are killed at random moments of their saves: the
// file is always the whole old or the whole new version, and the temporary
// files that the killed saves leave are removed by the next opening.
// TARVEX_KILL_ROUNDS sets the number of kills (200 by default).
TEST(SaveFault, KilledSavesLeaveTheOldOrTheNewFile) {
    const char *env = std::getenv("TARVEX_KILL_ROUNDS");
    const int rounds = env != nullptr ? std::atoi(env) : 200;
    const int records = 2000;
    const std::string a = version(records, " A"), b = version(records, " B");
    TempDir dir;
    const std::string path = dir.file("db.db");
    tvxtest::writeFile(path, a);

    std::mt19937 rng(20261216);
    std::uniform_int_distribution<int> delayUs(0, 40000);
    int old = 0, changed = 0, torn = 0, leftBehind = 0, maxTemps = 0;
    for (int round = 0; round < rounds; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) saveForever(path, records);
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(rng)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving process ended on its own, status " << status;

        const std::string now = tvxtest::readFile(path);
        if (now == a)
            ++old;
        else if (now == b)
            ++changed;
        else
            ++torn;
        const int temps = tempFiles(dir.path());
        leftBehind += temps > 0 ? 1 : 0;
        maxTemps = std::max(maxTemps, temps);
        if (now == b) tvxtest::writeFile(path, a);  // every round starts from A
    }
    // Opening for writing clears what the last killed save left.
    SpeakerDb db = sdbOpen(path.c_str(), 1);
    ASSERT_NE(db, nullptr);
    sdbClose(db);
    const int tempsAfter = tempFiles(dir.path());

    std::printf("kills: %d, file old: %d, new: %d, torn: %d; kills that left a temporary file: %d "
                "(at most %d at once); temporary files after the last opening: %d\n",
                rounds, old, changed, torn, leftBehind, maxTemps, tempsAfter);
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(old + changed, rounds);
    EXPECT_LE(maxTemps, 1);  // each opening removed the previous one
    EXPECT_EQ(tempsAfter, 0);
}

// A save into a file system that is full fails with code 4 and keeps the old
// file and no temporary file. Needs a private mount of a small tmpfs (root
// with the right to mount); skipped elsewhere.
TEST(SaveFault, FullFileSystemFailsAndKeepsTheOldFile) {
    TempDir dir;
    const fs::path mountPoint = dir.path() / "small";
    fs::create_directory(mountPoint);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0)
            ::_exit(77);
        const std::string path = (mountPoint / "db.db").string();
        tvxtest::writeFile(path, "1,A,a.mod,");
        SpeakerDb db = sdbOpen(path.c_str(), 1);
        if (db == nullptr) ::_exit(2);
        // Fill every block that is left.
        {
            std::FILE *f = std::fopen((mountPoint / "filler").c_str(), "wb");
            const std::string block(4096, 'x');
            while (f != nullptr && std::fwrite(block.data(), 1, block.size(), f) == block.size() &&
                   std::fflush(f) == 0) {
            }
            if (f != nullptr) std::fclose(f);
        }
        static int lastCode = -1;
        SetReportError([](int code, const char *, const char *, int) {
            lastCode = code;
            return 0;
        });
        sdbAddSpeaker(db, 2, std::string(5000, 'n').c_str(), "b.mod");
        const bool failed = sdbSave(db) == 0 && lastCode == 4 &&
                            std::string(GetLastErrorReason()) == std::generic_category().message(ENOSPC);
        const bool kept = tvxtest::readFile(path) == "1,A,a.mod,";
        int temps = 0;
        for (const auto &e : fs::directory_iterator(mountPoint))
            temps += e.path().filename().string().rfind(".db.db.save-", 0) == 0 ? 1 : 0;
        ::_exit(failed && kept && temps == 0 && sdbSize(db) == 2 ? 0 : 3);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private tmpfs mount here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
