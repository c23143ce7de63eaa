// Comma-separated lines.
#include "csv/csv.h"

#include <cstdlib>
#include <cstring>

#include "errors/report.h"

using tarvex::kErrMemory;
using tarvex::kErrParam;

namespace {

// The number of fields in `length` positions of text: one per comma before
// the terminator position, plus the last field.
int countFields(const char *text, int length) {
    int fields = 1;
    // Stops short of the terminator position, so a comma there does not count: "a,b" with length 4
    // has positions 0 to 2 read and gives 2.
    for (int p = 0; p < length - 1; ++p)
        if (text[p] == ',') ++fields;
    return fields;
}

}  // namespace

extern "C" {

CsvLine *csvCreate(int n) {
    if (n < 0) return TVX_FAIL(kErrParam, nullptr, static_cast<CsvLine *>(nullptr));
    auto *line = static_cast<CsvLine *>(std::malloc(sizeof(CsvLine)));
    if (line == nullptr) return TVX_FAIL(kErrMemory, nullptr, static_cast<CsvLine *>(nullptr));
    line->count = n;
    line->items = nullptr;
    // A line of no slots keeps a null item array; csvParseLine starts from such a line and
    // attaches its own array.
    if (n > 0) {
        line->items = static_cast<char **>(std::calloc(static_cast<size_t>(n), sizeof(char *)));
        if (line->items == nullptr) {
            std::free(line);
            return TVX_FAIL(kErrMemory, nullptr, static_cast<CsvLine *>(nullptr));
        }
    }
    return line;
}

void csvDestroy(CsvLine *line) {
    if (line == nullptr) return;
    for (int i = 0; i < line->count; ++i) std::free(line->items[i]);
    std::free(line->items);
    std::free(line);
}

CsvLine *csvParseLine(const char *text, int length) {
    if (text == nullptr && length > 0)
        return TVX_FAIL(kErrParam, nullptr, static_cast<CsvLine *>(nullptr));
    // Starting at count 0 means csvDestroy can release the line at any later failure.
    CsvLine *line = csvCreate(0);
    if (line == nullptr) return nullptr;
    if (length <= 0) return line;

    const int fields = countFields(text, length);
    line->items = static_cast<char **>(std::calloc(static_cast<size_t>(fields), sizeof(char *)));
    if (line->items == nullptr) {
        csvDestroy(line);
        return TVX_FAIL(kErrMemory, nullptr, static_cast<CsvLine *>(nullptr));
    }
    int start = 0;
    for (int p = 0; p < length; ++p) {
        // A field ends at a comma or at the last position, whatever character stands there. So
        // "a," with length 3 gives "a" and an empty field, the second ending at position 2 with
        // size 0.
        if (text[p] != ',' && p != length - 1) continue;
        const auto size = static_cast<size_t>(p - start);
        char *field = static_cast<char *>(std::malloc(size + 1));
        if (field == nullptr) {
            csvDestroy(line);
            return TVX_FAIL(kErrMemory, nullptr, static_cast<CsvLine *>(nullptr));
        }
        std::memcpy(field, text + start, size);
        field[size] = '\0';
        // The count rises only as a copy is stored, so after a failed allocation csvDestroy frees
        // exactly the copies made so far. The array cannot overrun, because countFields sees the
        // same commas as this loop.
        line->items[line->count++] = field;
        start = p + 1;
    }
    return line;
}

int csvParseLineNoMem(CsvLine *line, char *text, int length) {
    if (line == nullptr) return tarvex::refuse(kErrParam, "no line"), 0;
    if (length <= 0) return 0;  // no fields
    if (text == nullptr) return tarvex::refuse(kErrParam, "no text"), 0;
    // Checked before anything is written, so that a refused text and line
    // stay as they were.
    if (countFields(text, length) > line->count)
        return tarvex::refuse(kErrParam, "the line has fewer slots than the text has fields"), 0;
    int found = 0;
    int start = 0;
    for (int p = 0; p < length; ++p) {
        if (text[p] != ',' && p != length - 1) continue;
        // Also overwrites the character at length-1, so the text must be writable over its full
        // length. The line's count stays the number of slots; the caller needs the returned number
        // to know how many were filled.
        text[p] = '\0';
        line->items[found++] = text + start;
        start = p + 1;
    }
    return found;
}

int csvWriteLine(const CsvLine *line, char *buffer, int size) {
    if (line == nullptr || buffer == nullptr || size <= 0) return tarvex::refuse(kErrParam), 0;
    constexpr const char *kTooSmall = "the buffer is too small for the line";
    // Wider than int, so that adding field lengths cannot overflow before the comparison with
    // size.
    long long used = 0;
    for (int i = 0; i < line->count; ++i) {
        const char *field = line->items[i];
        const size_t len = field != nullptr ? std::strlen(field) : 0;
        const bool comma = i + 1 < line->count;
        // Checked before the copy, with room for the comma that follows every field but the last,
        // so nothing is written past size.
        if (used + static_cast<long long>(len) + (comma ? 1 : 0) > size) return tarvex::refuse(kErrParam, kTooSmall), 0;
        if (len > 0) std::memcpy(buffer + used, field, len);
        used += static_cast<long long>(len);
        if (comma) buffer[used++] = ',';
    }
    const long long withTerminator = used + 1;
    // The count returned must be below size, not equal to it: "a,b" uses 3 characters and returns
    // 4, so it needs a size of at least 5. By this point the fields are already in the buffer.
    if (withTerminator >= size) return tarvex::refuse(kErrParam, kTooSmall), 0;
    return static_cast<int>(withTerminator);
}

}  // extern "C"
