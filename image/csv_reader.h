// Reading a CSV file of production data (serial numbers, keys) into columns: the first
// line names the columns, every further line gives one field to each of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/status.h"
#include "image/package_limits.h"

// Lines and fields of a CSV text held whole in memory. A field that starts a line or
// follows the separator may be quoted; inside quotes the separator is data and two
// quotes stand for one. After a field is cut, the separator escape ("##" by default)
// becomes the separator, one pair of enclosing quotes goes, and "&quot;" becomes a
// quote.
class CsvReader {
public:
    explicit CsvReader(const std::string& path = "");

    // Reads the file whole and starts over at its first line; false when it cannot be
    // read (the reader is then empty).
    bool open(const std::string& path);
    // Starts over on bytes already in memory.
    void openBytes(const uint8_t* data, size_t size);
    void setSeparatorEscape(const std::string& escape) { m_separator_escape = escape; }

    // The next line that is not empty into the current line, without its line end
    // (carriage returns anywhere are dropped); false at the end of the text. A UTF-8
    // byte-order mark before the first line is not part of it.
    bool readLine();
    const std::string& line() const { return m_line; }
    // Separators of the current line outside quotes, plus one; here every quote
    // simply toggles, as a header line is counted.
    size_t countFields() const;
    // The lines that readLine has still to give, counted without reading them.
    size_t countLinesAhead() const;
    // The next field of the current line, post-processed; empty once the line is used up.
    std::string nextField();
    std::string postProcess(std::string field) const;
    // Every occurrence of `from` replaced by `to`, scanning on after each replacement.
    static std::string replaceAll(std::string text, const std::string& from, const std::string& to);

private:
    std::string m_text;
    size_t m_next = 0;  // start of the next line in m_text
    std::string m_line;
    size_t m_pos = 0;   // read position within m_line
    std::string m_separator = ",";
    std::string m_separator_escape = "##";
    char m_quote = '"';
    std::string m_quote_text = "\"";
    std::string m_quote_escape = "&quot;";
};

struct csv_column_t {
    std::string header;  // white space removed
    std::string text;    // the column's fields, white space removed, each followed by "\r\n"
};

// What one split may make: a column's text is a file, all of them a package's worth.
struct csv_limits_t {
    uint64_t column_bytes = kMaxMemberBytes;
    uint64_t total_bytes = kMaxPackageBytes;
};

// Results of readCsvColumns besides 0.
constexpr int kCsvNoHeader = -1;
constexpr int kCsvTooLarge = -2;

// Every column of the reader's text: the header line gives the count (separators
// outside quotes, plus one) and the headers; each further line one field per column,
// missing fields empty and surplus ones ignored. Every row adds a line end to every
// column, so a small text of many columns and rows makes large ones: a text whose
// columns would pass `limits` is refused (kCsvTooLarge) before they are made, or as
// soon as one passes. The reason ends a sentence that starts with the file.
Status readCsvColumns(CsvReader& reader, std::vector<csv_column_t>& columns,
                      const csv_limits_t& limits = csv_limits_t());
