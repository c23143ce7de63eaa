// The speaker database: any file opens or fails cleanly; a walk, a sequence
// of edits and a save follow; whatever a successful save wrote reads back as
// exactly the records in memory, and no temporary file stays.
#include <dirent.h>

#include <string>
#include <vector>

#include "fuzzutil.h"
#include "srdb/speakerdb.h"

namespace {

using Records = std::vector<std::vector<std::string>>;

Records recordsOf(SpeakerDb db) {
    Records out;
    if (sdbSelect(db, 1) == 0) return out;
    do {
        std::vector<std::string> fields;
        for (int f = 1; sdbGetTextValue(db, f) != nullptr; ++f) fields.emplace_back(sdbGetTextValue(db, f));
        out.push_back(fields);
    } while (sdbSelectNext(db) != 0);
    return out;
}

int filesInFolder() {
    int n = 0;
    DIR *d = ::opendir(tvxfuzz::folder().c_str());
    if (d == nullptr) return -1;
    while (dirent *e = ::readdir(d)) n += e->d_name[0] == '.' && (e->d_name[1] == '\0' || e->d_name[1] == '.') ? 0 : 1;
    ::closedir(d);
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    tvxfuzz::quiet();
    if (size > 1 << 14) return 0;
    tvxfuzz::Reader r(data, size);
    // The first byte says how much of the input is the file; the rest are
    // the edits.
    const std::string content = r.take(r.byte() * 4u);
    const std::string path = tvxfuzz::file("db.db");
    tvxfuzz::writeFile(path, content);

    SpeakerDb db = sdbOpen(path.c_str(), 1);
    FUZZ_CHECK(db != nullptr);
    (void)recordsOf(db);
    while (r.left() > 0) {
        const int size = sdbSize(db);
        switch (r.byte() % 8) {
        case 0: sdbSelect(db, r.range(-1, size + 1)); break;
        case 1: sdbSelectNext(db); break;
        case 2: sdbSetTextValue(db, r.range(0, 5), r.take(r.byte() % 12).c_str()); break;
        case 3: sdbSetIntValue(db, r.range(0, 5), static_cast<int>(r.u32())); break;
        case 4: sdbAddRecord(db, r.range(0, 5)); break;
        case 5: sdbRemoveRecord(db); break;
        case 6: {
            const std::string name = r.take(r.byte() % 8), model = r.take(r.byte() % 8);
            sdbAddSpeaker(db, static_cast<int>(r.u32()), name.c_str(), model.c_str());
            break;
        }
        default: {
            (void)sdbGetIntValue(db, r.range(0, 5));
            (void)sdbGetTextValue(db, r.range(0, 5));
            break;
        }
        }
    }
    const Records inMemory = recordsOf(db);
    const std::string before = tvxfuzz::readFile(path);
    tvxfuzz::gLastCode = -1;
    sdbSave(db);
    const bool saved = tvxfuzz::gLastCode == -1;
    sdbClose(db);
    FUZZ_CHECK(filesInFolder() == 1);  // no temporary file left
    if (!saved) {
        // A refused save leaves the file as it was.
        FUZZ_CHECK(tvxfuzz::readFile(path) == before);
        return 0;
    }
    SpeakerDb again = sdbOpen(path.c_str(), 0);
    FUZZ_CHECK(again != nullptr);
    FUZZ_CHECK(recordsOf(again) == inMemory);
    sdbClose(again);
    return 0;
}
