// The digests a sound file takes while its bytes pass (SetDigests): after
// Settle and Close they are exactly the SHA-256 of the sample data and of the
// whole file as it lies on disk, computed here independently from the bytes
// read back, whatever the recording or the playback did on the way; and a
// recording that ends as expected needs no second read of the file.

#include "connect/files/SoundFile.h"
#include "connect/record/Sha256.h"
#include "tests/files/FileTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <unistd.h>

namespace {

constexpr int32_t kStart = 5808000;  // 00:00:01.00 at 48 kHz

std::string Sha(const ABytes& bytes, size_t from = 0, size_t n = std::string::npos)
{
    ASha256 hash;
    n = std::min(n, bytes.size() - std::min(from, bytes.size()));
    hash.Update(bytes.data() + from, n);
    return hash.Hex();
}

void Attach(ASoundFile& file)
{
    file.SetDigests(std::make_unique<ASha256>(), std::make_unique<ASha256>());
}

// A frame pattern that differs from frame to frame and between takes.
ABytes Frames(int32_t frames, int32_t frameBytes, uint8_t seed)
{
    ABytes bytes(size_t(frames) * frameBytes);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + seed + (i >> 9));
    return bytes;
}

struct AFormat {
    const char* name;
    int16_t type;
    int16_t bits, channels;
    bool bwf;
};

const AFormat kFormats[] = {
    { "WAV 16-bit mono", kSoundFileWav, 16, 1, false },
    { "WAV 24-bit mono", kSoundFileWav, 24, 1, false },
    { "WAV 24-bit stereo, Broadcast Wave", kSoundFileWav, 24, 2, true },
    { "WAV 16-bit stereo, Broadcast Wave", kSoundFileWav, 16, 2, true },
    { "AIFF 16-bit stereo", kSoundFileAiff, 16, 2, false },
    { "AIFF 24-bit mono", kSoundFileAiff, 24, 1, false },
};

std::string FileName(const char* stem, const AFormat& format)
{
    return std::string(stem) + (format.type == kSoundFileAiff ? ".aif" : ".wav");
}

// A file of the format created at path for recording; none when it could not be.
std::unique_ptr<ASoundFile> Created(const AFormat& format, const std::string& path)
{
    auto file = CreateSoundFile(format.type);
    file->SetPath(path);
    file->SetBits(format.bits);
    file->SetChannels(format.channels);
    file->SetSampleRate(48000);
    file->SetBroadcastWave(format.bwf);
    if (file->Open(kOpenForWriting) != 0) return nullptr;
    return file;
}

// How a recording goes: the frames it is expected to end with, the blocks
// it writes (a cut starts a new take from the first sample), and whether it
// settles before it closes.
struct ARecording {
    const char* name;
    int32_t expected;             // 0: not known
    std::vector<int32_t> blocks;  // frames per write; -1 a rewind and cut
    bool settle;                  // Settle, digests taken, then Close
    bool onTheWay;                // all of it hashed while written (nothing read again)
};

const ARecording kRecordings[] = {
    { "ends as expected (an odd count of frames)", 4801, { 1000, 3000, 801 }, false, true },
    { "ends as expected, settled first", 4801, { 4801 }, true, true },
    { "ends before the frames expected (the card went away)", 9600, { 1000, 2001 }, false, false },
    { "length not known", 0, { 2400, 2400 }, false, false },
    { "a second take cut over the first", 1203, { 5000, -1, 1203 }, false, true },
    { "nothing recorded", 4800, {}, false, false },
};

TEST(SoundFileDigests, ARecordingsDigestsAreThoseOfTheFileOnDisk)
{
    ASampleRateScope rate(48000);
    ATempFolder folder;
    for (const AFormat& format : kFormats) {
        for (const ARecording& recording : kRecordings) {
            SCOPED_TRACE(std::string(format.name) + ": " + recording.name);
            const std::string path = folder.Path(FileName("take", format));
            auto file = Created(format, path);
            ASSERT_TRUE(file) << "cannot create " << path;
            Attach(*file);
            // As the recording writer goes: the start, then the samples,
            // the header brought up to date between writes.
            file->SetStartSample(kStart);
            file->ExpectFrames(recording.expected);
            const int32_t frameBytes = format.channels * file->BytesPerSample();
            uint8_t seed = 1;
            for (int32_t block : recording.blocks) {
                if (block < 0) {
                    ASSERT_EQ(file->RewindToData(), 0);
                    ASSERT_EQ(file->TruncateHere(), 0);
                    continue;
                }
                const ABytes bytes = Frames(block, frameBytes, seed++);
                ASSERT_EQ(file->Write(bytes.data(), int32_t(bytes.size())), 1);
                file->AddFrames(block);
                ASSERT_EQ(file->UpdateHeader(true), 0);
            }
            const int64_t dataStart = file->GetDataStart();
            if (recording.settle) {
                ASSERT_EQ(file->Settle(), 0);
                const ABytes settled = ReadFileBytes(path);
                const ASoundFile::ADigests& d = file->Digests();
                ASSERT_TRUE(d.taken && d.ok);
                EXPECT_EQ(d.whole, Sha(settled));
            }
            ASSERT_EQ(file->Close(), 0);
            const ABytes onDisk = ReadFileBytes(path);
            const ASoundFile::ADigests& d = file->Digests();
            ASSERT_TRUE(d.taken);
            ASSERT_TRUE(d.ok);
            const int64_t sampleBytes = int64_t(file->GetFrames()) * frameBytes;
            EXPECT_EQ(d.sampleBytes, sampleBytes);
            EXPECT_EQ(d.fileBytes, int64_t(onDisk.size()));
            EXPECT_EQ(d.whole, Sha(onDisk));
            EXPECT_EQ(d.data, Sha(onDisk, size_t(dataStart), size_t(sampleBytes)));
            if (recording.onTheWay) {
                EXPECT_EQ(d.readAgain, 0) << "the file was read again";
            } else {
                EXPECT_EQ(d.readAgain, int64_t(onDisk.size()));
            }
        }
    }
}

// How a file is played: reads of so many frames, a seek before them, and
// the file cut while it plays.
struct APlayback {
    const char* name;
    int32_t seekTo;              // frame to seek to first, 0 none
    std::vector<int32_t> reads;  // frames per read
    int32_t cutToFrames;         // the file cut after the reads, -1 not
    bool ok;                     // the samples played are still there
};

const APlayback kPlaybacks[] = {
    { "played to its end", 0, { 1000, 1000, 801 }, -1, true },
    { "played in part (the range ended first)", 0, { 1000 }, -1, true },
    { "played from inside (the tape was already there)", 700, { 1000, 2000 }, -1, true },
    { "played twice from the start", 0, { 1000, -1, 2801 }, -1, true },
    { "cut below what was played", 0, { 2000 }, 1000, false },
};

TEST(SoundFileDigests, APlayedFilesDigestsAreOfWhatTheDescriptorRead)
{
    ASampleRateScope rate(48000);
    ATempFolder folder;
    constexpr int32_t kFileFrames = 2801;
    for (const AFormat& format : kFormats) {
        for (const APlayback& playback : kPlaybacks) {
            SCOPED_TRACE(std::string(format.name) + ": " + playback.name);
            const std::string path = folder.Path(FileName("play", format));
            {
                auto writer = Created(format, path);
                ASSERT_TRUE(writer) << "cannot create " << path;
                writer->SetStartSample(kStart);
                const ABytes bytes = Frames(kFileFrames, format.channels * writer->BytesPerSample(), 9);
                ASSERT_EQ(writer->Write(bytes.data(), int32_t(bytes.size())), 1);
                writer->AddFrames(kFileFrames);
                ASSERT_EQ(writer->Close(), 0);
            }
            const ABytes original = ReadFileBytes(path);
            auto file = CreateSoundFile(format.type);
            file->SetPath(path);
            file->SetBroadcastWave(format.bwf);
            ASSERT_EQ(file->Open(kOpenForReading), 0);
            Attach(*file);
            const int32_t frameBytes = format.channels * file->BytesPerSample();
            const int64_t dataStart = file->GetDataStart();
            if (playback.seekTo > 0) {
                ASSERT_EQ(file->SeekToFrame(playback.seekTo), 0);
            }
            std::vector<uint8_t> buffer(size_t(kFileFrames) * frameBytes);
            for (int32_t frames : playback.reads) {
                if (frames < 0) {
                    ASSERT_EQ(file->RewindToData(), 0);
                    continue;
                }
                file->Read(buffer.data(), frames * frameBytes);
            }
            if (playback.cutToFrames >= 0) {
                ASSERT_EQ(::truncate(path.c_str(), off_t(dataStart + int64_t(playback.cutToFrames) * frameBytes)), 0);
            }
            file->Close();
            const ASoundFile::ADigests& d = file->Digests();
            ASSERT_TRUE(d.taken);
            EXPECT_EQ(d.ok, playback.ok);
            if (!playback.ok) continue;
            const int64_t sampleBytes = int64_t(kFileFrames) * frameBytes;
            EXPECT_EQ(d.sampleBytes, sampleBytes);
            EXPECT_EQ(d.whole, Sha(original));
            EXPECT_EQ(d.data, Sha(original, size_t(dataStart), size_t(sampleBytes)));
        }
    }
}

}  // namespace
