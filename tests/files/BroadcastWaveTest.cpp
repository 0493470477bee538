// Broadcast Wave: the bext chunk we write as other programs read it (libsndfile,
// ffprobe), the layout around it, and foreign files placed by their time
// reference only when asked for.
#include "connect/files/SampleRate.h"
#include "connect/files/SoundFile.h"
#include "tests/files/FileTestSupport.h"
#include "tests/support/OtherReaders.h"

#include <sndfile.h>

#include <gtest/gtest.h>

namespace {

constexpr int32_t kTenSeconds = 480000;  // at 48 kHz

// A mono 24-bit WAV at 48 kHz of frames pattern frames starting at start.
std::string WriteOurs(const ATempFolder& folder, const std::string& name, int16_t type, bool bwf, int32_t start,
    int32_t frames, ABytes* data = nullptr)
{
    const ASampleRateScope rate(48000);
    ABytes samples = PatternBytes(static_cast<size_t>(frames) * 3, 21);
    auto file = CreateSoundFile(type);
    file->SetPath(folder.Path(name));
    file->SetBits(24);
    file->SetBroadcastWave(bwf);
    ATakeMetadata meta;
    meta.card = 0;
    meta.machine = 0;
    meta.track = 2;
    file->SetTakeMetadata(meta);
    EXPECT_EQ(file->Open(kOpenForWriting), 0);
    EXPECT_EQ(file->Write(samples.data(), static_cast<int32_t>(samples.size())), 1);
    file->SetStartSample(start);
    file->SetComment("take 1");
    EXPECT_EQ(file->Close(), 0);
    if (data) *data = samples;
    return folder.Path(name);
}

std::string Ffprobe(const std::string& tag, const std::string& path)
{
    ARunResult r = zevatest::RunMerged(
        { "ffprobe", "-v", "error", "-show_entries", "format_tags=" + tag, "-of", "default=nw=1:nk=1", path });
    while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == '\r')) r.out.pop_back();
    return r.out;
}

TEST(BroadcastWave, WrittenChunkReadsTheSameInLibsndfileFfprobeAndOurReader)
{
    ATempFolder folder;
    ABytes data;
    // Tape time 00:00:10.00 is ten seconds after midnight in a DAW.
    const std::string path = WriteOurs(
        folder, "bwf.wav", kSoundFileWav, true, static_cast<int32_t>(kTapeZeroSample) + kTenSeconds, 4801, &data);

    // The ZvTc chunk stays where it always is; bext follows it, then the
    // other descriptive chunks, then data.
    ABytes bytes = ReadFileBytes(path);
    ASSERT_GE(bytes.size(), 312u);
    EXPECT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 40), "ZvTc");
    EXPECT_EQ(std::string(bytes.begin() + 304, bytes.begin() + 308), "bext");
    const uint32_t bextSize = bytes[308] | (bytes[309] << 8) | (bytes[310] << 16) | (bytes[311] << 24);
    // The source tape, then this transfer.
    const std::string history = "A=PCM,F=48000,W=24,M=mono,T=track 3\r\n"
                                "A=PCM,F=48000,W=24,M=mono,T=Zeva Connect; card 1; machine 1; track 3\r\n";
    EXPECT_EQ(bextSize, 602 + history.size());
    std::vector<std::string> order;
    size_t dataAt = 304;
    for (size_t at = 304; at + 8 <= bytes.size();) {
        order.emplace_back(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at) + 4);
        const uint32_t size = bytes[at + 4] | (bytes[at + 5] << 8) | (bytes[at + 6] << 16) | (bytes[at + 7] << 24);
        if (order.back() == "data") {
            dataAt = at;
            break;
        }
        at += 8 + size + (size & 1);
    }
    EXPECT_EQ(order, (std::vector<std::string> { "bext", "LIST", "iXML", "data" }));
    EXPECT_EQ(bytes.size(), dataAt + 8 + data.size() + (data.size() & 1));

    SF_INFO info {};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    SF_BROADCAST_INFO bext {};
    ASSERT_EQ(sf_command(sf, SFC_GET_BROADCAST_INFO, &bext, sizeof bext), SF_TRUE);
    EXPECT_EQ(bext.time_reference_low, static_cast<uint32_t>(kTenSeconds));
    EXPECT_EQ(bext.time_reference_high, 0u);
    EXPECT_EQ(bext.version, 1);
    EXPECT_EQ(std::string(bext.originator, strnlen(bext.originator, sizeof bext.originator)), "Zeva Connect");
    EXPECT_EQ(
        std::string(bext.description, strnlen(bext.description, sizeof bext.description)), "Tape track 3 of machine 1");
    EXPECT_EQ(std::string(bext.coding_history, bext.coding_history_size), history);
    EXPECT_EQ(info.frames, 4801);
    sf_close(sf);

    EXPECT_EQ(Ffprobe("time_reference", path), std::to_string(kTenSeconds));
    EXPECT_EQ(Ffprobe("encoded_by", path), "Zeva Connect");

    for (bool bwf : { false, true }) {
        auto file = CreateSoundFile(kSoundFileWav);
        file->SetPath(path);
        file->SetBroadcastWave(bwf);
        ASSERT_EQ(file->Open(kOpenForReading), 0);
        EXPECT_EQ(file->GetStartSample(), static_cast<int32_t>(kTapeZeroSample) + kTenSeconds);
        EXPECT_EQ(file->GetComment(), "take 1");
        EXPECT_EQ(file->GetFrames(), 4801);
        const ABroadcastInfo& read = file->GetBroadcastInfo();
        EXPECT_TRUE(read.present);
        EXPECT_EQ(read.timeReference, static_cast<uint64_t>(kTenSeconds));
        EXPECT_EQ(read.originationDate.size(), 10u);
        EXPECT_EQ(read.originationTime.size(), 8u);
        EXPECT_EQ(read.codingHistory, history);
        ABytes back(data.size());
        ASSERT_EQ(file->RewindToData(), 0);
        ASSERT_EQ(file->Read(back.data(), static_cast<int32_t>(back.size())), static_cast<int32_t>(back.size()));
        EXPECT_TRUE(back == data);
    }
}

TEST(BroadcastWave, OffOrOnAnAiffFileTheBytesAreTodays)
{
    ATempFolder folder;
    const int32_t start = static_cast<int32_t>(kTapeZeroSample) + kTenSeconds;
    EXPECT_TRUE(ReadFileBytes(WriteOurs(folder, "a.aif", kSoundFileAiff, true, start, 101))
        == ReadFileBytes(WriteOurs(folder, "b.aif", kSoundFileAiff, false, start, 101)));
    ABytes plain = ReadFileBytes(WriteOurs(folder, "plain.wav", kSoundFileWav, false, start, 101));
    EXPECT_EQ(plain.size(), 312u + 303 + 1);
    EXPECT_EQ(std::string(plain.begin() + 304, plain.begin() + 308), "data");
}

// A recording whose program never closes it: the file thread's header
// updates keep its time reference with its start, as they keep ZvTc.
TEST(BroadcastWave, HeaderUpdatesWhileRecordingKeepTheTimeReference)
{
    ATempFolder folder;
    const ASampleRateScope rate(48000);
    auto file = CreateSoundFile(kSoundFileWav);
    file->SetPath(folder.Path("open.wav"));
    file->SetBits(16);
    file->SetBroadcastWave(true);
    ASSERT_EQ(file->Open(kOpenForWriting), 0);
    ABytes samples = PatternBytes(9600, 4);
    ASSERT_EQ(file->Write(samples.data(), static_cast<int32_t>(samples.size())), 1);
    file->AddFrames(4800);
    file->SetStartSample(static_cast<int32_t>(kTapeZeroSample) + 3 * kTenSeconds);
    ASSERT_EQ(file->UpdateHeader(true), 0);

    SF_INFO info {};
    SNDFILE* sf = sf_open(folder.Path("open.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    SF_BROADCAST_INFO bext {};
    ASSERT_EQ(sf_command(sf, SFC_GET_BROADCAST_INFO, &bext, sizeof bext), SF_TRUE);
    EXPECT_EQ(bext.time_reference_low, static_cast<uint32_t>(3 * kTenSeconds));
    EXPECT_EQ(info.frames, 4800);
    sf_close(sf);
    // The iXML time stamp too, as libxml2 reads it.
    bool wellFormed = false;
    EXPECT_EQ(zevatest::IxmlXPath(
                  folder.Path("open.wav"), "string(/BWFXML/SPEED/TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO)", &wellFormed),
        std::to_string(3 * kTenSeconds));
    EXPECT_TRUE(wellFormed);
    EXPECT_EQ(file->Close(), 0);
}

// A recording settled between transfers is on disk exactly what finishing
// it leaves, whatever its layout (an odd length needs its pad byte).
TEST(BroadcastWave, ASettledRecordingIsTheFinishedFile)
{
    struct ACase {
        int16_t type;
        int16_t bits;
        int16_t channels;
        int32_t frames;
        bool bwf;
        bool described = false;  // names and reel details given
    } const cases[] = {
        { kSoundFileWav, 24, 1, 4801, true },
        { kSoundFileWav, 24, 1, 4801, false },
        { kSoundFileWav, 16, 2, 100, true },
        { kSoundFileWav, 24, 1, 4801, false, true },
        { kSoundFileAiff, 24, 1, 4801, false },
        { kSoundFileAiff, 16, 1, 0, false },
        { kSoundFileAiff, 24, 2, 4801, false, true },
    };
    ATakeMetadata described;
    described.names[0] = "Kick";
    described.reel.reel = "R042";
    described.reel.note = "odd";  // "reel R042; odd" is of odd length: a padded chunk
    described.track = 2;
    ATempFolder folder;
    const ASampleRateScope rate(48000);
    for (const ACase& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.bits) + "/" + std::to_string(c.channels) + "/"
            + std::to_string(c.frames) + (c.bwf ? "/bwf" : "") + (c.described ? "/described" : ""));
        const std::string path = folder.Path("settle");
        auto file = CreateSoundFile(c.type);
        file->SetPath(path);
        file->SetBits(c.bits);
        file->SetChannels(c.channels);
        file->SetBroadcastWave(c.bwf);
        if (c.described) file->SetTakeMetadata(described);
        ASSERT_EQ(file->Open(kOpenForWriting), 0);
        ABytes samples = PatternBytes(static_cast<size_t>(c.frames) * c.channels * ((c.bits + 7) / 8), 8);
        ASSERT_EQ(file->Write(samples.data(), static_cast<int32_t>(samples.size())), 1);
        file->AddFrames(c.frames);
        file->SetStartSample(static_cast<int32_t>(kTapeZeroSample) + kTenSeconds);
        file->SetComment("settled");
        ASSERT_EQ(file->Settle(), 0);
        const ABytes settled = ReadFileBytes(path);
        ASSERT_EQ(file->Close(), 0);
        EXPECT_TRUE(settled == ReadFileBytes(path))
            << settled.size() << " bytes settled, " << ReadFileBytes(path).size() << " finished";
    }
}

// A start before tape zero is that long before midnight, as a DAW's
// time-of-day timeline has it.
TEST(BroadcastWave, TimeReferenceAndCardPosition)
{
    EXPECT_EQ(TimeReferenceOf(kTapeZeroSample, 48000), 0u);
    EXPECT_EQ(TimeReferenceOf(kTapeZeroSample + 441, 44100), 441u);
    EXPECT_EQ(TimeReferenceOf(kTapeZeroSample - 48000, 48000), 86399ull * 48000);
    uint32_t start = 0;
    ASSERT_TRUE(CardPositionOf(0, start));
    EXPECT_EQ(start, kTapeZeroSample);
    ASSERT_TRUE(CardPositionOf(UINT32_MAX - kTapeZeroSample, start));
    EXPECT_EQ(start, UINT32_MAX);
    EXPECT_FALSE(CardPositionOf(UINT32_MAX - kTapeZeroSample + 1, start));
    EXPECT_FALSE(CardPositionOf(1ull << 40, start));
}

struct AForeignBext {
    const char* name;
    std::string reference;  // ffmpeg's time_reference tag
    bool zvtc;              // our ZvTc chunk added too
    bool bwf;               // placement by bext asked for
    int16_t code;
    uint32_t start;
};

// Files ffmpeg makes with a bext time reference.
TEST(BroadcastWave, ForeignFilesArePlacedByTheirTimeReferenceOnlyWhenAskedFor)
{
    ATempFolder folder;
    WriteFileBytes(folder.Path("src.raw"), PatternBytes(4800 * 2, 5));
    const AForeignBext cases[] = {
        { "placed", "480000", false, true, 0, kTapeZeroSample + 480000 },
        { "not asked: tape zero as ever", "480000", false, false, 0, kTapeZeroSample },
        { "an hour in", "172800000", false, true, 0, kTapeZeroSample + 172800000u },
        { "last card position", std::to_string(UINT32_MAX - kTapeZeroSample), false, true, 0, UINT32_MAX },
        { "one past the card", std::to_string(uint64_t(UINT32_MAX) - kTapeZeroSample + 1), false, true, 5, 0 },
        { "beyond 32 bits", "8589934592", false, true, 5, 0 },
        { "beyond 32 bits, not asked", "8589934592", false, false, 0, kTapeZeroSample },
        { "ZvTc wins", "480000", true, true, 0, 6000000 },
    };
    for (const AForeignBext& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.Path("ff.wav");
        const ARunResult made = RunProgram({ "ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "s16le", "-ar",
            "48000", "-ac", "1", "-i", folder.Path("src.raw"), "-write_bext", "1", "-metadata",
            std::string("time_reference=") + c.reference, "-c:a", "pcm_s16le", path });
        ASSERT_EQ(made.exitCode, 0) << made.Output();
        if (c.zvtc) {
            // Our chunk in front of the others, as a program that keeps
            // unknown chunks would leave it.
            ABytes bytes = ReadFileBytes(path);
            AByteBuilder zvtc(true);
            zvtc.Id("ZvTc").U32(260).U32(6000000).Text("", 256);
            bytes.insert(bytes.begin() + 12, zvtc.bytes.begin(), zvtc.bytes.end());
            WriteFileBytes(path, bytes);
        }
        auto file = CreateSoundFile(kSoundFileWav);
        file->SetPath(path);
        file->SetBroadcastWave(c.bwf);
        ASSERT_EQ(file->Open(kOpenForReading), c.code);
        if (c.code != 0) {
            EXPECT_NE(file->GetOpenProblem().find("time reference " + c.reference), std::string::npos)
                << file->GetOpenProblem();
            continue;
        }
        EXPECT_EQ(static_cast<uint32_t>(file->GetStartSample()), c.start);
        EXPECT_EQ(file->GetBroadcastInfo().timeReference, std::stoull(c.reference));
        EXPECT_EQ(file->GetFrames(), 4800);
    }
}

TEST(BroadcastWave, ShortChunkIsRefusedOnlyWhenItWouldPlaceTheFile)
{
    ATempFolder folder;
    AByteBuilder b(true);
    b.Id("RIFF").U32(0).Id("WAVE");
    b.Id("fmt ").U32(16).U16(1).U16(1).U32(48000).U32(96000).U16(2).U16(16);
    b.Id("bext").U32(100).Zeros(100);
    b.Id("data").U32(4).Zeros(4);
    b.PatchU32(4, static_cast<uint32_t>(b.bytes.size() - 8));
    const std::string path = folder.Path("short.wav");
    WriteFileBytes(path, b.bytes);
    for (bool bwf : { false, true }) {
        auto file = CreateSoundFile(kSoundFileWav);
        file->SetPath(path);
        file->SetBroadcastWave(bwf);
        EXPECT_EQ(file->Open(kOpenForReading), bwf ? kErrorBadFileFormat : 0);
        EXPECT_FALSE(file->GetBroadcastInfo().present);
        if (bwf) {
            EXPECT_NE(file->GetOpenProblem().find("shorter than the 602 bytes"), std::string::npos);
        }
    }
}

}  // namespace
