// zeva-transfer with names and reel details on the virtual card: the files it
// records into one folder are named from the pattern and carry every value,
// as our reader and the programs an archive uses read them; a run without
// them writes the files as ever. And the extensible WAV files sox and ffmpeg
// write: played sample-exact with --bwf, refused without it with the cure.

#include "tests/engine/CardSession.h"
#include "tests/support/OtherReaders.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <regex>
#include <set>

namespace {

using namespace enginetest;
using nlohmann::json;

class ADescribedTransfer : public ::testing::Test {
protected:
    void SetUp() override
    {
        zevatest::ACardOptions options;
        options.speed = zevatest::CardSpeedForThisBuild(4);
        options.threaded = true;
        card = std::make_unique<zevatest::ATestCard>(options);
        std::string why;
        ASSERT_TRUE(card->Start(&why)) << why;
    }
    // Something of seed's samples on tape track `track` from 00:00:05.00.
    void Load(int track, int seed)
    {
        const std::string source = folder.Path("source" + std::to_string(track) + ".wav");
        ASSERT_TRUE(WriteTestFile(source, kSoundFileWav, 24, 1, 48000, at, 96000, seed));
        ASSERT_EQ(card->Run({ "load", source, "--machine", "1", "--track", std::to_string(track), "--sample",
                      std::to_string(at) }),
            0);
    }

    std::unique_ptr<zevatest::ATestCard> card;
    ATempFolder folder;
    const int32_t at = int32_t(ATapeTime(0, 0, 5, 0).ToSamplePosition(48000));
};

json FileInfo(const std::vector<std::string>& paths)
{
    std::vector<std::string> command { ZEVA_FILEINFO_PATH, "--json" };
    command.insert(command.end(), paths.begin(), paths.end());
    const AResult r = Program(command);
    EXPECT_EQ(r.status, 0) << r.output;
    json doc = json::parse(r.output, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << r.output;
    return doc;
}

TEST_F(ADescribedTransfer, EveryValueGivenReachesEveryFileAsTheIndependentReadersSee)
{
    for (int track = 1; track <= 5; ++track) Load(track, 10 + track);
    const std::string takes = folder.Path("takes");
    const AResult r = Tool({ "--into", takes, "--reel", "R042", "--title", "Live at Kew", "--organisation",
        "ACME Sound Archive", "--operator", "Jane Doe", "--source-machine", "Zeva ZT-8 SN 10423", "--note",
        "Reel box damp", "--country", "GB", "--organisation-code", "ACM", "--name", "3=Kick", "--name", "1=OH L",
        "--name", "2=OH R", "--name", "5=Bass", "--from", "3", "--from", "1+2", "--from", "4", "--from",
        "5=R042_05.aif", "--auto", "--start", "00:00:05.50", "--end", "00:00:06.00", "--quiet" });
    ASSERT_EQ(r.status, 0) << r.output;

    // Named by the pattern, in the folder made for them, each the tape's.
    const std::string kick = takes + "/R042_03_Kick.wav";
    const std::string pair = takes + "/R042_01+02_OH L+OH R.wav";
    const std::string unnamed = takes + "/R042_04.wav";
    const std::string aiff = takes + "/R042_05.aif";
    const struct {
        std::string path;
        int first, channels;
    } files[] = { { kick, 3, 1 }, { pair, 1, 2 }, { unnamed, 4, 1 }, { aiff, 5, 1 } };
    for (const auto& f : files) {
        SCOPED_TRACE(f.path);
        AFileContents got;
        ASSERT_TRUE(ReadTestFile(f.path, &got));
        EXPECT_EQ(got.start, at + 24000);
        ASSERT_EQ(got.frames, 24000);
        ASSERT_EQ(got.channels, f.channels);
        for (int32_t i = 0; i < got.frames; ++i)
            for (int c = 0; c < f.channels; ++c)
                ASSERT_EQ(got.samples[size_t(i * f.channels + c)], TestSample(10 + f.first + c, 0, 24000 + i))
                    << "frame " << i << " channel " << c;
    }

    // Our reader, through zeva-fileinfo.
    const json info = FileInfo({ kick, pair, unnamed, aiff });
    ASSERT_EQ(info.size(), 4u);
    const std::regex form("GBACMZEVAC1M01T0[1-5][0-9]{15}");
    std::set<std::string> references;
    for (size_t i = 0; i < 3; ++i) {
        const json& bext = info[i]["bext"];
        ASSERT_TRUE(bext.is_object()) << info[i].dump();
        EXPECT_EQ(bext["version"], 1);
        EXPECT_EQ(bext["originator"], "ACME Sound Archive");
        EXPECT_EQ(bext["timeReference"], 264000);
        const std::string reference = bext["originatorReference"];
        EXPECT_TRUE(std::regex_match(reference, form)) << reference;
        references.insert(reference);
        EXPECT_EQ(info[i]["ixml"]["fileUid"], reference);
        EXPECT_EQ(info[i]["ixml"]["tape"], "R042");
        EXPECT_EQ(info[i]["ixml"]["project"], "Live at Kew");
        EXPECT_EQ(info[i]["ixml"]["note"], "Reel box damp");
        EXPECT_EQ(info[i]["ixml"]["timestamp"], 264000);
        EXPECT_EQ(info[i]["textChunks"]["IARL"], "ACME Sound Archive");
        EXPECT_EQ(info[i]["textChunks"]["ICMT"],
            "Reel box damp; reel R042; source machine Zeva ZT-8 SN 10423; operator Jane Doe");
        EXPECT_EQ(info[i]["textChunks"]["ISFT"].get<std::string>().rfind("zeva-transfer ", 0), 0u);
    }
    EXPECT_EQ(references.size(), 3u) << "every file has its own originator reference";
    EXPECT_EQ(info[0]["bext"]["description"], "Kick, reel R042, tape track 3 of machine 1");
    EXPECT_EQ(info[1]["bext"]["description"], "OH L / OH R, reel R042, tape tracks 1+2 of machine 1");
    EXPECT_EQ(info[2]["bext"]["description"], "Reel R042, tape track 4 of machine 1");
    const std::string history = info[0]["bext"]["codingHistory"];
    const std::regex lines("A=PCM,F=48000,W=24,M=mono,T=Zeva ZT-8 SN 10423; reel R042; track 3\r\n"
                           "A=PCM,F=48000,W=24,M=mono,T=zeva-transfer [0-9.]+; card 1; machine 1; track 3\r\n");
    EXPECT_TRUE(std::regex_match(history, lines)) << history;
    ASSERT_EQ(info[1]["ixml"]["tracks"].size(), 2u);
    EXPECT_EQ(info[1]["ixml"]["tracks"][0]["name"], "OH L");
    EXPECT_EQ(info[1]["ixml"]["tracks"][1]["name"], "OH R");
    EXPECT_EQ(info[1]["ixml"]["tracks"][1]["channelIndex"], 2);
    EXPECT_EQ(info[0]["ixml"]["tracks"][0]["name"], "Kick");
    EXPECT_EQ(info[2]["ixml"]["tracks"][0]["name"], "Track 4");
    EXPECT_TRUE(info[3]["bext"].is_null());
    EXPECT_EQ(info[3]["textChunks"]["NAME"], "Live at Kew - Bass");
    EXPECT_EQ(info[3]["textChunks"]["AUTH"], "Jane Doe, ACME Sound Archive");

    // ffprobe, mediainfo, sndfile-info and libxml2.
    zevatest::AFields tags = zevatest::FfprobeTags(kick);
    EXPECT_EQ(tags["title"], "Live at Kew - Kick");
    EXPECT_EQ(tags["coding_history"], history);
    EXPECT_EQ(tags["originator_reference"], info[0]["bext"]["originatorReference"]);
    EXPECT_EQ(tags["encoded_by"], "ACME Sound Archive");
    EXPECT_EQ(tags["time_reference"], "264000");
    EXPECT_EQ(zevatest::FfprobeTags(pair)["originator_reference"], info[1]["bext"]["originatorReference"]);
    zevatest::AFields aiffTags = zevatest::FfprobeTags(aiff);
    EXPECT_EQ(aiffTags["title"], "Live at Kew - Bass");
    EXPECT_EQ(aiffTags["author"], "Jane Doe, ACME Sound Archive");
    EXPECT_NE(aiffTags["comment"].find("T=zeva-transfer "), std::string::npos) << aiffTags["comment"];
    zevatest::AFields general = zevatest::MediainfoGeneral(pair);
    EXPECT_EQ(general["Description"], "OH L / OH R, reel R042, tape tracks 1+2 of machine 1");
    EXPECT_EQ(general["extra/Producer_Reference"], info[1]["bext"]["originatorReference"]);
    EXPECT_NE(general["Encoded_Library_Settings"].find("M=stereo,T=Zeva ZT-8 SN 10423; reel R042; tracks 1+2 / "),
        std::string::npos)
        << general["Encoded_Library_Settings"];
    zevatest::AFields broadcast = zevatest::SndfileBroadcast(unnamed);
    EXPECT_EQ(broadcast["Origination ref"], info[2]["bext"]["originatorReference"]);
    EXPECT_EQ(broadcast["Description"], "Reel R042, tape track 4 of machine 1");
    EXPECT_NE(broadcast["Coding history"].find("T=Zeva ZT-8 SN 10423; reel R042; track 4\n"), std::string::npos)
        << broadcast["Coding history"];
    bool wellFormed = false;
    EXPECT_EQ(zevatest::IxmlXPath(pair, "string(/BWFXML/TRACK_LIST/TRACK[1]/NAME)", &wellFormed), "OH L");
    EXPECT_TRUE(wellFormed);
    EXPECT_EQ(zevatest::IxmlXPath(pair, "string(/BWFXML/TRACK_LIST/TRACK[2]/NAME)"), "OH R");
    EXPECT_EQ(zevatest::IxmlXPath(kick, "string(/BWFXML/SPEED/TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO)"), "264000");

    // A run without any of it writes its file as ever: no chunk between
    // ZvTc and the samples.
    const std::string plain = folder.Path("plain.wav");
    const AResult again
        = Tool({ "--from", "3=" + plain, "--auto", "--start", "00:00:05.50", "--end", "00:00:06.00", "--quiet" });
    ASSERT_EQ(again.status, 0) << again.output;
    const std::string bytes = zevatest::RiffChunk(plain, "data");
    EXPECT_EQ(bytes.size(), 24000u * 3);
    EXPECT_EQ(std::filesystem::file_size(plain), 312u + 24000 * 3);
    EXPECT_TRUE(zevatest::RiffChunk(plain, "bext").empty());
    EXPECT_TRUE(FileInfo({ plain })[0]["ixml"].is_null());
}

TEST_F(ADescribedTransfer, ExtensibleFilesFromSoxAndFfmpegPlaySampleExactWithBroadcastWaveOnly)
{
    // One second of 24-bit samples, rewritten by sox (at tape zero, it keeps
    // no ZvTc data) and by ffmpeg (with a time reference of 10 s).
    const std::string plain = folder.Path("plain24.wav");
    ASSERT_TRUE(WriteTestFile(plain, kSoundFileWav, 24, 1, 48000, at, 48000, 21));
    const std::string sox = folder.Path("sox24.wav");
    const std::string ffmpeg = folder.Path("ffmpeg24.wav");
    AResult made = Program({ "sox", "-D", plain, sox });
    ASSERT_EQ(made.status, 0) << made.output;
    made = Program({ "ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", plain, "-map_metadata", "-1",
        "-write_bext", "1", "-metadata", "time_reference=480000", "-c:a", "pcm_s24le", ffmpeg });
    ASSERT_EQ(made.status, 0) << made.output;
    for (const std::string& path : { sox, ffmpeg })
        ASSERT_EQ(zevatest::RiffChunk(path, "fmt ").substr(0, 2), std::string("\xfe\xff", 2)) << path << " is plain";

    // Without --bwf: refused, with the reason and the cure under the message.
    for (const std::string& path : { sox, ffmpeg }) {
        const AResult refused = Tool({ "--to", "3=" + path, "--auto", "--quiet" });
        EXPECT_EQ(refused.status, 1) << refused.output;
        EXPECT_NE(refused.output.find("File has bad format. (" + path
                      + ")\n  extensible WAV: convert it with `sox IN -t wavpcm OUT`, or give --bwf"),
            std::string::npos)
            << refused.output;
    }

    // With it: each on tape exactly where its plain twin would go.
    const AResult played = Tool({ "--to", "3=" + sox, "--to", "4=" + ffmpeg, "--auto", "--bwf", "--quiet" });
    ASSERT_EQ(played.status, 0) << played.output;
    EXPECT_NE(played.output.find("start 00:00:00.00 (sample 5760000), end 00:00:01.00, 48000 samples, 24-bit mono"),
        std::string::npos)
        << played.output;
    EXPECT_NE(played.output.find("start 00:00:10.00 (sample 6240000), end 00:00:11.00, 48000 samples, 24-bit mono"),
        std::string::npos)
        << played.output;
    const struct {
        int track;
        uint32_t placed;
    } tracks[] = { { 3, kTapeZeroSample }, { 4, kTapeZeroSample + 480000 } };
    for (const auto& t : tracks) {
        SCOPED_TRACE(t.track);
        AFileContents tape;
        ASSERT_TRUE(ReadTape(*card, folder, t.track, t.track, t.placed - 100, 48000 + 200, &tape));
        for (int32_t i = 0; i < tape.frames; ++i) {
            const int64_t k = int64_t(i) - 100;
            const uint32_t expected = k >= 0 && k < 48000 ? TestSample(21, 0, k) : 0;
            ASSERT_EQ(tape.samples[size_t(i)], expected) << "card position " << t.placed - 100 + uint32_t(i);
        }
    }
}

}  // namespace
