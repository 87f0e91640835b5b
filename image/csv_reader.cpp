#include "image/csv_reader.h"

#include "app/common.h"

namespace {

const char k_bom[] = "\xEF\xBB\xBF";

std::string without_white_space(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r') out += c;
    }
    return out;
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
    if (!read) bytes.clear();
    openBytes(bytes.data(), bytes.size());
    return read;
}

void CsvReader::openBytes(const uint8_t* data, size_t size)
{
    m_text.assign(reinterpret_cast<const char*>(data), size);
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
        if (end == std::string::npos) end = m_text.size();
        for (size_t i = m_next; i < end; ++i) {
            if (m_text[i] != '\r') m_line += m_text[i];
        }
        m_next = end + 1;
    }
    return !m_line.empty();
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
    const char separator = m_separator[0];
    std::string field;
    bool in_quotes = false;
    while (m_pos < m_line.size()) {
        char c = m_line[m_pos];
        if (in_quotes) {
            if (c == m_quote && m_pos + 1 < m_line.size() && m_line[m_pos + 1] == m_quote) {
                field += m_quote;
                m_pos += 2;
                continue;
            }
            in_quotes = c != m_quote;
        } else if (c == m_quote && (m_pos == 0 || m_line[m_pos - 1] == separator)) {
            in_quotes = true;
        }
        ++m_pos;
        if ((c == separator && !in_quotes) || c == '\r' || c == '\n') break;
        field += c;
    }
    if (m_pos >= m_line.size()) m_line.clear();
    return postProcess(field);
}

std::string CsvReader::postProcess(std::string field) const
{
    if (!m_separator_escape.empty()) field = replaceAll(field, m_separator_escape, m_separator);
    if (!field.empty() && field.front() == m_quote && field.back() == m_quote)
        field = field.size() == 1 ? std::string() : field.substr(1, field.size() - 2);
    return replaceAll(field, m_quote_escape, m_quote_text);
}

std::string CsvReader::replaceAll(std::string text, const std::string& from, const std::string& to)
{
    if (from.empty()) return text;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

bool readCsvColumns(CsvReader& reader, std::vector<csv_column_t>& columns)
{
    columns.clear();
    if (!reader.readLine()) return false;
    columns.resize(reader.countFields());
    for (csv_column_t& column : columns) column.header = without_white_space(reader.nextField());
    while (reader.readLine()) {
        for (csv_column_t& column : columns) column.text += without_white_space(reader.nextField()) + "\r\n";
    }
    return true;
}
