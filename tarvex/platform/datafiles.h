// Internal (hidden, not exported): the data files installed with the library
// (the background cohort, the background model), how they are found, and
// reading and writing such text files whole (they are shipped compressed).
#ifndef TARVEX_PLATFORM_DATAFILES_H
#define TARVEX_PLATFORM_DATAFILES_H

#include <string>
#include <vector>

namespace tarvex {

// Every place the data file `fileName` is looked for, best first: the file
// the environment variable `envVariable` names when it is set (then the only
// place); else share/tarvex beside the library's own folder
// (LIBDIR/../share/tarvex, and LIBDIR/share/tarvex for a Windows folder), the
// data folder of the install prefix the library was built for, and the
// source tree's data folder.
std::vector<std::string> dataFileCandidates(const char *fileName, const char *envVariable);

// Whether a file can be opened for reading.
bool fileExists(const std::string &path);

// Reads a whole file into `text`; false when it cannot be opened or read.
bool readWholeFile(const char *path, std::string &text);

// Reads a data file whole, inflated when it is gzip-compressed (the form the
// shipped ones take; one member or several): 0, else the code to report,
// 4 when it cannot be read, 6 when its compressed data is damaged, cut
// short, followed by anything else or larger than 1 GiB.
int readDataFile(const char *path, std::string &text);

// Writes `text` as the whole file; false after reporting code 4 with the
// path and the system's reason.
bool writeWholeFile(const char *path, const std::string &text);

// The lines of a text, without their LF or CR LF.
class TextLines {
public:
    explicit TextLines(const std::string &text) : t_(text) {}
    // The next line; false at the end.
    bool next(std::string &line) {
        if (p_ >= t_.size()) return false;
        size_t e = t_.find('\n', p_);
        if (e == std::string::npos) e = t_.size();
        line.assign(t_, p_, e - p_);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        p_ = e + 1;
        return true;
    }
    // Where the next line starts (the text's size at the end).
    size_t position() const { return p_ < t_.size() ? p_ : t_.size(); }

private:
    const std::string &t_;
    size_t p_ = 0;
};

}  // namespace tarvex

#endif
