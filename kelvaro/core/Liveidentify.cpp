/*
 * Collects recorded samples into 0.2 s blocks and turns blocks with speech into a ranking through
 * the library's live session. Load attaches the database and creates the session, Begin sizes the
 * block buffer for the rate, and Feed fills that buffer and passes full blocks to ScoreBlock. The
 * profile read in Load decides two things later: whether samples beyond a full block are kept, and
 * whether silent blocks reach the session.
 */
#include "Liveidentify.h"

#include <algorithm>

#include "Speechcheck.h"
#include "Srdb.h"

namespace {

// Blocks of 0.2 s: ten 20 ms frame shifts of the classic analysis.
constexpr int kBlocksPerSecond = 5;

}  // namespace

CLiveIdentifier::CLiveIdentifier() = default;

CLiveIdentifier::~CLiveIdentifier() { Release(); }

void CLiveIdentifier::Release() {
    // The session was created on db_, so it is destroyed before the database is closed.
    recLiveDestroy(live_);
    live_ = nullptr;
    db_.reset();
    missing_.clear();
}

bool CLiveIdentifier::Load(CSpeakerDatabase &db) {
    Release();
    Problem.clear();
    db_ = AttachWithModels(db, QStringLiteral("No speaker model could be loaded"), missing_, Problem);
    if (!db_) return false;
    ClearLastError();
    live_ = recLiveCreate(db_.get());
    if (live_ == nullptr) {
        Problem = LibraryProblem(QStringLiteral("Live identification cannot start"));
        db_.reset();
        return false;
    }
    contiguous_ = recGetProfile(db_.get()) != REC_PROFILE_CLASSIC;
    return true;
}

bool CLiveIdentifier::Begin(int rate) {
    Problem.clear();
    if (live_ == nullptr) {
        Problem = QStringLiteral("No speaker model could be loaded");
        return false;
    }
    if (rate != recGetSampleRate(db_.get())) {
        Problem = QStringLiteral("The recording is at %1 Hz; the database's profile works at %2 Hz")
                      .arg(rate)
                      .arg(recGetSampleRate(db_.get()));
        return false;
    }
    rate_ = rate;
    // At 8000 Hz a block holds 8000 / 5 = 1600 samples.
    block_.assign(size_t(rate / kBlocksPerSecond), 0.0);
    fill_ = 0;
    return true;
}

void CLiveIdentifier::Feed(const double *samples, size_t count,
                           const std::function<void(const TLiveBlock &)> &onBlock) {
    if (live_ == nullptr || block_.empty()) return;
    for (size_t used = 0; used < count;) {
        // With 1600-sample blocks and 1000-sample calls, the second call finds 1000 filled and
        // takes 600; the other 400 start the next block when contiguous_ is set and are dropped
        // otherwise.
        const size_t take = std::min(count - used, block_.size() - fill_);
        std::copy_n(samples + used, take, block_.begin() + long(fill_));
        fill_ += take;
        used += take;
        if (fill_ < block_.size()) continue;
        ScoreBlock(onBlock);
        fill_ = 0;
        if (!contiguous_) break;  // the rest of the frame is left out
    }
}

void CLiveIdentifier::ScoreBlock(const std::function<void(const TLiveBlock &)> &onBlock) {
    TLiveBlock out;
    out.Silent = IsSilentBlock(block_.data(), long(block_.size()), rate_);
    // A silent block says nothing about who speaks; a robust session still
    // takes it so that its history stays whole.
    if (out.Silent && !contiguous_) {
        if (onBlock) onBlock(out);
        return;
    }
    const int fed = recLiveFeed(live_, block_.data(), int(block_.size()));
    if (fed == 1 && !out.Silent) {
        // ToIdentification makes its own strings and scores, so the library's result can be freed
        // right after it.
        if (RecResult *r = recLiveResult(live_)) {
            out.Result = ToIdentification(db_.get(), *r);
            out.Scored = true;
            recFreeResult(r);
        }
    }
    if (onBlock) onBlock(out);
}

// Also discards a partly filled block; the rate and block size stay, so feeding can go on without
// another Begin.
void CLiveIdentifier::Reset() {
    if (live_ != nullptr) recLiveReset(live_);
    fill_ = 0;
}
