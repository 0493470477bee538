// zeva-fileinfo: opens each sound file as Zeva Connect would play it and
// prints what the sound file object reads, so a file can be checked before a
// transfer. Exit status 0 when every file opened, 1 when one was refused, 2
// for a usage error.
#include "connect/shell/ErrorMessages.h"
#include "connect/files/SampleRate.h"
#include "connect/files/SoundFile.h"
#include "connect/record/SafeText.h"
#include "connect/record/Sha256.h"
#include "tools/common/CommandLine.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char kUsage[] = "Usage: zeva-fileinfo [--json] [--rate 44100|48000] [--bwf] FILE...\n"
                      "  or:  zeva-fileinfo --repair FILE...\n"
                      "\n"
                      "Opens each WAV or AIFF file as Zeva Connect plays it and prints its type,\n"
                      "sample layout, start and end on the tape, comment, Broadcast Wave (bext)\n"
                      "fields, iXML and text chunks (LIST INFO; AIFF NAME, AUTH, ANNO), and the\n"
                      "SHA-256 of its sample bytes as stored.\n"
                      "\n"
                      "Options:\n"
                      "  --json          one JSON array with an object per file\n"
                      "  --rate 44100|48000\n"
                      "                  the tape rate the times are shown at (default: the file's\n"
                      "                  own rate when it is 44100 or 48000, else 48000)\n"
                      "  --bwf           place a WAV file without ZvTc data at its bext time\n"
                      "                  reference, and open an extensible WAV file of 16- or 24-bit\n"
                      "                  PCM, as zeva-transfer --bwf and Zeva Connect's Broadcast\n"
                      "                  Wave setting do\n"
                      "  --repair        make a recording left open by a program that died valid\n"
                      "                  again: keep every whole frame the file holds and write the\n"
                      "                  sizes for them\n"
                      "  --help          show this text\n"
                      "  --version       show the program's version\n"
                      "\n"
                      "A refused file is told on standard error with its error and what the reader\n"
                      "found in it (with --json, in its object).\n"
                      "Exit status: 0 when done, 1 when a file was refused or could not be repaired,\n"
                      "2 for a usage error.\n";

struct AFileReport {
    std::string path;
    int16_t error = 0;
    bool typeFromContent = false;
    int16_t type = 0;
    ASoundFileFormat format {};
    int32_t sampleRate = 0;
    int32_t tapeRate = 0;
    int32_t startSample = 0;
    int32_t endSample = 0;
    std::string startTime, endTime;
    int32_t frames = 0;
    int64_t sampleBytes = 0;
    std::string comment;
    std::string sha256;
    std::string problem;
    std::string hint;  // the reason and the cure of a refusal that Broadcast Wave lifts
    ABroadcastInfo bext;
    ADescriptiveInfo described;
    std::string referenceTime;
    std::vector<std::string> log;  // the reader's parse log of a refused file
};

// The type Zeva Connect's open dialog gives by the name's extension (".wav"
// or ".aif", any case); for any other name the first four bytes decide, so
// the tool still answers for a file that was renamed.
int16_t TypeOf(const std::string& path, bool& fromContent)
{
    fromContent = false;
    size_t dot = path.find_last_of('.');
    size_t slash = path.find_last_of('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        std::string extension = path.substr(dot + 1);
        for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (extension == "wav") return kSoundFileWav;
        if (extension == "aif") return kSoundFileAiff;
    }
    fromContent = true;
    char head[4] = {};
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        if (::read(fd, head, 4) != 4) std::memset(head, 0, 4);
        ::close(fd);
    }
    return std::memcmp(head, "FORM", 4) == 0 ? kSoundFileAiff : kSoundFileWav;
}

AFileReport Inspect(const std::string& path, int32_t forcedRate, bool bwf)
{
    AFileReport report;
    report.path = path;
    report.type = TypeOf(path, report.typeFromContent);
    auto file = CreateSoundFile(report.type);
    file->SetPath(path);
    file->SetBroadcastWave(bwf);
    report.error = file->Open(kOpenForReading);
    if (report.error != 0) {
        report.problem = file->GetOpenProblem();
        report.hint = file->GetOpenHint("give --bwf");
        report.log = file->GetParseLog();
        return report;
    }

    report.format = file->GetFormat();
    report.sampleRate = file->GetSampleRate();
    report.tapeRate = forcedRate                                     ? forcedRate
        : (report.sampleRate == 44100 || report.sampleRate == 48000) ? report.sampleRate
                                                                     : kDefaultSampleRate;
    SetCurrentSampleRate(report.tapeRate);
    report.startSample = file->GetStartSample();
    report.endSample = file->GetEndSample();
    report.startTime = file->GetStartTime().Format();
    report.endTime = file->GetEndTime().Format();
    report.frames = file->GetFrames();
    report.comment = file->GetComment();
    report.bext = file->GetBroadcastInfo();
    report.described = file->GetDescriptiveInfo();
    uint32_t at = 0;
    report.referenceTime = CardPositionOf(report.bext.timeReference, at)
        ? ATapeTime::FromSamplePosition(at, report.tapeRate).Format()
        : "beyond the card's positions";

    // The sample bytes exactly as the playback pump reads them.
    if (file->RewindToData() != 0) {
        report.error = kErrorFileError;
        return report;
    }
    // Big reads: the hash is the tool's whole cost on a long file. A size in
    // whole frames of every layout (1 to 8 bytes per frame and 3 x 2, 3 x 4).
    ASha256 hash;
    std::vector<char> block(36000 * 32);
    int64_t expected = static_cast<int64_t>(report.frames) * report.format.channels * report.format.bytesPerSample;
    for (;;) {
        int32_t got = file->Read(block.data(), static_cast<int32_t>(block.size()));
        if (got <= 0) break;
        hash.Update(block.data(), static_cast<size_t>(got));
        report.sampleBytes += got;
    }
    if (report.sampleBytes != expected) {
        report.error = kErrorFileError;
        return report;
    }
    report.sha256 = hash.Hex();
    if (file->Close() != 0) report.error = kErrorFileError;
    return report;
}

const char* MessageOf(int16_t code)
{
    const char* message = FindErrorMessage(static_cast<uint16_t>(code));
    return message ? message : "Unknown error.";
}

// --repair: one line per file saying what was done. 0 repaired or complete,
// 1 refused.
int RepairOne(const std::string& path, const std::string& shown)
{
    bool fromContent = false;
    auto file = CreateSoundFile(TypeOf(path, fromContent));
    file->SetPath(path);
    ASoundFileRepair done;
    const int16_t code = file->Repair(done);
    std::fflush(stdout);  // the lines in the order they were written when both streams go to one place
    if (code == kErrorCantOpenFile) {
        std::fprintf(stderr,
            "%s: not repaired: the file cannot be opened for writing, or a program is still recording into it.\n",
            shown.c_str());
        return 1;
    }
    if (code != 0) {
        std::fprintf(stderr, "%s: not repaired: error %d: %s\n", shown.c_str(), code, MessageOf(code));
        for (const std::string& line : file->GetParseLog()) std::fprintf(stderr, "  %s\n", Printable(line).c_str());
        return 1;
    }
    if (!done.changed) {
        std::printf("%s: nothing to repair: the file is complete, %d frames.\n", shown.c_str(), done.frames);
        return 0;
    }
    std::printf("%s: repaired: %d frames (the header said %d)", shown.c_str(), done.frames, done.headerFrames);
    if (done.droppedBytes > 0) std::printf("; %d bytes of an unfinished last frame cut off", done.droppedBytes);
    std::printf(".\n");
    return 0;
}

const char* TypeName(int16_t type)
{
    return type == kSoundFileAiff ? "AIFF" : "WAV";
}
const char* OrderName(int16_t little)
{
    return little ? "little-endian" : "big-endian";
}

void PrintText(const AFileReport& r)
{
    if (r.error) {
        // On standard error with what the reader found, so the user learns
        // why while the reports of the files that opened stay on the output.
        std::fflush(stdout);
        std::fprintf(stderr, "%s: error %d: %s%s%s\n", Printable(r.path).c_str(), r.error, MessageOf(r.error),
            r.problem.empty() ? "" : " ", r.problem.empty() ? "" : Printable("(" + r.problem + ")").c_str());
        if (!r.hint.empty()) std::fprintf(stderr, "  %s\n", Printable(r.hint).c_str());
        for (const std::string& line : r.log) std::fprintf(stderr, "  %s\n", Printable(line).c_str());
        return;
    }
    std::printf("File:             %s\n", Printable(r.path).c_str());
    std::printf("Type:             %s%s\n", TypeName(r.type),
        r.typeFromContent ? " (told by content: Zeva Connect opens only .wav and .aif names)" : "");
    std::printf("Channels:         %d\n", r.format.channels);
    std::printf("Bits:             %d\n", r.format.bits);
    std::printf("Bytes per sample: %d\n", r.format.bytesPerSample);
    std::printf("Byte order:       %s\n", OrderName(r.format.littleEndian));
    std::printf("Rate:             %d\n", r.sampleRate);
    std::printf("Tape rate:        %d\n", r.tapeRate);
    std::printf("Start sample:     %u\n", static_cast<uint32_t>(r.startSample));
    std::printf("Start time:       %s\n", r.startTime.c_str());
    std::printf("Frames:           %d\n", r.frames);
    std::printf("End sample:       %u\n", static_cast<uint32_t>(r.endSample));
    std::printf("End time:         %s\n", r.endTime.c_str());
    std::printf("Comment:          %s\n", Printable(r.comment).c_str());
    if (r.bext.present) {
        std::printf("Broadcast Wave:   version %u\n", r.bext.version);
        std::printf("  Description:    %s\n", Printable(r.bext.description).c_str());
        std::printf("  Originator:     %s\n", Printable(r.bext.originator).c_str());
        std::printf("  Reference:      %s\n", Printable(r.bext.originatorReference).c_str());
        std::printf("  Originated:     %s %s\n", Printable(r.bext.originationDate).c_str(),
            Printable(r.bext.originationTime).c_str());
        std::printf("  Time reference: %llu (tape time %s)\n", static_cast<unsigned long long>(r.bext.timeReference),
            r.referenceTime.c_str());
        std::printf("  UMID:           %s\n", r.bext.umidSet ? "set" : "none");
        std::printf("  Coding history: %s\n", Printable(r.bext.codingHistory).c_str());
    }
    const AIxmlInfo& ixml = r.described.ixml;
    if (ixml.present) {
        std::printf("iXML:             version %s\n", Printable(ixml.version).c_str());
        const std::pair<const char*, const std::string*> fields[] = { { "Project", &ixml.project },
            { "Tape", &ixml.tape }, { "Note", &ixml.note }, { "File UID", &ixml.fileUid } };
        for (const auto& [label, text] : fields)
            if (!text->empty())
                std::printf("  %-15s %s\n", (std::string(label) + ":").c_str(), Printable(*text).c_str());
        if (ixml.haveTimestamp)
            std::printf(
                "  Time stamp:     %llu at %u\n", static_cast<unsigned long long>(ixml.timestamp), ixml.timestampRate);
        for (const AIxmlTrack& t : ixml.tracks)
            std::printf("  Channel %-7s %s (track %d)\n", (std::to_string(t.interleaveIndex) + ":").c_str(),
                Printable(t.name).c_str(), t.channelIndex);
    }
    if (r.described.haveText) {
        std::printf("%s\n", r.type == kSoundFileAiff ? "Text chunks:" : "LIST INFO:");
        for (const auto& [code, text] : r.described.text)
            std::printf("  %s:           %s\n", Printable(code).c_str(), Printable(text).c_str());
    }
    std::printf("Sample bytes:     %lld\n", static_cast<long long>(r.sampleBytes));
    std::printf("SHA-256:          %s\n", r.sha256.c_str());
}

using AJson = nlohmann::ordered_json;

AJson BextJson(const AFileReport& r)
{
    if (!r.bext.present) return nullptr;
    return AJson { { "version", r.bext.version }, { "description", Utf8Text(r.bext.description) },
        { "originator", Utf8Text(r.bext.originator) }, { "originatorReference", Utf8Text(r.bext.originatorReference) },
        { "originationDate", Utf8Text(r.bext.originationDate) },
        { "originationTime", Utf8Text(r.bext.originationTime) }, { "timeReference", r.bext.timeReference },
        { "timeReferenceTime", r.referenceTime }, { "umid", r.bext.umidSet },
        { "codingHistory", Utf8Text(r.bext.codingHistory) } };
}

AJson IxmlJson(const AIxmlInfo& ixml)
{
    if (!ixml.present) return nullptr;
    AJson tracks = AJson::array();
    for (const AIxmlTrack& t : ixml.tracks)
        tracks.push_back(AJson { { "channelIndex", t.channelIndex }, { "interleaveIndex", t.interleaveIndex },
            { "name", Utf8Text(t.name) } });
    return AJson { { "version", Utf8Text(ixml.version) }, { "project", Utf8Text(ixml.project) },
        { "tape", Utf8Text(ixml.tape) }, { "note", Utf8Text(ixml.note) }, { "fileUid", Utf8Text(ixml.fileUid) },
        { "timestamp", ixml.haveTimestamp ? AJson(ixml.timestamp) : AJson(nullptr) },
        { "timestampRate", ixml.timestampRate }, { "tracks", tracks } };
}

// LIST INFO entries of a WAV file, NAME, AUTH and ANNO of an AIFF file, by code.
AJson TextJson(const ADescriptiveInfo& described)
{
    if (!described.haveText) return nullptr;
    AJson text = AJson::object();
    for (const auto& [code, value] : described.text)
        if (!text.contains(Utf8Text(code))) text[Utf8Text(code)] = Utf8Text(value);
    return text;
}

AJson FileJson(const AFileReport& r)
{
    if (r.error) {
        AJson refused { { "file", Utf8Text(r.path) }, { "error", r.error }, { "message", MessageOf(r.error) } };
        if (!r.problem.empty()) refused["problem"] = Utf8Text(r.problem);
        if (!r.hint.empty()) refused["hint"] = Utf8Text(r.hint);
        if (!r.log.empty()) {
            AJson log = AJson::array();
            for (const std::string& line : r.log) log.push_back(Utf8Text(line));
            refused["log"] = log;
        }
        return refused;
    }
    return AJson { { "file", Utf8Text(r.path) }, { "type", TypeName(r.type) }, { "typeFromContent", r.typeFromContent },
        { "channels", r.format.channels }, { "bits", r.format.bits }, { "bytesPerSample", r.format.bytesPerSample },
        { "byteOrder", OrderName(r.format.littleEndian) }, { "sampleRate", r.sampleRate }, { "tapeRate", r.tapeRate },
        { "startSample", static_cast<uint32_t>(r.startSample) }, { "startTime", r.startTime }, { "frames", r.frames },
        { "endSample", static_cast<uint32_t>(r.endSample) }, { "endTime", r.endTime },
        { "comment", Utf8Text(r.comment) }, { "bext", BextJson(r) }, { "ixml", IxmlJson(r.described.ixml) },
        { "textChunks", TextJson(r.described) }, { "sampleBytes", r.sampleBytes }, { "sha256", r.sha256 } };
}

}  // namespace

int main(int argc, char** argv)
{
    bool json = false;
    bool bwf = false;
    bool repair = false;
    int32_t rate = 0;
    std::vector<std::string> paths;
    AToolCommandLine line("zeva-fileinfo", kUsage);
    line.Flag("--json", json);
    line.Flag("--bwf", bwf);
    line.Flag("--repair", repair);
    line.Value(
        "--rate",
        [&](const std::string& value) {
            if (value != "44100" && value != "48000")
                throw AUsageError { "the tape rate is 44100 or 48000, not " + Printable(value) };
            rate = std::stoi(value);
        },
        "--rate takes the tape rate, 44100 or 48000");
    line.Arguments("FILE", paths);
    if (int status = line.Parse(argc, argv); status >= 0) return status;
    if (paths.empty()) return line.Usage("give at least one FILE");

    if (repair) {
        if (json || rate || bwf) return line.Usage("--repair takes no other option");
        int status = 0;
        for (const std::string& path : paths) status = std::max(status, RepairOne(path, Printable(path)));
        return status;
    }

    int status = 0;
    int printed = 0;
    AJson files = AJson::array();
    for (size_t i = 0; i < paths.size(); ++i) {
        AFileReport report = Inspect(paths[i], rate, bwf);
        if (report.error) status = 1;
        if (json) {
            files.push_back(FileJson(report));
        } else {
            // A blank line between the reports on the output; a refused
            // file's lines go to standard error.
            if (!report.error && printed++ > 0) std::printf("\n");
            PrintText(report);
        }
    }
    if (json) std::printf("%s\n", files.dump(2, ' ', false, AJson::error_handler_t::replace).c_str());
    return status;
}
