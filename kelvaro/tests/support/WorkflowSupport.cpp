#include "WorkflowSupport.h"

#include <chrono>
#include <cmath>
#include <thread>

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include "Dialogkit.h"
#include "fvector/fvector.h"

namespace wftest {

std::vector<int16_t> SyntheticVoice(int count, double f0, double formant1, double formant2, unsigned seed) {
    std::vector<int16_t> out(count > 0 ? size_t(count) : 0);
    std::vector<double> amplitude;
    for (int k = 1; k * f0 < 3800.0; ++k) {
        const double f = k * f0;
        const double a = std::exp(-std::pow((f - formant1) / 250.0, 2)) +
                         0.6 * std::exp(-std::pow((f - formant2) / 350.0, 2)) + 0.03;
        amplitude.push_back(a);
    }
    uint32_t state = seed * 2654435761u + 12345u;
    const double twoPi = 2.0 * M_PI;
    for (int i = 0; i < count; ++i) {
        const double t = i / 8000.0;
        // A slow swell, as of syllables.
        const double envelope = 0.55 + 0.45 * std::sin(twoPi * 3.0 * t);
        double s = 0.0;
        for (size_t k = 0; k < amplitude.size(); ++k) s += amplitude[k] * std::sin(twoPi * f0 * double(k + 1) * t);
        state = state * 1664525u + 1013904223u;
        const double noise = (double(state >> 8) / double(1u << 24) - 0.5) * 0.05;
        const double v = 4000.0 * envelope * s + 4000.0 * noise;
        out[size_t(i)] = int16_t(std::lround(std::fmax(-32000.0, std::fmin(32000.0, v))));
    }
    return out;
}

std::vector<int16_t> VoiceOf(int who, int frames, unsigned seed) {
    static const double shape[3][3] = {{110.0, 600.0, 1100.0}, {190.0, 350.0, 2300.0}, {260.0, 900.0, 1600.0}};
    return SyntheticVoice(frames * 240, shape[who][0], shape[who][1], shape[who][2], seed);
}

void Record(WaveInScript &script, QPushButton *rec, QPushButton *stop, QLabel *sizeLabel,
            const std::vector<int16_t> &samples) {
    script.SetSamples(samples);
    QTest::mouseClick(rec, Qt::LeftButton);
    const QString length = FormatSeconds(long(samples.size() / 240), 30);
    ASSERT_TRUE(WaitUntil([&] { return sizeLabel->text() == length; }));
    QTest::mouseClick(stop, Qt::LeftButton);
}

bool WaitUntil(const std::function<bool()> &pred, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return pred();
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void Pump(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool CollectingLogger::AddMessage(std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::move(text));
    return true;
}

std::vector<std::string> CollectingLogger::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

bool CollectingLogger::contains(const std::string &text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string &line : lines_)
        if (line == text) return true;
    return false;
}

CurrentFolder::CurrentFolder(const std::string &path) : previous_(QDir::currentPath()) {
    QDir::setCurrent(QString::fromStdString(path));
}

CurrentFolder::~CurrentFolder() { QDir::setCurrent(previous_); }

FVectorSet VectorsOf(CSREngine &engine, const std::vector<int16_t> &samples, size_t begin, size_t end,
                     bool blockRule) {
    std::vector<double> x(samples.begin() + long(begin), samples.begin() + long(end));
    const long total = long(x.size());
    engine.InitFeatures(8000);
    FVectorSet set = fvsCreate(0, 12);
    const int len = engine.FrameLen;
    const int shift = engine.FrameLen - engine.OverlapLen;
    for (long p = 0; blockRule ? p + len < total : (p + shift < total && p + len <= total); p += shift)
        fvsAddVector(set, engine.ExtractVector(x.data() + p, len));
    return set;
}

bool TrainModelFile(CSREngine &engine, const std::vector<int16_t> &samples, const std::string &path) {
    FVectorSet vectors = VectorsOf(engine, samples, 0, samples.size());
    engine.InitModeling(64);
    VqModel model = engine.Train(vectors);
    const bool written = model != nullptr && engine.SaveModel(model, QString::fromStdString(path)) == 1;
    if (model != nullptr) engine.DestroyModel(model);
    engine.DoneModeling();
    fvsDestroy(vectors);
    return written;
}

double ScoreAgainst(CSREngine &engine, FVectorSet vectors, const std::string &modelPath) {
    engine.InitMatching();
    VqModel model = engine.LoadModel(QString::fromStdString(modelPath));
    double d = -1.0;
    if (model != nullptr) {
        d = engine.Match(model, vectors);
        engine.DestroyModel(model);
    }
    engine.DoneMatching();
    return d;
}

QString ScoreText(double score) { return QString::number(score, 'f', 3); }

}  // namespace wftest
