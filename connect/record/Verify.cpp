#include "connect/record/Verify.h"

#include "connect/engine/TransferEngine.h"
#include "connect/engine/WaveDevices.h"
#include "connect/files/SoundFile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <cstring>
#include <sys/stat.h>
#include <vector>

namespace {

// A sound file to compare with: its layout from the sound file classes, its
// bytes read directly through a descriptor opened once, so a file a
// recording still holds can be read too, and what the path held when the
// pass began is what the tape is compared with.
class AReference {
public:
    ~AReference() { Close(); }
    bool Open(const std::string& path, bool broadcastWave, std::string* error)
    {
        for (int16_t type : { kSoundFileWav, kSoundFileAiff }) {
            auto file = CreateSoundFile(type);
            file->SetPath(path);
            file->SetBroadcastWave(broadcastWave);
            const bool opened = file->Open(kOpenForReading) == 0;
            if (opened) TakeLayout(*file);
            file->Close();
            if (opened) return OpenBytes(path, error);
        }
        *error = path + " cannot be read back";
        return false;
    }
    // A file held open elsewhere (a recording between transfers).
    bool OpenHeld(const ASoundFile& held, std::string* error)
    {
        TakeLayout(held);
        return OpenBytes(held.GetPath(), error);
    }
    uint32_t Start() const { return start; }
    uint32_t End() const { return start + uint32_t(frames); }
    int16_t Channels() const { return format.channels; }
    int16_t Bits() const { return format.bits; }
    int32_t Rate() const { return rate; }
    const ASoundFileFormat& Format() const { return format; }
    int32_t FrameBytes() const { return int32_t(format.channels) * format.bytesPerSample; }
    // n frames from card position p on into out; false when the file no
    // longer holds them or a read failed. No allocation.
    bool ReadAt(int64_t p, int32_t n, uint8_t* out) const
    {
        const size_t want = size_t(n) * size_t(FrameBytes());
        const off_t at = off_t(dataStart + (p - int64_t(start)) * FrameBytes());
        size_t got = 0;
        while (got < want) {
            const ssize_t r = ::pread(fd, out + got, want - got, at + off_t(got));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            got += size_t(r);
        }
        return true;
    }
    // The path still names the file the pass read (not deleted, not
    // replaced meanwhile).
    bool StillAtPath() const
    {
        struct stat now {
        }, read {};
        return ::stat(path.c_str(), &now) == 0 && ::fstat(fd, &read) == 0 && now.st_dev == read.st_dev
            && now.st_ino == read.st_ino;
    }
    void Close()
    {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

private:
    void TakeLayout(const ASoundFile& file)
    {
        format = file.GetFormat();
        start = uint32_t(file.GetStartSample());
        frames = file.GetFrames();
        rate = file.GetSampleRate();
        dataStart = file.GetDataStart();
    }
    bool OpenBytes(const std::string& name, std::string* error)
    {
        path = name;
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || (format.bytesPerSample != 2 && format.bytesPerSample != 3)) {
            *error = path + " cannot be read back";
            return false;
        }
        return true;
    }
    std::string path;
    int fd = -1;
    ASoundFileFormat format {};
    uint32_t start = 0;
    int32_t frames = 0;
    int32_t rate = 0;
    int64_t dataStart = 0;
};

struct AWindow {
    uint32_t from = 0, to = 0;  // card positions compared, [from, to)
};

// A sample as a 24-bit value (a 16-bit sample in the upper two bytes).
inline uint32_t Sample24(const uint8_t* s, int16_t bytesPerSample, bool littleEndian)
{
    if (bytesPerSample == 3)
        return littleEndian ? uint32_t(s[0] | s[1] << 8 | s[2] << 16) : uint32_t(s[2] | s[1] << 8 | s[0] << 16);
    return littleEndian ? uint32_t(s[0] << 8 | s[1] << 16) : uint32_t(s[1] << 8 | s[0] << 16);
}

// One track of the playback compared with its file while the tape plays: the
// recording writer hands over what the track records (ARecordingSink), and
// the file's samples at the same card positions are read and compared at
// once. A file recorded from tape is recorded back in its own layout, so
// equal samples are equal bytes; a file played is recorded back at 24 bits in
// its byte order (a 16-bit file's samples must come back with a zero low
// byte).
//
// A frame the card lost during the playback comes back as silence, and
// where it lost frames is known only once the streams have stopped. So a
// difference where the tape held silence is kept in a run of neighbouring
// frames (at most kRuns; later ones fold into the last), and a run that lies
// wholly inside what the card lost is taken out then; any other difference
// is counted at once.
//
// Threads: Prepare and the read-outs on the caller's (user-interface)
// thread, before and after the playback; Start and Samples on the recording
// writer's, one call at a time. Nothing is allocated after Prepare.
class ATapeComparer final : public ARecordingSink {
public:
    struct ARun {
        int64_t from = 0, to = 0;  // card positions of the frames, [from, to)
        int64_t samples = 0;       // samples that differ in it
        int16_t channel = 0;       // of the run's first difference
        uint32_t expected = 0, found = 0;
    };
    static constexpr int kRuns = 256;
    static constexpr int32_t kPieceFrames = 8192;

    void Prepare(const AReference& file, AWindow compared, bool recordedFromTape)
    {
        reference = &file;
        window = compared;
        recorded = recordedFromTape;
        tape = file.Format();
        if (!recorded) tape.bits = 24, tape.bytesPerSample = 3;
        mask = recorded && file.Bits() <= 16 ? 0xFFFF00u : 0xFFFFFFu;
        piece.assign(size_t(kPieceFrames) * size_t(file.FrameBytes()), 0);
        runs.assign(kRuns, ARun {});
    }
    ASoundFileFormat Format() const override { return tape; }
    void Start(int32_t sample) override { next = int64_t(uint32_t(sample)); }
    bool Samples(const uint8_t* bytes, int32_t n) override
    {
        const int32_t tapeFrame = int32_t(tape.channels) * tape.bytesPerSample;
        const int64_t at = next, frames = n / tapeFrame;
        next += frames;
        const int64_t lo = std::max<int64_t>(at, window.from), hi = std::min<int64_t>(at + frames, window.to);
        if (lo >= hi || readFailed) return true;
        seenFrom = std::min(seenFrom, lo);
        seenTo = std::max(seenTo, hi);
        seen += hi - lo;
        const uint8_t* from = bytes + (lo - at) * tapeFrame;
        for (int64_t p = lo; p < hi;) {
            const int32_t k = int32_t(std::min<int64_t>(hi - p, kPieceFrames));
            if (!reference->ReadAt(p, k, piece.data())) {
                readFailed = true;
                return true;
            }
            Compare(p, k, from);
            from += int64_t(k) * tapeFrame;
            p += k;
        }
        return true;
    }

    bool ReadFailed() const { return readFailed; }
    // Every frame of the window came back from the tape.
    bool Covered() const { return seen == int64_t(window.to) - window.from && seenFrom <= window.from; }
    // The differences where the tape held something else than silence (one
    // run from the first to the last, with the first's samples), and the
    // runs of those where it held silence, in tape order.
    const ARun& Audible() const { return audible; }
    const ARun* SilentRuns() const { return runs.data(); }
    int SilentRunCount() const { return runCount; }

private:
    void Compare(int64_t p, int32_t k, const uint8_t* got)
    {
        const int16_t channels = tape.channels;
        const ASoundFileFormat& file = reference->Format();
        if (tape.bytesPerSample == file.bytesPerSample
            && std::memcmp(got, piece.data(), size_t(k) * size_t(reference->FrameBytes())) == 0)
            return;
        const uint8_t* want = piece.data();
        for (int32_t f = 0; f < k; ++f)
            for (int16_t c = 0; c < channels; ++c) {
                const uint32_t e = Sample24(want, file.bytesPerSample, file.littleEndian != 0) & mask;
                const uint32_t g = Sample24(got, tape.bytesPerSample, tape.littleEndian != 0) & mask;
                want += file.bytesPerSample;
                got += tape.bytesPerSample;
                if (e != g) Differs(p + f, c, e, g);
            }
    }
    void Differs(int64_t at, int16_t channel, uint32_t e, uint32_t g)
    {
        if (g != 0) {
            // Silence is all a lost frame brings back: this one was not lost.
            if (audible.samples++ == 0) audible = ARun { at, at + 1, 1, channel, e, g };
            audible.to = at + 1;
            return;
        }
        // A silent frame next to the last silent run (or in it) goes on with
        // it; once the runs are used up, the last one takes in every later
        // silent difference.
        if (runCount > 0 && (at <= runs[size_t(runCount - 1)].to || runCount == kRuns)) {
            ARun& last = runs[size_t(runCount - 1)];
            last.to = std::max(last.to, at + 1);
            ++last.samples;
            return;
        }
        runs[size_t(runCount++)] = ARun { at, at + 1, 1, channel, e, g };
    }

    const AReference* reference = nullptr;
    AWindow window;
    bool recorded = false;
    ASoundFileFormat tape {};
    uint32_t mask = 0xFFFFFFu;
    std::vector<uint8_t> piece;
    std::vector<ARun> runs;
    int runCount = 0;
    ARun audible;
    // Writer thread during the playback; read after it.
    int64_t next = 0;
    int64_t seen = 0, seenFrom = INT64_MAX, seenTo = 0;
    bool readFailed = false;
};

// The tape time at or before p, and the one at or after it.
ATapeTime TimeAtOrBefore(uint32_t p, int32_t rate)
{
    if (p <= kTapeZeroSample) return ATapeTime();
    return ATapeTime::FromHundredths(uint32_t((uint64_t(p - kTapeZeroSample) * 100) / uint64_t(rate)));
}

ATapeTime TimeAtOrAfter(uint32_t p, int32_t rate)
{
    if (p <= kTapeZeroSample) return ATapeTime();
    return ATapeTime::FromHundredths(
        uint32_t((uint64_t(p - kTapeZeroSample) * 100 + uint64_t(rate) - 1) / uint64_t(rate)));
}

// Frames of [from, to) the card lost.
int64_t LostInside(const AInputLoss& loss, int64_t from, int64_t to)
{
    int64_t frames = 0;
    for (uint32_t i = 0; i < loss.spans; ++i) {
        const int64_t lo = std::max(loss.span[i].first, from), hi = std::min(loss.span[i].last + 1, to);
        if (lo < hi) frames += std::min(loss.span[i].frames, hi - lo);
    }
    return frames;
}

// [from, to) lies wholly inside one run of frames the card lost.
bool WhollyLost(const AInputLoss& loss, int64_t from, int64_t to)
{
    for (uint32_t i = 0; i < loss.spans; ++i)
        if (from >= loss.span[i].first && to <= loss.span[i].last + 1) return true;
    return false;
}

}  // namespace

bool VerifyTracks(ATransferEngine& engine, const ATransferPlan& plan, uint32_t rangeStart, uint32_t rangeEnd,
    AVerifyResult& result, const std::vector<const ASoundFile*>& held)
{
    result = AVerifyResult {};
    result.ran = true;
    int32_t rate = plan.rate;

    // What each track's file covers on the tape, read through descriptors
    // opened now and kept for the playback.
    const size_t count = plan.tracks.size();
    std::vector<AReference> files(count);
    std::vector<AWindow> windows;
    uint32_t first = UINT32_MAX, last = 0;
    for (size_t i = 0; i < count; ++i) {
        const ATransferTrack& t = plan.tracks[i];
        AReference& reader = files[i];
        const bool opened = i < held.size() && held[i] ? reader.OpenHeld(*held[i], &result.error)
                                                       : reader.Open(t.path, plan.bwf, &result.error);
        if (!opened) return false;
        AWindow w { reader.Start(), reader.End() };
        if (rate == 0) rate = reader.Rate();
        if (t.direction == kTrackToTape) {
            // A file that ended early played only its first part: that is
            // what the tape must hold, whatever the file holds now.
            if (t.playedFrames >= 0) w.to = w.from + uint32_t(t.playedFrames);
            w.from = std::max(w.from, rangeStart);
            w.to = std::min(w.to, rangeEnd);
        }
        // Before tape zero the range cannot be given as a tape time.
        w.from = std::max(w.from, kTapeZeroSample);
        if (w.to < w.from) w.to = w.from;
        windows.push_back(w);
        if (w.to > w.from) {
            first = std::min(first, w.from);
            last = std::max(last, w.to);
        }
    }
    if (rate != 44100 && rate != 48000) {
        result.error = "the files are not at 44100 or 48000 samples per second";
        return false;
    }
    if (first >= last) {
        result.completed = true;  // nothing on tape to compare
        return true;
    }
    // A slave cannot roll the chain: waiting for the unit that runs it to
    // play the range once more would leave the comparison to chance.
    if (!ATransferEngine::IsMaster()) {
        result.error = "the card is a slave: only the unit that runs the chain can play the range back";
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        const ATransferTrack& t = plan.tracks[i];
        if (t.direction == kTrackToTape && windows[i].to > windows[i].from && files[i].End() < windows[i].to) {
            result.error = t.path + " no longer holds what was played onto tape: it ends at "
                + FormatPosition(files[i].End(), rate) + ", the samples played at "
                + FormatPosition(windows[i].to, rate);
            return false;
        }
    }

    // The playback: every track recorded from the tape into its comparer,
    // nothing armed for recording on the machine, exactly over the files'
    // part of the tape.
    std::vector<ATapeComparer> comparers(count);
    ATransferPlan back;
    back.rate = rate;
    back.bits = 24;
    back.fileType = kSoundFileWav;
    back.autoTransfer = true;
    back.haveStart = back.haveEnd = true;
    back.start = TimeAtOrBefore(first, rate);
    back.end = TimeAtOrAfter(last, rate);
    if (!(back.start < back.end)) back.end = ATapeTime::FromHundredths(uint32_t(back.start.ToHundredths() + 1));
    back.machine = plan.machine;
    back.card = plan.card;
    back.overwrite = true;
    back.timeout = plan.timeout;
    if (plan.progress) back.progress = [&plan](const std::string& line) { plan.progress("Verify: " + line); };
    back.idle = plan.idle;
    back.watch = plan.watch;
    back.interrupted = plan.interrupted;
    for (size_t i = 0; i < count; ++i) {
        comparers[i].Prepare(files[i], windows[i], plan.tracks[i].direction == kTrackFromTape);
        ATransferTrack t = plan.tracks[i];
        t.direction = kTrackFromTape;
        t.sink = &comparers[i];
        // The run wants one name per track recorded; the same file played
        // on two tracks is still named by its path.
        t.path = plan.tracks[i].path + " (track " + std::to_string(t.track + 1) + ")";
        back.tracks.push_back(t);
    }
    ATransferReport played;
    if (!RunTransfer(engine, back, played)) {
        result.error = "the playback for the comparison failed: " + played.error;
        return false;
    }

    // What the card lost of the playback came back as silence: it is told
    // as lost, neither compared nor counted as a difference.
    int64_t lost = 0;
    uint32_t lostAt = 0;
    int16_t lostTrack = 0;
    for (size_t i = 0; i < count; ++i) {
        const AWindow& w = windows[i];
        if (w.to <= w.from) continue;
        const ATransferTrack& t = plan.tracks[i];
        const ATapeComparer& compared = comparers[i];
        if (compared.ReadFailed() || !files[i].StillAtPath()) {
            result.error = t.path + " cannot be read back";
            return false;
        }
        if (!compared.Covered()) {
            result.error = "the playback did not cover " + FormatPosition(w.from, rate) + " to "
                + FormatPosition(w.to, rate) + " of " + t.path;
            return false;
        }
        const AInputLoss& loss = engine.wave.InputLoss(t.track / 2);
        const int16_t channels = files[i].Channels();
        const int64_t lostHere = LostInside(loss, w.from, w.to);
        for (uint32_t s = 0; s < loss.spans && lostHere > 0; ++s) {
            const int64_t at = std::max<int64_t>(loss.span[s].first, w.from);
            if (at < w.to && at <= loss.span[s].last && (lostTrack == 0 || uint32_t(at) < lostAt)) {
                lostAt = uint32_t(at);
                lostTrack = int16_t(t.track + 1);
            }
        }
        lost += lostHere * channels;
        result.compared += (int64_t(w.to) - w.from - lostHere) * channels;
        // A file recorded holds the tape in its own bits; a file played
        // must be on tape as it is (its missing low bits zero there).
        const bool recorded = t.direction == kTrackFromTape;
        const int16_t bits = recorded ? files[i].Bits() : int16_t(24);
        const int shift = bits <= 16 ? 8 : 0;
        for (int r = -1; r < compared.SilentRunCount(); ++r) {
            const ATapeComparer::ARun& run = r < 0 ? compared.Audible() : compared.SilentRuns()[r];
            if (run.samples == 0 || (r >= 0 && WhollyLost(loss, run.from, run.to))) continue;
            result.differences += run.samples;
            // The earliest on the tape, of all tracks.
            if (!result.haveFirst || uint32_t(run.from) < result.position) {
                result.haveFirst = true;
                result.track = int16_t(t.track + 1 + run.channel);
                result.position = uint32_t(run.from);
                result.expected = run.expected >> shift;
                result.found = run.found >> shift;
                result.bits = bits;
            }
        }
    }
    result.lost = lost;
    if (lost > 0 && result.differences == 0) {
        result.error = "the card lost " + std::to_string(lost) + " samples of the playback (the first on track "
            + std::to_string(lostTrack) + " at " + FormatPosition(lostAt, rate) + "): they could not be compared";
        return false;
    }
    result.completed = true;
    return result.Passed();
}

bool VerifyOnly(ATransferEngine& engine, const ATransferPlan& plan, AVerifyResult& result, ATransferReport& described)
{
    described = ATransferReport {};
    described.ok = true;
    described.master = ATransferEngine::IsMaster();
    int32_t rate = plan.rate;
    for (const ATransferTrack& t : plan.tracks) {
        AReference reader;
        if (!reader.Open(t.path, plan.bwf, &result.error)) {
            result.ran = true;
            described.ok = false;
            described.error = result.error;
            return false;
        }
        if (rate == 0) rate = reader.Rate();
        ATrackResult r;
        r.track = t;
        r.startSample = int32_t(reader.Start());
        r.endSample = int32_t(reader.End());
        r.frames = int32_t(reader.End() - reader.Start());
        r.channels = reader.Channels();
        r.bits = reader.Bits();
        described.tracks.push_back(r);
        reader.Close();
    }
    described.rate = rate;
    described.rangeStart = plan.haveStart ? plan.start.ToSamplePosition(rate) : 0;
    described.rangeEnd = plan.haveEnd ? plan.end.ToSamplePosition(rate) : UINT32_MAX;
    ATransferPlan atRate = plan;
    atRate.rate = rate;
    const bool passed = VerifyTracks(engine, atRate, described.rangeStart, described.rangeEnd, result);
    if (!plan.haveStart || !plan.haveEnd) {
        // The range the files gave.
        uint32_t first = UINT32_MAX, last = 0;
        for (const ATrackResult& r : described.tracks) {
            first = std::min(first, uint32_t(r.startSample));
            last = std::max(last, uint32_t(r.endSample));
        }
        if (!plan.haveStart) described.rangeStart = first;
        if (!plan.haveEnd) described.rangeEnd = last;
    }
    return passed;
}
