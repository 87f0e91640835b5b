// The uart command's real grammar.
#include <gtest/gtest.h>

#include "flash/cmd_uart.h"
#include "unit/support/grammar_table.h"

namespace {

using grammar_table::Filled;

// The error reported whenever none of the actions -t, -r, -w and -u is chosen, including when two
// of them given together cancel each other.
const std::string kRoadMissing = "MissingRequired((-t | -r | -w | -u <OTA file> <offset> [-l]))";

// Maps the parsed arguments to named flags and texts, so that grammar_table::check can render each
// result as text and compare it with the row.
Filled filled(const uart_args_t& a)
{
    Filled f;
    f.flags = {{"-t", a.test}, {"-r", a.read}, {"-w", a.write}, {"-u", a.update}, {"-l", a.loop}};
    f.texts = {{"port", a.port}, {"file", a.ota_file}, {"offset", a.offset}};
    return f;
}

TEST(UartGrammar, Parses)
{
    // Each row gives the arguments and the expected rendering: the set flags, then the filled
    // texts, then the errors with the argument index they point at. Long options such as --test
    // and --update render as their short forms.
    grammar_table::check(uart_grammar, filled, {
        {{"/dev/ttyUSB0", "-w"}, "-w port=/dev/ttyUSB0"},
        {{"-r", "/dev/ttyUSB0"}, "-r port=/dev/ttyUSB0"},
        {{"/dev/ttyS1", "--test"}, "-t port=/dev/ttyS1"},
        {{"/dev/ttyS1", "-u", "ota.bin", "128"}, "-u file=ota.bin offset=128 port=/dev/ttyS1"},
        {{"/dev/ttyS1", "-l", "--update", "ota.bin", "0"}, "-l -u file=ota.bin offset=0 port=/dev/ttyS1"},
        // A missing offset leaves its text empty; the upload then starts from 0.
        {{"/dev/ttyS1", "-u", "ota.bin"}, "-u file=ota.bin port=/dev/ttyS1 MissingValue(offset)@1"},
        {{"/dev/ttyS1", "-l"}, "-l port=/dev/ttyS1 MissingRequired(-u <OTA file> <offset>)"},
        {{"/dev/ttyS1"}, "port=/dev/ttyS1 " + kRoadMissing},
        {{}, "MissingRequired(<serial name>) " + kRoadMissing},
        // The four roads are alternatives: none of two acts.
        {{"/dev/ttyS1", "-w", "-r"}, "port=/dev/ttyS1 Conflict(-w)@1 Conflict(-r)@2 " + kRoadMissing},
        {{"/dev/ttyS1", "-l", "-t"}, "port=/dev/ttyS1 Conflict(-l)@1 Conflict(-t)@2 " + kRoadMissing},
        {{"/dev/ttyS1", "-w", "-w"}, "-w port=/dev/ttyS1 Repeated(-w)@2"},
        {{"/dev/ttyS1", "-w", "/dev/ttyS2"}, "-w port=/dev/ttyS1 Unknown(/dev/ttyS2)@2"},
    });
}

}  // namespace
