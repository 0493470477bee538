#pragma once
// AWaveDevices: the card's four stereo wave output devices and four stereo
// wave input devices, the audio block rings that circulate between the
// program and those devices, the per-track staging buffers, the file thread,
// and the two pumps that move samples between the blocks and the track files.
//
// Tracks are numbered 0-7. Track pair p (0-3) is tracks 2p and 2p+1, carried
// by the p-th stereo device of each direction: left channel track 2p, right
// channel track 2p+1.
//
// Alignment. Every block holds kBlockFrames frames; the pumps count the frames
// handed to each device since its last reset (recordQueued, playQueued) and
// learn once per run where the streams started on the tape
// (ZEVAGetInitialSampleCount). The card captures input frame k at tape
// position I - 102 + k (I - 67 as a slave) and lays output frame k onto tape at
// I - 100 + k (I - 65 as a slave), so the card sample position of every block's
// first frame follows from the two counts. No block is placed into a file, or
// read from one, while that position is not known.
//
// Threads. Open, Close, Reopen, Reset, Prime, Start, Stop and SetTrack run on
// the user-interface thread. PumpRecord runs on the file thread, on the audio
// system's callback thread (OnInputDone) and on the user-interface thread
// while priming; PumpPlay on the file thread and the callback thread. Each
// pump is single-entry for all pairs together through an atomic busy flag
// taken by test-and-set: a caller that finds it taken returns at once and the
// next call picks the work up. Fields the pumps share with other threads are
// std::atomic (relaxed where a value is an independent word; `running` and
// `priming` publish the prepared files and buffers, acquire/release). Stop
// waits for a pump under way to leave before the files may be touched again.
// Nothing on the pump path allocates, and the pumps take no lock of their
// own. The platform's queue calls they make (waveInAddBuffer, waveOutWrite)
// do: each takes the device's call and state mutexes for the length of the
// call (platform/multimedia/Devices.cpp), which the user-interface thread also
// takes in its reset, close and open calls, and the card's driver takes its
// own device lock inside; none is held across a wait.
//
// Recording to disk. The recording pump does not write the files: it spools
// each track's samples, start sample and cut (ARecordSpool), and the
// recording writer (ARecordWriter) writes them out under `writeLock`, as do
// Stop, Prime and Close before they touch the files. Only the writer's side
// waits for the disk. Devices made without Open (AllocateBuffers, unit tests)
// have no writer: there the pump writes its spool out itself. A track given
// a recording sink (SetRecordingSink) hands its spool to the sink instead of
// its file, on the same side and under the same lock.
//
// Playing from disk. The playback pump does not read the files either: the
// playback reader (APlayReader) reads each "To ZEVA" file ahead into its
// track's spool (APlaySpool) under `readLock`, which Prime, SetTrack and
// Stop take before they move or let go of a file; the pump copies from the
// spool, and a block whose bytes are not there yet waits (the device plays
// on from what it holds; frames it then lacks are lost and counted, never
// shifted).
// Devices made without Open have no reader: there the pump reads ahead
// itself.

#include "cardapi/ZevaCardFacts.h"
#include "connect/engine/BlockRing.h"
#include "connect/engine/FileThread.h"
#include "connect/engine/PumpLayout.h"
#include "connect/engine/TransferSettings.h"
#include "connect/files/SoundFile.h"
#include "platform/Multimedia.h"
#include "platform/ZevaWaveMessages.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

// The pumps' view of a track file's sample layout.
inline APumpFormat PumpFormatOf(const ASoundFileFormat& f)
{
    APumpFormat p;
    p.bytesPerSample = f.bytesPerSample;
    p.littleEndian = f.littleEndian != 0;
    p.channels = f.channels;
    return p;
}

// Transport modes and track directions are the card's: cardapi/ZevaCardFacts.h.

inline constexpr int kTrackCount = 8;
inline constexpr int kPairCount = 4;
inline constexpr int32_t kRingBlocks = 6;
// A block is its platform buffer header followed by the data bytes; the data
// starts at the first 16-byte boundary after the header.
inline constexpr int32_t kBlockHeaderBytes = int32_t((sizeof(WAVEHDR) + 15) / 16 * 16);
inline constexpr int32_t kBlockBytes = kBlockHeaderBytes + kBlockDataBytes;
// Blocks queued on every input device before the streams start.
inline constexpr int kPrimeBlocks = 5;
// Each track's spools (ASpool) between the pumps and the disk: the floor
// they keep between runs, and the seconds of wall time they grow to hold at
// the card's pace while the streams run (its frames per second times the
// file's frame size), up to their most (3 s and 1 s of a 24-bit stereo file
// at 64 times real time, 48 kHz). A
// recording spool takes up the longest a write may keep the recording
// writer waiting for the disk; its floor holds the first quarter second of
// a run, before the pace is measured, at 64 times real time. A playback
// spool is read that far ahead of the pump, and no further: a file changed
// on disk while it plays still ends where the change is, unless the change
// came within that time of the tape reaching it.
inline constexpr size_t kRecordSpoolBytes = size_t(4) << 20;
inline constexpr size_t kRecordSpoolMostBytes = size_t(64) << 20;
inline constexpr size_t kPlaySpoolBytes = size_t(512) << 10;
inline constexpr size_t kPlaySpoolMostBytes = size_t(32) << 20;
inline constexpr double kRecordSpoolSeconds = 3;
inline constexpr double kPlaySpoolSeconds = 1;
// The most the playback reader reads into one spool at a time.
inline constexpr size_t kReadPiece = size_t(1) << 20;

// Card and device identification.
inline constexpr uint16_t kCardManufacturerId = 2000;
inline constexpr uint16_t kCardWaveOutProductId = 15;
inline constexpr uint16_t kCardWaveInProductId = 14;
// One output device of this name exists per card.
inline constexpr const char* kCardMarkerName = "ZEVAKOL Out (1+2)";

// The card calls the pumps use, replaceable so the pumps can be driven
// against fake devices in unit tests. The defaults are the platform's and the
// card library's functions.
struct AStreamCalls {
    MMRESULT (*addInputBlock)(HWAVEIN, WAVEHDR*, UINT) = nullptr;
    MMRESULT (*writeOutputBlock)(HWAVEOUT, WAVEHDR*, UINT) = nullptr;
    uint32_t (*initialSampleCount)() = nullptr;
    uint32_t (*isMaster)() = nullptr;
    static AStreamCalls Card();
};

// What the card lost of one track's file in the last run of the streams:
// frames whose block did not reach the card in time, silence in the
// recording of a "From ZEVA" track, missing on tape for a "To ZEVA" track.
struct ATrackLoss {
    int16_t track = 0;      // 0-7; a linked pair's stereo file is its even track
    int16_t direction = 0;  // kTrackFromTape or kTrackToTape; 0 when nothing was lost
    int32_t first = 0;      // card sample position of the first lost frame inside the file
    int32_t frames = 0;     // lost frames inside the file (exact unless the card had to fold
                            // more dropouts than it keeps apart into one run: then at most)
};

// ARecordingSink: takes what a "From ZEVA" track records in place of its
// file, as the recording writer takes it out of the spool: a pass that
// compares the tape with a file while the tape plays keeps nothing on disk.
// The track's ASoundFile object still gives the layout (it need not be
// open) and counts the start sample and the frames, as for a file.
//
// Threads: the recording writer's, and the user-interface thread's in
// Prime, Stop and Close, always under the devices' write lock, so one call
// at a time. Never a pump or a completion callback: a sink may read the
// disk, but it must keep up with the card and allocates nothing.
class ARecordingSink {
public:
    virtual ~ARecordingSink() = default;
    // The sample layout the track records in.
    virtual ASoundFileFormat Format() const = 0;
    // The card sample position of the next sample handed over.
    virtual void Start(int32_t sample) = 0;
    // n bytes of whole frames in Format(), following on from the last.
    // False: the sink takes nothing more (told as for a failed write).
    virtual bool Samples(const uint8_t* bytes, int32_t n) = 0;
};

// What the card lost of one input device's frames in the last run of the
// streams, placed on the tape: its runs of lost frames as the card keeps
// them (the last run may take in later losses, and then spans frames that
// were not lost; `frames` stays exact).
struct AInputLoss {
    struct ASpan {
        int64_t first = 0, last = 0;  // card sample positions, both lost
        int64_t frames = 0;
    };
    uint32_t spans = 0;
    ASpan span[kZevaLostRuns];
};

class AWaveDevices {
public:
    // The devices read the rate, the modes, Auto Transfer, Rehearse and the
    // range from settings (the engine's, or a test's), which outlives them.
    explicit AWaveDevices(const ATransferSettings& settings);
    virtual ~AWaveDevices();
    AWaveDevices(const AWaveDevices&) = delete;
    AWaveDevices& operator=(const AWaveDevices&) = delete;

    // Finds and opens the devices of card index card (0 for "Card 1") at the
    // settings' sample rate, allocates rings and staging buffers, prepares every
    // block and starts the file thread. 0, or the first failure:
    // kErrorNoWaveDevices (none at all), kErrorWaveOutDevices /
    // kErrorWaveInDevices (the card's output / input devices missing or not
    // opening), kErrorOutOfMemory, kErrorAudioMemory (header preparation),
    // kErrorFileThread.
    int16_t Open(int16_t card);
    // Releases everything Open made, in reverse order; safe after a failed or
    // partial Open and when nothing is open.
    void Close();
    // Close, then Open(card): 1 when Open returned 0, else 0.
    int16_t Reopen(int16_t card);
    // Every device hands its queued blocks back; rings, counts, offsets and
    // started flags start afresh.
    void Reset();
    // Prepares a transfer: Reset, every armed file moved to its first sample
    // (files that will be recorded into cut there), then kPrimeBlocks empty
    // blocks queued on every input device. Returns 0.
    int16_t Prime(bool rehearse);
    // Starts the input devices (and so the card's streams) at raised priority.
    int16_t Start();
    // Stops the streams, waits for a pump under way, lets the playback reader
    // go of the files played (Prime hands them back), notes what the card
    // lost of each track's file (TrackLoss), resets the devices and lowers the
    // priorities again. Returns 0, or 7 ("File error.") once when a track file
    // could not be written during the run.
    int16_t Stop();
    // What the card lost of track t's file in the last run that stopped
    // (frames 0: nothing, or the track took no part).
    const ATrackLoss& TrackLoss(int t) const { return trackLoss[t]; }
    // What the card lost of pair p's input frames in the last run that
    // stopped, wherever the tape was (no spans: nothing, or not known).
    const AInputLoss& InputLoss(int p) const { return inputLoss[p]; }
    // Where on the tape the machines recorded the outputs during this run,
    // [from, to), for the next Stop; from -1: nowhere (a "To ZEVA" file then
    // lost nothing on tape).
    void SetRecordedOnTape(int64_t from, int64_t to) { tapeFrom = from, tapeTo = to; }
    // A track set Off, or to another file or direction, lets its sink go.
    int16_t SetTrack(int16_t track, ASoundFile* file, int16_t direction);
    // What track t (armed From ZEVA) records goes to sink instead of its
    // file, until the track is set again; nullptr: to the file. While the
    // streams stop.
    void SetRecordingSink(int track, ARecordingSink* sink);
    void SetLinked(int16_t pair, bool on);

    int16_t PumpRecord(int16_t pair);
    int16_t PumpPlay(int16_t pair);
    // Writes what the recording pump spooled into the track files, then
    // brings the headers of the files being recorded up to date on disk
    // (ASoundFile::UpdateHeader; the sizes too when sizes is set), so a
    // program that dies leaves them valid up to the last update. The
    // recording writer calls it while the streams run, Prime, Stop and Close
    // on the user-interface thread; never a pump or a completion callback.
    // It takes `writeLock` and may wait for the disk.
    void WriteRecordings(bool sizes);
    // Bytes spooled for track t and not yet written (tests, benchmarks).
    size_t SpooledBytes(int t) const { return recordSpool[t] ? recordSpool[t]->Pending() : 0; }
    // The playback reader's pass: every "To ZEVA" file read on into its
    // spool, kPlaySpoolSeconds ahead at framesPerSecond (at least the
    // spool's floor). Takes `readLock` and may wait for the disk; never on
    // a pump of opened devices.
    void ReadAhead(int64_t framesPerSecond);
    // The recording writer's room for the pump: each recording's spool
    // provided for kRecordSpoolSeconds at framesPerSecond (at least its
    // floor). Takes `writeLock`.
    void ProvideRecordSpools(int64_t framesPerSecond);
    // Track t's spools (tests, benchmarks, the disk threads).
    ARecordSpool* RecordSpool(int t) const { return recordSpool[t].get(); }
    APlaySpool* PlaySpool(int t) const { return playSpool[t].get(); }
    // The longest time between two blocks a device handed back, over every
    // device since the last Start, in microseconds: how long the card's side
    // kept the rings waiting at most (benchmarks).
    int64_t LongestCompletionGap() const { return longestDoneGap.load(std::memory_order_relaxed); }

    // Completion callbacks the audio system calls on its own thread; context
    // is the AWaveDevices.
    static void CALLBACK OnInputDone(
        HWAVEIN device, UINT message, DWORD_PTR context, DWORD_PTR param1, DWORD_PTR param2);
    static void CALLBACK OnOutputDone(
        HWAVEOUT device, UINT message, DWORD_PTR context, DWORD_PTR param1, DWORD_PTR param2);

    // Read-outs.
    bool IsRunning() const { return running.load(std::memory_order_acquire) != 0; }
    bool IsPriming() const { return priming.load(std::memory_order_relaxed) != 0; }
    bool IsOpen() const { return outRing[0] != nullptr; }
    bool IsLinked(int16_t pair) const { return linked[pair].load(std::memory_order_relaxed) != 0; }
    int16_t CardCount() const { return cardCount; }
    int16_t CurrentCard() const { return card; }
    uint16_t Peak(int track) const { return peak[track].load(std::memory_order_relaxed); }
    int16_t TrackMode(int track) const { return trackMode[track].load(std::memory_order_relaxed); }
    ASoundFile* TrackFile(int track) const { return trackFile[track].load(std::memory_order_relaxed); }
    // Bit t set: a write into track t's file failed since the last Prime.
    uint8_t FailedTracks() const
    {
        return uint8_t(fileFailed.load(std::memory_order_relaxed) | spoolFull.load(std::memory_order_relaxed));
    }
    // What the last transfer could not do, kept from Prime to the next
    // Prime (the streams' Stop does not clear them):
    // - the streams learned their tape position, so blocks could be placed;
    bool PositionLearned() const { return positionLearned.load(std::memory_order_relaxed) != 0; }
    // - an input block came back with fewer frames than it holds while the
    //   streams ran: the card stopped delivering (it went away);
    bool StreamCut() const { return streamCut.load(std::memory_order_relaxed) != 0; }
    // - frames of track t's "To ZEVA" file that lay before the tape position
    //   where its pair's streams started, so they are not on tape, and the
    //   card sample position of the first of them (the file's start sample
    //   then: the note stands without the file, which the track may let go);
    int32_t PlayMissed(int track) const { return playMissed[track].load(std::memory_order_acquire); }
    int32_t PlayMissedFrom(int track) const { return playMissedFrom[track].load(std::memory_order_relaxed); }
    // - frames of the Auto Transfer range before the first block track t's
    //   "From ZEVA" file received (the streams started inside the range).
    int32_t RecordMissed(int track) const { return recordMissed[track].load(std::memory_order_relaxed); }
    ABlockRing* InRing(int pair) const { return inRing[pair].get(); }
    ABlockRing* OutRing(int pair) const { return outRing[pair].get(); }
    int32_t RecordOffset(int pair) const { return recordOffset[pair].load(std::memory_order_relaxed); }
    int32_t PlayOffset(int pair) const { return playOffset[pair].load(std::memory_order_relaxed); }
    void SetTransferRequested(bool on) { transferRequested.store(on, std::memory_order_relaxed); }
    bool TransferRequested() const { return transferRequested.load(std::memory_order_relaxed); }
    const AFileThread& FileThread() const { return fileThread; }
    const ARecordWriter& RecordWriter() const { return recordWriter; }
    const APlayReader& PlayReader() const { return playReader; }

    // For unit tests of the pumps: replace the card calls, and make rings and
    // staging buffers without devices (headers cleared, not prepared).
    void SetStreamCalls(const AStreamCalls& calls) { streamCalls = calls; }
    int16_t AllocateBuffers();
    // For unit tests: enter the running state without devices (no priority
    // change, no device started).
    void SetRunningForTest(bool on) { running.store(on, std::memory_order_seq_cst); }
    // For unit tests: the recording pump leaves its spools to a writer, as on
    // opened devices, and the test stands for the writer (WriteRecordings).
    void SetWriterForTest(bool on) { writerRuns.store(on, std::memory_order_release); }
    // For unit tests: the playback pump leaves its spools to a reader, and
    // the test stands for the reader (ReadAhead).
    void SetReaderForTest(bool on) { readerRuns.store(on, std::memory_order_release); }

private:
    friend class AFileThread;

    int PairOfInput(HWAVEIN device) const;
    int PairOfOutput(HWAVEOUT device) const;
    bool IsMasterForAlignment() const;
    void WriteTrack(int track, bool first, int32_t position, int32_t skip, int32_t keep, bool link,
        const ASoundFileFormat& format, const uint8_t* stageA, int32_t fillA, const uint8_t* stageB, int32_t fillB);
    void ClearRunNotes();
    void WaitForPumps() const;
    // Takes readLock: the playback reader is out of every file and reads
    // none until a spool is given its file again (RestartPlaySpoolLocked).
    void LetPlayedFilesGo();
    // A device of the direction (0 out, 1 in) and pair handed a block back.
    void NoteDone(int direction, int pair);
    // Caller holds writeLock.
    void WriteSpoolsLocked();
    // Caller holds readLock: the file track t's spool reads, nullptr when
    // none (Off, "From ZEVA", or the odd track of a linked pair, whose
    // stereo file the even track reads).
    ASoundFile* ReadFileLocked(int t) const;
    // Caller holds readLock: reads on into track t's spool.
    void FillPlaySpoolLocked(int t, int64_t framesPerSecond);
    // Caller holds readLock, the pumps do not run: track t's spool drops what
    // it holds and is the file's the track now plays (if any).
    void RestartPlaySpoolLocked(int t);
    void NoteLostFrames();
    // Whether the spools of pair p's "To ZEVA" files hold every byte the
    // block at this card sample position takes (or their files' end); asks
    // for the seek where the streams started inside a file. Playback pump.
    bool PlayBytesReady(int16_t p, int32_t position);

    const ATransferSettings& settings;
    AStreamCalls streamCalls;

    HWAVEIN inDevice[kPairCount] = {};
    HWAVEOUT outDevice[kPairCount] = {};
    AFileThread fileThread;
    ARecordWriter recordWriter;
    // Set from Open to Close, while the recording writer runs.
    std::atomic<bool> writerRuns { false };
    // Held while the spools are written out and the recordings' headers
    // updated: by the writer, and by Prime, Stop and Close. Never by a pump
    // with a writer running.
    std::mutex writeLock;
    std::unique_ptr<ARecordSpool> recordSpool[kTrackCount];
    // The writer's copy of one record (writeLock).
    std::unique_ptr<uint8_t[]> spoolOut;
    APlayReader playReader;
    std::atomic<bool> readerRuns { false };
    // Held while the playback reader reads the files into their spools, and
    // by Prime, SetTrack and Close before they move a file or let it go.
    // Never by a pump with a reader running.
    mutable std::mutex readLock;
    std::unique_ptr<APlaySpool> playSpool[kTrackCount];
    // Per track: the file its playback spool holds the bytes of (readLock
    // to change; the pump reads it to see that the spool is the file's).
    std::atomic<ASoundFile*> playFile[kTrackCount] = {};
    // Per track: the pump asked the reader for the place the tape is at in
    // this run (once: the streams started inside the file).
    std::atomic<int16_t> playSeekAsked[kTrackCount] = {};
    std::unique_ptr<ABlockRing> inRing[kPairCount];
    std::unique_ptr<ABlockRing> outRing[kPairCount];
    std::atomic<uint16_t> peak[kTrackCount] = {};
    std::unique_ptr<uint8_t[]> recordStage[kTrackCount];
    std::unique_ptr<uint8_t[]> playStage[kTrackCount];
    std::atomic<int16_t> trackMode[kTrackCount] = {};
    std::atomic<ASoundFile*> trackFile[kTrackCount] = {};
    // Read by whoever holds writeLock; set while the streams stop.
    std::atomic<ARecordingSink*> recordSink[kTrackCount] = {};
    std::atomic<int16_t> running { 0 };
    std::atomic<int16_t> priming { 0 };
    std::atomic<int16_t> linked[kPairCount] = {};
    std::atomic<int32_t> playQueued[kPairCount] = {};
    std::atomic<int32_t> recordQueued[kPairCount] = {};
    std::atomic<int16_t> playStarted[kPairCount] = {};
    std::atomic<int16_t> recordStarted[kPairCount] = {};
    std::atomic<int32_t> playOffset[kPairCount];
    std::atomic<int32_t> recordOffset[kPairCount];
    int16_t cardCount = 1;
    int16_t card = 0;
    std::atomic<int16_t> transferRequested { 0 };

    // Set by Prime: the transfer was prepared as a rehearsal, so nothing is
    // written into files.
    std::atomic<int16_t> rehearsing { 0 };
    // Per track: the file was cut at its first sample for this transfer.
    std::atomic<int16_t> recordCut[kTrackCount] = {};
    // Per pair: recording into the pair's files ended for this transfer (the
    // transport left recording after the files had started, so a later block
    // would no longer follow on from the last one written).
    std::atomic<int16_t> recordEnded[kPairCount] = {};
    // Per track: the file's first sample has gone out in this run.
    std::atomic<int16_t> playTrackStarted[kTrackCount] = {};
    // Per track: nothing of the file is left to play in this run (it ended
    // before its pair's streams started, or could not be read from there).
    std::atomic<int16_t> playTrackLate[kTrackCount] = {};
    // Per track: a write into the file failed (set by whoever writes the
    // spool out: the file takes nothing more), or its spool had no room for a
    // block (set by the pump: what was spooled before still goes in).
    std::atomic<uint8_t> fileFailed { 0 };
    std::atomic<uint8_t> spoolFull { 0 };
    // Written and read on the user-interface thread only (Stop).
    ATrackLoss trackLoss[kTrackCount];
    AInputLoss inputLoss[kPairCount];
    int64_t tapeFrom = -1, tapeTo = -1;
    std::atomic<int16_t> positionLearned { 0 };
    std::atomic<int16_t> streamCut { 0 };
    // Written by the playback pump, from before count (release), once per run.
    std::atomic<int32_t> playMissed[kTrackCount] = {};
    std::atomic<int32_t> playMissedFrom[kTrackCount] = {};
    std::atomic<int32_t> recordMissed[kTrackCount] = {};

    // The pumps' busy flags, taken by test-and-set (exchange) and cleared on
    // every way out; sequentially consistent so that Stop, which clears
    // `running` and then looks at them, either sees a pump under way or the
    // pump sees `running` clear.
    std::atomic<bool> recordBusy { false };
    std::atomic<bool> playBusy { false };

    // The completion callbacks' clock (microseconds of the steady clock):
    // when each device last handed a block back in this run, and the longest
    // wait between two. Written on the callback thread only.
    std::atomic<int64_t> lastDone[2][kPairCount] = {};
    std::atomic<int64_t> longestDoneGap { 0 };
};
