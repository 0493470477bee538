// zeva-transfer as a user runs it: its command line, its errors and exit
// status, and one transfer on the virtual card.

#include "connect/engine/TransferEngine.h"
#include "tests/engine/CardSession.h"
#include "tests/support/RealTimeCase.h"
#include "tests/support/RunProgram.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace enginetest;

TEST(TransferTool, HelpAndCommandLineErrors)
{
    const AResult help = Tool({ "--help" });
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("Usage: zeva-transfer"), std::string::npos);

    const std::vector<std::vector<std::string>> wrong = {
        {},
        { "--to" },
        { "--to", "9=a.wav" },
        { "--to", "0=a.wav" },
        { "--from", "2+3=a.wav" },
        { "--from", "1+3=a.wav" },
        { "--from", "1=" },
        { "--from", "a.wav" },
        { "--to", "1=a.wav", "--rate", "32000" },
        { "--to", "1=a.wav", "--bits", "20" },
        { "--to", "1=a.wav", "--start", "25:00:00.00" },
        { "--to", "1=a.wav", "--machine", "17" },
        { "--to", "1=a.wav", "--timeout", "-1" },
        { "--to", "1=a.wav", "--bogus" },
        { "--to", "1=a.wav", "--report" },
        { "--to", "1=a.wav", "--verify", "--rehearse" },
        { "--to", "1=a.wav", "--verify", "--verify-only" },
        // Names, reel details and the folder of takes.
        { "--from", "3", "--start", "00:00:01.00", "--end", "00:00:02.00" },
        { "--to", "1=a.wav", "--name", "9=Kick" },
        { "--to", "1=a.wav", "--name", "3" },
        { "--to", "1=a.wav", "--name", "3=" },
        { "--to", "1=a.wav", "--name", "3=Kick", "--name", "3=Snare" },
        { "--to", "1=a.wav", "--reel", "" },
        { "--to", "1=a.wav", "--country", "GBR" },
        { "--to", "1=a.wav", "--country", "G1" },
        { "--to", "1=a.wav", "--organisation-code", "AC" },
        { "--to", "1=a.wav", "--organisation-code", "A-C" },
        { "--from", "3=a.wav", "--pattern", "{reel}_{track:02}" },
        { "--into", "x", "--from", "3", "--pattern", "takes/{reel}_{track:02}" },
        { "--into", "x", "--from", "3", "--pattern", "{reel}_{bogus}" },
        { "--into", "x", "--from", "3", "--pattern", "{name}" },
    };
    for (const auto& args : wrong) {
        const AResult r = Tool(args);
        std::string line;
        for (const auto& a : args) line += a + " ";
        EXPECT_EQ(r.status, 2) << line << "\n" << r.output;
        EXPECT_NE(r.output.find("zeva-transfer: "), std::string::npos) << line;
    }
}

// The system's message stands as it is; the next line says why and what to
// do. Without a card --verify-only could not ask the card's role: it says
// that no card runs, not that the card is a slave.
TEST(TransferTool, WithoutACardItSaysSoAndHowToStartOne)
{
    ATempFolder folder;
    const std::string empty = folder.Path("runtime");
    ::mkdir(empty.c_str(), 0700);
    const std::string played = folder.Path("played.wav");
    ASSERT_TRUE(WriteTestFile(played, kSoundFileWav, 16, 1, 48000, 5760000, 4800, 1));
    const std::string hint = "zeva-transfer: no card is running: start one with `zevacard start`.\n";
    const struct {
        std::vector<std::string> arguments;
        std::string says;
    } cases[] = {
        { { "--from", "1=" + folder.Path("x.wav"), "--start", "00:00:01.00", "--end", "00:00:02.00" },
            "zeva-transfer: The system has no Wave devices - exiting.\n" + hint },
        { { "--to", "1=" + played }, "zeva-transfer: The system has no Wave devices - exiting.\n" + hint },
        { { "--verify-only", "--to", "1=" + played }, "Verify could not complete: no card is running\n" },
    };
    for (const auto& c : cases) {
        const AResult r = Tool(c.arguments, { "ZEVACARD_RUNTIME_DIR=" + empty });
        EXPECT_EQ(r.status, 1) << c.arguments[0] << ": " << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.arguments[0] << ": " << r.output;
        EXPECT_NE(r.output.find(hint), std::string::npos) << c.arguments[0] << ": " << r.output;
        EXPECT_EQ(r.output.find("slave"), std::string::npos) << c.arguments[0] << ": " << r.output;
    }
    EXPECT_FALSE(std::filesystem::exists(folder.Path("x.wav"))) << "a run that could not start left a file";
}

// A card that runs but whose devices are missing or refuse to open is
// neither missing nor used by another program: the tool says only what it
// knows, the system's message.
TEST(TransferTool, DevicesThatFailForTheirOwnReasonGetNoWrongHint)
{
    const struct {
        const char* fault;
        const char* says;
    } cases[] = {
        { "missing=4", "zeva-transfer: The system has no Wave devices - exiting.\n" },
        { "open-fails=out:1:2", "zeva-transfer: Couldn't open the Orvune wave out devices - exiting.\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        zevatest::ACardOptions options;
        options.faults = { c.fault };
        zevatest::ATestCard card(options);
        std::string why;
        ASSERT_TRUE(card.Start(&why)) << why;
        ATempFolder folder;
        const AResult r
            = Tool({ "--from", "1=" + folder.Path("x.wav"), "--start", "00:00:01.00", "--end", "00:00:02.00" });
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("no card is running"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("another program"), std::string::npos) << r.output;
    }
}

// A card faster than real time (as fast as the build can feed it) with its
// tapes threaded.
class TransferToolOnCard : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(card.Start(&why)) << why;
    }
    static zevatest::ACardOptions Options()
    {
        zevatest::ACardOptions options;
        options.speed = zevatest::CardSpeedForThisBuild(4);
        options.threaded = true;
        return options;
    }
    // One case of a test of exactness (tests/support/RealTimeCase.h): a run
    // after the first starts again on a fresh card and an empty folder; the
    // card's count of lost frames over the run is what was told.
    void RunCase(const std::function<void(zevatest::ARealTimeRun&)>& one)
    {
        zevatest::RunRealTimeCase([&](zevatest::ARealTimeRun& run) {
            if (run.Number() > 1) {
                card.Stop();
                std::error_code ignored;
                for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
                    std::filesystem::remove_all(entry.path(), ignored);
                std::string why;
                ASSERT_TRUE(card.Start(&why)) << why;
            }
            const int64_t before = card.LostFrames();
            one(run);
            if (before >= 0) run.CountCardLost(card, uint64_t(before));
        });
    }
    zevatest::ATestCard card { Options() };
    ATempFolder folder;
};

TEST_F(TransferToolOnCard, RecordsFromTapeAndRefusesBadFiles)
{
    RunCase([&](zevatest::ARealTimeRun& run) {
        // Something on tape at 00:00:05.00 on track 2.
        const int32_t at = int32_t(ATapeTime(0, 0, 5, 0).ToSamplePosition(48000));
        const std::string source = folder.Path("source.wav");
        ASSERT_TRUE(WriteTestFile(source, kSoundFileWav, 24, 1, 48000, at, 96000, 3));
        ASSERT_EQ(card.Run({ "load", source, "--machine", "1", "--track", "2", "--sample", std::to_string(at) }), 0);

        const std::string copy = folder.Path("copy.aiff");
        const AResult r = Tool({ "--from", "2=" + copy, "--auto", "--start", "00:00:05.50", "--end", "00:00:06.50",
            "--bits", "16", "--quiet" });
        run.CountToolLost(r.output);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("Lost frames: 0"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("start 00:00:05.50 (sample 6024000)"), std::string::npos) << r.output;
        AFileContents got;
        ASSERT_TRUE(ReadTestFile(copy, &got));
        EXPECT_EQ(got.start, at + 24000);
        ASSERT_EQ(got.frames, 48000);
        EXPECT_EQ(got.bits, 16);
        for (int32_t i = 0; i < got.frames; ++i)
            ASSERT_EQ(got.samples[size_t(i)], TestSample(3, 0, 24000 + i) & 0xFFFF00u) << i;

        // The file exists now: it is not replaced without --force.
        const AResult again = Tool({ "--from", "2=" + copy, "--start", "00:00:05.50", "--end", "00:00:06.50" });
        EXPECT_EQ(again.status, 1);
        EXPECT_NE(again.output.find("exists; give --force"), std::string::npos) << again.output;
        AFileContents still;
        ASSERT_TRUE(ReadTestFile(copy, &still));
        EXPECT_EQ(still.frames, 48000) << "the refused run left the file alone";

        // A stereo file on a single track, a file that is not a sound file, one
        // file for two writers.
        const std::string stereo = folder.Path("stereo.wav");
        ASSERT_TRUE(WriteTestFile(stereo, kSoundFileWav, 24, 2, 48000, at, 1000, 4));
        const std::string junk = folder.Path("junk.wav");
        FILE* f = std::fopen(junk.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("not a sound file at all", f);
        std::fclose(f);
        struct {
            std::vector<std::string> args;
            const char* says;
        } refused[] = {
            { { "--to", "3=" + stereo }, "takes a mono file" },
            { { "--to", "3+4=" + source }, "takes a stereo file" },
            { { "--to", "1=" + junk }, "File has bad format." },
            { { "--to", "1=" + folder.Path("missing.wav") }, "Couldn't open the file." },
            { { "--from", "1=" + folder.Path("a.wav"), "--from", "2=" + folder.Path("a.wav"), "--start", "00:00:01.00",
                  "--end", "00:00:02.00" },
                "A file used for writing must be opened by only one track." },
            { { "--from", "1=" + folder.Path("b.wav") }, "Give the transfer range" },
            { { "--to", "1=" + source, "--start", "00:00:09.00", "--end", "00:00:08.00" }, "must lie after its start" },
        };
        for (const auto& c : refused) {
            const AResult bad = Tool(c.args);
            EXPECT_EQ(bad.status, 1) << c.says << "\n" << bad.output;
            EXPECT_NE(bad.output.find(c.says), std::string::npos) << bad.output;
            EXPECT_EQ(bad.output.find("Lost frames"), std::string::npos)
                << "a run refused before it started: " << bad.output;
        }
    });
}

// The little-endian 32-bit number at offset of the file as it is on disk
// now, read without taking the recording's lock; -1 when the file is shorter.
int64_t FieldOnDisk(const std::string& path, size_t offset)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < offset + 4) return -1;
    return int64_t(bytes[offset]) | int64_t(bytes[offset + 1]) << 8 | int64_t(bytes[offset + 2]) << 16
        | int64_t(bytes[offset + 3]) << 24;
}

TEST_F(TransferToolOnCard, KilledWhileRecordingLeavesAFileValidUpToItsLastUpdateAndRepairRecoversTheRest)
{
    // The tool is killed, so only the card can tell what it lost.
    RunCase([&](zevatest::ARealTimeRun&) {
        const int32_t at = int32_t(ATapeTime(0, 0, 5, 0).ToSamplePosition(48000));
        const int32_t sourceFrames = 48000 * 20;
        const std::string source = folder.Path("source.wav");
        ASSERT_TRUE(WriteTestFile(source, kSoundFileWav, 24, 1, 48000, at, sourceFrames, 6));
        ASSERT_EQ(card.Run({ "load", source, "--machine", "1", "--track", "2", "--sample", std::to_string(at) }), 0);

        const std::string copy = folder.Path("copy.wav");
        zevatest::AProgram tool;
        ASSERT_TRUE(tool.Start({ ZEVA_TRANSFER_PATH, "--from", "2=" + copy, "--auto", "--start", "00:00:05.00", "--end",
            "00:00:25.00", "--quiet" }))
            << tool.Wait().error;
        // Killed once the header on disk counts two seconds of tape: the WAV
        // layout keeps the sample data size at offset 308.
        zevatest::WaitUntil([&] { return FieldOnDisk(copy, 308) >= 2 * 48000 * 3; }, std::chrono::seconds(90),
            std::chrono::milliseconds(20));
        tool.Signal(SIGKILL);
        tool.Wait();
        ASSERT_GE(FieldOnDisk(copy, 308), 2 * 48000 * 3) << "the recording's header was not brought up to date in 90 s";

        // As the program left it: valid, at its place on the tape, every frame
        // the header counts is the tape's.
        const int64_t headerBytes = FieldOnDisk(copy, 308);
        AFileContents left;
        ASSERT_TRUE(ReadTestFile(copy, &left));
        EXPECT_EQ(left.start, at) << "the start position was written as soon as it was known";
        EXPECT_EQ(int64_t(left.frames) * 3, headerBytes);
        for (int32_t i = 0; i < left.frames; ++i) ASSERT_EQ(left.samples[size_t(i)], TestSample(6, 0, i)) << i;

        // The repair keeps every whole frame the file holds, and each is the tape's.
        const int64_t present = int64_t(std::filesystem::file_size(copy)) - 312;
        const AResult repaired = Program({ ZEVA_FILEINFO_PATH, "--repair", copy });
        ASSERT_EQ(repaired.status, 0) << repaired.output;
        AFileContents whole;
        ASSERT_TRUE(ReadTestFile(copy, &whole));
        EXPECT_EQ(whole.start, at);
        EXPECT_EQ(int64_t(whole.frames), present / 3) << repaired.output;
        EXPECT_GE(whole.frames, left.frames);
        EXPECT_LE(whole.frames, sourceFrames);
        for (int32_t i = 0; i < whole.frames; ++i) ASSERT_EQ(whole.samples[size_t(i)], TestSample(6, 0, i)) << i;
        if (whole.frames > left.frames) {
            EXPECT_NE(repaired.output.find("repaired: " + std::to_string(whole.frames) + " frames (the header said "
                          + std::to_string(left.frames) + ")"),
                std::string::npos)
                << repaired.output;
        }
    });
}

// The frames of one wave device as `zevacard lost` counts them.
uint64_t DeviceLost(const zevatest::ATestCard& card, const std::string& device)
{
    std::string out;
    EXPECT_EQ(card.Run({ "lost" }, &out), 0) << out;
    const auto at = out.find(device + ": ");
    return at == std::string::npos ? ~0ull : std::stoull(out.substr(at + device.size() + 2));
}

TEST(TransferTool, CountsTheLostFramesOfTheTracksThatTookPart)
{
    zevatest::ACardOptions options;
    options.speed = zevatest::CardSpeedForThisBuild(4);
    options.threaded = true;
    // Every fourth block of every device that streams is lost, the devices of
    // tracks that take no part included.
    options.faults = { "drop=4" };
    zevatest::ATestCard card(options);
    std::string why;
    ASSERT_TRUE(card.Start(&why)) << why;
    ATempFolder folder;
    const uint64_t before = DeviceLost(card, "ZEVAKOL In (3+4) (1)");
    const AResult r = Tool(
        { "--from", "3=" + folder.Path("take.wav"), "--start", "00:00:01.00", "--end", "00:00:02.00", "--quiet" });
    EXPECT_EQ(r.status, 1) << r.output;
    const uint64_t lost = DeviceLost(card, "ZEVAKOL In (3+4) (1)") - before;
    ASSERT_GT(lost, 0u) << "the fault lost nothing on the track's device";
    EXPECT_NE(r.output.find("Lost frames: " + std::to_string(lost) + " (counted by the card)."), std::string::npos)
        << "the count is not that of the one device of track 3 (" << lost << " frames):\n"
        << r.output;
    EXPECT_NE(r.output.find("the card lost " + std::to_string(lost) + " frames"), std::string::npos) << r.output;
}

// The card's devices held by another program (this test's process, as Zeva
// Connect holds them while it runs): the system's message, then why. The
// refused run leaves the devices it did open free, so the same run works
// once the other program lets go.
TEST_F(TransferToolOnCard, DevicesHeldByAnotherProgramAreSaidSo)
{
    ATransferEngine& other = TheTransferEngine();
    ASSERT_EQ(other.Open(), 0) << "this test could not take the card's devices";
    const std::vector<std::string> run
        = { "--from", "1=" + folder.Path("take.wav"), "--start", "00:00:01.00", "--end", "00:00:01.50", "--quiet" };
    const AResult held = Tool(run);
    other.Close();
    EXPECT_EQ(held.status, 1) << held.output;
    EXPECT_NE(held.output.find("zeva-transfer: Couldn't open the Orvune wave out devices - exiting.\n"
                               "zeva-transfer: another program is using the card"),
        std::string::npos)
        << held.output;
    EXPECT_EQ(held.output.find("no card is running"), std::string::npos) << held.output;

    const AResult freed = Tool(run);
    EXPECT_EQ(freed.status, 0) << freed.output;
    EXPECT_EQ(freed.output.find("another program"), std::string::npos) << freed.output;
}

}  // namespace
