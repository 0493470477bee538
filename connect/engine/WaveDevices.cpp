#include "connect/engine/WaveDevices.h"

#include "cardapi/ZevaKolAPI.h"
#include "connect/files/SoundFile.h"
#include "connect/shell/ErrorMessages.h"
#include "platform/Thread.h"
#include "platform/ZevaWaveMessages.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

AStreamCalls AStreamCalls::Card()
{
    AStreamCalls calls;
    calls.addInputBlock = waveInAddBuffer;
    calls.writeOutputBlock = waveOutWrite;
    calls.initialSampleCount = ZEVAGetInitialSampleCount;
    calls.isMaster = ZEVAIsMaster;
    return calls;
}

AWaveDevices::AWaveDevices(const ATransferSettings& settings) : settings(settings), streamCalls(AStreamCalls::Card())
{
    for (int p = 0; p < kPairCount; ++p) {
        playOffset[p].store(-1, std::memory_order_relaxed);
        recordOffset[p].store(-1, std::memory_order_relaxed);
    }
}

AWaveDevices::~AWaveDevices()
{
    Close();
}

namespace {

// The card digit: the first character of the decimal text of card + 1.
char CardDigit(int16_t card)
{
    char text[8];
    std::snprintf(text, sizeof text, "%d", card + 1);
    return text[0];
}

// A device of the card with this product identifier whose name has the card
// digit as its second-to-last character.
bool IsCardDevice(uint16_t mid, uint16_t pid, const char* name, uint16_t product)
{
    return mid == kCardManufacturerId && pid == product && name != nullptr;
}

bool HasCardDigit(const char* name, char digit)
{
    const size_t n = strnlen(name, MAXPNAMELEN);
    return n >= 2 && name[n - 2] == digit;
}

}  // namespace

int16_t AWaveDevices::Open(int16_t cardIndex)
{
    if (IsOpen() || inDevice[0] != nullptr || outDevice[0] != nullptr) Close();
    ZEVASetClockMode(1);

    const UINT outCount = waveOutGetNumDevs();
    const UINT inCount = waveInGetNumDevs();
    if (outCount == 0 && inCount == 0) return kErrorNoWaveDevices;

    WAVEFORMATEX format = {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = DWORD(settings.SampleRate());
    format.wBitsPerSample = 24;
    format.nBlockAlign = 6;
    format.nAvgBytesPerSec = format.nSamplesPerSec * 6;
    format.cbSize = 0;

    cardCount = 0;
    const char digit = CardDigit(cardIndex);
    int opened = 0;
    // The whole list is walked so that cardCount counts every card.
    for (UINT id = 0; id < outCount; ++id) {
        WAVEOUTCAPSA caps = {};
        if (waveOutGetDevCapsA(id, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
        caps.szPname[MAXPNAMELEN - 1] = '\0';
        if (!IsCardDevice(caps.wMid, caps.wPid, caps.szPname, kCardWaveOutProductId)) continue;
        if (std::strstr(caps.szPname, kCardMarkerName) != nullptr) ++cardCount;
        if (opened < kPairCount && HasCardDigit(caps.szPname, digit)) {
            HWAVEOUT device = nullptr;
            if (waveOutOpen(
                    &device, id, &format, DWORD_PTR(&AWaveDevices::OnOutputDone), DWORD_PTR(this), CALLBACK_FUNCTION)
                != MMSYSERR_NOERROR)
                return kErrorWaveOutDevices;
            outDevice[opened++] = device;
        }
    }
    int inputs = 0;
    for (UINT id = 0; id < inCount && inputs < kPairCount; ++id) {
        WAVEINCAPSA caps = {};
        if (waveInGetDevCapsA(id, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
        caps.szPname[MAXPNAMELEN - 1] = '\0';
        if (!IsCardDevice(caps.wMid, caps.wPid, caps.szPname, kCardWaveInProductId)) continue;
        if (!HasCardDigit(caps.szPname, digit)) continue;
        HWAVEIN device = nullptr;
        if (waveInOpen(&device, id, &format, DWORD_PTR(&AWaveDevices::OnInputDone), DWORD_PTR(this), CALLBACK_FUNCTION)
            != MMSYSERR_NOERROR)
            return kErrorWaveInDevices;
        inDevice[inputs++] = device;
    }
    if (opened < kPairCount) return kErrorWaveOutDevices;
    if (inputs < kPairCount) return kErrorWaveInDevices;
    card = cardIndex;

    if (int16_t code = AllocateBuffers()) return code;

    for (int p = 0; p < kPairCount; ++p) {
        for (int b = 0; b < kRingBlocks; ++b) {
            auto* out = reinterpret_cast<WAVEHDR*>(outRing[p]->Block(b));
            if (waveOutPrepareHeader(outDevice[p], out, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) return kErrorAudioMemory;
            auto* in = reinterpret_cast<WAVEHDR*>(inRing[p]->Block(b));
            if (waveInPrepareHeader(inDevice[p], in, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) return kErrorAudioMemory;
        }
    }

    fileThread.SetContext(this);
    if (fileThread.Start(0, nullptr, kFileThreadInterval) == nullptr) return kErrorFileThread;
    recordWriter.SetContext(this);
    if (recordWriter.Start(0, nullptr, -1) == nullptr) return kErrorFileThread;
    writerRuns.store(true, std::memory_order_release);
    playReader.SetContext(this);
    if (playReader.Start(0, nullptr, -1) == nullptr) return kErrorFileThread;
    readerRuns.store(true, std::memory_order_release);
    return 0;
}

int16_t AWaveDevices::AllocateBuffers()
{
    for (int t = 0; t < kTrackCount; ++t) {
        recordStage[t].reset(new (std::nothrow) uint8_t[kStageAllocBytes]());
        playStage[t].reset(new (std::nothrow) uint8_t[kStageAllocBytes]());
        recordSpool[t].reset(new (std::nothrow) ARecordSpool(kRecordSpoolBytes, kRecordSpoolMostBytes));
        playSpool[t].reset(new (std::nothrow) APlaySpool(kPlaySpoolBytes, kPlaySpoolMostBytes));
        if (!recordStage[t] || !playStage[t] || !recordSpool[t] || !recordSpool[t]->Allocate() || !playSpool[t]
            || !playSpool[t]->Allocate())
            return kErrorOutOfMemory;
    }
    spoolOut.reset(new (std::nothrow) uint8_t[kStageAllocBytes]());
    if (!spoolOut) return kErrorOutOfMemory;
    for (int p = 0; p < kPairCount; ++p) {
        inRing[p].reset(new (std::nothrow) ABlockRing(kRingBlocks, kBlockBytes));
        outRing[p].reset(new (std::nothrow) ABlockRing(kRingBlocks, kBlockBytes));
        if (!inRing[p] || !outRing[p] || !inRing[p]->Allocate() || !outRing[p]->Allocate()) return kErrorOutOfMemory;
        // Each block starts with a cleared header whose data follows it.
        for (ABlockRing* ring : { inRing[p].get(), outRing[p].get() }) {
            for (int b = 0; b < kRingBlocks; ++b) {
                uint8_t* block = ring->Block(b);
                auto* header = new (block) WAVEHDR {};
                header->lpData = reinterpret_cast<LPSTR>(block + kBlockHeaderBytes);
                header->dwBufferLength = kBlockDataBytes;
            }
        }
    }
    return 0;
}

void AWaveDevices::Close()
{
    // The file thread goes first: after this no pump runs on it, and Reset
    // returns only when every completion callback it caused has returned.
    fileThread.Stop();
    running.store(0, std::memory_order_seq_cst);
    priming.store(0, std::memory_order_relaxed);
    WaitForPumps();
    // Nothing spooled is left behind, and the writer and the reader are
    // done with the files.
    recordWriter.Stop();
    writerRuns.store(false, std::memory_order_release);
    playReader.Stop();
    readerRuns.store(false, std::memory_order_release);
    LetPlayedFilesGo();
    {
        std::lock_guard<std::mutex> lock(writeLock);
        WriteSpoolsLocked();
    }
    Reset();

    for (int p = 0; p < kPairCount; ++p) {
        if (!inRing[p] || !outRing[p] || !inRing[p]->IsAllocated() || !outRing[p]->IsAllocated()) continue;
        for (int b = 0; b < kRingBlocks; ++b) {
            auto* out = reinterpret_cast<WAVEHDR*>(outRing[p]->Block(b));
            auto* in = reinterpret_cast<WAVEHDR*>(inRing[p]->Block(b));
            // A header still queued at its device is left alone, and so is
            // the input header of the same index.
            if (MmHeaderFlags(out) & WHDR_INQUEUE) continue;
            if (outDevice[p] != nullptr && (MmHeaderFlags(out) & WHDR_PREPARED))
                waveOutUnprepareHeader(outDevice[p], out, sizeof(WAVEHDR));
            if (MmHeaderFlags(in) & WHDR_INQUEUE) continue;
            if (inDevice[p] != nullptr && (MmHeaderFlags(in) & WHDR_PREPARED))
                waveInUnprepareHeader(inDevice[p], in, sizeof(WAVEHDR));
        }
    }
    for (int p = 0; p < kPairCount; ++p) {
        if (outDevice[p] != nullptr) waveOutClose(outDevice[p]);
        if (inDevice[p] != nullptr) waveInClose(inDevice[p]);
        outDevice[p] = nullptr;
        inDevice[p] = nullptr;
    }
    for (int p = 0; p < kPairCount; ++p) {
        inRing[p].reset();
        outRing[p].reset();
    }
    for (int t = 0; t < kTrackCount; ++t) {
        recordStage[t].reset();
        playStage[t].reset();
        recordSpool[t].reset();
        playSpool[t].reset();
    }
    spoolOut.reset();
}

int16_t AWaveDevices::Reopen(int16_t cardIndex)
{
    Close();
    return Open(cardIndex) == 0 ? 1 : 0;
}

void AWaveDevices::Reset()
{
    for (int p = 0; p < kPairCount; ++p) {
        if (outDevice[p] != nullptr) waveOutReset(outDevice[p]);
        if (inDevice[p] != nullptr) waveInReset(inDevice[p]);
        if (inRing[p]) inRing[p]->Reset();
        if (outRing[p]) outRing[p]->Reset();
        playStarted[p].store(0, std::memory_order_relaxed);
        recordStarted[p].store(0, std::memory_order_relaxed);
        playQueued[p].store(0, std::memory_order_relaxed);
        recordQueued[p].store(0, std::memory_order_relaxed);
        playOffset[p].store(-1, std::memory_order_relaxed);
        recordOffset[p].store(-1, std::memory_order_relaxed);
        recordEnded[p].store(0, std::memory_order_relaxed);
    }
    for (int t = 0; t < kTrackCount; ++t) {
        playTrackStarted[t].store(0, std::memory_order_relaxed);
        playTrackLate[t].store(0, std::memory_order_relaxed);
        playSeekAsked[t].store(0, std::memory_order_relaxed);
    }
}

void AWaveDevices::ClearRunNotes()
{
    fileFailed.store(0, std::memory_order_relaxed);
    spoolFull.store(0, std::memory_order_relaxed);
    positionLearned.store(0, std::memory_order_relaxed);
    streamCut.store(0, std::memory_order_relaxed);
    for (int t = 0; t < kTrackCount; ++t) {
        playMissed[t].store(0, std::memory_order_relaxed);
        playMissedFrom[t].store(0, std::memory_order_relaxed);
        recordMissed[t].store(0, std::memory_order_relaxed);
    }
}

int16_t AWaveDevices::Prime(bool rehearse)
{
    // Anything still spooled belongs to the files as they were, before a cut.
    {
        std::lock_guard<std::mutex> lock(writeLock);
        WriteSpoolsLocked();
        for (auto& spool : recordSpool)
            if (spool) spool->Clear();
    }
    Reset();
    ClearRunNotes();
    rehearsing.store(rehearse ? 1 : 0, std::memory_order_relaxed);
    const bool transfer = settings.CurrentMode() == kModeTransfer || settings.RequestedMode() == kModeTransfer;
    {
        // The playback reader may still be on a pass (a track set a moment
        // ago wakes it): it stays out of the files while they move to their
        // first samples, and once it is let in again its spools read on from
        // there. A pass between the two would leave a file past its first
        // frame, and the file would play shifted.
        std::lock_guard<std::mutex> lock(readLock);
        for (int t = 0; t < kTrackCount; ++t) {
            recordCut[t].store(0, std::memory_order_relaxed);
            const int16_t mode = trackMode[t].load(std::memory_order_relaxed);
            ASoundFile* file = trackFile[t].load(std::memory_order_relaxed);
            if (mode == kTrackOff || file == nullptr) continue;
            // A sink starts afresh with the next start sample: nothing to cut.
            if (mode == kTrackFromTape && recordSink[t].load(std::memory_order_relaxed) != nullptr) {
                recordCut[t].store(1, std::memory_order_relaxed);
                continue;
            }
            file->RewindToData();
            // The new recording replaces the old one.
            if (mode == kTrackFromTape && !rehearse && transfer) {
                if (file->TruncateHere() == 0) recordCut[t].store(1, std::memory_order_relaxed);
            }
        }
        for (int t = 0; t < kTrackCount; ++t) RestartPlaySpoolLocked(t);
    }
    if (readerRuns.load(std::memory_order_relaxed)) SetEvent(playReader.wakeEvent);
    // A file cut here says so on disk at once.
    WriteRecordings(true);
    running.store(0, std::memory_order_seq_cst);
    priming.store(1, std::memory_order_release);
    // With priming set and running clear the recording pump only queues empty
    // blocks: after these rounds every input device holds kPrimeBlocks.
    for (int round = 0; round < kPrimeBlocks; ++round)
        for (int16_t p = 0; p < kPairCount; ++p) PumpRecord(p);
    return 0;
}

int16_t AWaveDevices::Start()
{
    if (IsRunning()) return 0;
    SetPriorityClass(GetCurrentProcess(), REALTIME_PRIORITY_CLASS);
    if (HANDLE thread = fileThread.threadHandle.load()) SetThreadPriority(thread, THREAD_PRIORITY_TIME_CRITICAL);
    // The disk threads stay at normal scheduling (they wait for the disk and
    // for the locks the user-interface thread takes), but ahead of the
    // machine's other work: on a busy machine a thread of normal priority
    // waits for a processor longer than the spools last.
    for (ADiskThread* disk : { static_cast<ADiskThread*>(&recordWriter), static_cast<ADiskThread*>(&playReader) })
        if (HANDLE thread = disk->threadHandle.load()) SetThreadPriority(thread, THREAD_PRIORITY_HIGHEST);
    priming.store(0, std::memory_order_relaxed);
    running.store(1, std::memory_order_seq_cst);
    // The output devices get their blocks before the inputs start the card's
    // streams, so they hold them when the first output frame is due even when
    // the card runs faster than real time. Their position is counted from the
    // devices' reset, so these blocks are placed exactly like later ones.
    for (int16_t p = 0; p < kPairCount; ++p) {
        for (int b = 0; b < kRingBlocks - 1; ++b) {
            if (!outRing[p] || outRing[p]->IsFull()) break;
            PumpPlay(p);
        }
    }
    longestDoneGap.store(0, std::memory_order_relaxed);
    for (auto& device : lastDone)
        for (auto& at : device) at.store(0, std::memory_order_relaxed);
    for (int p = 0; p < kPairCount; ++p)
        if (inDevice[p] != nullptr) waveInStart(inDevice[p]);
    // The file thread takes up its running pace now, not at the end of its
    // idle interval: on a fast card the rings last less than that.
    SetEvent(fileThread.wakeEvent);
    SetEvent(recordWriter.wakeEvent);
    SetEvent(playReader.wakeEvent);
    return 0;
}

void AWaveDevices::LetPlayedFilesGo()
{
    std::lock_guard<std::mutex> lock(readLock);
    for (auto& file : playFile) file.store(nullptr, std::memory_order_relaxed);
}

void AWaveDevices::WaitForPumps() const
{
    // The pumps never wait for this thread, so spinning here cannot deadlock;
    // a pump call is one block of work.
    while (recordBusy.load(std::memory_order_seq_cst) || playBusy.load(std::memory_order_seq_cst))
        std::this_thread::yield();
}

int16_t AWaveDevices::Stop()
{
    if (!IsRunning()) return 0;
    running.store(0, std::memory_order_seq_cst);
    WaitForPumps();
    // The files played are the program's again once this returns (the
    // window finishes their digests at once): a reader pass under way ends
    // first, and later ones read nothing until Prime gives the spools their
    // files again.
    LetPlayedFilesGo();
    for (int p = 0; p < kPairCount; ++p)
        if (inDevice[p] != nullptr) waveInStop(inDevice[p]);
    // The pumps are done: what they spooled goes into the files, and the
    // files' headers take the last frames now (before the losses are placed:
    // those are looked for in what the files hold).
    WriteRecordings(true);
    {
        // The spools are empty: what a fast run made them grow to goes back.
        std::lock_guard<std::mutex> lock(writeLock);
        for (auto& spool : recordSpool)
            if (spool) spool->Clear();
    }
    // Before the reset: the devices count their losses since their own reset,
    // and the offsets place their frames on the tape.
    NoteLostFrames();
    Reset();
    SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
    if (HANDLE thread = fileThread.threadHandle.load()) SetThreadPriority(thread, THREAD_PRIORITY_NORMAL);
    for (ADiskThread* disk : { static_cast<ADiskThread*>(&recordWriter), static_cast<ADiskThread*>(&playReader) })
        if (HANDLE thread = disk->threadHandle.load()) SetThreadPriority(thread, THREAD_PRIORITY_NORMAL);
    return FailedTracks() != 0 ? 7 : 0;
}

void AWaveDevices::WriteSpoolsLocked()
{
    if (!spoolOut) return;
    for (int t = 0; t < kTrackCount; ++t) {
        ARecordSpool* spool = recordSpool[t].get();
        if (spool == nullptr) continue;
        ASoundFile* file = trackFile[t].load(std::memory_order_relaxed);
        ARecordingSink* sink = recordSink[t].load(std::memory_order_relaxed);
        const uint8_t bit = uint8_t(1u << t);
        int32_t word = 0;
        while (spool->Take(&word, spoolOut.get(), kStageAllocBytes)) {
            // A file that failed takes nothing more.
            if (file == nullptr || (fileFailed.load(std::memory_order_relaxed) & bit)) continue;
            if (word == ARecordSpool::kSpoolStart) {
                int32_t sample = 0;
                std::memcpy(&sample, spoolOut.get(), sizeof sample);
                file->SetStartSample(sample);
                if (sink) {
                    sink->Start(sample);
                } else {
                    // With Auto Transfer the take ends at the transfer end:
                    // the file may hash itself under the header it will end with.
                    file->ExpectFrames(settings.AutoTransfer() ? settings.TransferEndSample() - sample : 0);
                }
            } else if (word == ARecordSpool::kSpoolCut) {
                if (!sink && file->TruncateHere() != 0) fileFailed.fetch_or(bit, std::memory_order_relaxed);
            } else if (word > 0) {
                // Recording goes on for the other tracks; this file takes
                // nothing more, and the failure is reported when the streams
                // stop.
                if (sink ? !sink->Samples(spoolOut.get(), word) : !file->Write(spoolOut.get(), word)) {
                    fileFailed.fetch_or(bit, std::memory_order_relaxed);
                    continue;
                }
                const ASoundFileFormat format = file->GetFormat();
                const int32_t frameBytes = int32_t(format.channels) * format.bytesPerSample;
                if (frameBytes > 0) file->AddFrames(word / frameBytes);
            }
        }
    }
}

namespace {

// Bytes of `seconds` of a file at the card's pace.
size_t SpoolBytesFor(const ASoundFile* file, int64_t framesPerSecond, double seconds)
{
    if (file == nullptr || framesPerSecond <= 0) return 0;
    const ASoundFileFormat format = file->GetFormat();
    return size_t(seconds * double(framesPerSecond) * double(std::max(0, format.channels * format.bytesPerSample)));
}

}  // namespace

void AWaveDevices::ProvideRecordSpools(int64_t framesPerSecond)
{
    std::lock_guard<std::mutex> lock(writeLock);
    for (int t = 0; t < kTrackCount; ++t) {
        if (!recordSpool[t]) continue;
        const bool records = trackMode[t].load(std::memory_order_relaxed) == kTrackFromTape;
        const ASoundFile* file = records ? trackFile[t].load(std::memory_order_relaxed) : nullptr;
        // Twice what waits to be written as well: room before the pace is
        // measured (the run's first quarter second), and while the disk
        // keeps the writer longer than the spool's seconds.
        recordSpool[t]->Provide(
            std::max(SpoolBytesFor(file, framesPerSecond, kRecordSpoolSeconds), 2 * recordSpool[t]->Pending()));
    }
}

ASoundFile* AWaveDevices::ReadFileLocked(int t) const
{
    if ((t & 1) && linked[t / 2].load(std::memory_order_relaxed)) return nullptr;
    return playFile[t].load(std::memory_order_relaxed);
}

void AWaveDevices::RestartPlaySpoolLocked(int t)
{
    ASoundFile* file = trackFile[t].load(std::memory_order_relaxed);
    const bool plays = file != nullptr && trackMode[t].load(std::memory_order_relaxed) == kTrackToTape;
    playFile[t].store(plays ? file : nullptr, std::memory_order_relaxed);
    if (playSpool[t]) playSpool[t]->Restart();
}

void AWaveDevices::FillPlaySpoolLocked(int t, int64_t framesPerSecond)
{
    APlaySpool* spool = playSpool[t].get();
    ASoundFile* file = ReadFileLocked(t);
    if (spool == nullptr || file == nullptr) return;
    const size_t ahead = std::max(SpoolBytesFor(file, framesPerSecond, kPlaySpoolSeconds), kPlaySpoolBytes);
    spool->Provide(ahead);
    // A seek the pump waits for drops what is spooled.
    const bool seek = spool->SeekPending();
    const size_t pending = seek ? 0 : spool->Pending();
    if (seek || pending < ahead) spool->Fill(*file, std::min(ahead - pending, kReadPiece));
}

void AWaveDevices::ReadAhead(int64_t framesPerSecond)
{
    // Piece by piece, every track in turn, so that Prime or SetTrack never
    // waits for more than one piece read.
    for (bool more = true; more;) {
        more = false;
        for (int t = 0; t < kTrackCount; ++t) {
            std::lock_guard<std::mutex> lock(readLock);
            APlaySpool* spool = playSpool[t].get();
            if (spool == nullptr || ReadFileLocked(t) == nullptr) continue;
            const uint64_t before = spool->WrittenTotal();
            FillPlaySpoolLocked(t, framesPerSecond);
            more |= spool->WrittenTotal() != before;
        }
    }
}

void AWaveDevices::WriteRecordings(bool sizes)
{
    std::lock_guard<std::mutex> lock(writeLock);
    WriteSpoolsLocked();
    for (int t = 0; t < kTrackCount; ++t) {
        ASoundFile* file = trackFile[t].load(std::memory_order_relaxed);
        if (file == nullptr || trackMode[t].load(std::memory_order_relaxed) != kTrackFromTape) continue;
        if (recordSink[t].load(std::memory_order_relaxed) != nullptr) continue;  // nothing on disk
        // A failure here changes nothing in the recording: the samples still
        // go on, and Close writes every size again.
        file->UpdateHeader(sizes);
    }
}

namespace {

// Input frame k of a pair was captured at its recordOffset plus the blocks
// queued ahead of its first processed block (the priming blocks and the one
// queued with it), plus k; output frame k went out at its playOffset plus k.
constexpr int32_t kRecordFramesAhead = (kPrimeBlocks + 1) * kBlockFrames;

// The part of a device's losses (its frame k at tape position base + k) that
// falls inside the tape range [from, to): how many and where the first is;
// false when none does.
bool LossInside(const AZevaLostFrames& lost, int64_t base, int64_t from, int64_t to, ATrackLoss* out)
{
    int64_t frames = 0, firstInside = INT64_MAX;
    for (uint32_t i = 0; i < std::min(lost.runs, kZevaLostRuns); ++i) {
        const AZevaLostRun& run = lost.run[i];
        if (run.frames == 0 || run.last < run.first) continue;
        const int64_t first = base + int64_t(run.first), last = base + int64_t(run.last);
        if (last < from || first >= to) continue;
        const int64_t lo = std::max(first, from), hi = std::min(last, to - 1);
        // A run that took in later losses may span frames that were not
        // lost: inside the range it counts at most its own frames.
        frames += std::min<int64_t>(int64_t(run.frames), hi - lo + 1);
        firstInside = std::min(firstInside, lo);
    }
    if (frames == 0) return false;
    out->first = int32_t(firstInside);
    out->frames = int32_t(std::min<int64_t>(frames, INT32_MAX));
    return true;
}

}  // namespace

void AWaveDevices::NoteLostFrames()
{
    const bool autoOn = settings.AutoTransfer();
    const int64_t rangeStart = settings.TransferStartSample(), rangeEnd = settings.TransferEndSample();
    for (int t = 0; t < kTrackCount; ++t) trackLoss[t] = ATrackLoss { int16_t(t), 0, 0, 0 };
    for (int p = 0; p < kPairCount; ++p) {
        AZevaLostFrames in, out;
        const bool inKnown = inDevice[p] != nullptr
            && waveInMessage(inDevice[p], kZevaWaveGetLostFrames, DWORD_PTR(&in), sizeof in) == 0;
        const bool outKnown = outDevice[p] != nullptr
            && waveOutMessage(outDevice[p], kZevaWaveGetLostFrames, DWORD_PTR(&out), sizeof out) == 0;
        const int32_t recordAt = recordOffset[p].load(std::memory_order_relaxed);
        const int32_t playAt = playOffset[p].load(std::memory_order_relaxed);
        const bool link = linked[p].load(std::memory_order_relaxed) != 0;
        AInputLoss& input = inputLoss[p];
        input.spans = 0;
        if (inKnown && recordAt != -1) {
            const int64_t base = int64_t(recordAt) + kRecordFramesAhead;
            for (uint32_t i = 0; i < std::min(in.runs, kZevaLostRuns); ++i) {
                const AZevaLostRun& run = in.run[i];
                if (run.frames == 0 || run.last < run.first) continue;
                input.span[input.spans++]
                    = { base + int64_t(run.first), base + int64_t(run.last), int64_t(run.frames) };
            }
        }
        for (int t = 2 * p; t < 2 * p + 2; ++t) {
            if ((t & 1) && link) continue;  // the even track's stereo file speaks for both
            // A track that is Off may still name the file it let go (and
            // the file may be gone): only an armed track's file is looked at.
            const int16_t mode = trackMode[t].load(std::memory_order_relaxed);
            const ASoundFile* file = trackFile[t].load(std::memory_order_relaxed);
            if (file == nullptr || (mode != kTrackFromTape && mode != kTrackToTape)) continue;
            const int64_t start = file->GetStartSample();
            ATrackLoss& loss = trackLoss[t];
            if (mode == kTrackFromTape && inKnown && recordAt != -1
                && recordStarted[p].load(std::memory_order_relaxed)) {
                // What this run recorded into the file.
                if (LossInside(in, int64_t(recordAt) + kRecordFramesAhead, start, start + file->GetFrames(), &loss))
                    loss.direction = kTrackFromTape;
            } else if (mode == kTrackToTape && outKnown && playAt != -1 && tapeFrom >= 0
                && playTrackStarted[t].load(std::memory_order_relaxed)) {
                // What of the file the machines recorded.
                int64_t from = std::max<int64_t>(start, tapeFrom);
                int64_t to = std::min<int64_t>(int64_t(start) + file->GetFrames(), tapeTo);
                if (autoOn) from = std::max(from, rangeStart), to = std::min(to, rangeEnd);
                if (LossInside(out, playAt, from, to, &loss)) loss.direction = kTrackToTape;
            }
        }
    }
    tapeFrom = tapeTo = -1;
}

int16_t AWaveDevices::SetTrack(int16_t track, ASoundFile* file, int16_t direction)
{
    if (track < 0 || track >= kTrackCount) return 0;
    if (file != trackFile[track].load(std::memory_order_relaxed) || direction != kTrackFromTape)
        recordSink[track].store(nullptr, std::memory_order_relaxed);
    // The reader is out of the file the track had, and leaves it alone from
    // now on: its owner may release it once this returns.
    std::lock_guard<std::mutex> lock(readLock);
    trackFile[track].store(file, std::memory_order_relaxed);
    trackMode[track].store(direction, std::memory_order_relaxed);
    if (!IsRunning()) {
        // Read on from wherever the file stands (Prime rewinds it).
        RestartPlaySpoolLocked(track);
        if (readerRuns.load(std::memory_order_relaxed)) SetEvent(playReader.wakeEvent);
    } else if (playFile[track].load(std::memory_order_relaxed) != file) {
        // A file changed under running streams does not play in this run.
        playFile[track].store(nullptr, std::memory_order_relaxed);
    }
    return 0;
}

void AWaveDevices::SetRecordingSink(int track, ARecordingSink* sink)
{
    if (track < 0 || track >= kTrackCount) return;
    std::lock_guard<std::mutex> lock(writeLock);
    recordSink[track].store(sink, std::memory_order_relaxed);
}

void AWaveDevices::SetLinked(int16_t pair, bool on)
{
    if (pair < 0 || pair >= kPairCount) return;
    linked[pair].store(on ? 1 : 0, std::memory_order_relaxed);
}

int AWaveDevices::PairOfInput(HWAVEIN device) const
{
    for (int p = 0; p < kPairCount - 1; ++p)
        if (device == inDevice[p]) return p;
    return kPairCount - 1;
}

int AWaveDevices::PairOfOutput(HWAVEOUT device) const
{
    for (int p = 0; p < kPairCount - 1; ++p)
        if (device == outDevice[p]) return p;
    return kPairCount - 1;
}

bool AWaveDevices::IsMasterForAlignment() const
{
    return ZevaFlag(streamCalls.isMaster());
}

void AWaveDevices::NoteDone(int direction, int pair)
{
    if (!IsRunning()) return;
    const int64_t now
        = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
              .count();
    const int64_t before = lastDone[direction][pair].exchange(now, std::memory_order_relaxed);
    if (before != 0 && now - before > longestDoneGap.load(std::memory_order_relaxed))
        longestDoneGap.store(now - before, std::memory_order_relaxed);
}

void CALLBACK AWaveDevices::OnInputDone(HWAVEIN device, UINT message, DWORD_PTR context, DWORD_PTR, DWORD_PTR)
{
    if (message != MM_WIM_DATA) return;
    auto* self = reinterpret_cast<AWaveDevices*>(context);
    const int pair = self->PairOfInput(device);
    ABlockRing* ring = self->inRing[pair].get();
    if (ring == nullptr) return;
    self->NoteDone(1, pair);
    ring->AdvanceDone(1);
    if (ring->Count() <= 2 && self->IsRunning()) self->PumpRecord(int16_t(pair));
}

void CALLBACK AWaveDevices::OnOutputDone(HWAVEOUT device, UINT message, DWORD_PTR context, DWORD_PTR, DWORD_PTR)
{
    if (message != MM_WOM_DONE) return;
    auto* self = reinterpret_cast<AWaveDevices*>(context);
    const int pair = self->PairOfOutput(device);
    ABlockRing* ring = self->outRing[pair].get();
    if (ring == nullptr) return;
    self->NoteDone(0, pair);
    ring->AdvanceDone(1);
    if (ring->Count() <= 2 && self->IsRunning() && !ring->IsFull()) self->PumpPlay(int16_t(pair));
}
