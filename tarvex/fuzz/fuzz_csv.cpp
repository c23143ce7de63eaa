// The CSV line parser and writer: any bytes, any length.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "csv/csv.h"
#include "fuzzutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    tvxfuzz::quiet();
    if (size > 1 << 16) return 0;
    const char *text = reinterpret_cast<const char *>(data);
    const int length = static_cast<int>(size);

    // The fields, joined again with commas, are the text without its last
    // position (the terminator's).
    CsvLine *line = csvParseLine(text, length);
    FUZZ_CHECK(line != nullptr);
    FUZZ_CHECK(length == 0 ? line->count == 0 : line->count >= 1);
    std::vector<char> out(size + 2);
    const int written = csvWriteLine(line, out.data(), static_cast<int>(out.size()));
    // A NUL ends a field's text, so only texts without one come back whole.
    const bool hasNul = size > 1 && std::memchr(text, '\0', size - 1) != nullptr;
    if (length > 0 && !hasNul) {
        FUZZ_CHECK(written == length);
        FUZZ_CHECK(std::memcmp(out.data(), text, size - 1) == 0);
    }
    // Too small a buffer is refused, never overrun.
    if (length > 1 && !hasNul) FUZZ_CHECK(csvWriteLine(line, out.data(), length - 1) == 0);

    // The in-place split finds the same fields.
    std::vector<char> copy(text, text + size);
    CsvLine *slots = csvCreate(line->count);
    FUZZ_CHECK(slots != nullptr);
    const int found = csvParseLineNoMem(slots, copy.data(), length);
    FUZZ_CHECK(found == line->count);
    for (int i = 0; i < found; ++i) FUZZ_CHECK(std::strcmp(slots->items[i], line->items[i]) == 0);
    if (line->count > 1) {
        CsvLine *fewer = csvCreate(line->count - 1);
        std::vector<char> again(text, text + size);
        FUZZ_CHECK(csvParseLineNoMem(fewer, again.data(), length) == 0);
        csvDestroy(fewer);
    }
    for (int i = 0; i < found; ++i) slots->items[i] = nullptr;
    csvDestroy(slots);
    csvDestroy(line);
    return 0;
}
