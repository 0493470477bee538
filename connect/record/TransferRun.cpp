#include "connect/record/TransferRun.h"

#include "cardapi/ZevaKolAPI.h"
#include "connect/shell/ErrorMessages.h"
#include "connect/engine/AutoTransferSequence.h"
#include "connect/engine/TransferEngine.h"
#include "connect/files/SampleRate.h"
#include "connect/files/SoundFile.h"
#include "connect/record/Sha256.h"
#include "platform/Time.h"
#include "connect/record/Replacement.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Without Auto Transfer the run rolls a shorter way either side of the range
// (a record strobe starts recording where the tape is).
constexpr double kPlainPreRollSeconds = 2.0;
constexpr double kPlainPostRollSeconds = 1.0;

// Messages the engine shows through the error table during a run.
std::mutex gShownLock;
std::vector<std::string>* gShown = nullptr;

void CollectShown(const char*, const char* message)
{
    std::lock_guard<std::mutex> lock(gShownLock);
    if (gShown != nullptr) gShown->push_back(message);
}

std::string ErrorText(int16_t code)
{
    const char* m = FindErrorMessage(uint16_t(code));
    return m != nullptr ? m : ("error " + std::to_string(code));
}

int16_t TypeFromName(const std::string& path)
{
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos) return kSoundFileWav;
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return (ext == "aif" || ext == "aiff" || ext == "aifc") ? kSoundFileAiff : kSoundFileWav;
}

std::string TrackName(const ATransferTrack& t)
{
    return t.linked ? "tracks " + std::to_string(t.track + 1) + "+" + std::to_string(t.track + 2)
                    : "track " + std::to_string(t.track + 1);
}

class ARunner {
public:
    ARunner(ATransferEngine& e, const ATransferPlan& p, ATransferReport& r) : engine(e), plan(p), report(r) { }
    ~ARunner() { Finish(); }

    bool Run();
    // The card's rate when the run began, once the engine was open; 0 unknown.
    int32_t FoundRate() const { return foundRate; }

private:
    bool Fail(const std::string& why)
    {
        report.ok = false;
        if (report.error.empty()) report.error = why;
        return false;
    }
    void Say(const std::string& line) const
    {
        if (plan.progress) plan.progress(line);
    }
    bool CardWentAway() { return Fail(CardWentAwayProblem(report.cardGoneSample, rate)); }
    void Streams(bool running)
    {
        if (running == streaming) return;
        streaming = running;
        if (plan.streams) plan.streams(running);
    }
    bool Validate();
    bool OpenFiles();
    void HashOnTheWay(ASoundFile& file) const
    {
        if (plan.hashPlayed) file.SetDigests(std::make_unique<ASha256>(), std::make_unique<ASha256>());
    }
    bool DecideRange();
    void Update();
    bool TapeDiskFull();
    template <class F> bool WaitUntil(F done, double seconds, const char* what);
    bool RunAsMaster();
    bool RunAsSlave();
    void Finish();

    ATransferEngine& engine;
    const ATransferPlan& plan;
    ATransferReport& report;
    std::vector<std::unique_ptr<ASoundFile>> files;  // one per plan track
    // One per plan track recorded into (none for a track played), in plan order.
    std::vector<std::unique_ptr<AReplacement>> replacements;
    std::vector<int64_t> sizesAtStart;  // per plan track, of a file played; -1 unknown
    bool opened = false;
    bool finished = false;
    bool streaming = false;
    int32_t rate = 48000;
    int32_t foundRate = 0;
    uint32_t position = 0;
    double timeout = 0;
    ACardTapeState tapeAtStart;
    bool tapeKnown = false;
    DWORD tapeAskedAt = 0;
    // The whole run is bounded: --timeout, else a bound from the range.
    DWORD runSince = 0;
    double runLimit = 0;         // seconds
    std::string midiWaitingFor;  // the machine-control message the card's MIDI Out was last slow with
    static void MidiWaiting(void* context, const uint8_t* bytes, int16_t length);
    void BoundRun(double seconds);
    bool RunOutOfTime(const char* what);
};

void ARunner::MidiWaiting(void* context, const uint8_t* bytes, int16_t length)
{
    auto* runner = static_cast<ARunner*>(context);
    std::string text;
    char hex[4];
    for (int16_t i = 0; i < length; ++i) {
        std::snprintf(hex, sizeof hex, i ? " %02X" : "%02X", bytes[i]);
        text += hex;
    }
    runner->midiWaitingFor = text;
    runner->Say("Waiting for the card's MIDI Out to finish sending the machine-control message " + text
        + " (it waits 30 s, then tries once more; the run gives up after "
        + std::to_string(int(std::lround(runner->runLimit))) + " s in all).");
}

void ARunner::BoundRun(double seconds)
{
    runLimit = seconds;
    engine.midi.SetSendDeadline((runSince + DWORD(seconds * 1000.0)) | 1);
}

// The run's own time is up: say what it was waiting for.
bool ARunner::RunOutOfTime(const char* what)
{
    std::string why = "Gave up after " + std::to_string(int(std::lround(runLimit))) + " s"
        + (plan.timeout > 0 ? " (--timeout)" : "") + ": ";
    if (engine.midi.SendsNotDone() != 0)
        why += "the card's MIDI Out never finished sending "
            + (midiWaitingFor.empty() ? std::string("a machine-control message") : "the message " + midiWaitingFor)
            + " (" + std::to_string(engine.midi.SendsNotDone()) + " message(s) not finished), and " + what + ".";
    else
        why += std::string(what) + ".";
    return Fail(why);
}

bool ARunner::Validate()
{
    if (plan.tracks.empty()) return Fail("No track to transfer: give at least one --to or --from.");
    std::set<int> used;
    std::set<std::string> written, played;
    for (const ATransferTrack& t : plan.tracks) {
        if (t.track < 0 || t.track > 7) return Fail("Tracks are numbered 1 to 8.");
        if (t.linked && (t.track & 1)) return Fail(ErrorText(kErrorStereoTrack));
        if (t.direction != kTrackFromTape && t.direction != kTrackToTape)
            return Fail("A track is either --to or --from.");
        if (t.path.empty()) return Fail("Every track needs a file.");
        for (int k = t.track; k <= t.track + (t.linked ? 1 : 0); ++k)
            if (!used.insert(k).second) return Fail("Track " + std::to_string(k + 1) + " is given twice.");
        if (t.direction == kTrackFromTape) {
            if (!written.insert(t.path).second) return Fail(ErrorText(kErrorOneWriterPerFile) + " (" + t.path + ")");
        } else {
            played.insert(t.path);
        }
    }
    for (const std::string& p : written)
        if (played.count(p)) return Fail(ErrorText(kErrorOneWriterPerFile) + " (" + p + ")");
    // What can be told before anything is opened or created.
    if (played.empty() && (!plan.haveStart || !plan.haveEnd))
        return Fail("Give the transfer range (--start and --end): no file played onto tape sets it.");
    if (plan.haveStart && plan.haveEnd && !(plan.start < plan.end))
        return Fail("The transfer end must lie after its start.");
    if (plan.bits != 16 && plan.bits != 24) return Fail("Files are written with 16 or 24 bits per sample.");
    if (plan.machine < 0 || plan.machine > 15) return Fail("Machines are numbered 1 to 16.");
    if (plan.card < 0 || plan.card > 4) return Fail("Cards are numbered 1 to 5.");
    return true;
}

bool ARunner::OpenFiles()
{
    for (const ATransferTrack& t : plan.tracks) {
        const int16_t channels = t.linked ? 2 : 1;
        if (t.direction == kTrackFromTape && t.sink != nullptr) {
            // Nothing on disk: the object gives the sink's layout and counts.
            const ASoundFileFormat format = t.sink->Format();
            auto file = CreateSoundFile(format.littleEndian ? kSoundFileWav : kSoundFileAiff);
            file->SetBits(int16_t(8 * format.bytesPerSample));
            file->SetChannels(channels);
            file->SetSampleRate(rate);
            replacements.push_back(nullptr);
            files.push_back(std::move(file));
        } else if (t.direction == kTrackFromTape) {
            // An existing file is replaced only once something is recorded.
            replacements.push_back(std::make_unique<AReplacement>());
            std::string why;
            if (!replacements.back()->Begin(t.path, plan.overwrite, &why)) return Fail(why);
            const int16_t type = plan.fileType >= 0 ? plan.fileType : TypeFromName(t.path);
            auto file = CreateSoundFile(type);
            file->SetPath(replacements.back()->RecordPath());
            file->SetBits(plan.bits);
            file->SetChannels(channels);
            file->SetSampleRate(rate);
            file->SetBroadcastWave(plan.bwf);
            file->SetTakeMetadata(TakeOfTrack(plan, t));
            if (int16_t code = file->Open(kOpenForWriting)) return Fail(ErrorText(code) + " (" + t.path + ")");
            HashOnTheWay(*file);
            files.push_back(std::move(file));
        } else {
            replacements.push_back(nullptr);
            auto file = CreateSoundFile(TypeFromName(t.path));
            file->SetPath(t.path);
            file->SetBroadcastWave(plan.bwf);
            int16_t code = file->Open(kOpenForReading);
            std::string problem = file->GetOpenProblem();
            const std::string hint = file->GetOpenHint("give --bwf");
            if (code == kErrorBadFileFormat && problem.empty() && hint.empty()
                && TypeFromName(t.path) == kSoundFileWav) {
                // A file named like a WAV file may still be an AIFF file.
                file->Close();
                file = CreateSoundFile(kSoundFileAiff);
                file->SetPath(t.path);
                code = file->Open(kOpenForReading);
            }
            if (code != 0)
                return Fail(ErrorText(code) + " (" + t.path + (problem.empty() ? "" : ": " + problem) + ")"
                    + (hint.empty() ? "" : "\n  " + hint));
            if (file->GetChannels() != channels)
                return Fail(t.path + " has " + std::to_string(file->GetChannels()) + " channel(s); " + TrackName(t)
                    + (t.linked ? " takes a stereo file." : " takes a mono file (link a pair for stereo)."));
            if (file->BytesPerSample() != 2 && file->BytesPerSample() != 3)
                return Fail(t.path + " has " + std::to_string(file->GetBits())
                    + "-bit samples; only 16- and 20/24-bit files can be played onto tape.");
            if (file->GetSampleRate() != rate)
                return Fail(t.path + " was made at " + std::to_string(file->GetSampleRate())
                    + " samples per second; the transfer runs at " + std::to_string(rate) + ".");
            HashOnTheWay(*file);
            struct stat info { };
            sizesAtStart.resize(files.size(), -1);
            sizesAtStart.push_back(::fstat(file->Descriptor(), &info) == 0 ? int64_t(info.st_size) : -1);
            files.push_back(std::move(file));
        }
    }
    return true;
}

bool ARunner::DecideRange()
{
    int64_t first = INT64_MAX, last = INT64_MIN;
    for (size_t i = 0; i < files.size(); ++i) {
        if (plan.tracks[i].direction != kTrackToTape) continue;
        first = std::min<int64_t>(first, files[i]->GetStartSample());
        last = std::max<int64_t>(last, files[i]->GetEndSample());
    }
    int64_t start = plan.haveStart ? int64_t(plan.start.ToSamplePosition(rate)) : first;
    int64_t end = plan.haveEnd ? int64_t(plan.end.ToSamplePosition(rate)) : last;
    if (start == INT64_MAX || end == INT64_MIN)
        return Fail("Give the transfer range (--start and --end): no file played onto tape sets it.");
    if (end <= start) return Fail("The transfer end must lie after its start.");
    // A range refused below is still the one the summary and the report name.
    report.rangeStart = uint32_t(start);
    report.rangeEnd = uint32_t(end);
    // A range the tape does not hold is refused at once: the machines would
    // stop at the tape's end and never reach the end of the transfer.
    tapeKnown = plan.tapeState && plan.tapeState(&tapeAtStart) && tapeAtStart.tapeEnd != 0;
    if (tapeKnown && end > int64_t(tapeAtStart.tapeEnd))
        return Fail("The transfer range " + FormatPosition(start, rate) + " to " + FormatPosition(end, rate)
            + " leaves the tape, which ends at " + FormatPosition(tapeAtStart.tapeEnd, rate) + ".");
    // The range as the engine keeps it: the tape times given, or the files'
    // own card positions, to the sample.
    if (plan.haveStart)
        engine.SetTransferStart(plan.start);
    else
        engine.SetTransferStartSample(int32_t(start), ATapeTime::FromSamplePosition(uint32_t(start), rate));
    if (plan.haveEnd)
        engine.SetTransferEnd(plan.end);
    else
        engine.SetTransferEndSample(int32_t(end), ATapeTime::FromSamplePosition(uint32_t(end), rate));
    return true;
}

// What the main window's periodic update does for the transport.
void ARunner::Update()
{
    uint32_t p = ZEVAGetCurrentSample();
    if (!engine.CheckCard(p)) {
        report.cardGone = true;
        report.cardGoneSample = engine.CardGoneSample();
        return;
    }
    if (p <= kTapeZeroSample) p = kTapeZeroSample;
    position = p;
    engine.SetLocation(ATapeTime::FromSamplePosition(p, rate));
    const int16_t m = int16_t(ZEVAGetTransportMode());
    // The plan hears of the streams before they start and after they stop.
    if (m != engine.ReportedMode() && Rolling(m)) Streams(true);
    if (engine.FollowTransport(m, GetTickCount()).changed && m == kModeStop) Streams(false);
    if (Rolling(m)) {
        report.rolled = true;
        report.lastRolling = position;
    }
    engine.PollMidi();
}

// A recording the tapes' disk had no room for stopped the chain: the run
// ends with that, its files closed with what they hold.
bool ARunner::TapeDiskFull()
{
    if (!tapeKnown || GetTickCount() - tapeAskedAt < 250) return false;
    tapeAskedAt = GetTickCount();
    ACardTapeState now;
    if (!plan.tapeState(&now) || now.diskFullCount == tapeAtStart.diskFullCount) return false;
    Fail("The tapes' disk is full: the card stopped recording at " + FormatPosition(now.diskFullPosition, rate)
        + " (sample " + std::to_string(now.diskFullPosition) + "); the tape before it is kept.");
    return true;
}

template <class F> bool ARunner::WaitUntil(F done, double seconds, const char* what)
{
    const DWORD since = GetTickCount();
    const DWORD limit = DWORD(std::max(0.0, seconds) * 1000.0);
    const DWORD runLimitMs = DWORD(runLimit * 1000.0);
    for (;;) {
        Update();
        if (report.cardGone) return CardWentAway();
        if (plan.interrupted && plan.interrupted()) {
            report.interrupted = true;
            return Fail("Interrupted at " + FormatPosition(position, rate)
                + ": the transport is stopped and every file holds what was transferred up to then.");
        }
        if (TapeDiskFull()) return false;
        if (plan.watch) {
            ATransferProgress now;
            now.rate = rate;
            now.rangeStart = report.rangeStart;
            now.rangeEnd = report.rangeEnd;
            now.position = position;
            now.rolling = Rolling(engine.ReportedMode());
            plan.watch(now);
        }
        if (done()) return true;
        if (GetTickCount() - runSince > runLimitMs) return RunOutOfTime(what);
        if (GetTickCount() - since > limit) return Fail(std::string("Gave up waiting: ") + what + ".");
        if (plan.idle) plan.idle();
        Sleep(2);
    }
}

bool ARunner::RunAsMaster()
{
    // With Auto Transfer the machines roll as the main window rolls them.
    double pre = plan.autoTransfer ? double(kAutoTransferPreRollSeconds) : kPlainPreRollSeconds;
    double post = plan.autoTransfer ? double(kAutoTransferPostRollSeconds) : kPlainPostRollSeconds;
    if (plan.preroll >= 0) pre = plan.preroll;
    if (plan.postroll >= 0) post = plan.postroll;
    const AAutoTransferAim aim = RangeAutoTransferAim(
        report.rangeStart, report.rangeEnd, rate, pre, post, tapeKnown ? tapeAtStart.tapeEnd : 0);
    AAutoTransferSequence sequence;
    sequence.Begin();
    const auto next
        = [&](uint32_t at) { return sequence.Next(aim, engine.ReportedMode(), int64_t(at), GetTickCount()); };

    const uint32_t locate = uint32_t(aim.locateAt);
    next(position);  // the locate
    EnsureTapeReady(engine);
    Say("Locating to " + FormatPosition(locate, rate) + ".");
    ALocateMessage(locate).Send(engine);
    // Until the machines have parked at the target and settled there.
    if (!WaitUntil([&] { return next(ZEVAGetCurrentSample()) == AAutoTransferSequence::kRequestTransfer; }, timeout,
            "the machines did not park at the locate point"))
        return false;
    EnsureTapeReady(engine);
    Say(std::string("Transfer") + (plan.autoTransfer ? " (Auto Transfer " : " (")
        + FormatPosition(report.rangeStart, rate) + " to " + FormatPosition(report.rangeEnd, rate) + ").");
    engine.RequestTransport(kModeTransfer);
    if (!WaitUntil([&] { return Rolling(engine.ReportedMode()); }, 30, "the machines did not start")) return false;
    if (!WaitUntil([&] { return next(position) == AAutoTransferSequence::kRequestStop; }, timeout,
            "the tape did not reach the end of the transfer"))
        return false;
    Say("Stop.");
    engine.RequestTransport(kModeStop);
    return WaitUntil([&] { return engine.ReportedMode() == kModeStop; }, 30, "the machines did not stop");
}

bool ARunner::RunAsSlave()
{
    Say("The card is a slave: waiting for the chain to roll.");
    if (!WaitUntil([&] { return report.rolled; }, timeout, "the chain did not start")) return false;
    Say("Following the chain until it stops.");
    return WaitUntil([&] { return engine.ReportedMode() == kModeStop || engine.ReportedMode() == kModeNone; }, timeout,
        "the chain did not stop");
}

bool ARunner::Run()
{
    if (!Validate()) return false;
    report.rate = rate = plan.rate;

    // Setting the card up is bounded too when no --timeout is given; the
    // range then sets the bound of the whole run.
    runSince = GetTickCount();
    // The run follows the card's transport from its first pass on, whatever
    // the engine followed before (the main window's verify pass runs on its engine).
    engine.RestartTransportFollow();
    if (int16_t code = engine.Open()) {
        engine.Close();  // the devices that did open are not kept from another program
        return Fail(ErrorText(code));
    }
    opened = true;
    engine.midi.SetWaitNotice(&ARunner::MidiWaiting, this);
    BoundRun(plan.timeout > 0 ? plan.timeout : 120.0);
    if (plan.card != 0 && !engine.SelectCard(plan.card)) return Fail(ErrorText(kErrorCardNotOpened));
    foundRate = int32_t(ZEVAGetSampleRate()) == 44100 ? 44100 : 48000;
    if (rate == 0) rate = foundRate;
    if (rate != 44100 && rate != 48000) return Fail("The sample rate is 44100 or 48000.");
    report.rate = rate;
    engine.SetSampleRate(rate);
    if (engine.SampleRate() != rate) return Fail(ErrorText(kErrorRateNotOpened));
    report.master = ATransferEngine::IsMaster();

    if (!OpenFiles()) return false;
    if (!DecideRange()) return false;
    engine.SetAutoTransfer(plan.autoTransfer);
    engine.SetTransferMachine(plan.machine);
    engine.SetRehearse(plan.rehearse);
    for (const ATransferTrack& t : plan.tracks)
        if (t.linked) engine.SetTrackLink(int16_t(t.track / 2), true);
    for (size_t i = 0; i < plan.tracks.size(); ++i) {
        engine.ArmTrack(plan.tracks[i].track, files[i].get(), plan.tracks[i].direction);
        if (plan.tracks[i].direction == kTrackFromTape)
            engine.wave.SetRecordingSink(plan.tracks[i].track, plan.tracks[i].sink);
    }

    const double tape = double(report.rangeEnd - report.rangeStart) / rate;
    timeout = plan.timeout > 0 ? plan.timeout : 120.0 + 3.0 * (tape + 16.0);
    if (plan.timeout <= 0) BoundRun(timeout);
    // The setup's messages may already have used the run's time up.
    if (GetTickCount() - runSince > DWORD(runLimit * 1000.0)) return RunOutOfTime("the transfer did not start");
    Update();
    const bool ran = report.master ? RunAsMaster() : RunAsSlave();
    Finish();
    if (!ran) return false;
    if (!report.rolled) return Fail("The machines never played or transferred.");
    if (!report.placed) return Fail(NoBlockPlacedProblem());
    for (const ATrackResult& r : report.tracks)
        if (r.writeFailed) return Fail(ErrorText(kErrorFileError) + " (" + r.track.path + ")");
    for (const ATrackResult& r : report.tracks)
        if (RecordedNothingOfTheRange(r)) return Fail(NothingRecordedProblem(report.rangeStart, report.rangeEnd, rate));
    for (const ATrackResult& r : report.tracks)
        if (r.endedEarly) {
            report.onlyEndedEarly = report.error.empty();
            return Fail(EndedEarlyProblem(r, rate));
        }
    report.ok = report.error.empty();
    return report.ok;
}

void ARunner::Finish()
{
    if (finished) return;
    finished = true;
    if (opened && engine.CurrentMode() != kModeStop && engine.CurrentMode() != kModeNone) {
        // A run that gave up leaves the machines stopped and the streams off.
        engine.RequestTransport(kModeStop);
        engine.OnTransportReported(kModeStop);
        // As master, the run ends once the machines have stopped (bounded:
        // a card that never stops does not hold the files open).
        const DWORD since = GetTickCount();
        while (report.master && !report.cardGone && int16_t(ZEVAGetTransportMode()) != kModeStop
            && GetTickCount() - since < 5000) {
            engine.PollMidi();
            Sleep(5);
        }
    }
    Streams(false);
    const uint8_t failed = engine.FailedTracks() | engine.wave.FailedTracks();
    // What the streams did, read before the tracks let their files go.
    report.placed = !report.rolled || engine.StreamsPlaced();
    const std::vector<ATransferNote> notes = engine.TransferNotes();
    // Every track Off before its file is finished, as the main window does.
    if (opened)
        for (size_t i = 0; i < files.size(); ++i) engine.ArmTrack(plan.tracks[i].track, nullptr, kTrackOff);
    for (size_t i = 0; i < files.size(); ++i) {
        ASoundFile* f = files[i].get();
        ATrackResult r;
        r.track = plan.tracks[i];
        // A file played is told as it was when the run opened it: closing
        // takes its length again from what the path holds now.
        const bool played = r.track.direction == kTrackToTape;
        r.fileFrames = f->GetFrames();
        int32_t framesRead = 0;
        r.endedEarly = played && f->EndedEarly(&framesRead) && framesRead < r.fileFrames;
        if (played) {
            r.sizeAtStart = i < sizesAtStart.size() ? sizesAtStart[i] : -1;
            struct stat info { };
            if (::fstat(f->Descriptor(), &info) == 0) r.sizeAtEnd = int64_t(info.st_size);
        }
        r.fileType = f->GetType();
        const int16_t closed = f->Close();
        r.startSample = f->GetStartSample();
        r.frames = played ? (r.endedEarly ? framesRead : r.fileFrames) : f->GetFrames();
        r.endSample = played ? int32_t(uint32_t(r.startSample) + uint32_t(r.frames)) : f->GetEndSample();
        r.channels = f->GetChannels();
        r.bits = f->GetBits();
        r.writeFailed
            = (failed & (1u << r.track.track)) != 0 || (plan.tracks[i].direction == kTrackFromTape && closed != 0);
        for (const ATransferNote& n : notes)
            if (n.track == r.track.track && n.direction == r.track.direction) {
                r.missedFrames = n.frames;
                r.missedFrom = n.from;
            }
        if (i < replacements.size() && replacements[i]) {
            std::string why;
            r.leftAsItWas = replacements[i]->Replacing() && r.frames == 0;
            if (!replacements[i]->End(r.frames > 0, &why)) {
                r.writeFailed = true;
                Fail(why);
            }
            // The range went by before the streams started: a file the run
            // made for it goes again, as if the run had not been.
            if (!replacements[i]->Replacing() && RecordedNothingOfTheRange(r) && ::unlink(r.track.path.c_str()) == 0)
                r.leftAsItWas = true;
        }
        // A file left as it was is vouched for as it is, not by the
        // recording that was dropped.
        if (f->HasDigests() && !r.leftAsItWas) TakeFileDigests(*f, r);
        if (r.track.direction == kTrackToTape
            && (report.cardGone || report.interrupted || r.missedFrames > 0 || !report.placed || r.endedEarly)) {
            // The samples between where the file began to play and where the
            // tape was when the card went away, inside what the machines
            // recorded.
            int64_t from = int64_t(r.startSample) + r.missedFrames;
            int64_t to = std::min<int64_t>(r.endSample, report.lastRolling);
            if (report.cardGone) to = std::min<int64_t>(to, report.cardGoneSample);
            if (plan.autoTransfer) {
                from = std::max<int64_t>(from, report.rangeStart);
                to = std::min<int64_t>(to, report.rangeEnd);
            }
            if (!report.placed) to = from;
            r.partOnTape = true;
            r.tapeFrom = int32_t(from);
            r.tapeTo = int32_t(std::max(from, to));
        }
        report.tracks.push_back(r);
    }
    files.clear();
    replacements.clear();  // what did not open leaves every file as it was
    // A rehearsal leaves the machines recording again, as it found them: a
    // record pressed on a machine afterwards must reach the tape.
    if (opened && plan.rehearse && !report.cardGone) engine.SetRehearse(false);
    report.midiNotDone = engine.midi.SendsNotDone();
    if (opened) engine.Close();
    engine.midi.SetSendDeadline(0);
    engine.midi.SetWaitNotice(nullptr, nullptr);
    opened = false;
}

}  // namespace

// The digests the file took on the way and finished as it closed: of a file
// played, what was read through the descriptor opened at the start (a file
// renamed, replaced or deleted meanwhile does not count; of a file cut while
// it played, only the samples read); of a file recorded, the file as closed.
void TakeFileDigests(const ASoundFile& file, ATrackResult& r)
{
    const ASoundFile::ADigests& d = file.Digests();
    if (!d.taken) return;
    if (!d.ok) {
        if (d.error != 0)
            r.hashError = r.track.path + ": " + std::strerror(d.error);
        else if (r.track.direction == kTrackToTape)
            r.hashError = "the file was cut to " + std::to_string(d.fileBytes)
                + " bytes while it played: the samples played are no longer in it (" + r.track.path + ")";
        else
            r.hashError = "its samples are not all there (" + r.track.path + ")";
        return;
    }
    r.hashed = true;
    r.sampleBytes = d.sampleBytes;
    r.dataSha256 = d.data;
    r.fileSha256 = d.whole;
}

std::string CardWentAwayProblem(uint32_t sample, int32_t rate)
{
    return "The card went away at " + FormatPosition(sample, rate)
        + "; every file holds what was transferred up to then.";
}

std::string NoBlockPlacedProblem()
{
    return "No block could be placed: the card never told the tape position where its streams started, so nothing "
           "was recorded and nothing was played onto tape.";
}

bool RecordedNothingOfTheRange(const ATrackResult& r)
{
    return r.track.direction == kTrackFromTape && r.frames == 0 && r.missedFrames > 0;
}

std::string NothingRecordedProblem(uint32_t rangeStart, uint32_t rangeEnd, int32_t rate)
{
    return "Nothing was recorded: the range " + FormatPosition(rangeStart, rate) + " to "
        + FormatPosition(rangeEnd, rate)
        + " had gone by before the card's streams started; every file is left as it was.";
}

std::string EndedEarlyProblem(const ATrackResult& r, int32_t rate)
{
    const int64_t from = int64_t(uint32_t(r.startSample)) + r.frames;
    const int64_t to = int64_t(uint32_t(r.startSample)) + r.fileFrames;
    return std::string(r.track.linked ? "Tracks " : "Track ") + std::to_string(r.track.track + 1)
        + (r.track.linked ? "+" + std::to_string(r.track.track + 2) : std::string())
        + ": the file ended early: " + FormatPosition(from, rate) + " to " + FormatPosition(to, rate) + " ("
        + std::to_string(to - from) + " of " + std::to_string(r.fileFrames) + " samples) not on tape.";
}

std::string FormatPosition(int64_t position, int32_t rate)
{
    if (position < 0 || position > UINT32_MAX) return "--:--:--.--";
    // Before tape zero: the time to go until 00:00:00.00, with a minus sign.
    if (position < int64_t(kTapeZeroSample))
        return "-" + ATapeTime::FromSamplePosition(uint32_t(2 * int64_t(kTapeZeroSample) - position), rate).Format();
    return ATapeTime::FromSamplePosition(uint32_t(position), rate).Format();
}

ATakeMetadata TakeOfTrack(const ATransferPlan& plan, const ATransferTrack& t)
{
    ATakeMetadata meta;
    meta.reel = plan.reel;
    meta.names[0] = plan.names[t.track & 7];
    if (t.linked) meta.names[1] = plan.names[(t.track + 1) & 7];
    meta.card = plan.card;
    meta.machine = plan.machine;
    meta.track = t.track;
    meta.program = plan.program;
    return meta;
}

namespace {

void PutBackRate(ATransferEngine& engine, const ATransferPlan& plan, int32_t rate)
{
    if (engine.Open() != 0) return;
    if (plan.card == 0 || engine.SelectCard(plan.card)) engine.SetSampleRate(rate);
    if (plan.progress && int32_t(ZEVAGetSampleRate()) == rate)
        plan.progress("The card is back at " + std::to_string(rate) + " samples per second.");
    engine.Close();
}

}  // namespace

bool RunTransfer(ATransferEngine& engine, const ATransferPlan& plan, ATransferReport& report)
{
    report = ATransferReport {};
    std::vector<std::string> shown;
    {
        std::lock_guard<std::mutex> lock(gShownLock);
        gShown = &shown;
    }
    const AErrorPresenter before = GetErrorPresenter();
    SetErrorPresenter(CollectShown);
    bool ok = false;
    int32_t found = 0;
    {
        ARunner runner(engine, plan, report);
        ok = runner.Run();
        found = runner.FoundRate();
    }
    // A message the engine showed (a file that could not be written, a rate
    // that did not open) makes the run fail with it.
    if (ok && !shown.empty()) {
        report.ok = ok = false;
        report.error = shown.front();
    }
    // A run that failed leaves the card at the rate it found: later runs,
    // and the other programs on the card, expect it there.
    if (!ok && found != 0 && int32_t(ZEVAGetSampleRate()) != found) PutBackRate(engine, plan, found);
    SetErrorPresenter(before);
    {
        std::lock_guard<std::mutex> lock(gShownLock);
        gShown = nullptr;
    }
    return ok;
}
