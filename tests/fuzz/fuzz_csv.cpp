// The csv command's reader on outside bytes: the input is a CSV file's contents, read
// into columns as the command reads them (within small limits), with the headers put to
// the file-name check.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/file_names.h"
#include "image/csv_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CsvReader reader;
    reader.setSeparatorEscape("$$");
    reader.openBytes(data, size);
    std::vector<csv_column_t> columns;
    // Limits a small input can pass, so that the refusals are reached and runs stay cheap.
    csv_limits_t limits;
    limits.column_bytes = 4096;
    limits.total_bytes = 16384;
    if (!readCsvColumns(reader, columns, limits)) return 0;
    for (const csv_column_t& column : columns) is_safe_file_name(column.header);
    return 0;
}
