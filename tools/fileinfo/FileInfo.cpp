// zeva-fileinfo: opens each sound file as Zeva Connect would play it and
// prints what the sound file object reads, so a file can be checked before a
// transfer. Exit status 0 when every file opened, 1 when one was refused, 2
// for a usage error.
#include "connect/app/ErrorMessages.h"
#include "connect/files/SampleRate.h"
#include "connect/files/SoundFile.h"
#include "tools/fileinfo/JsonText.h"
#include "tools/fileinfo/Sha256.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char kUsage[] =
    "usage: zeva-fileinfo [--json] [--rate 44100|48000] [--bwf] FILE...\n"
    "       zeva-fileinfo --repair FILE...\n"
    "Opens each WAV or AIFF file as Zeva Connect plays it and prints its type,\n"
    "sample layout, start and end on the tape, comment, Broadcast Wave (bext)\n"
    "fields and the SHA-256 of its sample bytes as stored. Tape times use\n"
    "--rate, by default the file's own rate when it is 44100 or 48000, else\n"
    "48000. --bwf places a WAV file without ZvTc data at its bext time\n"
    "reference, as zeva-transfer --bwf and Zeva Connect's Broadcast Wave\n"
    "setting do.\n"
    "--repair makes a recording left open by a program that died valid again:\n"
    "it keeps every whole frame the file holds and writes the sizes for them.\n";

struct AFileReport {
    std::string path;
    int16_t error = 0;
    bool typeFromContent = false;
    int16_t type = 0;
    ASoundFileFormat format{};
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
    ABroadcastInfo bext;
    std::string referenceTime;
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
        for (char& c : extension)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (extension == "wav")
            return kSoundFileWav;
        if (extension == "aif")
            return kSoundFileAiff;
    }
    fromContent = true;
    char head[4] = {};
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        if (::read(fd, head, 4) != 4)
            std::memset(head, 0, 4);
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
        return report;
    }

    report.format = file->GetFormat();
    report.sampleRate = file->GetSampleRate();
    report.tapeRate = forcedRate ? forcedRate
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
    uint32_t at = 0;
    report.referenceTime = CardPositionOf(report.bext.timeReference, at)
                               ? ATapeTime::FromSamplePosition(at, report.tapeRate).Format()
                               : "beyond the card's positions";

    // The sample bytes exactly as the playback pump reads them.
    if (file->RewindToData() != 0) {
        report.error = kErrorFileError;
        return report;
    }
    ASha256 hash;
    std::vector<char> block(36000);
    int64_t expected = static_cast<int64_t>(report.frames) * report.format.channels * report.format.bytesPerSample;
    for (;;) {
        int32_t got = file->Read(block.data(), static_cast<int32_t>(block.size()));
        if (got <= 0)
            break;
        hash.Update(block.data(), static_cast<size_t>(got));
        report.sampleBytes += got;
    }
    if (report.sampleBytes != expected) {
        report.error = kErrorFileError;
        return report;
    }
    report.sha256 = hash.Hex();
    if (file->Close() != 0)
        report.error = kErrorFileError;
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
    if (code == kErrorCantOpenFile) {
        std::printf("%s: not repaired: the file cannot be opened for writing, or a program is still recording "
                    "into it.\n", shown.c_str());
        return 1;
    }
    if (code != 0) {
        std::printf("%s: not repaired: error %d: %s\n", shown.c_str(), code, MessageOf(code));
        return 1;
    }
    if (!done.changed) {
        std::printf("%s: nothing to repair: the file is complete, %d frames.\n", shown.c_str(), done.frames);
        return 0;
    }
    std::printf("%s: repaired: %d frames (the header said %d)", shown.c_str(), done.frames, done.headerFrames);
    if (done.droppedBytes > 0)
        std::printf("; %d bytes of an unfinished last frame cut off", done.droppedBytes);
    std::printf(".\n");
    return 0;
}

const char* TypeName(int16_t type) { return type == kSoundFileAiff ? "AIFF" : "WAV"; }
const char* OrderName(int16_t little) { return little ? "little-endian" : "big-endian"; }

void PrintText(const AFileReport& r)
{
    if (r.error) {
        std::printf("%s: error %d: %s%s%s\n", Printable(r.path).c_str(), r.error, MessageOf(r.error),
                    r.problem.empty() ? "" : " ", r.problem.empty() ? "" : Printable("(" + r.problem + ")").c_str());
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
    std::printf("Sample bytes:     %lld\n", static_cast<long long>(r.sampleBytes));
    std::printf("SHA-256:          %s\n", r.sha256.c_str());
}

std::string BextJson(const AFileReport& r)
{
    if (!r.bext.present)
        return "null";
    return "{\"version\": " + std::to_string(r.bext.version) + ", \"description\": " + JsonString(r.bext.description)
           + ", \"originator\": " + JsonString(r.bext.originator) + ", \"originatorReference\": "
           + JsonString(r.bext.originatorReference) + ", \"originationDate\": " + JsonString(r.bext.originationDate)
           + ", \"originationTime\": " + JsonString(r.bext.originationTime)
           + ", \"timeReference\": " + std::to_string(r.bext.timeReference) + ", \"timeReferenceTime\": "
           + JsonString(r.referenceTime) + ", \"umid\": " + (r.bext.umidSet ? "true" : "false")
           + ", \"codingHistory\": " + JsonString(r.bext.codingHistory) + "}";
}

void PrintJson(const AFileReport& r, bool last)
{
    if (r.error) {
        std::printf("  {\"file\": %s, \"error\": %d, \"message\": %s%s%s}%s\n", JsonString(r.path).c_str(), r.error,
                    JsonString(MessageOf(r.error)).c_str(), r.problem.empty() ? "" : ", \"problem\": ",
                    r.problem.empty() ? "" : JsonString(r.problem).c_str(), last ? "" : ",");
        return;
    }
    std::printf("  {\"file\": %s, \"type\": \"%s\", \"typeFromContent\": %s, \"channels\": %d, \"bits\": %d, "
                "\"bytesPerSample\": %d, \"byteOrder\": \"%s\", \"sampleRate\": %d, \"tapeRate\": %d, "
                "\"startSample\": %u, \"startTime\": \"%s\", \"frames\": %d, \"endSample\": %u, "
                "\"endTime\": \"%s\", \"comment\": %s, \"bext\": %s, \"sampleBytes\": %lld, \"sha256\": \"%s\"}%s\n",
                JsonString(r.path).c_str(), TypeName(r.type), r.typeFromContent ? "true" : "false",
                r.format.channels, r.format.bits, r.format.bytesPerSample, OrderName(r.format.littleEndian),
                r.sampleRate, r.tapeRate, static_cast<uint32_t>(r.startSample), r.startTime.c_str(), r.frames,
                static_cast<uint32_t>(r.endSample), r.endTime.c_str(), JsonString(r.comment).c_str(),
                BextJson(r).c_str(), static_cast<long long>(r.sampleBytes), r.sha256.c_str(), last ? "" : ",");
}

} // namespace

int main(int argc, char** argv)
{
    bool json = false;
    bool bwf = false;
    bool repair = false;
    int32_t rate = 0;
    std::vector<std::string> paths;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (options && arg == "--") {
            options = false;
        } else if (options && arg == "--json") {
            json = true;
        } else if (options && arg == "--bwf") {
            bwf = true;
        } else if (options && arg == "--repair") {
            repair = true;
        } else if (options && arg == "--rate") {
            if (i + 1 >= argc) {
                std::fputs(kUsage, stderr);
                return 2;
            }
            std::string value = argv[++i];
            if (value == "44100")
                rate = 44100;
            else if (value == "48000")
                rate = 48000;
            else {
                std::fprintf(stderr, "zeva-fileinfo: the tape rate is 44100 or 48000, not %s\n",
                             Printable(value).c_str());
                return 2;
            }
        } else if (options && (arg == "--help" || arg == "-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "zeva-fileinfo: unknown option %s\n", Printable(arg).c_str());
            std::fputs(kUsage, stderr);
            return 2;
        } else {
            paths.push_back(arg);
        }
    }
    if (paths.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    if (repair) {
        if (json || rate || bwf) {
            std::fputs("zeva-fileinfo: --repair takes no other option\n", stderr);
            return 2;
        }
        int status = 0;
        for (const std::string& path : paths)
            status = std::max(status, RepairOne(path, Printable(path)));
        return status;
    }

    int status = 0;
    if (json)
        std::printf("[\n");
    for (size_t i = 0; i < paths.size(); ++i) {
        AFileReport report = Inspect(paths[i], rate, bwf);
        if (report.error)
            status = 1;
        if (json) {
            PrintJson(report, i + 1 == paths.size());
        } else {
            if (i > 0)
                std::printf("\n");
            PrintText(report);
        }
    }
    if (json)
        std::printf("]\n");
    return status;
}
