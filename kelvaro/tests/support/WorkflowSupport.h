// Helpers for the tests of the recording and recognition dialogs: synthetic
// voices, waiting on the window thread, a logger that keeps its lines, and
// features and models made the way the dialogs make them.
#ifndef KELVARO_TESTS_WORKFLOWSUPPORT_H
#define KELVARO_TESTS_WORKFLOWSUPPORT_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QString>

#include "Dialogkit.h"
#include "Logger.h"
#include "Srecorder.h"
#include "support/Enroll.h"
#include "Srengine.h"
#include "support/FakeMessages.h"
#include "support/ScriptedWaveIn.h"
#include "support/soundio.h"
#include "support/synthvoice.h"
#include "testutil.h"

class QLabel;
class QPushButton;

namespace wftest {

// Processes the window thread's events until pred() holds or timeoutMs
// passed; pred()'s last answer.
bool WaitUntil(const std::function<bool()> &pred, int timeoutMs = 20000);
// Processes events for about ms milliseconds: for checks that something does
// NOT happen within a time, never for waiting on something to happen.
void Pump(int ms);
// Runs the work queued for the window thread so far (everything a worker
// that has ended posted) and what that work queues in turn.
void RunQueuedWork();

// Runs `command`, which shows a modal dialog and returns once it is closed.
// A timer polls `ready` every few milliseconds; once it holds, `drive` acts
// on the open dialog. When `ready` does not hold within `deadline`, the test
// fails with "<what>: not within N ms" and the active modal window is closed,
// so the command returns. True when `drive` ran.
bool DriveModal(const std::string &what, const std::function<void()> &command,
                const std::function<bool()> &ready, const std::function<void()> &drive,
                std::chrono::milliseconds deadline = std::chrono::seconds(20));

// Keeps every line (from any thread).
class CollectingLogger : public CLogger {
public:
    bool AddMessage(std::string text) override;
    std::vector<std::string> lines() const;
    bool contains(const std::string &text) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Makes `path` the current folder for its lifetime.
class CurrentFolder {
public:
    explicit CurrentFolder(const std::string &path);
    ~CurrentFolder();
    CurrentFolder(const CurrentFolder &) = delete;
    CurrentFolder &operator=(const CurrentFolder &) = delete;

private:
    QString previous_;
};

// Records the samples through a dialog's buttons: the script plays them, the
// record button is clicked, the length label must come to show every 240-sample
// frame of them (30 ms each), then the stop button is clicked. The caller
// waits for the worker's end in its own way.
void Record(WaveInScript &script, QPushButton *rec, QPushButton *stop, QLabel *sizeLabel,
            const std::vector<int16_t> &samples);

// A per-test folder that is also the current folder, the message presenter
// and a scripted recording device that every recorder uses.
struct ScriptedTestParts {
    tvxtest::TempDir dir;
    CurrentFolder folder{dir.path().string()};
    FakeMessages messages;
    std::shared_ptr<WaveInScript> script = std::make_shared<WaveInScript>();
    ScopedWaveInScript useScript{script};
};

// What a test of one recording dialog has around it, besides the above: the
// recorder, an engine and a log for the dialog.
struct DialogTestParts : ScriptedTestParts {
    CFrameRecorder recorder;
    CSREngine engine;
    CollectingLogger log;
    // What a dialog under test borrows: this engine, recorder and log.
    SDialogTools tools() { return SDialogTools{&engine, &recorder, &log}; }
};

// Feature vectors of samples[begin, end) as the wizards take them: a frame
// every shift where all of its samples are there (wholeFramesOnly) or, as
// the real-time blocks do, while p + FrameLen < count.
FVectorSet VectorsOf(CSREngine &engine, const std::vector<int16_t> &samples, size_t begin, size_t end,
                     bool blockRule = false);
// Trains a 64-codeword model on the samples and saves it: true when written.
bool TrainModelFile(CSREngine &engine, const std::vector<int16_t> &samples, const std::string &path);
// The score of the vectors against the model in the file, -1.0 when it does
// not load (a quantizer of its own).
double ScoreAgainst(CSREngine &engine, FVectorSet vectors, const std::string &modelPath);
// The text a score is shown with: three decimals.
QString ScoreText(double score);

// Enrolls every speaker with the robust profile, writes each model as
// NAME.mod in the database's folder and the database with records
// "ID,NAME,NAME.mod,robust" (IDs from 1). True when everything was written.
bool MakeRobustDatabase(const std::string &dbPath, const std::vector<TestSpeaker> &speakers);
// The normalised score of the closest speaker of the database for the
// samples (CIdentifier, as the dialogs use it); NaN when it cannot tell.
double ClosestNormalised(const std::string &dbPath, const std::vector<int16_t> &samples);
// Writes the database's calibration file with trials whose identify
// threshold lies between `known` and `unknown` (normalised scores, known
// below unknown), so that a voice scoring `known` is named and one scoring
// `unknown` is not.
void WriteSeparatingCalibration(const std::string &dbPath, double known, double unknown);

}  // namespace wftest

#endif
