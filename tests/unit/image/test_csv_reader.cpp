// The CSV reader: lines, fields with their quote rules, and the split into columns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/csv_reader.h"
#include "unit/support/scratch.h"

namespace {

using Lines = std::vector<std::string>;

// The separator escape defaults to "$$", which postProcess turns into a comma, so a field can
// carry a comma without quotes.
CsvReader reader_of(const std::string& text, const std::string& separator_escape = "$$")
{
    CsvReader reader;
    reader.setSeparatorEscape(separator_escape);
    reader.openBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    return reader;
}

// Collects each line until readLine returns false, reading line() after every successful call.
Lines lines_of(const std::string& text)
{
    CsvReader reader = reader_of(text);
    Lines lines;
    while (reader.readLine()) lines.push_back(reader.line());
    return lines;
}

// CRLF and LF both end a line, and a lone \r inside a line is dropped, so "a\rb" gives "ab". A
// UTF-8 byte order mark is stripped only at the very start, and a truncated one stays as data.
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

// Each case reads one line and calls nextField once per expected field. One more call must then
// give "", and line() must be empty, which shows that nextField consumes the line. A doubled quote
// inside a quoted field gives one quote, and an unclosed opening quote keeps the text whole.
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
        // The "\n" ends the line so that readLine yields it like any row of a file.
        CsvReader reader = reader_of(c.line + "\n");
        ASSERT_TRUE(reader.readLine()) << c.line;
        Lines fields;
        for (size_t i = 0; i < c.fields.size(); ++i) fields.push_back(reader.nextField());
        EXPECT_EQ(fields, c.fields) << c.line;
        EXPECT_EQ(reader.nextField(), "") << c.line;
        EXPECT_EQ(reader.line(), "") << c.line;
    }
}

// postProcess drops the enclosing quotes, then turns the escape into a comma and &quot; into a
// quote. With "##" as the escape, only "##" is replaced, and an empty escape replaces nothing.
// replaceAll does not rescan its own output: "aaa" with a→aa gives six a's, and "$$$" matches
// once, leaving "$".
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

// A comparable copy of a csv_column_t's header and text, so that EXPECT_EQ can compare whole
// vectors and print them through operator<<.
struct Column {
    std::string header, text;
    bool operator==(const Column& o) const { return header == o.header && text == o.text; }
};

std::ostream& operator<<(std::ostream& out, const Column& c)
{
    return out << "[" << c.header << "|" << c.text << "]";
}

// Here readCsvColumns is expected to succeed; its result is tested as a truth value.
std::vector<Column> columns_of(const std::string& text)
{
    CsvReader reader = reader_of(text);
    std::vector<csv_column_t> columns;
    EXPECT_TRUE(readCsvColumns(reader, columns)) << text;
    std::vector<Column> out;
    for (const csv_column_t& c : columns) out.push_back({c.header, c.text});
    return out;
}

// A column's text is its fields, each followed by "\r\n". Spaces and tabs are removed from headers
// and values, so " Serial No " becomes "SerialNo". A header line with no data rows still makes its
// columns, each with empty text.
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

    // A text of only blank lines has no header, so readCsvColumns fails and empties the vector it
    // was given, even though that vector held one element.
    CsvReader empty = reader_of("\r\n\n");
    std::vector<csv_column_t> columns(1);
    EXPECT_FALSE(readCsvColumns(empty, columns));
    EXPECT_TRUE(columns.empty());
}

// Columns that would pass the limits are refused, before any field is read when the
// rows' line ends alone pass them, else at the field that passes them.
TEST(CsvReader, ColumnsWithinLimits)
{
    // Limits are {bytes per column, bytes for all columns}. Column a of "12345678,1" holds
    // "12345678\r\n", exactly 10 bytes, and is accepted; one more digit makes 11 and is refused.
    // With "1234567,1234567" then "1", a holds 9+3=12 and b holds 9+2=11, 23 in all, which is
    // accepted; "12" makes 24.
    struct Case {
        std::string text;
        csv_limits_t limits;
        std::string refusal;  // empty: the columns are made
    } cases[] = {
        {"a,b\n12345678,1\n", {10, 100}, ""},
        {"a,b\n123456789,1\n", {10, 100},
         "would give column 1 [a] more than 10 bytes, the most a package member holds"},
        {"a,b\n1,12\n1,123456\n", {10, 100},
         "would give column 2 [b] more than 10 bytes, the most a package member holds"},
        {"a,b\n1234567,1234567\n1\n", {100, 23}, ""},
        {"a,b\n1234567,1234567\n12\n", {100, 23},
         "would give its 2 files together more than 23 bytes, the most a package holds"},
        {"h\n1234\n", {3, 1ull << 30}, "would give column 1 [h] more than 3 bytes, the most a package member holds"},
        // Blank lines give no row; the rows alone can pass the limits.
        {"a\n\n\r\n\n1\n", {3, 100}, ""},
        {"a\n1\n\r\n2", {3, 100}, "would give column 1 [a] more than 3 bytes, the most a package member holds"},
        {"a,b,c\n\n1\n2", {100, 14}, ""},
        {"a,b,c\n1\n2\n3", {100, 17}, "would give its 3 files together more than 17 bytes, the most a package holds"},
        {"h,i\n1\n2\n", {1ull << 20, 7}, "would give its 2 files together more than 7 bytes, the most a package holds"},
    };
    for (const Case& c : cases) {
        CsvReader reader = reader_of(c.text);
        std::vector<csv_column_t> columns;
        Status st = readCsvColumns(reader, columns, c.limits);
        EXPECT_EQ(st.reason, c.refusal) << c.text;
        EXPECT_EQ(st.code, c.refusal.empty() ? 0 : kCsvTooLarge) << c.text;
        EXPECT_EQ(columns.empty(), !c.refusal.empty()) << c.text;
    }
    // Many columns and rows from a small text: refused from the counts alone.
    std::string text;
    // The trailing comma adds an empty 40001st column. With 13500 rows, the line ends alone give
    // 40001 × 13500 × 2 = 1,080,027,000 bytes, above 1 GiB's 1,073,741,824, so the default limits
    // refuse this.
    for (int i = 0; i < 40000; ++i) text += "c" + std::to_string(i) + ",";
    for (int i = 0; i < 13500; ++i) text += "\nx";
    CsvReader reader = reader_of(text);
    std::vector<csv_column_t> columns;
    EXPECT_EQ(readCsvColumns(reader, columns).reason,
              "would give its 40001 files together more than 1 GiB, the most a package holds");
    // The default per-column limit is 512 MiB.
    EXPECT_EQ(csv_limits_t().column_bytes, 512u << 20);
}

TEST(CsvReader, LinesAheadAreTheLinesStillToRead)
{
    // countLinesAhead is called after the header and must equal the number of later successful
    // readLine calls. Blank lines and lines of a lone \r therefore do not count, and counting must
    // leave those lines still to be read.
    for (const std::string text : {"h\n", "h\n1", "h\n1\n\r\n\n2\r\n", "\xEF\xBB\xBFh\n\r1\n 2", "h\n\n\r"}) {
        CsvReader reader = reader_of(text);
        ASSERT_TRUE(reader.readLine()) << text;
        const size_t ahead = reader.countLinesAhead();
        size_t read = 0;
        while (reader.readLine()) ++read;
        EXPECT_EQ(ahead, read) << text;
    }
}

// ScratchTest supplies write, path and dir, used here to make real files.
class CsvFile : public ScratchTest {};

// Opening a second file restarts reading at its first line and strips its mark. A missing file
// makes open return false and leaves no line to read, and a directory also fails to open.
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
