// A recording whose program dies: the header kept up to date on disk while
// recording, and the repair of what such a program leaves. A sound file object
// destroyed without Close leaves its disk file exactly as a killed program
// does (nothing more is written).
#include "connect/files/SoundFile.h"
#include "tests/files/FileTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

constexpr int32_t kStart = 7000000;

struct ALayout {
    const char* name;
    int16_t type;
    int16_t bits;
    int16_t channels;
    int32_t frames;          // odd counts of mono 24-bit frames give an odd sample length
    bool described = false;  // with names and reel details: the descriptive chunks before the samples
};

const ALayout kLayouts[] = {
    { "WavMono24", kSoundFileWav, 24, 1, 5001 },
    { "WavStereo16", kSoundFileWav, 16, 2, 4000 },
    { "AiffMono24", kSoundFileAiff, 24, 1, 5001 },
    { "AiffStereo24", kSoundFileAiff, 24, 2, 3000 },
    { "WavMono24Described", kSoundFileWav, 24, 1, 5001, true },
    { "AiffStereo24Described", kSoundFileAiff, 24, 2, 3000, true },
};

// A file with its origination (the originator reference, unique to every
// recording, and the date and time it was made) blanked wherever it is
// written, so two recordings of the same samples compare equal.
ABytes Masked(ABytes bytes)
{
    if (bytes.size() < 312 + 338 || std::memcmp(bytes.data() + 304, "bext", 4) != 0) return bytes;
    for (const auto& [at, size] :
        { std::pair<size_t, size_t> { 312 + 288, 32 }, { 312 + 320, 10 }, { 312 + 330, 8 } }) {
        const ABytes field(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + size));
        for (auto found = bytes.begin();
             (found = std::search(found, bytes.end(), field.begin(), field.end())) != bytes.end();)
            found = std::fill_n(found, size, '#');
    }
    return bytes;
}

class ARecordingLeftOpen : public ::testing::TestWithParam<ALayout> {
protected:
    int32_t FrameBytes() const { return GetParam().channels * ((GetParam().bits + 7) / 8); }

    std::unique_ptr<ASoundFile> Create(const std::string& name)
    {
        auto file = CreateSoundFile(GetParam().type);
        file->SetPath(folder.Path(name));
        file->SetBits(GetParam().bits);
        file->SetChannels(GetParam().channels);
        file->SetSampleRate(48000);
        if (GetParam().described) {
            ATakeMetadata meta;
            meta.names[0] = "Kick";
            meta.reel.reel = "R042";
            meta.reel.operatorName = "Jane Doe";
            meta.track = 2;
            file->SetTakeMetadata(meta);
        }
        EXPECT_EQ(file->Open(kOpenForWriting), 0);
        return file;
    }
    // As the recording pump appends: the bytes, then their frames counted.
    static void Append(ASoundFile& file, const ABytes& bytes, size_t from, size_t to, int32_t frameBytes)
    {
        ASSERT_EQ(file.Write(bytes.data() + from, static_cast<int32_t>(to - from)), 1);
        file.AddFrames(static_cast<int32_t>((to - from) / static_cast<size_t>(frameBytes)));
    }

    ATempFolder folder;
};

TEST_P(ARecordingLeftOpen, IsValidUpToItsLastUpdateAndRepairsToTheClosedFile)
{
    const int32_t frameBytes = FrameBytes();
    const int32_t half = GetParam().frames / 2;
    const ABytes samples = PatternBytes(static_cast<size_t>(GetParam().frames) * frameBytes, 5);
    const size_t halfBytes = static_cast<size_t>(half) * frameBytes;

    // The reference: the same recording closed normally.
    {
        auto file = Create("closed");
        file->SetStartSample(kStart);
        Append(*file, samples, 0, samples.size(), frameBytes);
        ASSERT_EQ(file->Close(), 0);
    }
    const ABytes closed = Masked(ReadFileBytes(folder.Path("closed")));

    // Updated while recording, then closed: not a byte differs.
    {
        auto file = Create("updated");
        Append(*file, samples, 0, halfBytes, frameBytes);
        file->SetStartSample(kStart);
        ASSERT_EQ(file->UpdateHeader(true), 0);
        Append(*file, samples, halfBytes, samples.size(), frameBytes);
        ASSERT_EQ(file->UpdateHeader(true), 0);
        ASSERT_EQ(file->Close(), 0);
    }
    EXPECT_EQ(Masked(ReadFileBytes(folder.Path("updated"))), closed);

    // The program dies after an update at half the recording, with more
    // frames and part of one more frame written since.
    {
        auto file = Create("died");
        file->SetStartSample(kStart);
        Append(*file, samples, 0, halfBytes, frameBytes);
        ASSERT_EQ(file->UpdateHeader(true), 0);
        Append(*file, samples, halfBytes, samples.size(), frameBytes);
        const ABytes partial(static_cast<size_t>(frameBytes - 1), 0x5A);
        ASSERT_EQ(file->Write(partial.data(), static_cast<int32_t>(partial.size())), 1);
    }
    const std::string died = folder.Path("died");
    {
        auto file = CreateSoundFile(GetParam().type);
        file->SetPath(died);
        ASSERT_EQ(file->Open(kOpenForReading), 0) << "the file is valid up to its last update";
        EXPECT_EQ(file->GetStartSample(), kStart);
        EXPECT_EQ(file->GetFrames(), half);
        ABytes got(halfBytes + 100);
        got.resize(static_cast<size_t>(file->Read(got.data(), static_cast<int32_t>(got.size()))));
        EXPECT_EQ(got, ABytes(samples.begin(), samples.begin() + static_cast<long>(halfBytes)));
    }

    auto repairer = CreateSoundFile(GetParam().type);
    repairer->SetPath(died);
    ASoundFileRepair done;
    ASSERT_EQ(repairer->Repair(done), 0);
    EXPECT_TRUE(done.changed);
    EXPECT_EQ(done.headerFrames, half);
    EXPECT_EQ(done.frames, GetParam().frames);
    EXPECT_EQ(done.droppedBytes, frameBytes - 1);
    EXPECT_EQ(Masked(ReadFileBytes(died)), closed) << "the repaired file is the file a normal close gives";

    // A second repair finds nothing to do.
    ASSERT_EQ(repairer->Repair(done), 0);
    EXPECT_FALSE(done.changed);
    EXPECT_EQ(done.frames, GetParam().frames);
    EXPECT_EQ(Masked(ReadFileBytes(died)), closed);
}

TEST_P(ARecordingLeftOpen, WithoutAnyUpdateEveryWholeFrameIsRecovered)
{
    // What a program that died before its first update leaves: all sizes 0.
    const ABytes samples = PatternBytes(static_cast<size_t>(GetParam().frames) * FrameBytes(), 9);
    {
        auto file = Create("died");
        Append(*file, samples, 0, samples.size(), FrameBytes());
    }
    auto repairer = CreateSoundFile(GetParam().type);
    repairer->SetPath(folder.Path("died"));
    ASoundFileRepair done;
    ASSERT_EQ(repairer->Repair(done), 0);
    EXPECT_EQ(done.headerFrames, 0);
    EXPECT_EQ(done.frames, GetParam().frames);
    auto file = CreateSoundFile(GetParam().type);
    file->SetPath(folder.Path("died"));
    ASSERT_EQ(file->Open(kOpenForReading), 0);
    EXPECT_EQ(file->GetFrames(), GetParam().frames);
    EXPECT_EQ(file->GetStartSample(), static_cast<int32_t>(kTapeZeroSample));
}

INSTANTIATE_TEST_SUITE_P(Layouts, ARecordingLeftOpen, ::testing::ValuesIn(kLayouts),
    [](const auto& info) { return std::string(info.param.name); });

class ARepair : public ::testing::Test {
protected:
    std::string Closed(const std::string& name, int32_t frames)
    {
        auto file = CreateSoundFile(kSoundFileWav);
        file->SetPath(folder.Path(name));
        file->SetBits(16);
        file->SetChannels(2);
        EXPECT_EQ(file->Open(kOpenForWriting), 0);
        const ABytes samples = PatternBytes(static_cast<size_t>(frames) * 4, 3);
        EXPECT_EQ(file->Write(samples.data(), static_cast<int32_t>(samples.size())), 1);
        EXPECT_EQ(file->Close(), 0);
        return folder.Path(name);
    }
    int16_t Repair(const std::string& path, ASoundFileRepair& done, int16_t type = kSoundFileWav)
    {
        auto file = CreateSoundFile(type);
        file->SetPath(path);
        return file->Repair(done);
    }
    ATempFolder folder;
};

TEST_F(ARepair, LeavesCompleteFilesAndTheirLaterChunksAlone)
{
    const std::string path = Closed("a.wav", 1000);
    // A chunk after the samples, as other programs add, with the container
    // counting it, and once with a stale container size.
    AByteBuilder list(true);
    list.Id("LIST").U32(6).Raw({ 'I', 'N', 'F', 'O', 'x', 'y' });
    AByteBuilder withList(true);
    withList.Raw(ReadFileBytes(path)).Raw(list.bytes);
    withList.PatchU32(4, static_cast<uint32_t>(withList.bytes.size() - 8));
    const ABytes good = withList.bytes;
    ABytes stale = good;
    stale[4] = stale[5] = stale[6] = stale[7] = 0;

    struct {
        const char* what;
        ABytes before;
        bool changed;
    } cases[] = {
        { "closed normally", ReadFileBytes(path), false },
        { "a chunk after the samples", good, false },
        { "a chunk after the samples, container size 0", stale, true },
    };
    for (const auto& c : cases) {
        WriteFileBytes(path, c.before);
        ASoundFileRepair done;
        ASSERT_EQ(Repair(path, done), 0) << c.what;
        EXPECT_EQ(done.changed, c.changed) << c.what;
        EXPECT_EQ(done.frames, 1000) << c.what;
        EXPECT_EQ(ReadFileBytes(path), c.changed ? good : c.before) << c.what;
    }
}

TEST_F(ARepair, RefusesWhatItCannotOrMustNotRepair)
{
    const std::string recording = folder.Path("recording.wav");
    auto writer = CreateSoundFile(kSoundFileWav);
    writer->SetPath(recording);
    ASSERT_EQ(writer->Open(kOpenForWriting), 0);
    const std::string junk = folder.Path("junk.wav");
    WriteFileBytes(junk, ABytes { 'n', 'o', 't', ' ', 'a', ' ', 's', 'o', 'u', 'n', 'd', ' ', 'f', 'i', 'l', 'e' });
    const std::string wav = Closed("b.wav", 10);

    struct {
        const char* what;
        std::string path;
        int16_t type;
        int16_t code;
    } cases[] = {
        { "a file still being recorded", recording, kSoundFileWav, kErrorCantOpenFile },
        { "a missing file", folder.Path("missing.wav"), kSoundFileWav, kErrorCantOpenFile },
        { "not a sound file", junk, kSoundFileWav, kErrorBadFileFormat },
        { "a WAV file taken as AIFF", wav, kSoundFileAiff, kErrorBadFileFormat },
    };
    for (const auto& c : cases) {
        const ABytes before = ReadFileBytes(c.path);
        ASoundFileRepair done;
        EXPECT_EQ(Repair(c.path, done, c.type), c.code) << c.what;
        EXPECT_FALSE(done.changed) << c.what;
        EXPECT_EQ(ReadFileBytes(c.path), before) << c.what << ": nothing was written";
    }
    EXPECT_EQ(writer->Close(), 0);
}

}  // namespace
