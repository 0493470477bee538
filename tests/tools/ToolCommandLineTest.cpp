// Every tool of the suite answers its command line the same way: --help ends
// with its exit status, 2 is a usage error, and a usage error is one line
// saying what is wrong and a hint to --help, on standard error; every
// program answers --version.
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

// Every program, the window and the card tool too: one line on the output,
// the program's name, the suite and the suite's version. Without a display:
// zeva-connect answers --help and --version before its window exists (were
// it to start Qt here, Qt would abort for want of a display).
TEST(ToolCommandLines, EveryProgramAnswersVersionWithoutADisplay)
{
    const struct {
        const char* name;
        const char* path;
    } programs[] = {
        { "zeva-connect", ZEVA_CONNECT },
        { "zevacard", ZEVA_CARD },
        { "zeva-fileinfo", ZEVA_FILEINFO },
        { "zeva-transfer", ZEVA_TRANSFER },
        { "zeva-asiohost", ZEVA_ASIOHOST },
        { "zeva-asioreg", ZEVA_ASIOREG },
    };
    zevatest::ARunOptions noDisplay;
    noDisplay.environment = { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" };
    for (const auto& program : programs) {
        SCOPED_TRACE(program.name);
        const ARunResult version = RunProgram({ program.path, "--version" }, noDisplay);
        EXPECT_EQ(version.exitCode, 0) << version.Output();
        EXPECT_EQ(version.out, std::string(program.name) + " (Zeva Connect) " ZEVA_EXPECT_VERSION "\n");
        EXPECT_EQ(version.err, "");
    }
    const ARunResult help = RunProgram({ ZEVA_CONNECT, "--help" }, noDisplay);
    EXPECT_EQ(help.exitCode, 0) << help.Output();
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("Usage: zeva-connect", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("Exit status: 0 when"), std::string::npos) << help.out;
    // Qt's own arguments before it change nothing.
    EXPECT_EQ(RunProgram({ ZEVA_CONNECT, "-platform", "xcb", "--version" }, noDisplay).exitCode, 0);
}

}  // namespace
