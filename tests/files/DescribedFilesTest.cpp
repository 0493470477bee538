// Files that tell about themselves: a WAV or AIFF file written with names and
// reel details, read back by our reader and by the programs an archive or a
// DAW uses (libsndfile, ffprobe, mediainfo, sndfile-info, xmllint on the
// iXML document); and files without any of it, which stay as they were.
#include "connect/files/SoundFile.h"
#include "tests/files/FileTestSupport.h"
#include "tests/support/OtherReaders.h"

#include <sndfile.h>

#include <gtest/gtest.h>

#include <regex>

namespace {

using zevatest::AFields;

constexpr int32_t kAt = static_cast<int32_t>(kTapeZeroSample) + 264000;  // 00:00:05.50 at 48 kHz

ATakeMetadata EveryValue(int16_t track, bool pair)
{
    ATakeMetadata meta;
    meta.reel = { "R042", "Live at Kew", "ACME Sound Archive", "Jane Doe", "Zeva ZT-8 SN 10423",
        "Reel box damp,\nbaked 2026-11-02", "GB", "ACM" };
    meta.names[0] = pair ? "OH \"L\" <&>" : "Kick";
    if (pair) meta.names[1] = "OH R \xc3\xa9";
    meta.card = 0;
    meta.machine = 0;
    meta.track = track;
    meta.program = "zeva-transfer 1.0.3";
    return meta;
}

// A 24-bit file of frames pattern frames at kAt, written as a recording is.
std::string Write(const ATempFolder& folder, const std::string& name, int16_t type, int16_t channels,
    const ATakeMetadata& meta, bool bwf, ABytes* data = nullptr, int32_t frames = 4801)
{
    const ASampleRateScope rate(48000);
    ABytes samples = PatternBytes(static_cast<size_t>(frames) * 3 * static_cast<size_t>(channels), 31);
    auto file = CreateSoundFile(type);
    file->SetPath(folder.Path(name));
    file->SetBits(24);
    file->SetChannels(channels);
    file->SetBroadcastWave(bwf);
    file->SetTakeMetadata(meta);
    EXPECT_EQ(file->Open(kOpenForWriting), 0);
    EXPECT_EQ(file->Write(samples.data(), static_cast<int32_t>(samples.size())), 1);
    file->AddFrames(frames);
    file->SetStartSample(kAt);
    EXPECT_EQ(file->Close(), 0);
    if (data) *data = samples;
    return folder.Path(name);
}

void RequireReaders()
{
    for (const char* program : { "ffprobe", "mediainfo", "sndfile-info", "xmllint", "sox" })
        ASSERT_TRUE(ProgramExists(program)) << program << " is not installed (scripts/deps.sh installs it)";
}

const char* const kSourceLine = "A=PCM,F=48000,W=24,M=mono,T=Zeva ZT-8 SN 10423; reel R042; track 3\r\n";
const char* const kTransferLine = "A=PCM,F=48000,W=24,M=mono,T=zeva-transfer 1.0.3; card 1; machine 1; track 3\r\n";
const char* const kComment
    = "Reel box damp,\nbaked 2026-11-02; reel R042; source machine Zeva ZT-8 SN 10423; operator Jane Doe";

TEST(ADescribedWavFile, ReadsTheSameInOurReaderLibsndfileFfprobeMediainfoSndfileInfoAndXmllint)
{
    RequireReaders();
    ATempFolder folder;
    ABytes data;
    const std::string mono = Write(folder, "R042_03_Kick.wav", kSoundFileWav, 1, EveryValue(2, false), false, &data);
    const std::string pair = Write(folder, "R042_01+02.wav", kSoundFileWav, 2, EveryValue(0, true), false);
    const std::string history = std::string(kSourceLine) + kTransferLine;
    const std::regex reference("GBACMZEVAC1M01T(03|01)[0-9]{6}[0-9]{9}");

    // Ours.
    std::string references[2];
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i ? pair : mono);
        auto file = CreateSoundFile(kSoundFileWav);
        file->SetPath(i ? pair : mono);
        ASSERT_EQ(file->Open(kOpenForReading), 0);
        EXPECT_EQ(file->GetStartSample(), kAt);
        const ABroadcastInfo& bext = file->GetBroadcastInfo();
        ASSERT_TRUE(bext.present);
        EXPECT_EQ(bext.version, 1);
        EXPECT_EQ(bext.originator, "ACME Sound Archive");
        EXPECT_TRUE(std::regex_match(bext.originatorReference, reference)) << bext.originatorReference;
        references[i] = bext.originatorReference;
        EXPECT_EQ(bext.timeReference, 264000u);
        const AIxmlInfo& ixml = file->GetDescriptiveInfo().ixml;
        ASSERT_TRUE(ixml.present);
        EXPECT_EQ(ixml.project, "Live at Kew");
        EXPECT_EQ(ixml.tape, "R042");
        EXPECT_EQ(ixml.note, "Reel box damp,\nbaked 2026-11-02");
        EXPECT_EQ(ixml.fileUid, bext.originatorReference);
        EXPECT_EQ(ixml.timestamp, 264000u);
        const ADescriptiveInfo& text = file->GetDescriptiveInfo();
        EXPECT_EQ(text.Text("IARL"), "ACME Sound Archive");
        EXPECT_EQ(text.Text("ICMT"), kComment);
        EXPECT_EQ(text.Text("ISFT"), "zeva-transfer 1.0.3");
        EXPECT_EQ(text.Text("ICRD"), bext.originationDate);
        if (i == 0) {
            EXPECT_EQ(bext.description, "Kick, reel R042, tape track 3 of machine 1");
            EXPECT_EQ(bext.codingHistory, history);
            ASSERT_EQ(ixml.tracks.size(), 1u);
            EXPECT_EQ(ixml.tracks[0].name, "Kick");
            EXPECT_EQ(ixml.tracks[0].channelIndex, 3);
            EXPECT_EQ(text.Text("INAM"), "Live at Kew - Kick");
            ABytes back(data.size());
            ASSERT_EQ(file->RewindToData(), 0);
            ASSERT_EQ(file->Read(back.data(), static_cast<int32_t>(back.size())), static_cast<int32_t>(back.size()));
            EXPECT_TRUE(back == data);
        } else {
            EXPECT_EQ(bext.description, "OH \"L\" <&> / OH R \xc3\xa9, reel R042, tape tracks 1+2 of machine 1");
            ASSERT_EQ(ixml.tracks.size(), 2u);
            EXPECT_EQ(ixml.tracks[0].name, "OH \"L\" <&>");
            EXPECT_EQ(ixml.tracks[1].name, "OH R \xc3\xa9");
            EXPECT_EQ(ixml.tracks[1].channelIndex, 2);
        }
    }
    EXPECT_NE(references[0], references[1]) << "every file has its own originator reference";

    // libsndfile.
    SF_INFO info {};
    SNDFILE* sf = sf_open(mono.c_str(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    SF_BROADCAST_INFO bext {};
    ASSERT_EQ(sf_command(sf, SFC_GET_BROADCAST_INFO, &bext, sizeof bext), SF_TRUE);
    EXPECT_EQ(std::string(bext.description, strnlen(bext.description, sizeof bext.description)),
        "Kick, reel R042, tape track 3 of machine 1");
    EXPECT_EQ(std::string(bext.originator, strnlen(bext.originator, sizeof bext.originator)), "ACME Sound Archive");
    EXPECT_EQ(std::string(bext.originator_reference, strnlen(bext.originator_reference, 32)), references[0]);
    EXPECT_EQ(std::string(bext.coding_history, bext.coding_history_size), history);
    EXPECT_EQ(info.frames, 4801);
    sf_close(sf);

    // ffprobe: the bext fields and the INFO texts.
    AFields tags = zevatest::FfprobeTags(mono);
    EXPECT_EQ(tags["title"], "Live at Kew - Kick");
    EXPECT_EQ(tags["IARL"], "ACME Sound Archive");
    EXPECT_EQ(tags["comment"], kComment);
    EXPECT_EQ(tags["encoder"], "zeva-transfer 1.0.3");
    EXPECT_EQ(tags["encoded_by"], "ACME Sound Archive");
    EXPECT_EQ(tags["originator_reference"], references[0]);
    EXPECT_EQ(tags["coding_history"], history);
    EXPECT_EQ(tags["time_reference"], "264000");
    EXPECT_EQ(tags["date"].size(), 10u) << tags["date"];

    // mediainfo.
    AFields general = zevatest::MediainfoGeneral(mono);
    EXPECT_EQ(general["Description"], "Kick, reel R042, tape track 3 of machine 1");
    EXPECT_EQ(general["Producer"], "ACME Sound Archive");
    EXPECT_EQ(general["extra/Producer_Reference"], references[0]);
    EXPECT_EQ(general["Encoded_Library_Settings"],
        "A=PCM,F=48000,W=24,M=mono,T=Zeva ZT-8 SN 10423; reel R042; track 3 / "
        "A=PCM,F=48000,W=24,M=mono,T=zeva-transfer 1.0.3; card 1; machine 1; track 3");
    EXPECT_EQ(general["Archival_Location"], "ACME Sound Archive");
    EXPECT_EQ(general["Title"], "Live at Kew - Kick");
    EXPECT_EQ(general["Encoded_Application"], "zeva-transfer 1.0.3");
    EXPECT_EQ(general["extra/bext_Version"], "1");

    // sndfile-info.
    AFields broadcast = zevatest::SndfileBroadcast(mono);
    EXPECT_EQ(broadcast["Description"], "Kick, reel R042, tape track 3 of machine 1");
    EXPECT_EQ(broadcast["Originator"], "ACME Sound Archive");
    EXPECT_EQ(broadcast["Origination ref"], references[0]);
    EXPECT_EQ(broadcast["BWF version"], "1");
    EXPECT_EQ(broadcast["Coding history"],
        "A=PCM,F=48000,W=24,M=mono,T=Zeva ZT-8 SN 10423; reel R042; track 3\n"
        "A=PCM,F=48000,W=24,M=mono,T=zeva-transfer 1.0.3; card 1; machine 1; track 3\n");

    // The iXML document, parsed by libxml2.
    bool wellFormed = false;
    EXPECT_EQ(zevatest::IxmlXPath(pair, "string(/BWFXML/TRACK_LIST/TRACK[1]/NAME)", &wellFormed), "OH \"L\" <&>");
    EXPECT_TRUE(wellFormed);
    EXPECT_EQ(zevatest::IxmlXPath(pair, "string(/BWFXML/TRACK_LIST/TRACK[2]/NAME)"), "OH R \xc3\xa9");
    EXPECT_EQ(zevatest::IxmlXPath(pair, "string(/BWFXML/TRACK_LIST/TRACK_COUNT)"), "2");
    EXPECT_EQ(zevatest::IxmlXPath(mono, "string(/BWFXML/TRACK_LIST/TRACK[1]/NAME)"), "Kick");
    EXPECT_EQ(zevatest::IxmlXPath(mono, "string(/BWFXML/TRACK_LIST/TRACK[1]/CHANNEL_INDEX)"), "3");
    EXPECT_EQ(zevatest::IxmlXPath(mono, "string(/BWFXML/PROJECT)"), "Live at Kew");
    EXPECT_EQ(zevatest::IxmlXPath(mono, "string(/BWFXML/TAPE)"), "R042");
    EXPECT_EQ(zevatest::IxmlXPath(mono, "string(/BWFXML/NOTE)"), "Reel box damp,\nbaked 2026-11-02");
    EXPECT_EQ(zevatest::IxmlXPath(mono, "string(/BWFXML/SPEED/TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO)"), "264000");
    EXPECT_EQ(zevatest::IxmlXPath(mono, "string(/BWFXML/SPEED/TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI)"), "0");
    EXPECT_EQ(zevatest::IxmlXPath(mono, "string(/BWFXML/SPEED/TIMESTAMP_SAMPLE_RATE)"), "48000");
    EXPECT_EQ(zevatest::IxmlXPath(mono, "string(/BWFXML/FILE_UID)"), references[0]);

    // sox still plays the samples as they are.
    const ARunResult raw = RunProgram({ "sox", "-D", mono, "-t", "raw", "-L", folder.Path("sox.raw") });
    ASSERT_EQ(raw.exitCode, 0) << raw.Output();
    EXPECT_TRUE(ReadFileBytes(folder.Path("sox.raw")) == data);
}

TEST(ADescribedAiffFile, CarriesNameAuthorAndAnnotationThatFfprobeReads)
{
    RequireReaders();
    ATempFolder folder;
    ABytes data;
    const std::string path = Write(folder, "R042_03_Kick.aif", kSoundFileAiff, 1, EveryValue(2, false), false, &data);
    const std::string annotation = std::string(kComment) + "\n"
        + "A=PCM,F=48000,W=24,M=mono,T=Zeva ZT-8 SN 10423; reel R042; track 3\n"
          "A=PCM,F=48000,W=24,M=mono,T=zeva-transfer 1.0.3; card 1; machine 1; track 3\n";

    auto file = CreateSoundFile(kSoundFileAiff);
    file->SetPath(path);
    ASSERT_EQ(file->Open(kOpenForReading), 0);
    EXPECT_EQ(file->GetStartSample(), kAt);
    const ADescriptiveInfo& text = file->GetDescriptiveInfo();
    EXPECT_EQ(text.Text("NAME"), "Live at Kew - Kick");
    EXPECT_EQ(text.Text("AUTH"), "Jane Doe, ACME Sound Archive");
    EXPECT_EQ(text.Text("ANNO"), annotation);
    EXPECT_FALSE(file->GetBroadcastInfo().present);
    ABytes back(data.size());
    ASSERT_EQ(file->RewindToData(), 0);
    ASSERT_EQ(file->Read(back.data(), static_cast<int32_t>(back.size())), static_cast<int32_t>(back.size()));
    EXPECT_TRUE(back == data);

    AFields tags = zevatest::FfprobeTags(path);
    EXPECT_EQ(tags["title"], "Live at Kew - Kick");
    EXPECT_EQ(tags["author"], "Jane Doe, ACME Sound Archive");
    EXPECT_EQ(tags["comment"], annotation);
    const ARunResult raw = RunProgram({ "sox", "-D", path, "-t", "raw", "-B", folder.Path("sox.raw") });
    ASSERT_EQ(raw.exitCode, 0) << raw.Output();
    EXPECT_TRUE(ReadFileBytes(folder.Path("sox.raw")) == data);
}

// Where a file was made is no value the user gave: without Broadcast Wave
// and without names or reel details every byte is as without any of it, in
// both formats; AIFF files are so with Broadcast Wave on too.
TEST(AnUndescribedFile, IsWrittenByteForByteAsBefore)
{
    ATempFolder folder;
    ATakeMetadata source;
    source.card = 0;
    source.machine = 3;
    source.track = 5;
    source.program = "zeva-transfer 1.0.3";
    for (int16_t type : { kSoundFileWav, kSoundFileAiff }) {
        SCOPED_TRACE(type);
        const ABytes plain = ReadFileBytes(Write(folder, "plain", type, 1, ATakeMetadata {}, false));
        EXPECT_EQ(plain.size(), (type == kSoundFileWav ? 312u : 326u) + 4801 * 3 + 1);
        EXPECT_TRUE(ReadFileBytes(Write(folder, "sourced", type, 1, source, false)) == plain);
        if (type == kSoundFileAiff) {
            EXPECT_TRUE(ReadFileBytes(Write(folder, "bwf", type, 1, source, true)) == plain);
        }
    }
}

// A recording primed anew (cut at its first sample) is a new recording: it
// gets a new originator reference, and the rewritten chunks keep their sizes.
TEST(ADescribedWavFile, APrimingCutMakesANewRecordingWithItsOwnReference)
{
    ATempFolder folder;
    const ASampleRateScope rate(48000);
    auto file = CreateSoundFile(kSoundFileWav);
    file->SetPath(folder.Path("primed.wav"));
    file->SetBits(16);
    file->SetTakeMetadata(EveryValue(2, false));
    ASSERT_EQ(file->Open(kOpenForWriting), 0);
    const std::string first = file->GetBroadcastInfo().originatorReference;
    const ABytes samples = PatternBytes(960, 4);
    ASSERT_EQ(file->Write(samples.data(), 960), 1);
    ASSERT_EQ(file->RewindToData(), 0);
    ASSERT_EQ(file->TruncateHere(), 0);
    ASSERT_EQ(file->Write(samples.data(), 480), 1);
    file->AddFrames(240);
    ASSERT_EQ(file->Close(), 0);
    auto back = CreateSoundFile(kSoundFileWav);
    back->SetPath(folder.Path("primed.wav"));
    ASSERT_EQ(back->Open(kOpenForReading), 0);
    EXPECT_EQ(back->GetFrames(), 240);
    EXPECT_NE(back->GetBroadcastInfo().originatorReference, first);
    EXPECT_EQ(back->GetDescriptiveInfo().ixml.fileUid, back->GetBroadcastInfo().originatorReference);
    EXPECT_EQ(back->GetDescriptiveInfo().ixml.tracks.size(), 1u);
}

}  // namespace
