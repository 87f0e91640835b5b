// The csv command: splits a CSV file of production data into one text file per
// column, named after the column's header, holding its fields one per line ("\r\n").
#include "image/cmd_csv.h"

#include <set>
#include <vector>

#include "app/command_shape.h"
#include "app/commands.h"
#include "app/console.h"
#include "app/file_names.h"
#include "app/file_output.h"
#include "app/host_files.h"
#include "app/same_file.h"
#include "app/terminal_text.h"
#include "image/csv_reader.h"

opt::NodePtr csv_grammar(csv_args_t& a)
{
    return opt::group({
        opt::value("csv file", a.csv_file),
        opt::option({"-s", "--split"}).set(a.split).doc("split csv file to multi txt files.").required(),
        opt::option({"-o", "--output"}).value("directory", a.output_dir).doc("output directory"),
        opt::option({"-d", "--debug-print"}).set(a.debug).doc("print the debug info"),
    });
}

namespace {

// Headers come from the file: each must name one file directly in the output
// directory, and only the first column of a name gets it.
bool usable_header(const csv_column_t& column, size_t number, std::set<std::string>& seen)
{
    if (!is_safe_file_name(column.header)) {
        MSG_ERROR("The header [%s] of column %zu can't be used as a file name.", shown_text(column.header).c_str(),
                  number);
        return false;
    }
    if (!seen.insert(column.header).second) {
        MSG_ERROR("Column %zu repeats the header [%s] of an earlier column.", number, shown_text(column.header).c_str());
        return false;
    }
    return true;
}

int csv_run(csv_args_t& a)
{
    if (a.debug) g_log_level = 3;
    CsvReader reader;
    reader.setSeparatorEscape("$$");
    if (!reader.open(a.csv_file)) {
        MSG_ERROR("Can't open the csv file [%s].", a.csv_file.c_str());
        return -1;
    }
    std::vector<csv_column_t> columns;
    Status read = readCsvColumns(reader, columns);
    if (!read) {
        MSG_ERROR("The csv file [%s] %s.", a.csv_file.c_str(), read.reason.c_str());
        return -1;
    }
    std::vector<std::string> paths;
    for (const csv_column_t& column : columns) {
        paths.push_back((a.output_dir.empty() ? "" : a.output_dir + "/") + column.header + ".txt");
        if (!output_apart_from_inputs(paths.back(), {a.csv_file}, OutputLinks::replace)) return -1;
    }
    if (!a.output_dir.empty() && !make_folders(a.output_dir)) {
        MSG_ERROR("Can't create the directory [%s].", a.output_dir.c_str());
        return -1;
    }
    int status = 0;
    std::set<std::string> seen;
    for (size_t i = 0; i < columns.size(); ++i) {
        const csv_column_t& column = columns[i];
        if (!usable_header(column, i + 1, seen)) {
            status = -1;
            continue;
        }
        // Named after the file's headers: a link in the directory is replaced, never followed out of it.
        const std::string& path = paths[i];
        if (!write_output_file(path, reinterpret_cast<const uint8_t*>(column.text.data()), column.text.size(),
                               OutputLinks::replace)) {
            MSG_ERROR("Can't write [%s].", shown_text(path).c_str());
            status = -1;
        }
    }
    return status;
}

}  // namespace

int csv(int argc, char** argv)
{
    return run_command(argc, argv, csv_grammar, csv_run);
}
