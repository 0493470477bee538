// The recording spool between the recording pump and the disk: records come
// back whole and in order across the end of the storage, a record without
// room is refused and changes nothing, and one producer and one consumer on
// their own threads see every byte.

#include "connect/engine/BlockRing.h"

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

}  // namespace
