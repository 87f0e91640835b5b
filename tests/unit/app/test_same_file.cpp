// An output that is one of the run's inputs: the same file by any name, link or hard
// link is refused; a link the writer replaces itself, another file, or a name that
// leads nowhere yet is not.
#include <unistd.h>

#include <string>
#include <vector>

#include "app/same_file.h"
#include "unit/support/scratch.h"

namespace {

class SameFile : public ScratchTest {
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        write("in.zip", "package");
        write("other.bin", "other");
        ASSERT_EQ(symlink("in.zip", path("link.zip").c_str()), 0);
        ASSERT_EQ(symlink("link.zip", path("chain.zip").c_str()), 0);
        ASSERT_EQ(link(path("in.zip").c_str(), path("hard.zip").c_str()), 0);
        ASSERT_EQ(symlink("gone.zip", path("dangling.zip").c_str()), 0);
        ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
    }
};

TEST_F(SameFile, RefusesEveryNameOfAnInput)
{
    struct Case {
        std::string output;
        OutputLinks links;
        std::string refusal;  // empty: the output may be written
    } cases[] = {
        {"in.zip", OutputLinks::follow, "{in.zip} is an input of this run; write the output to another file."},
        {"sub/../in.zip", OutputLinks::follow,
         "The output {sub/../in.zip} is the input {in.zip}; write the output to another file."},
        {"link.zip", OutputLinks::follow,
         "The output {link.zip} is the input {in.zip}; write the output to another file."},
        {"chain.zip", OutputLinks::follow,
         "The output {chain.zip} is the input {in.zip}; write the output to another file."},
        {"hard.zip", OutputLinks::follow,
         "The output {hard.zip} is the input {in.zip}; write the output to another file."},
        {"in.zip", OutputLinks::replace, "{in.zip} is an input of this run; write the output to another file."},
        {"link.zip", OutputLinks::replace, ""},  // the link goes, the package stays
        {"other.bin", OutputLinks::follow, ""},
        {"new.bin", OutputLinks::follow, ""},
        {"dangling.zip", OutputLinks::follow, ""},
        {"sub", OutputLinks::follow, ""},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> inputs = {"", path("other.bin") + ".missing", path("in.zip")};
        Status st = check_output_not_input(path(c.output), inputs, c.links);
        std::string expected = c.refusal;
        for (size_t at; (at = expected.find('{')) != std::string::npos;) {
            const size_t end = expected.find('}', at);
            expected.replace(at, end - at + 1, path(expected.substr(at + 1, end - at - 1)));
        }
        EXPECT_EQ(st.ok(), c.refusal.empty()) << c.output;
        EXPECT_EQ(st.reason, expected) << c.output;
    }
    EXPECT_TRUE(check_output_not_input(path("in.zip"), {}));
    EXPECT_TRUE(check_output_not_input("", {path("in.zip")}));
}

}  // namespace
