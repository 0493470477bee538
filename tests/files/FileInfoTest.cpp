// zeva-fileinfo run as a user runs it, and the SHA-256 it prints.
#include "connect/files/SampleRate.h"
#include "connect/files/SoundFile.h"
#include "tests/files/FileTestSupport.h"
#include "connect/record/Sha256.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// The --json output as a document; a parse failure is a failed test.
json Parsed(const std::string& output)
{
    json doc = json::parse(output, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << "not JSON:\n" << output;
    return doc;
}

std::string Hex(const std::string& text, size_t chunk)
{
    ASha256 hash;
    for (size_t at = 0; at < text.size(); at += chunk) hash.Update(text.data() + at, std::min(chunk, text.size() - at));
    return hash.Hex();
}

TEST(ASha256, KnownDigestsWhateverThePieces)
{
    struct ACase {
        std::string text;
        const char* digest;
    } cases[] = {
        { "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        { "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        { "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
        { std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0" },
    };
    for (const ACase& c : cases)
        for (size_t chunk : { size_t(1), size_t(63), size_t(64), size_t(65), size_t(1000), size_t(1) << 20 })
            EXPECT_EQ(Hex(c.text, chunk), c.digest) << c.text.size() << " bytes in pieces of " << chunk;
}

class AFileInfoTool : public ::testing::Test {
protected:
    // zeva-fileinfo with the arguments; what it prints and says together.
    ARunResult Run(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> command { ZEVA_FILEINFO };
        command.insert(command.end(), arguments.begin(), arguments.end());
        return zevatest::RunMerged(command);
    }
    // A stereo 24-bit WAV at 44.1 kHz starting at tape time 00:00:10.00.
    std::string MakeFile(const std::string& name, int16_t type, const ABytes& data, const std::string& comment)
    {
        const ASampleRateScope rate(44100);
        auto file = CreateSoundFile(type);
        file->SetPath(folder.Path(name));
        file->SetBits(24);
        file->SetChannels(2);
        EXPECT_EQ(file->Open(kOpenForWriting), 0);
        EXPECT_EQ(file->Write(data.data(), static_cast<int32_t>(data.size())), 1);
        file->SetStartTime(ATapeTime(0, 0, 10, 0));
        file->SetComment(comment);
        EXPECT_EQ(file->Close(), 0);
        return folder.Path(name);
    }
    ATempFolder folder;
};

TEST_F(AFileInfoTool, PrintsWhatTheSoundFileReadsAndTheHashOfTheStoredSampleBytes)
{
    ABytes data = PatternBytes(6 * 44100, 21);  // one second
    std::string wav = MakeFile("take.wav", kSoundFileWav, data, "Reel \"7\"\nside B");
    std::string aif = MakeFile("take.aif", kSoundFileAiff, data, "plain");

    // The digest must equal sha256sum's over the bytes as they sit in the file.
    const ABytes stored = ReadFileBytes(wav);
    ASSERT_GE(stored.size(), 312 + data.size());
    zevatest::ARunOptions hashed;
    hashed.input.assign(stored.begin() + 312, stored.begin() + 312 + static_cast<long>(data.size()));
    ARunResult reference = RunProgram({ "sha256sum" }, hashed);
    ASSERT_EQ(reference.exitCode, 0);
    std::string digest = reference.out.substr(0, 64);

    ARunResult listed = Run({ "--json", wav, aif });
    ASSERT_EQ(listed.exitCode, 0) << listed.out;
    const json files = Parsed(listed.out);
    ASSERT_TRUE(files.is_array() && files.size() == 2) << listed.out;
    for (const json& f : files) {
        EXPECT_EQ(f["channels"], 2);
        EXPECT_EQ(f["bits"], 24);
        EXPECT_EQ(f["bytesPerSample"], 3);
        EXPECT_EQ(f["sampleRate"], 44100);
        EXPECT_EQ(f["startSample"], 6201000);
        EXPECT_EQ(f["startTime"], "00:00:10.00");
        EXPECT_EQ(f["frames"], 44100);
        EXPECT_EQ(f["endTime"], "00:00:11.00");
        EXPECT_EQ(f["sha256"], digest);
        EXPECT_EQ(f["bext"], nullptr);
    }
    EXPECT_EQ(files[0]["type"], "WAV");
    EXPECT_EQ(files[0]["byteOrder"], "little-endian");
    EXPECT_EQ(files[0]["comment"], "Reel \"7\"\nside B");
    EXPECT_EQ(files[1]["type"], "AIFF");
    EXPECT_EQ(files[1]["byteOrder"], "big-endian");
    EXPECT_EQ(files[1]["comment"], "plain");

    // At the other tape rate the same start sample is another tape time.
    ARunResult text = Run({ "--rate", "48000", wav });
    ASSERT_EQ(text.exitCode, 0) << text.out;
    EXPECT_NE(text.out.find("Start time:       00:00:09.19"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("SHA-256:          " + digest), std::string::npos) << text.out;
    // A comment cannot put control characters on the user's terminal.
    EXPECT_NE(text.out.find("Comment:          Reel \"7\"\\x0aside B"), std::string::npos) << text.out;
}

// Whatever a comment or name holds, --json stays a document a JSON reader
// takes, with the text as the file has it (Latin-1 read as such).
TEST_F(AFileInfoTool, JsonIsValidWhateverTheTextsHold)
{
    struct ACase {
        const char* name;
        std::string comment;
        std::string expected;
    } cases[] = {
        { "latin1.wav", "Caf\xe9 \xbd", "Caf\u00e9 \u00bd" },
        { "controls.wav", std::string("bell\x07tab\tnul") + '\x01' + "\x7f",
            std::string("bell\x07tab\tnul") + '\x01' + "\x7f" },
        { "quotes.wav", "a \"b\" \\ c", "a \"b\" \\ c" },
        { "utf8 \xc3\xa9.wav", "\xe2\x82\xac 5", "\xe2\x82\xac 5" },
    };
    for (const ACase& c : cases) {
        const std::string wav = MakeFile(c.name, kSoundFileWav, PatternBytes(60), c.comment);
        ARunResult r = Run({ "--json", wav });
        ASSERT_EQ(r.exitCode, 0) << c.name << "\n" << r.out;
        const json files = Parsed(r.out);
        ASSERT_TRUE(files.is_array() && files.size() == 1) << r.out;
        EXPECT_EQ(files[0]["comment"], c.expected) << c.name;
        EXPECT_EQ(files[0]["file"], wav) << c.name;
    }
}

TEST_F(AFileInfoTool, RefusedFilesShowTheCodeAndMessageAndFailTheRun)
{
    ABytes data = PatternBytes(600);
    std::string good = MakeFile("good.wav", kSoundFileWav, data, "");
    ABytes broken = ReadFileBytes(good);
    broken[20] = 3;  // floating point
    WriteFileBytes(folder.Path("float.wav"), broken);

    ARunResult r = Run({ good, folder.Path("float.wav"), folder.Path("none.aif") });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("Frames:           100"), std::string::npos) << r.out;
    // The reason follows the code, from what the reader found.
    EXPECT_NE(r.out.find("float.wav: error 5: File has bad format.\n  'RIFF' container at 0, "), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\n  the 'fmt ' chunk gives format tag 3 (floating point): only PCM samples (tag 1) are "
                         "played\n"),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("none.aif: error 4: Couldn't open the file."), std::string::npos) << r.out;

    ARunResult refused = Run({ "--json", folder.Path("float.wav") });
    EXPECT_EQ(refused.exitCode, 1);
    const json files = Parsed(refused.out);
    ASSERT_TRUE(files.is_array() && files.size() == 1) << refused.out;
    EXPECT_EQ(files[0]["error"], 5);
    EXPECT_EQ(files[0]["message"], "File has bad format.");
    ASSERT_TRUE(files[0]["log"].is_array()) << refused.out;
    EXPECT_EQ(files[0]["log"].back(),
        "the 'fmt ' chunk gives format tag 3 (floating point): only PCM samples (tag 1) "
        "are played");

    // Damage that is not a format: the sample data chunk cut off in its header.
    const ABytes whole = ReadFileBytes(good);
    const ABytes cut(whole.begin(), whole.begin() + 307);
    WriteFileBytes(folder.Path("cut.wav"), cut);
    ARunResult cutShort = Run({ folder.Path("cut.wav") });
    EXPECT_EQ(cutShort.exitCode, 1);
    EXPECT_NE(cutShort.out.find("cut.wav: error 5: File has bad format.\n"), std::string::npos) << cutShort.out;
    EXPECT_NE(cutShort.out.find("  no 'data' chunk found: the chunk header at 304 is cut short by the end of the "
                                "file at 307\n"),
        std::string::npos)
        << cutShort.out;
}

// Errors go to standard error, so the output holds the reports of the files
// that opened and nothing else: a script reads them, a person still sees why
// the others were refused. The same for --repair.
TEST_F(AFileInfoTool, RefusalsGoToStandardErrorAndReportsToTheOutput)
{
    const std::string good = MakeFile("good.wav", kSoundFileWav, PatternBytes(600), "");
    const std::string none = folder.Path("none.wav");
    const ARunResult shown = RunProgram({ ZEVA_FILEINFO, none, good, none });
    EXPECT_EQ(shown.exitCode, 1) << shown.Output();
    EXPECT_EQ(shown.err, none + ": error 4: Couldn't open the file.\n" + none + ": error 4: Couldn't open the file.\n");
    EXPECT_EQ(shown.out.rfind("File:             " + good + "\n", 0), 0u) << shown.out;
    EXPECT_EQ(shown.out.find("error"), std::string::npos) << shown.out;
    EXPECT_EQ(shown.out.find("\n\n"), std::string::npos) << "a blank line without a report after it:\n" << shown.out;

    const ARunResult repaired = RunProgram({ ZEVA_FILEINFO, "--repair", none, good });
    EXPECT_EQ(repaired.exitCode, 1) << repaired.Output();
    EXPECT_EQ(repaired.out, good + ": nothing to repair: the file is complete, 100 frames.\n");
    EXPECT_NE(repaired.err.find(none + ": not repaired: "), std::string::npos) << repaired.err;

    // With --json every file is in the one document on the output.
    const ARunResult listed = RunProgram({ ZEVA_FILEINFO, "--json", none, good });
    EXPECT_EQ(listed.exitCode, 1);
    EXPECT_EQ(listed.err, "");
    EXPECT_EQ(Parsed(listed.out).size(), 2u) << listed.out;
}

// A file with bext data but no ZvTc chunk, as a DAW exports it: its time
// reference is shown always, and places it only with --bwf.
TEST_F(AFileInfoTool, ShowsBroadcastWaveFieldsAndPlacesByThemWithBwf)
{
    std::string wav = MakeFile("take.wav", kSoundFileWav, PatternBytes(600), "");
    ABytes bytes = ReadFileBytes(wav);
    bytes[36] = 'J';  // the ZvTc chunk becomes one nobody knows: "JvTc"
    ABroadcastInfo info;
    info.description = "Mix \"A\"";
    info.originator = "Some DAW";
    info.timeReference = 441000;  // ten seconds at 44.1 kHz
    info.codingHistory = "A=PCM,F=44100\r\n";
    ABytes body = EncodeBext(info);
    AByteBuilder chunk(true);
    chunk.Id("bext").U32(static_cast<uint32_t>(body.size())).Raw(body).Zeros(body.size() & 1);
    bytes.insert(bytes.begin() + 12, chunk.bytes.begin(), chunk.bytes.end());
    WriteFileBytes(wav, bytes);

    ARunResult text = Run({ wav });
    ASSERT_EQ(text.exitCode, 0) << text.out;
    for (const char* expected : { "Start time:       00:00:00.00", "  Originator:     Some DAW",
             "  Time reference: 441000 (tape time 00:00:10.00)", "  Coding history: A=PCM,F=44100\\x0d\\x0a" })
        EXPECT_NE(text.out.find(expected), std::string::npos) << expected << " in\n" << text.out;
    ARunResult placed = Run({ "--bwf", "--json", wav });
    ASSERT_EQ(placed.exitCode, 0) << placed.out;
    const json files = Parsed(placed.out);
    ASSERT_TRUE(files.is_array() && files.size() == 1) << placed.out;
    EXPECT_EQ(files[0]["startTime"], "00:00:10.00");
    EXPECT_EQ(files[0]["bext"]["timeReference"], 441000);
    EXPECT_EQ(files[0]["bext"]["description"], "Mix \"A\"");
    EXPECT_EQ(files[0]["bext"]["originator"], "Some DAW");

    info.timeReference = 1ull << 33;
    body = EncodeBext(info);
    std::copy(body.begin(), body.end(), bytes.begin() + 20);
    WriteFileBytes(wav, bytes);
    ARunResult refused = Run({ "--bwf", wav });
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.out.find("error 5: File has bad format. (its Broadcast Wave time reference 8589934592 lies"),
        std::string::npos)
        << refused.out;
}

// A take recorded with names and reel details: its iXML and text chunks in
// both forms of the output.
TEST_F(AFileInfoTool, ShowsTheIxmlAndTextChunksOfADescribedTake)
{
    ATakeMetadata meta;
    meta.names[0] = "OH \"L\"";
    meta.names[1] = "OH R";
    meta.reel.reel = "R042";
    meta.reel.title = "Live at Kew";
    meta.reel.note = "two\nlines";
    meta.reel.operatorName = "Jane Doe";
    meta.track = 0;
    meta.program = "zeva-transfer 1.0.3";
    std::string files[2];
    for (int16_t type : { kSoundFileWav, kSoundFileAiff }) {
        const ASampleRateScope rate(44100);
        auto file = CreateSoundFile(type);
        files[type] = folder.Path(type == kSoundFileWav ? "take.wav" : "take.aif");
        file->SetPath(files[type]);
        file->SetBits(16);
        file->SetChannels(2);
        file->SetTakeMetadata(meta);
        ASSERT_EQ(file->Open(kOpenForWriting), 0);
        file->SetStartTime(ATapeTime(0, 0, 10, 0));
        ASSERT_EQ(file->Close(), 0);
    }

    ARunResult text = Run({ files[0], files[1] });
    ASSERT_EQ(text.exitCode, 0) << text.out;
    for (const char* expected : { "iXML:             version 1.61\n", "  Project:        Live at Kew\n",
             "  Tape:           R042\n", "  Note:           two\\x0alines\n", "  Time stamp:     441000 at 44100\n",
             "  Channel 1:      OH \"L\" (track 1)\n", "  Channel 2:      OH R (track 2)\n", "LIST INFO:\n",
             "  INAM:           Live at Kew - OH \"L\" / OH R\n", "  ISFT:           zeva-transfer 1.0.3\n",
             "Text chunks:\n", "  AUTH:           Jane Doe\n" })
        EXPECT_NE(text.out.find(expected), std::string::npos) << expected << " in\n" << text.out;

    ARunResult doc = Run({ "--json", files[0], files[1] });
    ASSERT_EQ(doc.exitCode, 0) << doc.out;
    const json parsed = Parsed(doc.out);
    ASSERT_TRUE(parsed.is_array() && parsed.size() == 2) << doc.out;
    const json& ixml = parsed[0]["ixml"];
    EXPECT_EQ(ixml["project"], "Live at Kew");
    EXPECT_EQ(ixml["note"], "two\nlines");
    EXPECT_EQ(ixml["timestamp"], 441000);
    ASSERT_EQ(ixml["tracks"].size(), 2u);
    EXPECT_EQ(ixml["tracks"][0]["name"], "OH \"L\"");
    EXPECT_EQ(ixml["tracks"][1]["channelIndex"], 2);
    EXPECT_EQ(parsed[0]["textChunks"]["ICMT"], "two\nlines; reel R042; operator Jane Doe");
    EXPECT_EQ(parsed[0]["bext"]["description"], "OH \"L\" / OH R, reel R042, tape tracks 1+2");
    EXPECT_TRUE(parsed[1]["ixml"].is_null());
    EXPECT_TRUE(parsed[1]["bext"].is_null());
    EXPECT_EQ(parsed[1]["textChunks"]["NAME"], "Live at Kew - OH \"L\" / OH R");
}

// An extensible WAV file of PCM: refused with the cure on the line under the
// error, opened as its plain twin with --bwf.
TEST_F(AFileInfoTool, AnExtensibleFileSaysHowItPlaysAndOpensWithBwf)
{
    const std::string path = folder.Path("sox24.wav");
    const ARunResult made = zevatest::RunMerged(
        { "sox", "-n", "-r", "48000", "-b", "24", "-c", "2", path, "synth", "0.01", "sine", "440" });
    ASSERT_EQ(made.exitCode, 0) << made.Output();
    const char* hint = "extensible WAV: convert it with `sox IN -t wavpcm OUT`, or give --bwf";
    ARunResult refused = Run({ path });
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(
        refused.out.find("sox24.wav: error 5: File has bad format.\n  " + std::string(hint) + "\n"), std::string::npos)
        << refused.out;
    ARunResult refusedJson = Run({ "--json", path });
    EXPECT_EQ(Parsed(refusedJson.out)[0]["hint"], hint);
    ARunResult opened = Run({ "--bwf", "--json", path });
    ASSERT_EQ(opened.exitCode, 0) << opened.out;
    const json files = Parsed(opened.out);
    EXPECT_EQ(files[0]["channels"], 2);
    EXPECT_EQ(files[0]["bits"], 24);
    EXPECT_EQ(files[0]["frames"], 480);
}

TEST_F(AFileInfoTool, RepairSaysWhatItDidAndTheFileThenReads)
{
    // A recording whose program died before it could write any size.
    const ABytes data = PatternBytes(6 * 1000 + 4, 8);  // 1,000 stereo 24-bit frames and part of one more
    {
        auto file = CreateSoundFile(kSoundFileWav);
        file->SetPath(folder.Path("died.wav"));
        file->SetBits(24);
        file->SetChannels(2);
        ASSERT_EQ(file->Open(kOpenForWriting), 0);
        ASSERT_EQ(file->Write(data.data(), static_cast<int32_t>(data.size())), 1);
    }
    const std::string good = MakeFile("good.wav", kSoundFileWav, PatternBytes(600), "");
    ARunResult r = Run({ "--repair", folder.Path("died.wav"), good });
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("died.wav: repaired: 1000 frames (the header said 0); 4 bytes of an unfinished last "
                         "frame cut off."),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("good.wav: nothing to repair: the file is complete, 100 frames."), std::string::npos) << r.out;
    ARunResult after = Run({ folder.Path("died.wav") });
    EXPECT_EQ(after.exitCode, 0) << after.out;
    EXPECT_NE(after.out.find("Frames:           1000"), std::string::npos) << after.out;

    ARunResult refused = Run({ "--repair", folder.Path("none.wav") });
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.out.find("none.wav: not repaired: the file cannot be opened for writing, or a program is "
                               "still recording into it."),
        std::string::npos)
        << refused.out;
}

TEST_F(AFileInfoTool, UsageErrorsExitWith2)
{
    const std::vector<std::vector<std::string>> usages = { {}, { "--rate", "96000", "x.wav" }, { "--rate" },
        { "--bogus", "x.wav" }, { "--repair", "--json", "x.wav" } };
    for (const std::vector<std::string>& arguments : usages) {
        const ARunResult usage = Run(arguments);
        EXPECT_EQ(usage.exitCode, 2) << usage.out;
    }
    EXPECT_EQ(Run({ "--help" }).exitCode, 0);
}

}  // namespace
