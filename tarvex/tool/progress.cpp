/*
 * Redraws one terminal line as work advances, and writes only when the whole percentage changes.
 */
#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace tool {

Progress::Progress(std::string label, long total)
    : label_(std::move(label)), total_(total > 0 ? total : 1), active_(isatty(STDERR_FILENO) == 1) {
    draw();
}

Progress::~Progress() {
    // The drawn line is 38 characters longer than the label, so 40 extra blanks cover it.
    if (active_ && shown_ >= 0) std::fprintf(stderr, "\r%*s\r", static_cast<int>(label_.size()) + 40, "");
}

void Progress::step(long n) {
    done_ += n;
    draw();
}

void Progress::draw() {
    if (!active_) return;
    // Capped at 100 percent. One of three steps gives 33, and 33 * 30 / 100 fills 9 of the 30
    // places.
    const int percent = static_cast<int>(100 * (done_ > total_ ? total_ : done_) / total_);
    if (percent == shown_) return;
    shown_ = percent;
    const int bar = percent * 30 / 100;
    std::fprintf(stderr, "\r%s [%.*s%*s] %3d%%", label_.c_str(), bar, "##############################",
                 30 - bar, "", percent);
    std::fflush(stderr);
}

}  // namespace tool
