// The vector-set text file (one vector per line, values as "%5.5f ") and
// merging of sets.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "errors/report.h"
#include "fvector/fvector.h"
#include "fvector/fvnumber.h"
#include "fvector/fvset.h"
#include "platform/fileio.h"

using tarvex::kErrMemory;
using tarvex::kErrOpenFile;
using tarvex::kErrParam;

namespace {

bool isValueChar(unsigned char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

struct FileCloser {
    std::FILE *f;
    ~FileCloser() {
        if (f != nullptr) std::fclose(f);
    }
};

// Reads vector lines from the text of a file, one chunk at a time.
class SetReader {
public:
    SetReader(FVectorSet set, const char *path) : set_(set), path_(path) {}

    // Each returns false after reporting the failure.
    bool feed(const char *data, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            const auto c = static_cast<unsigned char>(data[i]);
            if (isValueChar(c)) {
                token_.push_back(static_cast<char>(c));
                continue;
            }
            if (!closeValue()) return false;
            if ((c == '\n' || c == '\r') && !closeLine()) return false;
        }
        return true;
    }

    bool finish() {
        if (!closeValue() || !closeLine()) return false;
        if (dimension_ == 0) {
            // Not a single value in the whole file.
            TVX_REPORT(tarvex::kErrFileFormat, path_);
            return false;
        }
        return true;
    }

private:
    bool closeValue() {
        if (token_.empty()) return true;
        if (dimension_ != 0 && static_cast<int>(line_.size()) >= dimension_) {
            TVX_REPORT(kErrParam, nullptr);  // more values than the first line
            return false;
        }
        const double value = tarvex::parseValueRun(token_);
        if (!std::isfinite(value)) {
            // Too large for a double: reading it as infinity would give a
            // set (a model) that no file holds.
            TVX_REPORT(tarvex::kErrFileFormat, path_);
            return false;
        }
        line_.push_back(value);
        token_.clear();
        return true;
    }

    // Ends a line. Lines without values (blank or separators only) add
    // nothing; every vector added has all of its elements written.
    bool closeLine() {
        if (line_.empty()) return true;
        if (dimension_ == 0) {
            dimension_ = static_cast<int>(line_.size());
            set_->dimension = dimension_;
        } else if (static_cast<int>(line_.size()) < dimension_) {
            TVX_REPORT(tarvex::kErrFileFormat, path_);
            return false;
        }
        double *v = fvCreate(dimension_);
        if (v == nullptr) return false;
        std::memcpy(v, line_.data(), line_.size() * sizeof(double));
        if (fvsAddVector(set_, v) == 0) {
            fvDestroy(v);
            TVX_REPORT(tarvex::kErrVectorSetAdd, nullptr);
            return false;
        }
        line_.clear();
        return true;
    }

    FVectorSet set_;
    const char *path_;
    int dimension_ = 0;  // 0 until the first line of values
    std::string token_;
    std::vector<double> line_;
};

}  // namespace

extern "C" {

int fvsSave(FVectorSet set, const char *path) {
    if (set == nullptr || path == nullptr) return TVX_FAIL(kErrParam, nullptr, 0);
    // The file format has no text for NaN or infinity: a set holding one is
    // not written at all (and the file at the path stays as it was).
    if (!tarvex::fvsAllFinite(set)) return TVX_FAIL(kErrParam, "a value is not a finite number", 0);
    std::FILE *f = tarvex::openFile(path, "w");
    if (f == nullptr) {
        TVX_REPORT_SYSTEM(kErrOpenFile, path, errno);
        return 0;
    }
    FileCloser closer{f};

    bool ok = true;
    int systemError = 0;
    try {
        std::string line;
        for (int i = 0; i < set->count && ok; ++i) {
            const double *v = set->slots[i];
            if (v == nullptr) continue;
            line.clear();
            for (int j = 0; j < set->dimension; ++j) tarvex::appendFixed5(line, v[j]);
            line.push_back('\n');
            ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
            if (!ok) systemError = errno;
        }
    } catch (const std::bad_alloc &) {
        closer.f = nullptr;
        std::fclose(f);
        return TVX_FAIL(kErrMemory, nullptr, 0);
    }
    closer.f = nullptr;
    // A write that did not reach the file is a failed save, not a success.
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        systemError = errno;
    }
    if (!ok) {
        TVX_REPORT_SYSTEM(kErrOpenFile, path, systemError);
        return 0;
    }
    return 1;
}

FVectorSet fvsLoad(const char *path) {
    if (path == nullptr) return TVX_FAIL(kErrParam, nullptr, FVectorSet{});
    std::FILE *f = tarvex::openFile(path, "r");
    if (f == nullptr) return TVX_FAIL(kErrOpenFile, path, FVectorSet{});
    FileCloser closer{f};

    // A model file of another recognition profile names itself on its first
    // line; its numbers are not a vector set of this format.
    {
        static const char kModelMagic[] = "#tarvex-model";
        char head[sizeof kModelMagic - 1];
        const size_t got = std::fread(head, 1, sizeof head, f);
        if (got == sizeof head && std::memcmp(head, kModelMagic, sizeof head) == 0)
            return TVX_FAIL(tarvex::kErrFileFormat, path, FVectorSet{});
        std::rewind(f);
    }

    FVectorSet set = fvsCreate(0, 1);
    if (set == nullptr) return TVX_FAIL(tarvex::kErrVectorSetCreate, nullptr, FVectorSet{});

    bool ok = true;
    try {
        SetReader reader(set, path);
        char chunk[65536];
        size_t got;
        while (ok && (got = std::fread(chunk, 1, sizeof chunk, f)) > 0) ok = reader.feed(chunk, got);
        if (ok && std::ferror(f)) {
            TVX_REPORT(kErrOpenFile, path);  // opened, but cannot be read (a folder, ...)
            ok = false;
        }
        if (ok) ok = reader.finish();
    } catch (const std::bad_alloc &) {
        TVX_REPORT(kErrMemory, nullptr);
        ok = false;
    }
    if (!ok) {
        fvsDestroy(set);
        return nullptr;
    }
    return set;
}

FVectorSet fvsMerge(FVectorSet first, FVectorSet second) {
    if (first == nullptr) {
        if (second != nullptr) return second;
        return TVX_FAIL(kErrParam, nullptr, FVectorSet{});
    }
    if (second == nullptr) return first;
    // Joining a set with itself would release the set it returns.
    if (first == second) return TVX_FAIL(kErrParam, nullptr, FVectorSet{});
    if (second->count == 0) {
        fvsDestroy(second);
        return first;
    }
    if (first->count == 0) {
        fvsDestroy(first);
        return second;
    }
    if (first->dimension != second->dimension) return TVX_FAIL(kErrParam, nullptr, FVectorSet{});
    if (!tarvex::fvsReserve(first, static_cast<long long>(first->count) + second->count))
        return TVX_FAIL(kErrMemory, nullptr, FVectorSet{});
    std::memcpy(first->slots + first->count, second->slots,
                static_cast<size_t>(second->count) * sizeof(double *));
    first->count += second->count;
    std::free(second->slots);
    std::free(second);
    return first;
}

}  // extern "C"
