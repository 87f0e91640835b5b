// The init-file prompt of the flash and flashbin commands.
#include <unistd.h>

#include "flash/gdbinit_prompt.h"
#include "unit/flash/flash_fixture.h"

namespace {


class PromptTest : public FlashTest {
protected:
    void SetUp() override
    {
        FlashTest::SetUp();
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        // The old directory is kept so TearDown can return to it; otherwise later tests would go
        // on running inside a removed scratch directory.
        old_ = here;
        ASSERT_EQ(chdir(dir().path().c_str()), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(chdir(old_.c_str()), 0);
        FlashTest::TearDown();
    }

    // Answers the prompt with `answer`: the result and the console.
    bool answer(const std::string& text, std::string* out, const std::string& init_file = "")
    {
        // For an empty answer the prompt reads /dev/null instead, and so meets end of file at
        // once.
        FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
        if (text.empty()) in = fopen("/dev/null", "r");
        bool result = false;
        *out = console([&] { result = ask_debug_server(init_file, in); });
        fclose(in);
        return result;
    }

    std::string old_;
};

TEST_F(PromptTest, AnswersBecomeTargetLines)
{
    struct Case {
        std::string answer;
        std::string written;  // empty: no .gdbinit
    };
    for (const Case& c : {
             Case{"127.0.0.1:3333\n", "target remote 127.0.0.1:3333\n"},
             Case{"127.0.0.1:3333", "target remote 127.0.0.1:3333\n"},
             Case{"jtag://10.0.0.2:1025\n", "target jtag jtag://10.0.0.2:1025\n"},
             Case{"target extended-remote host:1\n", "target extended-remote host:1\n"},
             Case{"host:12\n", "target remote host:12\n"},  // 8 characters with the line feed
             Case{"h\xf4te:3333\n", "target remote h\xf4te:3333\n"},  // bytes beyond ASCII are the debugger's
             Case{"host:1\n", ""},                          // 7
             Case{"\n", ""},
             Case{"", ""},
         }) {
        std::string out;
        EXPECT_TRUE(answer(c.answer, &out)) << c.answer;
        // The prompt text is printed once, whatever the answer.
        EXPECT_EQ(out, "Input gdb Nexprobe IP:PORT : ");
        EXPECT_EQ(read(".gdbinit"), bytes_of(c.written)) << c.answer;
        // Removed so that the next case starts without a .gdbinit, which would otherwise suppress
        // the prompt, as NoPromptWithAnInitFile shows.
        unlink(".gdbinit");
    }
}

TEST_F(PromptTest, ControlCharactersAreRefused)
{
    std::string out;
    // One line is read; what follows it never reaches the file.
    EXPECT_TRUE(answer("host:1234\nshell rm x\n", &out));
    EXPECT_EQ(read(".gdbinit"), bytes_of("target remote host:1234\n"));
    unlink(".gdbinit");
    // A carriage return just before the line feed is dropped rather than refused.
    EXPECT_TRUE(answer("host:1234\r\n", &out));
    EXPECT_EQ(read(".gdbinit"), bytes_of("target remote host:1234\n"));
    unlink(".gdbinit");
    // A control character inside the line makes the prompt fail with a message, and nothing is
    // written.
    EXPECT_FALSE(answer("host:1\r234\n", &out));
    EXPECT_EQ(out, "Input gdb Nexprobe IP:PORT : The debug server answer holds control characters; it is not written "
                   "to .gdbinit.\n");
    // A tab counts as a control character too.
    EXPECT_FALSE(answer("host\t:1234\n", &out));
    EXPECT_TRUE(read(".gdbinit").empty());
}

TEST_F(PromptTest, NoPromptWithAnInitFile)
{
    std::string out;
    // Naming an init file skips the prompt entirely, so nothing is printed.
    EXPECT_TRUE(answer("127.0.0.1:1\n", &out, "my.gdb"));
    EXPECT_EQ(out, "");
    // An existing .gdbinit in the working directory also skips the prompt and is left byte for
    // byte as it was.
    write(".gdbinit", "keep\n");
    EXPECT_TRUE(answer("127.0.0.1:1\n", &out));
    EXPECT_EQ(out, "");
    EXPECT_EQ(read(".gdbinit"), (Bytes{'k', 'e', 'e', 'p', '\n'}));
}

}  // namespace
