// Internal: the binary model store beside a database, NAME.db.models.
//
// Reading thousands of text model files takes seconds; the store holds the
// same codebooks (and their summaries, robust/search.h) as raw floats in one
// file, so a large database opens in a fraction of that. The text model
// files stay the files of record: each stored model carries the size and
// modification time its file had when it was read, and is used only while
// the file still has them. A store that is missing, damaged (wrong layout,
// sizes or checksum), of other feature parameters or written on a machine
// of another byte order is ignored as a whole; the recognizer then reads the
// text files and writes a new store. Robust codebooks only (the robust and
// benchmark profiles).
//
// Layout (native byte order, checked by the marker):
//   "#tarvex-models 1\n"
//   u32 0x01020304, u32 n, n bytes: the profile's model header line
//       (robust.h) with codewords=0
//   u32 count, then per model:
//     u32 n, n bytes: the model file's absolute path (the key)
//     u64 size, i64 time (the file's stamp), u32 codewords, u32 dim,
//     u32 summary codewords
//     f32 the codebook as laid out for scoring, then the summary
//     (Codebook::laidOut values each), read straight into place
//   u64 checksum of everything before it
// The models read from one store share one block of memory.
#ifndef TARVEX_RECOGNIZER_MODELSTORE_H
#define TARVEX_RECOGNIZER_MODELSTORE_H

#include <cstdint>
#include <string>
#include <vector>

#include "recognizer/engine.h"

namespace tarvex::rec {

// What identifies a model file's content: its size and modification time.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t time = 0;
    bool valid = false;  // false when the file cannot be examined
    bool operator==(const FileStamp &o) const { return valid && o.valid && size == o.size && time == o.time; }
};

// The stamp of a file now.
FileStamp stampOf(const std::string &path);
// The key a model file has in the store: its absolute, normal path.
std::string storeKey(const std::string &path);

struct StoredModel {
    std::string key;
    FileStamp stamp;
    ModelPtr model;
};

// Every model of the store at `path` for the engine's profile; false (and
// nothing in `out`) when there is no usable store. No reports.
bool readModelStore(const std::string &path, Engine &engine, std::vector<StoredModel> &out);
// Writes the store whole to PATH.new and moves it into place. False when it
// cannot be written (nothing is left behind). No reports: the store only
// saves time.
bool writeModelStore(const std::string &path, Engine &engine, const std::vector<StoredModel> &models);

}  // namespace tarvex::rec

#endif
