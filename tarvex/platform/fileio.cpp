#include "platform/fileio.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#endif

namespace tarvex {

#if defined(_WIN32)

std::wstring widePath(const char *path) {
    if (path == nullptr || *path == '\0') return {};
    // The flag makes malformed UTF-8 fail instead of being converted with replacement characters.
    // The count includes the terminator: "ab" gives 3, 1 means an empty name and 0 a failure. The
    // terminator is cut off again at the end.
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (n <= 1) return {};
    std::wstring wide(static_cast<size_t>(n), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide.data(), n) != n) return {};
    wide.resize(static_cast<size_t>(n) - 1);
    return wide;
}

std::FILE *openFile(const char *path, const char *mode) {
    const std::wstring wide = widePath(path);
    if (wide.empty()) return std::fopen(path, mode);
    std::wstring wideMode;
    for (const char *m = mode; *m != '\0'; ++m) wideMode.push_back(static_cast<wchar_t>(*m));
    return _wfopen(wide.c_str(), wideMode.c_str());
}

bool replaceTextFile(const std::string &path, const std::string &text) {
    std::wstring target = widePath(path.c_str());
    if (target.empty()) {
        // Not UTF-8: a name in the ANSI code page.
        const int n = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
        if (n <= 1) return false;
        target.assign(static_cast<size_t>(n), L'\0');
        MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, target.data(), n);
        target.resize(static_cast<size_t>(n) - 1);
    }
    const size_t slash = target.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? std::wstring() : target.substr(0, slash + 1);
    const std::wstring base = slash == std::wstring::npos ? target : target.substr(slash + 1);

    static std::atomic<unsigned> counter{0};
    std::wstring temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        // The process id and the shared counter keep names apart between processes and threads.
        // The file sits in the target's folder so that the final move stays on one volume.
        temp = folder + L"." + base + L".save-" + std::to_wstring(_getpid()) + L"-" +
               std::to_wstring(counter++);
        // _O_EXCL refuses a name that already exists; only that error leads to another attempt
        // with the next number.
        fd = _wopen(temp.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                    _S_IREAD | _S_IWRITE);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;

    // The line ends of the system, written as bytes: the C library's text
    // mode would also stop at a Ctrl-Z within a field.
    std::string bytes;
    bytes.reserve(text.size() + text.size() / 16);
    // Expects bare LF line ends: a CR already before an LF is kept, giving CR CR LF.
    for (char c : text) {
        if (c == '\n') bytes.push_back('\r');
        bytes.push_back(c);
    }
    bool ok = true;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        // _write may take fewer bytes than offered, so `done` advances by what it reports.
        const size_t chunk = std::min<size_t>(bytes.size() - done, 1u << 20);
        const int n = _write(fd, bytes.data() + done, static_cast<unsigned>(chunk));
        if (n <= 0) ok = false;
        else done += static_cast<size_t>(n);
    }
    // The order matters: the data must be on the disk before the new name points at it, and the
    // handle must be closed before Windows will move the file.
    if (ok && _commit(fd) != 0) ok = false;
    if (_close(fd) != 0) ok = false;
    if (ok && !MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        ok = false;
    if (!ok) _wunlink(temp.c_str());
    return ok;
}

#else

std::FILE *openFile(const char *path, const char *mode) { return std::fopen(path, mode); }

#endif

bool replaceFile(const std::string &path, const std::string &bytes, int &systemError) {
    const std::string temp = path + ".new";
    std::error_code ec;
    std::FILE *f = openFile(temp.c_str(), "wb");
    bool ok = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    systemError = ok ? 0 : errno;
    if (f != nullptr && std::fclose(f) != 0 && ok) {
        ok = false;
        systemError = errno;
    }
    if (ok) {
        // (std::filesystem::rename replaces an existing file on every
        // system; std::rename does not on Windows.)
        std::filesystem::rename(temp, path, ec);
        if (!ec) return true;
        systemError = ec.value();
    }
    std::filesystem::remove(temp, ec);
    return false;
}

}  // namespace tarvex
