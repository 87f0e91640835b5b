// The csv command's reader on outside bytes: the input is a CSV file's contents, read
// into columns as the command reads them, with the headers put to the file-name check.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/csv_reader.h"
#include "image/zip_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CsvReader reader;
    reader.setSeparatorEscape("$$");
    reader.openBytes(data, size);
    std::vector<csv_column_t> columns;
    if (!readCsvColumns(reader, columns)) return 0;
    for (const csv_column_t& column : columns) is_safe_file_name(column.header);
    return 0;
}
