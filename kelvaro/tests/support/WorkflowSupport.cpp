/*
 * Drives dialogs from the window thread and rebuilds the features, models and scores their results
 * are compared with. Waiting here means processing Qt events, so that results a worker has queued
 * can arrive meanwhile. VectorsOf feeds TrainModelFile, and a set from it can also go to
 * ScoreAgainst. ClosestNormalised needs a database already on disk and yields the kind of score
 * that WriteSeparatingCalibration takes.
 */
#include "WorkflowSupport.h"

#include <chrono>
#include <cmath>
#include <thread>

#include <QApplication>
#include <QCoreApplication>
#include <QTimer>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include "Dialogkit.h"
#include "Identifier.h"
#include "Srdb.h"
#include "fvector/fvector.h"
#include "support/Wait.h"

#include <filesystem>
#include <fstream>
#include <limits>

namespace wftest {

void Record(WaveInScript &script, QPushButton *rec, QPushButton *stop, QLabel *sizeLabel,
            const std::vector<int16_t> &samples) {
    script.SetSamples(samples);
    QTest::mouseClick(rec, Qt::LeftButton);
    // Only whole frames count: 500 samples make 2 frames, a length of 60 ms. A missed wait leaves
    // this function before the stop click, and the caller goes on unless it checks for the
    // failure.
    const QString length = FormatSeconds(long(samples.size() / tvxtest::kFrameSamples), 30);
    ASSERT_TRUE(WaitUntil([&] { return sizeLabel->text() == length; }));
    QTest::mouseClick(stop, Qt::LeftButton);
}

bool WaitUntil(const std::function<bool()> &pred, int timeoutMs) {
    return bool(ktest::WaitFor("the condition", pred, std::chrono::milliseconds(timeoutMs)));
}

bool DriveModal(const std::string &what, const std::function<void()> &command,
                const std::function<bool()> &ready, const std::function<void()> &drive,
                std::chrono::milliseconds deadline) {
    bool ran = false;
    const auto end = std::chrono::steady_clock::now() + deadline;
    // A timer of its own, not queued work: the waits inside `drive` then
    // still receive the workers' queued results.
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (ready()) {
            // Stopped first, because drive may process events itself and a further tick would then
            // run it a second time.
            timer.stop();
            drive();
            ran = true;
        } else if (std::chrono::steady_clock::now() >= end) {
            timer.stop();
            ADD_FAILURE() << what << ": not within " << deadline.count() << " ms";
            if (QWidget *modal = QApplication::activeModalWidget()) modal->close();
        }
    });
    timer.start();
    // Blocks in the dialog's own event loop, where the timer ticks, so the locals the lambda
    // refers to are still alive then.
    command();
    timer.stop();
    return ran;
}

void RunQueuedWork() {
    // Work posted while posted work runs waits for the next round.
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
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
    // A copy, so that the caller can read it without the lock while workers add lines.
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

// Within ScriptedTestParts this runs before the TempDir is destroyed, since members go in reverse
// order, so the process has left the folder by then.
CurrentFolder::~CurrentFolder() { QDir::setCurrent(previous_); }

FVectorSet VectorsOf(CSREngine &engine, const std::vector<int16_t> &samples, size_t begin, size_t end,
                     bool blockRule) {
    std::vector<double> x(samples.begin() + long(begin), samples.begin() + long(end));
    const long total = long(x.size());
    engine.InitFeatures(8000);
    FVectorSet set = fvsCreate(0, 12);
    const int len = engine.FrameLen;
    const int shift = engine.FrameLen - engine.OverlapLen;
    // With FrameLen 240, a shift of 80 and 480 samples, the default rule takes frames at 0, 80,
    // 160 and 240; blockRule drops the one at 240, because 240 + 240 is not below 480. The caller
    // must destroy the returned set.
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

bool MakeRobustDatabase(const std::string &dbPath, const std::vector<TestSpeaker> &speakers) {
    return EnrollDatabase(dbPath, "robust", speakers);
}

double ClosestNormalised(const std::string &dbPath, const std::vector<int16_t> &samples) {
    CSpeakerDatabase db;
    CIdentifier identifier;
    TIdentification r;
    // Each step needs the one before, and the first that fails ends the chain. Decided is tested
    // last, so Best serves as an index only after a decision.
    if (!db.Open(QString::fromStdString(dbPath)) || !identifier.Load(db) ||
        !identifier.Identify(std::vector<double>(samples.begin(), samples.end()), r) || !r.Decided)
        return std::numeric_limits<double>::quiet_NaN();
    return r.Scores[size_t(r.Best)].Normalised;
}

void WriteSeparatingCalibration(const std::string &dbPath, double known, double unknown) {
    std::ofstream cal(dbPath + ".cal", std::ios::binary);
    cal << "#tarvex-calibration 1\n";
    // With known 1.0 and unknown 2.0 the targets run from 1.00 down to 0.95 and the impostors from
    // 2.00 up to 2.05, so the gap between the groups is the span between the two arguments.
    for (int i = 0; i < 6; ++i) {
        cal << "target," << known - 0.01 * i << ",speaker\n";
        cal << "impostor," << unknown + 0.01 * i << ",speaker\n";
    }
}

}  // namespace wftest
