// Zeva Connect ending as a person ends it from the terminal: the shipped
// program on the virtual card (drawn offscreen), asked to end with Ctrl+C or
// by the session (SIGINT, SIGTERM, SIGHUP) once its window is up. It goes
// down in order: the frame and its form are destroyed, the preferences are
// written, the exit status is 0 and nothing is reported on the way (under the
// asan preset a sanitizer report ends the program with another status).

#include "tests/support/RunProgram.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/ZevaTestCard.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace {

struct AEnding {
    const char* name;
    int signal;
};

void PrintTo(const AEnding& ending, std::ostream* os)
{
    *os << ending.name;
}

class Quit : public ::testing::TestWithParam<AEnding> { };

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_P(Quit, TheProgramGoesDownInOrderAndKeepsThePreferences)
{
    zevatest::ACardOptions options;
    options.threaded = true;
    zevatest::ATestCard card(options);
    std::string why;
    ASSERT_TRUE(card.Start(&why)) << why;
    zevatest::ATempFolder folder("zeva-quit");
    const std::string home = folder.Path("home");
    ::mkdir(home.c_str(), 0700);
    ::mkdir(folder.Path("run").c_str(), 0700);

    zevatest::ARunOptions run;
    run.environment = { "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
        "XDG_DATA_HOME=" + home + "/.local/share", "XDG_RUNTIME_DIR=" + folder.Path("run"),
        "ZEVACARD_RUNTIME_DIR=" + card.RuntimeDir(), "QT_QPA_PLATFORM=offscreen", "ZEVA_REGISTRY_DIR" };
    run.mergeOutput = true;
    zevatest::AProgram program;
    ASSERT_TRUE(program.Start({ ZEVA_CONNECT_PATH }, run)) << program.Wait().error;

    // The window is up once its form has sent the start-up notice (4 s after
    // the splash's 4 s); the limit is a did-not-hang one.
    std::string messages;
    const bool up = zevatest::WaitUntil(
        [&] {
            card.Run({ "messages" }, &messages);
            return messages.find("F0 00 66 5A 08 7F 35 00 F7") != std::string::npos || !program.Running();
        },
        std::chrono::seconds(120), std::chrono::milliseconds(200));
    ASSERT_TRUE(up && program.Running()) << "the program did not come up:\n"
                                         << messages << "\n"
                                         << program.OutputSoFar();

    program.Signal(GetParam().signal);
    const zevatest::ARunResult ended = program.Wait(std::chrono::seconds(60));
    EXPECT_FALSE(ended.timedOut) << "the program did not end";
    EXPECT_EQ(ended.signal, 0) << "the program was ended by signal " << ended.signal;
    EXPECT_EQ(ended.exitCode, 0) << ended.Output();
    EXPECT_EQ(ended.out.find("runtime error"), std::string::npos) << ended.out;
    EXPECT_EQ(ended.out.find("Sanitizer"), std::string::npos) << ended.out;

    const std::string preferences = ReadText(home + "/.config/zeva/registry/user.reg");
    EXPECT_NE(preferences.find("\"Auto Transfer\"=dword:00000000"), std::string::npos)
        << "the preferences were not written:\n"
        << preferences;
    EXPECT_NE(preferences.find("\"Locate Point Name15\"=sz:\"Point15\""), std::string::npos) << preferences;
    // Time code is on again for the other units once the program is gone.
    std::string status;
    ASSERT_EQ(card.Run({ "status", "--json" }, &status), 0) << status;
    EXPECT_NE(status.find("\"mtc\": true"), std::string::npos) << status;
}

INSTANTIATE_TEST_SUITE_P(EndedBy, Quit,
    ::testing::Values(AEnding { "CtrlC", SIGINT }, AEnding { "Terminate", SIGTERM }, AEnding { "HangUp", SIGHUP }),
    [](const ::testing::TestParamInfo<AEnding>& info) { return std::string(info.param.name); });

}  // namespace
