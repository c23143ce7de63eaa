// The recognition engine: frame arithmetic, and the whole road of a speaker
// through it: sound file, feature vectors, training, model file, matching.
#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <clocale>
#include <cmath>
#include <random>

#include "Librarypath.h"
#include "Soundfile.h"
#include "Srengine.h"
#include "support/soundio.h"
#include "support/synthvoice.h"
#include "testutil.h"

namespace {

using tvxtest::harmonicVoice;

// Feature vectors of a sound file, as the wizards make them: every sample
// as a double, one vector every FrameLen - OverlapLen samples.
FVectorSet vectorsOfFile(CSREngine &engine, const QString &path) {
    CSoundFile file;
    // Only EXPECT_ works here: the ASSERT_ macros return without a value, which a function
    // returning a set cannot do. A failure is recorded and the code runs on.
    EXPECT_TRUE(file.Open(path));
    SoundBuffer *buffer = file.ReadFrames(240);
    std::vector<double> samples;
    for (const SoundFrame *f : *buffer) {
        const auto *s = reinterpret_cast<const int16_t *>(f->Data);
        // Size counts bytes, so half of it is the number of 16-bit samples. They are widened to
        // double unscaled and joined into one run, so the reading size of 240 does not decide
        // where a vector starts.
        samples.insert(samples.end(), s, s + f->Size / 2);
    }
    FreeSoundBuffer(buffer);
    // Has to come before the lengths are read below, as it sets FrameLen and OverlapLen for this
    // file's rate. The engine keeps this extractor after the return.
    EXPECT_TRUE(engine.InitFeatures(file.Info.sampleRate));
    FVectorSet set = fvsCreate(0, 12);
    const int shift = engine.FrameLen - engine.OverlapLen;
    // Stops at the last whole frame and drops a shorter tail. With 16000 samples, a frame of 240
    // and a shift of 160, the last start is 15680, which makes 99 vectors.
    for (size_t at = 0; at + engine.FrameLen <= samples.size(); at += shift) {
        double *v = engine.ExtractVector(samples.data() + at, engine.FrameLen);
        EXPECT_NE(v, nullptr);
        fvsAddVector(set, v);
    }
    return set;
}

}  // namespace

TEST(RecognitionEngine, FrameLengthsFollowTheSampleRate) {
    CSREngine engine;
    EXPECT_EQ(engine.Features, nullptr);
    EXPECT_EQ(engine.FrameMs, 30);
    EXPECT_EQ(engine.OverlapMs, 10);
    // Lengths are rate * milliseconds / 1000, cut down and not rounded: at 11025 Hz, 30 ms is
    // 330.75 samples and gives 330, 10 ms is 110.25 and gives 110.
    const struct {
        int rate, frame, overlap;
    } cases[] = {{8000, 240, 80}, {16000, 480, 160}, {11025, 330, 110}};
    for (const auto &c : cases) {
        ASSERT_TRUE(engine.InitFeatures(c.rate));  // releases the extractor made before
        EXPECT_NE(engine.Features, nullptr);
        EXPECT_EQ(engine.FrameLen, c.frame);
        EXPECT_EQ(engine.OverlapLen, c.overlap);
        std::vector<double> frame(c.frame, 0.0);
        for (int i = 0; i < c.frame; ++i) frame[i] = 1000.0 * std::sin(i * 0.3);
        double *v = engine.ExtractVector(frame.data(), c.frame);
        ASSERT_NE(v, nullptr);
        for (int i = 0; i < 12; ++i) EXPECT_TRUE(std::isfinite(v[i]));
        fvDestroy(v);
    }
    engine.DoneFeatures();
    EXPECT_EQ(engine.Features, nullptr);
}

// A vector every 160 samples at 8000 Hz, from whole 240-sample frames only;
// each the same as the one extracted from its frame alone.
TEST(RecognitionEngine, ExtractVectorsTakesEveryWholeFrame) {
    CSREngine engine;
    ASSERT_TRUE(engine.InitFeatures(8000));
    std::vector<double> samples(1000);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 3000.0 * std::sin(i * 0.21) + 500.0 * std::sin(i * 1.7);
    // The counts sit on both sides of each step. From 240 samples on, the result is (count - 240)
    // / 160 + 1 in whole numbers: 879 gives 3 + 1 = 4, 880 gives 4 + 1 = 5. Below 240 there is no
    // vector, and that is no error.
    const struct {
        long count;
        int frames;
    } cases[] = {{0, 0}, {239, 0}, {240, 1}, {399, 1}, {400, 2}, {879, 4}, {880, 5}, {1000, 5}};
    for (const auto &c : cases) {
        FVectorSet set = fvsCreate(0, 12);
        int calls = 0;
        // The callback has to run once for each vector made, so a caller can count progress with
        // it; with no whole frame it is not called.
        EXPECT_EQ(engine.ExtractVectors(samples.data(), c.count, set, [&calls] { ++calls; }), c.frames)
            << c.count;
        EXPECT_EQ(calls, c.frames) << c.count;
        ASSERT_EQ(fvsGetSize(set), c.frames) << c.count;
        for (int f = 0; f < c.frames; ++f) {
            double *alone = engine.ExtractVector(samples.data() + 160 * f, 240);
            ASSERT_NE(alone, nullptr);
            // The set counts its vectors from 1, while the frame offset above counts from 0.
            double *got = fvsGetVector(set, f + 1);
            for (int i = 0; i < 12; ++i) EXPECT_DOUBLE_EQ(got[i], alone[i]) << c.count << " " << f;
            fvDestroy(alone);
        }
        fvsDestroy(set);
    }
}

// Enrolment and identification through the engine: vectors from a WAV file,
// a 64-codeword model trained, saved, loaded back and matched.
TEST(RecognitionEngine, EnrollSaveLoadAndMatchASpeakerFromWavFiles) {
    tvxtest::TempDir dir;
    const QString anna = QString::fromStdString(dir.file("anna.wav"));
    const QString annaAgain = QString::fromStdString(dir.file("anna2.wav"));
    const QString boris = QString::fromStdString(dir.file("boris.wav"));
    // Both anna files share the last two frequencies and differ slightly in the first, 210 against
    // 215; boris differs in all three. The matching below rests on that distance.
    tvxtest::writeWav(anna.toStdString(), harmonicVoice(16000, 210.0, 800.0, 1200.0, 1));
    tvxtest::writeWav(annaAgain.toStdString(), harmonicVoice(8000, 215.0, 800.0, 1200.0, 2));
    tvxtest::writeWav(boris.toStdString(), harmonicVoice(8000, 105.0, 400.0, 2300.0, 3));

    CSREngine engine;
    FVectorSet training = vectorsOfFile(engine, anna);
    // Gives 98 + 1 = 99 vectors, enough for the 64 codewords trained next.
    ASSERT_EQ(fvsGetSize(training), (16000 - 240) / 160 + 1);

    ASSERT_TRUE(engine.InitModeling(64));
    EXPECT_EQ(engine.CodebookSize, 64);
    VqModel trained = engine.Train(training);
    ASSERT_NE(trained, nullptr);
    // The Cyrillic name checks that a path outside ASCII survives the way to the library, both
    // when saving and when loading.
    const QString modelPath = QString::fromStdString(dir.file("")) + QString::fromUtf8("Анна.mod");
    ASSERT_EQ(engine.SaveModel(trained, modelPath), 1);
    // Scored while the modelling quantizer still exists, and kept as the reference for the model
    // loaded from the file.
    const double trainedScore = engine.Match(trained, training);
    engine.DestroyModel(trained);
    engine.DoneModeling();
    EXPECT_EQ(engine.Quantizer, nullptr);

    // Load in one quantizer's span, score and release in the next (as the
    // real-time identification does).
    ASSERT_TRUE(engine.InitMatching());
    VqModel model = engine.LoadModel(modelPath);
    ASSERT_NE(model, nullptr);
    engine.DoneMatching();
    ASSERT_TRUE(engine.InitMatching());

    // The model file also reads as a plain vector set, one vector per codeword.
    FVectorSet codebook = fvsLoad(LibraryPath(modelPath).constData());
    ASSERT_NE(codebook, nullptr);
    EXPECT_EQ(fvsGetSize(codebook), 64);
    // Each codeword is its own nearest codeword, so the distance is exactly 0. Both sides come
    // from the same file, so its rounding cannot separate them.
    EXPECT_EQ(engine.Match(model, codebook), 0.0);

    const double self = engine.Match(model, training);
    // The relative part allows 0.2 on a score of 200; the small constant keeps the tolerance above
    // zero if the score itself is 0.
    EXPECT_NEAR(self, trainedScore, 1e-3 * trainedScore + 1e-6);  // the file's precision only

    // This sets up the feature extractor anew while the matching quantizer is open; the loaded
    // model has to stay usable across that.
    FVectorSet sameSpeaker = vectorsOfFile(engine, annaAgain);
    FVectorSet otherSpeaker = vectorsOfFile(engine, boris);
    const double same = engine.Match(model, sameSpeaker);
    const double other = engine.Match(model, otherSpeaker);
    EXPECT_GE(same, 0.0);
    // A score is a distance, so the lower one is the better match. Only the order is checked, as
    // the values depend on the training.
    EXPECT_LT(same, other);

    engine.DestroyModel(model);
    engine.DoneMatching();
    fvsDestroy(codebook);
    fvsDestroy(training);
    fvsDestroy(sameSpeaker);
    fvsDestroy(otherSpeaker);
}

TEST(RecognitionEngine, TrainingNeedsMoreVectorsThanCodewords) {
    CSREngine engine;
    ASSERT_TRUE(engine.InitModeling(64));
    FVectorSet vectors = fvsCreate(0, 12);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> value(-5.0, 5.0);
    // Exactly as many vectors as codewords, the largest count that is still refused. The fixed
    // seed repeats the same values on every run.
    for (int i = 0; i < 64; ++i) {
        double *v = fvCreate(12);
        for (int j = 0; j < 12; ++j) v[j] = value(rng);
        fvsAddVector(vectors, v);
    }
    {
        // The recorder lives only in this block, around the call that must fail. Only the last
        // code is compared, so other reports may come before it.
        tvxtest::ReportRecorder reports;
        EXPECT_EQ(engine.Train(vectors), nullptr);
        ASSERT_FALSE(reports.codes().empty());
        EXPECT_EQ(reports.codes().back(), 32);
    }
    // The 65th vector tips the balance. Training then succeeds on the same quantizer, so the
    // refusal before left it usable.
    double *v = fvCreate(12);
    for (int j = 0; j < 12; ++j) v[j] = value(rng);
    fvsAddVector(vectors, v);
    VqModel model = engine.Train(vectors);
    ASSERT_NE(model, nullptr);
    // A failed match gives -1, so this tells a real score from a failure.
    EXPECT_GE(engine.Match(model, vectors), 0.0);
    engine.DestroyModel(model);
    engine.DoneModeling();
    fvsDestroy(vectors);
}

// Failures come back as the library's failure values, after its reports.
TEST(RecognitionEngine, FailuresAreTheLibrarysFailureValues) {
    tvxtest::TempDir dir;
    tvxtest::ReportRecorder reports;
    CSREngine engine;
    double frame[240] = {};
    EXPECT_EQ(engine.ExtractVector(frame, 240), nullptr);  // no extractor
    FVectorSet set = fvsCreate(0, 12);
    EXPECT_EQ(engine.Match(nullptr, set), -1.0);  // no quantizer, no model
    EXPECT_EQ(engine.SaveModel(nullptr, QString::fromStdString(dir.file("x.mod"))), 0);
    ASSERT_TRUE(engine.InitMatching());
    // Drops what the calls above reported, since the comparison below wants exactly the codes of
    // the failed load, in their order.
    reports.clear();
    EXPECT_EQ(engine.LoadModel(QString::fromStdString(dir.file("missing.mod"))), nullptr);
    EXPECT_EQ(reports.codes(), (std::vector<int>{4, 5}));
    engine.DoneMatching();
    fvsDestroy(set);
}

// The application runs in the user's locale (Qt sets it); a model written and
// read there is the same model.
TEST(RecognitionEngine, ModelFileIsTheSameInACommaDecimalLocale) {
    // A null locale only asks for the current one. The name is copied because a later setlocale
    // call may overwrite the returned text.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "the de_DE.UTF-8 locale is not installed";
    tvxtest::TempDir dir;
    const QString path = QString::fromStdString(dir.file("locale.mod"));
    CSREngine engine;
    FVectorSet vectors = fvsCreate(0, 12);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> value(-5.0, 5.0);
    for (int i = 0; i < 100; ++i) {
        double *v = fvCreate(12);
        for (int j = 0; j < 12; ++j) v[j] = value(rng);
        fvsAddVector(vectors, v);
    }
    ASSERT_TRUE(engine.InitModeling(64));
    VqModel model = engine.Train(vectors);
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(engine.SaveModel(model, path), 1);
    const std::string text = tvxtest::readFile(path.toStdString());
    EXPECT_EQ(text.find(','), std::string::npos);
    // Without a decimal point in the file, the missing comma above would prove nothing.
    EXPECT_NE(text.find('.'), std::string::npos);
    VqModel loaded = engine.LoadModel(path);
    ASSERT_NE(loaded, nullptr);
    const double before = engine.Match(model, vectors);
    EXPECT_NEAR(engine.Match(loaded, vectors), before, 1e-3 * before + 1e-6);
    engine.DestroyModel(model);
    engine.DestroyModel(loaded);
    engine.DoneModeling();
    fvsDestroy(vectors);
    // The locale belongs to the whole process, so leaving it changed would reach the tests that
    // run afterwards.
    std::setlocale(LC_ALL, previous.c_str());
}
