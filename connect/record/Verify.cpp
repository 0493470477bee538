#include "connect/record/Verify.h"

#include "connect/engine/TransferEngine.h"
#include "connect/engine/WaveDevices.h"
#include "connect/files/SoundFile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

// Reads a sound file's samples frame by frame from a card position on, as
// 24-bit values (a 16-bit sample in the upper two bytes). The layout comes
// from the sound file classes; the bytes are read directly, so a file a
// recording still holds can be read too.
class ASampleReader {
public:
    ~ASampleReader() { Close(); }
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
    // Moves to card position p (at or after the current one).
    bool SkipTo(uint32_t p)
    {
        const int64_t at = int64_t(p) - int64_t(start);
        if (at < done || at > frames) return false;
        done = at;
        return true;
    }
    // Reads n frames into values (n x channels).
    bool Next(int32_t n, std::vector<uint32_t>& values)
    {
        if (!Fill(n)) return false;
        values.resize(size_t(n) * size_t(format.channels));
        const int bps = format.bytesPerSample;
        for (size_t i = 0; i < values.size(); ++i) {
            const uint8_t* s = &bytes[i * size_t(bps)];
            if (bps == 3)
                values[i] = format.littleEndian ? uint32_t(s[0] | s[1] << 8 | s[2] << 16)
                                                : uint32_t(s[2] | s[1] << 8 | s[0] << 16);
            else
                values[i] = format.littleEndian ? uint32_t(s[0] << 8 | s[1] << 16) : uint32_t(s[1] << 8 | s[0] << 16);
        }
        return true;
    }
    void Close()
    {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    static constexpr int32_t kBlockFrames = 6000;

private:
    void TakeLayout(const ASoundFile& file)
    {
        format = file.GetFormat();
        start = uint32_t(file.GetStartSample());
        frames = file.GetFrames();
        rate = file.GetSampleRate();
        dataStart = file.GetDataStart();
    }
    bool OpenBytes(const std::string& path, std::string* error)
    {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || (format.bytesPerSample != 2 && format.bytesPerSample != 3)) {
            *error = path + " cannot be read back";
            return false;
        }
        return true;
    }
    bool Fill(int32_t n)
    {
        const int64_t frameBytes = int64_t(format.channels) * format.bytesPerSample;
        const size_t want = size_t(int64_t(n) * frameBytes);
        bytes.resize(want);
        size_t got = 0;
        while (got < want) {
            const ssize_t r
                = ::pread(fd, bytes.data() + got, want - got, off_t(dataStart + done * frameBytes) + off_t(got));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            got += size_t(r);
        }
        done += n;
        return true;
    }
    int fd = -1;
    ASoundFileFormat format {};
    uint32_t start = 0;
    int32_t frames = 0;
    int32_t rate = 0;
    int64_t dataStart = 0;
    std::vector<uint8_t> bytes;
    int64_t done = 0;
};

struct AWindow {
    uint32_t from = 0, to = 0;  // card positions compared, [from, to)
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

// Removes the scratch folder whatever happens.
struct AScratch {
    std::filesystem::path folder;
    ~AScratch()
    {
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
};

}  // namespace

bool VerifyTracks(ATransferEngine& engine, const ATransferPlan& plan, uint32_t rangeStart, uint32_t rangeEnd,
    AVerifyResult& result, const std::vector<const ASoundFile*>& held)
{
    const auto open = [&](ASampleReader& reader, size_t i) {
        return i < held.size() && held[i] ? reader.OpenHeld(*held[i], &result.error)
                                          : reader.Open(plan.tracks[i].path, plan.bwf, &result.error);
    };
    result = AVerifyResult {};
    result.ran = true;
    int32_t rate = plan.rate;

    // What each track's file covers on the tape.
    std::vector<AWindow> windows;
    uint32_t first = UINT32_MAX, last = 0;
    for (size_t i = 0; i < plan.tracks.size(); ++i) {
        const ATransferTrack& t = plan.tracks[i];
        ASampleReader reader;
        if (!open(reader, i)) return false;
        AWindow w { reader.Start(), reader.End() };
        if (rate == 0) rate = reader.Rate();
        reader.Close();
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

    AScratch scratch;
    std::string pattern = (std::filesystem::temp_directory_path() / "zeva-verify-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
        result.error = "no scratch folder for the playback";
        return false;
    }
    scratch.folder = name.data();

    // The playback: every track recorded from the tape, nothing armed for
    // recording on the machine, exactly over the files' part of the tape.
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
    for (size_t i = 0; i < plan.tracks.size(); ++i) {
        ATransferTrack t = plan.tracks[i];
        t.direction = kTrackFromTape;
        t.path = (scratch.folder / ("track" + std::to_string(i + 1) + ".wav")).string();
        back.tracks.push_back(t);
    }
    ATransferReport played;
    if (!RunTransfer(engine, back, played)) {
        result.error = "the playback for the comparison failed: " + played.error;
        return false;
    }

    for (size_t i = 0; i < plan.tracks.size(); ++i) {
        const AWindow& w = windows[i];
        if (w.to <= w.from) continue;
        const ATransferTrack& t = plan.tracks[i];
        ASampleReader file, tape;
        if (!open(file, i) || !tape.Open(back.tracks[i].path, false, &result.error)) return false;
        // A file recorded holds the tape in its own bits; a file played must
        // be on tape as it is (its missing low bits zero there).
        const bool recorded = t.direction == kTrackFromTape;
        const int16_t bits = recorded ? file.Bits() : int16_t(24);
        const uint32_t mask = recorded && file.Bits() <= 16 ? 0xFFFF00u : 0xFFFFFFu;
        const int shift = bits <= 16 ? 8 : 0;
        if (tape.Start() > w.from || tape.End() < w.to) {
            result.error = "the playback did not cover " + FormatPosition(w.from, rate) + " to "
                + FormatPosition(w.to, rate) + " of " + t.path;
            return false;
        }
        if (!recorded && file.End() < w.to) {
            result.error = t.path + " no longer holds what was played onto tape: it ends at "
                + FormatPosition(file.End(), rate) + ", the samples played at " + FormatPosition(w.to, rate);
            return false;
        }
        if (!file.SkipTo(w.from) || !tape.SkipTo(w.from)) {
            result.error = t.path + " cannot be read back";
            return false;
        }
        std::vector<uint32_t> expected, found;
        const int16_t channels = file.Channels();
        for (uint32_t p = w.from; p < w.to;) {
            const int32_t n = int32_t(std::min<uint32_t>(w.to - p, ASampleReader::kBlockFrames));
            if (!file.Next(n, expected) || !tape.Next(n, found)) {
                result.error = t.path + " cannot be read back";
                return false;
            }
            for (int32_t f = 0; f < n; ++f)
                for (int16_t c = 0; c < channels; ++c) {
                    const uint32_t e = expected[size_t(f) * size_t(channels) + size_t(c)] & mask;
                    const uint32_t g = found[size_t(f) * size_t(channels) + size_t(c)] & mask;
                    ++result.compared;
                    if (e == g) continue;
                    ++result.differences;
                    // The earliest on the tape, of all tracks.
                    const uint32_t at = p + uint32_t(f);
                    if (!result.haveFirst || at < result.position) {
                        result.haveFirst = true;
                        result.track = int16_t(t.track + 1 + c);
                        result.position = at;
                        result.expected = e >> shift;
                        result.found = g >> shift;
                        result.bits = bits;
                    }
                }
            p += uint32_t(n);
        }
        file.Close();
        tape.Close();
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
        ASampleReader reader;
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
