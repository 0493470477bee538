// The pumps' vector loops: SSSE3 byte shuffles on x86 (PumpVectors.h).
#include "connect/engine/PumpVectors.h"

#include <array>
#include <atomic>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZEVA_PUMP_X86 1
#endif

namespace zeva::pumplayout {

namespace {

// ---- Vector loops --------------------------------------------------------
//
// On x86 the block moves go through byte shuffles (SSSE3, present on every
// x86-64 processor this program meets, checked once at start): a chunk of 8
// frames (48 block bytes) is loaded in three 16-byte words, and each output
// word is the OR of one shuffle per input word. The shuffle tables are made
// at compile time from the same byte rules as the portable loops, one per
// layout, so the choice of layout is made once per block and the inner loops
// have no branch on the format. The meter needs only SSE2, which every x86-64
// processor has. Elsewhere, and where the processor lacks SSSE3, the portable
// loops of PumpLayout.cpp do the work.

std::atomic<bool> gPumpVectorsAllowed { true };

#if ZEVA_PUMP_X86

// Format index of the tables: 0 24-bit little-endian, 1 24-bit big-endian,
// 2 16-bit little-endian, 3 16-bit big-endian, 4 moves nothing.
constexpr int kFormats = 5;
inline int FormatIndex(APumpFormat f)
{
    if (f.bytesPerSample == 3) return f.littleEndian ? 0 : 1;
    if (f.bytesPerSample == 2) return f.littleEndian ? 2 : 3;
    return 4;
}
constexpr int BytesOfIndex(int fi)
{
    return fi < 2 ? 3 : fi < 4 ? 2 : 0;
}

// The device sample byte (0 least significant) that file byte fb comes from.
constexpr int DeviceByteOf(int fi, int fb)
{
    switch (fi) {
    case 0:
        return fb;
    case 1:
        return 2 - fb;
    case 2:
        return fb + 1;
    default:
        return 2 - fb;
    }
}
// The file byte that slot byte sb gets: -1 for a zero byte, -2 for a slot the
// format does not touch.
constexpr int FileByteOf(int fi, int sb)
{
    switch (fi) {
    case 0:
        return sb;
    case 1:
        return 2 - sb;
    case 2:
        return sb == 0 ? -1 : sb - 1;
    case 3:
        return sb == 0 ? -1 : 2 - sb;
    default:
        return -2;
    }
}

constexpr uint8_t kZeroLane = 0x80;

// Output word d takes lane i from input word r when mask[d][r][i] is not
// kZeroLane; keep[d] marks the lanes that keep their old contents.
struct alignas(16) AShuffle {
    uint8_t mask[3][4][16] = {};
    uint8_t keep[3][16] = {};
};

constexpr AShuffle EmptyShuffle()
{
    AShuffle t;
    for (auto& d : t.mask)
        for (auto& r : d)
            for (auto& b : r) b = kZeroLane;
    return t;
}

// Recording, one channel of an unlinked pair: 8 frames -> 8 file samples.
constexpr AShuffle RecordChannelShuffle(int channel, int fi)
{
    AShuffle t = EmptyShuffle();
    const int bytes = BytesOfIndex(fi);
    for (int j = 0; j < 8 * bytes; ++j) {
        const int db = 3 * (2 * (j / bytes) + channel) + DeviceByteOf(fi, j % bytes);
        t.mask[j / 16][db / 16][j % 16] = uint8_t(db % 16);
    }
    return t;
}
// Recording, a linked pair: 16 consecutive device samples -> 16 file samples.
constexpr AShuffle RecordStreamShuffle(int fi)
{
    AShuffle t = EmptyShuffle();
    const int bytes = BytesOfIndex(fi);
    for (int j = 0; j < 16 * bytes; ++j) {
        const int db = 3 * (j / bytes) + DeviceByteOf(fi, j % bytes);
        t.mask[j / 16][db / 16][j % 16] = uint8_t(db % 16);
    }
    return t;
}
// Playback, an unlinked pair: 8 samples of each staging buffer -> 8 frames.
// Input words 0-1 are the left buffer's, loaded at byte 0 and at byte
// 8 x bytes - 16 of the chunk, words 2-3 the right buffer's.
constexpr AShuffle PlayPairShuffle(int fiA, int fiB)
{
    AShuffle t = EmptyShuffle();
    for (int j = 0; j < 48; ++j) {
        const int frame = j / 6, channel = (j % 6) / 3, sb = j % 3;
        const int fi = channel ? fiB : fiA;
        const int fb = FileByteOf(fi, sb);
        if (fb == -2) t.keep[j / 16][j % 16] = 0xFF;
        if (fb < 0) continue;
        const int bytes = BytesOfIndex(fi);
        const int b = frame * bytes + fb;
        const int second = 8 * bytes - 16;  // 8 for 24-bit, 0 for 16-bit
        const int r = b < 16 ? 0 : 1;
        t.mask[j / 16][2 * channel + r][j % 16] = uint8_t(b - (r ? second : 0));
    }
    return t;
}
// Playback, a linked pair: 16 consecutive file samples -> 16 slots.
constexpr AShuffle PlayStreamShuffle(int fi)
{
    AShuffle t = EmptyShuffle();
    for (int j = 0; j < 48; ++j) {
        const int fb = FileByteOf(fi, j % 3);
        if (fb < 0) continue;
        const int b = (j / 3) * BytesOfIndex(fi) + fb;
        t.mask[j / 16][b / 16][j % 16] = uint8_t(b % 16);
    }
    return t;
}

struct AShuffleTables {
    AShuffle recordChannel[2][kFormats];
    AShuffle recordStream[kFormats];
    AShuffle playPair[kFormats][kFormats];
    AShuffle playStream[kFormats];
};
constexpr AShuffleTables MakeTables()
{
    AShuffleTables t;
    for (int fi = 0; fi < kFormats; ++fi) {
        t.recordChannel[0][fi] = RecordChannelShuffle(0, fi);
        t.recordChannel[1][fi] = RecordChannelShuffle(1, fi);
        t.recordStream[fi] = RecordStreamShuffle(fi);
        t.playStream[fi] = PlayStreamShuffle(fi);
    }
    for (int a = 0; a < kFormats; ++a)
        for (int b = 0; b < kFormats; ++b) t.playPair[a][b] = PlayPairShuffle(a, b);
    return t;
}
constexpr AShuffleTables kTables = MakeTables();

const bool gHasShuffles = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
}();

#define ZEVA_SSSE3 __attribute__((target("ssse3")))

ZEVA_SSSE3 inline __m128i Mask(const uint8_t* m)
{
    return _mm_load_si128(reinterpret_cast<const __m128i*>(m));
}
inline __m128i LoadU(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void StoreU(uint8_t* p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// chunks x 48 block bytes -> chunks x OutBytes file bytes (16, 24, 32 or 48).
template <int OutBytes>
ZEVA_SSSE3 void RecordChunks(
    const uint8_t* __restrict source, uint8_t* __restrict dest, int32_t chunks, const AShuffle& t)
{
    constexpr int kWords = (OutBytes + 15) / 16;
    __m128i m[kWords][3];
    for (int d = 0; d < kWords; ++d)
        for (int r = 0; r < 3; ++r) m[d][r] = Mask(t.mask[d][r]);
    for (int32_t k = 0; k < chunks; ++k, source += 48, dest += OutBytes) {
        const __m128i in0 = LoadU(source), in1 = LoadU(source + 16), in2 = LoadU(source + 32);
        for (int d = 0; d < kWords; ++d) {
            const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(in0, m[d][0]), _mm_shuffle_epi8(in1, m[d][1])),
                _mm_shuffle_epi8(in2, m[d][2]));
            if (16 * d + 16 <= OutBytes)
                StoreU(dest + 16 * d, v);
            else
                _mm_storel_epi64(reinterpret_cast<__m128i*>(dest + 16 * d), v);
        }
    }
}

// Whether output word d of a table takes anything from input word r, and
// whether it keeps any lane: known at compile time, so the loops below only
// shuffle what contributes.
constexpr bool Takes(const AShuffle& t, int d, int r)
{
    for (uint8_t m : t.mask[d][r])
        if (m != kZeroLane) return true;
    return false;
}
constexpr bool Keeps(const AShuffle& t, int d)
{
    for (uint8_t k : t.keep[d])
        if (k) return true;
    return false;
}

// The tables by number, for the templates below: kind 0 and 1 the left and
// right channel of a recording split (i a format index), kind 2 the play
// pair of format indices i / kFormats and i % kFormats.
constexpr const AShuffle& TableOf(int kind, int i)
{
    return kind == 0 ? kTables.recordChannel[0][i]
        : kind == 1  ? kTables.recordChannel[1][i]
                     : kTables.playPair[i / kFormats][i % kFormats];
}

// Output word D of table (Kind, I) from the input words in, or 0.
template <int Kind, int I, int D, int N> ZEVA_SSSE3 inline __m128i Gather(const __m128i (&in)[N])
{
    constexpr const AShuffle& T = TableOf(Kind, I);
    __m128i v = _mm_setzero_si128();
    if constexpr (N > 0 && Takes(T, D, 0)) v = _mm_or_si128(v, _mm_shuffle_epi8(in[0], Mask(T.mask[D][0])));
    if constexpr (N > 1 && Takes(T, D, 1)) v = _mm_or_si128(v, _mm_shuffle_epi8(in[1], Mask(T.mask[D][1])));
    if constexpr (N > 2 && Takes(T, D, 2)) v = _mm_or_si128(v, _mm_shuffle_epi8(in[2], Mask(T.mask[D][2])));
    if constexpr (N > 3 && Takes(T, D, 3)) v = _mm_or_si128(v, _mm_shuffle_epi8(in[3], Mask(T.mask[D][3])));
    return v;
}

// The meter's view of an 8-frame chunk: three words whose lanes hold the
// top 16 bits of every sample, left and right in separate lanes. x0 holds the
// left samples of frames 0-2 in lanes 0, 3, 6 and the right ones of frames
// 0-1 in lanes 2, 5; x1 right 2-5 in 0, 3, 6 and left 3-5 in 1, 4, 7; x2 right
// 5-7 in 1, 4, 7 and left 6-7 in 2, 5. All other lanes are 0, which moves neither extreme (both start at 0).
struct AMeterLanes {
    __m128i p0, p1, p2;  // lanes {0, 3, 6}, {1, 4, 7}, {2, 5}
};
inline AMeterLanes MeterLanes()
{
    return { _mm_setr_epi16(-1, 0, 0, -1, 0, 0, -1, 0), _mm_setr_epi16(0, -1, 0, 0, -1, 0, 0, -1),
        _mm_setr_epi16(0, 0, -1, 0, 0, -1, 0, 0) };
}

struct AMeterAccumulators {
    __m128i max[3] = { _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128() };
    __m128i min[3] = { _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128() };
};

// chunks x 8 frames of the block: the left samples into a in format FA, the
// right ones into b in format FB (format index 4 takes nothing), and, with
// Meter, the extremes into acc; leaveOutFirst leaves frame 0 of the first
// chunk out of them (it ends the span before).
template <int FA, int FB, bool Meter>
ZEVA_SSSE3 void RecordPairChunks(const uint8_t* __restrict block, uint8_t* __restrict a, uint8_t* __restrict b,
    int32_t chunks, bool leaveOutFirst, AMeterAccumulators& acc)
{
    constexpr int kOutA = 8 * BytesOfIndex(FA), kOutB = 8 * BytesOfIndex(FB);
    const AMeterLanes lanes = MeterLanes();
    AMeterAccumulators m = acc;
    // Masks of x0's right and left lanes; the first chunk's may leave out
    // frame 0 (right lane 2, left lane 0).
    __m128i x0Right = lanes.p2, x0Left = lanes.p0;
    if (leaveOutFirst) {
        x0Right = _mm_setr_epi16(0, 0, 0, 0, 0, -1, 0, 0);
        x0Left = _mm_setr_epi16(0, 0, 0, -1, 0, 0, -1, 0);
    }
    const auto store = [](uint8_t* dest, __m128i v, int bytes) {
        if (bytes >= 16)
            StoreU(dest, v);
        else if (bytes == 8)
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dest), v);
    };
    for (int32_t k = 0; k < chunks; ++k, block += 48, a += kOutA, b += kOutB) {
        const __m128i in[3] = { LoadU(block), LoadU(block + 16), LoadU(block + 32) };
        if constexpr (kOutA > 0) {
            store(a, Gather<0, FA, 0>(in), kOutA);
            if constexpr (kOutA > 16) store(a + 16, Gather<0, FA, 1>(in), kOutA - 16);
        }
        if constexpr (kOutB > 0) {
            store(b, Gather<1, FB, 0>(in), kOutB);
            if constexpr (kOutB > 16) store(b + 16, Gather<1, FB, 1>(in), kOutB - 16);
        }
        if constexpr (Meter) {
            // Right top bytes sit at even offsets (6f + 4): the loaded words
            // as they are. Left top bytes at odd offsets (6f + 1): the words
            // one byte on.
            const __m128i x0
                = _mm_or_si128(_mm_and_si128(in[0], x0Right), _mm_and_si128(_mm_alignr_epi8(in[1], in[0], 1), x0Left));
            const __m128i x1 = _mm_or_si128(
                _mm_and_si128(in[1], lanes.p0), _mm_and_si128(_mm_alignr_epi8(in[2], in[1], 1), lanes.p1));
            const __m128i x2
                = _mm_or_si128(_mm_and_si128(in[2], lanes.p1), _mm_and_si128(_mm_srli_si128(in[2], 1), lanes.p2));
            m.max[0] = _mm_max_epi16(m.max[0], x0), m.min[0] = _mm_min_epi16(m.min[0], x0);
            m.max[1] = _mm_max_epi16(m.max[1], x1), m.min[1] = _mm_min_epi16(m.min[1], x1);
            m.max[2] = _mm_max_epi16(m.max[2], x2), m.min[2] = _mm_min_epi16(m.min[2], x2);
        }
        x0Right = lanes.p2, x0Left = lanes.p0;
    }
    acc = m;
}

using ARecordPairFn = void (*)(const uint8_t*, uint8_t*, uint8_t*, int32_t, bool, AMeterAccumulators&);
template <bool Meter, int... I> constexpr auto RecordPairTable(std::integer_sequence<int, I...>)
{
    return std::array<ARecordPairFn, sizeof...(I)> { &RecordPairChunks<I / kFormats, I % kFormats, Meter>... };
}
constexpr auto kRecordPair = RecordPairTable<false>(std::make_integer_sequence<int, kFormats * kFormats> {});
constexpr auto kRecordPairMetered = RecordPairTable<true>(std::make_integer_sequence<int, kFormats * kFormats> {});

// Block word D of a play chunk; lanes the table keeps keep the block's bytes.
template <int I, int D> ZEVA_SSSE3 inline void PlayWord(const __m128i (&in)[4], uint8_t* dest)
{
    constexpr const AShuffle& T = TableOf(2, I);
    __m128i v = Gather<2, I, D>(in);
    if constexpr (Keeps(T, D)) v = _mm_or_si128(v, _mm_and_si128(LoadU(dest + 16 * D), Mask(T.keep[D])));
    StoreU(dest + 16 * D, v);
}

// chunks x 8 samples of each staging buffer -> chunks x 8 frames (48 block
// bytes), left in format FA, right in FB. A side whose format index is 4
// takes nothing and keeps the block's bytes in its slots; its pointer is not
// read.
template <int FA, int FB>
ZEVA_SSSE3 void PlayPairChunks(const uint8_t* a, const uint8_t* b, uint8_t* __restrict dest, int32_t chunks)
{
    constexpr int32_t kStepA = 8 * BytesOfIndex(FA), kStepB = 8 * BytesOfIndex(FB);
    constexpr int32_t kSecondA = kStepA > 16 ? kStepA - 16 : 0, kSecondB = kStepB > 16 ? kStepB - 16 : 0;
    for (int32_t k = 0; k < chunks; ++k, a += kStepA, b += kStepB, dest += 48) {
        __m128i in[4] = {};
        if constexpr (kStepA > 0) in[0] = LoadU(a), in[1] = LoadU(a + kSecondA);
        if constexpr (kStepB > 0) in[2] = LoadU(b), in[3] = LoadU(b + kSecondB);
        PlayWord<FA * kFormats + FB, 0>(in, dest);
        PlayWord<FA * kFormats + FB, 1>(in, dest);
        PlayWord<FA * kFormats + FB, 2>(in, dest);
    }
}

using APlayPairFn = void (*)(const uint8_t*, const uint8_t*, uint8_t*, int32_t);
template <int... I> constexpr auto PlayPairTable(std::integer_sequence<int, I...>)
{
    return std::array<APlayPairFn, sizeof...(I)> { &PlayPairChunks<I / kFormats, I % kFormats>... };
}
constexpr auto kPlayPair = PlayPairTable(std::make_integer_sequence<int, kFormats * kFormats> {});

// chunks x 16 file samples (InBytes = 32 or 48) -> chunks x 16 slots.
template <int InBytes>
ZEVA_SSSE3 void PlayStreamChunks(
    const uint8_t* __restrict source, uint8_t* __restrict dest, int32_t chunks, const AShuffle& t)
{
    constexpr int kWords = InBytes / 16;
    __m128i m[3][kWords];
    for (int d = 0; d < 3; ++d)
        for (int r = 0; r < kWords; ++r) m[d][r] = Mask(t.mask[d][r]);
    for (int32_t k = 0; k < chunks; ++k, source += InBytes, dest += 48) {
        __m128i in[kWords];
        for (int r = 0; r < kWords; ++r) in[r] = LoadU(source + 16 * r);
        for (int d = 0; d < 3; ++d) {
            __m128i v = _mm_shuffle_epi8(in[0], m[d][0]);
            for (int r = 1; r < kWords; ++r) v = _mm_or_si128(v, _mm_shuffle_epi8(in[r], m[d][r]));
            StoreU(dest + 16 * d, v);
        }
    }
}

inline int32_t HorizontalMax(__m128i v)
{
    v = _mm_max_epi16(v, _mm_srli_si128(v, 8));
    v = _mm_max_epi16(v, _mm_srli_si128(v, 4));
    v = _mm_max_epi16(v, _mm_srli_si128(v, 2));
    return int16_t(_mm_cvtsi128_si32(v));
}
inline int32_t HorizontalMin(__m128i v)
{
    v = _mm_min_epi16(v, _mm_srli_si128(v, 8));
    v = _mm_min_epi16(v, _mm_srli_si128(v, 4));
    v = _mm_min_epi16(v, _mm_srli_si128(v, 2));
    return int16_t(_mm_cvtsi128_si32(v));
}

// The left and right extremes gathered in the accumulators' lanes.
inline void AddExtremes(const AMeterAccumulators& acc, AExtremes& e)
{
    const AMeterLanes l = MeterLanes();
    const auto pick = [](const __m128i(&v)[3], __m128i m0, __m128i m1, __m128i m2, bool max) {
        const __m128i a = _mm_and_si128(v[0], m0), b = _mm_and_si128(v[1], m1), c = _mm_and_si128(v[2], m2);
        return max ? HorizontalMax(_mm_max_epi16(_mm_max_epi16(a, b), c))
                   : HorizontalMin(_mm_min_epi16(_mm_min_epi16(a, b), c));
    };
    e.maxL = std::max(e.maxL, pick(acc.max, l.p0, l.p1, l.p2, true));
    e.minL = std::min(e.minL, pick(acc.min, l.p0, l.p1, l.p2, false));
    e.maxR = std::max(e.maxR, pick(acc.max, l.p2, l.p0, l.p1, true));
    e.minR = std::min(e.minR, pick(acc.min, l.p2, l.p0, l.p1, false));
}

// One pass over the block in chunks of 8 frames: the left samples into
// stageA in format index fiA, the right ones into stageB in fiB (index 4
// takes nothing), and, when peakLeft is given, the meter. Spans of the meter
// are chunks 0-89 plus frame 720, then chunks 90s-90s+89 without their
// first frame plus frame 720(s+1); chunks 720-749 only split.
void RecordPass(
    const uint8_t* block, int fiA, uint8_t* stageA, int fiB, uint8_t* stageB, uint16_t* peakLeft, uint16_t* peakRight)
{
    static_assert(kBlockFrames % 8 == 0 && kMeterFrames % 8 == 0);
    constexpr int32_t kChunks = kBlockFrames / 8, kSpanChunks = kMeterFrames / 8;
    const int pair = fiA * kFormats + fiB;
    const int32_t outA = 8 * BytesOfIndex(fiA), outB = 8 * BytesOfIndex(fiB);
    AMeterAccumulators unused;
    if (peakLeft == nullptr) {
        kRecordPair[pair](block, stageA, stageB, kChunks, false, unused);
        return;
    }
    const auto run = [&](ARecordPairFn fn, int32_t chunk, int32_t chunks, bool leaveOutFirst, AMeterAccumulators& acc) {
        fn(block + 48 * chunk, stageA + outA * chunk, stageB + outB * chunk, chunks, leaveOutFirst, acc);
    };
    uint16_t storedLeft = *peakLeft, storedRight = *peakRight;
    int32_t chunk = 0;
    for (int32_t last = kMeterFrames; last < kBlockFrames; last += kMeterFrames, chunk += kSpanChunks) {
        AMeterAccumulators acc;
        run(kRecordPairMetered[pair], chunk, kSpanChunks, chunk != 0, acc);
        AExtremes e;
        AddExtremes(acc, e);
        ScalarExtremes(block, last, last, e);
        storedLeft = Follow(storedLeft, SpanLevel(e.maxL, e.minL));
        storedRight = Follow(storedRight, SpanLevel(e.maxR, e.minR));
    }
    if (pair != kFormats * kFormats - 1) run(kRecordPair[pair], chunk, kChunks - chunk, false, unused);
    *peakLeft = storedLeft;
    *peakRight = storedRight;
}

}  // namespace

bool UseShuffles()
{
    return gHasShuffles && gPumpVectorsAllowed.load(std::memory_order_relaxed);
}

int32_t RecordStreamVector(const uint8_t* source, int32_t count, uint8_t* dest, APumpFormat format)
{
    const int fi = FormatIndex(format);
    const int32_t chunks = count / 16;
    if (fi == 4 || chunks == 0) return 0;
    if (format.bytesPerSample == 3)
        RecordChunks<48>(source, dest, chunks, kTables.recordStream[fi]);
    else
        RecordChunks<32>(source, dest, chunks, kTables.recordStream[fi]);
    return 16 * chunks;
}

int32_t PlayStreamVector(const uint8_t* source, int32_t count, uint8_t* dest, APumpFormat format)
{
    const int fi = FormatIndex(format);
    const int32_t chunks = count / 16;
    if (fi == 4 || chunks == 0) return 0;
    if (format.bytesPerSample == 3)
        PlayStreamChunks<48>(source, dest, chunks, kTables.playStream[fi]);
    else
        PlayStreamChunks<32>(source, dest, chunks, kTables.playStream[fi]);
    return 16 * chunks;
}

void RecordPairVector(const uint8_t* block, APumpFormat formatA, uint8_t* stageA, APumpFormat formatB, uint8_t* stageB,
    uint16_t* peakLeft, uint16_t* peakRight, int32_t* fillA, int32_t* fillB)
{
    const int fiA = FormatIndex(formatA), fiB = FormatIndex(formatB);
    RecordPass(block, fiA, stageA, fiB, stageB, peakLeft, peakRight);
    *fillA = kBlockFrames * BytesOfIndex(fiA);
    *fillB = kBlockFrames * BytesOfIndex(fiB);
}

void PlayPairVector(uint8_t* first, APumpFormat formatA, const uint8_t* stageA, int32_t countA, APumpFormat formatB,
    const uint8_t* stageB, int32_t countB, int32_t* doneCountA, int32_t* doneCountB)
{
    const int fiA = countA > 0 ? FormatIndex(formatA) : 4, fiB = countB > 0 ? FormatIndex(formatB) : 4;
    const int32_t bytesA = BytesOfIndex(fiA), bytesB = BytesOfIndex(fiB);
    // The frames both channels fill, then those only the longer one does.
    const int32_t both = (fiA != 4 && fiB != 4) ? std::min(countA, countB) / 8 : 0;
    if (both > 0) kPlayPair[fiA * kFormats + fiB](stageA, stageB, first, both);
    int32_t doneA = 8 * both, doneB = 8 * both;
    if (fiA != 4 && countA / 8 > both) {
        const int32_t n = countA / 8 - both;
        kPlayPair[fiA * kFormats + 4](stageA + bytesA * doneA, stageB, first + kFrameBytes * doneA, n);
        doneA += 8 * n;
    } else if (fiB != 4 && countB / 8 > both) {
        const int32_t n = countB / 8 - both;
        kPlayPair[4 * kFormats + fiB](stageA, stageB + bytesB * doneB, first + kFrameBytes * doneB, n);
        doneB += 8 * n;
    }
    if (fiA == 4) doneA = countA;
    if (fiB == 4) doneB = countB;
    *doneCountA = doneA;
    *doneCountB = doneB;
}

#else

}  // namespace

bool UseShuffles()
{
    return false;
}

// Never called without the vector loops; nothing done.
int32_t RecordStreamVector(const uint8_t*, int32_t, uint8_t*, APumpFormat)
{
    return 0;
}
int32_t PlayStreamVector(const uint8_t*, int32_t, uint8_t*, APumpFormat)
{
    return 0;
}
void RecordPairVector(
    const uint8_t*, APumpFormat, uint8_t*, APumpFormat, uint8_t*, uint16_t*, uint16_t*, int32_t* fillA, int32_t* fillB)
{
    *fillA = *fillB = 0;
}
void PlayPairVector(uint8_t*, APumpFormat, const uint8_t*, int32_t, APumpFormat, const uint8_t*, int32_t,
    int32_t* doneA, int32_t* doneB)
{
    *doneA = *doneB = 0;
}

#endif

}  // namespace zeva::pumplayout

void SetPumpLayoutVectors(bool allowed)
{
    zeva::pumplayout::gPumpVectorsAllowed.store(allowed, std::memory_order_relaxed);
}
