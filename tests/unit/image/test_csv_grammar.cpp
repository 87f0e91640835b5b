// The csv command's real grammar.
#include <gtest/gtest.h>

#include "image/cmd_csv.h"
#include "unit/support/grammar_table.h"

namespace {

using grammar_table::Filled;

// Maps parsed csv arguments to the labels grammar_table::check prints: -s and -d appear only when
// set, and the csv file and output directory appear as csv= and dir=.
Filled filled(const csv_args_t& a)
{
    Filled f;
    f.flags = {{"-s", a.split}, {"-d", a.debug}};
    f.texts = {{"csv", a.csv_file}, {"dir", a.output_dir}};
    return f;
}

TEST(CsvGrammar, Parses)
{
    // Long options --split, --output and --debug-print fill the same fields as -s, -o and -d; an
    // error's @ gives the index of the argument it concerns, and an empty value after -o is both
    // missing and unknown.
    grammar_table::check(csv_grammar, filled, {
        {{"sn.csv", "-s"}, "-s csv=sn.csv"},
        {{"-s", "-o", "out", "sn.csv", "-d"}, "-d -s csv=sn.csv dir=out"},
        {{"sn.csv", "--split", "--output", "out", "--debug-print"}, "-d -s csv=sn.csv dir=out"},
        // Without -s the run stops at the parse.
        {{"sn.csv"}, "csv=sn.csv MissingRequired(-s)"},
        {{"sn.csv", "-s", "-o"}, "-s csv=sn.csv MissingValue(directory)@2"},
        {{"sn.csv", "-s", "-o", ""}, "-s csv=sn.csv MissingValue(directory)@2 Unknown()@3"},
        {{"sn.csv", "-s", "-s"}, "-s csv=sn.csv Repeated(-s)@2"},
        {{"sn.csv", "-s", "more.csv"}, "-s csv=sn.csv Unknown(more.csv)@2"},
        {{}, "MissingRequired(<csv file>) MissingRequired(-s)"},
    });
}

}  // namespace
