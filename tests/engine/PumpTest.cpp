// The recording and playback pumps of AWaveDevices driven against fake
// devices (the card calls replaced) with real sound files on disk: block
// positions, gates, lead-in and end cut, linked pairs, silence and the sound
// answers for unknown positions, rehearsals and failing writes.

#include "connect/engine/TransferEngine.h"
#include "connect/engine/TransferSettings.h"
#include "connect/engine/WaveDevices.h"
#include "connect/files/SampleRate.h"
#include "connect/files/SoundFile.h"
#include "connect/files/WavFile.h"
#include "platform/Thread.h"
#include "tests/support/FakeStreamCalls.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// ---- the fake card ----------------------------------------------------------

// The card's stream calls replaced; every output block is kept for the
// tests to read back.
struct AFakeCard : zevatest::AFakeStreamCalls {
    static void Clear()
    {
        AFakeStreamCalls::Clear();
        keepWritten = true;
    }
};

// The tape sample of track t at card position pos (24-bit).
uint32_t Tape(int track, int64_t pos)
{
    return uint32_t((pos * 2654435761u) ^ (track * 0x9E3779u)) & 0xFFFFFF;
}

class PumpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AFakeCard::Clear();
        SetCurrentSampleRate(48000);
        temp = std::make_unique<zevatest::ATempFolder>("zeva-pumps");
        folder = temp->Path();
        wave().SetStreamCalls(AFakeCard::Calls());
        ASSERT_EQ(wave().AllocateBuffers(), 0);
    }
    void TearDown() override
    {
        wave().SetRunningForTest(false);
        for (auto& f : files) f->Close();
        files.clear();
        temp.reset();
    }

    // The devices under test and the settings they read: a pair of their
    // own, without an engine (EngineOnFakeDevices puts the engine's here).
    AWaveDevices& wave() { return *devices; }
    ATransferSettings& settings() { return ownSettings; }

    ASoundFile* NewRecording(const char* name, int16_t type, int16_t bits, int16_t channels)
    {
        auto f = CreateSoundFile(type);
        f->SetPath((folder / name).string());
        f->SetBits(bits);
        f->SetChannels(channels);
        EXPECT_EQ(f->Open(kOpenForWriting), 0);
        files.push_back(std::move(f));
        return files.back().get();
    }

    // A file to play: frames of track values (linked: both tracks).
    ASoundFile* NewPlayback(
        const char* name, int16_t type, int16_t bits, int16_t channels, int32_t start, int32_t frames, int firstTrack)
    {
        auto w = CreateSoundFile(type);
        const std::string path = (folder / name).string();
        w->SetPath(path);
        w->SetBits(bits);
        w->SetChannels(channels);
        EXPECT_EQ(w->Open(kOpenForWriting), 0);
        w->SetStartSample(start);
        const bool little = w->GetFormat().littleEndian != 0;
        Bytes data;
        for (int32_t i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c) {
                const uint32_t v = Tape(firstTrack + c, start + i);
                const Bytes s = bits == 24 ? (little ? Bytes { uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16) }
                                                     : Bytes { uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v) })
                                           : (little ? Bytes { uint8_t(v >> 8), uint8_t(v >> 16) }
                                                     : Bytes { uint8_t(v >> 16), uint8_t(v >> 8) });
                data.insert(data.end(), s.begin(), s.end());
            }
        EXPECT_EQ(w->Write(data.data(), int32_t(data.size())), 1);
        w->AddFrames(frames);
        EXPECT_EQ(w->Close(), 0);
        auto r = CreateSoundFile(type);
        r->SetPath(path);
        EXPECT_EQ(r->Open(kOpenForReading), 0);
        files.push_back(std::move(r));
        return files.back().get();
    }

    // The device hands back the oldest queued input block of pair p, filled
    // with the tape at the positions it was captured at, as the card does.
    void CompleteInput(int p, int64_t firstPosition)
    {
        ABlockRing* ring = wave().InRing(p);
        auto* h = reinterpret_cast<WAVEHDR*>(ring->Block(ring->DoneIndex()));
        ASSERT_TRUE(h->dwFlags & WHDR_INQUEUE) << "the device holds the block it completes";
        auto* d = reinterpret_cast<uint8_t*>(h->lpData);
        for (int f = 0; f < kBlockFrames; ++f)
            for (int c = 0; c < 2; ++c) {
                const uint32_t v = Tape(2 * p + c, firstPosition + f);
                d[f * 6 + c * 3 + 0] = uint8_t(v);
                d[f * 6 + c * 3 + 1] = uint8_t(v >> 8);
                d[f * 6 + c * 3 + 2] = uint8_t(v >> 16);
            }
        h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
        h->dwBytesRecorded = kBlockDataBytes;
        ring->AdvanceDone(1);
    }

    // What the platform's reset does with the fake devices: every queued
    // block comes back.
    void ResetFakeDevices()
    {
        for (int p = 0; p < kPairCount; ++p)
            for (ABlockRing* ring : { wave().InRing(p), wave().OutRing(p) })
                for (int b = 0; b < kRingBlocks; ++b)
                    reinterpret_cast<WAVEHDR*>(ring->Block(b))->dwFlags &= ~WHDR_INQUEUE;
    }

    // Prime, start, and run n blocks of pair p through the recording pump.
    // Returns the position of the first processed block.
    int64_t Record(int p, int blocks, uint32_t initial = 6000000)
    {
        ResetFakeDevices();
        AFakeCard::added = 0;
        wave().Prime(readSettings->Rehearse());
        EXPECT_EQ(AFakeCard::added, kPrimeBlocks * kPairCount);
        AFakeCard::initial = initial;
        wave().SetRunningForTest(true);
        const int64_t first = int64_t(initial) - 102 + (AFakeCard::master ? 0 : 35);
        for (int b = 0; b < blocks; ++b) {
            CompleteInput(p, first + int64_t(b) * kBlockFrames);
            wave().PumpRecord(int16_t(p));
        }
        return first;
    }

    Bytes ReadBack(ASoundFile* f, int32_t* start, int32_t* frames, ASoundFileFormat* format)
    {
        EXPECT_EQ(f->Close(), 0);
        auto r = CreateSoundFile(f->GetType());
        r->SetPath(f->GetPath());
        EXPECT_EQ(r->Open(kOpenForReading), 0);
        EXPECT_EQ(r->RewindToData(), 0);
        *start = r->GetStartSample();
        *frames = r->GetFrames();
        *format = r->GetFormat();
        Bytes all(size_t(*frames) * format->channels * format->bytesPerSample + 16);
        const int32_t got = r->Read(all.data(), int32_t(all.size()));
        all.resize(size_t(got));
        r->Close();
        return all;
    }

    // The 24-bit value of file sample i of channel c, whatever the layout.
    static uint32_t SampleAt(const Bytes& data, const ASoundFileFormat& f, int32_t frame, int c)
    {
        const int bps = f.bytesPerSample;
        const uint8_t* s = &data[size_t(frame * f.channels + c) * bps];
        if (bps == 3)
            return f.littleEndian ? uint32_t(s[0] | s[1] << 8 | s[2] << 16) : uint32_t(s[2] | s[1] << 8 | s[0] << 16);
        return f.littleEndian ? uint32_t(s[0] << 8 | s[1] << 16) : uint32_t(s[1] << 8 | s[0] << 16);
    }

    ATransferSettings ownSettings;
    AWaveDevices ownDevices { ownSettings };
    AWaveDevices* devices = &ownDevices;
    const ATransferSettings* readSettings = &ownSettings;
    std::unique_ptr<zevatest::ATempFolder> temp;
    fs::path folder;
    std::vector<std::unique_ptr<ASoundFile>> files;
};

// The same fake devices as the engine's own, for what the engine makes of
// the pumps' work (transfer notes, levels, a transport request while the
// streams run).
class EngineOnFakeDevices : public PumpTest {
protected:
    EngineOnFakeDevices()
    {
        devices = &engine.wave;
        readSettings = &engine.Settings();
    }
    // Its settings are written through its own operations only.
    ATransferEngine engine;
};

// ---- recording ----------------------------------------------------------------

TEST_F(PumpTest, RecordsEveryLayoutAtTheCardPosition)
{
    struct {
        int16_t type, bits;
        bool linked, slave;
    } cases[] = {
        { kSoundFileWav, 16, false, false },
        { kSoundFileWav, 24, false, true },
        { kSoundFileAiff, 16, false, false },
        { kSoundFileAiff, 24, true, false },
        { kSoundFileWav, 24, true, true },
        { kSoundFileWav, 16, true, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " bits " << c.bits << " linked " << c.linked
                                        << " slave " << c.slave);
        AFakeCard::Clear();
        AFakeCard::master = c.slave ? 0 : 1;
        wave().SetLinked(1, c.linked);
        ASoundFile* a = NewRecording(c.linked ? "pair.aif" : "left.wav", c.type, c.bits, c.linked ? 2 : 1);
        ASoundFile* b = c.linked ? nullptr : NewRecording("right.wav", c.type, c.bits, 1);
        wave().SetTrack(2, a, kTrackFromTape);
        wave().SetTrack(3, b, c.linked ? kTrackOff : kTrackFromTape);
        wave().SetTransferRequested(true);
        const int64_t first = Record(1, 3);
        EXPECT_EQ(wave().RecordOffset(1), 6000000 - 36102 + (c.slave ? 35 : 0));

        for (int track = 0; track < (c.linked ? 1 : 2); ++track) {
            int32_t start = 0, frames = 0;
            ASoundFileFormat format {};
            const Bytes data = ReadBack(track == 0 ? a : b, &start, &frames, &format);
            EXPECT_EQ(start, first);
            ASSERT_EQ(frames, 3 * kBlockFrames);
            for (int32_t i = 0; i < frames; ++i)
                for (int ch = 0; ch < format.channels; ++ch) {
                    const uint32_t want = Tape(2 + track + ch, first + i) & (c.bits == 16 ? 0xFFFF00u : 0xFFFFFFu);
                    ASSERT_EQ(SampleAt(data, format, i, ch), want) << "frame " << i << " channel " << ch;
                }
        }
        files.clear();
        wave().SetRunningForTest(false);
        wave().SetTrack(2, nullptr, kTrackOff);
        wave().SetTrack(3, nullptr, kTrackOff);
    }
}

TEST_F(PumpTest, AutoTransferSkipsTheLeadInAndCutsAtTheEnd)
{
    // Transfer range 00:00:10.00 .. 00:00:10.25 at 48 kHz: 6,240,000 .. 6,252,000.
    settings().SetAutoTransfer(true);
    settings().SetTransferStart(ATapeTime(0, 0, 10, 0));
    settings().SetTransferEnd(ATapeTime(0, 0, 10, 25));
    ASSERT_EQ(settings().TransferStartSample(), 6240000);
    ASSERT_EQ(settings().TransferEndSample(), 6252000);
    ASoundFile* f = NewRecording("mono.wav", kSoundFileWav, 24, 1);
    wave().SetTrack(0, f, kTrackFromTape);
    wave().SetTransferRequested(true);
    // The first processed block starts 1,000 samples before the range.
    const int64_t first = Record(0, 5, 6240000 - 1000 + 102);
    EXPECT_EQ(first, 6239000);
    int32_t start = 0, frames = 0;
    ASoundFileFormat format {};
    const Bytes data = ReadBack(f, &start, &frames, &format);
    EXPECT_EQ(start, 6240000);
    ASSERT_EQ(frames, 12000) << "the end position itself is not recorded";
    for (int32_t i = 0; i < frames; ++i) ASSERT_EQ(SampleAt(data, format, i, 0), Tape(0, 6240000 + i)) << i;
}

TEST_F(PumpTest, AutoTransferLinkedEndCutInTheSecondBuffer)
{
    settings().SetAutoTransfer(true);
    settings().SetTransferStart(ATapeTime(0, 0, 10, 0));
    settings().SetTransferEnd(ATapeTime(0, 0, 10, 10));  // 4,800 samples later
    wave().SetLinked(0, true);
    ASoundFile* f = NewRecording("pair.wav", kSoundFileWav, 24, 2);
    wave().SetTrack(0, f, kTrackFromTape);
    wave().SetTransferRequested(true);
    Record(0, 3, 6240000 + 102);
    int32_t start = 0, frames = 0;
    ASoundFileFormat format {};
    const Bytes data = ReadBack(f, &start, &frames, &format);
    EXPECT_EQ(start, 6240000);
    ASSERT_EQ(frames, 4800);
    EXPECT_EQ(SampleAt(data, format, 4799, 1), Tape(1, 6240000 + 4799));
}

TEST_F(PumpTest, NothingReachesFilesOutsideRecording)
{
    ASoundFile* f = NewRecording("quiet.wav", kSoundFileWav, 16, 1);
    wave().SetTrack(0, f, kTrackFromTape);
    struct {
        const char* what;
        bool requested, rehearse;
        uint32_t initial;
    } cases[] = {
        { "Play without a Transfer request", false, false, 6000000 },
        { "rehearsing", true, true, 6000000 },
        { "position not known", true, false, 0xFFFFFFFFu },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AFakeCard::Clear();
        ResetFakeDevices();
        wave().SetTransferRequested(c.requested);
        wave().Prime(c.rehearse);
        AFakeCard::initial = c.initial;
        wave().SetRunningForTest(true);
        CompleteInput(0, 0);
        wave().PumpRecord(0);
        wave().SetRunningForTest(false);
        EXPECT_EQ(f->GetFrames(), 0);
        EXPECT_EQ(f->GetFileSize(), 312) << "only the header is on disk";
    }
    // The meter moves all the same.
    EXPECT_GT(wave().Peak(0), 0);
}

TEST_F(PumpTest, ABlockTurnedAwayEndsTheFilesOfThisTransfer)
{
    ASoundFile* f = NewRecording("gap.wav", kSoundFileWav, 24, 1);
    wave().SetTrack(0, f, kTrackFromTape);
    wave().SetTransferRequested(true);
    const int64_t first = Record(0, 2);
    // The user leaves recording (Play): the next block is dropped ...
    wave().SetTransferRequested(false);
    CompleteInput(0, first + 2 * kBlockFrames);
    wave().PumpRecord(0);
    // ... and recording again later does not continue the file across the gap.
    wave().SetTransferRequested(true);
    CompleteInput(0, first + 3 * kBlockFrames);
    wave().PumpRecord(0);
    EXPECT_EQ(f->GetFrames(), 2 * kBlockFrames);
}

TEST_F(PumpTest, ABlockGivenBackPartFilledWritesOnlyWhatTheCardFilled)
{
    // The card goes away: the device gives the block being filled back with
    // the frames it holds, and the blocks after it with none.
    for (const int32_t filled : { 2500, 0 }) {
        SCOPED_TRACE(testing::Message() << filled << " frames filled");
        AFakeCard::Clear();
        ASoundFile* f = NewRecording("cut.wav", kSoundFileWav, 24, 1);
        wave().SetTrack(0, f, kTrackFromTape);
        wave().SetTransferRequested(true);
        const int64_t first = Record(0, 2);
        EXPECT_FALSE(wave().StreamCut());
        CompleteInput(0, first + 2 * kBlockFrames);
        ABlockRing* ring = wave().InRing(0);
        const int done = (ring->DoneIndex() + kRingBlocks - 1) % kRingBlocks;
        reinterpret_cast<WAVEHDR*>(ring->Block(done))->dwBytesRecorded = DWORD(filled * kFrameBytes);
        wave().PumpRecord(0);
        EXPECT_TRUE(wave().StreamCut());
        // Whatever comes after is not this stream's any more.
        CompleteInput(0, first + 3 * kBlockFrames);
        wave().PumpRecord(0);
        int32_t start = 0, frames = 0;
        ASoundFileFormat format {};
        const Bytes data = ReadBack(f, &start, &frames, &format);
        EXPECT_EQ(start, first);
        ASSERT_EQ(frames, 2 * kBlockFrames + filled) << "no frame the card did not fill";
        for (int32_t i = 0; i < frames; ++i) ASSERT_EQ(SampleAt(data, format, i, 0), Tape(0, first + i)) << i;
        wave().SetRunningForTest(false);
        wave().SetTrack(0, nullptr, kTrackOff);
        files.clear();
    }
}

TEST_F(EngineOnFakeDevices, AnAutoTransferRangeBegunBeforeTheStreamsIsNoted)
{
    engine.SetAutoTransfer(true);
    engine.SetTransferStart(ATapeTime(0, 0, 10, 0));  // 6,240,000
    engine.SetTransferEnd(ATapeTime(0, 0, 11, 0));
    ASoundFile* f = NewRecording("late.wav", kSoundFileWav, 16, 1);
    wave().SetTrack(1, f, kTrackFromTape);
    wave().SetTransferRequested(true);
    // The first processed block starts 7,000 samples into the range.
    const int64_t first = Record(0, 1, 6240000 + 7000 + 102);
    EXPECT_EQ(f->GetStartSample(), first);
    EXPECT_EQ(wave().RecordMissed(1), 7000);
    EXPECT_EQ(wave().RecordMissed(0), 0);
    const auto notes = engine.TransferNotes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].track, 1);
    EXPECT_EQ(notes[0].direction, kTrackFromTape);
    EXPECT_EQ(notes[0].from, 6240000);
    EXPECT_EQ(notes[0].frames, 7000);
    // A new transfer starts with no notes.
    wave().SetRunningForTest(false);
    ResetFakeDevices();
    wave().Prime(false);
    EXPECT_TRUE(engine.TransferNotes().empty());
}

TEST_F(PumpTest, ARecordingFromPlayReplacesTheOldTake)
{
    // An old take of 3 blocks in the file.
    ASoundFile* f = NewRecording("take.wav", kSoundFileWav, 16, 1);
    wave().SetTrack(0, f, kTrackFromTape);
    wave().SetTransferRequested(true);
    Record(0, 3);
    wave().SetRunningForTest(false);
    // Prepared from Play (no cut at priming), then recorded for one block.
    wave().SetTransferRequested(false);
    ResetFakeDevices();
    wave().Prime(false);
    AFakeCard::initial = 7000000;
    wave().SetRunningForTest(true);
    settings().SetCurrentMode(kModeTransfer);  // the card reports Transfer
    CompleteInput(0, 7000000 - 102);
    wave().PumpRecord(0);
    wave().SetRunningForTest(false);
    int32_t start = 0, frames = 0;
    ASoundFileFormat format {};
    const Bytes data = ReadBack(f, &start, &frames, &format);
    EXPECT_EQ(start, 7000000 - 102);
    EXPECT_EQ(frames, kBlockFrames) << "no samples of the old take remain";
    EXPECT_EQ(data.size(), size_t(kBlockFrames * 2));
}

TEST_F(PumpTest, AFailedWriteStopsThatTrackOnlyAndIsReportedOnce)
{
    ASoundFile* bad = NewRecording("bad.wav", kSoundFileWav, 24, 1);
    ASoundFile* good = NewRecording("good.wav", kSoundFileWav, 24, 1);
    bad->SetSizeLimit(312 + 18000 + 100);  // room for one block only
    wave().SetTrack(0, bad, kTrackFromTape);
    wave().SetTrack(1, good, kTrackFromTape);
    wave().SetTransferRequested(true);
    Record(0, 3);
    EXPECT_EQ(good->GetFrames(), 3 * kBlockFrames);
    EXPECT_EQ(bad->GetFrames(), kBlockFrames) << "frames that did not reach the file are not counted";
    EXPECT_EQ(wave().FailedTracks(), 0x01);
    EXPECT_EQ(wave().Stop(), 7);
    EXPECT_EQ(wave().Stop(), 0) << "stopping again shows nothing";
}

TEST_F(PumpTest, ADiskThatKeepsTheWriterWaitingHoldsUpNoBlock)
{
    // The writer does not come round for twelve blocks, twice the ring: the
    // pump takes and requeues every block all the same, and once the writer
    // comes the file holds every frame in order.
    wave().SetWriterForTest(true);
    wave().SetLinked(0, true);
    ASoundFile* f = NewRecording("waiting.wav", kSoundFileWav, 24, 2);
    wave().SetTrack(0, f, kTrackFromTape);
    wave().SetTransferRequested(true);
    const int blocks = 2 * kRingBlocks;
    const int64_t first = Record(0, blocks);
    EXPECT_EQ(AFakeCard::added, kPrimeBlocks * kPairCount + blocks) << "every block went back to the device";
    EXPECT_EQ(wave().InRing(0)->ProcessIndex(), wave().InRing(0)->DoneIndex()) << "nothing left in the ring";
    EXPECT_EQ(f->GetFrames(), 0) << "nothing written yet";
    EXPECT_GE(wave().SpooledBytes(0), size_t(blocks) * kBlockDataBytes);

    wave().WriteRecordings(true);
    EXPECT_EQ(wave().SpooledBytes(0), 0u);
    int32_t start = 0, frames = 0;
    ASoundFileFormat format {};
    const Bytes data = ReadBack(f, &start, &frames, &format);
    EXPECT_EQ(start, first);
    ASSERT_EQ(frames, blocks * kBlockFrames);
    for (int32_t i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c) ASSERT_EQ(SampleAt(data, format, i, c), Tape(c, first + i)) << i;
}

TEST_F(PumpTest, ASpoolTheDiskDoesNotEmptyEndsTheFilesWithoutAGap)
{
    // 18,000 bytes a block for each mono track, far more blocks than a spool
    // holds, and the writer never comes: each track stops taking samples
    // where its spool is full, nothing after that reaches its file, and the
    // failure is reported once when the streams stop.
    wave().SetWriterForTest(true);
    ASoundFile* left = NewRecording("left.wav", kSoundFileWav, 24, 1);
    ASoundFile* right = NewRecording("right.wav", kSoundFileWav, 24, 1);
    wave().SetTrack(0, left, kTrackFromTape);
    wave().SetTrack(1, right, kTrackFromTape);
    wave().SetTransferRequested(true);
    const int blocks = int(kRecordSpoolBytes / kStageBytes) + 3;
    const int64_t first = Record(0, blocks);
    EXPECT_EQ(wave().FailedTracks(), 0x03);
    wave().WriteRecordings(true);
    EXPECT_EQ(wave().Stop(), 7);
    for (ASoundFile* f : { left, right }) {
        const int channel = f == left ? 0 : 1;
        SCOPED_TRACE(channel);
        int32_t start = 0, frames = 0;
        ASoundFileFormat format {};
        const Bytes data = ReadBack(f, &start, &frames, &format);
        EXPECT_EQ(start, first);
        EXPECT_GT(frames, 0);
        EXPECT_LT(frames, blocks * kBlockFrames);
        EXPECT_EQ(frames % kBlockFrames, 0) << "whole blocks only";
        for (int32_t i = 0; i < frames; ++i) ASSERT_EQ(SampleAt(data, format, i, 0), Tape(channel, first + i)) << i;
    }
}

// What a sink was handed, as the recording writer hands it over.
struct ATestSink : ARecordingSink {
    ASoundFileFormat format {};
    std::vector<int32_t> starts;
    Bytes bytes;
    bool refuse = false;
    ASoundFileFormat Format() const override { return format; }
    void Start(int32_t sample) override { starts.push_back(sample); }
    bool Samples(const uint8_t* b, int32_t n) override
    {
        if (refuse) return false;
        bytes.insert(bytes.end(), b, b + n);
        return true;
    }
};

// A track given a sink hands it what it records, in the track object's
// layout, in place of its file: the object (never opened) only counts the
// start and the frames, nothing is cut or written on disk, the track beside
// it records into its file as ever, and a sink that takes nothing more is
// told as a failed write of that track alone.
TEST_F(PumpTest, ATrackWithASinkHandsItWhatItRecordsInsteadOfItsFile)
{
    for (const bool refuse : { false, true }) {
        SCOPED_TRACE(refuse ? "the sink refuses" : "the sink takes everything");
        ATestSink sink;
        sink.refuse = refuse;
        auto object = CreateSoundFile(kSoundFileAiff);  // big-endian, 16-bit: the sink's layout
        object->SetBits(16);
        object->SetChannels(1);
        sink.format = object->GetFormat();
        ASoundFile* file = NewRecording(refuse ? "beside-refused.wav" : "beside.wav", kSoundFileWav, 24, 1);
        wave().SetTrack(0, object.get(), kTrackFromTape);
        wave().SetRecordingSink(0, &sink);
        wave().SetTrack(1, file, kTrackFromTape);
        wave().SetTransferRequested(true);
        const int64_t first = Record(0, 3);
        wave().WriteRecordings(true);
        EXPECT_EQ(wave().FailedTracks(), refuse ? 0x01 : 0x00);
        if (!refuse) {
            EXPECT_EQ(sink.starts, std::vector<int32_t> { int32_t(first) });
            ASSERT_EQ(sink.bytes.size(), size_t(3 * kBlockFrames * 2));
            for (int32_t i = 0; i < 3 * kBlockFrames; ++i)
                ASSERT_EQ(SampleAt(sink.bytes, sink.format, i, 0), Tape(0, first + i) & 0xFFFF00u) << i;
            EXPECT_EQ(object->GetFrames(), 3 * kBlockFrames);
            EXPECT_EQ(object->GetStartSample(), int32_t(first));
        }
        EXPECT_FALSE(object->IsOpen());
        EXPECT_EQ(file->GetFrames(), 3 * kBlockFrames) << "the track beside it records as ever";
        wave().SetRunningForTest(false);
        // Set again, the track lets its sink go.
        wave().SetTrack(0, nullptr, kTrackOff);
        wave().SetTrack(0, object.get(), kTrackFromTape);
        sink.bytes.clear();
        Record(0, 1);
        wave().WriteRecordings(true);
        EXPECT_TRUE(sink.bytes.empty()) << "a sink the track let go was handed samples";
        wave().SetRunningForTest(false);
        wave().SetTrack(0, nullptr, kTrackOff);
        wave().SetTrack(1, nullptr, kTrackOff);
    }
}

TEST_F(PumpTest, QueueingOnlyWhilePrimingAndAFailedAddIsRetried)
{
    AFakeCard::addResult = MMSYSERR_ERROR;
    wave().Prime(false);
    EXPECT_EQ(AFakeCard::added, 0);
    EXPECT_EQ(wave().InRing(0)->WriteIndex(), 0) << "the block stays at the write index";
    AFakeCard::addResult = MMSYSERR_NOERROR;
    wave().PumpRecord(0);
    EXPECT_EQ(AFakeCard::added, 1);
    // Neither priming nor running: nothing is queued.
    wave().Reset();
    wave().SetRunningForTest(false);
    // Prime leaves priming set; Reset does not clear it. A stopped, unprimed
    // engine is reached through Stop; emulate it with a fresh object below.
    ATransferSettings otherSettings;
    AWaveDevices other(otherSettings);
    other.SetStreamCalls(AFakeCard::Calls());
    ASSERT_EQ(other.AllocateBuffers(), 0);
    AFakeCard::added = 0;
    other.PumpRecord(0);
    EXPECT_EQ(AFakeCard::added, 0);
}

// ---- playback -------------------------------------------------------------------

// The tape as the card lays it down: output frame k of pair p at I - 100 + k.
std::map<int64_t, uint32_t> TapeFromOutput(int p, AWaveDevices& wave, int64_t firstPosition, int channel)
{
    std::map<int64_t, uint32_t> tape;
    int64_t pos = firstPosition;
    ABlockRing* ring = wave.OutRing(p);
    for (const auto& [header, data] : AFakeCard::written) {
        const auto* h = reinterpret_cast<uint8_t*>(header);
        if (h < ring->Block(0) || h >= ring->Block(0) + int64_t(kRingBlocks) * kBlockBytes) continue;
        for (int f = 0; f < kBlockFrames; ++f, ++pos) {
            const uint8_t* s = &data[f * 6 + channel * 3];
            tape[pos] = uint32_t(s[0] | s[1] << 8 | s[2] << 16);
        }
    }
    return tape;
}

// Runs pair p's playback pump for n blocks, the device finishing each block
// right after it was handed over.
void Play(AWaveDevices& wave, int p, int blocks)
{
    for (int b = 0; b < blocks; ++b) {
        ASSERT_EQ(wave.PumpPlay(int16_t(p)), 0);
        ABlockRing* ring = wave.OutRing(p);
        auto* h = reinterpret_cast<WAVEHDR*>(ring->Block(ring->DoneIndex()));
        h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
        ring->AdvanceDone(1);
    }
}

TEST_F(PumpTest, PlaysEveryLayoutAtItsStartSampleWithSilenceAround)
{
    struct {
        int16_t type, bits;
        bool linked, slave;
        int32_t lead;  // samples between the first block and the file's start
    } cases[] = {
        { kSoundFileWav, 16, false, false, 1000 },
        { kSoundFileAiff, 24, false, true, 0 },
        { kSoundFileWav, 24, true, false, 2500 },
        { kSoundFileAiff, 16, true, true, 8000 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " bits " << c.bits << " linked " << c.linked);
        AFakeCard::Clear();
        wave().Reset();
        ResetFakeDevices();
        AFakeCard::master = c.slave ? 0 : 1;
        AFakeCard::initial = 6000000;
        const int64_t first = 6000000 - 100 + (c.slave ? 35 : 0);
        const int32_t start = int32_t(first + c.lead);
        const int32_t length = 7000;
        wave().SetLinked(2, c.linked);
        ASoundFile* f = NewPlayback("play.wav", c.type, c.bits, c.linked ? 2 : 1, start, length, 4);
        ASSERT_EQ(f->RewindToData(), 0);
        wave().SetTrack(4, f, kTrackToTape);
        wave().SetTrack(5, nullptr, kTrackOff);
        wave().SetRunningForTest(true);
        Play(wave(), 2, 4);
        const uint32_t mask = c.bits == 16 ? 0xFFFF00u : 0xFFFFFFu;
        for (int ch = 0; ch < 2; ++ch) {
            const auto tape = TapeFromOutput(2, wave(), first, ch);
            ASSERT_EQ(tape.size(), size_t(4 * kBlockFrames));
            for (const auto& [pos, v] : tape) {
                const bool inside = pos >= start && pos < start + length && (ch == 0 || c.linked);
                ASSERT_EQ(v, inside ? (Tape(4 + ch, pos) & mask) : 0u) << "position " << pos << " channel " << ch;
            }
        }
        wave().SetRunningForTest(false);
        wave().SetTrack(4, nullptr, kTrackOff);
        files.clear();
    }
}

TEST_F(PumpTest, EachFileOfAnUnlinkedPairStartsAtItsOwnSample)
{
    AFakeCard::initial = 6000000;
    const int64_t first = 6000000 - 100;
    ASoundFile* a = NewPlayback("a.wav", kSoundFileWav, 24, 1, int32_t(first + 500), 20000, 0);
    ASoundFile* b = NewPlayback("b.wav", kSoundFileWav, 24, 1, int32_t(first + 10500), 5000, 1);
    a->RewindToData();
    b->RewindToData();
    wave().SetTrack(0, a, kTrackToTape);
    wave().SetTrack(1, b, kTrackToTape);
    wave().SetRunningForTest(true);
    Play(wave(), 0, 5);
    const auto right = TapeFromOutput(0, wave(), first, 1);
    EXPECT_EQ(right.at(first + 10499), 0u);
    EXPECT_EQ(right.at(first + 10500), Tape(1, first + 10500));
    EXPECT_EQ(right.at(first + 15499), Tape(1, first + 15499));
    EXPECT_EQ(right.at(first + 15500), 0u);
    const auto left = TapeFromOutput(0, wave(), first, 0);
    EXPECT_EQ(left.at(first + 12345), Tape(0, first + 12345));
}

TEST_F(EngineOnFakeDevices, AFileTheTapeIsAlreadyInsidePlaysOnFromItsPlaceAndTheRestIsNoted)
{
    // Streams that start inside a file: every sample that goes out is still
    // at its own place, and what lay before is noted, not played shifted.
    struct {
        const char* what;
        int16_t bits;
        bool linked;
        int32_t before;  // samples of the file before the first block
        int32_t length;
    } cases[] = {
        { "mono 24-bit, 10 samples in", 24, false, 10, 30000 },
        { "linked 16-bit, a block and a half in", 16, true, 9000, 30000 },
        { "a file that ended before the streams", 24, false, 20000, 15000 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AFakeCard::Clear();
        wave().Prime(false);
        ResetFakeDevices();
        AFakeCard::initial = 6000000;
        const int64_t first = 6000000 - 100;
        wave().SetLinked(0, c.linked);
        ASoundFile* f = NewPlayback(
            "inside.wav", kSoundFileWav, c.bits, c.linked ? 2 : 1, int32_t(first - c.before), c.length, 0);
        ASSERT_EQ(f->RewindToData(), 0);
        wave().SetTrack(0, f, kTrackToTape);
        wave().SetRunningForTest(true);
        Play(wave(), 0, 3);
        ASSERT_EQ(AFakeCard::written.size(), 3u) << "the device gets a continuous stream";
        const uint32_t mask = c.bits == 16 ? 0xFFFF00u : 0xFFFFFFu;
        const int64_t end = first - c.before + c.length;
        for (int ch = 0; ch < (c.linked ? 2 : 1); ++ch)
            for (const auto& [pos, v] : TapeFromOutput(0, wave(), first, ch))
                ASSERT_EQ(v, pos < end ? (Tape(ch, pos) & mask) : 0u) << "position " << pos << " channel " << ch;
        EXPECT_EQ(wave().PlayMissed(0), std::min(c.before, c.length));
        // Until the machines record (a Play), nothing of the file is missing
        // on tape; from the Transfer report on, what lay before is.
        if (engine.CurrentMode() != kModeTransfer) {
            EXPECT_TRUE(engine.TransferNotes().empty()) << "a Play puts nothing on tape";
            engine.OnTransportReported(kModeTransfer);
        }
        const auto expectNote = [&](const char* when) {
            const auto notes = engine.TransferNotes();
            ASSERT_EQ(notes.size(), 1u) << when;
            EXPECT_EQ(notes[0].track, 0) << when;
            EXPECT_EQ(notes[0].direction, kTrackToTape) << when;
            EXPECT_EQ(notes[0].from, int32_t(first - c.before)) << when;
            EXPECT_EQ(notes[0].frames, std::min(c.before, c.length)) << when;
        };
        expectNote("while the streams run");
        wave().SetRunningForTest(false);
        // The track set Off keeps no file, and the note stands without it.
        engine.ArmTrack(0, f, kTrackOff);
        EXPECT_EQ(wave().TrackFile(0), nullptr);
        files.clear();
        expectNote("once the track let its file go");
        wave().SetLinked(0, false);
    }
}

TEST_F(PumpTest, ABlockWhoseBytesAreNotReadYetWaitsAndThenGoesOutInPlace)
{
    // The reader has not come round: the pump hands over no block (it never
    // reads the disk itself), and once the reader has been, the blocks go
    // out with every sample at its own place, for a file that starts on the
    // first block and for one the tape is already inside (the reader seeks).
    struct {
        const char* what;
        int32_t before;  // samples of the file before the first block
    } cases[] = { { "from its first frame", 0 }, { "the tape 4,321 samples inside", 4321 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AFakeCard::Clear();
        wave().Reset();
        ResetFakeDevices();
        wave().SetReaderForTest(true);
        AFakeCard::initial = 6000000;
        const int64_t first = 6000000 - 100;
        ASoundFile* f = NewPlayback("ahead.wav", kSoundFileWav, 24, 1, int32_t(first - c.before), 30000, 0);
        ASSERT_EQ(f->RewindToData(), 0);
        wave().SetTrack(0, f, kTrackToTape);
        wave().SetRunningForTest(true);
        for (int call = 0; call < 3; ++call) ASSERT_EQ(wave().PumpPlay(0), 0);
        EXPECT_TRUE(AFakeCard::written.empty()) << "no block without its bytes";
        EXPECT_EQ(wave().OutRing(0)->WriteIndex(), 0);
        wave().ReadAhead(0);
        Play(wave(), 0, 3);
        ASSERT_EQ(AFakeCard::written.size(), 3u);
        for (const auto& [pos, v] : TapeFromOutput(0, wave(), first, 0))
            ASSERT_EQ(v, pos < first - c.before + 30000 ? Tape(0, pos) : 0u) << "position " << pos;
        wave().SetRunningForTest(false);
        wave().SetTrack(0, nullptr, kTrackOff);
        wave().SetReaderForTest(false);
        files.clear();
    }
}

// The next frames a 24-bit mono file's playback spool gives are the file's
// first, of the file NewPlayback made from `start` on.
void ExpectSpoolFromFirstFrame(APlaySpool& spool, int32_t start, int32_t frames)
{
    Bytes got(size_t(3) * size_t(frames));
    ASSERT_EQ(spool.Read(got.data(), int32_t(got.size())), int32_t(got.size()));
    for (int32_t i = 0; i < frames; ++i) {
        const uint32_t v = uint32_t(got[3 * i]) | uint32_t(got[3 * i + 1]) << 8 | uint32_t(got[3 * i + 2]) << 16;
        ASSERT_EQ(v, Tape(0, start + i)) << "frame " << i << " of the file";
    }
}

// A WAV file that lets a test act the moment after it was moved to its
// first sample.
class ARewindWatchedWav : public AWavFile {
public:
    std::function<void()> afterRewind;
    int16_t RewindToData() override
    {
        const int16_t code = AWavFile::RewindToData();
        if (afterRewind) afterRewind();
        return code;
    }
};

TEST_F(PumpTest, PrimingMovesAPlayedFileWhileThePlaybackReaderIsOutOfIt)
{
    // The track was set a moment before the transfer is prepared, so the
    // playback reader is still on its pass when priming moves the file to
    // its first sample. A pass that read on from there before the spool
    // started afresh would leave the file past its first frame: the file
    // would play shifted by what that pass read.
    const int32_t start = 6000000, frames = 300000;  // more than a spool's floor
    const std::string path = NewPlayback("watched.wav", kSoundFileWav, 24, 1, start, frames, 0)->GetPath();
    auto watched = std::make_unique<ARewindWatchedWav>();
    ARewindWatchedWav* f = watched.get();
    f->SetPath(path);
    ASSERT_EQ(f->Open(kOpenForReading), 0);
    files.push_back(std::move(watched));
    wave().SetReaderForTest(true);
    wave().SetTrack(0, f, kTrackToTape);
    std::future<void> pass;
    f->afterRewind = [&] {
        pass = std::async(std::launch::async, [&] { wave().ReadAhead(0); });
        // A pass that is not kept out reads its half megabyte in a few
        // milliseconds; one kept out waits here in vain until priming is done.
        pass.wait_for(std::chrono::seconds(2));
    };
    wave().Prime(false);
    f->afterRewind = nullptr;
    ASSERT_TRUE(pass.valid()) << "priming moved the file to its first sample";
    pass.wait();
    wave().ReadAhead(0);
    ExpectSpoolFromFirstFrame(*wave().PlaySpool(0), start, 4000);
    wave().SetTrack(0, nullptr, kTrackOff);
    wave().SetReaderForTest(false);
}

TEST_F(PumpTest, OnceTheStreamsStopThePlaybackReaderLeavesThePlayedFilesAlone)
{
    // The window finishes a played file's digests as soon as the streams
    // stop, on its own thread: a reader pass that still read the file then
    // would hash into the same digests at the same time. Stop lets the
    // reader go of the files, and a later pass reads nothing of them until
    // the next transfer is prepared.
    const int32_t start = 6000000, frames = 300000;  // more than a spool's floor
    ASoundFile* f = NewPlayback("stopped.wav", kSoundFileWav, 24, 1, start, frames, 0);
    ASSERT_EQ(f->RewindToData(), 0);
    wave().SetReaderForTest(true);
    wave().SetTrack(0, f, kTrackToTape);
    wave().ReadAhead(0);
    APlaySpool& spool = *wave().PlaySpool(0);
    // The pump took more than a chunk of it, so the spool has room for more.
    Bytes taken(size_t(3) * 100000);
    ASSERT_EQ(spool.Read(taken.data(), int32_t(taken.size())), int32_t(taken.size()));
    wave().SetRunningForTest(true);
    wave().Stop();
    const uint64_t readBefore = spool.WrittenTotal();
    wave().ReadAhead(0);
    EXPECT_EQ(spool.WrittenTotal(), readBefore) << "nothing of the file is read after the streams stopped";
    // Prepared again, it plays from its first frame.
    wave().Prime(false);
    wave().ReadAhead(0);
    ExpectSpoolFromFirstFrame(spool, start, 100);
    wave().SetTrack(0, nullptr, kTrackOff);
    wave().SetReaderForTest(false);
}

TEST_F(PumpTest, PositionUnknownGivesSilentBlocksThatStillCount)
{
    // The first two blocks go out before the card knows where the streams
    // started; they count, so the third lands where it belongs.
    const int64_t first = 6000000 - 100;
    ASoundFile* f = NewPlayback("late.wav", kSoundFileWav, 24, 1, int32_t(first + 2 * kBlockFrames + 7), 100, 0);
    f->RewindToData();
    wave().SetTrack(0, f, kTrackToTape);
    wave().SetRunningForTest(true);
    Play(wave(), 0, 2);
    EXPECT_EQ(wave().PlayOffset(0), -1);
    AFakeCard::initial = 6000000;
    Play(wave(), 0, 1);
    const auto tape = TapeFromOutput(0, wave(), first, 0);
    EXPECT_EQ(tape.at(first + 2 * kBlockFrames + 6), 0u);
    EXPECT_EQ(tape.at(first + 2 * kBlockFrames + 7), Tape(0, first + 2 * kBlockFrames + 7));
}

TEST_F(PumpTest, NoPumpRunsWhileStopped)
{
    wave().SetRunningForTest(false);
    wave().PumpPlay(0);
    EXPECT_TRUE(AFakeCard::written.empty());
    // A pair without files still hands a silent block per call.
    wave().SetRunningForTest(true);
    Play(wave(), 3, 2);
    ASSERT_EQ(AFakeCard::written.size(), 2u);
    EXPECT_EQ(AFakeCard::written[0].second, Bytes(kBlockDataBytes, 0));
}

// Spins until condition holds, for at most 10 s.
bool SpinUntil(const std::function<bool()>& condition)
{
    return zevatest::WaitUntil(condition, std::chrono::seconds(10), std::chrono::milliseconds(0));
}

TEST_F(EngineOnFakeDevices, ATransferAskedForWhileTheStreamsRunWaitsForThePumpsBeforePriming)
{
    // An old take in the file of a track that records again.
    ASoundFile* f = NewRecording("take.wav", kSoundFileWav, 24, 1);
    wave().SetTrack(0, f, kTrackFromTape);
    wave().SetTransferRequested(true);
    Record(0, 2);
    wave().SetTransferRequested(false);
    ASSERT_EQ(f->GetFrames(), 2 * kBlockFrames);
    // Play, then a wind: the card reports Fast Forward and the streams run on.
    engine.OnTransportReported(kModeFastForward);
    ASSERT_TRUE(wave().IsRunning());
    SetPriorityClass(GetCurrentProcess(), REALTIME_PRIORITY_CLASS);  // as the streams' start left it

    // The file thread is inside the playback pump, handing a block over.
    std::atomic<bool> inside { false }, release { false };
    AFakeCard::duringWrite = [&] {
        inside = true;
        while (!release) std::this_thread::yield();
    };
    ResetFakeDevices();
    AFakeCard::added = 0;
    std::thread fileThread([&] { wave().PumpPlay(0); });
    ASSERT_TRUE(SpinUntil([&] { return inside.load(); })) << "the pump did not reach the device";

    // Transfer is asked for (Ctrl+R) on the user-interface thread.
    std::atomic<bool> requested { false };
    std::thread userInterface([&] {
        engine.RequestTransport(kModeTransfer);
        requested = true;
    });
    ASSERT_TRUE(SpinUntil([&] { return !wave().IsRunning(); })) << "the streams were not stopped";
    // The pump has not left: nothing is primed, the file not cut under it.
    EXPECT_FALSE(requested);
    EXPECT_EQ(AFakeCard::added, 0) << "no input block queued";
    EXPECT_EQ(f->GetFrames(), 2 * kBlockFrames);

    release = true;
    fileThread.join();
    userInterface.join();
    AFakeCard::duringWrite = nullptr;
    EXPECT_EQ(AFakeCard::added, kPrimeBlocks * kPairCount) << "primed once the pump had left";
    EXPECT_EQ(f->GetFrames(), 0) << "the new take replaces the old one";
    EXPECT_TRUE(wave().TransferRequested());
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), NORMAL_PRIORITY_CLASS) << "priorities are back to normal";
}

// ---- levels -------------------------------------------------------------------

TEST_F(EngineOnFakeDevices, LevelsWordPacksEachTracksMeterRoundedToFifteenths)
{
    // The top 16 bits of every sample of a track, and the level it reads as:
    // twice the magnitude, scaled to 0-15 and rounded to nearest.
    struct {
        int16_t top;
        uint32_t level;
    } const tracks[kTrackCount] = {
        { -32768, 15 },            // full negative scale reads as full scale (65,535)
        { 1092, 0 },               // 2,184: just under half a step
        { 1093, 1 },               // 2,186: just over
        { 16384, 8 },              // 32,768
        { 0, 0 }, { -26214, 12 },  // 52,428
        { 15291, 7 },              // 30,582
        { 32767, 15 },             // 65,534
    };
    ResetFakeDevices();
    wave().Prime(false);
    AFakeCard::initial = 6000000;
    wave().SetRunningForTest(true);
    for (int p = 0; p < kPairCount; ++p) {
        ABlockRing* ring = wave().InRing(p);
        auto* h = reinterpret_cast<WAVEHDR*>(ring->Block(ring->DoneIndex()));
        auto* d = reinterpret_cast<uint8_t*>(h->lpData);
        for (int f = 0; f < kBlockFrames; ++f)
            for (int c = 0; c < 2; ++c) {
                const uint16_t top = uint16_t(tracks[2 * p + c].top);
                d[f * 6 + c * 3 + 0] = 0x5A;
                d[f * 6 + c * 3 + 1] = uint8_t(top);
                d[f * 6 + c * 3 + 2] = uint8_t(top >> 8);
            }
        h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
        h->dwBytesRecorded = kBlockDataBytes;
        ring->AdvanceDone(1);
        wave().PumpRecord(int16_t(p));
    }
    uint32_t want = 0;
    for (int t = 0; t < kTrackCount; ++t) want |= tracks[t].level << (4 * t);
    EXPECT_EQ(engine.GetLevels(), want) << std::hex << "got " << engine.GetLevels() << " want " << want;
    EXPECT_EQ(wave().Peak(0), 65535);
    EXPECT_EQ(wave().Peak(3), 32768);
    // With the streams stopped the word is 0, whatever the meters hold.
    wave().SetRunningForTest(false);
    EXPECT_EQ(engine.GetLevels(), 0u);
}

}  // namespace
