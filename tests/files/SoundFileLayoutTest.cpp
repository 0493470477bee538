// Files we write compare byte for byte with images built here from the
// layout of each format: offsets, sizes, byte orders, pad bytes, the ZvTc
// data (inside "APPL" behind the reversed signature in AIFF) and the 80-bit
// rate.
#include "connect/files/SampleRate.h"
#include "connect/files/SoundFile.h"
#include "tests/files/FileTestSupport.h"

#include <gtest/gtest.h>

namespace {

struct ALayoutCase {
    const char* name;
    int16_t type;
    int16_t channels;
    int16_t bits;
    int32_t rate;
    size_t dataBytes;
    int32_t startSample;
    std::string comment;
};

ABytes Extended(int32_t rate)
{
    // The 80-bit forms of the two rates the card runs at.
    if (rate == 44100) return { 0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0 };
    if (rate == 48000) return { 0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0 };
    ADD_FAILURE() << "no 80-bit form for " << rate;
    return ABytes(10);
}

ABytes ExpectedImage(const ALayoutCase& c, const ABytes& data)
{
    uint32_t bytesPerSample = (static_cast<uint32_t>(c.bits) + 7) / 8;
    uint32_t blockAlign = bytesPerSample * static_cast<uint32_t>(c.channels);
    auto n = static_cast<uint32_t>(data.size());
    if (c.type == kSoundFileWav) {
        AByteBuilder b(true);
        b.Id("RIFF").U32(0).Id("WAVE");
        b.Id("fmt ").U32(16).U16(1).U16(c.channels).U32(c.rate).U32(blockAlign * c.rate).U16(blockAlign).U16(c.bits);
        b.Id("ZvTc").U32(260).U32(static_cast<uint32_t>(c.startSample)).Text(c.comment, 256);
        b.Id("data").U32(n).Raw(data);
        if (n & 1) b.Zeros(1);
        b.PatchU32(4, static_cast<uint32_t>(b.bytes.size() - 8));
        return b.bytes;
    }
    AByteBuilder b(false);
    b.Id("FORM").U32(0).Id("AIFF");
    b.Id("COMM").U32(18).U16(c.channels).U32(n / blockAlign).U16(c.bits).Raw(Extended(c.rate));
    b.Id("APPL").U32(264).Raw({ 'c', 'T', 'v', 'Z' }).U32(static_cast<uint32_t>(c.startSample)).Text(c.comment, 256);
    b.Id("SSND").U32(8 + n).U32(0).U32(0).Raw(data);
    if (n & 1) b.Zeros(1);
    b.PatchU32(4, static_cast<uint32_t>(b.bytes.size() - 8));
    return b.bytes;
}

class ASoundFileLayout : public ::testing::TestWithParam<ALayoutCase> { };

TEST_P(ASoundFileLayout, WrittenFileEqualsTheFormatsLayout)
{
    const ALayoutCase& c = GetParam();
    ATempFolder folder;
    std::string path = folder.Path(c.type == kSoundFileWav ? "take.wav" : "take.aif");
    ABytes data = PatternBytes(c.dataBytes, static_cast<uint32_t>(c.dataBytes));

    const ASampleRateScope rate(c.rate);
    auto file = CreateSoundFile(c.type);
    ASSERT_NE(file, nullptr);
    file->SetPath(path);
    file->SetBits(c.bits);
    file->SetChannels(c.channels);
    ASSERT_EQ(file->Open(kOpenForWriting), 0);
    // The pump appends in pieces; a piece boundary must not show in the file.
    size_t half = data.size() / 2;
    if (half > 0) {
        ASSERT_EQ(file->Write(data.data(), static_cast<int32_t>(half)), 1);
    }
    if (data.size() > half) {
        ASSERT_EQ(file->Write(data.data() + half, static_cast<int32_t>(data.size() - half)), 1);
    }
    // Start and comment are set while recording; Close writes their final values.
    file->SetStartSample(c.startSample);
    file->SetComment(c.comment);
    ASSERT_EQ(file->Close(), 0);

    ABytes expected = ExpectedImage(c, data);
    ABytes actual = ReadFileBytes(path);
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(actual[i], expected[i]) << "first difference at offset " << i;
    EXPECT_EQ(file->GetFrames(), static_cast<int32_t>(c.dataBytes / (c.channels * ((c.bits + 7) / 8))));
}

const std::string k256(256, 'a');
const std::string k300 = std::string(256, 'b') + std::string(44, 'c');

INSTANTIATE_TEST_SUITE_P(Layouts, ASoundFileLayout,
    ::testing::Values(ALayoutCase { "EmptyWav312Bytes", kSoundFileWav, 1, 16, 48000, 0, 5760000, "" },
        ALayoutCase { "EmptyAiff326Bytes", kSoundFileAiff, 1, 16, 48000, 0, 5760000, "" },
        ALayoutCase { "MonoWav12000Bytes", kSoundFileWav, 1, 16, 48000, 12000, 5760000, "" },
        ALayoutCase { "StereoWav24Bit44k", kSoundFileWav, 2, 24, 44100, 36000, 6000000, "take 3" },
        ALayoutCase { "StereoAiff24Bit36000Bytes", kSoundFileAiff, 2, 24, 44100, 36000, 5760000, "" },
        ALayoutCase { "WavOddLengthPadByte", kSoundFileWav, 1, 24, 48000, 3, 5760000, "" },
        ALayoutCase { "AiffOddLengthPadByte", kSoundFileAiff, 1, 24, 48000, 3, 5760000, "" },
        ALayoutCase { "WavComment256", kSoundFileWav, 1, 16, 48000, 10, 123, k256 },
        ALayoutCase { "AiffComment256", kSoundFileAiff, 2, 16, 44100, 8, -5, k256 },
        ALayoutCase { "WavComment300KeepsFirst256", kSoundFileWav, 1, 16, 48000, 0, 5760000, k300 },
        ALayoutCase { "AiffComment300KeepsFirst256", kSoundFileAiff, 1, 16, 48000, 0, 5760000, k300 }),
    [](const ::testing::TestParamInfo<ALayoutCase>& info) { return std::string(info.param.name); });

TEST(ASoundFileLayoutFacts, EmptyFilesHaveTheKnownSizes)
{
    ATempFolder folder;
    for (int16_t type : { kSoundFileWav, kSoundFileAiff }) {
        auto file = CreateSoundFile(type);
        file->SetPath(folder.Path("empty"));
        ASSERT_EQ(file->Open(kOpenForWriting), 0);
        ASSERT_EQ(file->Close(), 0);
        EXPECT_EQ(ReadFileBytes(folder.Path("empty")).size(), type == kSoundFileWav ? 312u : 326u);
    }
}

TEST(ASoundFileLayoutFacts, CommentKeepsFirst256CharactersWithoutTerminator)
{
    auto file = CreateSoundFile(kSoundFileWav);
    file->SetComment(k300);
    EXPECT_EQ(file->GetComment(), k300.substr(0, 256));
}

TEST(ASoundFileLayoutFacts, UntilClosedAWrittenFileCarriesZeroSizes)
{
    ATempFolder folder;
    std::string path = folder.Path("open.wav");
    {
        auto file = CreateSoundFile(kSoundFileWav);
        file->SetPath(path);
        ASSERT_EQ(file->Open(kOpenForWriting), 0);
        ABytes data = PatternBytes(100);
        ASSERT_EQ(file->Write(data.data(), 100), 1);
        EXPECT_EQ(file->GetFileSize(), 412);
        // Destroyed without Close: the disk file is closed, not finished.
    }
    ABytes bytes = ReadFileBytes(path);
    ASSERT_EQ(bytes.size(), 412u);
    for (size_t offset : { 4u, 308u })
        EXPECT_EQ(bytes[offset] | bytes[offset + 1] | bytes[offset + 2] | bytes[offset + 3], 0) << offset;
}

}  // namespace
