// Every tool of the suite answers its command line the same way: --help ends
// with its exit status, 2 is a usage error, and a usage error is one line
// saying what is wrong and a hint to --help, on standard error.
#include "tests/files/FileTestSupport.h"

#include <gtest/gtest.h>

namespace {

struct ATool {
    const char* name;
    const char* path;
};

const ATool kTools[] = {
    {"zeva-fileinfo", ZEVA_FILEINFO},
    {"zeva-transfer", ZEVA_TRANSFER},
    {"zeva-asiohost", ZEVA_ASIOHOST},
    {"zeva-asioreg", ZEVA_ASIOREG},
};

TEST(ToolCommandLines, HelpSaysTheExitStatusAndUsageErrorsAreTwoWithAHint)
{
    for (const ATool& tool : kTools) {
        SCOPED_TRACE(tool.name);
        const ACommandResult help = RunCommand(Quote(tool.path) + " --help");
        EXPECT_EQ(help.status, 0);
        const size_t footer = help.output.rfind("Exit status: 0 when done, 1 when ");
        ASSERT_NE(footer, std::string::npos) << help.output;
        EXPECT_NE(help.output.find("2 for a usage error", footer), std::string::npos) << help.output;
        EXPECT_EQ(RunCommand(Quote(tool.path) + " -h").output, help.output);

        // Only standard error is kept: the error and the hint, nothing else.
        for (const char* wrong : {"--bogus", "--bogus=1", "-z"}) {
            const ACommandResult usage = RunCommand(Quote(tool.path) + " " + wrong + " 2>&1 >/dev/null");
            EXPECT_EQ(usage.status, 2) << wrong;
            EXPECT_EQ(usage.output, std::string(tool.name) + ": unknown option '" + wrong + "'\nTry '" + tool.name
                                        + " --help'.\n");
        }
    }
}

} // namespace
