// zeva-transfer as a user runs it: its command line, its errors and exit
// status, and one transfer on the virtual card.

#include "tests/engine/CardSession.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>

namespace {

using namespace enginetest;

TEST(TransferTool, HelpAndCommandLineErrors) {
    const AResult help = Tool({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("Usage: zeva-transfer"), std::string::npos);

    const std::vector<std::vector<std::string>> wrong = {
        {},
        {"--to"},
        {"--to", "9=a.wav"},
        {"--to", "0=a.wav"},
        {"--from", "2+3=a.wav"},
        {"--from", "1+3=a.wav"},
        {"--from", "1="},
        {"--from", "a.wav"},
        {"--to", "1=a.wav", "--rate", "32000"},
        {"--to", "1=a.wav", "--bits", "20"},
        {"--to", "1=a.wav", "--start", "25:00:00.00"},
        {"--to", "1=a.wav", "--machine", "17"},
        {"--to", "1=a.wav", "--timeout", "-1"},
        {"--to", "1=a.wav", "--bogus"},
    };
    for (const auto& args : wrong) {
        const AResult r = Tool(args);
        std::string line;
        for (const auto& a : args) line += a + " ";
        EXPECT_EQ(r.status, 2) << line << "\n" << r.output;
        EXPECT_NE(r.output.find("zeva-transfer: "), std::string::npos) << line;
    }
}

TEST(TransferTool, WithoutACardItSaysSo) {
    ATempFolder folder;
    const std::string empty = folder.Path("runtime");
    ::mkdir(empty.c_str(), 0700);
    const AResult r = Tool({"--from", "1=" + folder.Path("x.wav"), "--start", "00:00:01.00", "--end", "00:00:02.00"},
                           "ZEVACARD_RUNTIME_DIR=" + Quote(empty));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("The system has no Wave devices"), std::string::npos) << r.output;
}

TEST(TransferTool, RecordsFromTapeAndRefusesBadFiles) {
    zevatest::ACardOptions options;
    options.speed = 4;
    options.threaded = true;
    zevatest::ATestCard card(options);
    std::string why;
    ASSERT_TRUE(card.Start(&why)) << why;
    ATempFolder folder;

    // Something on tape at 00:00:05.00 on track 2.
    const int32_t at = int32_t(ATapeTime(0, 0, 5, 0).ToSamplePosition(48000));
    const std::string source = folder.Path("source.wav");
    ASSERT_TRUE(WriteTestFile(source, kSoundFileWav, 24, 1, 48000, at, 96000, 3));
    ASSERT_EQ(card.Run({"load", source, "--machine", "1", "--track", "2", "--sample", std::to_string(at)}), 0);

    const std::string copy = folder.Path("copy.aiff");
    const AResult r = Tool({"--from", "2=" + copy, "--auto", "--start", "00:00:05.50", "--end", "00:00:06.50",
                            "--bits", "16", "--quiet"});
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
    const AResult again = Tool({"--from", "2=" + copy, "--start", "00:00:05.50", "--end", "00:00:06.50"});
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
        {{"--to", "3=" + stereo}, "takes a mono file"},
        {{"--to", "3+4=" + source}, "takes a stereo file"},
        {{"--to", "1=" + junk}, "File has bad format."},
        {{"--to", "1=" + folder.Path("missing.wav")}, "Couldn't open the file."},
        {{"--from", "1=" + folder.Path("a.wav"), "--from", "2=" + folder.Path("a.wav"), "--start", "00:00:01.00",
          "--end", "00:00:02.00"},
         "A file used for writing must be opened by only one track."},
        {{"--from", "1=" + folder.Path("b.wav")}, "Give the transfer range"},
        {{"--to", "1=" + source, "--start", "00:00:09.00", "--end", "00:00:08.00"}, "must lie after its start"},
    };
    for (const auto& c : refused) {
        const AResult bad = Tool(c.args);
        EXPECT_EQ(bad.status, 1) << c.says << "\n" << bad.output;
        EXPECT_NE(bad.output.find(c.says), std::string::npos) << bad.output;
    }
}

}  // namespace
