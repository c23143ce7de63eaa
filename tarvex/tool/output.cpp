/*
 * Formats a table of cells as CSV, JSON or aligned text on a stdio stream. Cells carry ready-made
 * text and a number mark, so print() never converts values: the mark decides JSON quoting and the
 * alignment of text columns. The escaping helpers work on one string at a time and serve headers
 * and cells alike.
 */
#include "output.h"

#include <algorithm>
#include <charconv>

namespace tool {

bool parseFormat(const std::string &name, Format &format) {
    if (name == "text") format = Format::Text;
    else if (name == "csv") format = Format::Csv;
    else if (name == "json") format = Format::Json;
    else return false;
    return true;
}

// to_chars ignores the process locale, so the decimal separator is a point everywhere: real(1.5,
// 3) gives "1.500".
Table::Cell Table::real(double v, int decimals) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    return {std::string(buf, r.ptr), true};
}

namespace {

std::string jsonString(const std::string &s) {
    std::string o = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            o += '\\';
            o += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            o += buf;
        } else {
            o += static_cast<char>(c);
        }
    }
    return o + "\"";
}

// Quotes a field only when it holds a comma, a quote or a line break, and doubles inner quotes:
// a"b becomes "a""b".
std::string csvField(const std::string &s) {
    if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
    std::string o = "\"";
    for (char c : s) {
        if (c == '"') o += '"';
        o += c;
    }
    return o + "\"";
}

}  // namespace

void Table::print(std::FILE *out, Format format) const {
    switch (format) {
    case Format::Csv:
        for (size_t i = 0; i < columns_.size(); ++i)
            std::fprintf(out, "%s%s", i ? "," : "", csvField(columns_[i]).c_str());
        std::fprintf(out, "\n");
        for (const auto &row : rows_) {
            for (size_t i = 0; i < row.size(); ++i)
                std::fprintf(out, "%s%s", i ? "," : "", csvField(row[i].text).c_str());
            std::fprintf(out, "\n");
        }
        break;
    case Format::Json:
        std::fprintf(out, "[");
        for (size_t r = 0; r < rows_.size(); ++r) {
            std::fprintf(out, "%s\n  {", r ? "," : "");
            // A row shorter than the header leaves out its last keys. Cells beyond the header have
            // no key and are dropped.
            for (size_t i = 0; i < rows_[r].size() && i < columns_.size(); ++i) {
                const Cell &c = rows_[r][i];
                std::fprintf(out, "%s%s: %s", i ? ", " : "", jsonString(columns_[i]).c_str(),
                             c.number ? c.text.c_str() : jsonString(c.text).c_str());
            }
            std::fprintf(out, "}");
        }
        // With no rows the brackets meet as "[]" on one line.
        std::fprintf(out, "%s]\n", rows_.empty() ? "" : "\n");
        break;
    case Format::Text: {
        std::vector<size_t> width(columns_.size());
        // Widths count bytes, as the printf padding below does. They start from the headers and
        // grow to the longest cell of each column.
        for (size_t i = 0; i < columns_.size(); ++i) width[i] = columns_[i].size();
        for (const auto &row : rows_)
            for (size_t i = 0; i < row.size() && i < width.size(); ++i) width[i] = std::max(width[i], row[i].text.size());
        auto line = [&](auto get, auto isNumber) {
            for (size_t i = 0; i < columns_.size(); ++i) {
                const std::string s = get(i);
                const int w = static_cast<int>(width[i]);
                // Numbers are right-aligned. Text is left-aligned, and the last column gets width
                // 0 so that lines do not end in padding.
                if (isNumber(i)) std::fprintf(out, "%s%*s", i ? "  " : "", w, s.c_str());
                else std::fprintf(out, "%s%-*s", i ? "  " : "", i + 1 < columns_.size() ? w : 0, s.c_str());
            }
            std::fprintf(out, "\n");
        };
        // The header follows the alignment of the first row's cells, or is left-aligned when there
        // are no rows.
        line([&](size_t i) { return columns_[i]; },
             [&](size_t i) { return !rows_.empty() && i < rows_[0].size() && rows_[0][i].number; });
        for (const auto &row : rows_)
            line([&](size_t i) { return i < row.size() ? row[i].text : std::string(); },
                 [&](size_t i) { return i < row.size() && row[i].number; });
        break;
    }
    }
}

}  // namespace tool
