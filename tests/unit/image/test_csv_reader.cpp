// The CSV reader: lines, fields with their quote rules, and the split into columns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/csv_reader.h"
#include "unit/support/scratch.h"

namespace {

using Lines = std::vector<std::string>;

CsvReader reader_of(const std::string& text, const std::string& separator_escape = "$$")
{
    CsvReader reader;
    reader.setSeparatorEscape(separator_escape);
    reader.openBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    return reader;
}

Lines lines_of(const std::string& text)
{
    CsvReader reader = reader_of(text);
    Lines lines;
    while (reader.readLine()) lines.push_back(reader.line());
    return lines;
}

TEST(CsvReader, Lines)
{
    struct Case {
        std::string text;
        Lines lines;
    } cases[] = {
        {"", {}},
        {"a,b\nc,d\n", {"a,b", "c,d"}},
        {"a,b\r\nc,d", {"a,b", "c,d"}},
        {"a\rb\r\n\r\n", {"ab"}},
        // Empty lines are skipped; the rows after them are kept.
        {"h\n\n\nx\n\ny", {"h", "x", "y"}},
        {"\xEF\xBB\xBFh1,h2\nv", {"h1,h2", "v"}},
        {"\xEF\xBB\xBF\nh", {"h"}},
        {"h\n\xEF\xBB\xBF", {"h", "\xEF\xBB\xBF"}},  // a mark is only one at the start
        {"\xEF\xBB", {"\xEF\xBB"}},
        // 0xFF is data, not the end of the file.
        {"a\xFF" "b\nc", {"a\xFF" "b", "c"}},
    };
    for (const Case& c : cases) EXPECT_EQ(lines_of(c.text), c.lines) << c.text;
}

TEST(CsvReader, Fields)
{
    struct Case {
        std::string line;
        Lines fields;  // then only empty fields
    } cases[] = {
        {"a,b,c", {"a", "b", "c"}},
        {"a,,c,", {"a", "", "c", ""}},
        {"\"x,y\",z", {"x,y", "z"}},
        {"\"a\"\"b\",c", {"a\"b", "c"}},
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
        {"a$$b,c", {"a,b", "c"}},
        {"&quot;q&quot;", {"\"q\""}},
        // A quote within a field opens nothing: the separator after it still cuts.
        {"a\"b,c\"", {"a\"b", "c\""}},
        {"\"", {""}},
        {"\"\"", {""}},
        {"\"open,field", {"\"open,field"}},
        {"x,\"", {"x", ""}},
    };
    for (const Case& c : cases) {
        CsvReader reader = reader_of(c.line + "\n");
        ASSERT_TRUE(reader.readLine()) << c.line;
        Lines fields;
        for (size_t i = 0; i < c.fields.size(); ++i) fields.push_back(reader.nextField());
        EXPECT_EQ(fields, c.fields) << c.line;
        EXPECT_EQ(reader.nextField(), "") << c.line;
        EXPECT_EQ(reader.line(), "") << c.line;
    }
}

TEST(CsvReader, PostProcessAndReplace)
{
    CsvReader reader = reader_of("");
    EXPECT_EQ(reader.postProcess("\"a$$b\""), "a,b");
    EXPECT_EQ(reader.postProcess("\"&quot;\""), "\"");
    EXPECT_EQ(reader.postProcess("\""), "");
    EXPECT_EQ(reader_of("", "##").postProcess("a##b$$c"), "a,b$$c");
    EXPECT_EQ(reader_of("", "").postProcess("a##b"), "a##b");

    EXPECT_EQ(CsvReader::replaceAll("aaa", "a", "aa"), "aaaaaa");
    EXPECT_EQ(CsvReader::replaceAll("a$$$b", "$$", ","), "a,$b");
    EXPECT_EQ(CsvReader::replaceAll("abc", "", "x"), "abc");
    EXPECT_EQ(CsvReader::replaceAll("", "a", "b"), "");
}

struct Column {
    std::string header, text;
    bool operator==(const Column& o) const { return header == o.header && text == o.text; }
};

std::ostream& operator<<(std::ostream& out, const Column& c)
{
    return out << "[" << c.header << "|" << c.text << "]";
}

std::vector<Column> columns_of(const std::string& text)
{
    CsvReader reader = reader_of(text);
    std::vector<csv_column_t> columns;
    EXPECT_TRUE(readCsvColumns(reader, columns)) << text;
    std::vector<Column> out;
    for (const csv_column_t& c : columns) out.push_back({c.header, c.text});
    return out;
}

TEST(CsvReader, Columns)
{
    struct Case {
        std::string text;
        std::vector<Column> columns;
    } cases[] = {
        {"name,sn\na,1\nb,2\n", {{"name", "a\r\nb\r\n"}, {"sn", "1\r\n2\r\n"}}},
        {" Serial No ,k\nA 1,\t2\t\n", {{"SerialNo", "A1\r\n"}, {"k", "2\r\n"}}},
        // Missing fields are empty, surplus ones ignored.
        {"a,b,c\n1\n1,2,3,4\n", {{"a", "1\r\n1\r\n"}, {"b", "\r\n2\r\n"}, {"c", "\r\n3\r\n"}}},
        // The header count toggles on every quote; a quoted header keeps its comma.
        {"\"x,y\",z\n1,2\n", {{"x,y", "1\r\n"}, {"z", "2\r\n"}}},
        {"only\n", {{"only", ""}}},
        {"a,\n1,2\n", {{"a", "1\r\n"}, {"", "2\r\n"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(columns_of(c.text), c.columns) << c.text;

    CsvReader empty = reader_of("\r\n\n");
    std::vector<csv_column_t> columns(1);
    EXPECT_FALSE(readCsvColumns(empty, columns));
    EXPECT_TRUE(columns.empty());
}

class CsvFile : public ScratchTest {};

TEST_F(CsvFile, OpensAFileWholeAndStartsOver)
{
    CsvReader reader(write("a.csv", "h\nv\n"));
    ASSERT_TRUE(reader.readLine());
    EXPECT_EQ(reader.line(), "h");
    ASSERT_TRUE(reader.open(write("b.csv", "\xEF\xBB\xBFk\n")));
    ASSERT_TRUE(reader.readLine());
    EXPECT_EQ(reader.line(), "k");
    EXPECT_FALSE(reader.open(path("missing.csv")));
    EXPECT_FALSE(reader.readLine());
    EXPECT_FALSE(reader.open(dir().path()));
}

}  // namespace
