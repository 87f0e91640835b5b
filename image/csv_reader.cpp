/*
 * Reads CSV text held whole in memory and splits it into named columns of production data.
 * CsvReader keeps the text, the start of the next line (m_next), the current line (m_line) and a
 * read position within it (m_pos): readLine fills the line and resets the position, and nextField
 * cuts fields from it left to right. readCsvColumns drives the reader: the header line fixes the
 * column count and names, a size check runs on the line count before any row is read, and each
 * later row adds one field and a "\r\n" to every column until a limit is passed.
 */
#include "image/csv_reader.h"

#include "app/host_files.h"

namespace {

const char k_bom[] = "\xEF\xBB\xBF";

// Removes these characters anywhere in the text, not only at its ends: " a b\t" becomes "ab".
std::string without_white_space(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r') out += c;
    }
    return out;
}

// A size as the limits are known: in GiB or MiB when it is a whole number of them.
std::string size_text(uint64_t bytes)
{
    // Example: 4 GiB gives "4 GiB"; 1.5 GiB is not whole GiB but is 1536 MiB, so it gives "1536
    // MiB".
    const uint64_t mib = 1u << 20, gib = mib << 10;
    if (bytes % gib == 0) return std::to_string(bytes / gib) + " GiB";
    if (bytes % mib == 0) return std::to_string(bytes / mib) + " MiB";
    return std::to_string(bytes) + " bytes";
}

Status too_large(const std::string& what, uint64_t limit, const char* holder)
{
    return Status::failure(kCsvTooLarge,
                           "would give " + what + " more than " + size_text(limit) + ", the most " + holder + " holds");
}

Status column_too_large(size_t index, const csv_column_t& column, const csv_limits_t& limits)
{
    // The column number is shown 1-based.
    return too_large("column " + std::to_string(index + 1) + " [" + column.header + "]", limits.column_bytes,
                     "a package member");
}

Status columns_too_large(const std::vector<csv_column_t>& columns, const csv_limits_t& limits)
{
    return too_large("its " + std::to_string(columns.size()) + " files together", limits.total_bytes, "a package");
}

// Before any field is read: every row adds at least "\r\n" to every column.
Status check_line_ends(size_t rows, const std::vector<csv_column_t>& columns, const csv_limits_t& limits)
{
    // Example: 1000 rows and 3 columns give at least 2000 bytes per column and 6000 in all. The
    // product is taken in 64 bits so a huge row count cannot wrap.
    const uint64_t per_column = 2 * static_cast<uint64_t>(rows);
    // Every column gets the same minimum, so column 0 stands for all of them.
    if (per_column > limits.column_bytes) return column_too_large(0, columns[0], limits);
    // Dividing the limit avoids multiplying; per_column is zero when there are no rows, so that
    // case is never divided by.
    if (per_column != 0 && columns.size() > limits.total_bytes / per_column)
        return columns_too_large(columns, limits);
    return Status::success();
}

}  // namespace

CsvReader::CsvReader(const std::string& path)
{
    if (!path.empty()) open(path);
}

bool CsvReader::open(const std::string& path)
{
    std::vector<uint8_t> bytes;
    bool read = ReadFileToVector(path, bytes);
    // A failed read yields an empty reader rather than a partial text.
    if (!read) bytes.clear();
    openBytes(bytes.data(), bytes.size());
    return read;
}

void CsvReader::openBytes(const uint8_t* data, size_t size)
{
    m_text.assign(reinterpret_cast<const char*>(data), size);
    // The byte-order mark is skipped only at the very start; a text shorter than three bytes never
    // matches.
    m_next = m_text.compare(0, 3, k_bom) == 0 ? 3 : 0;
    m_line.clear();
    m_pos = 0;
}

bool CsvReader::readLine()
{
    m_line.clear();
    m_pos = 0;
    // Empty lines are skipped: a stray blank line must not drop the rows after it.
    while (m_line.empty() && m_next < m_text.size()) {
        size_t end = m_text.find('\n', m_next);
        // A last line without a line feed still ends at the end of the text, and m_next then
        // passes the size, ending the loop.
        if (end == std::string::npos) end = m_text.size();
        for (size_t i = m_next; i < end; ++i) {
            if (m_text[i] != '\r') m_line += m_text[i];
        }
        m_next = end + 1;
    }
    return !m_line.empty();
}

size_t CsvReader::countLinesAhead() const
{
    size_t lines = 0;
    bool text = false;  // the line so far holds more than carriage returns
    // Counts from m_next, so after the header only data lines are counted; lines holding only
    // carriage returns are not counted, as readLine skips them. Example: "a\n\r\nb" gives 2, the
    // last line counted through `text`.
    for (size_t i = m_next; i < m_text.size(); ++i) {
        if (m_text[i] == '\n') {
            lines += text;
            text = false;
        } else if (m_text[i] != '\r') {
            text = true;
        }
    }
    return lines + text;
}

size_t CsvReader::countFields() const
{
    size_t count = 1;
    bool in_quotes = false;
    for (char c : m_line) {
        if (c == m_quote)
            in_quotes = !in_quotes;
        else if (c == m_separator[0] && !in_quotes)
            ++count;
    }
    return count;
}

std::string CsvReader::nextField()
{
    // Only the first character of the separator string splits fields.
    const char separator = m_separator[0];
    std::string field;
    bool in_quotes = false;
    while (m_pos < m_line.size()) {
        char c = m_line[m_pos];
        if (in_quotes) {
            // Inside quotes a doubled quote adds one quote and skips both characters.
            if (c == m_quote && m_pos + 1 < m_line.size() && m_line[m_pos + 1] == m_quote) {
                field += m_quote;
                m_pos += 2;
                continue;
            }
            // A single quote closes the quoted part; it is still added to the field, and
            // postProcess strips the enclosing pair later.
            in_quotes = c != m_quote;
        } else if (c == m_quote && (m_pos == 0 || m_line[m_pos - 1] == separator)) {
            in_quotes = true;
        }
        ++m_pos;
        // The position has already moved past the separator, so it is consumed and not added to
        // the field.
        if ((c == separator && !in_quotes) || c == '\r' || c == '\n') break;
        field += c;
    }
    // A used-up line is cleared, so later calls return empty fields.
    if (m_pos >= m_line.size()) m_line.clear();
    return postProcess(field);
}

std::string CsvReader::postProcess(std::string field) const
{
    // The order matters: `a##b` becomes `a,b` before quotes are stripped, and a field that is one
    // lone quote becomes empty.
    if (!m_separator_escape.empty()) field = replaceAll(field, m_separator_escape, m_separator);
    if (!field.empty() && field.front() == m_quote && field.back() == m_quote)
        field = field.size() == 1 ? std::string() : field.substr(1, field.size() - 2);
    // Quotes made from "&quot;" are produced last, so they are never taken for enclosing quotes.
    return replaceAll(field, m_quote_escape, m_quote_text);
}

std::string CsvReader::replaceAll(std::string text, const std::string& from, const std::string& to)
{
    if (from.empty()) return text;
    // The search resumes after the inserted text, so a replacement that contains `from` is not
    // replaced again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

Status readCsvColumns(CsvReader& reader, std::vector<csv_column_t>& columns, const csv_limits_t& limits)
{
    // Cleared first, so every failure leaves no columns behind.
    columns.clear();
    if (!reader.readLine()) return Status::failure(kCsvNoHeader, "has no header line");
    // The header's field count fixes the columns; surplus fields of a data line stay unread, and
    // readLine discards them.
    columns.resize(reader.countFields());
    for (csv_column_t& column : columns) column.header = without_white_space(reader.nextField());
    // A failure here skips the row loop entirely.
    Status fits = check_line_ends(reader.countLinesAhead(), columns, limits);
    uint64_t total = 0;
    while (fits && reader.readLine()) {
        for (size_t i = 0; i < columns.size() && fits; ++i) {
            std::string& text = columns[i].text;
            const size_t before = text.size();
            // A missing field gives an empty string, so the column still gets its line end.
            text += without_white_space(reader.nextField()) + "\r\n";
            // The total counts the bytes added to all columns together.
            total += text.size() - before;
            if (text.size() > limits.column_bytes)
                fits = column_too_large(i, columns[i], limits);
            else if (total > limits.total_bytes)
                fits = columns_too_large(columns, limits);
        }
    }
    // Columns filled before a limit was passed are dropped.
    if (!fits) columns.clear();
    return fits;
}
