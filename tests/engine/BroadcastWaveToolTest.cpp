// zeva-transfer --bwf on the virtual card: what it records carries its tape
// time as a Broadcast Wave time reference that other programs read, and a
// file another program made with a time reference goes onto the tape exactly
// there.

#include "tests/engine/CardSession.h"

#include <gtest/gtest.h>

namespace {

using namespace enginetest;

std::string FfprobeTimeReference(const std::string& path) {
    AResult r = Shell("ffprobe -v error -show_entries format_tags=time_reference -of default=nw=1:nk=1 " + Quote(path));
    while (!r.output.empty() && r.output.back() == '\n') r.output.pop_back();
    return r.output;
}

TEST(BroadcastWaveTool, RecordedFilesCarryTheirTapeTimeAndForeignFilesGoToTheirs) {
    zevatest::ACardOptions options;
    options.speed = 4;
    options.threaded = true;
    zevatest::ATestCard card(options);
    std::string why;
    ASSERT_TRUE(card.Start(&why)) << why;
    ATempFolder folder;

    const int32_t at = int32_t(ATapeTime(0, 0, 5, 0).ToSamplePosition(48000));
    const std::string source = folder.Path("source.wav");
    ASSERT_TRUE(WriteTestFile(source, kSoundFileWav, 24, 1, 48000, at, 96000, 3));
    ASSERT_EQ(card.Run({"load", source, "--machine", "1", "--track", "2", "--sample", std::to_string(at)}), 0);

    // Recorded with --bwf: 00:00:05.50 is 5.5 s after midnight, 264,000 samples.
    const std::string take = folder.Path("take.wav");
    const AResult r = Tool({"--from", "2=" + take, "--auto", "--start", "00:00:05.50", "--end", "00:00:06.00", "--bwf",
                            "--quiet"});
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
    const AResult made = Shell("ffmpeg -nostdin -loglevel error -y -i " + Quote(plain16) +
                               " -map_metadata -1 -write_bext 1 -metadata time_reference=960000 -c:a pcm_s16le " +
                               Quote(foreign));
    ASSERT_EQ(made.status, 0) << made.output;
    ASSERT_EQ(FfprobeTimeReference(foreign), "960000");
    const AResult played = Tool({"--to", "4=" + foreign, "--auto", "--bwf", "--quiet"});
    ASSERT_EQ(played.status, 0) << played.output;
    EXPECT_NE(played.output.find("start 00:00:20.00 (sample 6720000)"), std::string::npos) << played.output;

    // On tape exactly there: silence before, the file's samples from its
    // first to its last, silence after.
    const uint32_t placed = kTapeZeroSample + 960000;
    AFileContents tape;
    ASSERT_TRUE(ReadTape(card, folder, 4, 4, placed - 100, 48000 + 200, &tape));
    for (int32_t i = 0; i < tape.frames; ++i) {
        const int64_t k = int64_t(i) - 100;
        const uint32_t expected = k >= 0 && k < 48000 ? TestSample(7, 0, k) & 0xFFFF00u : 0;
        ASSERT_EQ(tape.samples[size_t(i)], expected) << "card position " << placed - 100 + uint32_t(i);
    }

    // Without --bwf the same file starts at tape zero, as it always did.
    const AResult zero = Tool({"--to", "4=" + foreign, "--rehearse", "--quiet", "--auto"});
    EXPECT_NE(zero.output.find("start 00:00:00.00 (sample 5760000)"), std::string::npos) << zero.output;
}

}  // namespace
