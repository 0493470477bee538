// Zeva Connect asked to end from outside while its splash still shows, before
// its window exists: the shipped program on the virtual card (drawn
// offscreen), sent Ctrl+C or the session's end (SIGINT, SIGTERM, SIGHUP) as
// soon as it has opened the card's devices. The request is kept until the
// window is up; then the program goes down as File > Exit does: exit status
// 0, the preferences written, the card's devices free, nothing reported on
// the way. (QuitTest.cpp: the same once the window is up.)

#include "tests/support/RunProgram.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/ZevaTestCard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <string>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// The card's wave devices open now (zevacard status --json).
int OpenDevices(const zevatest::ATestCard& card)
{
    std::string status;
    if (card.Run({ "status", "--json" }, &status) != 0) return -1;
    std::smatch found;
    return std::regex_search(status, found, std::regex("\"openDevices\":\\s*([0-9]+)")) ? std::stoi(found[1]) : -1;
}

// Idle passes the program has run (ZEVA_IDLE_COUNTER): none until its window
// is up.
uint64_t IdlePasses(const std::string& counter)
{
    const int fd = open(counter.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    uint64_t passes = 0;
    if (pread(fd, &passes, sizeof passes, 0) != sizeof passes) passes = 0;
    close(fd);
    return passes;
}

TEST(QuitDuringSplash, TheRequestIsKeptAndTheProgramGoesDownInOrderOnceItsWindowIsUp)
{
    const struct {
        int signal;
        const char* name;
    } cases[] = { { SIGINT, "SIGINT" }, { SIGTERM, "SIGTERM" }, { SIGHUP, "SIGHUP" } };
    zevatest::ATestCard card;
    std::string why;
    ASSERT_TRUE(card.Start(&why)) << why;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const zevatest::ATempFolder folder("zeva-quit-splash");
        const std::string counter = folder.Path("idle-passes");
        zevatest::ARunOptions options;
        options.environment = { "QT_QPA_PLATFORM=offscreen", "ZEVA_REGISTRY_DIR=" + folder.Path(),
            "HOME=" + folder.Path(), "XDG_CONFIG_HOME=" + folder.Path("config"), "XDG_RUNTIME_DIR=" + folder.Path(),
            "ZEVA_IDLE_COUNTER=" + counter };
        options.mergeOutput = true;
        zevatest::AProgram program;
        ASSERT_TRUE(program.Start({ ZEVA_CONNECT_PATH }, options)) << program.Wait().error;
        // "Did not start" limit, far beyond the second or so it takes.
        ASSERT_TRUE(zevatest::WaitUntil([&] { return OpenDevices(card) >= 8 || !program.Running(); }, 60s, 20ms))
            << "the program never opened the card's devices";
        // The devices open, then the splash shows for 4 s before the window
        // is made: the signal comes before any idle pass.
        ASSERT_EQ(IdlePasses(counter), 0u) << "the window was up already";
        ASSERT_TRUE(program.Running()) << program.Wait().Output();
        program.Signal(c.signal);
        // "Did not end" limit: the splash has at most 4 s to go, then the
        // window closes at once.
        const zevatest::ARunResult ended = program.Wait(60s);
        EXPECT_FALSE(ended.timedOut) << "the program did not end";
        EXPECT_EQ(ended.signal, 0) << "the program was ended by signal " << ended.signal;
        EXPECT_EQ(ended.exitCode, 0) << ended.Output();
        EXPECT_EQ(ended.out.find("runtime error"), std::string::npos) << ended.out;
        EXPECT_EQ(ended.out.find("Sanitizer"), std::string::npos) << ended.out;
        EXPECT_TRUE(std::filesystem::exists(folder.Path("user.reg"))) << "the preferences were not written";
        EXPECT_TRUE(zevatest::WaitUntil([&] { return OpenDevices(card) == 0; }, 10s, 50ms))
            << "the program left the card's devices open";
    }
}

}  // namespace
