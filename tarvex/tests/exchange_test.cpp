// Files written on one system and read on another: MFCC vectors, a speaker
// model and a speaker database, each written with this system's line ends into
// a folder with a non-ASCII name, together with the exact values they hold.
//
// With TARVEX_EXCHANGE_OUT the files are left in that folder for another
// system; with TARVEX_EXCHANGE_IN the files another system left there are read
// and compared with what this system computes (scripts/windows.sh passes them
// between the Linux and the Windows builds). Without either, the files make a
// round trip on this system.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "dsp/mfcc.h"
#include "fvector/fvector.h"
#include "modelutil.h"
#include "srdb/speakerdb.h"
#include "srmodel/vq.h"
#include "srmodel/vq_internal.h"
#include "testutil.h"

namespace {

using tvxtest::Rows;
using tvxtest::rowsOf;
using tvxtest::SetPtr;

#if defined(_WIN32)
constexpr const char *kSystem = "windows";
#else
constexpr const char *kSystem = "linux";
#endif

const std::string kFolder = "donn\xc3\xa9" "es-\xe6\x97\xa5\xe6\x9c\xac";  // "données-日本"
const std::string kNames[] = {"\xc3\x89mile", "Zo\xc3\xab"};                // "Émile", "Zoë"

// A vowel-like signal at 8000 samples per second, the same on every system
// up to the last bit of the library's sine.
std::vector<double> voice(int samples) {
    std::vector<double> s(static_cast<size_t>(samples));
    for (int i = 0; i < samples; ++i) {
        const double t = i / 8000.0;
        s[i] = 8000.0 * std::sin(2 * std::numbers::pi * 140.0 * t) + 3000.0 * std::sin(2 * std::numbers::pi * 700.0 * t) +
               1500.0 * std::sin(2 * std::numbers::pi * 1150.0 * t + 0.3) + 500.0 * std::sin(2 * std::numbers::pi * 2400.0 * t);
    }
    return s;
}

// Twelve coefficients per 30 ms frame, as the application extracts them.
Rows mfccRows() {
    MfccConfig cfg{};
    cfg.coefficients = 12;
    cfg.filters = 27;
    cfg.frameLength = 240;
    cfg.sampleRate = 8000;
    MfccProcessor p = mfccCreate(&cfg);
    EXPECT_NE(p, nullptr);
    Rows rows;
    std::vector<double> s = voice(240 * 60);
    for (size_t at = 0; p != nullptr && at + 240 <= s.size(); at += 240) {
        double *v = mfccExtractVector(p, s.data() + at, 240);
        if (v == nullptr) break;
        rows.emplace_back(v, v + 12);
        fvDestroy(v);
    }
    mfccDestroy(p);
    return rows;
}

// Rows as text with every bit of every value ("%.17g").
void writeExact(const std::string &path, const Rows &rows) {
    std::string text;
    char number[40];
    for (const auto &r : rows) {
        for (double x : r) {
            std::snprintf(number, sizeof number, "%.17g ", x);
            text += number;
        }
        text += '\n';
    }
    tvxtest::writeFile(path, text);
}

Rows readExact(const std::string &path) {
    Rows rows;
    const std::string text = tvxtest::readFile(path);
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        std::vector<double> r;
        const char *p = line.c_str();
        char *next = nullptr;
        for (double x = std::strtod(p, &next); next != p; x = std::strtod(p, &next)) {
            r.push_back(x);
            p = next;
        }
        if (!r.empty()) rows.push_back(r);
    }
    return rows;
}

struct QuantizerDeleter {
    void operator()(VectorQuantizerRec *q) const { vqDestroy(q); }
};

// Writes the exchange files into `dir`.
void writeFiles(const std::string &dir) {
    ASSERT_TRUE(std::filesystem::create_directories(tvxtest::utf8Path(dir)) ||
                std::filesystem::is_directory(tvxtest::utf8Path(dir)));
    tvxtest::writeFile(dir + "/system.txt", kSystem);

    const Rows features = mfccRows();
    ASSERT_EQ(features.size(), 60u);
    writeExact(dir + "/mfcc.txt", features);
    SetPtr set = tvxtest::makeSet(features);
    ASSERT_EQ(fvsSave(set.get(), (dir + "/vectors.fvs").c_str()), 1);

    // A model as saved, and its score on the vectors once loaded back (the
    // file keeps five decimals).
    std::unique_ptr<VectorQuantizerRec, QuantizerDeleter> q(vqCreate(nullptr));
    VqModel trained = vqTrain(q.get(), set.get(), 8);
    ASSERT_NE(trained, nullptr);
    const std::string model = dir + "/" + kNames[0] + ".mod";
    ASSERT_EQ(vqSaveModel(q.get(), trained, model.c_str()), 1);
    vqDestroyModel(q.get(), trained);
    VqModel loaded = vqLoadModel(q.get(), model.c_str());
    ASSERT_NE(loaded, nullptr);
    writeExact(dir + "/codebook.txt", rowsOf(loaded->codebook));
    writeExact(dir + "/score.txt", {{vqMatch(q.get(), loaded, set.get())}});
    vqDestroyModel(q.get(), loaded);

    SpeakerDb db = sdbOpen((dir + "/speakers.db").c_str(), 2);
    ASSERT_NE(db, nullptr);
    ASSERT_NE(sdbAddSpeaker(db, 1, kNames[0].c_str(), (kNames[0] + ".mod").c_str()), 0);
    ASSERT_NE(sdbAddSpeaker(db, 2, kNames[1].c_str(), (kNames[1] + ".mod").c_str()), 0);
    sdbClose(db);
}

// Line ends as the writing system makes them: CR LF on Windows, LF elsewhere.
void expectLineEnds(const std::string &bytes, const std::string &writer) {
    size_t lf = 0, crlf = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\n') continue;
        ++lf;
        if (i > 0 && bytes[i - 1] == '\r') ++crlf;
    }
    EXPECT_GT(lf, 0u);
    EXPECT_EQ(crlf, writer == "windows" ? lf : 0u);
}

// Reads the files in `dir` and compares them with this system's results.
void readFiles(const std::string &dir) {
    const std::string writer = tvxtest::readFile(dir + "/system.txt");
    ASSERT_FALSE(writer.empty()) << "nothing written in " << dir;
    SCOPED_TRACE("files written on " + writer + ", read on " + kSystem);
    expectLineEnds(tvxtest::readFile(dir + "/vectors.fvs"), writer);
    expectLineEnds(tvxtest::readFile(dir + "/speakers.db"), writer);

    // MFCC: the same values within 1e-9 on both systems.
    const Rows theirs = readExact(dir + "/mfcc.txt");
    const Rows ours = mfccRows();
    ASSERT_EQ(theirs.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        ASSERT_EQ(theirs[i].size(), ours[i].size());
        for (size_t k = 0; k < ours[i].size(); ++k) EXPECT_NEAR(theirs[i][k], ours[i][k], 1e-9) << i << "," << k;
    }

    // The vector file holds their values to five decimals.
    FVectorSet loaded = fvsLoad((dir + "/vectors.fvs").c_str());
    ASSERT_NE(loaded, nullptr);
    const Rows fromFile = rowsOf(loaded);
    fvsDestroy(loaded);
    ASSERT_EQ(fromFile.size(), theirs.size());
    for (size_t i = 0; i < theirs.size(); ++i)
        for (size_t k = 0; k < theirs[i].size(); ++k) EXPECT_NEAR(fromFile[i][k], theirs[i][k], 0.5e-5 + 1e-12);

    // The model reads back to the very codebook the writer had loaded, and
    // scores this system's vectors as the writer scored its own.
    std::unique_ptr<VectorQuantizerRec, QuantizerDeleter> q(vqCreate(nullptr));
    VqModel model = vqLoadModel(q.get(), (dir + "/" + kNames[0] + ".mod").c_str());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(rowsOf(model->codebook), readExact(dir + "/codebook.txt"));
    SetPtr set = tvxtest::makeSet(ours);
    const double score = vqMatch(q.get(), model, set.get());
    vqDestroyModel(q.get(), model);
    const Rows theirScore = readExact(dir + "/score.txt");
    ASSERT_EQ(theirScore.size(), 1u);
    EXPECT_NEAR(score, theirScore[0][0], 1e-9);

    SpeakerDb db = sdbOpen((dir + "/speakers.db").c_str(), 0);
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(sdbSize(db), 2);
    for (int n = 1; n <= 2; ++n) {
        ASSERT_EQ(sdbSelect(db, n), n);
        EXPECT_EQ(sdbGetSpeakerID(db), n);
        EXPECT_STREQ(sdbGetSpeakerName(db), kNames[n - 1].c_str());
        EXPECT_EQ(std::string(sdbGetSpeakerModelPath(db)), kNames[n - 1] + ".mod");
    }
    sdbClose(db);
}

TEST(Exchange, FilesMakeARoundTripOnThisSystem) {
    tvxtest::TempDir dir;
    const std::string folder = dir.file(kFolder);
    writeFiles(folder);
    readFiles(folder);
}

TEST(Exchange, WritesFilesForAnotherSystem) {
    const char *out = std::getenv("TARVEX_EXCHANGE_OUT");
    if (out == nullptr) GTEST_SKIP() << "TARVEX_EXCHANGE_OUT is not set";
    writeFiles(std::string(out) + "/" + kFolder);
}

TEST(Exchange, ReadsFilesAnotherSystemWrote) {
    const char *in = std::getenv("TARVEX_EXCHANGE_IN");
    if (in == nullptr) GTEST_SKIP() << "TARVEX_EXCHANGE_IN is not set";
    readFiles(std::string(in) + "/" + kFolder);
}

}  // namespace
