// One debugger run of the flash commands: the driver is un-initialised after its work
// whatever the work's outcome, and the debugger is always told to quit.
#include <algorithm>

#include "flash/flash_session.h"
#include "unit/flash/flash_fixture.h"

namespace {

using Lines = std::vector<std::string>;

const Lines kUninit = {"set g_func=5", "print  $pc", "set $pc=4198402", "continue", "print  g_error"};

class SessionTest : public FlashTest {};

TEST_F(SessionTest, TheDriverIsUninitialisedAfterItsWorkWhateverTheOutcome)
{
    struct Case {
        const char* what;
        std::string script;
        int status;
        std::string line;  // what the failure prints
        bool uninit;
    };
    // The work is one erase: g_func 3; the un-initialise request is g_func 5.
    for (const Case& c : {
             Case{"erase done", "{}", 0, "", true},
             Case{"erase refused by the driver", R"({"errors": {"3:1": -204}})", -1, "Fail to erase flash.\n", true},
             Case{"erase lost to the debugger", R"({"rules": [{"when": "g_dstAddress", "do": "error"}]})", -1,
                  "`set g_dstAddress=0`: scripted failure of set g_dstAddress=0\n", true},
             // The erase's continue never comes back: nothing reaches the driver after it.
             Case{"driver hanging", R"({"rules": [{"when": "continue", "nth": 2, "do": "silence"}]})", -1,
                  "The flash driver is not un-initialised: the debugger no longer answers.\n", false},
             Case{"un-initialise refused", R"({"errors": {"5:1": -206}})", -1, "Fail to un-initialize flash.\n", true},
             Case{"driver not loaded", R"({"rules": [{"when": "load", "do": "error"}]})", -1,
                  "`load`: scripted failure of load\n", false},
         }) {
        const flash_session_t session{fakeDebugger(c.script), "linux", "", ""};
        int status = 1;
        std::string out = console([&] {
            status = run_flash_session(session, [](FlashProgrammer& p) { return p.erase(0, 16, kNoFlashIndex); });
        });
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_NE(out.find(c.line), std::string::npos) << c.what << ": " << out;
        Lines got = commands();
        ASSERT_FALSE(got.empty()) << c.what;
        EXPECT_EQ(got.back(), "quit") << c.what;
        got.pop_back();
        const bool ends_with_uninit =
            got.size() >= kUninit.size() && std::equal(kUninit.begin(), kUninit.end(), got.end() - kUninit.size());
        EXPECT_EQ(ends_with_uninit, c.uninit) << c.what;
        EXPECT_EQ(std::count(got.begin(), got.end(), "set g_func=5"), c.uninit ? 1 : 0) << c.what;
    }
}

}  // namespace
