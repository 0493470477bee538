// The card's wave and MIDI devices through platform/multimedia, loaded as a
// program loads them: the alignment contract end to end as master and as
// slave at both rates, the device list and its faults, MIDI both ways.
#include "tests/emulator/CardTestUtil.h"

#include "cardapi/ZevaKolAPI.h"
#include "emulator/common/CardLink.h"
#include "platform/Multimedia.h"
#include "platform/ZevaWaveMessages.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

using namespace zevatest;
using namespace zevacard;

namespace {

// Drives a card through ordinary wave and MIDI calls and checks the outcome from a second side:
// ACardLink reads and writes the tape directly, while card.Run issues transport, status and fault
// commands. Sample data comes from functions of position or frame number, so an expected value can
// be recomputed anywhere instead of being stored. Callbacks count finished buffers in an object
// whose address travels as the instance value, and the test waits on that count. Device indexes
// are looked up by name once a card runs. Buffers are prepared and queued before an input starts,
// and must outlive the device's use of them.
constexpr uint32_t kTapeZero = 5760000;

// The index of the card's device called `name` (maker 2000, product
// `product`) among count devices, or -1.
template <class Caps>
int FindDevice(UINT count, MMRESULT (*getCaps)(UINT_PTR, Caps*, UINT), const std::string& name, uint16_t product)
{
    // An entry whose capabilities cannot be read is skipped, so one bad device does not end the
    // search. The maker is compared as well as the name, because the "decoys" fault lists a device
    // with the card's own name under another maker.
    for (UINT i = 0; i < count; ++i) {
        Caps caps {};
        if (getCaps(i, &caps, sizeof caps) == MMSYSERR_NOERROR && caps.wMid == 2000 && caps.wPid == product
            && name == caps.szPname)
            return int(i);
    }
    return -1;
}

// Outputs carry product 15 and inputs 14, so the product number keeps the two directions apart
// even before the name is compared.
int FindWaveOut(const std::string& name, uint16_t product = 15)
{
    return FindDevice(waveOutGetNumDevs(), waveOutGetDevCapsA, name, product);
}

int FindWaveIn(const std::string& name)
{
    return FindDevice(waveInGetNumDevs(), waveInGetDevCapsA, name, 14);
}
int FindMidiOut(const std::string& name)
{
    return FindDevice(midiOutGetNumDevs(), midiOutGetDevCapsA, name, 15);
}
int FindMidiIn(const std::string& name)
{
    return FindDevice(midiInGetNumDevs(), midiInGetDevCapsA, name, 14);
}

// At 24 bits a stereo frame is 2 * 24 / 8 = 6 bytes, giving 288,000 bytes per second at 48,000 Hz;
// at 16 bits the frame is 4 bytes. The buffer arithmetic in the tests relies on the 6.
WAVEFORMATEX Format(DWORD rate, WORD bits = 24)
{
    WAVEFORMATEX f {};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = 2;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.nBlockAlign = WORD(2 * bits / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

// What the tape carries on tracks 1-2 before the test, by position.
int32_t TapeValue(uint32_t position, int channel)
{
    // The sum is cut to 24 bits and then sign-extended by the shift up and back. Position
    // 5,760,000 on channel 0 gives 213,120,000, which leaves 11,793,408 after the mask and so
    // reads as -4,983,808. Neighbouring positions differ by 37, so data shifted by a single frame
    // does not match.
    const uint32_t raw = (position * 37u + uint32_t(channel) * 1000003u) & 0xFFFFFFu;
    return int32_t(raw << 8) >> 8;
}

// What output frame k carries.
int32_t OutputValue(uint32_t frame, int channel)
{
    // The final | 1 keeps the value from ever being 0, so a recorded output frame cannot be
    // mistaken for silence. The 23-bit mask keeps it positive in 24 bits. On channel 0, frame 0
    // gives 1 and frame 2 gives 262 | 1 = 263.
    return int32_t(((frame * 131u + uint32_t(channel) * 7777u) & 0x7FFFFFu) | 1u);
}

// Stores the low 24 bits, least significant byte first, as packed PCM expects. The top byte is
// dropped, so Get24 returns the same number only for values within the signed 24-bit range.
void Put24(uint8_t* at, int32_t value)
{
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
    at[2] = uint8_t(value >> 16);
}

// The three bytes go into the upper part of the word so that the shift back down copies the sign
// bit: FF FF FF becomes 0xFFFFFF00 and then -1.
int32_t Get24(const uint8_t* at)
{
    return int32_t(uint32_t(at[0]) << 8 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 24) >> 8;
}

// Sends the range in pieces of at most kMaxTapeChunkFrames, each an ATapeChunk followed by 32-bit
// samples interleaved by track. The value function receives the absolute tape position, so the
// pattern does not depend on where pieces split, and a track number counted from firstTrack. Stops
// at the first refused request with false; pieces already accepted are not undone. Zero frames
// sends nothing and returns true.
bool WriteTape(ACardLink& link, uint32_t machine, uint32_t firstTrack, uint32_t tracks, uint32_t position,
    uint32_t frames, const std::function<int32_t(uint32_t, int)>& value)
{
    std::vector<uint8_t> message;
    for (uint32_t done = 0; done < frames;) {
        const uint32_t count = std::min(frames - done, kMaxTapeChunkFrames);
        const ATapeChunk chunk { uint16_t(machine), uint8_t(firstTrack), uint8_t(tracks), position + done, count };
        message.resize(sizeof chunk + size_t(count) * tracks * 4);
        std::memcpy(message.data(), &chunk, sizeof chunk);
        for (uint32_t f = 0; f < count; ++f)
            for (uint32_t t = 0; t < tracks; ++t) {
                const int32_t v = value(position + done + f, int(t));
                std::memcpy(message.data() + sizeof chunk + (size_t(f) * tracks + t) * 4, &v, 4);
            }
        if (link.Request(kRequestTapeWrite, message.data(), message.size(), nullptr) != kStatusOk) return false;
        done += count;
    }
    return true;
}

// Returns samples interleaved by track, so frame f of track t is at f * tracks + t. A refused
// request discards what was read so far and returns an empty vector, which is why callers compare
// the size before indexing.
std::vector<int32_t> ReadTape(
    ACardLink& link, uint32_t machine, uint32_t firstTrack, uint32_t tracks, uint32_t position, uint32_t frames)
{
    std::vector<int32_t> out;
    std::vector<uint8_t> reply;
    for (uint32_t done = 0; done < frames;) {
        const uint32_t count = std::min(frames - done, kMaxTapeChunkFrames);
        const ATapeChunk chunk { uint16_t(machine), uint8_t(firstTrack), uint8_t(tracks), position + done, count };
        if (link.Request(kRequestTapeRead, &chunk, sizeof chunk, &reply) != kStatusOk) return {};
        const size_t values = size_t(count) * tracks;
        const size_t before = out.size();
        out.resize(before + values);
        // The reply repeats room for an ATapeChunk in front of the samples, which has to be
        // skipped. The copy takes the full count, so it relies on a successful reply holding every
        // requested frame.
        std::memcpy(out.data() + before, reply.data() + sizeof chunk, values * 4);
        done += count;
    }
    return out;
}

// Atomic, so a callback may add from another thread while the test polls the count.
struct ACounter {
    std::atomic<int> done { 0 };
};

// The instance value is the address of an ACounter, so that counter must stay alive until the
// device is closed. Other messages, such as open and close, are ignored and do not disturb the
// block count.
void CALLBACK OnWaveOut(HWAVEOUT, UINT message, DWORD_PTR instance, DWORD_PTR, DWORD_PTR)
{
    if (message == MM_WOM_DONE) reinterpret_cast<ACounter*>(instance)->done.fetch_add(1);
}

void CALLBACK OnWaveIn(HWAVEIN, UINT message, DWORD_PTR instance, DWORD_PTR, DWORD_PTR)
{
    if (message == MM_WIM_DATA) reinterpret_cast<ACounter*>(instance)->done.fetch_add(1);
}

// Sends one system-exclusive message and waits until it is on the wire.
// Returns the milliseconds it took, or -1.
double SendSysEx(HMIDIOUT out, std::vector<uint8_t> bytes)
{
    MIDIHDR header {};
    // The header points into the by-value copy of the bytes. Both live only until this function
    // returns, so the device must have let go of them by then.
    header.lpData = reinterpret_cast<LPSTR>(bytes.data());
    header.dwBufferLength = DWORD(bytes.size());
    if (midiOutPrepareHeader(out, &header, sizeof header) != MMSYSERR_NOERROR) return -1;
    const auto start = std::chrono::steady_clock::now();
    if (midiOutLongMsg(out, &header, sizeof header) != MMSYSERR_NOERROR) return -1;
    const bool done = WaitUntil([&] { return (MmHeaderFlags(&header) & MHDR_DONE) != 0; }, std::chrono::seconds(5));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // After a timeout the driver still holds the header; the reset makes it give the buffer back
    // before the header is unprepared and goes out of scope.
    if (!done) midiOutReset(out);
    midiOutUnprepareHeader(out, &header, sizeof header);
    return done ? ms : -1;
}

// One combination of sample rate and clock role. The rate scales the tape range and the wave
// format, while the role alone selects the expected offsets.
struct AAlignment {
    uint32_t rate;
    bool master;
};

class CardAlignment : public testing::TestWithParam<AAlignment> { };

}  // namespace

TEST_P(CardAlignment, FramesLandAndArriveAtTheContractedPositions)
{
    const AAlignment p = GetParam();
    ACardOptions options;
    options.rate = int(p.rate);
    options.master = p.master;
    options.id = 2;
    options.speed = 2;
    options.threaded = true;
    ATestCard card(options);
    ZEVA_START_CARD(card);
    ACardLink link;
    ASSERT_TRUE(link.Connect());
    // Covers 4 seconds before kTapeZero to 16 seconds after it, at 48,000 Hz positions 5,568,000
    // up to 6,528,000. The streams use 65,536 frames, about 1.4 seconds, which leaves time for the
    // transport to start and enter record.
    ASSERT_TRUE(WriteTape(link, 0, 0, 2, kTapeZero - 4 * p.rate, 20 * p.rate, TapeValue));

    // Tracks 3 and 4 of the transfer machine record-ready, through the
    // card's MIDI Out as the program sends it.
    const int midi = FindMidiOut("ZEVAKOL MIDI Out (1)");
    ASSERT_GE(midi, 0);
    HMIDIOUT midiOut = nullptr;
    ASSERT_EQ(midiOutOpen(&midiOut, UINT(midi), 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    const uint8_t device = uint8_t(ZEVAGetID() + 1);
    const double wire = SendSysEx(midiOut, { 0xF0, 0x7F, device, 0x06, 0x40, 0x04, 0x4F, 0x02, 0x00, 0x03, 0xF7 });
    ASSERT_GE(wire, 0) << "the record-ready message was never done";
    // A MIDI byte takes ten bits with its start and stop bits, so 11 * 10 / 31,250 = 3.52 ms. The
    // 3.0 bound allows some slack but still catches a send reported done at once.
    EXPECT_GE(wire, 3.0) << "11 bytes at 31,250 baud take 3.5 ms on the wire";
    ASSERT_EQ(midiOutClose(midiOut), MMSYSERR_NOERROR);
    std::string out;
    ASSERT_EQ(card.Run({ "status", "--json" }, &out), 0);
    EXPECT_NE(out.find("\"recordReady\": [\"--34----\""), std::string::npos) << out;

    const int outId = FindWaveOut("ZEVAKOL Out (3+4) (1)");
    const int inId = FindWaveIn("ZEVAKOL In (1+2) (1)");
    ASSERT_GE(outId, 0);
    ASSERT_GE(inId, 0);
    const WAVEFORMATEX format = Format(p.rate);
    const WAVEFORMATEX sixteen = Format(p.rate, 16);
    const WAVEFORMATEX other = Format(96000);
    HWAVEOUT waveOut = nullptr;
    HWAVEIN waveIn = nullptr;
    // A wrong sample size and a wrong rate must both be refused. These attempts come before the
    // real opens, so the refusal cannot be due to a device already in use.
    EXPECT_EQ(waveOutOpen(&waveOut, UINT(outId), &sixteen, 0, 0, CALLBACK_NULL), WAVERR_BADFORMAT);
    EXPECT_EQ(waveInOpen(&waveIn, UINT(inId), &other, 0, 0, CALLBACK_NULL), WAVERR_BADFORMAT);
    ACounter outDone, inDone;
    ASSERT_EQ(
        waveOutOpen(&waveOut, UINT(outId), &format, DWORD_PTR(&OnWaveOut), DWORD_PTR(&outDone), CALLBACK_FUNCTION),
        MMSYSERR_NOERROR);
    ASSERT_EQ(waveInOpen(&waveIn, UINT(inId), &format, DWORD_PTR(&OnWaveIn), DWORD_PTR(&inDone), CALLBACK_FUNCTION),
        MMSYSERR_NOERROR);

    ASSERT_EQ(card.Run({ "play" }, &out), 0) << out;
    ASSERT_EQ(card.Run({ "record" }, &out), 0) << out;
    // The streams may start only once record is reached; otherwise the first output frames would
    // pass without being recorded and the tape comparison would fail at frame 0.
    ASSERT_TRUE(WaitUntil([] { return ZEVAGetTransportMode() == 5; }, std::chrono::seconds(5)))
        << "the chain did not enter record";

    constexpr uint32_t kBlockFrames = 4096;
    constexpr uint32_t kBlocks = 16;
    // The data and header vectors get their full size here and are never resized, because the
    // devices keep pointers to their elements until the blocks are returned. Each block is 4096 *
    // 6 = 24,576 bytes.
    std::vector<std::vector<uint8_t>> outData(kBlocks, std::vector<uint8_t>(kBlockFrames * 6));
    std::vector<std::vector<uint8_t>> inData(kBlocks, std::vector<uint8_t>(kBlockFrames * 6));
    std::vector<WAVEHDR> outHeaders(kBlocks), inHeaders(kBlocks);
    for (uint32_t b = 0; b < kBlocks; ++b) {
        for (uint32_t f = 0; f < kBlockFrames; ++f)
            for (int c = 0; c < 2; ++c) Put24(outData[b].data() + f * 6 + c * 3, OutputValue(b * kBlockFrames + f, c));
        outHeaders[b] = WAVEHDR { reinterpret_cast<LPSTR>(outData[b].data()), kBlockFrames * 6, 0, 0, 0, 0 };
        inHeaders[b] = WAVEHDR { reinterpret_cast<LPSTR>(inData[b].data()), kBlockFrames * 6, 0, 0, 0, 0 };
        ASSERT_EQ(waveOutPrepareHeader(waveOut, &outHeaders[b], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveInPrepareHeader(waveIn, &inHeaders[b], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        // Everything is queued before the input starts, so neither stream depends on the test
        // refilling it in time and a gap cannot shift the later frames.
        ASSERT_EQ(waveOutWrite(waveOut, &outHeaders[b], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveInAddBuffer(waveIn, &inHeaders[b], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    // Queued output alone must leave the count unset; 0xFFFFFFFF is the value for no start
    // position known.
    EXPECT_EQ(ZEVAGetInitialSampleCount(), 0xFFFFFFFFu) << "no stream runs yet";
    ASSERT_EQ(waveInStart(waveIn), MMSYSERR_NOERROR);
    // Has to follow the start directly. 12,000 samples are 250 ms at 48,000 Hz, and any slow step
    // in between could let the start clock pass.
    EXPECT_EQ(ZEVAGetInitialSampleCount(), 0xFFFFFFFFu) << "the start clock is 12,000 samples away";
    ASSERT_TRUE(WaitUntil([&] { return inDone.done.load() == int(kBlocks) && outDone.done.load() == int(kBlocks); },
        std::chrono::seconds(30)))
        << inDone.done.load() << " input and " << outDone.done.load() << " output blocks done of " << kBlocks;
    // This count is the reference for both comparisons below; every expected tape position is
    // derived from it.
    const uint32_t initial = ZEVAGetInitialSampleCount();
    ASSERT_NE(initial, 0xFFFFFFFFu);
    // The transport stops first, so recording has ended before the streams are reset and closed.
    ASSERT_EQ(card.Run({ "transport", "stop" }, &out), 0) << out;
    waveInReset(waveIn);
    waveOutReset(waveOut);
    for (uint32_t b = 0; b < kBlocks; ++b) {
        EXPECT_EQ(MmBytesRecorded(&inHeaders[b]), kBlockFrames * 6);
        waveOutUnprepareHeader(waveOut, &outHeaders[b], sizeof(WAVEHDR));
        waveInUnprepareHeader(waveIn, &inHeaders[b], sizeof(WAVEHDR));
    }
    ASSERT_EQ(waveOutClose(waveOut), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInClose(waveIn), MMSYSERR_NOERROR);

    // In either role the two offsets differ by 2, so output frame k lands two positions after the
    // one input frame k was read from. With a count of 1000 as master, input frame 0 comes from
    // 898 and output frame 0 lands at 900.
    const uint32_t inputOffset = p.master ? 102 : 67;
    const uint32_t outputOffset = p.master ? 100 : 65;
    // Input frame k carries the tape at I - 102 + k (I - 67 + k as slave).
    int wrongIn = 0;
    for (uint32_t k = 0; k < kBlocks * kBlockFrames; ++k)
        for (int c = 0; c < 2; ++c) {
            // Block and place within it both follow from k: frame 5000 is in block 1 at frame 904,
            // so channel 1 starts at byte 904 * 6 + 3 = 5427.
            const int32_t got = Get24(inData[k / kBlockFrames].data() + (k % kBlockFrames) * 6 + c * 3);
            const int32_t want = TapeValue(initial - inputOffset + k, c);
            // The counter moves only on a mismatch. The first three are reported in detail and the
            // rest are merely counted, so a shifted stream does not print 131,072 failures.
            if (got != want && wrongIn++ < 3)
                ADD_FAILURE() << "input frame " << k << " channel " << c << ": " << got << ", tape has " << want;
        }
    EXPECT_EQ(wrongIn, 0);
    // Output frame k landed at I - 100 + k (I - 65 + k) on tracks 3-4.
    const uint32_t frames = kBlocks * kBlockFrames;
    // First track 2 counts from zero, meaning track 3. The range is widened by one frame at each
    // end, so output frame k is found at index (k + 1) * 2 + c and index 0 lies just before the
    // stream.
    const std::vector<int32_t> tape = ReadTape(link, 0, 2, 2, initial - outputOffset - 1, frames + 2);
    ASSERT_EQ(tape.size(), size_t(frames + 2) * 2);
    EXPECT_EQ(tape[0], 0) << "something was recorded just before frame 0's position";
    int wrongOut = 0;
    for (uint32_t k = 0; k < frames; ++k)
        for (int c = 0; c < 2; ++c) {
            const int32_t got = tape[(k + 1) * 2 + c];
            if (got != OutputValue(k, c) && wrongOut++ < 3)
                ADD_FAILURE() << "output frame " << k << " channel " << c << " reads " << got << " on tape, wrote "
                              << OutputValue(k, c);
        }
    EXPECT_EQ(wrongOut, 0);
    // A lost block could also explain wrong samples, so the card's own count must agree that none
    // occurred.
    ASSERT_EQ(card.Run({ "lost" }, &out), 0);
    EXPECT_NE(out.find("Total: 0 lost frames"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Card, CardAlignment,
    testing::Values(AAlignment { 48000, true }, AAlignment { 44100, true }, AAlignment { 48000, false },
        AAlignment { 44100, false }),
    [](const testing::TestParamInfo<AAlignment>& info) {
        // Yields names such as Master48000 and Slave44100. Test names must be unique and may not
        // contain spaces or punctuation.
        return std::string(info.param.master ? "Master" : "Slave") + std::to_string(info.param.rate);
    });

TEST(CardDevices, ListTheCardsDevicesAndNoneWithoutACard)
{
    // Done before the card is created, so the first lookup finds no card behind this folder and
    // must return -1 without failing in another way.
    setenv("ZEVACARD_RUNTIME_DIR", "/nonexistent/zevacard-none", 1);
    EXPECT_EQ(FindWaveOut("ZEVAKOL Out (1+2) (1)"), -1);
    ACardOptions options;
    options.cards = 2;
    options.faults = { "decoys", "open-fails=in:2:3" };
    ATestCard card(options);
    ZEVA_START_CARD(card);
    for (int n = 1; n <= 2; ++n)
        for (const char* pair : { "1+2", "3+4", "5+6", "7+8" }) {
            // The suffix starts inside the parenthesis, for example "1+2) (1)", so one string
            // completes both the output and the input name.
            const std::string suffix = std::string(pair) + ") (" + std::to_string(n) + ")";
            EXPECT_GE(FindWaveOut("ZEVAKOL Out (" + suffix), 0) << suffix;
            EXPECT_GE(FindWaveIn("ZEVAKOL In (" + suffix), 0) << suffix;
        }
    EXPECT_GE(FindMidiOut("ZEVAKOL MIDI Out (2)"), 0);
    EXPECT_GE(FindMidiIn("ZEVAKOL MIDI In (2)"), 0);
    // The decoy with the card's name but another maker comes first and does not open.
    WAVEOUTCAPSA first {};
    ASSERT_EQ(waveOutGetDevCapsA(0, &first, sizeof first), MMSYSERR_NOERROR);
    EXPECT_STREQ(first.szPname, "ZEVAKOL Out (1+2) (1)");
    EXPECT_NE(first.wMid, 2000);
    const WAVEFORMATEX format = Format(48000);
    HWAVEOUT out = nullptr;
    // Index 0 is the decoy. Choosing a device by name alone would end up here, which is what the
    // maker check in FindDevice prevents.
    EXPECT_NE(waveOutOpen(&out, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    HWAVEIN in = nullptr;
    // The fault's numbers count from one: card 2, third pair, which is 5+6. The 3+4 input of the
    // same card must still open, showing that the fault reaches no further than the device named.
    EXPECT_NE(waveInOpen(&in, UINT(FindWaveIn("ZEVAKOL In (5+6) (2)")), &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR)
        << "open-fails=in:2:3 must refuse that device";
    ASSERT_EQ(
        waveInOpen(&in, UINT(FindWaveIn("ZEVAKOL In (3+4) (2)")), &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    HWAVEIN twice = nullptr;
    // The first handle is still open here, so the second attempt must be turned away as allocated.
    EXPECT_EQ(
        waveInOpen(&twice, UINT(FindWaveIn("ZEVAKOL In (3+4) (2)")), &format, 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);
    EXPECT_EQ(waveInClose(in), MMSYSERR_NOERROR);
}

namespace {
// The vector has no lock of its own. The callback fills it before raising longData, so a test that
// has seen the count may read the bytes as long as no further message is on its way.
struct AMidiInSeen {
    std::atomic<int> longData { 0 };
    std::vector<uint8_t> bytes;
};
void CALLBACK OnMidiIn(HMIDIIN, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR)
{
    auto* seen = reinterpret_cast<AMidiInSeen*>(instance);
    if (message == MM_MIM_LONGDATA) {
        auto* header = reinterpret_cast<MIDIHDR*>(param1);
        // dwBytesRecorded gives the length of the message, not of the buffer: 6 bytes out of 64
        // here. The copy must be complete before the count below is raised, since the test reads
        // the bytes as soon as it sees the new count.
        seen->bytes.assign(header->lpData, header->lpData + header->dwBytesRecorded);
        seen->longData.fetch_add(1);
    }
}
}  // namespace

TEST(CardDevices, MidiInDeliversWhatTheToolSendsAndSendsCanHang)
{
    ACardOptions options;
    ATestCard card(options);
    ZEVA_START_CARD(card);
    const int id = FindMidiIn("ZEVAKOL MIDI In (1)");
    ASSERT_GE(id, 0);
    AMidiInSeen seen;
    HMIDIIN in = nullptr;
    ASSERT_EQ(midiInOpen(&in, UINT(id), DWORD_PTR(&OnMidiIn), DWORD_PTR(&seen), CALLBACK_FUNCTION), MMSYSERR_NOERROR);
    std::vector<uint8_t> buffer(64);
    MIDIHDR header { reinterpret_cast<LPSTR>(buffer.data()), DWORD(buffer.size()), 0, 0, 0, 0 };
    ASSERT_EQ(midiInPrepareHeader(in, &header, sizeof header), MMSYSERR_NOERROR);
    // The buffer must be queued before the message arrives, as a system-exclusive message is
    // delivered only into a buffer the program has supplied.
    ASSERT_EQ(midiInAddBuffer(in, &header, sizeof header), MMSYSERR_NOERROR);
    ASSERT_EQ(midiInStart(in), MMSYSERR_NOERROR);
    std::string out;
    ASSERT_EQ(card.Run({ "midi", "F0", "7F", "01", "06", "01", "F7" }, &out), 0) << out;
    ASSERT_TRUE(WaitUntil([&] { return seen.longData.load() == 1; }, std::chrono::seconds(5)))
        << "the sysex never reached MIDI In";
    EXPECT_EQ(seen.bytes, (std::vector<uint8_t> { 0xF0, 0x7F, 0x01, 0x06, 0x01, 0xF7 }));

    // With the fault on, a send is never done, and a reset still returns it.
    ASSERT_EQ(card.Run({ "fault", "midi-never-done" }, &out), 0) << out;
    HMIDIOUT midiOut = nullptr;
    ASSERT_EQ(midiOutOpen(&midiOut, UINT(FindMidiOut("ZEVAKOL MIDI Out (1)")), 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    std::vector<uint8_t> stop { 0xF0, 0x7F, 0x7F, 0x06, 0x01, 0xF7 };
    MIDIHDR send { reinterpret_cast<LPSTR>(stop.data()), DWORD(stop.size()), 0, 0, 0, 0 };
    ASSERT_EQ(midiOutPrepareHeader(midiOut, &send, sizeof send), MMSYSERR_NOERROR);
    // The fault does not show in the return value: the send is accepted as usual and only its done
    // flag stays clear.
    ASSERT_EQ(midiOutLongMsg(midiOut, &send, sizeof send), MMSYSERR_NOERROR);
    // The card's devices are serviced meanwhile: two more sysex from the tool
    // reach MIDI In one after the other, so a whole pass over the devices
    // has run well after the send's time on the wire was over.
    std::vector<uint8_t> more(64);
    MIDIHDR again { reinterpret_cast<LPSTR>(more.data()), DWORD(more.size()), 0, 0, 0, 0 };
    ASSERT_EQ(midiInPrepareHeader(in, &again, sizeof again), MMSYSERR_NOERROR);
    // The count runs on from the first message, which made it 1, so these two deliveries bring it
    // to 2 and 3.
    for (int delivered : { 2, 3 }) {
        // The same header is used twice. Clearing the done flag alone keeps the prepared flag,
        // without which the header could not be queued again.
        again.dwFlags &= ~DWORD(MHDR_DONE);
        ASSERT_EQ(midiInAddBuffer(in, &again, sizeof again), MMSYSERR_NOERROR);
        ASSERT_EQ(card.Run({ "midi", "F0", "7F", "01", "06", "02", "F7" }, &out), 0) << out;
        ASSERT_TRUE(WaitUntil([&] { return seen.longData.load() == delivered; }, std::chrono::seconds(5)))
            << "the sysex never reached MIDI In";
    }
    // Checked before the reset, because the reset itself sets the done flag.
    EXPECT_EQ(MmHeaderFlags(&send) & MHDR_DONE, 0u) << "the hanging send completed";
    EXPECT_EQ(midiOutReset(midiOut), MMSYSERR_NOERROR);
    EXPECT_NE(MmHeaderFlags(&send) & MHDR_DONE, 0u);
    midiOutUnprepareHeader(midiOut, &send, sizeof send);
    EXPECT_EQ(midiOutClose(midiOut), MMSYSERR_NOERROR);
    // The reset takes back any buffer still queued, so that the headers can be unprepared before
    // the close.
    midiInReset(in);
    midiInUnprepareHeader(in, &header, sizeof header);
    midiInUnprepareHeader(in, &again, sizeof again);
    EXPECT_EQ(midiInClose(in), MMSYSERR_NOERROR);
}

// The drop fault: every second block comes back silent, counted as lost, and
// the device tells which frames those were. 20 separate losses are more than
// the runs the card keeps, so its last run takes in the rest.
TEST(CardDevices, DroppedBlocksAreCountedAsLostAndComeBackSilent)
{
    ACardOptions options;
    options.speed = 4;
    options.threaded = true;
    options.faults = { "drop=2" };
    ATestCard card(options);
    ZEVA_START_CARD(card);
    ACardLink link;
    ASSERT_TRUE(link.Connect());
    // Something other than silence under the head on tracks 1-2.
    ASSERT_TRUE(WriteTape(link, 0, 0, 2, kTapeZero - 48000, 20 * 48000, [](uint32_t, int) { return 0x10101; }));
    std::string out;
    ASSERT_EQ(card.Run({ "play" }, &out), 0) << out;
    const WAVEFORMATEX format = Format(48000);
    HWAVEIN in = nullptr;
    ACounter done;
    ASSERT_EQ(waveInOpen(&in, UINT(FindWaveIn("ZEVAKOL In (1+2) (1)")), &format, DWORD_PTR(&OnWaveIn), DWORD_PTR(&done),
                  CALLBACK_FUNCTION),
        MMSYSERR_NOERROR);
    AZevaLostFrames lost;
    ASSERT_EQ(waveInMessage(in, kZevaWaveGetLostFrames, DWORD_PTR(&lost), sizeof lost), MMSYSERR_NOERROR);
    // A newly opened device must start with no losses; otherwise the totals below would include
    // earlier ones.
    EXPECT_EQ(lost.frames, 0u);
    EXPECT_EQ(lost.runs, 0u);
    // Bad requests: another message, no record, a short one.
    EXPECT_EQ(waveInMessage(in, kZevaWaveGetLostFrames + 1, DWORD_PTR(&lost), sizeof lost), MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(waveInMessage(in, kZevaWaveGetLostFrames, 0, sizeof lost), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveInMessage(in, kZevaWaveGetLostFrames, DWORD_PTR(&lost), sizeof lost - 1), MMSYSERR_INVALPARAM);

    constexpr uint32_t kFrames = 2048;
    constexpr int kBlocks = 40;
    // Filled with 0xEE so that a silent block proves the device wrote zeros, and a block never
    // touched counts as neither silent nor carrying.
    std::vector<std::vector<uint8_t>> data(kBlocks, std::vector<uint8_t>(kFrames * 6, 0xEE));
    std::vector<WAVEHDR> headers(kBlocks);
    for (int b = 0; b < kBlocks; ++b) {
        headers[b] = WAVEHDR { reinterpret_cast<LPSTR>(data[b].data()), kFrames * 6, 0, 0, 0, 0 };
        ASSERT_EQ(waveInPrepareHeader(in, &headers[b], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveInAddBuffer(in, &headers[b], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(waveInStart(in), MMSYSERR_NOERROR);
    ASSERT_TRUE(WaitUntil([&] { return done.done.load() == kBlocks; }, std::chrono::seconds(20)))
        << done.done.load() << " blocks done";
    // A stop, unlike the reset further down, must leave the loss record intact, since it is read
    // afterwards.
    ASSERT_EQ(waveInStop(in), MMSYSERR_NOERROR);
    int silent = 0, carrying = 0;
    for (int b = 0; b < kBlocks; ++b) {
        silent += std::all_of(data[b].begin(), data[b].end(), [](uint8_t v) { return v == 0; });
        // The first left sample is enough to recognise the tape, which holds 0x10101 throughout
        // the written range.
        carrying += Get24(data[b].data()) == 0x10101;
    }
    EXPECT_EQ(silent, kBlocks / 2) << "every second block is dropped: silence";
    EXPECT_EQ(carrying, kBlocks / 2) << "the others carry the tape";
    ASSERT_EQ(card.Run({ "lost" }, &out), 0);
    // 20 dropped blocks of 2048 frames make 40,960 lost frames, the same total the device reports
    // through its message.
    EXPECT_NE(
        out.find("ZEVAKOL In (1+2) (1): " + std::to_string(kBlocks / 2 * kFrames) + " lost frames"), std::string::npos)
        << out;

    ASSERT_EQ(waveInMessage(in, kZevaWaveGetLostFrames, DWORD_PTR(&lost), sizeof lost), MMSYSERR_NOERROR);
    EXPECT_EQ(lost.frames, uint64_t(kBlocks / 2) * kFrames);
    ASSERT_EQ(lost.runs, kZevaLostRuns);
    for (uint32_t r = 0; r < kZevaLostRuns; ++r) {
        SCOPED_TRACE(r);
        // Dropping starts with the second block, so run r belongs to block 1, 3, 5 and so on. Run
        // 0 spans frames 2048 to 4095, both ends included.
        const uint64_t block = 2 * r + 1;
        EXPECT_EQ(lost.run[r].first, block * kFrames);
        const bool last = r == kZevaLostRuns - 1;
        // The last run is stretched to the final dropped block, number 39, and so ends at 40 *
        // 2048 - 1 = 81,919.
        EXPECT_EQ(lost.run[r].last, last ? uint64_t(kBlocks) * kFrames - 1 : (block + 1) * kFrames - 1);
        // The frames field counts losses only, whereas first to last in the merged run also spans
        // the good blocks between them. The r runs before it hold one block each, leaving 20 - r
        // blocks for the last.
        EXPECT_EQ(lost.run[r].frames, last ? uint64_t(kBlocks / 2 - r) * kFrames : kFrames);
        // The block a run names came back silent.
        EXPECT_TRUE(std::all_of(data[block].begin(), data[block].end(), [](uint8_t v) { return v == 0; }));
    }
    // A reset starts the count afresh.
    waveInReset(in);
    ASSERT_EQ(waveInMessage(in, kZevaWaveGetLostFrames, DWORD_PTR(&lost), sizeof lost), MMSYSERR_NOERROR);
    EXPECT_EQ(lost.frames, 0u);
    EXPECT_EQ(lost.runs, 0u);
    for (int b = 0; b < kBlocks; ++b) waveInUnprepareHeader(in, &headers[b], sizeof(WAVEHDR));
    ASSERT_EQ(waveInClose(in), MMSYSERR_NOERROR);
    // Once closed, the handle must be rejected as such, not answered with an old record.
    EXPECT_EQ(waveInMessage(in, kZevaWaveGetLostFrames, DWORD_PTR(&lost), sizeof lost), MMSYSERR_INVALHANDLE);
}
