#include "connect/record/TransferReport.h"

#include "connect/engine/WaveDevices.h"
#include "connect/files/SoundFile.h"
#include "connect/record/SafeText.h"
#include "connect/record/Sha256.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#ifndef ZEVA_VERSION
#define ZEVA_VERSION "unknown"
#endif

namespace {

std::string TrackLabel(const ATransferTrack& t)
{
    return t.linked ? std::to_string(t.track + 1) + "+" + std::to_string(t.track + 2) : std::to_string(t.track + 1);
}

std::string TrackWords(const ATransferTrack& t)
{
    return (t.linked ? "Tracks " : "Track ") + TrackLabel(t);
}

const char* DirectionWords(int16_t d)
{
    return d == kTrackFromTape ? "From ZEVA" : "To ZEVA";
}

using AJson = nlohmann::ordered_json;

// Text that may come from outside (file names, error sentences naming them).
AJson Text(const std::string& s)
{
    return Utf8Text(s);
}

std::string DateTime(std::time_t when, bool iso)
{
    std::tm local {};
    localtime_r(&when, &local);
    char text[40];
    std::strftime(text, sizeof text, iso ? "%Y-%m-%dT%H:%M:%S%z" : "%Y-%m-%d %H:%M:%S %z", &local);
    std::string s = text;
    // ISO 8601 writes the offset with a colon: +01:00.
    if (iso && s.size() >= 5) s.insert(s.size() - 2, ":");
    return s;
}

// The same moment in UTC, "2026-12-18T23:40:00Z" (iso) or
// "2026-12-18 23:40:00 UTC".
std::string UtcDateTime(std::time_t when, bool iso)
{
    std::tm utc {};
    gmtime_r(&when, &utc);
    char text[40];
    std::strftime(text, sizeof text, iso ? "%Y-%m-%dT%H:%M:%SZ" : "%Y-%m-%d %H:%M:%S UTC", &utc);
    return text;
}

// A moment of the run as both clocks tell it; null when not known.
AJson Moment(std::time_t when)
{
    if (when == 0) return nullptr;
    return AJson { { "utc", UtcDateTime(when, true) }, { "local", DateTime(when, true) } };
}

std::string MomentWords(std::time_t when)
{
    return UtcDateTime(when, false) + " (" + DateTime(when, false) + " local)";
}

// The name of the machine the report is written on.
std::string ThisHost()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

// A value the user gave, as the files keep it; null when not given.
AJson Given(const std::string& value)
{
    return value.empty() ? AJson(nullptr) : AJson(CleanText(value));
}

std::string CommandLineOf(const AReportInput& input)
{
    return input.commandLine.empty() ? std::string("Zeva Connect") : input.commandLine;
}

// A text of the user's on the lines of the summary: control characters
// escaped, a line break as breakAs (a space, or a new line indented under
// its label).
std::string Lines(const std::string& value, const std::string& breakAs = " ")
{
    std::string out;
    for (char c : CleanText(value)) {
        if (c == '\n')
            out += breakAs;
        else
            out += Printable(std::string(1, c == '\t' ? ' ' : c));
    }
    return out;
}

std::string Hex(uint32_t v, int16_t bits)
{
    char text[16];
    std::snprintf(text, sizeof text, bits > 16 ? "0x%06X" : "0x%04X", v);
    return text;
}

// Writes all of text to path, replacing it.
bool WriteWhole(const std::string& path, const std::string& text, std::string* error)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = path + ": " + std::strerror(n < 0 ? errno : ENOSPC);
            ::close(fd);
            return false;
        }
        done += size_t(n);
    }
    if (::close(fd) != 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

std::string BaseName(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A file is vouched for by the digests the run took while it wrote or read
// it; without them (a verify pass alone, a file the run left as it was) by
// the file as it is.
ATrackFixity PlayedFixity(const ATrackResult& r, bool broadcastWave)
{
    if (!r.hashed && r.hashError.empty()) return ComputeFixity(r.track.path, broadcastWave);
    ATrackFixity fixity;
    fixity.type = r.fileType;
    fixity.ok = r.hashed;
    fixity.error = r.hashError;
    fixity.sampleBytes = r.sampleBytes;
    fixity.dataSha256 = r.dataSha256;
    fixity.fileSha256 = r.fileSha256;
    return fixity;
}

}  // namespace

std::string VerifySummary(const AVerifyResult& v, int32_t rate)
{
    if (!v.completed) return "Verify could not complete: " + v.error;
    if (v.differences == 0) return "Verify passed: " + std::to_string(v.compared) + " samples compared, all equal.";
    std::string s
        = "Verify FAILED: " + std::to_string(v.differences) + " of " + std::to_string(v.compared) + " samples differ";
    if (v.haveFirst)
        s += "; the first on track " + std::to_string(v.track) + " at card position " + std::to_string(v.position)
            + " (" + FormatPosition(v.position, rate) + "): expected " + Hex(v.expected, v.bits) + ", found "
            + Hex(v.found, v.bits);
    if (v.lost > 0) s += " (" + std::to_string(v.lost) + " more samples the card lost were not compared)";
    return s + ".";
}

std::vector<std::string> ReportProblems(const AReportInput& input)
{
    std::vector<std::string> problems;
    const ATransferReport& run = *input.run;
    if (!run.ok && !run.error.empty()) problems.push_back(run.error);
    for (size_t i = 0; i < run.tracks.size(); ++i) {
        const ATrackResult& r = run.tracks[i];
        if (r.writeFailed)
            problems.push_back(TrackWords(r.track) + ": "
                + (r.track.direction == kTrackFromTape ? "the file could not be completely written ("
                                                       : "the file could not be completely played (")
                + r.track.path + ").");
        if (i < input.lost.size() && input.lost[i] > 0)
            problems.push_back(
                TrackWords(r.track) + ": the card lost " + std::to_string(input.lost[i]) + " frames while it ran.");
        if (r.endedEarly) {
            const std::string early = EndedEarlyProblem(r, run.rate);
            if (early != run.error) problems.push_back(early);
        }
        if (r.SizeChanged())
            problems.push_back(TrackWords(r.track) + ": the file changed while it played ("
                + std::to_string(r.sizeAtStart) + " bytes when the run started, " + std::to_string(r.sizeAtEnd)
                + " at its end).");
        // A file left as it was (or never made) by a run that recorded nothing has no checksum to give.
        if (i < input.fixity.size() && !input.fixity[i].ok && !r.leftAsItWas)
            problems.push_back(TrackWords(r.track) + ": no checksum: " + input.fixity[i].error);
    }
    if (input.verify.ran && !input.verify.Passed()) problems.push_back(VerifySummary(input.verify, run.rate));
    return problems;
}

ATrackFixity ComputeFixity(const std::string& path, bool broadcastWave)
{
    // The layout exactly as the playback pump reads it.
    for (int16_t type : { kSoundFileWav, kSoundFileAiff }) {
        auto file = CreateSoundFile(type);
        file->SetPath(path);
        file->SetBroadcastWave(broadcastWave);
        if (file->Open(kOpenForReading) == 0) {
            const int64_t start = file->GetDataStart();
            const int64_t bytes = int64_t(file->GetFrames()) * file->GetChannels() * file->BytesPerSample();
            file->Close();
            return ComputeFixityAt(path, type, start, bytes);
        }
        file->Close();
    }
    ATrackFixity fixity;
    fixity.error = "it is not a sound file this program reads, or it cannot be opened (" + path + ")";
    return fixity;
}

ATrackFixity ComputeFixityAt(const std::string& path, int16_t type, int64_t dataStart, int64_t dataBytes)
{
    ATrackFixity fixity;
    fixity.type = type;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fixity.error = path + ": " + std::strerror(errno);
        return fixity;
    }
    AFileDigests digests;
    const bool read = HashDescriptor(fd, dataStart, dataBytes, digests);
    ::close(fd);
    if (!read) {
        fixity.error = path + ": " + std::strerror(digests.error);
        return fixity;
    }
    fixity.sampleBytes = digests.dataFound;
    if (fixity.sampleBytes != dataBytes) {
        fixity.error = "its samples are not all there (" + path + ")";
        return fixity;
    }
    fixity.dataSha256 = digests.data;
    fixity.fileSha256 = digests.whole;
    fixity.ok = true;
    return fixity;
}

std::string ReportJson(const AReportInput& input)
{
    const ATransferPlan& plan = *input.plan;
    const ATransferReport& run = *input.run;
    const int32_t rate = run.rate;
    const std::vector<std::string> problems = ReportProblems(input);
    AJson doc;
    doc["report"] = "zeva-transfer-report";
    doc["schemaVersion"] = 1;
    doc["program"] = Text(input.program);
    doc["version"] = ZEVA_VERSION;
    doc["date"] = DateTime(input.when, true);
    doc["kind"] = input.transferred ? "transfer" : "verify-only";
    doc["result"] = problems.empty() ? "ok" : "failed";
    AJson said = AJson::array();
    for (const std::string& p : problems) said.push_back(Text(p));
    doc["problems"] = said;
    // What the files recorded carry about the reel; null: not given.
    const AReelDetails& reel = plan.reel;
    doc["reel"] = Given(reel.reel);
    doc["title"] = Given(reel.title);
    doc["organisation"] = Given(reel.organisation);
    doc["organisationCode"] = Given(reel.organisationCode);
    doc["country"] = Given(reel.country);
    doc["operator"] = Given(reel.operatorName);
    doc["sourceMachine"] = Given(reel.sourceMachine);
    doc["note"] = Given(reel.note);
    doc["host"] = Text(ThisHost());
    doc["commandLine"] = Text(CommandLineOf(input));
    doc["started"] = Moment(input.started);
    doc["ended"] = Moment(input.when);
    doc["card"] = plan.card + 1;
    doc["machine"] = plan.machine + 1;
    doc["role"] = run.master ? "master" : "slave";
    doc["rate"] = rate;
    doc["autoTransfer"] = plan.autoTransfer;
    doc["rehearse"] = plan.rehearse;
    doc["broadcastWave"] = plan.bwf;
    doc["placed"] = run.placed;
    doc["cardGone"] = run.cardGone;
    doc["cardGoneSample"] = run.cardGone ? AJson(run.cardGoneSample) : AJson(nullptr);
    doc["range"] = AJson { { "startSample", run.rangeStart }, { "startTime", FormatPosition(run.rangeStart, rate) },
        { "endSample", run.rangeEnd }, { "endTime", FormatPosition(run.rangeEnd, rate) },
        { "frames", int64_t(run.rangeEnd) - int64_t(run.rangeStart) } };
    AJson tracks = AJson::array();
    for (size_t i = 0; i < run.tracks.size(); ++i) {
        const ATrackResult& r = run.tracks[i];
        const ATrackFixity fixity = i < input.fixity.size() ? input.fixity[i] : ATrackFixity {};
        const int64_t lost = i < input.lost.size() ? input.lost[i] : -1;
        AJson numbers = AJson::array({ r.track.track + 1 });
        if (r.track.linked) numbers.push_back(r.track.track + 2);
        AJson t;
        t["track"] = TrackLabel(r.track);
        t["tracks"] = numbers;
        t["direction"] = DirectionWords(r.track.direction);
        const ATakeMetadata take = TakeOfTrack(plan, r.track);
        AJson names = AJson::array({ Given(take.names[0]) });
        if (r.track.linked) names.push_back(Given(take.names[1]));
        t["names"] = names;  // per channel, null where none was given
        t["file"] = Text(r.track.path);
        t["type"] = fixity.type == kSoundFileAiff ? AJson("AIFF")
            : fixity.type == kSoundFileWav        ? AJson("WAV")
                                                  : AJson(nullptr);
        t["channels"] = r.channels;
        t["bits"] = r.bits;
        t["startSample"] = uint32_t(r.startSample);
        t["startTime"] = FormatPosition(uint32_t(r.startSample), rate);
        t["endSample"] = uint32_t(r.endSample);
        t["endTime"] = FormatPosition(uint32_t(r.endSample), rate);
        t["frames"] = r.frames;
        t["sampleBytes"] = fixity.sampleBytes;
        t["sha256Data"] = fixity.ok ? AJson(fixity.dataSha256) : AJson(nullptr);
        t["sha256File"] = fixity.ok ? AJson(fixity.fileSha256) : AJson(nullptr);
        t["sidecar"] = fixity.sidecar.empty() ? AJson(nullptr) : Text(fixity.sidecar);
        t["lostFrames"] = lost >= 0 ? AJson(lost) : AJson(nullptr);
        t["writeFailed"] = r.writeFailed;
        // What of the track did not happen: the part before the streams
        // started, and for a file played the part that reached the tape.
        t["missedFrames"] = r.missedFrames;
        t["missedFrom"] = r.missedFrames > 0 ? AJson(uint32_t(r.missedFrom)) : AJson(nullptr);
        t["endedEarly"] = r.endedEarly ? AJson { { "fromSample", uint32_t(r.endSample) },
            { "toSample", uint32_t(uint32_t(r.startSample) + uint32_t(r.fileFrames)) }, { "fileFrames", r.fileFrames } }
                                       : AJson(nullptr);
        t["fileChanged"] = r.SizeChanged() ? AJson { { "sizeAtStart", r.sizeAtStart }, { "sizeAtEnd", r.sizeAtEnd } }
                                           : AJson(nullptr);
        t["onTape"] = r.partOnTape
            ? AJson { { "fromSample", uint32_t(r.tapeFrom) }, { "toSample", uint32_t(r.tapeTo) } }
            : AJson(nullptr);
        tracks.push_back(t);
    }
    doc["tracks"] = tracks;
    const AVerifyResult& v = input.verify;
    if (!v.ran) {
        doc["verify"] = nullptr;
    } else {
        AJson verify;
        verify["completed"] = v.completed;
        verify["passed"] = v.Passed();
        verify["error"] = v.error.empty() ? AJson(nullptr) : Text(v.error);
        verify["compared"] = v.compared;
        verify["differences"] = v.differences;
        verify["first"] = v.haveFirst
            ? AJson { { "track", v.track }, { "position", v.position }, { "time", FormatPosition(v.position, rate) },
                  { "expected", v.expected }, { "found", v.found }, { "bits", v.bits } }
            : AJson(nullptr);
        doc["verify"] = verify;
    }
    return doc.dump(2, ' ', false, AJson::error_handler_t::replace) + "\n";
}

std::string ReportText(const AReportInput& input)
{
    const ATransferPlan& plan = *input.plan;
    const ATransferReport& run = *input.run;
    const int32_t rate = run.rate;
    const std::vector<std::string> problems = ReportProblems(input);
    const AReelDetails& reel = plan.reel;
    // A shelf of reports is read by reel: it comes first, with its title.
    std::string t;
    if (!reel.reel.empty()) t += "Reel " + Lines(reel.reel) + (reel.title.empty() ? "" : ": ");
    if (!reel.title.empty()) t += Lines(reel.title);
    if (!t.empty()) t += "\n";
    t += std::string(input.transferred ? "TRANSFER" : "VERIFY") + (problems.empty() ? " OK\n" : " FAILED\n");
    for (const std::string& p : problems) t += "  * " + Printable(p) + "\n";
    t += "\n";
    t += "Program:  " + input.program + " " + ZEVA_VERSION + "\n";
    t += "Command:  " + Printable(CommandLineOf(input)) + "\n";
    t += "Host:     " + Printable(ThisHost()) + "\n";
    if (input.started != 0) t += "Started:  " + MomentWords(input.started) + "\n";
    t += "Ended:    " + MomentWords(input.when) + "\n";
    t += "Card:     " + std::to_string(plan.card + 1) + ", machine " + std::to_string(plan.machine + 1) + ", "
        + (run.master ? "master" : "slave") + ", " + std::to_string(rate) + " samples per second\n";
    std::string options;
    if (plan.autoTransfer) options += ", Auto Transfer";
    if (plan.rehearse) options += ", Rehearse";
    if (plan.bwf) options += ", Broadcast Wave";
    if (!options.empty()) t += "Options:  " + options.substr(2) + "\n";
    t += "Range:    " + FormatPosition(run.rangeStart, rate) + " (sample " + std::to_string(run.rangeStart) + ") to "
        + FormatPosition(run.rangeEnd, rate) + " (sample " + std::to_string(run.rangeEnd) + ")\n";
    std::string organisation = reel.organisation;
    if (!reel.country.empty() || !reel.organisationCode.empty())
        organisation += (organisation.empty() ? "(" : " (") + reel.country
            + (!reel.country.empty() && !reel.organisationCode.empty() ? ", " : "") + reel.organisationCode + ")";
    const struct {
        const char* label;
        const std::string& value;
    } details[] = { { "Organisation:   ", organisation }, { "Operator:       ", reel.operatorName },
        { "Source machine: ", reel.sourceMachine }, { "Note:           ", reel.note } };
    for (const auto& d : details)
        if (!d.value.empty()) t += d.label + Lines(d.value, "\n" + std::string(std::strlen(d.label), ' ')) + "\n";
    for (size_t i = 0; i < run.tracks.size(); ++i) {
        const ATrackResult& r = run.tracks[i];
        const ATrackFixity fixity = i < input.fixity.size() ? input.fixity[i] : ATrackFixity {};
        const int64_t lost = i < input.lost.size() ? input.lost[i] : -1;
        t += "\n" + TrackWords(r.track) + ", " + DirectionWords(r.track.direction) + ": " + Printable(r.track.path)
            + "\n";
        if (const std::string names = NamesOf(TakeOfTrack(plan, r.track), r.track.linked ? 2 : 1); !names.empty())
            t += "  name: " + Lines(names) + "\n";
        t += "  start " + FormatPosition(uint32_t(r.startSample), rate) + " (sample "
            + std::to_string(uint32_t(r.startSample)) + "), end " + FormatPosition(uint32_t(r.endSample), rate)
            + " (sample " + std::to_string(uint32_t(r.endSample)) + "), " + std::to_string(r.frames) + " frames, "
            + std::to_string(r.bits) + "-bit " + (r.channels == 2 ? "stereo" : "mono")
            + (fixity.type == kSoundFileAiff       ? " AIFF"
                    : fixity.type == kSoundFileWav ? " WAV"
                                                   : "")
            + "\n";
        t += "  lost frames: " + (lost >= 0 ? std::to_string(lost) : std::string("not counted"))
            + (r.writeFailed ? "; NOT COMPLETE" : "") + "\n";
        if (r.missedFrames > 0)
            t += "  " + std::to_string(r.missedFrames) + " frames from " + FormatPosition(uint32_t(r.missedFrom), rate)
                + " lay before the transfer started: "
                + (r.track.direction == kTrackFromTape ? "not recorded\n" : "not on tape\n");
        if (r.partOnTape)
            t += "  on tape: " + FormatPosition(uint32_t(r.tapeFrom), rate) + " to "
                + FormatPosition(uint32_t(r.tapeTo), rate) + " only\n";
        if (r.endedEarly)
            t += "  file ended early: " + FormatPosition(uint32_t(r.endSample), rate) + " to "
                + FormatPosition(int64_t(uint32_t(r.startSample)) + r.fileFrames, rate) + " ("
                + std::to_string(r.fileFrames - r.frames) + " of " + std::to_string(r.fileFrames)
                + " samples) not on tape\n";
        if (fixity.ok) {
            t += "  SHA-256 of the sample data: " + fixity.dataSha256 + "\n";
            t += "  SHA-256 of the file:        " + fixity.fileSha256 + "\n";
            if (!fixity.sidecar.empty()) t += "  sidecar: " + Printable(fixity.sidecar) + "\n";
        }
    }
    if (input.verify.ran) t += "\n" + Printable(VerifySummary(input.verify, rate)) + "\n";
    return t;
}

std::string ReportStem(const std::string& base)
{
    if (base.size() > 5 && base.compare(base.size() - 5, 5, ".json") == 0) return base.substr(0, base.size() - 5);
    return base;
}

bool WriteTransferReport(const std::string& base, AReportInput& input, std::string* error)
{
    const ATransferReport& run = *input.run;
    const bool bwf = input.plan != nullptr && input.plan->bwf;
    // A caller that holds the files open has read them already.
    const bool given = input.fixity.size() == run.tracks.size();
    if (!given) input.fixity.clear();
    bool ok = true;
    for (size_t i = 0; i < run.tracks.size(); ++i) {
        const ATrackResult& r = run.tracks[i];
        if (!given) input.fixity.push_back(PlayedFixity(r, bwf));
        ATrackFixity& fixity = input.fixity[i];
        // Only a file just recorded gets a sidecar: one made later would
        // vouch for whatever the file has become.
        if (fixity.ok && input.transferred && r.track.direction == kTrackFromTape && !r.leftAsItWas) {
            // "HASH  NAME": sha256sum -c, run in the file's folder, checks it.
            const std::string sidecar = r.track.path + ".sha256";
            std::string why;
            if (WriteWhole(sidecar, fixity.fileSha256 + "  " + BaseName(r.track.path) + "\n", &why)) {
                fixity.sidecar = sidecar;
            } else if (ok) {
                *error = why;
                ok = false;
            }
        }
    }
    const std::string stem = ReportStem(base);
    std::string why;
    if (!WriteWhole(stem + ".json", ReportJson(input), &why) || !WriteWhole(stem + ".txt", ReportText(input), &why)) {
        if (ok) *error = why;
        ok = false;
    }
    return ok;
}
