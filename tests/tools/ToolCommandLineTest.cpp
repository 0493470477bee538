// Every tool of the suite answers its command line the same way: --help ends
// with its exit status, 2 is a usage error, and a usage error is one line
// saying what is wrong and a hint to --help, on standard error.
#include "tests/support/RunProgram.h"

#include <gtest/gtest.h>

namespace {

using zevatest::ARunResult;
using zevatest::RunProgram;

struct ATool {
    const char* name;
    const char* path;
};

const ATool kTools[] = {
    { "zeva-fileinfo", ZEVA_FILEINFO },
    { "zeva-transfer", ZEVA_TRANSFER },
    { "zeva-asiohost", ZEVA_ASIOHOST },
    { "zeva-asioreg", ZEVA_ASIOREG },
};

TEST(ToolCommandLines, HelpSaysTheExitStatusAndUsageErrorsAreTwoWithAHint)
{
    for (const ATool& tool : kTools) {
        SCOPED_TRACE(tool.name);
        const ARunResult help = RunProgram({ tool.path, "--help" });
        EXPECT_EQ(help.exitCode, 0) << help.Output();
        EXPECT_EQ(help.err, "");
        const size_t footer = help.out.rfind("Exit status: 0 when done, 1 when ");
        ASSERT_NE(footer, std::string::npos) << help.out;
        EXPECT_NE(help.out.find("2 for a usage error", footer), std::string::npos) << help.out;
        EXPECT_EQ(RunProgram({ tool.path, "-h" }).out, help.out);

        // The error and the hint on standard error, nothing else anywhere.
        for (const char* wrong : { "--bogus", "--bogus=1", "-z" }) {
            const ARunResult usage = RunProgram({ tool.path, wrong });
            EXPECT_EQ(usage.exitCode, 2) << wrong << ": " << usage.Output();
            EXPECT_EQ(usage.out, "") << wrong;
            EXPECT_EQ(usage.err,
                std::string(tool.name) + ": unknown option '" + wrong + "'\nTry '" + tool.name + " --help'.\n");
        }
    }
}

}  // namespace
