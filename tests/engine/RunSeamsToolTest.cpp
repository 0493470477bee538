// zeva-transfer at the edges of a run, as a user meets them: runs that are
// refused, rehearsed or never place a block leave every file as it was,
// outputs that would land on one another are refused before anything moves.
// The tool is the shipped program on a virtual card.

#include "tests/engine/CardSession.h"
#include "cardapi/ZevaKolAPI.h"
#include "connect/record/Sha256.h"
#include "tests/support/RealTimeCase.h"
#include "tests/support/RunProgram.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using namespace enginetest;

constexpr int32_t kRate = 48000;

int32_t At(int seconds)
{
    return int32_t(ATapeTime(0, 0, int8_t(seconds), 0).ToSamplePosition(kRate));
}

// SHA-256 of every byte of the file; empty when it cannot be read.
std::string FileSha256(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASha256 hash;
    hash.Update(bytes.data(), bytes.size());
    return hash.Hex();
}

// The names in a folder.
std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class RunSeamsTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        zevatest::ACardOptions options;
        options.speed = zevatest::CardSpeedForThisBuild(4);
        options.threaded = true;
        options.dataDir = folder.Path("tapes");
        card = std::make_unique<zevatest::ATestCard>(options);
        std::string why;
        ASSERT_TRUE(card->Start(&why)) << why;
        std::filesystem::create_directory(files);
        // A take of one second, made earlier, at 00:00:01.00.
        take = files + "/take.wav";
        ASSERT_TRUE(WriteTestFile(take, kSoundFileWav, 24, 1, kRate, At(1), kRate, 9));
    }

    ATempFolder folder;
    const std::string files = folder.Path("files");
    std::unique_ptr<zevatest::ATestCard> card;
    std::string take;
};

TEST_F(RunSeamsTool, ForceReplacesAFileOnlyWithARecording)
{
    const std::string before = FileSha256(take);
    ASSERT_FALSE(before.empty());
    const std::vector<std::string> namesBefore = Names(files);
    const std::string fresh = files + "/fresh.wav";
    struct {
        const char* what;
        std::vector<std::string> args;
        int status;
        const char* says;
        bool stuck = false;
    } cases[] = {
        { "a range that leaves the tape",
            { "--from", "1=" + take, "--force", "--start", "00:59:59.00", "--end", "01:00:10.00" }, 1,
            "range 00:59:59.00 to 01:00:10.00.\n" },
        { "a rehearsal",
            { "--from", "1=" + take, "--force", "--rehearse", "--start", "00:00:01.00", "--end", "00:00:02.00",
                "--from", "2=" + fresh },
            0, "nothing recorded: the file is left as it was" },
        { "a second file that cannot be opened",
            { "--from", "1=" + take, "--force", "--from", "2=" + fresh, "--to", "3=" + files + "/missing.wav" }, 1,
            "Couldn't open the file." },
        { "streams that never tell their start",
            { "--from", "1=" + take, "--force", "--start", "00:00:01.00", "--end", "00:00:02.00", "--from",
                "2=" + fresh },
            1, "No block could be placed", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.stuck) {
            ASSERT_EQ(card->Run({ "fault", "initial-stuck" }), 0);
        }
        const AResult run = Tool(c.args);
        if (c.stuck) {
            ASSERT_EQ(card->Run({ "fault", "initial-stuck=0" }), 0);
        }
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        EXPECT_EQ(FileSha256(take), before) << "the old take was changed:\n" << run.output;
        // The machines record again afterwards, whatever the run did.
        std::string status;
        ASSERT_EQ(card->Run({ "status", "--json" }, &status), 0) << status;
        EXPECT_FALSE(nlohmann::json::parse(status).value("rehearse", true)) << status;
        // No recording left half made beside it.
        for (const std::string& name : Names(files))
            EXPECT_EQ(name.find(".recording-"), std::string::npos) << name << "\n" << run.output;
    }

    // A run that records replaces the file, at the same name, and leaves
    // nothing else behind.
    const std::string other = files + "/other.wav";
    ASSERT_TRUE(WriteTestFile(other, kSoundFileWav, 24, 1, kRate, At(1), kRate, 4));
    ASSERT_EQ(card->Run({ "load", other, "--machine", "1", "--track", "1", "--sample", std::to_string(At(1)) }), 0);
    // Compared sample by sample: a run in which the card told a loss runs again.
    zevatest::RunRealTimeCase([&](zevatest::ARealTimeRun& realTime) {
        const AResult run
            = Tool({ "--from", "1=" + take, "--force", "--auto", "--start", "00:00:01.00", "--end", "00:00:02.00" });
        realTime.CountToolLost(run.output);
        ASSERT_EQ(run.status, 0) << run.output;
        AFileContents got;
        ASSERT_TRUE(ReadTestFile(take, &got));
        EXPECT_EQ(got.start, At(1));
        ASSERT_EQ(got.frames, kRate);
        for (int32_t i = 0; i < got.frames; ++i) ASSERT_EQ(got.samples[size_t(i)], TestSample(4, 0, i)) << i;
    });
    std::vector<std::string> namesAfter = namesBefore;
    namesAfter.push_back("fresh.wav");
    namesAfter.push_back("other.wav");
    std::sort(namesAfter.begin(), namesAfter.end());
    EXPECT_EQ(Names(files), namesAfter);
}

TEST_F(RunSeamsTool, OutputsThatAreOneFileAreRefusedBeforeAnythingMoves)
{
    // Files that exist: a take named like a report, a take that another
    // take's sidecar would be, and links to the take.
    const std::string json = files + "/take.json", txt = files + "/take.txt", sidecar = take + ".sha256";
    for (const std::string& path : { json, txt, sidecar })
        ASSERT_TRUE(WriteTestFile(path, kSoundFileWav, 24, 1, kRate, At(1), kRate / 10, 3));
    std::filesystem::create_symlink("take.wav", files + "/link.json");
    std::filesystem::create_hard_link(take, files + "/hard.txt");
    std::filesystem::create_symlink("nowhere.wav", files + "/dangling.json");
    const std::string range[] = { "--start", "00:00:01.00", "--end", "00:00:02.00" };
    struct {
        const char* what;
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        { "a report named like a recording", { "--from", "1=" + json, "--force", "--report", json },
            "the report (" + files + "/take.json) are the same file" },
        { "a report's text named like a recording", { "--from", "1=" + txt, "--force", "--report", files + "/take" },
            "the report's text (" + files + "/take.txt) are the same file" },
        { "a sidecar named like another recording",
            { "--from", "1=" + take, "--from", "2=" + sidecar, "--force", "--report", files + "/r" },
            "the sidecar of track 1 (" + sidecar + ")" },
        { "a report through a symbolic link to a recording",
            { "--from", "1=" + take, "--force", "--report", files + "/link" }, "are the same file" },
        { "a report's text on a hard link of a recording",
            { "--from", "1=" + take, "--force", "--report", files + "/hard" }, "are the same file" },
        { "a report through a link to where a recording will be",
            { "--from", "1=" + files + "/nowhere.wav", "--report", files + "/dangling" }, "are the same file" },
        { "a report over a file played", { "--to", "1=" + txt, "--report", files + "/take" }, "are the same file" },
        { "one file recorded on two tracks through a link",
            { "--from", "1=" + take, "--from", "2=" + files + "/link.json", "--force" },
            "A file used for writing must be opened by only one track." },
    };
    std::vector<std::pair<std::string, std::string>> before;
    for (const std::string& name : Names(files)) before.emplace_back(name, FileSha256(files + "/" + name));
    const size_t messages = CardMessages(*card).size();
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.args[0]) == "--from") c.args.insert(c.args.end(), std::begin(range), std::end(range));
        const AResult run = Tool(c.args);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        std::vector<std::pair<std::string, std::string>> after;
        for (const std::string& name : Names(files)) after.emplace_back(name, FileSha256(files + "/" + name));
        EXPECT_EQ(after, before) << "a file was made or changed:\n" << run.output;
    }
    EXPECT_EQ(CardMessages(*card).size(), messages) << "the machines were sent something";
}

// `zevacard status --json`; null when it does not answer.
nlohmann::json CardStatus(const zevatest::ATestCard& card)
{
    std::string out;
    if (card.Run({ "status", "--json" }, &out) != 0) return nullptr;
    const nlohmann::json status = nlohmann::json::parse(out, nullptr, false);
    return status.is_object() ? status : nlohmann::json(nullptr);
}

int CardRate(const zevatest::ATestCard& card)
{
    const nlohmann::json status = CardStatus(card);
    return status.is_object() && status.contains("rate") ? status["rate"].get<int>() : 0;
}

TEST_F(RunSeamsTool, ARunThatFailsPutsBackTheRateItFound)
{
    ASSERT_EQ(CardRate(*card), kRate);
    const std::string fresh = files + "/fresh.wav";
    struct {
        const char* what;
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        { "a file made at the other rate", { "--to", "1=" + take, "--rate", "44100" }, "was made at 48000" },
        { "a range that leaves the tape",
            { "--from", "1=" + fresh, "--rate", "44100", "--start", "00:59:59.00", "--end", "01:00:10.00" },
            "leaves the tape" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const AResult run = Tool(c.args);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        EXPECT_EQ(CardRate(*card), kRate) << run.output;
    }
    // A run that is done leaves the card at the rate it ran at.
    const AResult done = Tool({ "--from", "1=" + files + "/at44.wav", "--rate", "44100", "--start", "00:00:01.00",
        "--end", "00:00:01.50", "--quiet" });
    EXPECT_EQ(done.status, 0) << done.output;
    EXPECT_EQ(CardRate(*card), 44100) << done.output;
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(RunSeamsTool, InterruptedMidTransferItStopsTheTapeAndFinishesFilesAndReport)
{
    // 20 s of known samples from 00:00:02.00 on tape track 1 to record, and
    // the same in a file to play onto track 2.
    const std::string source = files + "/source.wav";
    ASSERT_TRUE(WriteTestFile(source, kSoundFileWav, 24, 1, kRate, At(2), 20 * kRate, 7));
    ASSERT_EQ(card->Run({ "load", source, "--machine", "1", "--track", "1", "--sample", std::to_string(At(2)) }), 0);
    for (const int signal : { SIGINT, SIGTERM }) {
        const std::string name = signal == SIGINT ? "int" : "term";
        SCOPED_TRACE(name);
        // The recording is compared with the tape: a run with a told loss runs again.
        zevatest::RunRealTimeCase([&](zevatest::ARealTimeRun& realTime) {
            const std::string recording = files + "/take-" + name + ".wav";
            const std::string report = files + "/report-" + name;
            zevatest::AProgram tool;
            ASSERT_TRUE(tool.Start({ ZEVA_TRANSFER_PATH, "--from", "1=" + recording, "--to", "2=" + source, "--auto",
                "--report", report, "--quiet", "--force" }))
                << tool.Wait().error;
            ASSERT_TRUE(zevatest::WaitUntil(
                [] { return int16_t(ZEVAGetTransportMode()) == 5 && int32_t(ZEVAGetCurrentSample()) > At(6); },
                std::chrono::seconds(60)))
                << "the transfer did not get under way: " << tool.OutputSoFar();
            tool.Signal(signal);
            // A limit for a hang only: the tool stops within a second or two.
            const zevatest::ARunResult run = tool.Wait(std::chrono::seconds(30));
            realTime.CountToolLost(run.Output());
            EXPECT_EQ(run.exitCode, 130) << run.Output();
            EXPECT_EQ(run.signal, 0) << run.Output();
            EXPECT_NE(run.err.find("zeva-transfer: Interrupted at 00:00:"), std::string::npos) << run.Output();

            // The machines stopped and the card left record.
            const nlohmann::json status = CardStatus(*card);
            ASSERT_TRUE(status.is_object());
            EXPECT_EQ(status["transportName"], "stop") << status.dump();
            EXPECT_EQ(status["recording"], false) << status.dump();

            // The recording is whole: its header counts every frame it holds,
            // each one the tape's, from the start of the range.
            const zevatest::ARunResult info = zevatest::RunMerged({ ZEVA_FILEINFO_PATH, "--repair", recording });
            EXPECT_NE(info.out.find("nothing to repair: the file is complete"), std::string::npos) << info.Output();
            AFileContents got;
            ASSERT_TRUE(ReadTestFile(recording, &got));
            EXPECT_EQ(got.start, At(2));
            EXPECT_GT(got.frames, 3 * kRate);
            EXPECT_LT(got.frames, 20 * kRate);
            for (int32_t i = 0; i < got.frames; ++i) ASSERT_EQ(got.samples[size_t(i)], TestSample(7, 0, i)) << i;

            // The report and the sidecar are written and say what happened.
            const nlohmann::json doc = nlohmann::json::parse(ReadText(report + ".json"), nullptr, false);
            ASSERT_TRUE(doc.is_object()) << ReadText(report + ".json");
            EXPECT_EQ(doc["result"], "failed");
            ASSERT_FALSE(doc["problems"].empty());
            EXPECT_EQ(doc["problems"][0].get<std::string>().rfind("Interrupted at 00:00:", 0), 0u) << doc.dump();
            EXPECT_EQ(ReadText(report + ".txt").rfind("TRANSFER FAILED\n  * Interrupted at 00:00:", 0), 0u)
                << ReadText(report + ".txt");
            EXPECT_EQ(ReadText(recording + ".sha256").substr(0, 64), FileSha256(recording));
        });
    }
}

// An Auto Transfer whose streams learn where they are on tape only once the
// tape is past the range's end (the card does not tell where its streams
// started until then): nothing of the range can be recorded. The run says
// so and fails, and leaves every file and the card as it found them: the
// take it was to replace as it was, no new file where none was, the card
// at its own rate.
TEST_F(RunSeamsTool, ARangeGoneByBeforeTheStreamsStartedRecordsNothingAndSaysSo)
{
    const std::string before = FileSha256(take);
    ASSERT_FALSE(before.empty());
    const std::vector<std::string> namesBefore = Names(files);
    const std::string fresh = files + "/never.wav";
    const std::string report = files + "/gone-by";
    ASSERT_EQ(CardRate(*card), kRate);
    ASSERT_EQ(card->Run({ "fault", "initial-stuck" }), 0);
    zevatest::AProgram tool;
    // A long post-roll, so the tape stays past the range long enough for
    // the card to tell the streams' start before the run stops it.
    ASSERT_TRUE(tool.Start({ ZEVA_TRANSFER_PATH, "--from", "1=" + take, "--from", "2=" + fresh, "--force", "--auto",
        "--start", "00:00:02.00", "--end", "00:00:03.00", "--postroll", "30", "--rate", "44100", "--quiet" }))
        << tool.Wait().error;
    const int32_t end44 = int32_t(ATapeTime(0, 0, 3, 0).ToSamplePosition(44100));
    // The machines transfer inside the range and play on past it.
    bool transferred = false;
    const bool past = zevatest::WaitUntil(
        [&] {
            transferred = transferred || int16_t(ZEVAGetTransportMode()) == 5;
            return transferred && int32_t(ZEVAGetCurrentSample()) > end44 + 2 * 44100;
        },
        std::chrono::seconds(60));
    ASSERT_EQ(card->Run({ "fault", "initial-stuck=0" }), 0);
    ASSERT_TRUE(past) << "the tape did not get past the range: " << tool.OutputSoFar();
    // A limit for a hang only: the post-roll ends within a few seconds.
    const zevatest::ARunResult run = tool.Wait(std::chrono::seconds(90));
    EXPECT_EQ(run.exitCode, 1) << run.Output();
    EXPECT_NE(run.err.find("zeva-transfer: Nothing was recorded: the range 00:00:02.00 to 00:00:03.00 had gone by "
                           "before the card's streams started; every file is left as it was."),
        std::string::npos)
        << run.Output();
    EXPECT_EQ(run.out.find("Transfer done"), std::string::npos) << run.Output();
    EXPECT_EQ(FileSha256(take), before) << "the old take was changed:\n" << run.Output();
    EXPECT_EQ(Names(files), namesBefore) << "a file was made or left behind:\n" << run.Output();
    EXPECT_EQ(CardRate(*card), kRate) << run.Output();
}

// A file whose start and end lie between hundredths, on a tape that holds
// older material around it: the transfer over the file's own range puts
// every sample of the file on tape and not one sample outside it, and a
// track recorded over that range gets exactly the file's samples.
TEST(FileEdgesTool, AFileOffTheHundredthsGoesOnTapeWholeAndNothingBesideIt)
{
    for (const int rate : { 48000, 44100 }) {
        SCOPED_TRACE(rate);
        // Compared sample by sample: a run in which the card told a loss runs again.
        zevatest::RunRealTimeCase([&](zevatest::ARealTimeRun& realTime) {
            ATempFolder folder;
            zevatest::ACardOptions options;
            options.speed = zevatest::CardSpeedForThisBuild(4);
            options.threaded = true;
            options.rate = rate;
            zevatest::ATestCard card(options);
            std::string why;
            ASSERT_TRUE(card.Start(&why)) << why;
            const auto at
                = [rate](int seconds) { return int32_t(ATapeTime(0, 0, int8_t(seconds), 0).ToSamplePosition(rate)); };
            // Old tape on tracks 1 and 3 from 00:00:06.00 for 6 s.
            const int32_t oldFrom = at(6), oldFrames = 6 * rate;
            for (const int track : { 1, 3 }) {
                const std::string old = folder.Path("old" + std::to_string(track) + ".wav");
                ASSERT_TRUE(WriteTestFile(old, kSoundFileWav, 24, 1, rate, oldFrom, oldFrames, track));
                ASSERT_EQ(card.Run({ "load", old, "--machine", "1", "--track", std::to_string(track), "--sample",
                              std::to_string(oldFrom) }),
                    0);
            }
            // 217 samples after 00:00:08.00, ending 400 samples after 00:00:10.00.
            const int32_t fileStart = at(8) + 217, fileEnd = at(10) + 400;
            const std::string file = folder.Path("odd.wav");
            ASSERT_TRUE(WriteTestFile(file, kSoundFileWav, 24, 1, rate, fileStart, fileEnd - fileStart, 5));
            const std::string take = folder.Path("take.wav");
            const AResult run = Tool({ "--to", "1=" + file, "--from", "3=" + take, "--auto", "--quiet" });
            realTime.CountToolLost(run.output);
            ASSERT_EQ(run.status, 0) << run.output;
            EXPECT_NE(run.output.find(std::to_string(fileEnd - fileStart) + " samples"), std::string::npos)
                << run.output;

            AFileContents tape;
            ASSERT_TRUE(ReadTape(card, folder, 1, 1, uint32_t(oldFrom), oldFrames, &tape));
            for (int32_t i = 0; i < oldFrames; ++i) {
                const int32_t position = oldFrom + i;
                const bool inFile = position >= fileStart && position < fileEnd;
                ASSERT_EQ(
                    tape.samples[size_t(i)], inFile ? TestSample(5, 0, position - fileStart) : TestSample(1, 0, i))
                    << "card position " << position << (inFile ? ", in the file" : ", old tape");
            }
            // The track recorded over the same range holds exactly that much of
            // its tape.
            AFileContents got;
            ASSERT_TRUE(ReadTestFile(take, &got));
            EXPECT_EQ(got.start, fileStart);
            ASSERT_EQ(got.frames, fileEnd - fileStart);
            for (int32_t i = 0; i < got.frames; ++i)
                ASSERT_EQ(got.samples[size_t(i)], TestSample(3, 0, fileStart - oldFrom + i)) << i;
        });
    }
}

// As a slave the unit that runs the chain records where it will; the files'
// range still holds to the sample: the track recorded over it gets exactly
// the file's span of its tape, and the file is on tape whole.
TEST(FileEdgesTool, AsSlaveTheRangeFromAFileOffTheHundredthsHoldsToTheSample)
{
    for (const int rate : { 48000, 44100 }) {
        SCOPED_TRACE(rate);
        // Compared sample by sample: a run in which the card told a loss runs again.
        zevatest::RunRealTimeCase([&](zevatest::ARealTimeRun& realTime) {
            ATempFolder folder;
            zevatest::ACardOptions options;
            options.speed = zevatest::CardSpeedForThisBuild(4);
            options.threaded = true;
            options.rate = rate;
            options.master = false;
            options.id = 2;
            zevatest::ATestCard card(options);
            std::string why;
            ASSERT_TRUE(card.Start(&why)) << why;
            const auto at
                = [rate](int seconds) { return int32_t(ATapeTime(0, 0, int8_t(seconds), 0).ToSamplePosition(rate)); };
            const int32_t oldFrom = at(6), oldFrames = 6 * rate;
            const std::string old = folder.Path("old3.wav");
            ASSERT_TRUE(WriteTestFile(old, kSoundFileWav, 24, 1, rate, oldFrom, oldFrames, 3));
            ASSERT_EQ(
                card.Run({ "load", old, "--machine", "1", "--track", "3", "--sample", std::to_string(oldFrom) }), 0);
            const int32_t fileStart = at(8) + 217, fileEnd = at(10) + 400;
            const std::string file = folder.Path("odd.wav");
            ASSERT_TRUE(WriteTestFile(file, kSoundFileWav, 24, 1, rate, fileStart, fileEnd - fileStart, 5));
            const std::string take = folder.Path("take.wav");
            ASSERT_EQ(card.Run({ "locate", "00:00:00.00" }), 0);
            zevatest::AProgram tool;
            ASSERT_TRUE(tool.Start({ ZEVA_TRANSFER_PATH, "--to", "1=" + file, "--from", "3=" + take, "--auto" }))
                << tool.Wait().error;
            ASSERT_TRUE(zevatest::WaitUntil(
                [&] { return tool.OutputSoFar().find("waiting for the chain to roll") != std::string::npos; },
                std::chrono::seconds(30)))
                << tool.OutputSoFar();
            // The unit that runs the chain records from 00:00:00.00 past the file
            // (a slave follows a second later, up to 4 s of tape at this speed).
            ASSERT_TRUE(
                zevatest::WaitUntil([] { return int16_t(ZEVAGetTransportMode()) == 1; }, std::chrono::seconds(30)));
            ASSERT_EQ(card.Run({ "record" }), 0);
            ASSERT_TRUE(zevatest::WaitUntil(
                [&] { return int32_t(ZEVAGetCurrentSample()) > at(11); }, std::chrono::seconds(60)));
            ASSERT_EQ(card.Run({ "transport", "stop" }), 0);
            const zevatest::ARunResult run = tool.Wait(std::chrono::seconds(30));
            realTime.CountToolLost(run.Output());
            ASSERT_EQ(run.exitCode, 0) << run.Output();

            AFileContents got;
            ASSERT_TRUE(ReadTestFile(take, &got));
            EXPECT_EQ(got.start, fileStart);
            ASSERT_EQ(got.frames, fileEnd - fileStart);
            for (int32_t i = 0; i < got.frames; ++i)
                ASSERT_EQ(got.samples[size_t(i)], TestSample(3, 0, fileStart - oldFrom + i)) << i;
            AFileContents tape;
            ASSERT_TRUE(ReadTape(card, folder, 1, 1, uint32_t(fileStart), fileEnd - fileStart, &tape));
            for (int32_t i = 0; i < fileEnd - fileStart; ++i)
                ASSERT_EQ(tape.samples[size_t(i)], TestSample(5, 0, i)) << "card position " << fileStart + i;
        });
    }
}

}  // namespace
