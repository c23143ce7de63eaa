// The vector quantizer: configuration, training, scoring and the model file.
#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <random>
#include <vector>

#include "fvector/distfunc.h"
#include "fvector/vptree.h"
#include "modelutil.h"
#include "srmodel/errfunc.h"
#include "srmodel/gla.h"
#include "srmodel/idxerrfunc.h"
#include "srmodel/vq.h"
#include "srmodel/vq_internal.h"
#include "testutil.h"

namespace {

using tvxtest::makeSet;
using tvxtest::ReportRecorder;
using tvxtest::Rows;
using tvxtest::rowsOf;
using tvxtest::SetPtr;
using tvxtest::TempDir;

// Frees quantizers through vqDestroy, also when a failed ASSERT returns early from a test.
struct QuantizerDeleter {
    void operator()(VectorQuantizerRec *q) const { vqDestroy(q); }
};
using QuantizerPtr = std::unique_ptr<VectorQuantizerRec, QuantizerDeleter>;

// A model released through the quantizer it is scored with.
struct Model {
    // Borrowed, not owned. Declare the QuantizerPtr before the Model: locals are destroyed in
    // reverse order, so the quantizer is still alive when the model is released with it.
    VectorQuantizer q;
    VqModel m;
    // Also runs with a null m, when training or loading failed. Two Model objects must not hold
    // the same m, or it would be released twice.
    ~Model() { vqDestroyModel(q, m); }
};

// Each row has 12 values, which is why codebooks built by hand here use fvsCreate(K, 12). The
// generator is local, so making rows leaves the std::rand sequence alone, which the replay tests
// depend on.
Rows trainingRows(int n, unsigned seed = 1) {
    std::mt19937 rng(seed);
    return tvxtest::clusteredRows(rng, n, 12, 10);
}

TEST(VqCreate, Defaults) {
    QuantizerPtr q(vqCreate(nullptr));
    ASSERT_TRUE(q);
    EXPECT_EQ(q->kind, 1);
    EXPECT_EQ(q->useIndex, 1);
    EXPECT_EQ(q->distance, distEuclidean);
    EXPECT_EQ(q->distanceUser, nullptr);
    EXPECT_EQ(q->indexedDistortion, idxMSE);
    EXPECT_EQ(q->distortion, nullptr);
    EXPECT_EQ(q->glaFlagChoice, 1);
    EXPECT_EQ(q->runs, 3);
    ASSERT_NE(q->indexOps, nullptr);
    EXPECT_EQ(q->indexOps->kind, 1);
    ASSERT_NE(q->glaParams, nullptr);
    EXPECT_EQ(q->glaParams->maxIterations, 100);
    EXPECT_EQ(q->glaParams->threshold, 0.00001);
    EXPECT_EQ(q->glaParams->flags, 15u);
    EXPECT_EQ(q->glaParams->distance, distEuclidean);
    EXPECT_EQ(q->glaParams->indexedDistortion, idxMSE);
    EXPECT_EQ(q->glaParams->distortion, nullptr);
    // Nothing is expected afterwards: the call passes by returning without a crash.
    vqDestroy(nullptr);
}

// The default configuration is the one a null configuration stands for: the
// quantizers match field by field and train the same model from the same
// seed.
TEST(VqCreate, DefaultConfigurationIsTheNullConfiguration) {
    const VqConfig c = vqDefaultConfig();
    EXPECT_EQ(c.kind, 1);
    EXPECT_EQ(c.glaParams, nullptr);
    EXPECT_EQ(c.useIndex, 1);
    EXPECT_EQ(c.indexedDistortion, idxMSE);
    EXPECT_EQ(c.glaFlagChoice, 1);
    EXPECT_EQ(c.runs, 3);
    QuantizerPtr byNull(vqCreate(nullptr)), byDefault(vqCreate(&c));
    ASSERT_TRUE(byNull && byDefault);
    const VectorQuantizerRec &a = *byNull, &b = *byDefault;
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.useIndex, b.useIndex);
    EXPECT_EQ(a.distance, b.distance);
    EXPECT_EQ(a.distanceUser, b.distanceUser);
    EXPECT_EQ(a.distortion, b.distortion);
    EXPECT_EQ(a.indexedDistortion, b.indexedDistortion);
    EXPECT_EQ(a.glaFlagChoice, b.glaFlagChoice);
    EXPECT_EQ(a.runs, b.runs);
    EXPECT_EQ(a.train, b.train);
    // Index tables and GLA parameters are compared by content, not by address, since each
    // quantizer may hold its own.
    ASSERT_TRUE(a.indexOps != nullptr && b.indexOps != nullptr);
    EXPECT_EQ(a.indexOps->kind, b.indexOps->kind);
    EXPECT_EQ(a.glaParams->maxIterations, b.glaParams->maxIterations);
    EXPECT_EQ(a.glaParams->threshold, b.glaParams->threshold);
    EXPECT_EQ(a.glaParams->distance, b.glaParams->distance);
    EXPECT_EQ(a.glaParams->distortion, b.glaParams->distortion);
    EXPECT_EQ(a.glaParams->indexedDistortion, b.glaParams->indexedDistortion);
    EXPECT_EQ(a.glaParams->flags, b.glaParams->flags);

    // The same start gives the same codebook through either quantizer's
    // GLA parameters.
    SetPtr vectors = makeSet(trainingRows(200));
    std::vector<std::vector<double>> codebooks;
    for (VectorQuantizer q : {byNull.get(), byDefault.get()}) {
        // Reseeding inside the loop matters: otherwise the second pass would continue the rand
        // sequence and start from other codewords.
        std::srand(7);
        SetPtr codebook(fvsCreate(16, 12));
        ASSERT_EQ(vqRandomCodebook(codebook.get(), vectors.get(), 16), 1);
        double distortion = 0.0;
        // glaRun refines the codebook in place, so the random draw above is its starting point and
        // the same object holds the result.
        ASSERT_EQ(glaRun(codebook.get(), vectors.get(), q->glaParams, &distortion), 1);
        // Both results go into one vector: rows 0 to 15 come from the null configuration and rows
        // 16 to 31 from the default one, hence the total of 32 and the comparison of i with 16 +
        // i.
        for (const auto &row : rowsOf(codebook.get())) codebooks.push_back(row);
    }
    ASSERT_EQ(codebooks.size(), 32u);
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(codebooks[i], codebooks[16 + i]);
}

TEST(VqCreate, Configurations) {
    VqConfig c{};
    c.kind = 1;
    c.useIndex = 0;
    c.glaFlagChoice = 0;
    c.distortion = errMSE;
    // Zero stands for the default number of runs, 3, while a positive count such as the 5 below is
    // kept.
    c.runs = 0;
    QuantizerPtr q(vqCreate(&c));
    ASSERT_TRUE(q);
    EXPECT_EQ(q->runs, 3);
    // Nothing in c chose a distance, and the quantizer still ends up with the Euclidean one.
    EXPECT_EQ(q->distance, distEuclidean);
    EXPECT_EQ(q->distortion, errMSE);
    EXPECT_EQ(q->indexOps, nullptr);
    // With glaFlagChoice 1 the flags were 15. Choice 0 gives 11, the same bits without the one of
    // value 4.
    EXPECT_EQ(q->glaParams->flags, 11u);
    EXPECT_EQ(q->glaParams->distortion, errMSE);

    // Supplied parameters win over glaFlagChoice: c still holds choice 0, yet the flags come out
    // as 3 and not 11.
    GlaParams own{7, 0.5, distEuclidean, errMSE, nullptr, 3};
    c.glaParams = &own;
    c.runs = 5;
    QuantizerPtr q2(vqCreate(&c));
    ASSERT_TRUE(q2);
    EXPECT_EQ(q2->runs, 5);
    EXPECT_NE(q2->glaParams, &own);  // a copy
    EXPECT_EQ(q2->glaParams->maxIterations, 7);
    EXPECT_EQ(q2->glaParams->flags, 3u);

    // Recording starts here so that the list holds just the report of the refused kind.
    ReportRecorder rec;
    c.kind = 2;
    EXPECT_EQ(vqCreate(&c), nullptr);
    EXPECT_EQ(rec.codes(), (std::vector<int>{1}));
}

TEST(VqTrain, NeedsMoreVectorsThanCodewords) {
    QuantizerPtr q(vqCreate(nullptr));
    SetPtr sixtyFour = makeSet(trainingRows(64));
    ReportRecorder rec;
    EXPECT_EQ(vqTrain(q.get(), sixtyFour.get(), 64), nullptr);
    // Codes are kept in the order reported: the cause first, then 32 from the failed training.
    EXPECT_EQ(rec.codes(), (std::vector<int>{1, 32}));

    rec.clear();
    // Having more vectors than codewords is not enough by itself: 64 vectors for 2 codewords are
    // refused with the same pair of codes.
    EXPECT_EQ(vqTrain(q.get(), sixtyFour.get(), 2), nullptr);
    EXPECT_EQ(rec.codes(), (std::vector<int>{1, 32}));

    rec.clear();
    // Asking for 65 codewords from 64 vectors is treated like a null or zero argument: a single
    // code 1, without the 32 that 64 from 64 gave.
    EXPECT_EQ(vqTrain(q.get(), sixtyFour.get(), 65), nullptr);
    EXPECT_EQ(vqTrain(q.get(), sixtyFour.get(), 0), nullptr);
    EXPECT_EQ(vqTrain(nullptr, sixtyFour.get(), 8), nullptr);
    EXPECT_EQ(vqTrain(q.get(), nullptr, 8), nullptr);
    EXPECT_EQ(rec.codes(), (std::vector<int>{1, 1, 1, 1}));

    rec.clear();
    // One vector more than there are codewords is enough, so 65 is the smallest set that can train
    // 64.
    SetPtr sixtyFive = makeSet(trainingRows(65));
    Model model{q.get(), vqTrain(q.get(), sixtyFive.get(), 64)};
    ASSERT_NE(model.m, nullptr);
    EXPECT_TRUE(rec.codes().empty());
    EXPECT_EQ(fvsGetSize(model.m->codebook), 64);
    EXPECT_EQ(fvsGetVectorSize(model.m->codebook), 12);
    EXPECT_NE(model.m->index, nullptr);
}

// With the defaults the model is run 1's codebook: the C library's generator
// seeded with the calendar time, K distinct training vectors drawn as initial
// codewords, one assignment and one centroid update. Runs 2 and 3 are still
// drawn. Replaying that for the seconds around the call must reproduce the
// model exactly, whatever the draws were.
TEST(VqTrain, DefaultModelIsRunOneAfterOneIteration) {
    QuantizerPtr q(vqCreate(nullptr));
    const Rows xs = trainingRows(1499, 7);
    SetPtr vectors = makeSet(xs);
    const int K = 64;

    // The seed is read inside vqTrain and is not returned. Taking the time on both sides brackets
    // it, so one of the seconds from before to after must be the right one.
    const std::time_t before = std::time(nullptr);
    Model model{q.get(), vqTrain(q.get(), vectors.get(), K)};
    // The next value shows how far training advanced the generator. It has to be taken before
    // anything else calls std::rand.
    const int nextAfterTraining = std::rand();
    const std::time_t after = std::time(nullptr);
    ASSERT_NE(model.m, nullptr);
    const Rows trained = rowsOf(model.m->codebook);

    bool reproduced = false;
    for (std::time_t t = before; t <= after && !reproduced; ++t) {
        std::srand(static_cast<unsigned>(t));
        SetPtr first(fvsCreate(K, 12));
        ASSERT_EQ(vqRandomCodebook(first.get(), vectors.get(), K), 1);
        // The initial codewords are distinct training vectors.
        const Rows initial = rowsOf(first.get());
        // Compares 64 * 63 / 2 = 2016 pairs. This also needs the training rows themselves to be
        // distinct, because a repeated row could be drawn twice.
        for (int a = 0; a < K; ++a)
            for (int b = a + 1; b < K; ++b) ASSERT_NE(initial[a], initial[b]);
        double distortion = 0;
        // Null parameters must behave like the defaults the quantizer trained with, otherwise no
        // seed would reproduce its codebook.
        ASSERT_EQ(glaRun(first.get(), vectors.get(), nullptr, &distortion), 1);
        // The comparison is exact, with no tolerance. A wrong second gives different draws, so the
        // loop just moves on to the next one.
        if (rowsOf(first.get()) != trained) continue;
        reproduced = true;
        // Two more runs' draws, then the generator is where training left it.
        for (int run = 2; run <= 3; ++run) {
            // The codebook is thrown away, as only the draw's effect on the generator counts.
            // Leaving out glaRun is right as long as GLA itself uses no random numbers.
            SetPtr other(fvsCreate(K, 12));
            vqRandomCodebook(other.get(), vectors.get(), K);
        }
        EXPECT_EQ(std::rand(), nextAfterTraining);
    }
    EXPECT_TRUE(reproduced);
}

TEST(VqTrain, KeepsTheRunWithTheSmallestDistortion) {
    // A configuration that evaluates the distortion: the model is the best of
    // the runs, each started from its own draw.
    GlaParams p{100, 0.00001, distEuclidean, errMSE, nullptr, GLA_FLAG_DISTANCE | GLA_FLAG_DISTORTION};
    VqConfig c{};
    c.kind = 1;
    c.useIndex = 1;
    c.glaFlagChoice = 1;
    c.indexedDistortion = idxMSE;
    c.glaParams = &p;
    c.runs = 4;
    QuantizerPtr q(vqCreate(&c));
    SetPtr vectors = makeSet(trainingRows(300, 3));
    Model model{q.get(), vqTrain(q.get(), vectors.get(), 8)};
    ASSERT_NE(model.m, nullptr);
    // This is compared exactly with the best replayed distortion, so glaRun has to return the
    // distortion of the codebook it leaves behind, measured as errMSE measures it.
    const double score = errMSE(model.m->codebook, vectors.get(), nullptr, nullptr);
    // Replaying the draws finds no run with a smaller distortion.
    const std::time_t now = std::time(nullptr);
    bool found = false;
    // Tries the three seconds now - 2, now - 1 and now, so training must have taken its seed
    // within that window.
    for (std::time_t t = now - 2; t <= now && !found; ++t) {
        std::srand(static_cast<unsigned>(t));
        double best = DBL_MAX;
        Rows bestRows;
        for (int run = 1; run <= 4; ++run) {
            SetPtr cb(fvsCreate(8, 12));
            vqRandomCodebook(cb.get(), vectors.get(), 8);
            double d = 0;
            // Uses the same parameters as the quantizer, so a run differs from the trained one
            // only by its draw.
            glaRun(cb.get(), vectors.get(), &p, &d);
            // The strict comparison keeps the earlier run on a tie: distortions 5, 3, 3, 4 would
            // select run 2. Run 1 is accepted whatever its value, so bestRows is filled in any
            // case.
            if (run == 1 || d < best) {
                best = d;
                bestRows = rowsOf(cb.get());
            }
        }
        if (bestRows == rowsOf(model.m->codebook)) {
            found = true;
            EXPECT_EQ(best, score);
        }
    }
    EXPECT_TRUE(found);
}

TEST(VqMatch, ScoresAndFailures) {
    QuantizerPtr q(vqCreate(nullptr));
    SetPtr vectors = makeSet(trainingRows(400));
    Model model{q.get(), vqTrain(q.get(), vectors.get(), 16)};
    ASSERT_NE(model.m, nullptr);
    // Each codeword is its own nearest neighbour at distance 0, so the mean is exactly 0.
    EXPECT_EQ(vqMatch(q.get(), model.m, model.m->codebook), 0.0);
    const double score = vqMatch(q.get(), model.m, vectors.get());
    EXPECT_GT(score, 0.0);
    // Exact equality: searching through the index must find the same nearest distances as the
    // exhaustive errMSE.
    EXPECT_EQ(score, errMSE(model.m->codebook, vectors.get(), nullptr, nullptr));

    // Without index: the plain distortion, same value.
    VqConfig c{};
    c.kind = 1;
    c.useIndex = 0;
    c.distortion = errMSE;
    QuantizerPtr plain(vqCreate(&c));
    // Whether the index is used depends on the quantizer that scores, not on the one that trained:
    // this model carries an index and is still scored without it.
    EXPECT_EQ(vqMatch(plain.get(), model.m, vectors.get()), score);

    ReportRecorder rec;
    // A mean of squared distances cannot be negative, so -1.0 is never mistaken for a score.
    EXPECT_EQ(vqMatch(nullptr, model.m, vectors.get()), -1.0);
    EXPECT_EQ(vqMatch(q.get(), nullptr, vectors.get()), -1.0);
    EXPECT_EQ(vqMatch(q.get(), model.m, nullptr), -1.0);
    // Two values per vector against the model's 12: a dimension mismatch is refused with the same
    // code as a null argument.
    SetPtr shorter = makeSet({{1.0, 2.0}});
    EXPECT_EQ(vqMatch(q.get(), model.m, shorter.get()), -1.0);
    EXPECT_EQ(rec.codes(), (std::vector<int>{1, 1, 1, 1}));
    rec.clear();
    // An empty set of the right dimension is not an error. Its 0.0 looks the same as a perfect
    // match, so a caller who cares must look at the size.
    SetPtr empty(fvsCreate(0, 12));
    EXPECT_EQ(vqMatch(q.get(), model.m, empty.get()), 0.0);
    EXPECT_TRUE(rec.codes().empty());
}

TEST(VqModelFile, SavedModelLoadsBackAndScoresAlike) {
    TempDir dir;
    const std::string path = dir.file("speaker.mod");
    QuantizerPtr q(vqCreate(nullptr));
    SetPtr vectors = makeSet(trainingRows(600, 5));
    Model trained{q.get(), vqTrain(q.get(), vectors.get(), 64)};
    ASSERT_NE(trained.m, nullptr);
    // Saving needs no quantizer, so null is accepted here.
    ASSERT_EQ(vqSaveModel(nullptr, trained.m, path.c_str()), 1);

    // One line per codeword, nothing else.
    const std::string text = tvxtest::readFile(path);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 64);

    Model loaded{q.get(), vqLoadModel(q.get(), path.c_str())};
    ASSERT_NE(loaded.m, nullptr);
    EXPECT_NE(loaded.m->index, nullptr);
    ASSERT_EQ(fvsGetSize(loaded.m->codebook), 64);
    const Rows a = rowsOf(trained.m->codebook), b = rowsOf(loaded.m->codebook);
    // The file keeps five decimals, so rounding moves a value by at most half of 1e-5: 1.234567 is
    // stored as 1.23457, off by 0.000003. The extra 1e-12 covers floating-point error.
    for (int k = 0; k < 64; ++k)
        for (int m = 0; m < 12; ++m) EXPECT_NEAR(a[k][m], b[k][m], 0.5e-5 + 1e-12);

    const double s1 = vqMatch(q.get(), trained.m, vectors.get());
    const double s2 = vqMatch(q.get(), loaded.m, vectors.get());
    // Each distance moves by at most sqrt(12) * 0.5e-5.
    const double dd = std::sqrt(12.0) * 0.5e-5;
    // If a distance d moves by at most dd, its square moves by at most 2 * d * dd + dd * dd. The
    // mean of d is no larger than sqrt(s1), which gives this bound. With s1 = 4 and dd = 1.73e-5
    // it is about 6.9e-5.
    EXPECT_NEAR(s1, s2, 2 * std::sqrt(s1) * dd + dd * dd + 1e-12);
    // The rounding has to show in the score, which confirms that the second model really came from
    // the text.
    EXPECT_NE(s1, s2);
}

TEST(VqModelFile, ReadsAndWritesTheSameUnderAGermanLocale) {
    TempDir dir;
    const std::string path = dir.file("de.mod");
    QuantizerPtr q(vqCreate(nullptr));
    SetPtr vectors = makeSet(trainingRows(100));
    Model trained{q.get(), vqTrain(q.get(), vectors.get(), 8)};
    // A null locale only queries the current name. It is copied because a later setlocale call may
    // overwrite the returned string.
    const std::string old = std::setlocale(LC_ALL, nullptr);
    if (tvxtest::setCommaLocale() == nullptr) GTEST_SKIP() << "no German locale installed";
    ASSERT_EQ(vqSaveModel(q.get(), trained.m, path.c_str()), 1);
    Model loaded{q.get(), vqLoadModel(q.get(), path.c_str())};
    // Restored ahead of the assertions that follow, since a failing ASSERT leaves the test and
    // later tests would run with decimal commas.
    std::setlocale(LC_ALL, old.c_str());
    ASSERT_NE(loaded.m, nullptr);
    // A number written with the locale's separator would look like 1,50000, so one comma anywhere
    // proves that the locale leaked into the file.
    EXPECT_EQ(tvxtest::readFile(path).find(','), std::string::npos);
    const Rows a = rowsOf(trained.m->codebook), b = rowsOf(loaded.m->codebook);
    ASSERT_EQ(b.size(), a.size());
    for (size_t k = 0; k < a.size(); ++k)
        for (int m = 0; m < 12; ++m) EXPECT_NEAR(a[k][m], b[k][m], 0.5e-5 + 1e-12);
}

TEST(VqModelFile, LoadWithoutQuantizerHasNoIndex) {
    TempDir dir;
    const std::string path = dir.file("a.mod");
    tvxtest::writeFile(path, "0 0\n10 0\n");
    VqModel m = vqLoadModel(nullptr, path.c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->index, nullptr);
    QuantizerPtr q(vqCreate(nullptr));
    SetPtr vectors = makeSet({{1, 0}, {9, 0}, {5, 0}});
    ReportRecorder rec;
    // An indexing quantizer does not fall back to plain scoring when the model has no index. It
    // fails with code 1.
    EXPECT_EQ(vqMatch(q.get(), m, vectors.get()), -1.0);
    EXPECT_EQ(rec.codes(), (std::vector<int>{1}));
    // This model is a bare handle without a Model around it, so it is released by hand.
    vqDestroyModel(q.get(), m);

    // A model with an index destroyed without a quantizer releases it too.
    Model withIndex{q.get(), vqLoadModel(q.get(), path.c_str())};
    ASSERT_NE(withIndex.m->index, nullptr);
    // The nearest codewords are (0,0), (10,0) and either one for (5,0). The squared distances 1, 1
    // and 25 have the mean 27 / 3 = 9.
    EXPECT_DOUBLE_EQ(vqMatch(q.get(), withIndex.m, vectors.get()), 9.0);
    vqDestroyModel(nullptr, withIndex.m);
    // Cleared so that the Model destructor does not release the model a second time.
    withIndex.m = nullptr;
    vqDestroyModel(q.get(), nullptr);
}

TEST(VqModelFile, BadFilesFailWithTheFileCodeThenFive) {
    TempDir dir;
    QuantizerPtr q(vqCreate(nullptr));
    struct Case {
        const char *name;
        const char *content;  // null: no file at all
    } cases[] = {
        {"missing", nullptr},
        {"empty", ""},
        {"not numbers", "abc def\nxyz\n"},
        {"truncated", "1.00000 2.00000 3.00000 \n4.00000 5.0"},
        {"longer line", "1 2 3\n4 5 6 7\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".mod");
        // The "missing" case skips this, so its path does not exist when the load runs.
        if (c.content != nullptr) tvxtest::writeFile(path, c.content);
        ReportRecorder rec;
        EXPECT_EQ(vqLoadModel(q.get(), path.c_str()), nullptr);
        const auto codes = rec.codes();
        // The size is asserted first because the next lines index both entries.
        ASSERT_EQ(codes.size(), 2u);
        // The first code is the cause and differs between cases, so it is pinned down only for the
        // missing file. The closing 5 is common to all of them.
        EXPECT_NE(codes[0], 5);
        EXPECT_EQ(codes[1], 5);
        if (c.content == nullptr) {
            EXPECT_EQ(codes[0], 4);
        }
    }
}

TEST(VqModelFile, SaveFailures) {
    QuantizerPtr q(vqCreate(nullptr));
    SetPtr vectors = makeSet(trainingRows(20));
    Model model{q.get(), vqTrain(q.get(), vectors.get(), 4)};
    ReportRecorder rec;
    // The null model is refused with code 1, while the unwritable path below gives 4, the code a
    // missing file gives on loading.
    EXPECT_EQ(vqSaveModel(q.get(), nullptr, "x.mod"), 0);
    EXPECT_EQ(vqSaveModel(q.get(), model.m, "/nonexistent-dir/x.mod"), 0);
    EXPECT_EQ(rec.codes(), (std::vector<int>{1, 4}));
}

TEST(VqModelFile, IndexFailureFailsTheLoad) {
    TempDir dir;
    const std::string path = dir.file("a.mod");
    tvxtest::writeFile(path, "0 0\n10 0\n");
    // An indexing quantizer without an index table: msiBuild reports code 1.
    QuantizerPtr q(vqCreate(nullptr));
    // useIndex stays 1, so the load still tries to build an index. The table is released before
    // the pointer is cleared, or it would leak.
    msiDestroyOps(q->indexOps);
    q->indexOps = nullptr;
    ReportRecorder rec;
    EXPECT_EQ(vqLoadModel(q.get(), path.c_str()), nullptr);
    // Code 1 stands alone, without the 5 that follows an unreadable file: here the file was fine
    // and the index failed.
    EXPECT_EQ(rec.codes(), (std::vector<int>{1}));
}

// ---- Data safety ------------------------------------------------------------

// A model that scores its own codewords: indexed and plain scoring agree for
// every finite model, large magnitudes included.
TEST(VqMatch, IndexedAndPlainAgreeOnLargeMagnitudes) {
    VqConfig plainConfig{};
    plainConfig.kind = 1;
    plainConfig.useIndex = 0;
    plainConfig.glaFlagChoice = 1;
    plainConfig.distortion = errMSE;
    QuantizerPtr plain(vqCreate(&plainConfig));
    QuantizerPtr indexed(vqCreate(nullptr));
    ASSERT_TRUE(plain && indexed);
    // The values strain double arithmetic. Near 3.3e17 neighbouring doubles are 64 apart, so the
    // distances to 3 and to 0 come out equal. The difference of 1e154 and -1e154 is 2e154, whose
    // square, 4e308, exceeds the largest double and becomes infinite.
    const std::vector<Rows> models = {
        {{3.3e17}, {3}, {0}},
        {{1e154}, {-1e154}, {0}},
        {{1e150, 2e150}, {-1e154, 1e154}, {0, 0}, {7, -7}},
    };
    TempDir dir;
    for (const Rows &rows : models) {
        SCOPED_TRACE(rows[0][0]);
        SetPtr set = makeSet(rows);
        tvxtest::writeFile(dir.file("m.mod"), "");
        ASSERT_EQ(fvsSave(set.get(), dir.file("m.mod").c_str()), 1);
        // The file is loaded once per quantizer, because the index is built at load time and each
        // model is released with the quantizer it was loaded with.
        Model a{indexed.get(), vqLoadModel(indexed.get(), dir.file("m.mod").c_str())};
        Model b{plain.get(), vqLoadModel(plain.get(), dir.file("m.mod").c_str())};
        ASSERT_TRUE(a.m && b.m);
        SetPtr own = makeSet(rows);
        // An exact 0 also requires that the text file gives these magnitudes back unchanged.
        EXPECT_EQ(vqMatch(indexed.get(), a.m, own.get()), 0.0);
        EXPECT_EQ(vqMatch(plain.get(), b.m, own.get()), 0.0);
    }
}

// useIndex is "on" for every value but 0, in vqCreate, vqMatch and
// vqLoadModel alike.
TEST(VqCreate, AnyNonZeroUseIndexMeansIndexed) {
    for (int useIndex : {2, -1}) {
        SCOPED_TRACE(useIndex);
        VqConfig c{};
        c.kind = 1;
        c.useIndex = useIndex;
        c.glaFlagChoice = 1;
        c.indexedDistortion = idxMSE;
        QuantizerPtr q(vqCreate(&c));
        ASSERT_TRUE(q);
        EXPECT_NE(q->indexOps, nullptr);
        SetPtr vectors = makeSet(trainingRows(100));
        ReportRecorder rec;
        Model trained{q.get(), vqTrain(q.get(), vectors.get(), 8)};
        ASSERT_TRUE(trained.m);
        EXPECT_NE(trained.m->index, nullptr);
        // Scoring failures return -1.0, so a value of 0 or more shows that the index was accepted.
        EXPECT_GE(vqMatch(q.get(), trained.m, vectors.get()), 0.0);
        TempDir dir;
        ASSERT_EQ(vqSaveModel(q.get(), trained.m, dir.file("s.mod").c_str()), 1);
        Model loaded{q.get(), vqLoadModel(q.get(), dir.file("s.mod").c_str())};
        ASSERT_TRUE(loaded.m);
        EXPECT_GE(vqMatch(q.get(), loaded.m, vectors.get()), 0.0);
        EXPECT_TRUE(rec.codes().empty());
    }
}

// Non-finite values are refused where they would enter a model: training,
// saving; and a file whose numbers do not fit a double does not load.
TEST(VqModelFile, NonFiniteValuesNeverReachOrLeaveAModel) {
    const double bad[] = {std::nan(""), HUGE_VAL, -HUGE_VAL};
    QuantizerPtr q(vqCreate(nullptr));
    for (double b : bad) {
        SCOPED_TRACE(b);
        Rows rows = trainingRows(100);
        // One bad value among 100 * 12 = 1200 is enough to refuse the whole set.
        rows[37][5] = b;
        SetPtr vectors = makeSet(rows);
        ReportRecorder rec;
        EXPECT_EQ(vqTrain(q.get(), vectors.get(), 16), nullptr);
        EXPECT_EQ(rec.codes(), (std::vector<int>{1, 32}));

        // A codebook that holds one (made by hand) is not saved, and the old
        // file stays.
        TempDir dir;
        tvxtest::writeFile(dir.file("m.mod"), "1.00000 \n");
        // The record lives on the stack and takes over the set from the smart pointer, so only its
        // codebook is freed at the end of the pass.
        VqModelRec model{makeSet(rows).release(), nullptr};
        rec.clear();
        EXPECT_EQ(vqSaveModel(q.get(), &model, dir.file("m.mod").c_str()), 0);
        EXPECT_EQ(rec.codes(), (std::vector<int>{1}));
        EXPECT_EQ(tvxtest::readFile(dir.file("m.mod")), "1.00000 \n");
        fvsDestroy(model.codebook);
    }
    TempDir dir;
    // The second line starts with 401 nines, close to 1e401, far above the largest double of about
    // 1.8e308.
    tvxtest::writeFile(dir.file("big.mod"), "1.0 2.0\n" + std::string(401, '9') + " 1.0\n");
    ReportRecorder rec;
    EXPECT_EQ(vqLoadModel(q.get(), dir.file("big.mod").c_str()), nullptr);
    EXPECT_EQ(rec.codes(), (std::vector<int>{6, 5}));
}

// A model file of many identical codewords loads with a shallow index.
TEST(VqModelFile, IdenticalCodewordsLoadWithAShallowIndex) {
    TempDir dir;
    std::string text;
    for (int i = 0; i < 40000; ++i) text += "1.00000 2.00000 \n";
    tvxtest::writeFile(dir.file("same.mod"), text);
    QuantizerPtr q(vqCreate(nullptr));
    Model m{q.get(), vqLoadModel(q.get(), dir.file("same.mod").c_str())};
    ASSERT_TRUE(m.m);
    ASSERT_NE(m.m->index, nullptr);
    // A balanced tree over 40000 entries needs about 16 levels, since 2 to the 16th is 65536,
    // while a chain of equal entries could reach 40000. The cast holds because the default index
    // kind builds a VpTree.
    EXPECT_LE(reinterpret_cast<const VpTree *>(m.m->index)->height, 20);
}

}  // namespace
