/*
 * Keeps many robust models in a single binary file, so that a database can load them together
 * instead of opening one file per speaker. The file holds a magic line, a byte-order mark, the
 * engine's configuration line and a count, then for each model its key, file stamp, sizes and
 * codebook floats, and finally a checksum. Writer and Reader feed the same pieces to Checksum in
 * the same order, so a change to one side needs the same change on the other. Reading is all or
 * nothing, and writing goes through a temporary file. stampOf and storeKey produce the stamp and
 * key that tie an entry to a model file.
 */
#include "recognizer/modelstore.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#include <sys/stat.h>
#endif

#include "platform/fileio.h"
#include "robust/rpinternal.h"

namespace fs = std::filesystem;

namespace tarvex::rec {
namespace {

// Written and compared without the terminating zero, which is why the code uses sizeof kMagic - 1,
// 17 bytes.
const char kMagic[] = "#tarvex-models 1\n";
// Numbers are stored in the machine's own byte order. A machine of the opposite order reads this
// as 0x04030201 and refuses the store.
constexpr std::uint32_t kByteOrder = 0x01020304u;
// Bounds a sound store never exceeds; anything beyond is damage.
constexpr std::uint32_t kMaxText = 1u << 16, kMaxCodewords = 1u << 16, kMaxModels = 1u << 24;

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A checksum of the pieces written or read, in order: each piece's bytes
// folded eight at a time into four running lanes (independent, so the
// processor works on them together), then mixed into the running value.
class Checksum {
public:
    // How the data is cut into pieces matters, because each call starts fresh lanes and mixes the
    // piece's length into the first. Adding 8 bytes at once gives a different value from adding 4
    // and 4.
    void add(const void *data, size_t n) {
        const unsigned char *p = static_cast<const unsigned char *>(data);
        std::uint64_t lane[4] = {0x9E3779B97F4A7C15ull ^ n, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull,
                                 0x85EBCA77C2B2AE63ull};
        for (; n >= 32; n -= 32, p += 32)
            for (int j = 0; j < 4; ++j) lane[j] = fold(lane[j], p + 8 * j, 8);
        // The tail continues over the lanes in turn: of a 44-byte piece, 32 bytes go through the
        // loop above, then 8 go into lane 0 and the last 4 into lane 1.
        for (int j = 0; n > 0; j = (j + 1) % 4) {
            const size_t take = std::min<size_t>(n, 8);
            lane[j] = fold(lane[j], p, take);
            p += take;
            n -= take;
        }
        for (std::uint64_t v : lane) {
            value_ = (value_ ^ v) * 0xBF58476D1CE4E5B9ull;
            value_ ^= value_ >> 31;
        }
    }
    std::uint64_t value() const { return value_; }

private:
    static std::uint64_t fold(std::uint64_t h, const unsigned char *p, size_t n) {
        // A short piece is padded with zeros, so its bytes alone would not tell it from one that
        // really ends in zeros; the length mixed in by add does.
        std::uint64_t w = 0;
        std::memcpy(&w, p, n);
        h = (h ^ w) * 0x100000001B3ull;
        return h ^ (h >> 29);
    }
    std::uint64_t value_ = 0x243F6A8885A308D3ull;
};

// Errors are sticky: after one failed write nothing more is written, so the caller can emit
// everything and ask ok() once at the end.
class Writer {
public:
    explicit Writer(std::FILE *f) : f_(f) {}
    void put(const void *data, size_t n) {
        sum_.add(data, n);
        ok_ = ok_ && std::fwrite(data, 1, n, f_) == n;
    }
    template <typename T>
    void value(T v) { put(&v, sizeof v); }
    void finish() {
        const std::uint64_t v = sum_.value();
        // Written directly and not through put, as the checksum does not cover itself.
        ok_ = ok_ && std::fwrite(&v, 1, sizeof v, f_) == sizeof v;
    }
    bool ok() const { return ok_; }

private:
    std::FILE *f_;
    Checksum sum_;
    bool ok_ = true;
};

class Reader {
public:
    explicit Reader(std::FILE *f) : f_(f) {}
    bool get(void *data, size_t n) {
        if (std::fread(data, 1, n, f_) != n) return false;
        sum_.add(data, n);
        return true;
    }
    template <typename T>
    bool value(T &v) { return get(&v, sizeof v); }
    // The checksum follows, and then the end of the file.
    bool finish() {
        std::uint64_t v = 0;
        // Requiring the end of the file also rejects a store with extra bytes after a matching
        // checksum.
        return std::fread(&v, 1, sizeof v, f_) == sizeof v && v == sum_.value() && std::fgetc(f_) == EOF;
    }

private:
    std::FILE *f_;
    Checksum sum_;
};

// A block of `count` floats for many codebooks. On Linux it asks for large
// pages: a store of thousands of models would otherwise take a page fault
// for every few kilobytes read.
std::shared_ptr<float> allocateBlock(size_t count) {
#if defined(__linux__)
    const size_t bytes = std::max<size_t>(count, 1) * sizeof(float);
    constexpr size_t kLarge = size_t{2} << 20;
    if (bytes >= kLarge) {
        // aligned_alloc wants a size that is a multiple of the alignment, so it is rounded up:
        // 5,000,000 bytes become three blocks of 2 MiB, 6,291,456 bytes. Such memory must go back
        // through free, hence the deleter.
        void *p = std::aligned_alloc(kLarge, (bytes + kLarge - 1) / kLarge * kLarge);
        if (p == nullptr) throw std::bad_alloc();
        // Only a hint, so its result is ignored; if it is refused, the block works with ordinary
        // pages.
        madvise(p, (bytes + kLarge - 1) / kLarge * kLarge, MADV_HUGEPAGE);
        return std::shared_ptr<float>(static_cast<float *>(p), [](float *q) { std::free(q); });
    }
#endif
    return std::shared_ptr<float>(new float[std::max<size_t>(count, 1)], std::default_delete<float[]>());
}

// Describes the settings the models depend on and sets `dim` to the matching feature dimension.
// The engine must have a robust processor, which both callers check first.
std::string profileLine(Engine &engine, int &dim) {
    const RpConfig &c = engine.robustProfile()->config;
    dim = robust::featureDim(c);
    return robust::headerLine(c, 0, dim);
}

}  // namespace

FileStamp stampOf(const std::string &path) {
    FileStamp s;
#if defined(__linux__)
    // One system call: a database of thousands of speakers stamps every
    // model file each time it is opened.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return s;
    s.size = static_cast<std::uint64_t>(st.st_size);
    // Nanoseconds in one integer: 12 s and 5 ns become 12000000005. The other branch stores the
    // file clock's own ticks, so times from the two branches cannot be compared.
    s.time = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
#else
    std::error_code ec;
    const fs::directory_entry e(path, ec);
    if (ec) return s;
    const auto size = e.file_size(ec);
    if (ec) return s;
    const auto time = e.last_write_time(ec);
    if (ec) return s;
    s.size = size;
    s.time = static_cast<std::int64_t>(time.time_since_epoch().count());
#endif
    // Set only once both size and time are known; writeModelStore leaves out models whose stamp is
    // not valid.
    s.valid = true;
    return s;
}

// Gives different spellings of one path the same key: from /a/b, "x/../m" becomes "/a/b/m". The
// work is done on the text alone, so symbolic links are not resolved. If no absolute path can be
// formed, the path is normalised as given.
std::string storeKey(const std::string &path) {
    std::error_code ec;
    const fs::path p = fs::absolute(path, ec);
    return (ec ? fs::path(path) : p).lexically_normal().generic_string();
}

// False means only that the store cannot be used, with `out` left empty; no reason is given.
bool readModelStore(const std::string &path, Engine &engine, std::vector<StoredModel> &out) {
    out.clear();
    if (engine.robustProfile() == nullptr) return false;
    File f(openFile(path.c_str(), "rb"));
    if (!f) return false;
    std::error_code ec;
    const std::uintmax_t fileSize = fs::file_size(path, ec);
    if (ec) return false;
    Reader in(f.get());
    int dim = 0;
    const std::string expected = profileLine(engine, dim);
    char magic[sizeof kMagic - 1];
    std::uint32_t order = 0, length = 0, count = 0;
    // The length is compared with the expected line's before the string is allocated, so a damaged
    // length cannot ask for a huge buffer. A store made under other settings fails here or at the
    // comparison of the line itself.
    if (!in.get(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof magic) != 0 || !in.value(order) ||
        order != kByteOrder || !in.value(length) || length != expected.size())
        return false;
    std::string line(length, '\0');
    if (!in.get(line.data(), length) || line != expected || !in.value(count) || count > kMaxModels) return false;
    const RpConfig &config = engine.robustProfile()->config;
    std::vector<StoredModel> models;
    try {
        // Every codebook goes into one block, which the file's size bounds.
        const size_t room = static_cast<size_t>(fileSize / sizeof(float));
        std::shared_ptr<float> block = allocateBlock(room);
        size_t used = 0;
        models.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            StoredModel m;
            std::uint32_t keyLength = 0, codewords = 0, modelDim = 0, summary = 0;
            std::uint64_t size = 0;
            std::int64_t time = 0;
            if (!in.value(keyLength) || keyLength == 0 || keyLength > kMaxText) return false;
            m.key.resize(keyLength);
            if (!in.get(m.key.data(), keyLength) || !in.value(size) || !in.value(time) || !in.value(codewords) ||
                !in.value(modelDim) || !in.value(summary))
                return false;
            // The summary can have at most as many entries as the codebook, and neither may be
            // empty. These limits also keep the casts to int and the size calculation below in
            // range.
            if (codewords == 0 || codewords > kMaxCodewords || modelDim != static_cast<std::uint32_t>(dim) ||
                summary == 0 || summary > codewords)
                return false;
            const int n = static_cast<int>(codewords), k = static_cast<int>(summary);
            const size_t big = robust::Codebook::laidOut(n, dim), small = robust::Codebook::laidOut(k, dim);
            // `used` never exceeds `room`, so the subtraction cannot wrap, and the test comes
            // before the read that would otherwise run past the block.
            if (big + small > room - used || !in.get(block.get() + used, (big + small) * sizeof(float)))
                return false;
            // Both pointers share ownership of the whole block while pointing into it. No floats
            // are copied, and the block stays in memory until the last model using it is released.
            const std::shared_ptr<const float> words(block, block.get() + used), summaryWords(block, block.get() + used + big);
            used += big + small;
            m.stamp.size = size;
            m.stamp.time = time;
            m.stamp.valid = true;
            m.model = engine.adopt(robust::modelFromLayout(config, n, k, dim, words, summaryWords));
            if (!m.model) return false;
            models.push_back(std::move(m));
        }
    } catch (const std::bad_alloc &) {
        return false;
    }
    // The checksum can be judged only after everything has been read, so the models wait in a
    // local list and reach `out` once it matches.
    if (!in.finish()) return false;
    out = std::move(models);
    return true;
}

bool writeModelStore(const std::string &path, Engine &engine, const std::vector<StoredModel> &models) {
    if (engine.robustProfile() == nullptr) return false;
    const std::string temp = path + ".new";
    std::error_code ec;
    {
        File f(openFile(temp.c_str(), "wb"));
        if (!f) return false;
        Writer out(f.get());
        int dim = 0;
        const std::string line = profileLine(engine, dim);
        out.put(kMagic, sizeof kMagic - 1);
        out.value(kByteOrder);
        out.value(static_cast<std::uint32_t>(line.size()));
        out.put(line.data(), line.size());
        // The count precedes the entries, so this filter must stay identical to the one in the
        // loop below; otherwise the reader would take an entry for the checksum, or the checksum
        // for an entry.
        std::uint32_t count = 0;
        for (const StoredModel &m : models)
            if (m.model && m.model->robust() != nullptr && m.stamp.valid) ++count;
        out.value(count);
        std::vector<float> both;
        for (const StoredModel &m : models) {
            if (!m.model || m.model->robust() == nullptr || !m.stamp.valid) continue;
            const robust::Codebook &cb = m.model->robust()->codebook, &summary = m.model->robust()->summary;
            out.value(static_cast<std::uint32_t>(m.key.size()));
            out.put(m.key.data(), m.key.size());
            // Size and time go out at the width of their fields, and the reader takes eight bytes
            // for each.
            out.value(m.stamp.size);
            out.value(m.stamp.time);
            out.value(static_cast<std::uint32_t>(cb.size));
            out.value(static_cast<std::uint32_t>(cb.dim));
            out.value(static_cast<std::uint32_t>(summary.size));
            // One piece, as the reader reads it.
            const size_t big = robust::Codebook::laidOut(cb.size, cb.dim);
            // Only cb.dim is stored, and the reader uses it to lay out both parts, so the summary
            // must have the same dimension.
            const size_t small = robust::Codebook::laidOut(summary.size, summary.dim);
            both.assign(cb.cbT(), cb.cbT() + big);
            both.insert(both.end(), summary.cbT(), summary.cbT() + small);
            out.put(both.data(), both.size() * sizeof(float));
        }
        out.finish();
        const bool ok = out.ok() && std::fflush(f.get()) == 0;
        // release() keeps FileCloser from closing the file a second time. The close comes first in
        // the condition so that it happens even after a failed write, and its result counts
        // because buffered data may fail to reach the disk only then.
        if (std::fclose(f.release()) != 0 || !ok) {
            fs::remove(temp, ec);
            return false;
        }
    }
    // The file is closed by now, which some systems require for a rename. Until this succeeds an
    // earlier store stays in place, so a failed write costs only the temporary file.
    fs::rename(temp, path, ec);
    if (ec) {
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

}  // namespace tarvex::rec
