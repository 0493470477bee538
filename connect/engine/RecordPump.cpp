// The recording pump: keeps each input device supplied with empty blocks,
// takes the filled blocks in order, works out the card sample position of
// each block's first frame, splits the stereo frames into the pair's track
// files in each file's sample layout and keeps the level meters. What goes
// into a file is spooled (ARecordSpool) and written by the recording writer,
// so the pump never waits for the disk.

#include "cardapi/ZevaKolAPI.h"
#include "connect/engine/WaveDevices.h"
#include "connect/files/SoundFile.h"

#include <algorithm>
#include <cstring>

namespace {

// Alignment constants of the card's input streams: the first processed block
// of a pair starts 102 samples before the card's initial sample count (67 on
// a slave). recordQueued already counts the kPrimeBlocks priming blocks and
// the block queued in the same call, hence the 36,000 on top.
constexpr int32_t kRecordAlignment = 36102;
constexpr int32_t kSlaveAlignment = 35;

class ABusy {
public:
    explicit ABusy(std::atomic<bool>& flag) : flag(flag), taken(!flag.exchange(true, std::memory_order_seq_cst)) { }
    ~ABusy()
    {
        if (taken) flag.store(false, std::memory_order_seq_cst);
    }
    bool Taken() const { return taken; }

private:
    std::atomic<bool>& flag;
    const bool taken;
};

}  // namespace

int16_t AWaveDevices::PumpRecord(int16_t p)
{
    ABusy busy(recordBusy);
    if (!busy.Taken()) return 0;
    // Stop clears `running` and then waits for this flag: a pump that gets
    // here after that sees the streams stopped and leaves.
    const bool isRunning = running.load(std::memory_order_seq_cst) != 0;
    const bool isPriming = priming.load(std::memory_order_acquire) != 0;

    ABlockRing* ring = inRing[p].get();
    if (ring == nullptr) return 0;
    auto* header = reinterpret_cast<WAVEHDR*>(ring->WriteBlock());
    if (MmHeaderFlags(header) & WHDR_INQUEUE) return 0;

    // Queueing.
    if ((isRunning || isPriming) && !ring->IsFull()) {
        if (MMRESULT r = streamCalls.addInputBlock(inDevice[p], header, sizeof(WAVEHDR))) return int16_t(r);
        recordQueued[p].fetch_add(kBlockFrames, std::memory_order_relaxed);
        ring->AdvanceWrite(1);
    }
    if (!isRunning) return 0;

    uint8_t* block = ring->TakeForProcessing(1);
    if (block == nullptr) return 0;
    uint8_t* const data = block + kBlockHeaderBytes;
    const uint8_t* frames = data;
    // A block the device gave back with fewer frames than it holds while the
    // streams run: the card stopped delivering (it went away). Only the
    // frames it filled are the tape's; the rest is silence for the meter and
    // never reaches a file, and nothing after it follows on.
    int32_t recorded = int32_t(MmBytesRecorded(reinterpret_cast<const WAVEHDR*>(block))) / kFrameBytes;
    if (recorded > kBlockFrames) recorded = kBlockFrames;
    const bool cut = recorded < kBlockFrames;
    if (cut) {
        std::memset(data + size_t(recorded) * kFrameBytes, 0, size_t(kBlockFrames - recorded) * kFrameBytes);
        streamCut.store(1, std::memory_order_relaxed);
    }

    // Alignment.
    if (recordOffset[p].load(std::memory_order_relaxed) == -1) {
        const int32_t initial = int32_t(streamCalls.initialSampleCount());
        if (initial != -1) {
            int32_t offset = initial - kRecordAlignment;
            if (!IsMasterForAlignment()) offset += kSlaveAlignment;
            recordOffset[p].store(offset, std::memory_order_relaxed);
            positionLearned.store(1, std::memory_order_relaxed);
        }
    }
    const int32_t offset = recordOffset[p].load(std::memory_order_relaxed);
    const int32_t position = recordQueued[p].load(std::memory_order_relaxed) + offset;

    // The meter runs for every processed block, whatever the tracks do; when
    // the block goes into files it is metered in the same pass as the split.
    const int a = 2 * p, b = 2 * p + 1;
    const auto meter
        = [&](bool split, bool link, APumpFormat formatA, APumpFormat formatB, int32_t* fillA, int32_t* fillB) {
              uint16_t left = peak[a].load(std::memory_order_relaxed);
              uint16_t right = peak[b].load(std::memory_order_relaxed);
              RecordBlock(frames, &left, &right, split, link, formatA, formatB, recordStage[a].get(),
                  recordStage[b].get(), fillA, fillB);
              peak[a].store(left, std::memory_order_relaxed);
              peak[b].store(right, std::memory_order_relaxed);
          };
    int32_t fillA = 0, fillB = 0;
    const auto meterOnly = [&] { meter(false, false, APumpFormat(), APumpFormat(), &fillA, &fillB); };

    // Without a known position the block cannot be placed in a file.
    if (offset == -1) return meterOnly(), 0;

    // Writing gate: files are written in Transfer, and from the user's
    // Transfer request on, but never while rehearsing. A pair whose files had
    // begun stops for this transfer when a block is turned away, so a file
    // never continues across a gap.
    const bool link = linked[p].load(std::memory_order_relaxed) != 0;
    const bool writing
        = (settings.CurrentMode() == kModeTransfer || transferRequested.load(std::memory_order_relaxed) != 0)
        && rehearsing.load(std::memory_order_relaxed) == 0 && !settings.Rehearse();
    if (!writing) {
        meterOnly();
        if (recordStarted[p].load(std::memory_order_relaxed)) recordEnded[p].store(1, std::memory_order_relaxed);
        return 0;
    }
    if (recordEnded[p].load(std::memory_order_relaxed)) return meterOnly(), 0;

    // The tracks that record.
    ASoundFile* fileA = trackFile[a].load(std::memory_order_relaxed);
    ASoundFile* fileB = trackFile[b].load(std::memory_order_relaxed);
    const uint8_t failed = FailedTracks();
    const bool recordA
        = fileA != nullptr && trackMode[a].load(std::memory_order_relaxed) == kTrackFromTape && !(failed & (1u << a));
    const bool recordB = !link && fileB != nullptr && trackMode[b].load(std::memory_order_relaxed) == kTrackFromTape
        && !(failed & (1u << b));

    // Range gate.
    const bool autoOn = settings.AutoTransfer();
    const int32_t rangeStart = settings.TransferStartSample();
    const int32_t rangeEnd = settings.TransferEndSample();
    const bool started = recordStarted[p].load(std::memory_order_relaxed) != 0;
    if (autoOn && !started && position > rangeEnd && rangeEnd > rangeStart) {
        // The first block to be written lies past the range: the streams
        // started after it had gone by, and none of it is in the files.
        if (recordA) recordMissed[a].store(rangeEnd - rangeStart, std::memory_order_relaxed);
        if (recordB) recordMissed[b].store(rangeEnd - rangeStart, std::memory_order_relaxed);
    }
    if (autoOn && (position + (kBlockFrames - 1) < rangeStart || position > rangeEnd)) return meterOnly(), 0;

    // Formats of the tracks that record.
    ASoundFileFormat formatA = { 0, 0, 1, 0 };
    ASoundFileFormat formatB = { 0, 0, 1, 0 };
    if (recordA) formatA = fileA->GetFormat();
    if (link)
        formatB = formatA;
    else if (recordB)
        formatB = fileB->GetFormat();

    // Lead-in: the frames of the first block before the transfer start.
    int32_t skip = 0;
    if (!started && autoOn) {
        skip = rangeStart - position;
        // The range began before the streams: its start is not in the files.
        if (skip < 0) {
            const int32_t missed = std::min(-skip, rangeEnd - rangeStart);
            if (recordA) recordMissed[a].store(missed, std::memory_order_relaxed);
            if (recordB) recordMissed[b].store(missed, std::memory_order_relaxed);
        }
        if (skip < 0 || skip >= kBlockFrames) skip = 0;
    }
    // Frames of this block that may go into the files: those the card
    // filled and, with Auto Transfer, those before the transfer end (the end
    // position itself is not recorded).
    int32_t keep = recorded;
    if (autoOn && rangeEnd - position < keep) keep = rangeEnd - position;

    uint8_t* stageA = recordStage[a].get();
    uint8_t* stageB = recordStage[b].get();
    meter(true, link, PumpFormatOf(formatA), PumpFormatOf(formatB), &fillA, &fillB);
    if (link) {
        if (recordA) WriteTrack(a, !started, position, skip, keep, true, formatA, stageA, fillA, stageB, fillB);
    } else {
        if (recordA) WriteTrack(a, !started, position, skip, keep, false, formatA, stageA, fillA, nullptr, 0);
        if (recordB) WriteTrack(b, !started, position, skip, keep, false, formatB, stageB, fillB, nullptr, 0);
    }
    recordStarted[p].store(1, std::memory_order_relaxed);
    if (cut) recordEnded[p].store(1, std::memory_order_relaxed);
    // Devices without a writer (made without Open) write their spools here.
    if (!writerRuns.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(writeLock);
        WriteSpoolsLocked();
    }
    return 0;
}

void AWaveDevices::WriteTrack(int track, bool first, int32_t position, int32_t skip, int32_t keep, bool link,
    const ASoundFileFormat& format, const uint8_t* stageA, int32_t fillA, const uint8_t* stageB, int32_t fillB)
{
    const int32_t bytes = format.bytesPerSample;
    if (!PumpMovesSize(bytes)) return;
    ARecordSpool& spool = *recordSpool[track];
    // A spool without room for the block: the disk has kept the writer
    // longer than the spool's seconds at the card's pace (or the spool is at
    // its most). The file takes nothing more (it would have a gap), which
    // Stop reports as for a failed write; what is spooled still goes in.
    const auto fail = [&] {
        spoolFull.fetch_or(uint8_t(1u << track), std::memory_order_relaxed);
        return false;
    };
    if (first) {
        // The card sample position of the first sample the file receives in
        // this transfer.
        if (!spool.PutStart(position + skip)) return (void)fail();
        // A file that was not cut when the transfer was prepared (the
        // transfer began from Play) is cut now, at its first sample, where
        // priming left it: the new recording replaces the old one instead of
        // overwriting its beginning.
        if (!recordCut[track].load(std::memory_order_relaxed)) {
            if (!spool.PutCut()) return (void)fail();
            recordCut[track].store(1, std::memory_order_relaxed);
        }
    }
    // End cut: only the first `keep` frames of the block are recorded.
    const int32_t frameCount = link ? (fillA + fillB) / (2 * bytes) : fillA / bytes;
    if (keep < 0) keep = 0;
    if (keep < frameCount) {
        if (link) {
            const int32_t n = keep * bytes * 2;
            if (n > kStageBytes) {
                fillB = n - kStageBytes;
            } else {
                fillA = n;
                fillB = 0;
            }
        } else {
            fillA = keep * bytes;
        }
    }
    // Lead-in bytes.
    int32_t startA = 0, startB = 0;
    if (link) {
        const int32_t s = bytes * skip * 2;
        if (s >= kStageBytes) {
            startA = fillA;
            startB = s - kStageBytes;
        } else {
            startA = s;
        }
    } else {
        startA = bytes * skip;
    }
    const auto put = [&](const uint8_t* stage, int32_t from, int32_t fill) {
        const int32_t n = fill - from;
        if (n <= 0) return true;
        return spool.PutSamples(stage + from, n) || fail();
    };
    if (!put(stageA, startA, fillA)) return;
    if (link) put(stageB, startB, fillB);
}
