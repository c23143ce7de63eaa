// The speaker database file: records in memory, a cursor, and a save that
// replaces the file as a whole.
#include "srdb/speakerdb.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <csignal>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "csv/csv.h"
#include "errors/report.h"
#include "platform/fileio.h"

using tarvex::kErrLoadFile;
using tarvex::kErrMemory;
using tarvex::kErrNotImplemented;
using tarvex::kErrOpenFile;
using tarvex::kErrParam;

namespace {

enum Mode { kReadOnly = 0, kReadWrite = 1, kCreate = 2 };

// Lines shorter than this (line end not counted) are not records.
constexpr size_t kMinRecordLength = 6;

}  // namespace

struct SpeakerDbRec {
    int cursor = 0;                  // 0-based current record
    std::vector<CsvLine *> records;  // owned, in file order
    int mode = kReadOnly;
    std::string path;                // kept in the writable modes
    bool modified = false;           // never cleared; closing saves when set
    unsigned long changes = 0;       // records added, removed or changed

    ~SpeakerDbRec() {
        for (CsvLine *r : records) csvDestroy(r);
    }
};

namespace {

bool writable(const SpeakerDbRec *db) { return db != nullptr && db->mode != kReadOnly; }

constexpr const char *kNotWritable = "no database, or a read-only one";

CsvLine *currentRecord(const SpeakerDbRec *db) {
    if (db == nullptr || db->cursor < 0 || db->cursor >= static_cast<int>(db->records.size()))
        return nullptr;
    return db->records[static_cast<size_t>(db->cursor)];
}

// The field slot (1-based) of the current record, or null.
char **fieldSlot(const SpeakerDbRec *db, int field) {
    CsvLine *r = currentRecord(db);
    if (r == nullptr || field < 1 || field > r->count) return nullptr;
    return &r->items[field - 1];
}

// A decimal integer with optional blanks around it and an optional sign:
// the speaker ID a record starts with.
bool isInteger(const char *text) {
    if (text == nullptr) return false;
    const char *p = text;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '+' || *p == '-') ++p;
    const char *digits = p;
    while (*p >= '0' && *p <= '9') ++p;
    if (p == digits) return false;
    while (*p == ' ' || *p == '\t') ++p;
    return *p == '\0';
}

bool storableText(const char *text) {
    return text == nullptr || std::strpbrk(text, ",\r\n") == nullptr;
}

char *copyText(const char *text) {
    const size_t len = text != nullptr ? std::strlen(text) : 0;
    char *copy = static_cast<char *>(std::malloc(len + 1));
    if (copy == nullptr) return nullptr;
    if (len > 0) std::memcpy(copy, text, len);
    copy[len] = '\0';
    return copy;
}

// Replaces a field's text with a copy of `text`; false (field unchanged) when
// refused.
bool setField(SpeakerDbRec *db, int field, const char *text) {
    if (!writable(db)) {
        tarvex::refuse(kErrParam, kNotWritable);
        return false;
    }
    if (!storableText(text)) {
        tarvex::refuse(kErrParam, "the text holds a comma, CR or LF");
        return false;
    }
    char **slot = fieldSlot(db, field);
    if (slot == nullptr) {
        tarvex::refuse(kErrParam, "no current record, or no such field");
        return false;
    }
    char *copy = copyText(text);
    if (copy == nullptr) {
        tarvex::refuse(kErrMemory);
        return false;
    }
    std::free(*slot);
    *slot = copy;
    db->modified = true;
    ++db->changes;
    return true;
}

// Splits the file's text into record lines. Returns false after a report.
bool loadRecords(SpeakerDbRec *db, std::FILE *f) {
    std::string line;
    bool pendingCr = false;  // a CR ended the last line; a following LF belongs to it
    auto endLine = [&]() -> bool {
        if (line.size() >= kMinRecordLength) {
            // The record's characters plus the terminator position.
            CsvLine *r = csvParseLine(line.c_str(), static_cast<int>(line.size()) + 1);
            if (r == nullptr) return false;
            db->records.push_back(r);
        }
        line.clear();
        return true;
    };
    char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        for (size_t i = 0; i < got; ++i) {
            const char c = chunk[i];
            if (c == '\n' && pendingCr) {
                pendingCr = false;
                continue;
            }
            pendingCr = c == '\r';
            if (c == '\r' || c == '\n') {
                if (!endLine()) return false;
            } else {
                line.push_back(c);
            }
        }
    }
    if (std::ferror(f)) return false;
    return endLine();
}

// The number of characters a record is written as (line end not counted).
size_t lineLength(const CsvLine *r) {
    size_t len = r->count > 0 ? static_cast<size_t>(r->count) - 1 : 0;  // the commas
    for (int j = 0; j < r->count; ++j)
        if (r->items[j] != nullptr) len += std::strlen(r->items[j]);
    return len;
}

// The 1-based number of the first record that would be written as a line
// too short to be read back, or 0.
int firstUnreadableRecord(const SpeakerDbRec *db) {
    for (size_t i = 0; i < db->records.size(); ++i)
        if (lineLength(db->records[i]) < kMinRecordLength) return static_cast<int>(i) + 1;
    return 0;
}

std::string formatRecords(const SpeakerDbRec *db) {
    std::string text;
    for (size_t i = 0; i < db->records.size(); ++i) {
        if (i > 0) text.push_back('\n');
        const CsvLine *r = db->records[i];
        for (int j = 0; j < r->count; ++j) {
            if (j > 0) text.push_back(',');
            if (r->items[j] != nullptr) text += r->items[j];
        }
    }
    return text;
}

// True when no process with this ID runs any more (so a temporary file it
// left is garbage). False when it runs, or when that cannot be told.
bool processGone(long long pid) {
#if defined(_WIN32)
    if (pid <= 0 || pid > 0xffffffffLL) return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
    DWORD code = 0;
    const bool ended = GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
    CloseHandle(process);
    return ended;
#else
    if (pid <= 0 || pid != static_cast<long long>(static_cast<pid_t>(pid))) return false;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
#endif
}

// The PID of a temporary file name of a save of `base` (".BASE.save-PID-N",
// PID and N decimal, PID without leading zero), or 0 for any other name.
long long tempFilePid(const std::string &name, const std::string &base) {
    const std::string prefix = "." + base + ".save-";
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return 0;
    size_t p = prefix.size();
    const size_t pidStart = p;
    while (p < name.size() && name[p] >= '0' && name[p] <= '9') ++p;
    const size_t pidLen = p - pidStart;
    if (pidLen == 0 || pidLen > 18 || name[pidStart] == '0' || p >= name.size() || name[p] != '-') return 0;
    const size_t nStart = ++p;
    while (p < name.size() && name[p] >= '0' && name[p] <= '9') ++p;
    if (p == nStart || p != name.size()) return 0;
    long long pid = 0;
    for (size_t k = pidStart; k < pidStart + pidLen; ++k) pid = pid * 10 + (name[k] - '0');
    return pid;
}

#if defined(_WIN32)

// Writes the file with the system's line ends (CR LF) and moves it into place.
// On failure `systemError` gets the C library's reason where it has one.
bool replaceFile(const std::string &path, const std::string &text, int &systemError) {
    errno = 0;
    if (tarvex::replaceTextFile(path, text)) return true;
    systemError = errno;
    return false;
}

std::string utf8Name(const std::filesystem::path &p) {
    const std::u8string name = p.u8string();
    return std::string(name.begin(), name.end());
}

// Removes the temporary files that saves of this database left when their
// process died before finishing, as on other systems (a file another
// process still holds open is not removed).
void removeStaleTempFiles(const std::string &path) {
    namespace fs = std::filesystem;
    const std::wstring wide = tarvex::widePath(path.c_str());
    const fs::path target = wide.empty() ? fs::path(path) : fs::path(wide);
    const std::string base = utf8Name(target.filename());
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(L".");
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const long long pid = tempFilePid(utf8Name(it->path().filename()), base);
        if (pid == 0 || !processGone(pid)) continue;
        std::error_code typeEc;
        if (!it->is_regular_file(typeEc) || it->is_symlink(typeEc)) continue;
        fs::remove(it->path(), typeEc);
    }
}

#else

bool writeAll(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The folder (with its slash, or empty for the current one) and the file
// name that a save of `path` writes: a symbolic link is followed to its
// target. False when the link cannot be followed.
bool saveTarget(const std::string &path, std::string &folder, std::string &base, std::string &target) {
    target = path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char *real = ::realpath(path.c_str(), nullptr);
        if (real == nullptr) return false;
        target = real;
        std::free(real);
    }
    const size_t slash = target.rfind('/');
    folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    base = slash == std::string::npos ? target : target.substr(slash + 1);
    return true;
}

// Removes the temporary files that saves of this database left when their
// process died before finishing (killed, or the machine went down). Only
// files of exactly the save's name pattern in the database's own folder,
// and only of processes that no longer run; anything else stays.
void removeStaleTempFiles(const std::string &path) {
    std::string folder, base, target;
    if (!saveTarget(path, folder, base, target)) return;
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(folder.empty() ? fs::path(".") : fs::path(folder), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const long long pid = tempFilePid(name, base);
        if (pid == 0 || !processGone(pid)) continue;
        std::error_code typeEc;
        if (!it->is_regular_file(typeEc) || it->is_symlink(typeEc)) continue;
        ::unlink((folder + name).c_str());
    }
}

// Writes `text` to a new file beside `path` and moves it into place, so the
// file at `path` is either the old one or the new one, never a part of it.
// On failure `systemError` gets the errno value of the step that failed.
bool replaceFile(const std::string &path, const std::string &text, int &systemError) {
    // Saving through a symbolic link replaces the file it points to.
    std::string folder, base, target;
    if (!saveTarget(path, folder, base, target)) {
        systemError = errno;
        return false;
    }
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;

    static std::atomic<unsigned> counter{0};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = folder + "." + base + ".save-" +
               std::to_string(::getpid()) + "-" + std::to_string(counter++);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            systemError = errno;
            return false;
        }
    }
    if (fd < 0) {
        systemError = EEXIST;
        return false;
    }
    // Keep the permissions of the file being replaced.
    if (exists) (void)::fchmod(fd, st.st_mode & 07777);

    bool ok = writeAll(fd, text) && ::fsync(fd) == 0;
    if (!ok) systemError = errno;
    if (::close(fd) != 0 && ok) {
        systemError = errno;
        ok = false;
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        systemError = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // Make the new name durable too; a folder that cannot be synced does not
    // make the save fail.
    int dirFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        (void)::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

#endif

// Writes the database's file; false after a report.
bool save(SpeakerDbRec *db) {
    // Reading skips lines under 6 characters: a record written as one would
    // vanish. Nothing is written then, and the file stays as it was.
    if (const int short_ = firstUnreadableRecord(db)) {
        char detail[64];
        std::snprintf(detail, sizeof detail, "record %d is shorter than %d characters: ", short_,
                      static_cast<int>(kMinRecordLength));
        std::string text;
        try {
            text = detail + db->path;
        } catch (const std::bad_alloc &) {
        }
        TVX_REPORT(kErrParam, text.empty() ? detail : text.c_str());
        return false;
    }
    bool ok = false;
    int systemError = 0;
    try {
        removeStaleTempFiles(db->path);
        ok = replaceFile(db->path, formatRecords(db), systemError);
    } catch (const std::bad_alloc &) {
        ok = false;
        systemError = ENOMEM;
    }
    if (!ok) TVX_REPORT_SYSTEM(kErrOpenFile, db->path.c_str(), systemError);
    return ok;
}

}  // namespace

extern "C" {

SpeakerDb sdbOpen(const char *path, int mode) {
    if (path == nullptr || mode < kReadOnly || mode > kCreate)
        return TVX_FAIL(kErrParam, nullptr, SpeakerDb{});
    SpeakerDbRec *db = new (std::nothrow) SpeakerDbRec;
    if (db == nullptr) return TVX_FAIL(kErrMemory, nullptr, SpeakerDb{});
    db->mode = mode;
    try {
        db->records.reserve(20);
    } catch (const std::bad_alloc &) {
        delete db;
        return TVX_FAIL(kErrMemory, nullptr, SpeakerDb{});
    }

    // Read as bytes: the reader takes LF, CR LF and CR alike, and every byte
    // (a Ctrl-Z included) is a character of its line on every system.
    const char *how = mode == kReadOnly ? "rb" : mode == kReadWrite ? "r+b" : "wb";
    std::FILE *f = tarvex::openFile(path, how);
    if (f == nullptr) {
        delete db;
        return TVX_FAIL(kErrOpenFile, path, SpeakerDb{});
    }
    bool loaded = true;
    if (mode != kCreate) {
        try {
            loaded = loadRecords(db, f);
        } catch (const std::bad_alloc &) {
            TVX_REPORT(kErrMemory, nullptr);
            loaded = false;
        }
    }
    std::fclose(f);
    if (!loaded) {
        delete db;
        return TVX_FAIL(kErrLoadFile, path, SpeakerDb{});
    }
    if (mode != kReadOnly) {
        try {
            db->path = path;  // for saving
            removeStaleTempFiles(db->path);
        } catch (const std::bad_alloc &) {
            delete db;
            return TVX_FAIL(kErrMemory, path, SpeakerDb{});
        }
    }
    return db;
}

void sdbClose(SpeakerDb db) {
    if (db == nullptr) return;
    if (writable(db) && db->modified) save(db);
    delete db;
}

void sdbCloseWithoutSave(SpeakerDb db) { delete db; }

int sdbSave(SpeakerDb db) {
    if (!writable(db)) {
        tarvex::refuse(kErrParam, kNotWritable);
        return 0;
    }
    return save(db) ? 1 : 0;
}

int sdbFindBadRecord(SpeakerDb db, const char **why) {
    if (db == nullptr) return 0;
    for (size_t i = 0; i < db->records.size(); ++i) {
        const CsvLine *r = db->records[i];
        const char *problem = nullptr;
        if (r->count < 1 || !isInteger(r->items[0]))
            problem = "does not start with a speaker ID";
        else if (r->count < 3)
            problem = "has no model path";
        if (problem != nullptr) {
            if (why != nullptr) *why = problem;
            return static_cast<int>(i) + 1;
        }
    }
    return 0;
}

int sdbSaveAs(SpeakerDb, const char *) { return tarvex::refuse(kErrNotImplemented, "sdbSaveAs"), 0; }

int sdbRemoveSpeaker(SpeakerDb, int) { return tarvex::refuse(kErrNotImplemented, "sdbRemoveSpeaker"), 0; }

int sdbSize(SpeakerDb db) { return db != nullptr ? static_cast<int>(db->records.size()) : 0; }

int sdbSelect(SpeakerDb db, int n) {
    if (db == nullptr || n < 1 || n > static_cast<int>(db->records.size()))
        return tarvex::refuse(kErrParam, "no such record"), 0;
    db->cursor = n - 1;
    return n;
}

int sdbSelectNext(SpeakerDb db) {
    if (db == nullptr || db->cursor + 1 >= static_cast<int>(db->records.size())) return 0;
    ++db->cursor;
    return db->cursor + 1;
}

int sdbReset(SpeakerDb db) {
    if (db != nullptr) db->cursor = 0;
    return 0;
}

int sdbGetIntValue(SpeakerDb db, int field) {
    char **slot = fieldSlot(db, field);
    if (slot == nullptr || *slot == nullptr) return 0;
    const char *p = *slot;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    return static_cast<int>(value);
}

const char *sdbGetTextValue(SpeakerDb db, int field) {
    char **slot = fieldSlot(db, field);
    return slot != nullptr ? *slot : nullptr;
}

int sdbSetIntValue(SpeakerDb db, int field, int value) {
    char text[16];
    auto res = std::to_chars(text, text + sizeof text - 1, value);
    *res.ptr = '\0';
    return setField(db, field, text) ? 1 : 0;
}

int sdbSetTextValue(SpeakerDb db, int field, const char *text) {
    return setField(db, field, text) ? 1 : 0;
}

int sdbGetSpeakerID(SpeakerDb db) { return sdbGetIntValue(db, 1); }
const char *sdbGetSpeakerName(SpeakerDb db) { return sdbGetTextValue(db, 2); }
const char *sdbGetSpeakerModelPath(SpeakerDb db) { return sdbGetTextValue(db, 3); }
int sdbSetSpeakerID(SpeakerDb db, int id) { return sdbSetIntValue(db, 1, id); }
int sdbSetSpeakerName(SpeakerDb db, const char *name) { return sdbSetTextValue(db, 2, name); }
int sdbSetSpeakerModelPath(SpeakerDb db, const char *path) { return sdbSetTextValue(db, 3, path); }

int sdbAddRecord(SpeakerDb db, int fields) {
    if (!writable(db)) return tarvex::refuse(kErrParam, kNotWritable), 0;
    CsvLine *r = csvCreate(fields);
    if (r == nullptr) return 0;
    for (int i = 0; i < fields; ++i) {
        r->items[i] = copyText("");
        if (r->items[i] == nullptr) {
            csvDestroy(r);
            return TVX_FAIL(kErrMemory, nullptr, 0);
        }
    }
    try {
        db->records.push_back(r);
    } catch (const std::bad_alloc &) {
        csvDestroy(r);
        return TVX_FAIL(kErrMemory, nullptr, 0);
    }
    db->cursor = static_cast<int>(db->records.size()) - 1;
    ++db->changes;
    return db->cursor + 1;
}

int sdbRemoveRecord(SpeakerDb db) {
    if (!writable(db)) return tarvex::refuse(kErrParam, kNotWritable), 0;
    if (currentRecord(db) == nullptr) return tarvex::refuse(kErrParam, "no current record"), 0;
    csvDestroy(db->records[static_cast<size_t>(db->cursor)]);
    db->records.erase(db->records.begin() + db->cursor);
    if (db->cursor > 0) --db->cursor;
    db->modified = true;
    ++db->changes;
    return 1;
}

unsigned long sdbGetChangeCount(SpeakerDb db) { return db != nullptr ? db->changes : 0; }

int sdbAddSpeaker(SpeakerDb db, int id, const char *name, const char *modelPath) {
    if (!writable(db)) return tarvex::refuse(kErrParam, kNotWritable), 0;
    if (!storableText(name) || !storableText(modelPath))
        return tarvex::refuse(kErrParam, "a field holds a comma, CR or LF"), 0;
    char idText[16];
    const size_t length = static_cast<size_t>(std::to_chars(idText, idText + sizeof idText, id).ptr - idText) + 2 +
                          (name != nullptr ? std::strlen(name) : 0) +
                          (modelPath != nullptr ? std::strlen(modelPath) : 0);
    if (length < kMinRecordLength) return TVX_FAIL(kErrParam, "record shorter than 6 characters", 0);
    if (sdbAddRecord(db, 3) == 0) return 0;
    const bool idSet = sdbSetIntValue(db, 1, id) == 1;
    const bool nameSet = sdbSetTextValue(db, 2, name) == 1;
    const bool pathSet = sdbSetTextValue(db, 3, modelPath) == 1;
    return idSet && nameSet && pathSet ? 1 : 0;
}

void *sdbLoadModel(SpeakerDb db, SdbModelLoader loader, void *user) {
    const char *path = sdbGetSpeakerModelPath(db);
    if (loader == nullptr || path == nullptr) return nullptr;
    return loader(path, user);
}

}  // extern "C"
