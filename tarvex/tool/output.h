// Tables printed as aligned text, CSV (a header line, then one line per row)
// or JSON (an array of objects, numbers unquoted).
#ifndef TARVEX_TOOL_OUTPUT_H
#define TARVEX_TOOL_OUTPUT_H

#include <cstdio>
#include <string>
#include <vector>

namespace tool {

enum class Format { Text, Csv, Json };

// "text", "csv" or "json"; false for anything else.
bool parseFormat(const std::string &name, Format &format);

class Table {
public:
    explicit Table(std::vector<std::string> columns) : columns_(std::move(columns)) {}
    // One cell per column; numeric cells are printed bare in JSON.
    struct Cell {
        std::string text;
        bool number = false;
    };
    static Cell text(std::string s) { return {std::move(s), false}; }
    static Cell integer(long long v) { return {std::to_string(v), true}; }
    static Cell real(double v, int decimals);  // "C" locale, fixed decimals

    void add(std::vector<Cell> row) { rows_.push_back(std::move(row)); }
    void print(std::FILE *out, Format format) const;

private:
    std::vector<std::string> columns_;
    std::vector<std::vector<Cell>> rows_;
};

}  // namespace tool

#endif
