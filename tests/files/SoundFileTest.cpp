// Round trips through our own reader, the life of a written file (priming,
// size limit, sharing), and how broken or foreign files are answered.
#include "connect/files/AiffFile.h"
#include "connect/files/SampleRate.h"
#include "connect/files/SoundFile.h"
#include "connect/files/WavFile.h"
#include "tests/files/FileTestSupport.h"
#include "tests/support/WaitUntil.h"

#include <atomic>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

std::unique_ptr<ASoundFile> OpenForReading(int16_t type, const std::string& path, int16_t& code)
{
    auto file = CreateSoundFile(type);
    file->SetPath(path);
    code = file->Open(kOpenForReading);
    return file;
}

ABytes ReadAllSamples(ASoundFile& file)
{
    ABytes out;
    EXPECT_EQ(file.RewindToData(), 0);
    uint8_t block[7000];
    for (;;) {
        int32_t got = file.Read(block, sizeof block);
        if (got <= 0) break;
        out.insert(out.end(), block, block + got);
    }
    return out;
}

struct ARoundTrip {
    int16_t type;
    int16_t channels;
    int16_t bits;
    int32_t rate;
};

class ASoundFileRoundTrip : public ::testing::TestWithParam<ARoundTrip> { };

TEST_P(ASoundFileRoundTrip, EverythingWrittenReadsBack)
{
    const ARoundTrip& c = GetParam();
    ATempFolder folder;
    std::string path = folder.Path("trip");
    int16_t bytesPerSample = static_cast<int16_t>((c.bits + 7) / 8);
    const int32_t frameCount = 6000 * 3 + 17;
    ABytes data = PatternBytes(static_cast<size_t>(frameCount) * c.channels * bytesPerSample, 7);

    const ASampleRateScope rate(c.rate);
    auto writer = CreateSoundFile(c.type);
    writer->SetPath(path);
    writer->SetBits(c.bits);
    writer->SetChannels(c.channels);
    ASSERT_EQ(writer->Open(kOpenForWriting), 0);
    size_t done = 0;
    while (done < data.size()) {
        size_t piece = std::min<size_t>(36000, data.size() - done);
        ASSERT_EQ(writer->Write(data.data() + done, static_cast<int32_t>(piece)), 1);
        writer->AddFrames(static_cast<int32_t>(piece / (c.channels * bytesPerSample)));
        done += piece;
    }
    writer->SetStartSample(7000123);
    writer->SetComment("Reel 4, take 2");
    ASSERT_EQ(writer->Close(), 0);

    int16_t code = -1;
    auto reader = OpenForReading(c.type, path, code);
    ASSERT_EQ(code, 0);
    ASoundFileFormat format = reader->GetFormat();
    EXPECT_EQ(format.bits, c.bits);
    EXPECT_EQ(format.bytesPerSample, bytesPerSample);
    EXPECT_EQ(format.littleEndian, c.type == kSoundFileWav ? 1 : 0);
    EXPECT_EQ(format.channels, c.channels);
    EXPECT_EQ(reader->GetSampleRate(), c.rate);
    EXPECT_EQ(reader->GetStartSample(), 7000123);
    EXPECT_EQ(reader->GetEndSample(), 7000123 + frameCount);
    EXPECT_EQ(reader->GetComment(), "Reel 4, take 2");
    EXPECT_EQ(reader->GetFrames(), frameCount);
    EXPECT_EQ(reader->GetType(), c.type);
    // Right after opening, the position is already at the first sample.
    uint8_t first[8] = {};
    ASSERT_EQ(reader->Read(first, sizeof first), 8);
    EXPECT_TRUE(ABytes(first, first + 8) == ABytes(data.begin(), data.begin() + 8));
    EXPECT_TRUE(ReadAllSamples(*reader) == data) << "sample bytes differ";
    EXPECT_EQ(reader->Close(), 0);
    EXPECT_EQ(reader->IsOpen(), 0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ASoundFileRoundTrip,
    ::testing::Values(ARoundTrip { kSoundFileWav, 1, 16, 48000 }, ARoundTrip { kSoundFileWav, 2, 16, 44100 },
        ARoundTrip { kSoundFileWav, 1, 24, 44100 }, ARoundTrip { kSoundFileWav, 2, 24, 48000 },
        ARoundTrip { kSoundFileAiff, 1, 16, 44100 }, ARoundTrip { kSoundFileAiff, 2, 16, 48000 },
        ARoundTrip { kSoundFileAiff, 1, 24, 48000 }, ARoundTrip { kSoundFileAiff, 2, 24, 44100 }),
    [](const ::testing::TestParamInfo<ARoundTrip>& info) {
        const ARoundTrip& c = info.param;
        return std::string(c.type == kSoundFileWav ? "Wav" : "Aiff") + (c.channels == 1 ? "Mono" : "Stereo")
            + std::to_string(c.bits) + "Bit" + std::to_string(c.rate);
    });

// --- the life of a written file --------------------------------------------

class ASoundFileWriting : public ::testing::Test {
protected:
    std::unique_ptr<ASoundFile> Create(int16_t type, const std::string& name)
    {
        auto file = CreateSoundFile(type);
        file->SetPath(folder.Path(name));
        file->SetBits(16);
        file->SetChannels(2);
        EXPECT_EQ(file->Open(kOpenForWriting), 0);
        return file;
    }
    ATempFolder folder;
};

TEST_F(ASoundFileWriting, PrimingCutsAtTheFirstSampleAndTheNewRecordingReplacesTheOld)
{
    for (int16_t type : { kSoundFileWav, kSoundFileAiff }) {
        auto file = Create(type, "prime" + std::to_string(type));
        ABytes first = PatternBytes(4000, 1), second = PatternBytes(400, 2);
        ASSERT_EQ(file->Write(first.data(), 4000), 1);
        file->AddFrames(1000);
        ASSERT_EQ(file->RewindToData(), 0);
        ASSERT_EQ(file->TruncateHere(), 0);
        EXPECT_EQ(file->GetFrames(), 0);
        ASSERT_EQ(file->Write(second.data(), 400), 1);
        ASSERT_EQ(file->Close(), 0);
        EXPECT_EQ(file->GetFrames(), 100);

        int16_t code = -1;
        auto reader = OpenForReading(type, folder.Path("prime" + std::to_string(type)), code);
        ASSERT_EQ(code, 0);
        EXPECT_TRUE(ReadAllSamples(*reader) == second);
    }
}

TEST_F(ASoundFileWriting, RewindWithoutCuttingKeepsTheEarlierRecording)
{
    // Priming for Play rewinds a recorded file without cutting it; closing
    // afterwards must not shrink the sample data to nothing.
    auto file = Create(kSoundFileWav, "kept.wav");
    ABytes data = PatternBytes(4000, 3);
    ASSERT_EQ(file->Write(data.data(), 4000), 1);
    ASSERT_EQ(file->RewindToData(), 0);
    ASSERT_EQ(file->Close(), 0);
    EXPECT_EQ(file->GetFrames(), 1000);
    int16_t code = -1;
    auto reader = OpenForReading(kSoundFileWav, folder.Path("kept.wav"), code);
    ASSERT_EQ(code, 0);
    EXPECT_TRUE(ReadAllSamples(*reader) == data);
}

TEST_F(ASoundFileWriting, RecordingStopsAtTheSizeLimitAndLeavesAValidFile)
{
    for (int16_t type : { kSoundFileWav, kSoundFileAiff }) {
        std::string name = "limit" + std::to_string(type);
        auto file = Create(type, name);
        const int32_t header = type == kSoundFileWav ? 312 : 326;
        file->SetSizeLimit(header + 1003);  // room for 250 stereo 16-bit frames and 3 bytes
        ABytes data = PatternBytes(1200, 4);
        ASSERT_EQ(file->Write(data.data(), 600), 1);
        EXPECT_EQ(file->Write(data.data() + 600, 600), 0);  // only whole frames up to the limit
        EXPECT_TRUE(file->ReachedSizeLimit());
        EXPECT_EQ(file->Write(data.data(), 4), 0);  // nothing more is appended
        EXPECT_EQ(file->Close(), kErrorFileError);
        EXPECT_EQ(static_cast<int32_t>(ReadFileBytes(folder.Path(name)).size()), header + 1000);

        int16_t code = -1;
        auto reader = OpenForReading(type, folder.Path(name), code);
        ASSERT_EQ(code, 0);
        EXPECT_EQ(reader->GetFrames(), 250);
        EXPECT_TRUE(ReadAllSamples(*reader) == ABytes(data.begin(), data.begin() + 1000));
    }
}

// The process may not grow files beyond a limit: the disk-full case without
// a full disk. Writes beyond it fail with EFBIG instead of a signal.
class AFileSizeCap {
public:
    explicit AFileSizeCap(rlim_t bytes)
    {
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous);
        rlimit capped = previous;
        capped.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &capped);
    }
    ~AFileSizeCap()
    {
        ::setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
    }

private:
    rlimit previous {};
    void (*previousHandler)(int);
};

TEST_F(ASoundFileWriting, ADiskThatFillsUpStillLeavesACompleteFileAndCloseReports7)
{
    struct ACase {
        const char* name;
        int16_t channels;
        int16_t bits;
        int32_t room;  // sample bytes that fit on the "disk"
        int32_t kept;  // sample bytes of the finished file
    } cases[] = {
        { "partial frame dropped", 2, 16, 1002, 1000 },
        { "no room for the pad byte: last frame dropped", 1, 24, 999, 996 },
        { "room for the pad byte", 1, 24, 1000, 999 },
    };
    for (const ACase& c : cases) {
        for (int16_t type : { kSoundFileWav, kSoundFileAiff }) {
            std::string name = std::string("full") + std::to_string(type);
            auto file = CreateSoundFile(type);
            file->SetPath(folder.Path(name));
            file->SetBits(c.bits);
            file->SetChannels(c.channels);
            ASSERT_EQ(file->Open(kOpenForWriting), 0);
            const int32_t header = type == kSoundFileWav ? 312 : 326;
            ABytes data = PatternBytes(1200, 5);
            {
                AFileSizeCap cap(static_cast<rlim_t>(header + c.room));
                EXPECT_EQ(file->Write(data.data(), 1200), 0) << c.name;
                EXPECT_EQ(file->Close(), kErrorFileError) << c.name;
            }
            int16_t code = -1;
            auto reader = OpenForReading(type, folder.Path(name), code);
            ASSERT_EQ(code, 0) << c.name;
            EXPECT_EQ(reader->GetDataBytes(), c.kept) << c.name;
            EXPECT_TRUE(ReadAllSamples(*reader) == ABytes(data.begin(), data.begin() + c.kept)) << c.name;
            ABytes bytes = ReadFileBytes(folder.Path(name));
            EXPECT_EQ(bytes.size(), static_cast<size_t>(header + c.kept + (c.kept & 1))) << c.name;
            AByteBuilder container(type == kSoundFileWav);
            container.U32(static_cast<uint32_t>(bytes.size() - 8));
            EXPECT_TRUE(ABytes(bytes.begin() + 4, bytes.begin() + 8) == container.bytes) << c.name;
        }
    }
}

TEST_F(ASoundFileWriting, AHeaderThatCannotBeWrittenIsAFileError)
{
    for (int16_t type : { kSoundFileWav, kSoundFileAiff }) {
        auto file = CreateSoundFile(type);
        file->SetPath(folder.Path("noroom"));
        AFileSizeCap cap(100);
        EXPECT_EQ(file->Open(kOpenForWriting), kErrorFileError);
        EXPECT_EQ(file->Write("ab", 2), 0);
        EXPECT_EQ(file->Close(), kErrorFileError);
        EXPECT_EQ(file->IsOpen(), 0);
    }
}

TEST_F(ASoundFileWriting, OpenOnAnOpenFileIsRefusedAndChangesNothing)
{
    auto file = Create(kSoundFileWav, "twice.wav");
    ABytes data = PatternBytes(40);
    ASSERT_EQ(file->Write(data.data(), 40), 1);
    EXPECT_EQ(file->Open(kOpenForWriting), kErrorCantOpenFile);
    EXPECT_EQ(file->Open(kOpenForReading), kErrorCantOpenFile);
    ASSERT_EQ(file->Close(), 0);
    EXPECT_EQ(file->GetFrames(), 10);
    EXPECT_EQ(file->Close(), 0);  // closing a closed file is harmless
}

TEST_F(ASoundFileWriting, AFileInUseIsNotSharedWithAWriter)
{
    auto writer = Create(kSoundFileWav, "busy.wav");
    int16_t code = -1;
    auto reader = OpenForReading(kSoundFileWav, folder.Path("busy.wav"), code);
    EXPECT_EQ(code, kErrorCantOpenFile);
    ASSERT_EQ(writer->Close(), 0);

    // A file being played cannot be replaced by a recording; it stays intact.
    reader = OpenForReading(kSoundFileWav, folder.Path("busy.wav"), code);
    ASSERT_EQ(code, 0);
    auto second = OpenForReading(kSoundFileWav, folder.Path("busy.wav"), code);
    EXPECT_EQ(code, 0) << "two readers share a file";
    auto replacing = CreateSoundFile(kSoundFileWav);
    replacing->SetPath(folder.Path("busy.wav"));
    EXPECT_EQ(replacing->Open(kOpenForWriting), kErrorCantOpenFile);
    EXPECT_EQ(ReadFileBytes(folder.Path("busy.wav")).size(), 312u);
}

TEST(ASoundFileOpening, MissingOrUnreadablePathsAnswer4)
{
    ATempFolder folder;
    for (const std::string& path : { folder.Path("missing.wav"), folder.Path(), std::string() }) {
        int16_t code = -1;
        auto file = OpenForReading(kSoundFileWav, path, code);
        EXPECT_EQ(code, kErrorCantOpenFile) << path;
    }
    // A pipe is no sound file: refused at once, without waiting for a writer.
    ASSERT_EQ(::mkfifo(folder.Path("pipe.wav").c_str(), 0600), 0);
    for (int16_t mode : { kOpenForReading, kOpenForWriting }) {
        auto pipe = CreateSoundFile(kSoundFileWav);
        pipe->SetPath(folder.Path("pipe.wav"));
        EXPECT_EQ(pipe->Open(mode), kErrorCantOpenFile) << mode;
    }
    auto file = CreateSoundFile(kSoundFileAiff);
    file->SetPath(folder.Path("no/such/folder/x.aif"));
    EXPECT_EQ(file->Open(kOpenForWriting), kErrorCantOpenFile);
    EXPECT_EQ(CreateSoundFile(2), nullptr);
    EXPECT_EQ(CreateSoundFile(-1), nullptr);
}

TEST(ASoundFileOpening, AnUnwritableLayoutIsRefusedWith7)
{
    ATempFolder folder;
    for (int16_t type : { kSoundFileWav, kSoundFileAiff }) {
        auto file = CreateSoundFile(type);
        file->SetPath(folder.Path("zero"));
        file->SetChannels(0);
        EXPECT_EQ(file->Open(kOpenForWriting), kErrorFileError);
    }
}

TEST(ASoundFileTimes, StartAndEndFollowTheCurrentRate)
{
    ASampleRateScope current(kDefaultSampleRate);
    auto file = CreateSoundFile(kSoundFileWav);
    for (int32_t rate : { 48000, 44100 }) {
        current.Set(rate);
        file->SetStartTime(ATapeTime(0, 0, 1, 0));
        EXPECT_EQ(file->GetStartSample(), static_cast<int32_t>(kTapeZeroSample) + rate);
        file->AddFrames(rate * 2 + rate / 2);
        EXPECT_EQ(file->GetStartTime().Format(), "00:00:01.00");
        EXPECT_EQ(file->GetEndTime().Format(), "00:00:03.50");
        file->AddFrames(-(rate * 2 + rate / 2));
    }
    // A new file takes the current rate as its own and starts at tape zero.
    current.Set(44100);
    EXPECT_EQ(CreateSoundFile(kSoundFileAiff)->GetSampleRate(), 44100);
    current.Set(kDefaultSampleRate);
    EXPECT_EQ(CreateSoundFile(kSoundFileAiff)->GetStartSample(), static_cast<int32_t>(kTapeZeroSample));
    // The end of a file near the top of the card's counter wraps as the
    // counter does, not as an overflowing signed sum.
    file->SetStartSample(0x7FFFFFF0);
    file->AddFrames(0x20);
    EXPECT_EQ(static_cast<uint32_t>(file->GetEndSample()), 0x80000010u);
}

TEST(ASoundFileThreads, APumpAppendsWhileTheUserInterfaceWatchesTheLength)
{
    ATempFolder folder;
    auto file = CreateSoundFile(kSoundFileWav);
    file->SetPath(folder.Path("threads.wav"));
    ASSERT_EQ(file->Open(kOpenForWriting), 0);
    ABytes block = PatternBytes(12000);
    std::thread pump([&] {
        for (int i = 0; i < 50; ++i) {
            file->Write(block.data(), 12000);
            file->AddFrames(6000);
        }
    });
    // The user interface watches as fast as it can.
    zevatest::WaitUntil([&] { return file->GetEndSample() == static_cast<int32_t>(kTapeZeroSample) + 300000; },
        std::chrono::seconds(20), std::chrono::milliseconds(0));
    pump.join();
    EXPECT_EQ(file->GetEndSample(), static_cast<int32_t>(kTapeZeroSample) + 300000)
        << "the 300,000 frames appended by the pump were not all seen within 20 s";
    EXPECT_EQ(file->Close(), 0);
}

// --- files from elsewhere, built here byte by byte ---------------------------

// A WAV image: fmt body fields can be changed; extra chunks go before or
// after the data.
struct AWavImage {
    uint16_t tag = 1, channels = 1, bits = 16;
    uint32_t rate = 48000;
    int32_t fmtSize = 16;
    ABytes before, after;
    ABytes data = PatternBytes(12, 9);
    bool withFmt = true, withData = true;
    int64_t dataSize = -1;    // -1: the true size
    int32_t blockAlign = -1;  // -1: channels x bytes per sample
    ABytes Build() const
    {
        AByteBuilder b(true);
        b.Id("RIFF").U32(0).Id("WAVE");
        if (withFmt) {
            const uint32_t align = blockAlign >= 0 ? static_cast<uint32_t>(blockAlign) : channels * ((bits + 7u) / 8u);
            AByteBuilder body(true);
            body.U16(tag).U16(channels).U32(rate).U32(rate * align).U16(align).U16(bits);
            body.bytes.resize(static_cast<size_t>(fmtSize));
            b.Id("fmt ").U32(static_cast<uint32_t>(fmtSize)).Raw(body.bytes);
        }
        b.Raw(before);
        if (withData) {
            b.Id("data").U32(dataSize < 0 ? static_cast<uint32_t>(data.size()) : static_cast<uint32_t>(dataSize));
            b.Raw(data);
            if (data.size() & 1) b.Zeros(1);
        }
        b.Raw(after);
        b.PatchU32(4, static_cast<uint32_t>(b.bytes.size() - 8));
        return b.bytes;
    }
};

ABytes Chunk(bool little, const char* id, const ABytes& body, int64_t claimed = -1)
{
    AByteBuilder b(little);
    b.Id(id).U32(claimed < 0 ? static_cast<uint32_t>(body.size()) : static_cast<uint32_t>(claimed)).Raw(body);
    if (claimed < 0 && (body.size() & 1)) b.Zeros(1);
    return b.bytes;
}

ABytes ZvTcBody(bool little, int32_t start, const std::string& comment, size_t field = 256)
{
    AByteBuilder b(little);
    b.U32(static_cast<uint32_t>(start)).Text(comment, field);
    return b.bytes;
}

int16_t OpenImage(int16_t type, const ABytes& image, std::unique_ptr<ASoundFile>& file)
{
    static int counter = 0;
    static ATempFolder folder;
    std::string path = folder.Path("image" + std::to_string(counter++));
    WriteFileBytes(path, image);
    int16_t code = -1;
    file = OpenForReading(type, path, code);
    return code;
}

struct ABadWav {
    const char* name;
    AWavImage image;
    const char* says;  // in the parse log
};

std::vector<ABadWav> BadWavs()
{
    std::vector<ABadWav> cases;
    auto add = [&](const char* name, auto change, const char* says) {
        AWavImage image;
        change(image);
        cases.push_back({ name, image, says });
    };
    add(
        "float", [](AWavImage& w) { w.tag = 3; }, "format tag 3 (floating point)");
    add(
        "extensible",
        [](AWavImage& w) {
            w.tag = 0xFFFE;
            w.fmtSize = 40;
        },
        "format tag 65534 (extensible)");
    add(
        "zeroChannels", [](AWavImage& w) { w.channels = 0; }, "gives 0 channels");
    add(
        "zeroBits", [](AWavImage& w) { w.bits = 0; }, "of 0 bits");
    add(
        "negativeChannels", [](AWavImage& w) { w.channels = 0x8001; }, "frames of 2 bytes for 32769 channels");
    add(
        "zeroRate", [](AWavImage& w) { w.rate = 0; }, "sample rate of 0");
    add(
        "rateBeyond32BitSigned", [](AWavImage& w) { w.rate = 0x80000000u; }, "sample rate of 2147483648");
    add(
        "fmtTooShortForBits", [](AWavImage& w) { w.fmtSize = 14; }, "shorter than the 16 bytes");
    add(
        "noFmt", [](AWavImage& w) { w.withFmt = false; }, "no 'fmt ' chunk among the 1 up to the end");
    add(
        "noData", [](AWavImage& w) { w.withData = false; }, "no 'data' chunk among the 1 up to the end");
    add(
        "shortZvTc", [](AWavImage& w) { w.before = Chunk(true, "ZvTc", ZvTcBody(true, 1, "x", 100)); },
        "the 'ZvTc' chunk at 36 is shorter than its fields");
    add(
        "hugeChunkHidesData", [](AWavImage& w) { w.before = Chunk(true, "LIST", PatternBytes(6), 0xFFFFFFF0u); },
        "no 'data' chunk found: the chunk 'LIST' at 36 claims 4294967280 bytes, past the end of the file");
    // Frames laid out otherwise than channels x bytes per sample would play
    // shifted.
    add(
        "24BitIn4ByteContainers",
        [](AWavImage& w) {
            w.channels = 2;
            w.bits = 24;
            w.blockAlign = 8;
            w.data = PatternBytes(8 * 6, 13);
        },
        "frames of 8 bytes for 2 channels of 24 bits");
    add(
        "blockAlignZero", [](AWavImage& w) { w.blockAlign = 0; }, "frames of 0 bytes");
    add(
        "blockAlignOfOneChannel",
        [](AWavImage& w) {
            w.channels = 2;
            w.blockAlign = 2;
        },
        "frames of 2 bytes for 2");
    add(
        "blockAlignOddForStereo",
        [](AWavImage& w) {
            w.channels = 2;
            w.blockAlign = 5;
        },
        "frames of 5 bytes");
    return cases;
}

// The parse log of a file as one text, for finding a line in it.
std::string LogOf(const ASoundFile& file)
{
    std::string text;
    for (const std::string& line : file.GetParseLog()) text += line + "\n";
    return text;
}

TEST(ASoundFileReading, BrokenWavFilesAreBadFormat)
{
    for (const ABadWav& c : BadWavs()) {
        std::unique_ptr<ASoundFile> file;
        EXPECT_EQ(OpenImage(kSoundFileWav, c.image.Build(), file), kErrorBadFileFormat) << c.name;
        EXPECT_NE(LogOf(*file).find(c.says), std::string::npos) << c.name << ":\n" << LogOf(*file);
    }
    // Not a WAV at all, or cut off inside the header.
    AWavImage good;
    ABytes full = good.Build();
    ABytes aiff = full;
    std::memcpy(aiff.data() + 8, "WAVX", 4);
    const struct {
        ABytes image;
        const char* says;
    } cut[] = {
        { ABytes {}, "the file is empty" },
        { ABytes { 'R', 'I', 'F', 'F' }, "the container header is cut short (the file has 4 bytes)" },
        { aiff, "the form type is 'WAVX', not 'WAVE'" },
        { ABytes(full.begin(), full.begin() + 30), "'fmt ' at 12, 16 bytes (the file ends 6 bytes before that)" },
        { ABytes(full.begin(), full.begin() + 40), "the chunk header at 36 is cut short by the end of the file at 40" },
    };
    for (const auto& c : cut) {
        std::unique_ptr<ASoundFile> file;
        EXPECT_EQ(OpenImage(kSoundFileWav, c.image, file), kErrorBadFileFormat) << c.image.size() << " bytes";
        EXPECT_NE(LogOf(*file).find(c.says), std::string::npos) << c.image.size() << " bytes:\n" << LogOf(*file);
    }
}

// The extensible form other programs write for 24-bit files: its plain twin
// with Broadcast Wave on when its sub-format is PCM and every bit of its
// 16- or 24-bit containers is valid in one or two channels; refused
// otherwise, with the cure named only where Broadcast Wave is one.
TEST(ASoundFileReading, ExtensibleWavFilesOfPcmPlayAsTheirPlainTwinWithBroadcastWave)
{
    const ABytes pcm
        = { 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
    ABytes floating = pcm;
    floating[0] = 0x03;
    const struct {
        const char* name;
        uint16_t channels, bits, validBits, extraSize;
        ABytes subFormat;
        int16_t bwfCode;  // with Broadcast Wave; without it every one is refused
        bool hint;        // the refusal without it names Broadcast Wave as the cure
        const char* says;
    } cases[] = {
        { "24-bit mono PCM", 1, 24, 24, 22, pcm, 0, true, "played only with Broadcast Wave on" },
        { "16-bit stereo PCM", 2, 16, 16, 22, pcm, 0, true, "16 valid bits in 16-bit samples, 2 channel(s)" },
        { "20 valid bits in 24", 1, 24, 20, 22, pcm, 5, false, "20 valid bits in 24-bit samples" },
        { "floating point", 2, 32, 32, 22, floating, 5, false, "a sub-format other than PCM" },
        { "three channels", 3, 24, 24, 22, pcm, 5, false, "3 channel(s)" },
        { "32 bits", 1, 32, 32, 22, pcm, 5, false, "32 valid bits in 32-bit samples" },
        { "an extension cut short", 1, 24, 24, 10, pcm, 5, false, "not the 40 bytes such a chunk has" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t align = c.channels * (c.bits / 8u);
        const ABytes samples = PatternBytes(align * 7, 3);
        AByteBuilder fmt(true);
        fmt.U16(0xFFFE).U16(c.channels).U32(48000).U32(48000 * align).U16(align).U16(c.bits).U16(c.extraSize);
        if (c.extraSize >= 22) fmt.U16(c.validBits).U32(c.channels == 1 ? 4 : 3).Raw(c.subFormat);
        AByteBuilder b(true);
        b.Id("RIFF").U32(0).Id("WAVE").Raw(Chunk(true, "fmt ", fmt.bytes)).Raw(Chunk(true, "data", samples));
        b.PatchU32(4, static_cast<uint32_t>(b.bytes.size() - 8));
        static ATempFolder folder;
        const std::string path = folder.Path("extensible.wav");
        WriteFileBytes(path, b.bytes);
        for (const bool bwf : { false, true }) {
            auto file = CreateSoundFile(kSoundFileWav);
            file->SetPath(path);
            file->SetBroadcastWave(bwf);
            const int16_t code = file->Open(kOpenForReading);
            EXPECT_EQ(code, bwf ? c.bwfCode : kErrorBadFileFormat) << bwf;
            EXPECT_EQ(file->GetOpenHint("give --bwf").empty(), bwf || !c.hint) << bwf;
            EXPECT_NE(LogOf(*file).find(code == 0 ? "played as plain PCM" : c.says), std::string::npos) << LogOf(*file);
            if (code != 0) continue;
            EXPECT_EQ(file->GetChannels(), c.channels);
            EXPECT_EQ(file->GetBits(), c.bits);
            EXPECT_EQ(file->GetFrames(), 7);
            EXPECT_TRUE(ReadAllSamples(*file) == samples);
        }
    }
}

TEST(ASoundFileReading, WavFramesOfWholeBytesOpenWithTheirStride)
{
    // 20 bits in 3 bytes and 8 bits in 1: the block align the layout needs.
    for (uint16_t bits : { 20, 8 }) {
        AWavImage w;
        w.channels = 2;
        w.bits = bits;
        w.data = PatternBytes(2 * ((bits + 7u) / 8u) * 5, bits);
        std::unique_ptr<ASoundFile> file;
        ASSERT_EQ(OpenImage(kSoundFileWav, w.Build(), file), 0) << bits;
        EXPECT_EQ(file->GetFormat().bytesPerSample, (bits + 7) / 8) << bits;
        EXPECT_EQ(file->GetFrames(), 5) << bits;
        EXPECT_TRUE(ReadAllSamples(*file) == w.data) << bits;
    }
}

TEST(ASoundFileReading, ForeignWavChunksAreSkippedAndTheStartIsTapeZero)
{
    AWavImage w;
    w.fmtSize = 18;                                       // the form with an extra-size word
    w.before = Chunk(true, "LIST", PatternBytes(27, 5));  // odd: one pad byte follows
    w.before.insert(w.before.end(), { 'b', 'e', 'x', 't', 3, 0, 0, 0, 1, 2, 3, 0 });
    std::unique_ptr<ASoundFile> file;
    ASSERT_EQ(OpenImage(kSoundFileWav, w.Build(), file), 0);
    EXPECT_EQ(file->GetStartSample(), static_cast<int32_t>(kTapeZeroSample));
    EXPECT_EQ(file->GetComment(), "");
    EXPECT_EQ(file->GetFrames(), 6);
    EXPECT_TRUE(ReadAllSamples(*file) == w.data);
}

TEST(ASoundFileReading, AFullCommentFieldReadsAll256Characters)
{
    AWavImage w;
    w.before = Chunk(true, "ZvTc", ZvTcBody(true, 6000000, std::string(256, 'q')));
    std::unique_ptr<ASoundFile> file;
    ASSERT_EQ(OpenImage(kSoundFileWav, w.Build(), file), 0);
    EXPECT_EQ(file->GetStartSample(), 6000000);
    EXPECT_EQ(file->GetComment(), std::string(256, 'q'));
}

TEST(ASoundFileReading, OnlyTheSampleBytesOfWholeFramesArePlayed)
{
    // Chunks after the data, a partial last frame, and a data size that
    // claims more than the file holds.
    AWavImage after;
    after.channels = 2;
    after.data = PatternBytes(11, 6);  // two stereo frames and three stray bytes
    after.after = Chunk(true, "LIST", ABytes(64, 0x55));
    AWavImage streamed;
    streamed.dataSize = 0xFFFFFFFFu;
    streamed.data = PatternBytes(100, 8);
    struct ACase {
        const char* name;
        ABytes image;
        int32_t frames;
        ABytes samples;
    } cases[] = {
        { "trailing chunk", after.Build(), 2, ABytes(after.data.begin(), after.data.begin() + 8) },
        { "size beyond the file", streamed.Build(), 50, streamed.data },
    };
    for (const ACase& c : cases) {
        std::unique_ptr<ASoundFile> file;
        ASSERT_EQ(OpenImage(kSoundFileWav, c.image, file), 0) << c.name;
        EXPECT_EQ(file->GetFrames(), c.frames) << c.name;
        EXPECT_TRUE(ReadAllSamples(*file) == c.samples) << c.name;
        uint8_t more[16];
        EXPECT_EQ(file->Read(more, sizeof more), 0) << c.name;
    }
}

TEST(ASoundFileReading, AFileCutWhileItPlaysEndsThereUntilTheNextRewind)
{
    ATempFolder folder;
    const std::string path = folder.Path("cut.wav");
    AWavImage image;
    image.channels = 2;
    image.data = PatternBytes(400, 3);  // 100 stereo frames
    const ABytes whole = image.Build();
    WriteFileBytes(path, whole);
    int16_t code = -1;
    auto file = OpenForReading(kSoundFileWav, path, code);
    ASSERT_EQ(code, 0);
    ASSERT_EQ(file->RewindToData(), 0);
    uint8_t block[400];
    ASSERT_EQ(file->Read(block, 40), 40);
    EXPECT_FALSE(file->EndedEarly());
    // Cut inside frame 25 (frames 10 to 24 are still there, and two bytes
    // of frame 25).
    const off_t dataStart = off_t(whole.size() - image.data.size());
    ASSERT_EQ(::truncate(path.c_str(), dataStart + 25 * 4 + 2), 0);
    EXPECT_EQ(file->Read(block, sizeof block), 15 * 4 + 2);
    int32_t frames = -1;
    EXPECT_TRUE(file->EndedEarly(&frames));
    EXPECT_EQ(frames, 25);
    EXPECT_EQ(file->GetFrames(), 100) << "the frames it held when it was opened";
    // Written back whole, it still gives nothing: what follows would play
    // at the wrong place.
    WriteFileBytes(path, whole);
    EXPECT_EQ(file->Read(block, sizeof block), 0);
    // A rewind (the next pass) reads it afresh.
    ASSERT_EQ(file->RewindToData(), 0);
    EXPECT_FALSE(file->EndedEarly());
    EXPECT_EQ(file->Read(block, sizeof block), 400);
    EXPECT_FALSE(file->EndedEarly());
    EXPECT_EQ(file->Read(block, sizeof block), 0) << "the end of the sample data is no early end";
    EXPECT_FALSE(file->EndedEarly());
}

// AIFF images.
ABytes Rate48000()
{
    ABytes rate(10, 0);
    rate[0] = 0x40;
    rate[1] = 0x0E;
    rate[2] = 0xBB;
    rate[3] = 0x80;
    return rate;
}

struct AAiffImage {
    const char* formType = "AIFF";
    uint16_t channels = 1, bits = 16;
    ABytes rate = Rate48000();
    int32_t commSize = 18;
    ABytes before;
    ABytes pad;           // between the block size and the first sample
    int64_t offset = -1;  // the SSND offset; -1: the pad's length
    uint32_t blockSize = 0;
    ABytes data = PatternBytes(12, 10);
    int64_t ssndSize = -1;
    bool withComm = true, withSsnd = true;
    ABytes Build() const
    {
        AByteBuilder b(false);
        b.Id("FORM").U32(0).Id(formType);
        if (withComm) {
            AByteBuilder body(false);
            body.U16(channels).U32(static_cast<uint32_t>(data.size() / 2)).U16(bits).Raw(rate);
            body.bytes.resize(static_cast<size_t>(commSize));
            b.Id("COMM").U32(static_cast<uint32_t>(commSize)).Raw(body.bytes);
        }
        b.Raw(before);
        if (withSsnd) {
            const size_t body = 8 + pad.size() + data.size();
            b.Id("SSND").U32(ssndSize < 0 ? static_cast<uint32_t>(body) : static_cast<uint32_t>(ssndSize));
            b.U32(offset < 0 ? static_cast<uint32_t>(pad.size()) : static_cast<uint32_t>(offset)).U32(blockSize);
            b.Raw(pad).Raw(data);
            if (body & 1) b.Zeros(1);
        }
        b.PatchU32(4, static_cast<uint32_t>(b.bytes.size() - 8));
        return b.bytes;
    }
};

TEST(ASoundFileReading, BrokenAiffFilesAreBadFormat)
{
    struct ACase {
        const char* name;
        void (*change)(AAiffImage&);
        const char* says;  // in the parse log
    } cases[] = {
        { "aiffc", [](AAiffImage& a) { a.formType = "AIFC"; }, "the form type is 'AIFC', not 'AIFF'" },
        { "noComm", [](AAiffImage& a) { a.withComm = false; }, "no 'COMM' chunk among the 1 up to the end" },
        { "noSsnd", [](AAiffImage& a) { a.withSsnd = false; }, "no 'SSND' chunk among the 1 up to the end" },
        { "commTooShort", [](AAiffImage& a) { a.commSize = 10; }, "shorter than the 18 bytes" },
        { "zeroChannels", [](AAiffImage& a) { a.channels = 0; }, "gives 0 channels" },
        { "zeroBits", [](AAiffImage& a) { a.bits = 0; }, "of 0 bits" },
        { "rateZero", [](AAiffImage& a) { a.rate = ABytes(10, 0); }, "sample rate of 0" },
        { "rateNegative", [](AAiffImage& a) { a.rate[0] |= 0x80; }, "sample rate of -48000" },
        { "rateInfinite",
            [](AAiffImage& a) {
                a.rate = { 0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0 };
            },
            "sample rate of" },
        { "rateNotANumber",
            [](AAiffImage& a) {
                a.rate = { 0x7F, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 1 };
            },
            "sample rate of" },
        { "rateTooLarge",
            [](AAiffImage& a) {
                a.rate = { 0x40, 0x1E, 0x80, 0, 0, 0, 0, 0, 0, 0 };
            },  // 2^31
            "sample rate of 2.14748e+09" },
        { "rateHuge",
            [](AAiffImage& a) {
                a.rate = { 0x7F, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0 };
            },
            "sample rate of inf" },
        { "rateBelowOne",
            [](AAiffImage& a) {
                a.rate = { 0x3F, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0 };
            },  // 0.5
            "sample rate of 0.5" },
        { "ssndWithoutHeader", [](AAiffImage& a) { a.ssndSize = 4; }, "the header of the 'SSND' chunk at 38" },
        { "offsetPastTheChunk", [](AAiffImage& a) { a.offset = 13; }, "the header of the 'SSND' chunk at 38" },
        { "offsetPastTheFile",
            [](AAiffImage& a) {
                a.ssndSize = 0xFFFFFFFFu;
                a.offset = 100;
            },
            "the header of the 'SSND' chunk at 38" },
        { "offsetHuge", [](AAiffImage& a) { a.offset = 0xFFFFFFF8u; }, "the header of the 'SSND' chunk at 38" },
        { "shortOwnAppl",
            [](AAiffImage& a) {
                a.before = Chunk(false, "APPL", ABytes { 'c', 'T', 'v', 'Z', 0, 0 });
            },
            "the 'APPL' chunk at 38 is shorter than its fields" },
    };
    for (const ACase& c : cases) {
        AAiffImage image;
        c.change(image);
        std::unique_ptr<ASoundFile> file;
        EXPECT_EQ(OpenImage(kSoundFileAiff, image.Build(), file), kErrorBadFileFormat) << c.name;
        EXPECT_NE(LogOf(*file).find(c.says), std::string::npos) << c.name << ":\n" << LogOf(*file);
    }
}

// A memory file opens by its name like a disk file: its bytes, its length,
// the sharing rules between opens, and a sound file written into it reads
// back the same.
TEST(AMemoryFile, OpensLikeADiskFile)
{
    AMemoryFile memory;
    ASSERT_TRUE(memory.IsValid());
    const ABytes bytes = PatternBytes(5000, 3);
    ASSERT_TRUE(memory.Assign(bytes.data(), bytes.size()));
    {
        ABinaryFile reader;
        ASSERT_TRUE(reader.Open(memory.Path(), ABinaryFile::kReadOnly));
        EXPECT_EQ(reader.GetLength(), 5000);
        ABytes back(5000);
        EXPECT_EQ(reader.Read(back.data(), 6000), 5000);
        EXPECT_TRUE(back == bytes);
        // Another reader has its own position; a writer is refused meanwhile.
        ABinaryFile second, writer;
        ASSERT_TRUE(second.Open(memory.Path(), ABinaryFile::kReadOnly));
        EXPECT_EQ(second.GetPosition(), 0);
        EXPECT_FALSE(writer.Open(memory.Path(), ABinaryFile::kCreateReadWrite));
    }
    // Assigned again, shorter: nothing of the old content is left.
    ASSERT_TRUE(memory.Assign(bytes.data(), 10));
    ABinaryFile reader;
    ASSERT_TRUE(reader.Open(memory.Path(), ABinaryFile::kReadOnly));
    EXPECT_EQ(reader.GetLength(), 10);
    reader.Close();

    auto written = CreateSoundFile(kSoundFileAiff);
    written->SetPath(memory.Path());
    written->SetBits(24);
    ASSERT_EQ(written->Open(kOpenForWriting), 0);
    const ABytes samples = PatternBytes(300, 4);
    ASSERT_EQ(written->Write(samples.data(), static_cast<int32_t>(samples.size())), 1);
    written->AddFrames(100);
    written->SetStartSample(6000000);
    ASSERT_EQ(written->Close(), 0);
    int16_t code = -1;
    auto read = OpenForReading(kSoundFileAiff, memory.Path(), code);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(read->GetFrames(), 100);
    EXPECT_EQ(read->GetStartSample(), 6000000);
    EXPECT_TRUE(ReadAllSamples(*read) == samples);
}

// A sound file whose chunk search the test calls itself, on a disk that
// fails every header read from a chosen offset on.
template <class AFormat> class AChunkProbe : public AFormat {
public:
    using AFormat::FindChunk;
    int64_t failReadsFrom = -1;

protected:
    bool ReadU32(uint32_t& value) override
    {
        if (failReadsFrom >= 0 && this->file.GetPosition() >= failReadsFrom) throw AFileException("read failed", EIO);
        return AFormat::ReadU32(value);
    }
};

template <class AFormat> int16_t OpenProbe(AChunkProbe<AFormat>& probe, const ABytes& image)
{
    static ATempFolder folder;
    static int counter = 0;
    const std::string path = folder.Path("probe" + std::to_string(counter++));
    WriteFileBytes(path, image);
    probe.SetPath(path);
    return probe.Open(kOpenForReading);
}

// A chunk search tells a chunk that is not there from a file it could not
// read to the end; the open refuses both with 5, a failed read with 7, and
// the log says which.
TEST(ASoundFileReading, AChunkSearchSaysFoundAbsentOrBrokenAndTheLogWhy)
{
    AWavImage good;
    AWavImage noData;
    noData.withData = false;
    ABytes cutHeader = noData.Build();
    cutHeader.insert(cutHeader.end(), { 'd', 'a', 't' });
    AWavImage pastEnd;
    pastEnd.withData = false;
    pastEnd.after = Chunk(true, "LIST", PatternBytes(10), 5000);
    struct ACase {
        const char* name;
        ABytes image;
        int64_t failReadsFrom;
        int16_t code;
        AChunkSearch data;
        const char* says;
    } cases[] = {
        { "complete", good.Build(), -1, 0, AChunkSearch::kFound, "'data' at 36, 12 bytes" },
        { "no data chunk", noData.Build(), -1, kErrorBadFileFormat, AChunkSearch::kAbsent,
            "no 'data' chunk among the 1 up to the end of the file at 36 ('fmt ' at 12)" },
        { "chunk header cut short", cutHeader, -1, kErrorBadFileFormat, AChunkSearch::kBroken,
            "no 'data' chunk found: the chunk header at 36 is cut short by the end of the file at 39" },
        { "chunk size past the end", pastEnd.Build(), -1, kErrorBadFileFormat, AChunkSearch::kBroken,
            "no 'data' chunk found: the chunk 'LIST' at 36 claims 5000 bytes, past the end of the file at 54" },
        { "read error", good.Build(), 36, kErrorFileError, AChunkSearch::kBroken,
            "no 'ZvTc' chunk found: a read at 36 failed: Input/output error" },
    };
    for (const ACase& c : cases) {
        AChunkProbe<AWavFile> probe;
        probe.failReadsFrom = c.failReadsFrom;
        EXPECT_EQ(OpenProbe(probe, c.image), c.code) << c.name;
        EXPECT_NE(LogOf(probe).find(c.says), std::string::npos) << c.name << ":\n" << LogOf(probe);
        int32_t size = -1;
        EXPECT_EQ(probe.FindChunk("data", size), c.data) << c.name;
        EXPECT_EQ(probe.FindChunk("fmt ", size),
            c.failReadsFrom >= 0 && c.failReadsFrom <= 12 ? AChunkSearch::kBroken : AChunkSearch::kFound)
            << c.name;
        EXPECT_LE(probe.GetParseLog().size(), kParseLogLines + 1) << c.name;
    }

    // AIFF the same way: a missing COMM and a missing SSND are absent.
    for (bool comm : { false, true }) {
        AAiffImage image;
        (comm ? image.withComm : image.withSsnd) = false;
        AChunkProbe<AAiffFile> probe;
        EXPECT_EQ(OpenProbe(probe, image.Build()), kErrorBadFileFormat);
        int32_t size = -1;
        EXPECT_EQ(probe.FindChunk(comm ? "COMM" : "SSND", size), AChunkSearch::kAbsent);
        EXPECT_NE(LogOf(probe).find(comm ? "no 'COMM' chunk among" : "no 'SSND' chunk among"), std::string::npos)
            << LogOf(probe);
    }
}

// The log of a file that opens names where each chunk sat, and an
// unfinished chunk header after the samples is told without refusing the
// file (its samples are all there).
TEST(ASoundFileReading, TheParseLogOfAFileThatOpensNamesItsChunks)
{
    ATempFolder folder;
    auto written = CreateSoundFile(kSoundFileWav);
    written->SetPath(folder.Path("own.wav"));
    ASSERT_EQ(written->Open(kOpenForWriting), 0);
    const ABytes samples = PatternBytes(20);
    ASSERT_EQ(written->Write(samples.data(), static_cast<int32_t>(samples.size())), 1);
    written->AddFrames(10);
    ASSERT_EQ(written->Close(), 0);
    EXPECT_TRUE(written->GetParseLog().empty()) << "writing keeps no parse log";

    int16_t code = -1;
    auto own = OpenForReading(kSoundFileWav, folder.Path("own.wav"), code);
    ASSERT_EQ(code, 0);
    for (const char* line : { "'RIFF' container at 0, 324 bytes", "'fmt ' at 12, 16 bytes", "'ZvTc' at 36, 260 bytes",
             "'data' at 304, 20 bytes" })
        EXPECT_NE(LogOf(*own).find(line), std::string::npos) << line << " in\n" << LogOf(*own);

    AWavImage trailing;
    trailing.after = { 'L', 'I', 'S' };
    std::unique_ptr<ASoundFile> file;
    ASSERT_EQ(OpenImage(kSoundFileWav, trailing.Build(), file), 0);
    EXPECT_EQ(file->GetFrames(), 6);
    EXPECT_NE(
        LogOf(*file).find("no 'ZvTc' chunk found: the chunk header at 56 is cut short by the end of the file at 59"),
        std::string::npos)
        << LogOf(*file);
}

TEST(ASoundFileReading, AiffSamplesStartAtTheSsndOffset)
{
    // Writers that align their samples put pad bytes in front of them and say
    // how many in the offset; the pad is never played.
    struct ACase {
        const char* name;
        uint16_t channels;
        size_t pad;
        uint32_t blockSize;
        ABytes data;
        int64_t ssndSize;
        int32_t frames;
    } cases[] = {
        { "offset 8", 1, 8, 0, PatternBytes(12, 20), -1, 6 },
        { "odd offset, stereo, block size", 2, 3, 4096, PatternBytes(16, 21), -1, 4 },
        { "offset to the end of the chunk", 1, 6, 0, ABytes {}, -1, 0 },
        { "streamed size", 1, 8, 0, PatternBytes(20, 22), 0xFFFFFFFFu, 10 },
    };
    for (const ACase& c : cases) {
        AAiffImage image;
        image.channels = c.channels;
        image.pad = ABytes(c.pad, 0xEE);
        image.blockSize = c.blockSize;
        image.data = c.data;
        image.ssndSize = c.ssndSize;
        std::unique_ptr<ASoundFile> file;
        ASSERT_EQ(OpenImage(kSoundFileAiff, image.Build(), file), 0) << c.name;
        EXPECT_EQ(file->GetFrames(), c.frames) << c.name;
        // FORM header 12 bytes, COMM chunk 26, SSND header 8, offset and block size 8.
        EXPECT_EQ(file->GetDataStart(), 12 + 26 + 16 + static_cast<int32_t>(c.pad)) << c.name;
        EXPECT_TRUE(ReadAllSamples(*file) == c.data) << c.name;
        EXPECT_EQ(file->Close(), 0) << c.name;
    }
}

TEST(ASoundFileReading, AiffRatesAndForeignApplicationChunks)
{
    struct ACase {
        const char* name;
        ABytes rate;
        int32_t expected;
    } rates[] = {
        { "22050.5 drops the fraction", { 0x40, 0x0D, 0xAC, 0x45, 0, 0, 0, 0, 0, 0 }, 22050 },
        { "96000", { 0x40, 0x0F, 0xBB, 0x80, 0, 0, 0, 0, 0, 0 }, 96000 },
        { "88201 needs more than 16 mantissa bits", { 0x40, 0x0F, 0xAC, 0x44, 0x80, 0, 0, 0, 0, 0 }, 88201 },
    };
    for (const ACase& c : rates) {
        AAiffImage image;
        image.rate = c.rate;
        std::unique_ptr<ASoundFile> file;
        ASSERT_EQ(OpenImage(kSoundFileAiff, image.Build(), file), 0) << c.name;
        EXPECT_EQ(file->GetSampleRate(), c.expected) << c.name;
    }
    AAiffImage foreign;
    foreign.before = Chunk(false, "APPL", ZvTcBody(false, 123, "not ours"));
    foreign.before.insert(foreign.before.begin() + 8, { 'p', 'd', 'o', 's' });
    foreign.before[7] += 4;
    std::unique_ptr<ASoundFile> file;
    ASSERT_EQ(OpenImage(kSoundFileAiff, foreign.Build(), file), 0);
    EXPECT_EQ(file->GetStartSample(), static_cast<int32_t>(kTapeZeroSample));
    EXPECT_EQ(file->GetComment(), "");
}

TEST(ASoundFileReading, AiffRatesBeyond16BitsWriteExactly)
{
    ATempFolder folder;
    for (int32_t rate : { 96000, 88201, 192000, 8000 }) {
        auto writer = CreateSoundFile(kSoundFileAiff);
        writer->SetPath(folder.Path("rate.aif"));
        writer->SetSampleRate(rate);
        ASSERT_EQ(writer->Open(kOpenForWriting), 0);
        ASSERT_EQ(writer->Close(), 0);
        int16_t code = -1;
        auto reader = OpenForReading(kSoundFileAiff, folder.Path("rate.aif"), code);
        ASSERT_EQ(code, 0);
        EXPECT_EQ(reader->GetSampleRate(), rate);
        auto wav = CreateSoundFile(kSoundFileWav);
        wav->SetPath(folder.Path("rate.wav"));
        wav->SetSampleRate(rate);
        ASSERT_EQ(wav->Open(kOpenForWriting), 0);
        ASSERT_EQ(wav->Close(), 0);
        reader = OpenForReading(kSoundFileWav, folder.Path("rate.wav"), code);
        ASSERT_EQ(code, 0);
        EXPECT_EQ(reader->GetSampleRate(), rate);
    }
}

TEST(ASoundFileReading, AiffSampleBytesAreStoredMostSignificantFirst)
{
    ATempFolder folder;
    for (int16_t bits : { 24, 16 }) {
        auto writer = CreateSoundFile(kSoundFileAiff);
        writer->SetPath(folder.Path("order.aif"));
        writer->SetBits(bits);
        ASSERT_EQ(writer->Open(kOpenForWriting), 0);
        const uint8_t sample[3] = { 0x11, 0x22, 0x33 };
        ASSERT_EQ(writer->Write(sample, writer->GetFormat().bytesPerSample), 1);
        ASSERT_EQ(writer->Close(), 0);
        ABytes bytes = ReadFileBytes(folder.Path("order.aif"));
        EXPECT_TRUE(ABytes(bytes.begin() + 326, bytes.begin() + 326 + bits / 8) == ABytes(sample, sample + bits / 8));
        EXPECT_EQ(writer->GetFormat().littleEndian, 0);
    }
}

}  // namespace
