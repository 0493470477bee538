// The card at the edges of its tapes, with the real daemon and tool: the
// tape's last position, a tapes' disk that is full, and a program that goes
// away with tracks armed.
#include "tests/emulator/CardTestUtil.h"

#include "emulator/common/CardLink.h"
#include "emulator/core/CardCore.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/statvfs.h>

using namespace zevatest;

namespace {

bool Silent(const std::string& samples)
{
    return !samples.empty() && samples.find_first_not_of('\0') == std::string::npos;
}

// The first `frames` frames of a sound file, as a file of their own.
std::string Head(const std::string& path, uint64_t frames)
{
    const std::string head = path + ".head.wav";
    return RunProgram({ "sox", path, head, "trim", "0", std::to_string(frames) + "s" }).exitCode == 0 ? head
                                                                                                      : std::string();
}

TEST(CardTapeLimits, LoadDumpAndLocateEndOnTheTapesLastPosition)
{
    for (const int rate : { 48000, 44100 }) {
        SCOPED_TRACE(std::to_string(rate) + " Hz");
        ACardOptions options;
        options.rate = rate;
        options.threaded = true;
        options.speed = 64;  // the locate winds the whole tape
        ATestCard card(options);
        ZEVA_START_CARD(card);
        const uint32_t end = CardTapeEnd(uint32_t(rate));
        const std::string last = std::to_string(end - 1);
        const std::string tone = card.Folder() + "/tone.wav";
        ASSERT_TRUE(MakeTone(tone, rate, 1, 24, 0.001));  // 48 or 44 frames
        const uint32_t frames = uint32_t(rate) / 1000;
        const std::string fits = std::to_string(end - frames);
        const std::string oneOver = std::to_string(end - frames + 1);
        const std::string back = card.Folder() + "/back.wav";
        const struct {
            std::vector<std::string> args;
            bool done;
        } cases[] = {
            { { "locate", "--sample", last }, true },
            { { "locate", "--sample", std::to_string(end) }, false },
            { { "locate", "01:00:00.00" }, false },
            { { "load", tone, "--machine", "1", "--track", "4", "--sample", fits }, true },
            { { "load", tone, "--machine", "1", "--track", "4", "--sample", oneOver }, false },
            { { "load", tone, "--machine", "1", "--track", "4", "--at", "01:00:01.00" }, false },
            { { "dump", back + "1", "--machine", "1", "--tracks", "4", "--sample", last, "--frames", "1" }, true },
            { { "dump", back + "2", "--machine", "1", "--tracks", "4", "--sample", last, "--frames", "2" }, false },
            { { "dump", back + "3", "--machine", "1", "--tracks", "4", "--from", "01:00:00.00", "--frames", "1" },
                false },
        };
        for (const auto& c : cases) {
            std::string line;
            for (const auto& a : c.args) line += a + " ";
            std::string out;
            const int code = card.Run(c.args, &out);
            if (c.done) {
                EXPECT_EQ(code, 0) << line << "\n" << out;
            } else {
                EXPECT_EQ(code, 1) << line << "\n" << out;
                EXPECT_NE(out.find("The position lies beyond the end of the tape."), std::string::npos) << line << "\n"
                                                                                                        << out;
            }
        }
        EXPECT_FALSE(std::filesystem::exists(back + "2")) << "a refused dump left a file";
        // The tape's last frames hold the load that fitted; the refused ones,
        // one frame later, changed nothing.
        std::string out;
        ASSERT_EQ(card.Run({ "dump", back, "--machine", "1", "--tracks", "4", "--sample", fits, "--frames",
                               std::to_string(frames) },
                      &out),
            0)
            << out;
        EXPECT_EQ(Samples(back), Samples(tone));
        // The head stands on the last position.
        EXPECT_TRUE(WaitUntil([&] { return JsonField(Status(card), "position") == last; }, std::chrono::seconds(30)))
            << "the locate to the last position did not end there: " << Status(card);
        EXPECT_EQ(JsonField(Status(card), "tapeEnd"), std::to_string(end));
    }
}

uint64_t Used(const std::string& folder)
{
    struct statvfs fs { };
    return statvfs(folder.c_str(), &fs) == 0 ? uint64_t(fs.f_blocks - fs.f_bfree) * fs.f_frsize : 0;
}

TEST(CardTapeLimits, AFullTapesDiskRefusesTheLoadAndTheCardRunsOn)
{
    // On tmpfs a page of the tape's map takes room even when only read; on
    // ext4 a write through the map into a block only allocated still needs
    // room. Either ended the card with SIGBUS.
    const struct {
        ASmallDisk::AKind kind;
        unsigned kibibytes;
    } disks[] = { { ASmallDisk::kTmpfs, 6144 }, { ASmallDisk::kExt4, 24576 } };
    std::string skipped;
    int ran = 0;
    for (const auto& d : disks) {
        ASmallDisk disk(d.kind, d.kibibytes);
        SCOPED_TRACE(disk.Name());
        if (!disk.Mounted()) {
            std::printf("[  SKIPPED ] %s: %s\n", disk.Name(), disk.Why().c_str());
            skipped += std::string(skipped.empty() ? "" : "; ") + disk.Name() + ": " + disk.Why();
            continue;
        }
        ++ran;
        ACardOptions options;
        options.dataDir = disk.Path() + "/tapes";
        options.machines = 2;
        ATestCard card(options);
        ZEVA_START_CARD(card);
        const std::string keep = card.Folder() + "/keep.wav";
        const std::string big = card.Folder() + "/big.wav";
        ASSERT_TRUE(MakeTone(keep, 48000, 1, 24, 0.25));
        ASSERT_TRUE(MakeTone(big, 48000, 1, 24, 30));  // 35 MB of tape
        std::string out;

        // Reading tape never recorded takes no room, and reads as silence.
        const uint64_t before = Used(disk.Path());
        const std::string silence = card.Folder() + "/silence.wav";
        ASSERT_EQ(card.Run({ "dump", silence, "--machine", "1", "--tracks", "1-8", "--from", "00:00:00.00", "--length",
                               "20" },
                      &out),
            0)
            << out;
        EXPECT_TRUE(Silent(Samples(silence)));
        EXPECT_LT(Used(disk.Path()), before + 256 * 1024) << "reading unrecorded tape took disk space";

        ASSERT_EQ(card.Run({ "load", keep, "--machine", "2", "--track", "2", "--at", "00:10:00.00" }, &out), 0) << out;
        const int code = card.Run({ "load", big, "--machine", "1", "--track", "1", "--at", "00:00:00.00" }, &out);
        EXPECT_EQ(code, 1) << out;
        ASSERT_NE(out.find("The tapes' disk is full."), std::string::npos) << out;
        unsigned long long went = 0, of = 0;
        ASSERT_EQ(std::sscanf(out.c_str() + out.find("full.") + 5, " %llu of %llu frames", &went, &of), 2) << out;
        EXPECT_EQ(of, 1440000u);
        EXPECT_GT(went, 0u);
        EXPECT_LT(went, of);

        // The card is alive and says so; the tape holds what it held and
        // what the tool said went onto it, and nothing after that.
        ASSERT_EQ(kill(card.DaemonPid(), 0), 0) << "the card died of its disk";
        const std::string s = Status(card);
        EXPECT_EQ(JsonField(s, "diskFull"), "true") << s;
        const std::string kept = card.Folder() + "/kept.wav";
        ASSERT_EQ(
            card.Run(
                { "dump", kept, "--machine", "2", "--tracks", "2", "--from", "00:10:00.00", "--length", "0.25" }, &out),
            0)
            << out;
        EXPECT_EQ(Samples(kept), Samples(keep));
        const std::string part = card.Folder() + "/part.wav";
        ASSERT_EQ(card.Run({ "dump", part, "--machine", "1", "--tracks", "1", "--from", "00:00:00.00", "--frames",
                               std::to_string(went) },
                      &out),
            0)
            << out;
        const std::string head = Head(big, went);
        ASSERT_FALSE(head.empty());
        EXPECT_EQ(Samples(part), Samples(head)) << "the frames said to be on tape are not";
        const std::string after = card.Folder() + "/after.wav";
        ASSERT_EQ(card.Run({ "dump", after, "--machine", "1", "--tracks", "1", "--sample",
                               std::to_string(kCardTapeZero + went), "--frames", "4800" },
                      &out),
            0)
            << out;
        EXPECT_TRUE(Silent(Samples(after))) << "a refused write reached the tape";

        // Tape already on disk stays writable with the disk full.
        ASSERT_EQ(card.Run({ "load", keep, "--machine", "2", "--track", "2", "--at", "00:10:00.00" }, &out), 0) << out;
        EXPECT_TRUE(card.Stop()) << "the card did not stop on request";
    }
    if (ran == 0) GTEST_SKIP() << skipped;
}

// The MMC messages a program sends to arm track 1 of machine 1 and record.
void SendFromProgram(zevacard::ACardLink& link, const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> message(sizeof(zevacard::AMidiBytes) + bytes.size());
    const zevacard::AMidiBytes header { 0, uint16_t(bytes.size()) };
    std::memcpy(message.data(), &header, sizeof header);
    std::memcpy(message.data() + sizeof header, bytes.data(), bytes.size());
    ASSERT_EQ(link.Request(zevacard::kRequestMidiFromProgram, message.data(), message.size(), nullptr), 0);
}

TEST(CardTapeLimits, AProgramThatGoesAwayLeavesNoTrackArmedAndNothingRecording)
{
    ACardOptions options;
    options.threaded = true;
    ATestCard card(options);
    ZEVA_START_CARD(card);
    const std::vector<uint8_t> armTrack1 = { 0xF0, 0x7F, 0x01, 0x06, 0x40, 0x04, 0x4F, 0x02, 0x20, 0x00, 0xF7 };
    const std::vector<uint8_t> strobe = { 0xF0, 0x7F, 0x7F, 0x06, 0x06, 0xF7 };
    auto recording = [&] { return JsonField(Status(card), "recording") == "true"; };
    auto armed = [&] { return Status(card).find("\"recordReady\": [\"1-------\"") != std::string::npos; };

    // A program that disarms before it leaves leaves the card as it was.
    {
        zevacard::ACardLink program;
        ASSERT_TRUE(program.Connect());
        SendFromProgram(program, armTrack1);
        SendFromProgram(program, { 0xF0, 0x7F, 0x01, 0x06, 0x40, 0x04, 0x4F, 0x02, 0x00, 0x00, 0xF7 });
    }
    std::string out;
    ASSERT_EQ(card.Run({ "record" }, &out), 0) << out;
    ASSERT_TRUE(WaitUntil(recording)) << Status(card);
    // Other clients come and go (this tool's commands among them): the chain
    // records on.
    ASSERT_EQ(card.Run({ "status" }, &out), 0) << out;
    EXPECT_TRUE(recording()) << "a client that armed nothing took the chain out of record";
    ASSERT_EQ(card.Run({ "transport", "stop" }, &out), 0) << out;

    // A program that goes away with a track armed and the chain recording.
    zevacard::ACardLink program;
    ASSERT_TRUE(program.Connect());
    SendFromProgram(program, armTrack1);
    SendFromProgram(program, strobe);
    ASSERT_TRUE(WaitUntil(recording)) << Status(card);
    ASSERT_TRUE(armed()) << Status(card);
    program.Disconnect();
    EXPECT_TRUE(WaitUntil([&] { return !recording() && !armed(); }, std::chrono::seconds(5)))
        << "the card went on recording for a program that is gone: " << Status(card);
    EXPECT_EQ(JsonField(Status(card), "transport"), "2") << "leaving record keeps the tape playing";
    std::ifstream log(card.RuntimeDir() + "/card.log");
    const std::string text((std::istreambuf_iterator<char>(log)), {});
    EXPECT_NE(text.find("the chain left record and the tracks it armed on machine 1 are disarmed"), std::string::npos)
        << text;
}

}  // namespace
