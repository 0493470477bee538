// The spools between the pumps and the disk. Recording: records come back
// whole and in order across the end of the storage, a record without room is
// refused and changes nothing, and one producer and one consumer on their
// own threads see every byte. Every spool grows to the room it is provided
// and gives back what it no longer needs. Playback: a real file's bytes come
// through in order whatever the pieces, the end is told, and a seek the
// pump asks for is served by the reader before the pump takes anything.

#include "connect/engine/BlockRing.h"
#include "connect/files/SoundFile.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Pattern(int32_t n, uint32_t seed)
{
    Bytes b(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) b[size_t(i)] = uint8_t(seed * 31 + uint32_t(i) * 7);
    return b;
}

TEST(RecordSpool, RecordsComeBackWholeAndInOrderAcrossTheEnd)
{
    // 100 bytes: records of 4 + 30 bytes wrap at a different place each round.
    ARecordSpool spool(100);
    ASSERT_TRUE(spool.Allocate());
    uint8_t out[64];
    int32_t word = 0;
    EXPECT_FALSE(spool.Take(&word, out, sizeof out)) << "nothing spooled";
    for (uint32_t round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const Bytes samples = Pattern(30, round);
        ASSERT_TRUE(spool.PutStart(int32_t(1000 + round)));
        ASSERT_TRUE(spool.PutCut());
        ASSERT_TRUE(spool.PutSamples(samples.data(), 30));
        EXPECT_EQ(spool.Pending(), size_t(8 + 4 + 34));

        ASSERT_TRUE(spool.Take(&word, out, sizeof out));
        EXPECT_EQ(word, ARecordSpool::kSpoolStart);
        int32_t sample = 0;
        std::memcpy(&sample, out, sizeof sample);
        EXPECT_EQ(sample, int32_t(1000 + round));
        ASSERT_TRUE(spool.Take(&word, out, sizeof out));
        EXPECT_EQ(word, ARecordSpool::kSpoolCut);
        ASSERT_TRUE(spool.Take(&word, out, sizeof out));
        ASSERT_EQ(word, 30);
        EXPECT_EQ(Bytes(out, out + 30), samples);
        EXPECT_TRUE(spool.IsEmpty());
    }
}

TEST(RecordSpool, ARecordWithoutRoomIsRefusedAndChangesNothing)
{
    ARecordSpool spool(64);
    ASSERT_TRUE(spool.Allocate());
    const Bytes a = Pattern(40, 1), b = Pattern(20, 2);
    ASSERT_TRUE(spool.PutSamples(a.data(), 40));  // 44 of 64
    EXPECT_FALSE(spool.PutSamples(b.data(), 20)) << "24 bytes needed, 20 left";
    EXPECT_FALSE(spool.PutSamples(b.data(), 0)) << "an empty record is no record";
    EXPECT_EQ(spool.Pending(), 44u);
    ASSERT_TRUE(spool.PutSamples(b.data(), 16));  // exactly full
    EXPECT_FALSE(spool.PutCut());
    uint8_t out[64];
    int32_t word = 0;
    ASSERT_TRUE(spool.Take(&word, out, sizeof out));
    ASSERT_EQ(word, 40);
    EXPECT_EQ(Bytes(out, out + 40), a);
    EXPECT_TRUE(spool.PutCut()) << "taking makes room";
    ASSERT_TRUE(spool.Take(&word, out, sizeof out));
    ASSERT_EQ(word, 16);
    EXPECT_EQ(Bytes(out, out + 16), Bytes(b.begin(), b.begin() + 16));
    ASSERT_TRUE(spool.Take(&word, out, sizeof out));
    EXPECT_EQ(word, ARecordSpool::kSpoolCut);
    spool.Clear();
    EXPECT_TRUE(spool.IsEmpty());
    EXPECT_FALSE(ARecordSpool(16).PutCut()) << "no storage, no room";
}

TEST(RecordSpool, AProducerAndAConsumerOnTheirOwnThreadsSeeEveryByte)
{
    // A small spool, so both sides keep meeting a full and an empty one.
    ARecordSpool spool(1000);
    ASSERT_TRUE(spool.Allocate());
    constexpr uint32_t kRecords = 20000;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::atomic<bool> late { false };
    std::thread producer([&] {
        for (uint32_t r = 0; r < kRecords && !late;) {
            const Bytes samples = Pattern(int32_t(1 + r % 97), r);
            if (spool.PutSamples(samples.data(), int32_t(samples.size())))
                ++r;
            else if (std::chrono::steady_clock::now() > deadline)
                late = true;
            else
                std::this_thread::yield();
        }
    });
    uint32_t taken = 0, wrong = 0;
    uint8_t out[128];
    while (taken < kRecords && !late) {
        int32_t word = 0;
        if (!spool.Take(&word, out, sizeof out)) {
            if (std::chrono::steady_clock::now() > deadline) late = true;
            std::this_thread::yield();
            continue;
        }
        const Bytes want = Pattern(int32_t(1 + taken % 97), taken);
        if (word != int32_t(want.size()) || std::memcmp(out, want.data(), want.size()) != 0) ++wrong;
        ++taken;
    }
    producer.join();
    ASSERT_FALSE(late) << "the records did not get through within 60 s (" << taken << " taken)";
    EXPECT_EQ(wrong, 0u);
    EXPECT_TRUE(spool.IsEmpty());
}

TEST(RecordSpool, GrowsToTheRoomProvidedAndGivesBackWhatItNoLongerNeeds)
{
    // A floor of 4 chunks of 100 bytes, at most 10 chunks.
    ARecordSpool spool(400, 1000);
    ASSERT_TRUE(spool.Allocate());
    EXPECT_EQ(spool.Held(), 400u);
    const Bytes block = Pattern(96, 3);
    int put = 0;
    while (spool.PutSamples(block.data(), 96)) ++put;
    EXPECT_EQ(put, 4) << "the floor holds four records of 100 bytes";
    ASSERT_TRUE(spool.Provide(650));
    EXPECT_EQ(spool.Held(), 700u) << "room for 650 bytes from the first unread one: 7 chunks";
    while (spool.PutSamples(block.data(), 96)) ++put;
    EXPECT_EQ(put, 7);
    ASSERT_TRUE(spool.Provide(1u << 20));
    EXPECT_EQ(spool.Held(), 1000u) << "never more than its most";
    while (spool.PutSamples(block.data(), 96)) ++put;
    EXPECT_EQ(put, 10);
    // Taking everything: the chunks serve again (the pump may fill them at
    // once), and Clear, between runs, keeps only the floor.
    uint8_t out[128];
    int32_t word = 0;
    for (int i = 0; i < put; ++i) {
        ASSERT_TRUE(spool.Take(&word, out, sizeof out));
        ASSERT_EQ(word, 96);
        ASSERT_EQ(Bytes(out, out + 96), block) << i;
    }
    EXPECT_EQ(spool.Held(), 1000u) << "taking alone frees nothing";
    for (put = 0; spool.PutSamples(block.data(), 96);) ++put;
    EXPECT_EQ(put, 10) << "every chunk serves again";
    spool.Clear();
    EXPECT_TRUE(spool.IsEmpty());
    EXPECT_EQ(spool.Held(), 400u);
    EXPECT_EQ(spool.MostHeld(), 1000u);
    for (put = 0; spool.PutSamples(block.data(), 96);) ++put;
    EXPECT_EQ(put, 4) << "back to the floor";
}

// Each playback spool test reads a 24-bit mono WAV file whose sample bytes
// are Pattern's, opened for playing.
class PlaySpool : public ::testing::Test {
protected:
    void MakeFile(int32_t frames)
    {
        bytes = Pattern(frames * 3, 5);
        const std::string path = folder.Path("play.wav");
        auto w = CreateSoundFile(kSoundFileWav);
        w->SetPath(path);
        w->SetBits(24);
        w->SetChannels(1);
        ASSERT_EQ(w->Open(kOpenForWriting), 0);
        ASSERT_TRUE(w->Write(bytes.data(), int32_t(bytes.size())));
        w->AddFrames(frames);
        ASSERT_EQ(w->Close(), 0);
        file = CreateSoundFile(kSoundFileWav);
        file->SetPath(path);
        ASSERT_EQ(file->Open(kOpenForReading), 0);
        ASSERT_EQ(file->RewindToData(), 0);
    }
    zevatest::ATempFolder folder { "play-spool" };
    Bytes bytes;
    std::unique_ptr<ASoundFile> file;
};

TEST_F(PlaySpool, AFilesBytesComeThroughInOrderTheEndIsToldAndASeekIsServedFirst)
{
    constexpr int32_t kFrames = 10000;
    ASSERT_NO_FATAL_FAILURE(MakeFile(kFrames));
    // 4 chunks of 1,000 bytes: the 30,000 bytes wrap many times. Pieces of
    // odd sizes from both sides.
    APlaySpool spool(4000);
    ASSERT_TRUE(spool.Allocate());
    Bytes got;
    uint8_t out[777];
    while (!(spool.Ended() && spool.Pending() == 0)) {
        spool.Fill(*file, 1234);
        spool.Recycle();
        ASSERT_TRUE(spool.Ready(1)) << "something to take, or the end";
        const int32_t n = spool.Read(out, int32_t(sizeof out));
        got.insert(got.end(), out, out + n);
        ASSERT_LE(got.size(), bytes.size());
    }
    EXPECT_EQ(got, bytes);
    EXPECT_TRUE(spool.Ready(100000)) << "at the end any count is ready: fewer bytes will do";
    EXPECT_EQ(spool.Read(out, 10), 0);

    // The pump asks for frame 6,000: nothing until the reader has sought,
    // whatever was spooled before is dropped, then the bytes from there on.
    spool.Restart();
    ASSERT_EQ(file->RewindToData(), 0);
    spool.Fill(*file, 2000);
    spool.AskSeek(6000);
    EXPECT_FALSE(spool.SeekServed());
    EXPECT_EQ(spool.Pending(), 0u) << "what was spooled is dropped at once";
    spool.Fill(*file, 3000);
    ASSERT_TRUE(spool.SeekServed());
    ASSERT_EQ(spool.Read(out, 300), 300);
    EXPECT_EQ(Bytes(out, out + 300), Bytes(bytes.begin() + 18000, bytes.begin() + 18300));
}

TEST_F(PlaySpool, AReaderAndAPumpOnTheirOwnThreadsSeeEveryByteOnce)
{
    constexpr int32_t kFrames = 200000;
    ASSERT_NO_FATAL_FAILURE(MakeFile(kFrames));
    APlaySpool spool(8192);
    ASSERT_TRUE(spool.Allocate());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::atomic<bool> late { false };
    std::thread reader([&] {
        while (!spool.Ended() && !late) {
            // The reader grows the spool as a run goes on.
            spool.Provide(spool.ReadTotal() > bytes.size() / 2 ? 40000 : 0);
            if (spool.Fill(*file, 5000) == 0) std::this_thread::yield();
            if (std::chrono::steady_clock::now() > deadline) late = true;
        }
    });
    Bytes got;
    got.reserve(bytes.size());
    uint8_t out[4096];
    while (!late) {
        if (!spool.Ready(sizeof out)) {
            if (std::chrono::steady_clock::now() > deadline) late = true;
            std::this_thread::yield();
            continue;
        }
        const int32_t n = spool.Read(out, int32_t(sizeof out));
        got.insert(got.end(), out, out + n);
        if (n < int32_t(sizeof out)) break;  // the end
    }
    reader.join();
    ASSERT_FALSE(late) << "the bytes did not get through within 60 s (" << got.size() << " taken)";
    EXPECT_EQ(got.size(), bytes.size());
    EXPECT_TRUE(got == bytes);
    EXPECT_GT(spool.MostHeld(), 8192u) << "it grew";
}

TEST_F(PlaySpool, FreesWhatWasReadOnceItNeedsLess)
{
    // The reader provides: chunks the pump has read serve again while the
    // spool needs them and are freed once it needs no more than its floor.
    ASSERT_NO_FATAL_FAILURE(MakeFile(1000));
    APlaySpool spool(400, 1000);
    ASSERT_TRUE(spool.Provide(1000));
    EXPECT_EQ(spool.Held(), 1000u);
    EXPECT_EQ(spool.Room(), 1000u);
    ASSERT_EQ(spool.Fill(*file, 1000), 1000u);
    uint8_t out[1000];
    ASSERT_EQ(spool.Read(out, 1000), 1000);
    ASSERT_TRUE(spool.Provide(1000));
    EXPECT_EQ(spool.Held(), 1000u);
    EXPECT_EQ(spool.Room(), 1000u);
    ASSERT_EQ(spool.Fill(*file, 1000), 1000u);
    ASSERT_EQ(spool.Read(out, 1000), 1000);
    ASSERT_TRUE(spool.Provide(0));
    EXPECT_EQ(spool.Held(), 400u);
    EXPECT_EQ(spool.Room(), 400u);
}

}  // namespace
