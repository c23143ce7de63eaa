// Internal (hidden, not exported): files named by the library's callers.
//
// Paths given to the library are UTF-8. On Windows they reach the
// wide-character file functions, so names outside the ANSI code page work;
// a name that is not valid UTF-8 is passed on as it is (the ANSI code page),
// as before. Elsewhere the bytes go to the system unchanged.
#ifndef TARVEX_PLATFORM_FILEIO_H
#define TARVEX_PLATFORM_FILEIO_H

#include <cstdio>
#include <string>

namespace tarvex {

// std::fopen for a UTF-8 path.
std::FILE *openFile(const char *path, const char *mode);

// Writes `bytes` to the new file path + ".new" and moves it over `path`, so
// that the file at `path` is the old one or the new one. False on any
// failure, with the temporary removed and `systemError` the system's error
// code (0 when it gave none).
bool replaceFile(const std::string &path, const std::string &bytes, int &systemError);

#if defined(_WIN32)
// The UTF-16 form of a UTF-8 path; empty when `path` is not valid UTF-8
// (or is empty).
std::wstring widePath(const char *path);

// Writes `text` to a new file beside `path` with each LF written as CR LF,
// flushes it to the disk and moves it over `path` in one step, so the file at
// `path` is either the old one or the new one. False on any failure, with no
// temporary file left behind.
bool replaceTextFile(const std::string &path, const std::string &text);
#endif

}  // namespace tarvex

#endif
