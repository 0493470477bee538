// The playback pump: for each free output block works out the card sample
// position of the block's first frame, takes the part of each "To ZEVA" file
// that falls into the block from the file's playback spool (read ahead by the
// playback reader: the pump never waits for the disk), places it into the
// stereo frames (silence where no file plays) and hands the block to the
// device. The device always gets a continuous stream; a block whose bytes
// the reader has not brought yet is handed over once they are there.

#include "connect/engine/WaveDevices.h"
#include "connect/files/SoundFile.h"

#include <algorithm>
#include <cstring>

namespace {

// The first output block of a pair starts 100 samples before the card's
// initial sample count (65 on a slave).
constexpr int32_t kPlayAlignment = 100;
constexpr int32_t kSlaveAlignment = 35;

}  // namespace

bool AWaveDevices::PlayBytesReady(int16_t p, int32_t position)
{
    const bool link = linked[p].load(std::memory_order_relaxed) != 0;
    const bool reader = readerRuns.load(std::memory_order_acquire);
    // Devices without a reader read ahead here.
    const auto readHere = [&](int t) {
        if (reader) return;
        std::lock_guard<std::mutex> lock(readLock);
        FillPlaySpoolLocked(t, 0);
    };
    for (int i = 0; i < (link ? 1 : 2); ++i) {
        const int t = 2 * p + i;
        ASoundFile* file = trackFile[t].load(std::memory_order_relaxed);
        if (file == nullptr || trackMode[t].load(std::memory_order_relaxed) != kTrackToTape) continue;
        if (playTrackLate[t].load(std::memory_order_relaxed)) continue;
        APlaySpool& spool = *playSpool[t];
        // A file set while the streams run was never read ahead: it does not
        // play in this run.
        if (playFile[t].load(std::memory_order_relaxed) != file) {
            playTrackLate[t].store(1, std::memory_order_relaxed);
            continue;
        }
        const int32_t start = file->GetStartSample();
        const bool started = playTrackStarted[t].load(std::memory_order_relaxed) != 0;
        int32_t skip = 0;
        if (!started && start < position) {
            // The streams started inside the file: it plays on from the
            // frame at the block's position, which the reader seeks to.
            const int32_t before = std::min(position - start, file->GetFrames());
            if (before >= file->GetFrames()) continue;
            if (!playSeekAsked[t].exchange(1, std::memory_order_relaxed)) spool.AskSeek(before);
            readHere(t);
            if (!spool.SeekServed()) return false;
        } else {
            if (position + (kBlockFrames - 1) < start || position > file->GetEndSample()) continue;
            if (!started) skip = start - position;
        }
        // The bytes PumpPlay takes for this block (see there).
        const int32_t bytes = file->GetFormat().bytesPerSample;
        const int32_t cap = bytes == 2 ? 12000 : kStageBytes;
        const int32_t n = link ? cap - 2 * bytes * skip : cap - bytes * skip;
        const int32_t second = link ? (n < 0 ? cap + n : cap) : 0;
        const size_t need = size_t(std::max(n, 0) + std::max(second, 0));
        if (!spool.Ready(need)) readHere(t);
        if (!spool.Ready(need)) return false;
    }
    return true;
}

int16_t AWaveDevices::PumpPlay(int16_t p)
{
    if (playBusy.exchange(true, std::memory_order_seq_cst)) return 0;
    struct AClear {
        std::atomic<bool>& flag;
        ~AClear() { flag.store(false, std::memory_order_seq_cst); }
    } clear { playBusy };
    // Stop clears `running` and then waits for this flag.
    if (running.load(std::memory_order_seq_cst) == 0) return 0;

    ABlockRing* ring = outRing[p].get();
    if (ring == nullptr) return 0;
    uint8_t* block = ring->WriteBlock();
    auto* header = reinterpret_cast<WAVEHDR*>(block);
    if (MmHeaderFlags(header) & WHDR_INQUEUE) return 0;
    uint8_t* frames = block + kBlockHeaderBytes;

    // Alignment.
    if (playOffset[p].load(std::memory_order_relaxed) == -1) {
        const int32_t initial = int32_t(streamCalls.initialSampleCount());
        if (initial != -1) {
            int32_t offset = initial - kPlayAlignment;
            if (!IsMasterForAlignment()) offset += kSlaveAlignment;
            playOffset[p].store(offset, std::memory_order_relaxed);
            positionLearned.store(1, std::memory_order_relaxed);
        }
    }
    const int32_t offset = playOffset[p].load(std::memory_order_relaxed);
    const int32_t position = offset + playQueued[p].load(std::memory_order_relaxed);
    if (offset != -1 && !PlayBytesReady(p, position)) return 0;
    std::memset(frames, 0, kBlockDataBytes);

    // Files play only at a known position, every sample at its own place:
    // each file's first sample goes to the frame of its own start sample. A
    // file the tape is already inside when the pair's streams start plays on
    // from the frame that belongs at the block's position; the frames before
    // it are not on tape and are noted (PlayMissed).
    if (offset != -1) {
        const bool link = linked[p].load(std::memory_order_relaxed) != 0;
        const int tracks = link ? 1 : 2;
        // What each track of an unlinked pair read; both channels are placed
        // together once the files are read.
        struct ARead {
            APumpFormat format;
            int32_t skip = 0, got = 0;
            bool active = false;
        } reads[2];
        for (int i = 0; i < tracks; ++i) {
            const int t = 2 * p + i;
            ASoundFile* file = trackFile[t].load(std::memory_order_relaxed);
            if (file == nullptr || trackMode[t].load(std::memory_order_relaxed) != kTrackToTape) continue;
            if (playTrackLate[t].load(std::memory_order_relaxed)) continue;
            APlaySpool& spool = *playSpool[t];
            const int32_t start = file->GetStartSample();
            bool inside = false;
            if (!playTrackStarted[t].load(std::memory_order_relaxed) && start < position) {
                // PlayBytesReady had the reader seek to the frame at the
                // block's position.
                const int32_t before = std::min(position - start, file->GetFrames());
                playMissedFrom[t].store(start, std::memory_order_relaxed);
                playMissed[t].store(before, std::memory_order_release);
                if (before >= file->GetFrames()) {
                    playTrackLate[t].store(1, std::memory_order_relaxed);
                    continue;
                }
                inside = true;
            }
            if (!inside && (position + (kBlockFrames - 1) < start || position > file->GetEndSample())) continue;
            const APumpFormat format = PumpFormatOf(file->GetFormat());
            const int32_t bytes = format.bytesPerSample;
            // One block's worth of one channel.
            const int32_t cap = bytes == 2 ? 12000 : kStageBytes;
            int32_t skip = 0;
            if (!playTrackStarted[t].load(std::memory_order_relaxed)) {
                skip = inside ? 0 : start - position;
                playTrackStarted[t].store(1, std::memory_order_relaxed);
                playStarted[p].store(1, std::memory_order_relaxed);
            }
            if (!link) {
                const int32_t n = cap - bytes * skip;
                const int32_t got = n > 0 ? spool.Read(playStage[t].get(), n) : 0;
                reads[i] = { format, skip, got, true };
            } else {
                // The stereo file fills both staging buffers: together they take
                // the interleaved samples of frames skip .. kBlockFrames-1.
                const int32_t n = cap - 2 * bytes * skip;
                const int32_t gotA = n > 0 ? spool.Read(playStage[t].get(), n) : 0;
                const int32_t cap2 = n < 0 ? cap + n : cap;
                // A short first read means the file ended: nothing follows.
                const int32_t gotB
                    = (cap2 > 0 && gotA == (n > 0 ? n : 0)) ? spool.Read(playStage[t + 1].get(), cap2) : 0;
                FillPlayBlock(
                    frames, skip, true, format, playStage[t].get(), gotA, format, playStage[t + 1].get(), gotB);
            }
        }
        const ARead &left = reads[0], &right = reads[1];
        const uint8_t* stageLeft = playStage[2 * p].get();
        const uint8_t* stageRight = playStage[2 * p + 1].get();
        if (left.active && right.active && left.skip != right.skip) {
            FillPlayChannel(frames, 0, left.skip, left.format, stageLeft, left.got);
            FillPlayChannel(frames, 1, right.skip, right.format, stageRight, right.got);
        } else if (left.active || right.active) {
            FillPlayBlock(frames, left.active ? left.skip : right.skip, false, left.format, stageLeft, left.got,
                right.format, stageRight, right.got);
        }
    }

    header->dwBufferLength = kBlockDataBytes;
    streamCalls.writeOutputBlock(outDevice[p], header, sizeof(WAVEHDR));
    playQueued[p].fetch_add(kBlockFrames, std::memory_order_relaxed);
    ring->AdvanceWrite(1);
    return 0;
}
