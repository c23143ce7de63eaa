// Live identification: blocks of recorded sound to a ranking of the
// database's speakers and a verdict on the leader, through the library's
// recognizer module (a live session, recLive*). The profile decides how
// blocks are scored: classic keeps each speaker's running mean of its block
// distortions, robust scores the latest stretch of speech as one test.
//
// The recording is cut into blocks of 0.2 s. A classic block is filled from
// the frames as they come and what a frame holds beyond the block is left
// out (blocks are not contiguous, as classic real-time identification has
// always had them); robust blocks follow each other without a gap. A block
// without speech (IsSilentBlock) is not scored; a robust one still goes
// through the session so that its history stays whole.
//
// Threads: Load on the window thread while no run is going on; Feed and
// Reset on the one worker that runs the session (the window thread only
// while no worker runs). The database stays open, and nobody changes it,
// while it is loaded (Release first).
// It emits nothing: Feed calls its callback on the calling thread.
#ifndef KELVARO_LIVEIDENTIFY_H
#define KELVARO_LIVEIDENTIFY_H

#include <QString>
#include <functional>
#include <vector>

#include "Recognition.h"

class CSpeakerDatabase;

// What one block brought.
struct TLiveBlock {
    bool Silent = false;   // no speech: the ranking stays as it was
    bool Scored = false;   // Result is the new ranking and verdict
    TIdentification Result;  // scores in record order (raw: running means for classic)
};

class CLiveIdentifier {
public:
    CLiveIdentifier();
    ~CLiveIdentifier();
    CLiveIdentifier(const CLiveIdentifier &) = delete;
    CLiveIdentifier &operator=(const CLiveIdentifier &) = delete;

    // Attaches to the database, loads its models and opens a session. A model
    // that cannot be loaded leaves its speaker out (RecordsWithoutModel).
    // False with Problem when the records cannot be used or no model loads.
    bool Load(CSpeakerDatabase &db);
    // Drops the session and the models.
    void Release();
    bool Loaded() const { return live_ != nullptr; }
    // Records (1-based) whose model did not load.
    const std::vector<int> &RecordsWithoutModel() const { return missing_; }

    // Starts a run over sound at `rate` Hz (the recorder's): a new block
    // begins. False with Problem when nothing is loaded or the profile works
    // at another rate.
    bool Begin(int rate);
    // Takes `count` recorded samples (16-bit values). Calls `onBlock` for
    // every block they complete, in order.
    void Feed(const double *samples, size_t count, const std::function<void(const TLiveBlock &)> &onBlock);
    // Forgets every block so far; the next scored block makes the scores.
    void Reset();

    QString Problem;

private:
    void ScoreBlock(const std::function<void(const TLiveBlock &)> &onBlock);

    TRecDb db_;
    RecLive live_ = nullptr;
    std::vector<int> missing_;
    std::vector<double> block_;
    size_t fill_ = 0;
    long rate_ = 0;
    bool contiguous_ = false;
};

#endif
