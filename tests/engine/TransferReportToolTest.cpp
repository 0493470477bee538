// zeva-transfer's records on the virtual card: --report (the JSON document
// and text summary a transfer leaves, the fixity they carry, the sidecars
// sha256sum checks, what they say when the card lost frames or a write
// failed), --verify, and --bwf (what it records carries its tape time as a
// Broadcast Wave time reference that other programs read, and a file another
// program made with a time reference goes onto the tape exactly there).

#include "tests/engine/CardSession.h"
#include "tests/support/RealTimeCase.h"
#include "tests/support/RunProgram.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <unistd.h>

namespace {

using namespace enginetest;
using nlohmann::json;

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The report's JSON as a reader other than ours parses it.
json ReadReport(const std::string& path)
{
    const std::string text = ReadText(path);
    json doc = json::parse(text, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << "not valid JSON:\n" << text;
    return doc;
}

// sha256sum's digest of `length` bytes of a file from `offset` (to its end
// when no length is given).
std::string Sha256Sum(const std::string& path, size_t offset = 0, size_t length = std::string::npos)
{
    zevatest::ARunOptions options;
    options.input = ReadText(path).substr(offset, length);
    return zevatest::RunProgram({ "sha256sum" }, options).out.substr(0, 64);
}

std::string FfprobeTimeReference(const std::string& path)
{
    AResult r = Program(
        { "ffprobe", "-v", "error", "-show_entries", "format_tags=time_reference", "-of", "default=nw=1:nk=1", path });
    while (!r.output.empty() && r.output.back() == '\n') r.output.pop_back();
    return r.output;
}

// A card at four times real time with something on tape at 00:00:05.00 on
// track 2.
class ATransferToolOnCard : public ::testing::Test {
protected:
    void SetUp() override
    {
        zevatest::ACardOptions options;
        options.speed = 4;
        options.threaded = true;
        card = std::make_unique<zevatest::ATestCard>(options);
        std::string why;
        ASSERT_TRUE(card->Start(&why)) << why;
        at = int32_t(ATapeTime(0, 0, 5, 0).ToSamplePosition(48000));
        source = folder.Path("source.wav");
        ASSERT_TRUE(WriteTestFile(source, kSoundFileWav, 24, 1, 48000, at, 96000, 3));
        ASSERT_EQ(card->Run({ "load", source, "--machine", "1", "--track", "2", "--sample", std::to_string(at) }), 0);
    }

    // One case of a test of exactness (tests/support/RealTimeCase.h): a run
    // after the first starts again from a fresh card and an empty folder.
    void RunCase(const std::function<void(zevatest::ARealTimeRun&)>& one)
    {
        zevatest::RunRealTimeCase([&](zevatest::ARealTimeRun& run) {
            if (run.Number() > 1) {
                card.reset();
                std::error_code ignored;
                for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
                    std::filesystem::remove_all(entry.path(), ignored);
                SetUp();
                if (run.FatalFailure()) return;
            }
            // The card's own count covers the verify's playback too, whose
            // losses the tool's "Lost frames" line does not count.
            const int64_t before = card->LostFrames();
            one(run);
            if (card && before >= 0) run.CountCardLost(*card, uint64_t(before));
        });
    }

    std::unique_ptr<zevatest::ATestCard> card;
    ATempFolder folder;
    int32_t at = 0;
    std::string source;
};

TEST_F(ATransferToolOnCard, AGoodTransferIsRecordedWithFixityAndSidecarsThatSha256sumChecks)
{
    RunCase([&](zevatest::ARealTimeRun& run) {
        const std::string take = folder.Path("take.wav");
        const std::string played = folder.Path("played.aif");
        ASSERT_TRUE(WriteTestFile(played, kSoundFileAiff, 16, 2, 48000, at + 12000, 12000, 9));
        const AResult r = Tool({ "--from", "2=" + take, "--to", "5+6=" + played, "--auto", "--start", "00:00:05.50",
            "--end", "00:00:06.00", "--machine", "1", "--report", folder.Path("run.json"), "--quiet" });
        run.CountToolLost(r.output);
        ASSERT_EQ(r.status, 0) << r.output;

        json doc = ReadReport(folder.Path("run.json"));
        EXPECT_EQ(doc["result"], "ok");
        EXPECT_TRUE(doc["problems"].empty());
        EXPECT_EQ(doc["program"], "zeva-transfer");
        EXPECT_FALSE(doc["version"].get<std::string>().empty());
        EXPECT_EQ(doc["date"].get<std::string>().size(), 25u) << doc["date"];  // 2026-12-18T14:30:00+00:00
        EXPECT_EQ(doc["card"], 1);
        EXPECT_EQ(doc["machine"], 1);
        EXPECT_EQ(doc["role"], "master");
        EXPECT_EQ(doc["rate"], 48000);
        EXPECT_EQ(doc["range"]["startSample"], at + 24000);
        EXPECT_EQ(doc["range"]["endTime"], "00:00:06.00");
        ASSERT_EQ(doc["tracks"].size(), 2u);

        const json& rec = doc["tracks"][0];
        EXPECT_EQ(rec["track"], "2");
        EXPECT_EQ(rec["direction"], "From ZEVA");
        EXPECT_EQ(rec["file"], take);
        EXPECT_EQ(rec["type"], "WAV");
        EXPECT_EQ(rec["startSample"], at + 24000);
        EXPECT_EQ(rec["startTime"], "00:00:05.50");
        EXPECT_EQ(rec["frames"], 24000);
        EXPECT_EQ(rec["endSample"], at + 48000);
        EXPECT_EQ(rec["lostFrames"], 0);
        EXPECT_EQ(rec["writeFailed"], false);
        // The sample data of our WAV files starts at byte 312.
        EXPECT_EQ(rec["sha256Data"], Sha256Sum(take, 312, 72000));
        EXPECT_EQ(rec["sha256File"], Sha256Sum(take));
        EXPECT_EQ(rec["sidecar"], take + ".sha256");

        const json& play = doc["tracks"][1];
        EXPECT_EQ(play["track"], "5+6");
        EXPECT_EQ(play["tracks"], json::array({ 5, 6 }));
        EXPECT_EQ(play["direction"], "To ZEVA");
        EXPECT_EQ(play["type"], "AIFF");
        EXPECT_EQ(play["sha256Data"], Sha256Sum(played, 326, 48000));
        EXPECT_EQ(play["sidecar"], nullptr) << "only files recorded get a sidecar";
        EXPECT_EQ(doc["verify"], nullptr);

        const std::string text = ReadText(folder.Path("run.txt"));
        EXPECT_EQ(text.rfind("TRANSFER OK\n", 0), 0u) << text;
        EXPECT_NE(text.find("Track 2, From ZEVA: " + take), std::string::npos) << text;
        EXPECT_NE(text.find("SHA-256 of the file:        " + rec["sha256File"].get<std::string>()), std::string::npos);

        // sha256sum -c in the file's folder checks the sidecar, and notices a
        // single changed byte.
        zevatest::ARunOptions inTheFolder;
        inTheFolder.workingDir = folder.Path();
        inTheFolder.mergeOutput = true;
        auto check = [&] {
            const zevatest::ARunResult run
                = zevatest::RunProgram({ "sha256sum", "-c", "take.wav.sha256" }, inTheFolder);
            return AResult { run.exitCode, run.out };
        };
        const AResult good = check();
        EXPECT_EQ(good.status, 0) << good.output;
        EXPECT_NE(good.output.find("take.wav: OK"), std::string::npos) << good.output;
        {
            std::fstream f(take, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(5000);
            f.put('\x5A');
        }
        const AResult changed = check();
        EXPECT_EQ(changed.status, 1) << changed.output;
        EXPECT_NE(changed.output.find("take.wav: FAILED"), std::string::npos) << changed.output;
    });
}

// What bash makes of a command line: its words, each ended by a NUL.
std::string WordsBashReads(const std::string& commandLine)
{
    return zevatest::RunProgram({ "bash", "-c", "printf '%s\\0' " + commandLine }).out;
}

// "2026-12-18T23:40:00Z" and seconds added, as the local time of a zone
// that many seconds east of UTC writes it: "2026-12-19T05:10:00+05:30".
std::string EastOfUtc(const std::string& utc, int seconds, const char* offset)
{
    std::tm t {};
    if (strptime(utc.c_str(), "%Y-%m-%dT%H:%M:%SZ", &t) == nullptr) return "not a UTC time: " + utc;
    const std::time_t then = timegm(&t) + seconds;
    gmtime_r(&then, &t);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &t);
    return text + std::string(offset);
}

// The report tells which reel was transferred, its details and each
// track's names as given, and who ran it where, when and how: the host,
// the start and end on both clocks, and the command line as a shell reads
// it back. The summary leads with reel and title.
TEST_F(ATransferToolOnCard, TheReportTellsTheReelItsNamesAndTheHostTimesAndCommandOfTheRun)
{
    RunCase([&](zevatest::ARealTimeRun& run) {
        const std::string take = folder.Path("it's take 1.wav");
        const std::string pair = folder.Path("pair.wav");
        const std::vector<std::string> arguments { ZEVA_TRANSFER_PATH, "--from", "2=" + take, "--from", "3+4=" + pair,
            "--name", "2=Kick", "--name", "3=OH L", "--reel", "R042", "--title", "Live at Kew", "--organisation",
            "ACME Sound Archive", "--organisation-code", "ACM", "--country", "GB", "--operator", "Jane O'Brien",
            "--source-machine", "Zeva ZT-8 SN 10423", "--note", "Reel box damp\nspliced at 12 min", "--auto", "--start",
            "00:00:05.50", "--end", "00:00:06.00", "--report", folder.Path("run"), "--quiet" };
        // Local time five and a half hours east of UTC.
        const AResult r = Program(arguments, { "TZ=XST-05:30" });
        run.CountToolLost(r.output);
        ASSERT_EQ(r.status, 0) << r.output;

        json doc = ReadReport(folder.Path("run.json"));
        EXPECT_EQ(doc["schemaVersion"], 1);
        const struct {
            const char* field;
            const char* value;
        } given[] = { { "reel", "R042" }, { "title", "Live at Kew" }, { "organisation", "ACME Sound Archive" },
            { "organisationCode", "ACM" }, { "country", "GB" }, { "operator", "Jane O'Brien" },
            { "sourceMachine", "Zeva ZT-8 SN 10423" }, { "note", "Reel box damp\nspliced at 12 min" } };
        for (const auto& g : given) EXPECT_EQ(doc[g.field], g.value) << g.field;
        ASSERT_EQ(doc["tracks"].size(), 2u);
        EXPECT_EQ(doc["tracks"][0]["names"], json::array({ "Kick" }));
        EXPECT_EQ(doc["tracks"][1]["names"], json::array({ "OH L", nullptr }));

        char host[256] = {};
        ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
        EXPECT_EQ(doc["host"], host);
        const std::string commandLine = doc["commandLine"];
        std::string words;
        for (const std::string& a : arguments) words += a + '\0';
        EXPECT_EQ(WordsBashReads(commandLine), words) << commandLine;

        for (const char* moment : { "started", "ended" }) {
            SCOPED_TRACE(moment);
            const std::string utc = doc[moment]["utc"];
            EXPECT_TRUE(std::regex_match(utc, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << utc;
            EXPECT_EQ(doc[moment]["local"], EastOfUtc(utc, 5 * 3600 + 1800, "+05:30"));
        }
        EXPECT_LE(doc["started"]["utc"].get<std::string>(), doc["ended"]["utc"].get<std::string>());

        const std::string text = ReadText(folder.Path("run.txt"));
        EXPECT_EQ(text.rfind("Reel R042: Live at Kew\nTRANSFER OK\n\n", 0), 0u) << text;
        for (const std::string& line : std::vector<std::string> { "Command:  " + commandLine + "\n",
                 "Host:     " + std::string(host) + "\n", "Organisation:   ACME Sound Archive (GB, ACM)\n",
                 "Operator:       Jane O'Brien\n", "Source machine: Zeva ZT-8 SN 10423\n",
                 std::string("Note:           Reel box damp\n                spliced at 12 min\n"),
                 "Track 2, From ZEVA: " + take + "\n  name: Kick\n",
                 "Tracks 3+4, From ZEVA: " + pair + "\n  name: OH L\n" })
            EXPECT_NE(text.find(line), std::string::npos) << line << "\nnot in\n" << text;
        const std::regex started(
            R"((^|\n)Started:  \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC \(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+0530 local\)\n)");
        EXPECT_TRUE(std::regex_search(text, started)) << text;
    });
}

// The digests are taken while the files are written and read, and a
// recording's header is only finished when it closes: whatever the format,
// both digests of both directions are those of the bytes on disk, as
// sha256sum computes them. The sample data is the last chunk of every file
// here, so its bytes are the file's last ones (before a pad byte).
TEST_F(ATransferToolOnCard, BothDigestsOfEveryFormatAreSha256sumsOfTheBytesOnDisk)
{
    struct ACase {
        const char* name;
        const char* recorded;  // file name (its type from it)
        int16_t bits;          // recorded
        int16_t playedType, playedBits, playedChannels;
        int32_t playedFrames;
        bool bwf, force, range;  // range: --start/--end given, else the played file's own
    };
    const ACase cases[] = {
        { "WAV 16-bit recorded, WAV 24-bit played", "take.wav", 16, kSoundFileWav, 24, 1, 24000, false, false, true },
        { "AIFF 24-bit recorded, AIFF 16-bit stereo played", "take.aif", 24, kSoundFileAiff, 16, 2, 24000, false, false,
            true },
        { "Broadcast Wave 24-bit both ways", "take.wav", 24, kSoundFileWav, 24, 1, 24000, true, false, true },
        { "AIFF 16-bit replacing a file (--force)", "take.aiff", 16, kSoundFileWav, 16, 1, 24000, false, true, true },
        // An odd count of 24-bit mono frames: the recording ends with a pad byte.
        { "an odd length from the file played, 24-bit mono both ways", "take.wav", 24, kSoundFileWav, 24, 1, 24001,
            false, false, false },
    };
    for (const ACase& c : cases) {
        SCOPED_TRACE(c.name);
        RunCase([&](zevatest::ARealTimeRun& run) {
            const std::string take = folder.Path(c.recorded);
            const std::string played = folder.Path(c.playedType == kSoundFileAiff ? "played.aif" : "played.wav");
            std::filesystem::remove(take);
            std::filesystem::remove(take + ".sha256");
            if (c.force) {
                ASSERT_TRUE(WriteTestFile(take, kSoundFileWav, 24, 1, 48000, at, 4800, 5));
            }
            ASSERT_TRUE(WriteTestFile(
                played, c.playedType, c.playedBits, c.playedChannels, 48000, at + 12000, c.playedFrames, 9));
            std::vector<std::string> arguments = { "--from", "2=" + take, "--to",
                (c.playedChannels == 2 ? "5+6=" : "5=") + played, "--auto", "--bits", std::to_string(c.bits),
                "--machine", "1", "--preroll", "1", "--postroll", "1", "--report", folder.Path("formats"), "--quiet" };
            if (c.range) arguments.insert(arguments.end(), { "--start", "00:00:05.25", "--end", "00:00:06.00" });
            if (c.bwf) arguments.push_back("--bwf");
            if (c.force) arguments.push_back("--force");
            const AResult r = Tool(arguments);
            run.CountToolLost(r.output);
            ASSERT_EQ(r.status, 0) << r.output;
            json doc = ReadReport(folder.Path("formats.json"));
            ASSERT_EQ(doc["tracks"].size(), 2u);
            const int32_t recordedFrames = c.range ? 36000 : c.playedFrames;
            const struct {
                const json& track;
                std::string path;
                size_t dataBytes;
            } files[] = {
                { doc["tracks"][0], take, size_t(recordedFrames) * (c.bits / 8) },
                { doc["tracks"][1], played, size_t(c.playedFrames) * (c.playedBits / 8) * c.playedChannels },
            };
            for (const auto& f : files) {
                SCOPED_TRACE(f.path);
                const size_t size = std::filesystem::file_size(f.path);
                const size_t dataStart = size - f.dataBytes - (f.dataBytes & 1);
                EXPECT_EQ(f.track["sampleBytes"], f.dataBytes);
                EXPECT_EQ(f.track["sha256File"], Sha256Sum(f.path));
                EXPECT_EQ(f.track["sha256Data"], Sha256Sum(f.path, dataStart, f.dataBytes));
            }
            EXPECT_EQ(doc["tracks"][0]["frames"], recordedFrames);
            EXPECT_EQ(ReadText(take + ".sha256"),
                Sha256Sum(take) + "  " + std::filesystem::path(take).filename().string() + "\n");
        });
    }
}

TEST_F(ATransferToolOnCard, FramesTheCardLostFailTheRunAndTopTheReport)
{
    ASSERT_EQ(card->Run({ "fault", "drop=3" }), 0);
    const std::string take = folder.Path("take.wav");
    const AResult r = Tool({ "--from", "2=" + take, "--auto", "--start", "00:00:05.50", "--end", "00:00:06.50",
        "--report", folder.Path("lost"), "--quiet" });
    EXPECT_EQ(r.status, 1) << r.output;
    json doc = ReadReport(folder.Path("lost.json"));
    EXPECT_EQ(doc["result"], "failed");
    ASSERT_FALSE(doc["problems"].empty());
    const std::string all = doc["problems"].dump();
    EXPECT_NE(all.find("Track 2: the card lost "), std::string::npos) << all;
    EXPECT_GT(doc["tracks"][0]["lostFrames"].get<int64_t>(), 0);
    const std::string text = ReadText(folder.Path("lost.txt"));
    EXPECT_EQ(text.rfind("TRANSFER FAILED\n  * ", 0), 0u) << text;
    EXPECT_NE(text.find("the card lost"), std::string::npos) << text;
}

TEST_F(ATransferToolOnCard, AFailedWriteFailsTheRunAndTopsTheReport)
{
    const std::string take = folder.Path("take.wav");
    // The file may not grow past 20 KiB: the recording's appends fail.
    // The file size limit set for the program, and the signal for going past
    // it ignored, so that the write fails instead of ending the program.
    const AResult r = Program(
        { "env", "--ignore-signal=XFSZ", "prlimit", "--fsize=20480", ZEVA_TRANSFER_PATH, "--from", "2=" + take,
            "--auto", "--start", "00:00:05.50", "--end", "00:00:06.50", "--report", folder.Path("short"), "--quiet" });
    EXPECT_EQ(r.status, 1) << r.output;
    json doc = ReadReport(folder.Path("short.json"));
    EXPECT_EQ(doc["result"], "failed");
    const std::string all = doc["problems"].dump();
    EXPECT_NE(all.find("Track 2: the file could not be completely written"), std::string::npos) << all;
    EXPECT_EQ(doc["tracks"][0]["writeFailed"], true);
    // What was written is still a complete file, and its checksum is there.
    AFileContents got;
    ASSERT_TRUE(ReadTestFile(take, &got));
    EXPECT_LT(got.frames, 48000);
    EXPECT_EQ(doc["tracks"][0]["frames"], got.frames);
    EXPECT_EQ(doc["tracks"][0]["sha256File"], Sha256Sum(take));
    EXPECT_EQ(ReadText(folder.Path("short.txt")).rfind("TRANSFER FAILED\n", 0), 0u);
}

// Verify: a good transfer each way passes; a tape damaged on purpose
// afterwards is caught at its first damaged sample, with the count.
TEST_F(ATransferToolOnCard, VerifyPassesOnAGoodTransferAndNamesTheFirstSampleOfADamagedTape)
{
    RunCase([&](zevatest::ARealTimeRun& run) {
        const std::string take = folder.Path("take.wav");
        const AResult from = Tool({ "--from", "2=" + take, "--auto", "--start", "00:00:05.50", "--end", "00:00:06.00",
            "--bits", "16", "--verify", "--quiet" });
        run.CountToolLost(from.output);
        ASSERT_EQ(from.status, 0) << from.output;
        EXPECT_NE(from.output.find("Verify passed: 24000 samples compared, all equal."), std::string::npos)
            << from.output;

        // A 16-bit file on tape: its samples with a zero low byte.
        const std::string played = folder.Path("played.wav");
        const int32_t start = at + 48000;
        ASSERT_TRUE(WriteTestFile(played, kSoundFileWav, 16, 1, 48000, start, 24000, 5));
        const AResult to
            = Tool({ "--to", "7=" + played, "--auto", "--verify", "--report", folder.Path("to"), "--quiet" });
        run.CountToolLost(to.output);
        ASSERT_EQ(to.status, 0) << to.output;
        EXPECT_NE(to.output.find("Verify passed: 24000 samples compared, all equal."), std::string::npos) << to.output;
        json good = ReadReport(folder.Path("to.json"));
        EXPECT_EQ(good["verify"]["passed"], true);
        EXPECT_EQ(good["verify"]["compared"], 24000);
        EXPECT_EQ(good["verify"]["differences"], 0);

        // 100 frames of other samples land on track 7 from 1,000 frames into the file.
        const std::string patch = folder.Path("patch.wav");
        ASSERT_TRUE(WriteTestFile(patch, kSoundFileWav, 24, 1, 48000, start + 1000, 100, 8));
        ASSERT_EQ(
            card->Run({ "load", patch, "--machine", "1", "--track", "7", "--sample", std::to_string(start + 1000) }),
            0);
        const AResult bad = Tool({ "--to", "7=" + played, "--verify-only", "--report", folder.Path("bad"), "--quiet" });
        EXPECT_EQ(bad.status, 1) << bad.output;
        json doc = ReadReport(folder.Path("bad.json"));
        EXPECT_EQ(doc["kind"], "verify-only");
        EXPECT_EQ(doc["result"], "failed");
        const json& v = doc["verify"];
        EXPECT_EQ(v["completed"], true);
        EXPECT_EQ(v["passed"], false);
        EXPECT_EQ(v["compared"], 24000);
        // Every patched sample differs from the file's (the test patterns of two
        // seeds never agree in all 24 bits).
        EXPECT_EQ(v["differences"], 100);
        EXPECT_EQ(v["first"]["track"], 7);
        EXPECT_EQ(v["first"]["position"], start + 1000);
        EXPECT_EQ(v["first"]["expected"], TestSample(5, 0, 1000) & 0xFFFF00u);
        EXPECT_EQ(v["first"]["found"], TestSample(8, 0, 0));
        char first[160];
        std::snprintf(first, sizeof first,
            "Verify FAILED: 100 of 24000 samples differ; the first on track 7 at card position %d "
            "(00:00:06.02): expected 0x%06X, found 0x%06X.",
            start + 1000, TestSample(5, 0, 1000) & 0xFFFF00u, TestSample(8, 0, 0));
        EXPECT_NE(bad.output.find(first), std::string::npos) << first << "\n" << bad.output;
        EXPECT_EQ(ReadText(folder.Path("bad.txt")).rfind("VERIFY FAILED\n  * Verify FAILED: 100 of 24000", 0), 0u);

        // As a slave the range cannot be played back: said, and a failure.
        ASSERT_EQ(card->Run({ "role", "slave", "--id", "2" }), 0);
        const AResult slave = Tool({ "--to", "7=" + played, "--verify-only", "--quiet" });
        EXPECT_EQ(slave.status, 1) << slave.output;
        EXPECT_NE(slave.output.find("Verify could not complete: the card is a slave"), std::string::npos)
            << slave.output;
    });
}

// Frames the card loses while verify plays the tape back come back as
// silence: they are told as lost, never as samples that differ, and a pass
// that lost some cannot pass; a real difference beside them is still found
// and named. The card drops every 9th block of every device on purpose.
TEST_F(ATransferToolOnCard, FramesTheCardLostDuringTheVerifyAreToldAsLostNotAsDifferences)
{
    struct ACase {
        const char* name;
        int32_t patchFrames;  // frames of other samples over the tape's copy from 0.25 s into the file
    } cases[] = {
        { "the tape holds the file", 0 },
        // Ten blocks long: at least one dropped block lies wholly inside.
        { "part of it changed", 60000 },
    };
    for (const ACase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.patchFrames > 0) {
            const std::string patch = folder.Path("patch.wav");
            ASSERT_TRUE(WriteTestFile(patch, kSoundFileWav, 24, 1, 48000, at + 12000, c.patchFrames, 8));
            ASSERT_EQ(
                card->Run({ "load", patch, "--machine", "1", "--track", "2", "--sample", std::to_string(at + 12000) }),
                0);
        }
        ASSERT_EQ(card->Run({ "fault", "drop=9" }), 0);
        const AResult r
            = Tool({ "--from", "2=" + source, "--verify-only", "--report", folder.Path("lost"), "--quiet" });
        ASSERT_EQ(card->Run({ "fault", "drop=0" }), 0);
        EXPECT_EQ(r.status, 1) << r.output;
        const json doc = ReadReport(folder.Path("lost.json"));
        const json& v = doc["verify"];
        EXPECT_EQ(v["passed"], false);
        const int64_t compared = v["compared"];
        // Every sample of the file is either compared or told as lost.
        const size_t line = r.output.find("Verify ");
        ASSERT_NE(line, std::string::npos) << r.output;
        const std::string summary = r.output.substr(line, r.output.find('\n', line) - line);
        std::smatch found;
        if (c.patchFrames == 0) {
            EXPECT_EQ(v["completed"], false);
            EXPECT_EQ(v["differences"], 0) << "lost frames counted as differences";
            ASSERT_TRUE(std::regex_search(summary, found,
                std::regex("^Verify could not complete: the card lost ([0-9]+) samples of the playback \\(the first "
                           "on track 2 at 00:00:0[5-6]\\.[0-9]{2}\\): they could not be compared$")))
                << r.output;
        } else {
            // The lost frames inside the changed part are not counted, the
            // rest of it is.
            EXPECT_EQ(v["completed"], true);
            const int64_t differences = v["differences"];
            EXPECT_GT(differences, 0);
            EXPECT_LT(differences, c.patchFrames);
            EXPECT_GE(v["first"]["position"].get<int64_t>(), at + 12000);
            ASSERT_TRUE(std::regex_search(summary, found,
                std::regex("^Verify FAILED: [0-9]+ of [0-9]+ samples differ; .* \\(([0-9]+) more samples the card "
                           "lost were not compared\\)\\.$")))
                << r.output;
            EXPECT_GE(differences, c.patchFrames - std::stoll(found[1]))
                << "every changed sample that came back is a difference";
        }
        const int64_t lost = std::stoll(found[1]);
        EXPECT_GT(lost, 0);
        EXPECT_EQ(compared + lost, 96000) << r.output;
    }
}

TEST_F(ATransferToolOnCard, BroadcastWaveRecordingsCarryTheirTapeTimeAndForeignFilesGoToTheirs)
{
    RunCase([&](zevatest::ARealTimeRun& run) {
        // Recorded with --bwf: 00:00:05.50 is 5.5 s after midnight, 264,000 samples.
        const std::string take = folder.Path("take.wav");
        const AResult r = Tool(
            { "--from", "2=" + take, "--auto", "--start", "00:00:05.50", "--end", "00:00:06.00", "--bwf", "--quiet" });
        run.CountToolLost(r.output);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(FfprobeTimeReference(take), "264000");
        AFileContents got;
        ASSERT_TRUE(ReadTestFile(take, &got));
        EXPECT_EQ(got.start, at + 24000);

        // ffmpeg rewrites the 16-bit form of the source with only a time
        // reference, 00:00:20.00, and no ZvTc data.
        const std::string plain16 = folder.Path("plain16.wav");
        ASSERT_TRUE(WriteTestFile(plain16, kSoundFileWav, 16, 1, 48000, at, 48000, 7));
        const std::string foreign = folder.Path("foreign.wav");
        const AResult made = Program({ "ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", plain16, "-map_metadata",
            "-1", "-write_bext", "1", "-metadata", "time_reference=960000", "-c:a", "pcm_s16le", foreign });
        ASSERT_EQ(made.status, 0) << made.output;
        ASSERT_EQ(FfprobeTimeReference(foreign), "960000");
        const AResult played = Tool({ "--to", "4=" + foreign, "--auto", "--bwf", "--quiet" });
        run.CountToolLost(played.output);
        ASSERT_EQ(played.status, 0) << played.output;
        EXPECT_NE(played.output.find("start 00:00:20.00 (sample 6720000)"), std::string::npos) << played.output;

        // On tape exactly there: silence before, the file's samples from its
        // first to its last, silence after.
        const uint32_t placed = kTapeZeroSample + 960000;
        AFileContents tape;
        ASSERT_TRUE(ReadTape(*card, folder, 4, 4, placed - 100, 48000 + 200, &tape));
        for (int32_t i = 0; i < tape.frames; ++i) {
            const int64_t k = int64_t(i) - 100;
            const uint32_t expected = k >= 0 && k < 48000 ? TestSample(7, 0, k) & 0xFFFF00u : 0;
            ASSERT_EQ(tape.samples[size_t(i)], expected) << "card position " << placed - 100 + uint32_t(i);
        }

        // Without --bwf the same file starts at tape zero, as it always did.
        const AResult zero = Tool({ "--to", "4=" + foreign, "--rehearse", "--quiet", "--auto" });
        EXPECT_NE(zero.output.find("start 00:00:00.00 (sample 5760000)"), std::string::npos) << zero.output;
    });
}

}  // namespace
