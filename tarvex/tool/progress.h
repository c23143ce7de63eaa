// A progress bar on stderr, drawn only when stderr is a terminal.
#ifndef TARVEX_TOOL_PROGRESS_H
#define TARVEX_TOOL_PROGRESS_H

#include <string>

namespace tool {

class Progress {
public:
    Progress(std::string label, long total);
    ~Progress();  // clears the bar
    void step(long n = 1);
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

private:
    void draw();
    std::string label_;
    long total_, done_ = 0;
    int shown_ = -1;  // percent last drawn
    bool active_;
};

}  // namespace tool

#endif
