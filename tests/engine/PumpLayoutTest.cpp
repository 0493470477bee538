// Golden blocks for the pumps' byte layouts, the level meter and the block
// ring's index arithmetic.

#include "connect/engine/BlockRing.h"
#include "connect/engine/PumpLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A device block whose left sample of frame f is L(f) and right sample R(f),
// 24-bit little-endian.
Bytes MakeBlock(uint32_t (*left)(int), uint32_t (*right)(int))
{
    // Six bytes a frame, left sample first: with 6,000 frames the last right sample ends at byte
    // 35,999.
    Bytes block(kBlockDataBytes);
    for (int f = 0; f < kBlockFrames; ++f) {
        const uint32_t l = left(f), r = right(f);
        uint8_t* s = &block[f * 6];
        s[0] = uint8_t(l), s[1] = uint8_t(l >> 8), s[2] = uint8_t(l >> 16);
        s[3] = uint8_t(r), s[4] = uint8_t(r >> 8), s[5] = uint8_t(r >> 16);
    }
    return block;
}

uint32_t LeftValue(int f)
{
    // Rises by 7 a frame from 0x112233, so frame 1 holds 0x11223A and no two frames of a block
    // share a value. The top byte stays 0x11 up to frame 5,999 (0x11C63C).
    return uint32_t(0x112233 + f * 7) & 0xFFFFFF;
}
uint32_t RightValue(int f)
{
    // Distinct for each frame as well: frame 1 holds 0xA0B0CD. The top byte is 0xA0 or 0xA1 and so
    // never equals the left channel's 0x11, which makes swapped channels show.
    return uint32_t(0xA0B0C0 ^ (f * 13)) & 0xFFFFFF;
}
uint32_t Fixed(int)
{
    return 0x332211;
}  // bytes 11 22 33, least significant first

APumpFormat Format(int bytes, bool little, int channels = 1)
{
    // A bytes value of 0 describes a track without a format, which takes nothing from a split and
    // places nothing in a fill.
    APumpFormat f;
    f.bytesPerSample = int16_t(bytes);
    f.littleEndian = little;
    f.channels = int16_t(channels);
    return f;
}

// The bytes of one sample v in a file layout.
Bytes FileSample(uint32_t v, APumpFormat f)
{
    // 24-bit samples keep all three bytes. Any other size ends in the two-byte case below, so
    // callers must check for a size of 0 before they ask for a sample.
    if (f.bytesPerSample == 3)
        return f.littleEndian ? Bytes { uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16) }
                              : Bytes { uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v) };
    // 16 bits are the upper two bytes, cut off and not rounded: 0xA0B0CD becomes B0 A0
    // little-endian and A0 B0 big-endian.
    return f.littleEndian ? Bytes { uint8_t(v >> 8), uint8_t(v >> 16) } : Bytes { uint8_t(v >> 16), uint8_t(v >> 8) };
}

TEST(PumpLayout, OneDeviceSampleInEveryFileLayout)
{
    const Bytes block = MakeBlock(Fixed, Fixed);
    struct {
        APumpFormat format;
        Bytes first;
    } cases[] = {
        { Format(3, true), { 0x11, 0x22, 0x33 } },
        { Format(3, false), { 0x33, 0x22, 0x11 } },
        { Format(2, true), { 0x22, 0x33 } },
        { Format(2, false), { 0x33, 0x22 } },
    };
    for (const auto& c : cases) {
        Bytes a(kStageAllocBytes), b(kStageAllocBytes);
        // Starting at -1 shows that the split stores a fill for both tracks, even the 0 of the
        // track without a format.
        int32_t fillA = -1, fillB = -1;
        SplitRecordBlock(block.data(), false, c.format, Format(0, true), a.data(), b.data(), &fillA, &fillB);
        EXPECT_EQ(fillA, kBlockFrames * c.format.bytesPerSample);
        EXPECT_EQ(fillB, 0) << "a track without a format takes nothing";
        EXPECT_EQ(Bytes(a.begin(), a.begin() + c.format.bytesPerSample), c.first);

        // And back: the file sample placed into a slot.
        Bytes out(kBlockDataBytes, 0xEE);
        // The buffer just split is the input here, so the same case checks both directions of its
        // layout.
        FillPlayChannel(out.data(), 0, 0, c.format, a.data(), fillA);
        const Bytes slot(out.begin(), out.begin() + 3);
        // A 16-bit sample must write its low byte as 0. As the block was prefilled with 0xEE, a
        // low byte that was merely skipped would show.
        EXPECT_EQ(slot, c.format.bytesPerSample == 3 ? Bytes({ 0x11, 0x22, 0x33 }) : Bytes({ 0x00, 0x22, 0x33 }));
        EXPECT_EQ(out[3], 0xEE) << "the other channel is left alone";
    }
}

TEST(PumpLayout, UnlinkedAndLinkedSplits)
{
    // Values that change with the frame, unlike the fixed ones above, so that a lost, repeated or
    // shifted frame is noticed.
    const Bytes block = MakeBlock(LeftValue, RightValue);
    struct {
        bool linked;
        APumpFormat a, b;
        int32_t fillA, fillB;
    } cases[] = {
        { false, Format(2, true), Format(3, false), 12000, 18000 },
        { false, Format(3, true), Format(0, true), 18000, 0 },
        { true, Format(3, true, 2), Format(3, true, 2), 18000, 18000 },
        { true, Format(2, false, 2), Format(2, false, 2), 18000, 6000 },
    };
    for (const auto& c : cases) {
        Bytes a(kStageAllocBytes), b(kStageAllocBytes);
        int32_t fillA = 0, fillB = 0;
        SplitRecordBlock(block.data(), c.linked, c.a, c.b, a.data(), b.data(), &fillA, &fillB);
        // These stop the test on a mismatch because the fills serve as lengths for the comparisons
        // and for playing back below.
        ASSERT_EQ(fillA, c.fillA);
        ASSERT_EQ(fillB, c.fillB);
        // The expected file stream, rebuilt sample by sample.
        Bytes wantA, wantB;
        for (int f = 0; f < kBlockFrames; ++f) {
            if (c.linked) {
                // A linked stream fills the first buffer to 18,000 bytes and goes on in the
                // second. That is after frame 2,999 at 6 bytes a frame and after frame 4,499 at 4
                // bytes, so a frame is never divided between the buffers. The 16-bit case leaves
                // 1,500 frames, or 6,000 bytes, for the second.
                Bytes& into = int32_t(wantA.size()) < kStageBytes ? wantA : wantB;
                const Bytes l = FileSample(LeftValue(f), c.a), r = FileSample(RightValue(f), c.a);
                into.insert(into.end(), l.begin(), l.end());
                into.insert(into.end(), r.begin(), r.end());
            } else {
                // A size of 0 must be left out here, since FileSample would return two bytes for
                // it.
                if (c.a.bytesPerSample) {
                    const Bytes l = FileSample(LeftValue(f), c.a);
                    wantA.insert(wantA.end(), l.begin(), l.end());
                }
                if (c.b.bytesPerSample) {
                    const Bytes r = FileSample(RightValue(f), c.b);
                    wantB.insert(wantB.end(), r.begin(), r.end());
                }
            }
        }
        EXPECT_EQ(Bytes(a.begin(), a.begin() + fillA), wantA);
        EXPECT_EQ(Bytes(b.begin(), b.begin() + fillB), wantB);

        // Playing the same staging buffers back gives the block again (the
        // low byte of 16-bit samples becomes 0).
        Bytes out(kBlockDataBytes, 0);
        FillPlayBlock(out.data(), 0, c.linked, c.a, a.data(), fillA, c.b, b.data(), fillB);
        for (int f = 0; f < kBlockFrames; ++f) {
            for (int ch = 0; ch < 2; ++ch) {
                // In a linked pair the first format describes both channels; otherwise each
                // channel goes by its own.
                const APumpFormat& fmt = (c.linked || ch == 0) ? c.a : c.b;
                const uint32_t v = ch == 0 ? LeftValue(f) : RightValue(f);
                // For example, 0x11223A comes back as 0x112200 from a 16-bit file. A channel
                // without a format keeps the zeros the block was made with.
                uint32_t want = fmt.bytesPerSample == 3 ? v : fmt.bytesPerSample == 2 ? (v & 0xFFFF00) : 0;
                const uint8_t* s = &out[f * 6 + ch * 3];
                ASSERT_EQ(uint32_t(s[0] | s[1] << 8 | s[2] << 16), want) << "frame " << f << " channel " << ch;
            }
        }
    }
}

TEST(PumpLayout, PlaySkipAndShortReads)
{
    // A mono 16-bit little-endian file starting 1,000 frames into the block.
    Bytes stage(kStageAllocBytes);
    // Each sample's value is its own index in the file, so a value read from the block tells which
    // sample landed there.
    for (int i = 0; i < 5000; ++i) {
        stage[i * 2] = uint8_t(i);
        stage[i * 2 + 1] = uint8_t(i >> 8);
    }
    Bytes out(kBlockDataBytes, 0);
    // 10,000 bytes are 5,000 samples, which fill frames 1,000 to 5,999 exactly.
    FillPlayChannel(out.data(), 0, 1000, Format(2, true), stage.data(), 10000);
    for (int f = 0; f < 1000; ++f) ASSERT_EQ(out[f * 6 + 1] | out[f * 6 + 2], 0) << f;
    EXPECT_EQ(out[1000 * 6 + 0], 0);
    EXPECT_EQ(out[1000 * 6 + 1], 0);
    // Frame 5,999 takes sample 5,999 - 1,000 = 4,999, or 0x1387: byte 0x87, then 0x13. This pins
    // the lead-in to the exact frame.
    EXPECT_EQ(out[5999 * 6 + 1], uint8_t(4999));
    EXPECT_EQ(out[5999 * 6 + 2], uint8_t(4999 >> 8));

    // A linked 24-bit file that ends 100 frames into the second buffer: the
    // rest of the block stays silent.
    Bytes a(kStageAllocBytes, 0x01), b(kStageAllocBytes, 0x02);
    Bytes linked(kBlockDataBytes, 0);
    // At 6 bytes a frame the first buffer's 18,000 bytes cover frames 0 to 2,999, and the second's
    // 600 bytes cover frames 3,000 to 3,099. The checks look at the bytes on both sides of each
    // edge.
    FillPlayBlock(linked.data(), 0, true, Format(3, true, 2), a.data(), 18000, Format(3, true, 2), b.data(), 600);
    EXPECT_EQ(linked[2999 * 6 + 5], 0x01);
    EXPECT_EQ(linked[3000 * 6], 0x02);
    EXPECT_EQ(linked[3099 * 6 + 5], 0x02);
    EXPECT_EQ(linked[3100 * 6], 0x00);

    // Sizes the pumps do not move place nothing.
    Bytes none(kBlockDataBytes, 0);
    FillPlayChannel(none.data(), 0, 0, Format(4, true), a.data(), 18000);
    EXPECT_EQ(none, Bytes(kBlockDataBytes, 0));
}

TEST(PumpLayout, MeterRisesAtFrame720AndFallsBy2000)
{
    // Left samples 00 FF 7F: the top two bytes are 0x7FFF, twice that 65,534.
    const Bytes loud = MakeBlock([](int) { return 0x7FFF00u; }, [](int) { return 0u; });
    // The levels are read as well as written: each call goes on from what the previous block left,
    // so they are set to 0 wherever a case needs a fresh start.
    uint16_t left = 0, right = 0;
    MeterBlock(loud.data(), &left, &right);
    EXPECT_EQ(left, 65534);
    EXPECT_EQ(right, 0);

    // Silent blocks: 8 updates per block, each 2,000 lower.
    const Bytes silent(kBlockDataBytes, 0);
    MeterBlock(silent.data(), &left, &right);
    // 65,534 - 16,000 = 49,534.
    EXPECT_EQ(left, 65534 - 8 * 2000);
    // Ten blocks could take off 160,000, far more than the 49,534 left. The fall has to stop at 0,
    // as an unsigned 16-bit level would otherwise wrap round to a loud one.
    for (int i = 0; i < 10; ++i) MeterBlock(silent.data(), &left, &right);
    EXPECT_EQ(left, 0) << "never below 0";

    // Only frame 720 loud: counted in the first update.
    Bytes one(kBlockDataBytes, 0);
    one[720 * 6 + 1] = 0x00;
    one[720 * 6 + 2] = 0x40;  // 0x4000 -> 32,768
    left = right = 0;
    MeterBlock(one.data(), &left, &right);
    // The first update raises the level to 32,768 and the seven after it each take off 2,000,
    // which leaves 18,768.
    EXPECT_EQ(left, 32768 - 7 * 2000);
    // After frame 5,760 peaks are dropped.
    Bytes late(kBlockDataBytes, 0);
    late[5761 * 6 + 2] = 0x40;
    left = 0;
    MeterBlock(late.data(), &left, &right);
    EXPECT_EQ(left, 0);
    // Full negative scale reads as full scale, not as silence.
    const Bytes negative = MakeBlock([](int) { return 0x800000u; }, [](int) { return 0xFFFF00u; });
    left = right = 0;
    MeterBlock(negative.data(), &left, &right);
    EXPECT_EQ(left, 65535);
    EXPECT_EQ(right, 2);
}

// The vector loops against the portable ones, for every layout the pumps
// meet: random audio, every pair of formats, lead-ins and short reads at and
// off the 8-frame chunks, and slots without data that must keep their bytes.
class PumpLayoutVectors : public ::testing::Test {
protected:
    // The switch is not part of the fixture, so its setting would carry over into the tests that
    // run afterwards.
    void TearDown() override { SetPumpLayoutVectors(true); }
    static Bytes Random(size_t n, uint32_t seed)
    {
        Bytes b(n);
        for (auto& x : b) {
            // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same bytes on every run
            // and a failure can be repeated. The bytes come from the top of the state, because the
            // low bits of such a generator repeat after short periods.
            seed = seed * 1664525u + 1013904223u;
            x = uint8_t(seed >> 24);
        }
        return b;
    }
    // Both ways of running f, which fills its argument.
    template <typename F> static void ExpectSame(F f, const char* what)
    {
        // The callable runs twice, so its result may depend only on data that it does not change.
        // It has to put into its argument everything that is to be compared.
        Bytes fast, portable;
        SetPumpLayoutVectors(true);
        f(fast);
        SetPumpLayoutVectors(false);
        f(portable);
        // Set back before the checks, because a failing ASSERT leaves this function at once.
        SetPumpLayoutVectors(true);
        // The loop below indexes both results by the first one's size, so the sizes must agree
        // first.
        ASSERT_EQ(fast.size(), portable.size()) << what;
        for (size_t i = 0; i < fast.size(); ++i) ASSERT_EQ(fast[i], portable[i]) << what << ", byte " << i;
    }
};

const APumpFormat kAllFormats[]
    = { Format(3, true), Format(3, false), Format(2, true), Format(2, false), Format(0, true) };

TEST_F(PumpLayoutVectors, SplitsMatchThePortableLoops)
{
    const Bytes block = Random(kBlockDataBytes, 7);
    for (bool linked : { false, true })
        for (const APumpFormat& a : kAllFormats)
            for (const APumpFormat& b : kAllFormats) {
                const std::string what = std::string(linked ? "linked" : "unlinked") + " "
                    + std::to_string(a.bytesPerSample) + (a.littleEndian ? "le" : "be") + "/"
                    + std::to_string(b.bytesPerSample) + (b.littleEndian ? "le" : "be");
                ExpectSame(
                    [&](Bytes& out) {
                        Bytes sa(kStageAllocBytes, 0xEE), sb(kStageAllocBytes, 0xEE);
                        int32_t fa = -1, fb = -1;
                        SplitRecordBlock(block.data(), linked, a, b, sa.data(), sb.data(), &fa, &fb);
                        // Only the bytes the fill reports are compared; what lies behind them in
                        // the staging buffer is not part of the result.
                        out.assign(sa.begin(), sa.begin() + fa);
                        out.insert(out.end(), sb.begin(), sb.begin() + fb);
                        // The fills go in too, since the joined bytes alone do not tell where one
                        // track ends and the other begins. Shifted by 8 they fit a byte and stay
                        // apart: 18,000 gives 70, 12,000 gives 46 and 6,000 gives 23.
                        out.push_back(uint8_t(fa >> 8)), out.push_back(uint8_t(fb >> 8));
                    },
                    what.c_str());
            }
}

TEST_F(PumpLayoutVectors, OnePassMatchesMeterThenSplit)
{
    Bytes block = Random(kBlockDataBytes, 9);
    // Loud samples on both sides of the edges at frames 720 and 5,760. Offset 2 is the top byte of
    // the left sample, offset 5 that of the right.
    block[720 * 6 + 2] = 0x80, block[5760 * 6 + 5] = 0x7F, block[5761 * 6 + 2] = 0x80, block[721 * 6 + 5] = 0x81;
    for (bool split : { false, true })
        for (bool linked : { false, true })
            for (const APumpFormat& a : kAllFormats)
                for (const APumpFormat& b : kAllFormats) {
                    Bytes sa(kStageAllocBytes, 0xEE), sb(kStageAllocBytes, 0xEE), ta(sa), tb(sb);
                    int32_t fa = -1, fb = -1, ga = -1, gb = -1;
                    // Both meters start from the same pair of levels, one high and one low, so the
                    // fall from a stored level is compared along with the rise.
                    uint16_t l = 40000, r = 1000, m = 40000, n = 1000;
                    RecordBlock(block.data(), &l, &r, split, linked, a, b, sa.data(), sb.data(), &fa, &fb);
                    MeterBlock(block.data(), &m, &n);
                    // Without a split the single pass must still meter the block and must report
                    // both fills as 0.
                    if (split)
                        SplitRecordBlock(block.data(), linked, a, b, ta.data(), tb.data(), &ga, &gb);
                    else
                        ga = gb = 0;
                    ASSERT_EQ(l, m);
                    ASSERT_EQ(r, n);
                    // The fills are settled before they are used as lengths in the two comparisons
                    // below.
                    ASSERT_EQ(fa, ga);
                    ASSERT_EQ(fb, gb);
                    ASSERT_TRUE(std::equal(sa.begin(), sa.begin() + fa, ta.begin()));
                    ASSERT_TRUE(std::equal(sb.begin(), sb.begin() + fb, tb.begin()));
                }
}

TEST_F(PumpLayoutVectors, MeterMatchesThePortableLoop)
{
    // Loud samples on the span edges and past the last update.
    struct {
        int frame, channel;
        uint8_t top;
    } marks[] = { { 0, 0, 0x80 }, { 720, 1, 0x7F }, { 721, 0, 0x90 }, { 1440, 0, 0x01 }, { 5760, 1, 0x80 },
        { 5761, 0, 0x7F }, { 5999, 1, 0x80 }, { 3, 1, 0xFF } };
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        // Quiet random audio: the top byte is -2 .. 1.
        Bytes block = Random(kBlockDataBytes, seed);
        for (int f = 0; f < kBlockFrames; ++f)
            for (int c = 0; c < 2; ++c) block[f * 6 + c * 3 + 2] = uint8_t(int8_t(block[f * 6 + c * 3 + 2]) >> 6);
        // Seed 1 sets the marks at frames 721 and 5,761, seed 3 those at 3 and 5,999, and seed 4
        // all of them. No mark's frame leaves a remainder of 2, so seed 2 stays quiet throughout.
        for (const auto& m : marks)
            if (m.frame % 4 == int(seed % 4) || seed == 4) block[m.frame * 6 + m.channel * 3 + 2] = m.top;
        // 1,999 lies just below one step of 2,000, so its first fall has to stop at 0.
        for (uint16_t stored : { 0, 1999, 30000, 65535 })
            ExpectSame(
                [&](Bytes& out) {
                    // The right level starts at the opposite end of the range, so one call covers
                    // a high and a low start.
                    uint16_t l = stored, r = uint16_t(65535 - stored);
                    MeterBlock(block.data(), &l, &r);
                    out = { uint8_t(l), uint8_t(l >> 8), uint8_t(r), uint8_t(r >> 8) };
                },
                ("seed " + std::to_string(seed) + ", stored " + std::to_string(stored)).c_str());
    }
}

TEST_F(PumpLayoutVectors, FillsMatchThePortableLoops)
{
    // Different seeds, so that bytes taken from the wrong buffer show.
    const Bytes stageA = Random(kStageAllocBytes, 11), stageB = Random(kStageAllocBytes, 12);
    // 5,993 and 5,999 leave only 7 frames and 1 frame to fill, less than one chunk of 8.
    const int32_t skips[] = { 0, 1, 7, 1000, 5993, 5999 };
    // 601 and 17,999 bytes end in the middle of a sample in both sizes: 601 is 200 samples of 3
    // bytes and 1 over, or 300 of 2 bytes and 1 over.
    const int32_t reads[] = { kStageBytes, 0, 601, 17999, 9000 };
    for (bool linked : { false, true })
        for (const APumpFormat& a : kAllFormats)
            for (const APumpFormat& b : kAllFormats) {
                if (linked && b.bytesPerSample != a.bytesPerSample) continue;
                for (int32_t skip : skips)
                    for (int32_t readA : reads)
                        for (int32_t readB : reads) {
                            const std::string what = std::string(linked ? "linked" : "unlinked") + " skip "
                                + std::to_string(skip) + " reads " + std::to_string(readA) + "/" + std::to_string(readB)
                                + " formats " + std::to_string(a.bytesPerSample) + "/"
                                + std::to_string(b.bytesPerSample);
                            ExpectSame(
                                [&](Bytes& out) {
                                    // The whole block is compared, so a byte that only one of the
                                    // two ways leaves at 0xEE is a failure.
                                    out.assign(kBlockDataBytes, 0xEE);
                                    FillPlayBlock(out.data(), skip, linked, a, stageA.data(), readA, linked ? a : b,
                                        stageB.data(), readB);
                                },
                                what.c_str());
                        }
            }
    // One channel alone leaves the other one's bytes.
    for (const APumpFormat& f : kAllFormats)
        for (int channel : { 0, 1 })
            for (int32_t read : reads)
                ExpectSame(
                    [&](Bytes& out) {
                        out.assign(kBlockDataBytes, 0xEE);
                        FillPlayChannel(out.data(), channel, 3, f, stageA.data(), read);
                    },
                    "one channel");
}

TEST(BlockRing, IndicesWrapAndTakeInOrder)
{
    ABlockRing ring(6, 64);
    ASSERT_TRUE(ring.Allocate());
    EXPECT_EQ(ring.Count(), 0);
    EXPECT_FALSE(ring.IsFull());
    // The sixth block stays back because one more step would bring the write index round to the
    // done index, and a full ring would look the same as an empty one.
    for (int i = 0; i < 5; ++i) ring.AdvanceWrite(1);
    EXPECT_TRUE(ring.IsFull()) << "at most 5 of 6 blocks with the device";
    EXPECT_EQ(ring.Count(), 5);
    EXPECT_EQ(ring.TakeForProcessing(1), nullptr) << "block 0 is not back yet";
    ring.AdvanceDone(1);
    EXPECT_FALSE(ring.IsFull());
    // Taking a block moves the process index on. It then stands level with the done index at 1, so
    // the next call finds nothing.
    EXPECT_EQ(ring.TakeForProcessing(1), ring.Block(0));
    EXPECT_EQ(ring.TakeForProcessing(1), nullptr);
    ring.AdvanceWrite(1);  // index 5 -> 0
    EXPECT_EQ(ring.WriteIndex(), 0);
    // The write index is now 0 and the done index 1, so the count has to wrap: 0 - 1 + 6 = 5.
    EXPECT_EQ(ring.Count(), 5);
    for (int i = 0; i < 5; ++i) ring.AdvanceDone(1);
    EXPECT_EQ(ring.DoneIndex(), 0);
    // Blocks 1 to 5 come out in the order they were queued, and taking the last one wraps the
    // process index to 0.
    for (int i = 1; i < 6; ++i) EXPECT_EQ(ring.TakeForProcessing(1), ring.Block(i)) << i;
    EXPECT_EQ(ring.ProcessIndex(), 0);
    EXPECT_EQ(ring.TakeForProcessing(7), nullptr) << "past the end of the storage";
    ring.Reset();
    EXPECT_EQ(ring.WriteIndex() + ring.DoneIndex() + ring.ProcessIndex(), 0);
}

}  // namespace
