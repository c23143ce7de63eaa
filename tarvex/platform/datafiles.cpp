#include "platform/datafiles.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <zlib.h>

#include "errors/report.h"
#include "platform/fileio.h"

namespace tarvex {

namespace {

// The folder of the file the library was loaded from; empty when unknown.
std::string libraryFolder() {
    std::string path;
#if defined(_WIN32)
    HMODULE self = nullptr;
    // The address of this function selects the module that contains it, not the program that
    // loaded it. The reference count is left alone, so there is no handle to release.
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&libraryFolder), &self)) {
        wchar_t wide[32768];
        const DWORD n = GetModuleFileNameW(self, wide, 32768);
        // A result equal to the buffer size means the path was cut short, so it counts as unknown.
        if (n > 0 && n < 32768) {
            // The length is passed without the terminator, so `path` ends up with exactly the
            // UTF-8 bytes of the name.
            const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
            path.resize(bytes);
            WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), path.data(), bytes, nullptr, nullptr);
        }
    }
#else
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&libraryFolder), &info) != 0 && info.dli_fname != nullptr)
        path = info.dli_fname;
#endif
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

std::vector<std::string> dataFileCandidates(const char *fileName, const char *envVariable) {
    std::vector<std::string> c;
    const char *env = std::getenv(envVariable);
    // A variable set to the empty string counts as not set.
    if (env != nullptr && env[0] != '\0') {
        c.push_back(env);  // set: the only place
        return c;
    }
    const std::string lib = libraryFolder();
    if (!lib.empty()) {
        c.push_back(lib + "/../share/tarvex/" + fileName);
        c.push_back(lib + "/share/tarvex/" + fileName);  // a Windows folder: bin/tarvex.dll, bin/share/...
    }
#ifdef TARVEX_COHORT_DATADIR
    c.push_back(std::string(TARVEX_COHORT_DATADIR) + "/" + fileName);
#endif
#ifdef TARVEX_COHORT_SOURCEDIR
    c.push_back(std::string(TARVEX_COHORT_SOURCEDIR) + "/" + fileName);
#endif
    return c;
}

bool fileExists(const std::string &path) {
    std::FILE *f = openFile(path.c_str(), "rb");
    if (f == nullptr) return false;
    std::fclose(f);
    return true;
}

bool readWholeFile(const char *path, std::string &text) {
    std::FILE *f = openFile(path, "rb");
    if (f == nullptr) return false;
    char chunk[65536];
    // Chunks are appended, so whatever `text` held before stays in front of the file's contents.
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, got);
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

namespace {

// Files larger than this, compressed or inflated, are taken as damaged.
constexpr size_t kMaxInflatedBytes = size_t{1} << 30;

// Gzip-compressed text (one member or several) inflated in place; other
// text is left as it is. False when the compressed data is damaged, cut
// short or followed by anything else, or would inflate beyond
// kMaxInflatedBytes.
bool inflateIfCompressed(std::string &text) {
    if (text.size() < 2 || static_cast<unsigned char>(text[0]) != 0x1f || static_cast<unsigned char>(text[1]) != 0x8b)
        return true;
    if (text.size() > kMaxInflatedBytes) return false;
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return false;  // the gzip wrapper only
    z.next_in = reinterpret_cast<Bytef *>(text.data());
    z.avail_in = static_cast<uInt>(text.size());
    std::string out;
    char chunk[65536];
    int r = Z_OK;
    // Member after member to the end of the input; inflate refuses anything
    // that is not a whole member (Z_BUF_ERROR when it is cut short).
    while (r == Z_OK && out.size() <= kMaxInflatedBytes) {
        z.next_out = reinterpret_cast<Bytef *>(chunk);
        z.avail_out = sizeof chunk;
        r = inflate(&z, Z_NO_FLUSH);
        if (r == Z_OK || r == Z_STREAM_END) out.append(chunk, sizeof chunk - z.avail_out);
        if (r == Z_STREAM_END && z.avail_in > 0) r = inflateReset(&z);
    }
    inflateEnd(&z);
    if (r != Z_STREAM_END || out.size() > kMaxInflatedBytes) return false;
    text.swap(out);
    return true;
}

}  // namespace

int readDataFile(const char *path, std::string &text) {
    if (!readWholeFile(path, text)) return kErrOpenFile;
    return inflateIfCompressed(text) ? 0 : kErrFileFormat;
}

bool writeWholeFile(const char *path, const std::string &text) {
    std::FILE *f = openFile(path, "wb");
    if (f == nullptr) {
        TVX_REPORT_SYSTEM(kErrOpenFile, path, errno);
        return false;
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Saved at once, because fclose may change errno.
    int systemError = ok ? 0 : errno;
    // Buffered data may reach the system only at the close, so a full disk can show up here first.
    // An earlier write error keeps its own reason.
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        systemError = errno;
    }
    if (!ok) TVX_REPORT_SYSTEM(kErrOpenFile, path, systemError);
    return ok;
}

}  // namespace tarvex
