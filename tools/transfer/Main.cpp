// zeva-transfer: runs one transfer between sound files and the tape tracks of
// a machine on the card, headless, as Zeva Connect's main window would.

#include "connect/engine/TransferEngine.h"
#include "connect/files/SoundFile.h"
#include "connect/record/TransferReport.h"
#include "connect/record/SafeText.h"
#include "connect/record/TransferRun.h"
#include "connect/record/Verify.h"
#include "tools/common/CommandLine.h"
#include "tools/hints/CardHints.h"
#include "tools/transfer/CardLost.h"
#include "tools/transfer/Outputs.h"
#include "tools/transfer/Progress.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitInterrupted = 130;  // as a shell reports a program ended by Ctrl+C

// The signal that interrupted the run, 0 for none. The handler only sets it;
// the run notices it on its next poll, stops the transport and finishes the
// files. The handler is reset by its signal, so a second one ends the
// program at once. A lock-free atomic: the signal may arrive on any of the
// program's threads (the file thread, the card's callbacks), and the run
// reads it on its own.
std::atomic<int> gInterruptSignal { 0 };
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may only touch a lock-free atomic");

void OnInterrupt(int signal)
{
    gInterruptSignal.store(signal, std::memory_order_relaxed);
}

void CatchInterrupts()
{
    struct sigaction action { };
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    for (int signal : { SIGINT, SIGTERM }) ::sigaction(signal, &action, nullptr);
}

// Where the closing summary goes: standard output, or standard error when
// standard output carries JSON lines only (--progress json).
std::FILE* gSummary = stdout;

// Seconds of a steady clock, for the progress lines.
double SteadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Adds what the card lost from `from` to `now` to `into`.
void AddLostSince(ALostFrames& into, const ALostFrames& now, const ALostFrames& from)
{
    for (int pair = 0; pair < 4; ++pair) {
        into.input[pair] += now.input[pair] - from.input[pair];
        into.output[pair] += now.output[pair] - from.output[pair];
    }
}

// The frames lost on the devices of the plan's tracks (the input device of a
// track recorded, the output device of one played), each device once.
uint64_t LostOnRunDevices(const ATransferPlan& plan, const ALostFrames& lost)
{
    uint64_t total = 0;
    bool seen[2][4] = {};
    for (const ATransferTrack& t : plan.tracks) {
        const bool input = t.direction == kTrackFromTape;
        const int pair = t.track / 2;
        if (!seen[input][pair]) total += input ? lost.input[pair] : lost.output[pair];
        seen[input][pair] = true;
    }
    return total;
}

const char* kHelp
    = "Usage: zeva-transfer [OPTIONS] (--to TRACK=FILE | --from TRACK=FILE)...\n"
      "\n"
      "Moves audio between sound files and the tape tracks of the transfer machine, sample-exact,\n"
      "as Zeva Connect does: it arms the tracks, runs the transport (as master) or follows it (as\n"
      "slave), and finishes the files.\n"
      "\n"
      "Tracks:\n"
      "  --to TRACK=FILE     \"To ZEVA\": play FILE onto tape track TRACK (1-8). The file's own start\n"
      "                      time says where on the tape it goes.\n"
      "  --from TRACK=FILE   \"From ZEVA\": record tape track TRACK into FILE, created (a name ending\n"
      "                      in .aif or .aiff gives an AIFF file, any other a WAV file).\n"
      "                      TRACK may be a linked pair, 1+2, 3+4, 5+6 or 7+8, with one stereo file.\n"
      "                      With --into, --from TRACK alone names its file from the pattern.\n"
      "Transfer:\n"
      "  --start TIME        transfer start, a tape time HH:MM:SS.hh (default: the earliest start of\n"
      "                      the files played, to the sample)\n"
      "  --end TIME          transfer end (default: the latest end of the files played, to the sample)\n"
      "  --auto              Auto Transfer: the machines record exactly from Start to End; the run\n"
      "                      locates 8 s before the start and stops 8 s after the end\n"
      "  --rehearse          rehearse: the machines go through the transfer, nothing is recorded\n"
      "  --preroll SECONDS   tape run before the start (default 8 with --auto, else 2)\n"
      "  --postroll SECONDS  tape run after the end (default 8 with --auto, else 1)\n"
      "Files created:\n"
      "  --bits 16|24        sample size (default 24)\n"
      "  --type wav|aiff     file type (default: from the name)\n"
      "  --force             replace files that exist\n"
      "Broadcast Wave:\n"
      "  --bwf               WAV files recorded also carry a bext chunk whose time reference is their\n"
      "                      tape time (00:00:00.00 is 0), so DAWs place them there; WAV files played\n"
      "                      that have no Zeva Connect start time go to their bext time reference\n"
      "Names and reel details (in the files recorded: bext, LIST INFO and iXML in WAV files, NAME,\n"
      "AUTH and ANNO in AIFF files; any of them gives WAV files these chunks also without --bwf):\n"
      "  --name TRACK=NAME   the name of tape track TRACK (1-8); repeat for more tracks\n"
      "  --reel ID           the reel's (carrier's) ID\n"
      "  --title TEXT        what is on the reel\n"
      "  --organisation TEXT who holds it (the files' originator; default \"Zeva Connect\")\n"
      "  --operator TEXT     who makes the transfer\n"
      "  --source-machine TEXT  the machine the reel plays on: model and serial\n"
      "  --note TEXT         a note on the reel or the transfer\n"
      "  --country CC        ISO 3166 country code in the originator reference (default XX)\n"
      "  --organisation-code OOO  the organisation's code (3 letters or digits, e.g. its EBU facility\n"
      "                      code) in the originator reference (default: from --organisation)\n"
      "  --into FOLDER       record into FOLDER (made when missing): each --from TRACK without a file\n"
      "                      is named by the pattern, a relative FILE goes inside FOLDER too\n"
      "  --pattern PATTERN   the names --into makes (default {reel}_{track:02}_{name}, e.g.\n"
      "                      R042_03_Kick.wav): {reel}, {track} or {track:02}, {name}, {title},\n"
      "                      {machine}, {card}; a field without a value goes with its separator;\n"
      "                      '/' and '\\' in a value become '_', so a name never leaves FOLDER\n"
      "Card:\n"
      "  --rate 44100|48000  sample rate (default: the card's)\n"
      "  --machine N         transfer machine 1-16 (default 1)\n"
      "  --card N            card 1-5 (default 1)\n"
      "  --timeout SECONDS   give up when the whole run has taken this long, saying what it waited for\n"
      "                      (default: 120 s plus three times the tape the run covers)\n"
      "Record:\n"
      "  --report NAME       write NAME.json and NAME.txt: the reel and title first, what was\n"
      "                      transferred, any problem at the top, the reel details and track names,\n"
      "                      the host, the start and end time (UTC and local), the command line, the\n"
      "                      SHA-256 of each file's sample data and of the whole file, the frames\n"
      "                      the card lost per track; each file recorded gets FILE.sha256 beside it\n"
      "                      (check it with sha256sum -c in the file's folder)\n"
      "  --verify            after the transfer, play the range again and compare every sample of the\n"
      "                      tape with the files (only the bits a file carries); the first difference\n"
      "                      and the count are printed and reported, and any difference exits with 1\n"
      "  --verify-only       transfer nothing: compare the tape with the files as --verify does (--to\n"
      "                      files over --start/--end, or their whole length; --from files, which must\n"
      "                      exist, over their whole length)\n"
      "Progress:\n"
      "  --progress auto     the default: on a terminal one line rewritten about once a second (the\n"
      "                      tape time, the % of the range done, the time elapsed and remaining, the\n"
      "                      frames the card lost so far); into a file or a pipe such a line every\n"
      "                      10 s and one when the transfer or verify pass ends\n"
      "  --progress json     standard output carries one JSON object per line instead, about once a\n"
      "                      second and at the end of each pass: progress objects {\"type\":\"progress\",\n"
      "                      \"pass\":\"transfer\"|\"verify\", \"tapeTime\", \"sample\" (card position),\n"
      "                      \"percent\" (of the range), \"elapsedSeconds\", \"remainingSeconds\" (null\n"
      "                      until the tape rolls), \"lostFrames\" (null when not counted), \"rolling\",\n"
      "                      \"done\" (the pass's last line)} and step objects {\"type\":\"step\",\n"
      "                      \"text\"}; the closing summary goes to standard error\n"
      "  --quiet             no progress and no step lines (the summary and errors still show)\n"
      "Other:\n"
      "  --help              this text\n"
      "  --version           the program's version\n"
      "\n"
      "As master the program drives the machines; as slave (the card's role in the sync chain) it\n"
      "waits for the unit that runs the chain to roll, follows it, and ends when it stops.\n"
      "A failed run says why on standard error.\n"
      "Ctrl+C (SIGINT) or SIGTERM stops the transport, finishes the files and the report, and exits\n"
      "with 130.\n"
      "Exit status: 0 when done, 1 when it failed, 2 for a usage error, 130 when interrupted.\n";

bool ParseNumber(const char* text, long low, long high, long* out)
{
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high) return false;
    *out = v;
    return true;
}

bool ParseSeconds(const char* text, double* out)
{
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (errno != 0 || *end != '\0' || !(v >= 0) || v > 86400) return false;
    *out = v;
    return true;
}

// "3=take.wav" or "1+2=pair.aif" (for a recording also "3", named by the
// pattern of --into); raises AUsageError otherwise.
ATransferTrack ParseTrack(const std::string& text, int16_t direction)
{
    const auto eq = text.find('=');
    const bool named = direction == kTrackFromTape && eq == std::string::npos && !text.empty();
    if (!named && (eq == std::string::npos || eq == 0 || eq + 1 == text.size()))
        throw AUsageError { "a track is given as TRACK=FILE, not '" + text + "'" };
    const std::string spec = named ? text : text.substr(0, eq);
    ATransferTrack track;
    track.direction = direction;
    if (!named) track.path = text.substr(eq + 1);
    long first = 0, second = 0;
    const auto plus = spec.find('+');
    if (plus == std::string::npos) {
        if (!ParseNumber(spec.c_str(), 1, 8, &first))
            throw AUsageError { "tracks are numbered 1 to 8, not '" + spec + "'" };
        track.track = int16_t(first - 1);
        track.linked = false;
        return track;
    }
    if (!ParseNumber(spec.substr(0, plus).c_str(), 1, 8, &first)
        || !ParseNumber(spec.substr(plus + 1).c_str(), 1, 8, &second) || second != first + 1 || (first % 2) == 0)
        throw AUsageError { "a linked pair is 1+2, 3+4, 5+6 or 7+8, not '" + spec + "'" };
    track.track = int16_t(first - 1);
    track.linked = true;
    return track;
}

// A whole number from low to high, or AUsageError with problem.
long TakeNumber(const std::string& text, long low, long high, const std::string& problem)
{
    long n = 0;
    if (!ParseNumber(text.c_str(), low, high, &n)) throw AUsageError { problem };
    return n;
}

// One of the numbers allowed, or AUsageError with problem.
long TakeOneOf(const std::string& text, std::initializer_list<long> allowed, const std::string& problem)
{
    const long n = TakeNumber(text, *allowed.begin(), *(allowed.end() - 1), problem);
    if (std::find(allowed.begin(), allowed.end(), n) == allowed.end()) throw AUsageError { problem };
    return n;
}

// The files of --into: a recording without a file named by the pattern, a
// relative file name inside the folder. False with the problem (a usage error).
bool PlaceInFolder(ATransferPlan& plan, const std::string& folder, const std::string& pattern, std::string& problem)
{
    for (ATransferTrack& t : plan.tracks) {
        if (t.direction != kTrackFromTape) continue;
        if (folder.empty()) {
            if (!t.path.empty()) continue;
            problem = "--from " + std::to_string(t.track + 1) + " needs =FILE, or --into FOLDER to name it";
            return false;
        }
        if (!t.path.empty()) {
            if (t.path[0] != '/') t.path = folder + "/" + t.path;
            continue;
        }
        const std::string extension = plan.fileType == kSoundFileAiff ? ".aif" : ".wav";
        std::string name;
        if (!TakeFileName(pattern, TakeOfTrack(plan, t), t.linked ? 2 : 1, extension, name, problem)) return false;
        t.path = folder + "/" + name;
    }
    return true;
}

const char* DirectionName(int16_t d)
{
    return d == kTrackFromTape ? "From ZEVA" : "To ZEVA";
}

// The lines under a track's row that say what of it did not happen.
void PrintWhatHappened(const ATrackResult& r, const ATransferReport& report)
{
    const int32_t rate = report.rate;
    const auto at = [rate](int64_t position) { return FormatPosition(position, rate); };
    if (!report.placed) {
        std::fprintf(gSummary, "             %s\n",
            r.track.direction == kTrackFromTape
                ? "nothing recorded: no block could be placed on the tape's timeline"
                : "nothing played onto tape: no block could be placed on the tape's timeline");
        return;
    }
    if (r.leftAsItWas) std::fprintf(gSummary, "             nothing recorded: the file is left as it was\n");
    if (r.missedFrames > 0)
        std::fprintf(gSummary, "             %s %s to %s (%d samples) lay before the transfer started: %s\n",
            r.track.direction == kTrackFromTape ? "the range from" : "the file from", at(r.missedFrom).c_str(),
            at(int64_t(r.missedFrom) + r.missedFrames).c_str(), r.missedFrames,
            r.track.direction == kTrackFromTape ? "not recorded" : "not on tape");
    if (r.partOnTape)
        std::fprintf(gSummary, "             on tape: %s to %s (%d of %d samples)%s\n", at(r.tapeFrom).c_str(),
            at(r.tapeTo).c_str(), r.tapeTo - r.tapeFrom, r.endedEarly ? r.fileFrames : r.frames,
            report.cardGone && r.tapeTo - r.tapeFrom < r.frames
                ? "; the rest did not reach the tape before the card went away"
                : "");
    else if (report.cardGone && r.track.direction == kTrackFromTape && uint32_t(r.endSample) < report.rangeEnd)
        std::fprintf(gSummary, "             recorded up to %s, when the card went away\n", at(r.endSample).c_str());
    if (r.endedEarly)
        std::fprintf(gSummary, "             file ended early: %s to %s (%d of %d samples) not on tape\n",
            at(r.endSample).c_str(), at(int64_t(uint32_t(r.startSample)) + r.fileFrames).c_str(),
            r.fileFrames - r.frames, r.fileFrames);
    if (r.SizeChanged())
        std::fprintf(gSummary, "             the file changed while it played (%lld bytes, then %lld)\n",
            static_cast<long long>(r.sizeAtStart), static_cast<long long>(r.sizeAtEnd));
}

// What the report tells of how the run came about.
struct ARunOrigin {
    std::string commandLine;  // shell-quoted
    std::time_t started = 0;
};

// The report of the run; a problem it finds (a file that no longer reads
// back) fails the run too.
bool WriteReport(const std::string& base, const ATransferPlan& plan, const ATransferReport& report, int status,
    const std::vector<int64_t>& lost, const AVerifyResult& verify, const ARunOrigin& origin, bool transferred = true)
{
    AReportInput input;
    input.commandLine = origin.commandLine;
    input.started = origin.started;
    input.transferred = transferred;
    input.plan = &plan;
    input.run = &report;
    input.lost = lost;
    input.verify = verify;
    input.when = std::time(nullptr);
    std::string error;
    const bool written = WriteTransferReport(base, input, &error);
    if (!written) std::fprintf(stderr, "zeva-transfer: the report could not be written: %s\n", error.c_str());
    if (!ReportProblems(input).empty() && status == kExitDone) {
        std::fprintf(stderr, "zeva-transfer: the report found problems (see %s.txt).\n", ReportStem(base).c_str());
        return false;
    }
    return written;
}

}  // namespace

int main(int argc, char** argv)
{
    ATransferPlan plan;
    bool quiet = false;
    std::string reportBase;
    bool verifyAfter = false, verifyOnly = false;
    AToolCommandLine line("zeva-transfer", kHelp);
    for (const char* name : { "--to", "--from" }) {
        const int16_t direction = std::string(name) == "--to" ? kTrackToTape : kTrackFromTape;
        line.Value(
            name, [&plan, direction](const std::string& v) { plan.tracks.push_back(ParseTrack(v, direction)); },
            std::string(name) + " needs TRACK=FILE");
    }
    // Names and reel details.
    bool named[8] = {};
    line.Value(
        "--name",
        [&](const std::string& v) {
            const auto eq = v.find('=');
            long track = 0;
            if (eq == std::string::npos || eq + 1 == v.size() || !ParseNumber(v.substr(0, eq).c_str(), 1, 8, &track))
                throw AUsageError { "a name is given as TRACK=NAME with TRACK 1 to 8, not '" + v + "'" };
            if (named[track - 1]) throw AUsageError { "track " + std::to_string(track) + " is named twice" };
            named[track - 1] = true;
            plan.names[track - 1] = v.substr(eq + 1);
        },
        "--name needs TRACK=NAME");
    const struct {
        const char* option;
        std::string* into;
    } texts[] = {
        { "--reel", &plan.reel.reel },
        { "--title", &plan.reel.title },
        { "--organisation", &plan.reel.organisation },
        { "--operator", &plan.reel.operatorName },
        { "--source-machine", &plan.reel.sourceMachine },
        { "--note", &plan.reel.note },
    };
    for (const auto& text : texts) {
        const std::string option = text.option;
        std::string* into = text.into;
        line.Value(
            option,
            [option, into](const std::string& v) {
                if (v.empty()) throw AUsageError { option + " needs a text" };
                *into = v;
            },
            option + " needs a text");
    }
    line.Value(
        "--country",
        [&](const std::string& v) {
            if (v.size() != 2 || !std::isalpha(static_cast<unsigned char>(v[0]))
                || !std::isalpha(static_cast<unsigned char>(v[1])))
                throw AUsageError { "--country takes a two-letter country code (ISO 3166), not '" + v + "'" };
            plan.reel.country = v;
        },
        "--country needs a two-letter country code");
    line.Value(
        "--organisation-code",
        [&](const std::string& v) {
            if (v.size() != 3 || !std::all_of(v.begin(), v.end(), [](char c) {
                    return std::isalnum(static_cast<unsigned char>(c)) != 0;
                }))
                throw AUsageError { "--organisation-code takes three letters or digits, not '" + v + "'" };
            plan.reel.organisationCode = v;
        },
        "--organisation-code needs three letters or digits");
    std::string into, pattern;
    line.Value(
        "--into",
        [&](const std::string& v) {
            if (v.empty()) throw AUsageError { "--into needs a folder" };
            into = v;
            while (into.size() > 1 && into.back() == '/') into.pop_back();
        },
        "--into needs a folder");
    line.Value(
        "--pattern",
        [&](const std::string& v) {
            std::string problem;
            if (!CheckTakePattern(v, problem)) throw AUsageError { problem };
            pattern = v;
        },
        "--pattern needs a pattern such as {reel}_{track:02}_{name}");
    for (const char* name : { "--start", "--end" }) {
        const bool start = std::string(name) == "--start";
        line.Value(
            name,
            [&plan, name, start](const std::string& v) {
                ATapeTime t;
                if (!t.Parse(v.c_str()) || t.IsNoTime())
                    throw AUsageError { std::string(name) + " takes a tape time HH:MM:SS.hh, not '" + v + "'" };
                (start ? plan.start : plan.end) = t;
                (start ? plan.haveStart : plan.haveEnd) = true;
            },
            std::string(name) + " needs a tape time HH:MM:SS.hh");
    }
    line.Flag("--auto", plan.autoTransfer);
    line.Flag("--rehearse", plan.rehearse);
    line.Flag("--force", plan.overwrite);
    line.Flag("--bwf", plan.bwf);
    line.Flag("--quiet", quiet);
    bool jsonProgress = false;
    line.Value(
        "--progress",
        [&](const std::string& v) {
            if (v != "json" && v != "auto") throw AUsageError { "--progress takes json or auto, not '" + v + "'" };
            jsonProgress = v == "json";
        },
        "--progress takes json or auto");
    line.Flag("--verify", verifyAfter);
    line.Flag("--verify-only", verifyOnly);
    line.Value(
        "--report",
        [&](const std::string& v) {
            if (v.empty()) throw AUsageError { "--report needs a file name" };
            reportBase = v;
        },
        "--report needs a file name");
    const std::string bits = "--bits takes 16 or 24";
    line.Value(
        "--bits",
        [&](const std::string& v) {
            plan.bits = int16_t(TakeOneOf(v, { 16, 24 }, bits));
        },
        bits);
    line.Value(
        "--type",
        [&](const std::string& v) {
            if (v == "wav" || v == "WAV")
                plan.fileType = 0;
            else if (v == "aiff" || v == "AIFF" || v == "aif")
                plan.fileType = 1;
            else
                throw AUsageError { "--type takes wav or aiff, not '" + v + "'" };
        },
        "--type takes wav or aiff");
    const std::string rate = "--rate takes 44100 or 48000";
    line.Value(
        "--rate",
        [&](const std::string& v) {
            plan.rate = int32_t(TakeOneOf(v, { 44100, 48000 }, rate));
        },
        rate);
    line.Value(
        "--machine",
        [&](const std::string& v) { plan.machine = int16_t(TakeNumber(v, 1, 16, "--machine takes 1 to 16") - 1); },
        "--machine takes 1 to 16");
    line.Value(
        "--card", [&](const std::string& v) { plan.card = int16_t(TakeNumber(v, 1, 5, "--card takes 1 to 5") - 1); },
        "--card takes 1 to 5");
    for (const char* name : { "--preroll", "--postroll", "--timeout" }) {
        const std::string option = name;
        double& into = option == "--preroll" ? plan.preroll : option == "--postroll" ? plan.postroll : plan.timeout;
        line.Value(
            name,
            [&into, option](const std::string& v) {
                if (!ParseSeconds(v.c_str(), &into)) throw AUsageError { option + " takes a number of seconds" };
            },
            option + " takes a number of seconds");
    }
    if (const int status = line.Parse(argc, argv); status >= 0) return status;
    if (plan.tracks.empty()) return line.Usage("give at least one track with --to or --from");
    if ((verifyAfter || verifyOnly) && plan.rehearse)
        return line.Usage("a rehearsal records nothing on tape or in files: there is nothing to verify");
    if (verifyAfter && verifyOnly) return line.Usage("give --verify or --verify-only, not both");
    if (quiet && jsonProgress)
        return line.Usage("--quiet shows no progress: give --quiet or --progress json, not both");
    if (!pattern.empty() && into.empty()) return line.Usage("--pattern names the files of --into: give --into FOLDER");
    if (std::string problem; !PlaceInFolder(plan, into, pattern.empty() ? kDefaultTakePattern : pattern, problem))
        return line.Usage(problem);
    plan.program = std::string("zeva-transfer ") + ZEVA_VERSION;
    // Before anything moves: no output may land on another, nor on a file the run reads.
    if (const std::string clash = CollidingOutputs(plan, reportBase, verifyOnly); !clash.empty()) {
        std::fprintf(stderr, "zeva-transfer: %s\n", clash.c_str());
        return kExitFailed;
    }
    const bool recording = std::any_of(
        plan.tracks.begin(), plan.tracks.end(), [](const ATransferTrack& t) { return t.direction == kTrackFromTape; });
    if (!into.empty() && recording && !verifyOnly) {
        std::error_code failed;
        std::filesystem::create_directories(into, failed);
        if (failed) {
            std::fprintf(
                stderr, "zeva-transfer: the folder %s cannot be made: %s\n", into.c_str(), failed.message().c_str());
            return kExitFailed;
        }
    }
    CatchInterrupts();
    ARunOrigin origin;
    origin.commandLine = ShellCommandLine(std::vector<std::string>(argv, argv + argc));
    origin.started = std::time(nullptr);
    plan.interrupted = [] { return gInterruptSignal != 0; };

    // The frames the card lost while the streams ran, on the devices of the
    // tracks that took part: what others' devices lose is not this run's.
    bool counted = false, countFailed = false, streaming = false, verifying = false;
    ALostFrames atStart, whileRunning;
    const auto lostSoFar = [&]() -> std::optional<uint64_t> {
        // A verify pass's own losses show in its comparison.
        if (verifying || countFailed) return std::nullopt;
        ALostFrames now = whileRunning;
        if (streaming) {
            ALostFrames card;
            std::string why;
            if (!QueryLostFrames(plan.card, &card, &why)) return std::nullopt;
            AddLostSince(now, card, atStart);
        }
        return LostOnRunDevices(plan, now);
    };
    const AProgressStyle style = quiet ? AProgressStyle::kNone
        : jsonProgress                 ? AProgressStyle::kJson
        : ::isatty(STDOUT_FILENO)      ? AProgressStyle::kLine
                                       : AProgressStyle::kPlain;
    if (style == AProgressStyle::kJson) gSummary = stderr;
    AProgressMeter meter(style, stdout, lostSoFar);
    if (winsize terminal {}; style == AProgressStyle::kLine && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &terminal) == 0)
        meter.SetWidth(terminal.ws_col);
    plan.progress = [&meter](const std::string& line) { meter.Say(line); };
    plan.watch = [&meter](const ATransferProgress& where) { meter.Watch(where, SteadySeconds()); };

    if (verifyOnly) {
        AVerifyResult verify;
        ATransferReport described;
        verifying = true;
        meter.Begin("verify", SteadySeconds());
        VerifyOnly(TheTransferEngine(), plan, verify, described);
        meter.End(SteadySeconds());
        // Without a card the card's role reads as slave: the reason is that
        // no card runs.
        const bool noCard = !verify.completed && !CardAnswers();
        if (noCard && verify.error.rfind("the card is a slave", 0) == 0) verify.error = "no card is running";
        std::fprintf(gSummary, "%s\n", VerifySummary(verify, described.rate).c_str());
        if (noCard) std::fprintf(stderr, "zeva-transfer: %s\n", kNoCardHint);
        int status = verify.Passed() ? kExitDone : kExitFailed;
        if (!reportBase.empty() && !WriteReport(reportBase, plan, described, status, {}, verify, origin, false))
            status = kExitFailed;
        if (gInterruptSignal != 0) status = kExitInterrupted;
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(status);
    }
    plan.tapeState = QueryTapeState;
    plan.streams = [&](bool running) {
        ALostFrames now;
        std::string why;
        if (!QueryLostFrames(plan.card, &now, &why)) {
            countFailed = true;
            return;
        }
        streaming = running;
        if (running) {
            atStart = now;
            return;
        }
        AddLostSince(whileRunning, now, atStart);
        counted = true;
    };
    // The report vouches for what was played, read before the files close.
    plan.hashPlayed = !reportBase.empty();
    ATransferReport report;
    meter.Begin("transfer", SteadySeconds());
    const bool ok = RunTransfer(TheTransferEngine(), plan, report);
    meter.End(SteadySeconds());

    if (!report.tracks.empty()) {
        std::fprintf(gSummary, "%s at %d samples per second as %s, range %s to %s.\n",
            ok ? "Transfer done" : "Transfer failed", report.rate, report.master ? "master" : "slave",
            FormatPosition(report.rangeStart, report.rate).c_str(),
            FormatPosition(report.rangeEnd, report.rate).c_str());
        for (const ATrackResult& r : report.tracks) {
            const std::string name = r.track.linked
                ? std::to_string(r.track.track + 1) + "+" + std::to_string(r.track.track + 2)
                : std::to_string(r.track.track + 1);
            std::fprintf(gSummary, "  track %-4s %-9s %s\n", name.c_str(), DirectionName(r.track.direction),
                r.track.path.c_str());
            std::fprintf(gSummary, "             start %s (sample %d), end %s, %d samples, %d-bit %s%s\n",
                FormatPosition(r.startSample, report.rate).c_str(), r.startSample,
                FormatPosition(r.endSample, report.rate).c_str(), r.frames, r.bits, r.channels == 2 ? "stereo" : "mono",
                r.writeFailed ? ", NOT COMPLETE (file error)" : "");
            PrintWhatHappened(r, report);
        }
    }
    int status = ok ? kExitDone : kExitFailed;
    if (counted && !countFailed) {
        const uint64_t lost = LostOnRunDevices(plan, whileRunning);
        std::fprintf(gSummary, "Lost frames: %llu (counted by the card).\n", static_cast<unsigned long long>(lost));
        if (lost != 0 && ok) {
            std::fprintf(stderr, "zeva-transfer: the card lost %llu frames: some audio did not arrive in time.\n",
                static_cast<unsigned long long>(lost));
            status = kExitFailed;
        }
    }
    if (!ok) {
        std::fprintf(stderr, "zeva-transfer: %s\n", report.error.c_str());
        if (const std::string hint = CardHintAfter(report.error); !hint.empty())
            std::fprintf(stderr, "zeva-transfer: %s\n", hint.c_str());
    }
    if (ok && report.midiNotDone != 0)
        std::fprintf(stderr,
            "zeva-transfer: the card's MIDI Out never finished %u machine-control message(s); "
            "the machines may have missed them.\n",
            report.midiNotDone);
    // Counted before a verify pass adds its own.
    std::vector<int64_t> lostPerTrack;
    if (counted && !countFailed) lostPerTrack = LostFramesPerTrack(report, ALostFrames {}, whileRunning);
    AVerifyResult verify;
    if (verifyAfter) {
        // A file that ended early still has its first part on tape to compare.
        if (ok || report.onlyEndedEarly) {
            ATransferPlan atRate = plan;
            atRate.rate = report.rate;
            for (size_t i = 0; i < atRate.tracks.size() && i < report.tracks.size(); ++i)
                if (report.tracks[i].endedEarly) atRate.tracks[i].playedFrames = report.tracks[i].frames;
            atRate.streams = nullptr;  // the transfer's lost frames are counted already
            verifying = true;
            meter.Begin("verify", SteadySeconds());
            VerifyTracks(TheTransferEngine(), atRate, report.rangeStart, report.rangeEnd, verify);
            meter.End(SteadySeconds());
        } else {
            verify.ran = true;
            verify.error = "the transfer failed";
        }
        std::fprintf(gSummary, "%s\n", VerifySummary(verify, report.rate).c_str());
        if (!verify.Passed()) status = kExitFailed;
    }
    if (!reportBase.empty() && !WriteReport(reportBase, plan, report, status, lostPerTrack, verify, origin))
        status = kExitFailed;
    if (gInterruptSignal != 0) status = kExitInterrupted;
    // Everything is finished and closed by now: the files are complete and the
    // engine's devices are closed. The program ends here without running the
    // exit-time destructors of the card's client libraries, which may still
    // have threads waiting on their own objects.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
