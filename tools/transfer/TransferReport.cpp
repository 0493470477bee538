#include "tools/transfer/TransferReport.h"

#include "connect/engine/WaveDevices.h"
#include "connect/files/SoundFile.h"
#include "tools/fileinfo/JsonText.h"
#include "tools/fileinfo/Sha256.h"
#include "tools/transfer/CardLost.h"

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

std::string TrackLabel(const ATransferTrack& t) {
    return t.linked ? std::to_string(t.track + 1) + "+" + std::to_string(t.track + 2) : std::to_string(t.track + 1);
}

std::string TrackWords(const ATransferTrack& t) { return (t.linked ? "Tracks " : "Track ") + TrackLabel(t); }

const char* DirectionWords(int16_t d) { return d == kTrackFromTape ? "From ZEVA" : "To ZEVA"; }

std::string Quoted(const std::string& s) { return JsonString(s); }

std::string DateTime(std::time_t when, bool iso) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[40];
    std::strftime(text, sizeof text, iso ? "%Y-%m-%dT%H:%M:%S%z" : "%Y-%m-%d %H:%M:%S %z", &local);
    std::string s = text;
    // ISO 8601 writes the offset with a colon: +01:00.
    if (iso && s.size() >= 5) s.insert(s.size() - 2, ":");
    return s;
}

std::string Hex(uint32_t v, int16_t bits) {
    char text[16];
    std::snprintf(text, sizeof text, bits > 16 ? "0x%06X" : "0x%04X", v);
    return text;
}

// Writes all of text to path, replacing it.
bool WriteWhole(const std::string& path, const std::string& text, std::string* error) {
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

std::string BaseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string VerifySummary(const AVerifyResult& v, int32_t rate) {
    if (!v.completed) return "Verify could not complete: " + v.error;
    if (v.differences == 0) return "Verify passed: " + std::to_string(v.compared) + " samples compared, all equal.";
    std::string s = "Verify FAILED: " + std::to_string(v.differences) + " of " + std::to_string(v.compared) +
                    " samples differ";
    if (v.haveFirst)
        s += "; the first on track " + std::to_string(v.track) + " at card position " + std::to_string(v.position) +
             " (" + FormatPosition(v.position, rate) + "): expected " + Hex(v.expected, v.bits) + ", found " +
             Hex(v.found, v.bits);
    return s + ".";
}

std::vector<int64_t> LostFramesPerTrack(const ATransferReport& run, const ALostFrames& before,
                                        const ALostFrames& after) {
    std::vector<int64_t> lost;
    for (const ATrackResult& r : run.tracks) {
        const int pair = r.track.track / 2;
        const bool input = r.track.direction == kTrackFromTape;
        const uint64_t a = input ? after.input[pair] : after.output[pair];
        const uint64_t b = input ? before.input[pair] : before.output[pair];
        lost.push_back(a >= b ? int64_t(a - b) : 0);
    }
    return lost;
}

std::vector<std::string> ReportProblems(const AReportInput& input) {
    std::vector<std::string> problems;
    const ATransferReport& run = *input.run;
    if (!run.ok && !run.error.empty()) problems.push_back(run.error);
    for (size_t i = 0; i < run.tracks.size(); ++i) {
        const ATrackResult& r = run.tracks[i];
        if (r.writeFailed)
            problems.push_back(TrackWords(r.track) + ": " +
                               (r.track.direction == kTrackFromTape ? "the file could not be completely written ("
                                                                    : "the file could not be completely played (") +
                               r.track.path + ").");
        if (i < input.lost.size() && input.lost[i] > 0)
            problems.push_back(TrackWords(r.track) + ": the card lost " + std::to_string(input.lost[i]) +
                               " frames while it ran.");
        if (i < input.fixity.size() && !input.fixity[i].ok)
            problems.push_back(TrackWords(r.track) + ": no checksum: " + input.fixity[i].error);
    }
    if (input.verify.ran && !input.verify.Passed()) problems.push_back(VerifySummary(input.verify, run.rate));
    return problems;
}

ATrackFixity ComputeFixity(const std::string& path, bool broadcastWave) {
    // The layout exactly as the playback pump reads it.
    for (int16_t type : {kSoundFileWav, kSoundFileAiff}) {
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

ATrackFixity ComputeFixityAt(const std::string& path, int16_t type, int64_t dataStart, int64_t dataBytes) {
    ATrackFixity fixity;
    fixity.type = type;
    // One pass over the file: every byte into the whole file's hash, the
    // bytes of the sample data also into its own.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fixity.error = path + ": " + std::strerror(errno);
        return fixity;
    }
    ASha256 whole, data;
    std::vector<char> block(65536);
    int64_t at = 0;
    for (;;) {
        const ssize_t n = ::read(fd, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            fixity.error = path + ": " + std::strerror(errno);
            ::close(fd);
            return fixity;
        }
        if (n == 0) break;
        whole.Update(block.data(), size_t(n));
        const int64_t from = std::max<int64_t>(at, dataStart), to = std::min<int64_t>(at + n, dataStart + dataBytes);
        if (to > from) {
            data.Update(block.data() + (from - at), size_t(to - from));
            fixity.sampleBytes += to - from;
        }
        at += n;
    }
    ::close(fd);
    if (fixity.sampleBytes != dataBytes) {
        fixity.error = "its samples are not all there (" + path + ")";
        return fixity;
    }
    fixity.dataSha256 = data.Hex();
    fixity.fileSha256 = whole.Hex();
    fixity.ok = true;
    return fixity;
}

std::string ReportJson(const AReportInput& input) {
    const ATransferPlan& plan = *input.plan;
    const ATransferReport& run = *input.run;
    const int32_t rate = run.rate;
    const std::vector<std::string> problems = ReportProblems(input);
    std::string j = "{\n";
    j += "  \"report\": \"zeva-transfer-report\",\n  \"schemaVersion\": 1,\n";
    j += "  \"program\": " + Quoted(input.program) + ",\n  \"version\": " + Quoted(ZEVA_VERSION) + ",\n";
    j += "  \"date\": " + Quoted(DateTime(input.when, true)) + ",\n";
    j += std::string("  \"kind\": \"") + (input.transferred ? "transfer" : "verify-only") + "\",\n";
    j += std::string("  \"result\": \"") + (problems.empty() ? "ok" : "failed") + "\",\n";
    j += "  \"problems\": [";
    for (size_t i = 0; i < problems.size(); ++i) j += (i ? ", " : "") + Quoted(problems[i]);
    j += "],\n";
    j += "  \"card\": " + std::to_string(plan.card + 1) + ",\n  \"machine\": " + std::to_string(plan.machine + 1) + ",\n";
    j += std::string("  \"role\": \"") + (run.master ? "master" : "slave") + "\",\n";
    j += "  \"rate\": " + std::to_string(rate) + ",\n";
    j += std::string("  \"autoTransfer\": ") + (plan.autoTransfer ? "true" : "false") + ",\n";
    j += std::string("  \"rehearse\": ") + (plan.rehearse ? "true" : "false") + ",\n";
    j += std::string("  \"broadcastWave\": ") + (plan.bwf ? "true" : "false") + ",\n";
    j += std::string("  \"placed\": ") + (run.placed ? "true" : "false") + ",\n";
    j += std::string("  \"cardGone\": ") + (run.cardGone ? "true" : "false") + ",\n";
    j += "  \"cardGoneSample\": " + (run.cardGone ? std::to_string(run.cardGoneSample) : std::string("null")) + ",\n";
    j += "  \"range\": {\"startSample\": " + std::to_string(run.rangeStart) + ", \"startTime\": " +
         Quoted(FormatPosition(run.rangeStart, rate)) + ", \"endSample\": " + std::to_string(run.rangeEnd) +
         ", \"endTime\": " + Quoted(FormatPosition(run.rangeEnd, rate)) + ", \"frames\": " +
         std::to_string(int64_t(run.rangeEnd) - int64_t(run.rangeStart)) + "},\n";
    j += "  \"tracks\": [";
    for (size_t i = 0; i < run.tracks.size(); ++i) {
        const ATrackResult& r = run.tracks[i];
        const ATrackFixity fixity = i < input.fixity.size() ? input.fixity[i] : ATrackFixity{};
        const int64_t lost = i < input.lost.size() ? input.lost[i] : -1;
        j += i ? ",\n    {" : "\n    {";
        j += "\"track\": " + Quoted(TrackLabel(r.track)) + ", \"tracks\": [" + std::to_string(r.track.track + 1) +
             (r.track.linked ? ", " + std::to_string(r.track.track + 2) : "") + "]";
        j += ", \"direction\": " + Quoted(DirectionWords(r.track.direction));
        j += ", \"file\": " + Quoted(r.track.path);
        j += ", \"type\": " + std::string(fixity.type == kSoundFileAiff ? "\"AIFF\"" : fixity.type == kSoundFileWav ? "\"WAV\"" : "null");
        j += ", \"channels\": " + std::to_string(r.channels) + ", \"bits\": " + std::to_string(r.bits);
        j += ", \"startSample\": " + std::to_string(uint32_t(r.startSample)) + ", \"startTime\": " +
             Quoted(FormatPosition(uint32_t(r.startSample), rate));
        j += ", \"endSample\": " + std::to_string(uint32_t(r.endSample)) + ", \"endTime\": " +
             Quoted(FormatPosition(uint32_t(r.endSample), rate));
        j += ", \"frames\": " + std::to_string(r.frames);
        j += ", \"sampleBytes\": " + std::to_string(fixity.sampleBytes);
        j += ", \"sha256Data\": " + (fixity.ok ? Quoted(fixity.dataSha256) : std::string("null"));
        j += ", \"sha256File\": " + (fixity.ok ? Quoted(fixity.fileSha256) : std::string("null"));
        j += ", \"sidecar\": " + (fixity.sidecar.empty() ? std::string("null") : Quoted(fixity.sidecar));
        j += ", \"lostFrames\": " + (lost >= 0 ? std::to_string(lost) : std::string("null"));
        j += std::string(", \"writeFailed\": ") + (r.writeFailed ? "true" : "false");
        // What of the track did not happen: the part before the streams
        // started, and for a file played the part that reached the tape.
        j += ", \"missedFrames\": " + std::to_string(r.missedFrames) + ", \"missedFrom\": " +
             (r.missedFrames > 0 ? std::to_string(uint32_t(r.missedFrom)) : std::string("null"));
        j += ", \"onTape\": " + (r.partOnTape ? "{\"fromSample\": " + std::to_string(uint32_t(r.tapeFrom)) +
                                                   ", \"toSample\": " + std::to_string(uint32_t(r.tapeTo)) + "}"
                                             : std::string("null"));
        j += "}";
    }
    j += run.tracks.empty() ? "],\n" : "\n  ],\n";
    const AVerifyResult& v = input.verify;
    if (!v.ran) {
        j += "  \"verify\": null\n";
    } else {
        j += std::string("  \"verify\": {\"completed\": ") + (v.completed ? "true" : "false") +
             ", \"passed\": " + (v.Passed() ? "true" : "false") +
             ", \"error\": " + (v.error.empty() ? std::string("null") : Quoted(v.error)) +
             ", \"compared\": " + std::to_string(v.compared) + ", \"differences\": " + std::to_string(v.differences) +
             ", \"first\": ";
        if (v.haveFirst)
            j += "{\"track\": " + std::to_string(v.track) + ", \"position\": " + std::to_string(v.position) +
                 ", \"time\": " + Quoted(FormatPosition(v.position, rate)) + ", \"expected\": " +
                 std::to_string(v.expected) + ", \"found\": " + std::to_string(v.found) + ", \"bits\": " +
                 std::to_string(v.bits) + "}";
        else
            j += "null";
        j += "}\n";
    }
    return j + "}\n";
}

std::string ReportText(const AReportInput& input) {
    const ATransferPlan& plan = *input.plan;
    const ATransferReport& run = *input.run;
    const int32_t rate = run.rate;
    const std::vector<std::string> problems = ReportProblems(input);
    std::string t = std::string(input.transferred ? "TRANSFER" : "VERIFY") + (problems.empty() ? " OK\n" : " FAILED\n");
    for (const std::string& p : problems) t += "  * " + Printable(p) + "\n";
    t += "\n";
    t += "Program:  " + input.program + " " + ZEVA_VERSION + "\n";
    t += "Date:     " + DateTime(input.when, false) + "\n";
    t += "Card:     " + std::to_string(plan.card + 1) + ", machine " + std::to_string(plan.machine + 1) + ", " +
         (run.master ? "master" : "slave") + ", " + std::to_string(rate) + " samples per second\n";
    std::string options;
    if (plan.autoTransfer) options += ", Auto Transfer";
    if (plan.rehearse) options += ", Rehearse";
    if (plan.bwf) options += ", Broadcast Wave";
    if (!options.empty()) t += "Options:  " + options.substr(2) + "\n";
    t += "Range:    " + FormatPosition(run.rangeStart, rate) + " (sample " + std::to_string(run.rangeStart) + ") to " +
         FormatPosition(run.rangeEnd, rate) + " (sample " + std::to_string(run.rangeEnd) + ")\n";
    for (size_t i = 0; i < run.tracks.size(); ++i) {
        const ATrackResult& r = run.tracks[i];
        const ATrackFixity fixity = i < input.fixity.size() ? input.fixity[i] : ATrackFixity{};
        const int64_t lost = i < input.lost.size() ? input.lost[i] : -1;
        t += "\n" + TrackWords(r.track) + ", " + DirectionWords(r.track.direction) + ": " + Printable(r.track.path) + "\n";
        t += "  start " + FormatPosition(uint32_t(r.startSample), rate) + " (sample " +
             std::to_string(uint32_t(r.startSample)) + "), end " + FormatPosition(uint32_t(r.endSample), rate) +
             " (sample " + std::to_string(uint32_t(r.endSample)) + "), " + std::to_string(r.frames) + " frames, " +
             std::to_string(r.bits) + "-bit " + (r.channels == 2 ? "stereo" : "mono") +
             (fixity.type == kSoundFileAiff ? " AIFF" : fixity.type == kSoundFileWav ? " WAV" : "") + "\n";
        t += "  lost frames: " + (lost >= 0 ? std::to_string(lost) : std::string("not counted")) +
             (r.writeFailed ? "; NOT COMPLETE" : "") + "\n";
        if (r.missedFrames > 0)
            t += "  " + std::to_string(r.missedFrames) + " frames from " + FormatPosition(uint32_t(r.missedFrom), rate) +
                 " lay before the transfer started: " +
                 (r.track.direction == kTrackFromTape ? "not recorded\n" : "not on tape\n");
        if (r.partOnTape)
            t += "  on tape: " + FormatPosition(uint32_t(r.tapeFrom), rate) + " to " +
                 FormatPosition(uint32_t(r.tapeTo), rate) + " only\n";
        if (fixity.ok) {
            t += "  SHA-256 of the sample data: " + fixity.dataSha256 + "\n";
            t += "  SHA-256 of the file:        " + fixity.fileSha256 + "\n";
            if (!fixity.sidecar.empty()) t += "  sidecar: " + Printable(fixity.sidecar) + "\n";
        }
    }
    if (input.verify.ran) t += "\n" + Printable(VerifySummary(input.verify, rate)) + "\n";
    return t;
}

std::string ReportStem(const std::string& base) {
    if (base.size() > 5 && base.compare(base.size() - 5, 5, ".json") == 0) return base.substr(0, base.size() - 5);
    return base;
}

bool WriteTransferReport(const std::string& base, AReportInput& input, std::string* error) {
    const ATransferReport& run = *input.run;
    const bool bwf = input.plan != nullptr && input.plan->bwf;
    // A caller that holds the files open has read them already.
    const bool given = input.fixity.size() == run.tracks.size();
    if (!given) input.fixity.clear();
    bool ok = true;
    for (size_t i = 0; i < run.tracks.size(); ++i) {
        const ATrackResult& r = run.tracks[i];
        if (!given) input.fixity.push_back(ComputeFixity(r.track.path, bwf));
        ATrackFixity& fixity = input.fixity[i];
        // Only a file just recorded gets a sidecar: one made later would
        // vouch for whatever the file has become.
        if (fixity.ok && input.transferred && r.track.direction == kTrackFromTape) {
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
