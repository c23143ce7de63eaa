// Shared helpers of the fuzz targets: a silent error hook, a byte reader and
// files of the process's own.
#ifndef TARVEX_FUZZ_FUZZUTIL_H
#define TARVEX_FUZZ_FUZZUTIL_H

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "errors/errors.h"

// A broken invariant: print it and abort, so the fuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                                  \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)

namespace tvxfuzz {

// Reports are expected on most inputs: count them, print nothing.
inline int gReports = 0;
inline int gLastCode = -1;
inline int silentHook(int code, const char *, const char *, int) {
    ++gReports;
    gLastCode = code;
    return 0;
}
inline void quiet() { SetReportError(silentHook); }

// Takes values from the front of the input; past its end every value is 0.
class Reader {
public:
    Reader(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}
    size_t left() const { return static_cast<size_t>(end_ - p_); }
    uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | byte();
        return v;
    }
    // An int in [lo, hi].
    int range(int lo, int hi) {
        const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(hi) - lo) + 1;
        return static_cast<int>(lo + static_cast<int64_t>(u32() % span));
    }
    // Any double bit pattern (NaN and infinities included).
    double rawDouble() {
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = bits << 8 | byte();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    // Mostly ordinary numbers, sometimes extreme ones.
    double value() {
        switch (byte() % 8) {
        case 0: return rawDouble();
        case 1: return static_cast<int8_t>(byte());
        default: return static_cast<int16_t>(u32() & 0xffff) / 64.0;
        }
    }
    std::string rest() {
        std::string s(reinterpret_cast<const char *>(p_), left());
        p_ = end_;
        return s;
    }
    std::string take(size_t n) {
        n = n < left() ? n : left();
        std::string s(reinterpret_cast<const char *>(p_), n);
        p_ += n;
        return s;
    }

private:
    const uint8_t *p_;
    const uint8_t *end_;
};

// A folder of this process's own for the files a target writes.
inline const std::string &folder() {
    // Never destroyed: the removal at exit still needs the name.
    static const std::string &dir = *new std::string([] {
        const char *base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tvxfuzz-XXXXXX";
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(folder(), ec);
        });
        return tmpl;
    }());
    return dir;
}

inline std::string file(const char *name) { return folder() + "/" + name; }

inline void writeFile(const std::string &path, const std::string &content) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (!content.empty()) std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
}

inline std::string readFile(const std::string &path) {
    std::string out;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

}  // namespace tvxfuzz

#endif
