// Internal (hidden, not exported): the data files installed with the library
// (the background cohort, the background model), and how they are found.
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

}  // namespace tarvex

#endif
