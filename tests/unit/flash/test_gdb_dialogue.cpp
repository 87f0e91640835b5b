// The command lines of a debugger run, against the scripted stand-in for the debugger.
#include "flash/gdb_dialogue.h"
#include "unit/flash/flash_fixture.h"

namespace {

class GdbDialogueTest : public FlashTest {};

// A line with an ASCII control character could end the command and start another; it
// is never sent. Bytes beyond ASCII pass as they are: a work directory below a TMPDIR
// named in another encoding is the debugger's to open.
TEST_F(GdbDialogueTest, OnlyLinesWithoutAsciiControlCharactersAreSent)
{
    const std::string debugger = fakeDebugger() + "/zevo-abiv2-elf-gdb";
    GdbDialogue gdb;
    ASSERT_TRUE(gdb.start(debugger, {"--interpreter", "mi", "driver.elf"}));
    struct Case {
        std::string line;
        bool sent;
    } cases[] = {
        {"restore /tmp/caf\xe9/program_data.bin binary 4096", true},       // Latin-1
        {"restore /tmp/caf\xc3\xa9/program_data.bin binary 4096", true},   // UTF-8
        {"restore /tmp/\xc2\x85/program_data.bin binary 4096", true},      // a C1 control in UTF-8
        {"restore x binary 4096\nshell rm -rf y", false},
        {"load\r", false},
        {"hb \x1b[2J", false},
        {"load\x7f", false},
        {std::string("load\0", 5), false},
    };
    std::vector<std::string> sent;
    for (const Case& c : cases) {
        Status st = gdb.execute(c.line);
        if (c.sent) {
            EXPECT_TRUE(st) << c.line << ": " << st.reason;
            sent.push_back(c.line);
        } else {
            EXPECT_EQ(st.code, kDebuggerUnsafeText) << c.line;
            EXPECT_EQ(st.reason, "`" + c.line + "`: refused: it holds control characters");
        }
    }
    gdb.quit();
    sent.push_back("quit");
    EXPECT_EQ(commands(), sent);
}

}  // namespace
