// zevacard: the virtual card set's daemon and the tool that drives it.
//
// Exit codes: 0 done; 1 the card refused or failed; 2 the command line is
// wrong; 3 no card is running.
#include "emulator/common/CardLink.h"
#include "emulator/common/RuntimeDir.h"
#include "emulator/daemon/CardDaemon.h"
#include "emulator/daemon/TapeFiles.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace zevacard;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoCard = 3;

struct AUsage {
    const char* name;
    const char* synopsis;
    const char* text;
};

const AUsage kCommands[] = {
    { "start", "start [--cards N] [--machines N] [--role master|slave] [--id N] [--rate 44100|48000]\n"
               "               [--speed X] [--data DIR] [--threaded] [--fault NAME[=VALUE]]... [--foreground]",
        "Starts a card set and returns when it is ready (exit 0) or has failed (exit 1, with the reason).\n"
        "  --cards N       cards in the set, 1-5 (default 1)\n"
        "  --machines N    tape machines on the chain, 1-16 (default 4)\n"
        "  --role R        master (default) or slave: as slave this tool is the unit running the chain\n"
        "  --id N          the card's position in the chain as a slave, 1-126 (default 1)\n"
        "  --rate R        44100 or 48000 (default 48000)\n"
        "  --speed X       clock speed factor, 0.01-64 (default 1)\n"
        "  --data DIR      folder of the tapes (default ~/.local/share/zevacard); recordings survive restarts\n"
        "  --threaded      start with the tapes threaded\n"
        "  --fault F       switch a fault on from the start (see `zevacard fault --help`)\n"
        "  --foreground    run the daemon in this process (logs to standard error)\n"
        "The card's socket lives in $ZEVACARD_RUNTIME_DIR, else $XDG_RUNTIME_DIR/zevacard, else\n"
        "/tmp/zevacard-<uid> (a private folder; the daemon's log is card.log there)." },
    { "stop", "stop", "Stops the card set and waits until it has written its tapes and ended." },
    { "status", "status [--json]", "Shows the card set's state: role, rate, transport, tape position, streams." },
    { "transport", "transport play|stop|ff|rewind|record|record-exit|thread",
        "Acts as the other unit of the chain: transport commands to the machines.\n"
        "  play, stop, ff (fast forward), rewind, record (record strobe on the record-ready tracks),\n"
        "  record-exit (leave record, keep playing), thread (thread the tape; takes a second)." },
    { "play", "play", "Same as `transport play`." },
    { "rewind", "rewind", "Same as `transport rewind`." },
    { "ff", "ff", "Same as `transport ff` (fast forward)." },
    { "record", "record", "Same as `transport record`." },
    { "locate", "locate TIME | locate --sample N",
        "Winds the chain to a tape time (HH:MM:SS.hh, e.g. 00:01:30.00, or -00:01:00.00 before tape\n"
        "zero) or card sample position and stops there exactly." },
    { "role", "role master|slave [--id N] | role forced on|off",
        "Changes the card's role in the chain (as slave, at chain position N), or forces it master." },
    { "load", "load FILE --machine M --track T [--at TIME | --sample N]",
        "Puts a WAV or AIFF file onto tape: channel 1 on track T, channel 2 on T+1, ...,\n"
        "from the tape time given (default 00:00:00.00). 16-bit files get a zero low byte." },
    { "dump", "dump FILE --machine M --tracks T[-U] (--from TIME|--sample N) (--to TIME|--length SECONDS|--frames N)\n"
              "               [--bits 16|24] [--force]",
        "Writes tape tracks into a WAV file at the card's rate (24-bit unless --bits 16), one channel\n"
        "per track. An existing file is replaced only with --force." },
    { "messages", "messages [--from SEQUENCE]",
        "Lists the machine-control messages the chain received, decoded, with their bytes." },
    { "lost", "lost", "Counts the frames lost per wave device (blocks that were not there in time)." },
    { "fault", "fault NAME[=VALUE]", "Switches a fault on or off for tests." },
    { "midi", "midi HEX...", "Sends bytes to the program's MIDI In of card 1 (e.g. `midi F0 7F 7F 06 01 F7`);\n"
                             "--card N chooses another card." },
};

void PrintOverview(FILE* out)
{
    std::fprintf(out,
        "zevacard: the virtual card set (card, tape machines) and the tool that drives it.\n\n"
        "Usage: zevacard COMMAND [OPTIONS]    (zevacard COMMAND --help for one command)\n\n");
    for (const AUsage& usage : kCommands)
        std::fprintf(out, "  zevacard %s\n", usage.synopsis);
    std::fprintf(out, "\nExit codes: 0 done, 1 refused or failed, 2 wrong command line, 3 no card running.\n");
}

bool PrintCommandHelp(const std::string& command)
{
    for (const AUsage& usage : kCommands) {
        if (command == usage.name) {
            std::printf("Usage: zevacard %s\n\n%s\n", usage.synopsis, usage.text);
            if (command == "fault")
                std::printf("\n%s\n", FaultHelp().c_str());
            return true;
        }
    }
    return false;
}

int Usage(const std::string& command, const std::string& problem)
{
    std::fprintf(stderr, "zevacard %s: %s\n", command.c_str(), problem.c_str());
    for (const AUsage& usage : kCommands)
        if (command == usage.name)
            std::fprintf(stderr, "Usage: zevacard %s\n", usage.synopsis);
    return kExitUsage;
}

bool ParseUnsigned(const std::string& text, uint64_t max, uint64_t& out)
{
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (errno || *end || value > max)
        return false;
    out = value;
    return true;
}

// HH:MM:SS.hh (hours 0-99, hundredths optional) into a card sample position.
// A leading minus sign is a time before tape zero, as FormatTapeTime writes
// it: the tape starts 5,760,000 samples (two minutes at 48 kHz) before it.
bool ParseTapeTime(const std::string& text, uint32_t rate, uint32_t& position)
{
    const bool negative = !text.empty() && text[0] == '-';
    const std::string digits = negative ? text.substr(1) : text;
    unsigned h = 0, m = 0, s = 0, hh = 0;
    char tail = 0;
    int fields = std::sscanf(digits.c_str(), "%2u:%2u:%2u.%2u%c", &h, &m, &s, &hh, &tail);
    if (fields != 4) {
        hh = 0;
        fields = std::sscanf(digits.c_str(), "%2u:%2u:%2u%c", &h, &m, &s, &tail);
        if (fields != 3)
            return false;
    }
    if (digits.find_first_of("-+ ") != std::string::npos || m > 59 || s > 59 || hh > 99)
        return false;
    const uint64_t hundredths = ((uint64_t(h) * 60 + m) * 60 + s) * 100 + hh;
    const uint64_t distance = hundredths * rate / 100;
    if (negative ? distance > 5760000ull : 5760000ull + distance > 0xFFFFFFFFull)
        return false;
    position = uint32_t(negative ? 5760000ull - distance : 5760000ull + distance);
    return true;
}

std::string FormatTapeTime(uint32_t position, uint32_t rate)
{
    if (rate == 0)
        return "--:--:--.--";
    const bool negative = position < 5760000u;
    const uint64_t distance = negative ? 5760000u - position : position - 5760000u;
    const uint64_t hundredths = distance * 100 / rate;
    char text[32];
    std::snprintf(text, sizeof text, "%s%02llu:%02llu:%02llu.%02llu", negative ? "-" : "",
        (unsigned long long)(hundredths / 360000), (unsigned long long)(hundredths / 6000 % 60),
        (unsigned long long)(hundredths / 100 % 60), (unsigned long long)(hundredths % 100));
    return text;
}

// Options of a command: --name value pairs and flags, plus positionals.
struct AArguments {
    std::vector<std::string> positional;
    std::multimap<std::string, std::string> options;
    std::vector<std::string> flags;
    bool help = false;

    bool Has(const std::string& flag) const
    {
        for (const auto& f : flags)
            if (f == flag)
                return true;
        return options.count(flag) > 0;
    }
    const std::string* Get(const std::string& name) const
    {
        auto it = options.find(name);
        return it == options.end() ? nullptr : &it->second;
    }
};

bool SplitArguments(int argc, char** argv, int first, const std::vector<std::string>& valued,
    const std::vector<std::string>& switches, AArguments& out, std::string& problem)
{
    for (int i = first; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            out.help = true;
            continue;
        }
        if (argument.size() > 2 && argument.compare(0, 2, "--") == 0) {
            bool known = false;
            for (const auto& name : valued) {
                if (argument == name) {
                    if (i + 1 >= argc) {
                        problem = argument + " needs a value.";
                        return false;
                    }
                    out.options.emplace(name, argv[++i]);
                    known = true;
                }
            }
            for (const auto& name : switches)
                if (argument == name) {
                    out.flags.push_back(name);
                    known = true;
                }
            if (!known) {
                problem = "unknown option " + argument + ".";
                return false;
            }
            continue;
        }
        out.positional.push_back(argument);
    }
    return true;
}

int NoCard(const std::string& why)
{
    // A card that runs but serves as many programs as it can is no missing card.
    if (why.rfind("The card is busy", 0) == 0) {
        std::fprintf(stderr, "zevacard: %s\n", why.c_str());
        return kExitFailed;
    }
    // The link's own sentence already says that no card runs, and why.
    const std::string prefix = "No card is running ";
    if (why.rfind(prefix, 0) == 0) {
        std::fprintf(stderr, "zevacard: no card is running %s\n", why.c_str() + prefix.size());
        return kExitNoCard;
    }
    std::string reason = why;
    while (!reason.empty() && reason.back() == '.')
        reason.pop_back();
    std::fprintf(stderr, "zevacard: no card is running (%s).\n", reason.c_str());
    return kExitNoCard;
}

int Refused(const std::string& what, int32_t status, const std::string& why)
{
    if (status == kStatusNoDevice && (why.find("No card") == 0 || why.find("The card") == 0))
        return NoCard(why);
    std::fprintf(stderr, "zevacard: %s: %s\n", what.c_str(), why.c_str());
    return kExitFailed;
}

bool Connect(ACardLink& link, std::string& why)
{
    return link.Connect(&why);
}

bool FetchStatus(ACardLink& link, AStatusReply& status, std::string& why)
{
    std::vector<uint8_t> reply;
    if (link.Request(kRequestStatus, nullptr, 0, &reply, &why) != kStatusOk || reply.size() != sizeof status) {
        if (why.empty())
            why = "the card's status reply has the wrong size";
        return false;
    }
    std::memcpy(&status, reply.data(), sizeof status);
    return true;
}

// Connects and reads the card's status, which the commands that need the rate
// or the machine count start with. Returns kExitOk, or the exit code of a
// failure it has already reported under the command's name.
int ConnectWithStatus(const char* command, ACardLink& link, AStatusReply& status, std::string& why)
{
    if (!Connect(link, why))
        return NoCard(why);
    if (!FetchStatus(link, status, why))
        return Refused(command, kStatusFailed, why);
    return kExitOk;
}

// ---- start / stop ---------------------------------------------------------

int CommandStart(int argc, char** argv)
{
    AArguments args;
    std::string problem;
    if (!SplitArguments(argc, argv, 2, { "--cards", "--machines", "--role", "--id", "--rate", "--speed", "--data", "--fault" },
            { "--threaded", "--foreground" }, args, problem))
        return Usage("start", problem);
    if (args.help) {
        PrintCommandHelp("start");
        return kExitOk;
    }
    if (!args.positional.empty())
        return Usage("start", "unexpected argument " + args.positional[0] + ".");
    ADaemonConfig config;
    uint64_t value = 0;
    if (const auto* v = args.Get("--cards")) {
        if (!ParseUnsigned(*v, 5, value) || value < 1)
            return Usage("start", "--cards takes 1-5.");
        config.card.cards = uint32_t(value);
    }
    if (const auto* v = args.Get("--machines")) {
        if (!ParseUnsigned(*v, 16, value) || value < 1)
            return Usage("start", "--machines takes 1-16.");
        config.card.machines = uint32_t(value);
    }
    if (const auto* v = args.Get("--role")) {
        if (*v == "master")
            config.card.role = ACardRole::Master;
        else if (*v == "slave")
            config.card.role = ACardRole::Slave;
        else
            return Usage("start", "--role takes master or slave.");
    }
    if (const auto* v = args.Get("--id")) {
        if (!ParseUnsigned(*v, 126, value) || value < 1)
            return Usage("start", "--id takes 1-126.");
        config.card.slaveId = uint16_t(value);
    }
    if (const auto* v = args.Get("--rate")) {
        if (*v != "44100" && *v != "48000")
            return Usage("start", "--rate takes 44100 or 48000.");
        config.card.rate = uint32_t(std::stoul(*v));
    }
    if (const auto* v = args.Get("--speed")) {
        char* end = nullptr;
        const double speed = std::strtod(v->c_str(), &end);
        if (*end || !std::isfinite(speed) || speed < 0.01 || speed > 64)
            return Usage("start", "--speed takes a factor from 0.01 to 64.");
        config.speed = speed;
    }
    if (const auto* v = args.Get("--data")) {
        config.card.dataFolder = *v;
    } else {
        const char* xdg = std::getenv("XDG_DATA_HOME");
        const char* home = std::getenv("HOME");
        if (xdg && *xdg)
            config.card.dataFolder = std::string(xdg) + "/zevacard";
        else if (home && *home)
            config.card.dataFolder = std::string(home) + "/.local/share/zevacard";
        else
            return Usage("start", "no --data folder given and no home folder known.");
    }
    for (auto range = args.options.equal_range("--fault"); range.first != range.second; ++range.first) {
        AFaultRequest fault;
        if (!ParseFault(range.first->second, fault, problem))
            return Usage("start", problem);
        config.faults.push_back(fault);
    }
    config.threaded = args.Has("--threaded");
    const std::string runtimeDir = CardRuntimeDir();

    if (args.Has("--foreground")) {
        // Readiness on standard output, logs on standard error.
        std::fflush(stdout);
        return RunDaemon(config, runtimeDir, 1);
    }

    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "zevacard start: cannot make a pipe: %s\n", std::strerror(errno));
        return kExitFailed;
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        std::fprintf(stderr, "zevacard start: cannot start the daemon: %s\n", std::strerror(errno));
        return kExitFailed;
    }
    if (child == 0) {
        close(ready[0]);
        setsid();
        // The daemon must not hold the caller's terminal or output pipes:
        // its log goes to card.log in the runtime folder.
        std::string error;
        int log = -1;
        if (PrepareRuntimeDir(runtimeDir, error))
            log = open((runtimeDir + "/card.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
        const int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
        dup2(devnull, 0);
        dup2(log >= 0 ? log : devnull, 1);
        dup2(log >= 0 ? log : devnull, 2);
        _exit(RunDaemon(config, runtimeDir, ready[1]));
    }
    close(ready[1]);
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (answer.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        pollfd waiting { ready[0], POLLIN, 0 };
        if (poll(&waiting, 1, int(left)) <= 0)
            continue;
        char buffer[512];
        const ssize_t got = read(ready[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        answer.append(buffer, size_t(got));
    }
    close(ready[0]);
    if (answer.rfind("ready", 0) == 0) {
        std::printf("Card set started: %u card%s, %u machine%s, %s, %u Hz, speed %g (pid %d, %s).\n",
            config.card.cards, config.card.cards == 1 ? "" : "s", config.card.machines,
            config.card.machines == 1 ? "" : "s",
            config.card.role == ACardRole::Master ? "master" : "slave", config.card.rate, config.speed, int(child),
            runtimeDir.c_str());
        return kExitOk;
    }
    if (answer.empty()) {
        kill(child, SIGTERM);
        std::fprintf(stderr, "zevacard start: the card did not report ready within 15 s (see %s/card.log).\n",
            runtimeDir.c_str());
        return kExitFailed;
    }
    if (answer.back() == '\n')
        answer.pop_back();
    std::fprintf(stderr, "zevacard start: %s\n", answer.rfind("error: ", 0) == 0 ? answer.c_str() + 7 : answer.c_str());
    return kExitFailed;
}

int CommandStop()
{
    ACardLink link;
    std::string why;
    if (!Connect(link, why))
        return NoCard(why);
    AStatusReply status {};
    const bool known = FetchStatus(link, status, why);
    const int32_t result = link.Request(kRequestShutdown, nullptr, 0, nullptr, &why);
    if (result != kStatusOk)
        return Refused("stop", result, why);
    link.Disconnect();
    // The daemon writes its tapes and lets go of its lock file last: once we
    // can take the lock, the card has ended.
    const std::string lockPath = CardRuntimeDir() + "/card.lock";
    const int lock = open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (known && (lock >= 0 ? flock(lock, LOCK_SH | LOCK_NB) != 0 : kill(pid_t(status.daemonPid), 0) == 0)) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "zevacard stop: the card (pid %u) did not end within 20 s.\n", status.daemonPid);
            if (lock >= 0)
                close(lock);
            return kExitFailed;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (lock >= 0)
        close(lock);
    std::printf("Card set stopped.\n");
    return kExitOk;
}

// ---- status ----------------------------------------------------------------

std::string Bitmap(uint16_t tracks)
{
    // Record-ready bitmap of the MMC message: r0 bits 5-6 are tracks 1-2,
    // r1 bits 0-6 are tracks 3-9; shown as the machine's 8 tracks.
    std::string text;
    const uint8_t r0 = tracks & 0xFF, r1 = tracks >> 8;
    for (int track = 0; track < 8; ++track) {
        const bool on = track < 2 ? (r0 >> (5 + track)) & 1 : (r1 >> (track - 2)) & 1;
        text += on ? char('1' + track) : '-';
    }
    return text;
}

int CommandStatus(const AArguments& args)
{
    ACardLink link;
    std::string why;
    AStatusReply s {};
    if (const int code = ConnectWithStatus("status", link, s, why); code != kExitOk)
        return code;
    uint64_t lostTotal = 0;
    {
        std::vector<uint8_t> reply;
        ALostReply lost {};
        if (link.Request(kRequestLost, nullptr, 0, &reply, &why) == kStatusOk && reply.size() == sizeof lost) {
            std::memcpy(&lost, reply.data(), sizeof lost);
            for (uint32_t frames : lost.lost)
                lostTotal += frames;
        }
    }
    const bool json = args.Has("--json");
    const std::string initial = s.initialSampleCount == 0xFFFFFFFFu ? "-1" : std::to_string(s.initialSampleCount);
    if (json) {
        std::printf("{\"running\": true, \"pid\": %u, \"generation\": \"%016llx\", \"cards\": %u, \"machines\": %u, "
                    "\"role\": \"%s\", \"forcedMaster\": %s, \"id\": %u, \"rate\": %u, \"speed\": %g, "
                    "\"clockMode\": %u, \"transport\": %d, \"transportName\": \"%s\", \"position\": %u, "
                    "\"tapeTime\": \"%s\", \"threaded\": %s, \"initialSampleCount\": %s, \"recording\": %s, "
                    "\"rehearse\": %s, \"autoTransfer\": %s, \"transferIn\": %u, \"transferOut\": %u, "
                    "\"selectedMachine\": %u, \"interrupts\": %s, \"recentBuffer\": %u, \"mtc\": %s, "
                    "\"messages\": %u, \"clients\": %u, \"openDevices\": %u, \"lostFrames\": %llu, \"recordReady\": [",
            s.daemonPid, (unsigned long long)s.generation, s.cards, s.machines, s.master ? "master" : "slave",
            s.forcedMaster ? "true" : "false", s.id, s.rate, s.speed, s.clockMode, s.transportMode,
            TransportModeName(s.transportMode), s.position, FormatTapeTime(s.position, s.rate).c_str(),
            s.threaded ? "true" : "false", initial.c_str(), s.recording ? "true" : "false",
            s.rehearse ? "true" : "false", s.autoTransfer ? "true" : "false", s.transferIn, s.transferOut,
            s.selectedMachine + 1u, s.interrupts ? "true" : "false", s.recentBuffer, s.mtc ? "true" : "false",
            s.messages, s.clients, unsigned(__builtin_popcount(s.openDevices)), (unsigned long long)lostTotal);
        for (uint32_t m = 0; m < s.machines && m < kMaxMachines; ++m)
            std::printf("%s\"%s\"", m ? ", " : "", Bitmap(s.recordReady[m]).c_str());
        std::printf("], \"tapeEnd\": %u, \"diskFull\": %s, \"diskFullCount\": %u, \"diskFullPosition\": %u}\n",
            s.tapeEnd, s.diskFull ? "true" : "false", s.diskFullCount, s.diskFullPosition);
        return kExitOk;
    }
    std::printf("Card set:    %u card%s, %u machine%s, %s%s (id %u), %u Hz, speed %g, %s clock\n", s.cards,
        s.cards == 1 ? "" : "s", s.machines, s.machines == 1 ? "" : "s", s.master ? "master" : "slave",
        s.forcedMaster ? ", forced master" : "", s.id, s.rate, s.speed, s.clockMode ? "internal" : "external");
    std::printf("Transport:   %s%s%s\n", TransportModeName(s.transportMode), s.recording ? ", recording" : "",
        s.rehearse ? " (rehearse)" : "");
    std::printf("Tape:        %s (sample %u), %s\n", FormatTapeTime(s.position, s.rate).c_str(), s.position,
        s.threaded ? "threaded" : "not threaded");
    if (s.diskFullCount != 0)
        std::printf("Tapes' disk: %s; %u write%s found no room, the last at %s (sample %u)\n",
            s.diskFull ? "FULL" : "room again", s.diskFullCount, s.diskFullCount == 1 ? "" : "s",
            FormatTapeTime(s.diskFullPosition, s.rate).c_str(), s.diskFullPosition);
    std::printf("Transfer:    machine %u", s.selectedMachine + 1u);
    if (s.autoTransfer)
        std::printf(", auto transfer %s - %s", FormatTapeTime(s.transferIn, s.rate).c_str(),
            FormatTapeTime(s.transferOut, s.rate).c_str());
    std::printf("\nRecord ready:");
    for (uint32_t m = 0; m < s.machines && m < kMaxMachines; ++m)
        std::printf(" %u:%s", m + 1, Bitmap(s.recordReady[m]).c_str());
    std::printf("\nStreams:     initial sample count %s, %u device%s open, %llu lost frame%s, kernel walk %s (offset %u)\n",
        initial.c_str(), unsigned(__builtin_popcount(s.openDevices)), __builtin_popcount(s.openDevices) == 1 ? "" : "s",
        (unsigned long long)lostTotal, lostTotal == 1 ? "" : "s", s.interrupts ? "running" : "stopped", s.recentBuffer);
    std::printf("Clients:     %u connected; %u machine-control message%s received; pid %u\n", s.clients, s.messages,
        s.messages == 1 ? "" : "s", s.daemonPid);
    return kExitOk;
}

// ---- the other unit ---------------------------------------------------------

int SendTransport(uint16_t command, uint32_t position, const char* done)
{
    ACardLink link;
    std::string why;
    if (!Connect(link, why))
        return NoCard(why);
    ATransportRequest request { command, 0, position };
    const int32_t status = link.Request(kRequestTransport, &request, sizeof request, nullptr, &why);
    if (status != kStatusOk)
        return Refused("transport", status, why);
    std::printf("%s\n", done);
    return kExitOk;
}

int CommandTransport(const std::string& name)
{
    static const std::map<std::string, std::pair<uint16_t, const char*>> commands = {
        { "play", { kTransportPlay, "Play." } },
        { "stop", { kTransportStop, "Stop." } },
        { "ff", { kTransportFastForward, "Fast forward." } },
        { "fast-forward", { kTransportFastForward, "Fast forward." } },
        { "rewind", { kTransportRewind, "Rewind." } },
        { "record", { kTransportRecord, "Record." } },
        { "record-exit", { kTransportRecordExit, "Record exit." } },
        { "thread", { kTransportThread, "Threading the tape." } },
    };
    auto it = commands.find(name);
    if (it == commands.end())
        return Usage("transport", "unknown transport command \"" + name + "\".");
    return SendTransport(it->second.first, 0, it->second.second);
}

uint32_t CardRate(ACardLink& link)
{
    const ACardSharedHeader* shared = link.Shared();
    return shared ? shared->registers.sampleRate.load() : 48000;
}

int CommandLocate(const AArguments& args)
{
    ACardLink link;
    std::string why;
    if (!Connect(link, why))
        return NoCard(why);
    const uint32_t rate = CardRate(link);
    uint32_t position = 0;
    if (const auto* sample = args.Get("--sample")) {
        uint64_t value;
        if (!ParseUnsigned(*sample, 0xFFFFFFFFu, value))
            return Usage("locate", "--sample takes a card sample position.");
        position = uint32_t(value);
    } else if (args.positional.size() == 1) {
        if (!ParseTapeTime(args.positional[0], rate, position))
            return Usage("locate", "\"" + args.positional[0] + "\" is not a tape time (HH:MM:SS.hh).");
    } else {
        return Usage("locate", "give one tape time or --sample N.");
    }
    ATransportRequest request { kTransportLocate, 0, position };
    const int32_t status = link.Request(kRequestTransport, &request, sizeof request, nullptr, &why);
    if (status != kStatusOk)
        return Refused("locate", status, why);
    std::printf("Locating to %s (sample %u).\n", FormatTapeTime(position, rate).c_str(), position);
    return kExitOk;
}

int CommandRole(const AArguments& args)
{
    ARoleRequest request {};
    if (args.positional.empty())
        return Usage("role", "give master, slave or forced on|off.");
    const std::string& what = args.positional[0];
    if (what == "master" || what == "slave") {
        if (args.positional.size() != 1)
            return Usage("role", "unexpected argument.");
        request.setMaster = 1;
        request.master = what == "master";
        if (const auto* id = args.Get("--id")) {
            uint64_t value;
            if (!ParseUnsigned(*id, 126, value) || value < 1)
                return Usage("role", "--id takes 1-126.");
            request.setId = 1;
            request.id = uint16_t(value);
        }
    } else if (what == "forced") {
        if (args.positional.size() != 2 || (args.positional[1] != "on" && args.positional[1] != "off"))
            return Usage("role", "role forced takes on or off.");
        request.setForced = 1;
        request.forced = args.positional[1] == "on";
    } else {
        return Usage("role", "unknown role \"" + what + "\".");
    }
    ACardLink link;
    std::string why;
    if (!Connect(link, why))
        return NoCard(why);
    const int32_t status = link.Request(kRequestRole, &request, sizeof request, nullptr, &why);
    if (status != kStatusOk)
        return Refused("role", status, why);
    std::printf("Role changed.\n");
    return kExitOk;
}

// ---- tape files ----------------------------------------------------------------

bool ParseMachine(const AArguments& args, uint32_t machines, uint32_t& machine, std::string& problem)
{
    const auto* v = args.Get("--machine");
    uint64_t value;
    if (!v || !ParseUnsigned(*v, 16, value) || value < 1 || value > machines) {
        problem = "--machine takes 1-" + std::to_string(machines) + ".";
        return false;
    }
    machine = uint32_t(value - 1);
    return true;
}

bool ParsePosition(const AArguments& args, const char* timeOption, const char* sampleOption, uint32_t rate,
    uint32_t fallback, uint32_t& position, std::string& problem)
{
    position = fallback;
    if (const auto* v = args.Get(sampleOption)) {
        uint64_t value;
        if (!ParseUnsigned(*v, 0xFFFFFFFFu, value)) {
            problem = std::string(sampleOption) + " takes a card sample position.";
            return false;
        }
        position = uint32_t(value);
    } else if (const auto* t = args.Get(timeOption)) {
        if (!ParseTapeTime(*t, rate, position)) {
            problem = "\"" + *t + "\" is not a tape time (HH:MM:SS.hh).";
            return false;
        }
    }
    return true;
}

int CommandLoad(const AArguments& args)
{
    if (args.positional.size() != 1)
        return Usage("load", "give one sound file.");
    ACardLink link;
    std::string why;
    AStatusReply s {};
    if (const int code = ConnectWithStatus("load", link, s, why); code != kExitOk)
        return code;
    ATapeFileRequest request;
    request.path = args.positional[0];
    std::string problem;
    if (!ParseMachine(args, s.machines, request.machine, problem))
        return Usage("load", problem);
    uint64_t track;
    const auto* t = args.Get("--track");
    if (!t || !ParseUnsigned(*t, 8, track) || track < 1)
        return Usage("load", "--track takes 1-8.");
    request.firstTrack = uint32_t(track - 1);
    if (!ParsePosition(args, "--at", "--sample", s.rate, 5760000u, request.position, problem))
        return Usage("load", problem);
    uint64_t loaded = 0;
    if (!LoadTapeFile(link, request, s.rate, loaded, why))
        return Refused("load", kStatusFailed, why);
    std::printf("Loaded %llu frames of %s onto machine %u from track %u at %s (sample %u).\n",
        (unsigned long long)loaded, request.path.c_str(), request.machine + 1, request.firstTrack + 1,
        FormatTapeTime(request.position, s.rate).c_str(), request.position);
    return kExitOk;
}

int CommandDump(const AArguments& args)
{
    if (args.positional.size() != 1)
        return Usage("dump", "give one output file.");
    ACardLink link;
    std::string why;
    AStatusReply s {};
    if (const int code = ConnectWithStatus("dump", link, s, why); code != kExitOk)
        return code;
    ATapeFileRequest request;
    request.path = args.positional[0];
    std::string problem;
    if (!ParseMachine(args, s.machines, request.machine, problem))
        return Usage("dump", problem);
    const auto* tracks = args.Get("--tracks");
    unsigned first = 0, last = 0;
    char tail = 0;
    if (!tracks)
        return Usage("dump", "--tracks takes T or T-U (1-8).");
    const int fields = std::sscanf(tracks->c_str(), "%u-%u%c", &first, &last, &tail);
    if (fields == 1)
        last = first;
    if ((fields != 1 && fields != 2) || first < 1 || last < first || last > 8)
        return Usage("dump", "--tracks takes T or T-U (1-8).");
    request.firstTrack = first - 1;
    request.trackCount = last - first + 1;
    if (!args.Get("--from") && !args.Get("--sample"))
        return Usage("dump", "give where to start: --from TIME or --sample N.");
    if (!ParsePosition(args, "--from", "--sample", s.rate, 5760000u, request.position, problem))
        return Usage("dump", problem);
    uint64_t frames = 0;
    if (const auto* to = args.Get("--to")) {
        uint32_t end;
        if (!ParseTapeTime(*to, s.rate, end) || end <= request.position)
            return Usage("dump", "--to takes a tape time after the start.");
        frames = end - request.position;
    } else if (const auto* length = args.Get("--length")) {
        char* endText = nullptr;
        const double seconds = std::strtod(length->c_str(), &endText);
        if (*endText || !std::isfinite(seconds) || seconds <= 0 || seconds > 4 * 3600)
            return Usage("dump", "--length takes seconds.");
        frames = uint64_t(std::llround(seconds * s.rate));
    } else if (const auto* count = args.Get("--frames")) {
        if (!ParseUnsigned(*count, 0xFFFFFFFFu, frames) || frames == 0)
            return Usage("dump", "--frames takes a positive count.");
    } else {
        return Usage("dump", "give how much: --to TIME, --length SECONDS or --frames N.");
    }
    if (frames > 0xFFFFFFFFull)
        return Usage("dump", "the range is too long.");
    request.frames = uint32_t(frames);
    if (const auto* bits = args.Get("--bits")) {
        if (*bits != "16" && *bits != "24")
            return Usage("dump", "--bits takes 16 or 24.");
        request.bits = std::stoi(*bits);
    }
    request.overwrite = args.Has("--force");
    if (!DumpTapeFile(link, request, s.rate, why))
        return Refused("dump", kStatusFailed, why);
    std::printf("Wrote %u frames of machine %u tracks %u-%u from %s (sample %u) into %s.\n", request.frames,
        request.machine + 1, first, last, FormatTapeTime(request.position, s.rate).c_str(), request.position,
        request.path.c_str());
    return kExitOk;
}

// ---- messages, lost, faults, MIDI -------------------------------------------------

int CommandMessages(const AArguments& args)
{
    ACardLink link;
    std::string why;
    if (!Connect(link, why))
        return NoCard(why);
    uint64_t from = 0;
    if (const auto* v = args.Get("--from")) {
        if (!ParseUnsigned(*v, ~0ull, from))
            return Usage("messages", "--from takes a sequence number.");
        from = from ? from - 1 : 0;
    }
    size_t count = 0;
    for (;;) {
        AMessagesRequest request { uint32_t(from) };
        std::vector<uint8_t> reply;
        const int32_t status = link.Request(kRequestMessages, &request, sizeof request, &reply, &why);
        if (status != kStatusOk)
            return Refused("messages", status, why);
        if (reply.size() < sizeof(uint64_t))
            return Refused("messages", kStatusFailed, "the card's reply is truncated");
        uint64_t last;
        std::memcpy(&last, reply.data(), sizeof last);
        const std::string text(reply.begin() + sizeof last, reply.end());
        if (text.empty() || last <= from)
            break;
        std::fwrite(text.data(), 1, text.size(), stdout);
        for (char c : text)
            count += c == '\n';
        from = last;
    }
    if (count == 0)
        std::printf("No machine-control messages received.\n");
    return kExitOk;
}

int CommandLost()
{
    ACardLink link;
    std::string why;
    AStatusReply s {};
    if (const int code = ConnectWithStatus("lost", link, s, why); code != kExitOk)
        return code;
    std::vector<uint8_t> reply;
    ALostReply lost {};
    const int32_t status = link.Request(kRequestLost, nullptr, 0, &reply, &why);
    if (status != kStatusOk || reply.size() != sizeof lost)
        return Refused("lost", status ? status : kStatusFailed, why);
    std::memcpy(&lost, reply.data(), sizeof lost);
    const char* pairs[] = { "1+2", "3+4", "5+6", "7+8" };
    uint64_t total = 0;
    for (uint32_t card = 0; card < s.cards; ++card)
        for (int input = 0; input < 2; ++input)
            for (int pair = 0; pair < kWaveDevicesPerCard; ++pair) {
                const uint32_t frames = lost.lost[WaveSlot(input, int(card), pair)];
                total += frames;
                std::printf("ZEVAKOL %s (%s) (%u): %u lost frame%s\n", input ? "In" : "Out", pairs[pair], card + 1,
                    frames, frames == 1 ? "" : "s");
            }
    std::printf("Total: %llu lost frames\n", (unsigned long long)total);
    return kExitOk;
}

int CommandFault(const AArguments& args)
{
    if (args.positional.size() != 1)
        return Usage("fault", "give one fault, e.g. decoys or late=2048 (decoys=0 switches it off).");
    AFaultRequest fault;
    std::string problem;
    if (!ParseFault(args.positional[0], fault, problem))
        return Usage("fault", problem);
    ACardLink link;
    std::string why;
    if (!Connect(link, why))
        return NoCard(why);
    const int32_t status = link.Request(kRequestFault, &fault, sizeof fault, nullptr, &why);
    if (status != kStatusOk)
        return Refused("fault", status, why);
    std::printf("Fault %s set.\n", args.positional[0].c_str());
    return kExitOk;
}

int CommandMidi(const AArguments& args)
{
    uint64_t card = 1;
    if (const auto* v = args.Get("--card"))
        if (!ParseUnsigned(*v, 5, card) || card < 1)
            return Usage("midi", "--card takes 1-5.");
    std::vector<uint8_t> bytes;
    for (const auto& text : args.positional) {
        char* end = nullptr;
        const unsigned long value = std::strtoul(text.c_str(), &end, 16);
        if (text.empty() || *end || value > 0xFF || text.size() > 2)
            return Usage("midi", "\"" + text + "\" is not a byte in hexadecimal.");
        bytes.push_back(uint8_t(value));
    }
    if (bytes.empty() || bytes.size() > kMaxMidiBytes)
        return Usage("midi", "give 1-" + std::to_string(kMaxMidiBytes) + " bytes.");
    std::vector<uint8_t> message(sizeof(AMidiBytes) + bytes.size());
    AMidiBytes header { uint16_t(card - 1), uint16_t(bytes.size()) };
    std::memcpy(message.data(), &header, sizeof header);
    std::memcpy(message.data() + sizeof header, bytes.data(), bytes.size());
    ACardLink link;
    std::string why;
    if (!Connect(link, why))
        return NoCard(why);
    const int32_t status = link.Request(kRequestMidiToProgram, message.data(), message.size(), nullptr, &why);
    if (status != kStatusOk)
        return Refused("midi", status, why);
    std::printf("Sent %zu byte%s to MIDI In of card %llu.\n", bytes.size(), bytes.size() == 1 ? "" : "s",
        (unsigned long long)card);
    return kExitOk;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        PrintOverview(stderr);
        return kExitUsage;
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        if (argc > 2 && PrintCommandHelp(argv[2]))
            return kExitOk;
        PrintOverview(stdout);
        return kExitOk;
    }
    if (command == "start")
        return CommandStart(argc, argv);

    AArguments args;
    std::string problem;
    const std::vector<std::string> valued { "--id", "--sample", "--machine", "--track", "--tracks", "--at", "--from",
        "--to", "--length", "--frames", "--bits", "--card" };
    const std::vector<std::string> switches { "--json", "--force" };
    bool known = false;
    for (const AUsage& usage : kCommands)
        known = known || command == usage.name;
    if (!known) {
        std::fprintf(stderr, "zevacard: unknown command \"%s\".\n\n", command.c_str());
        PrintOverview(stderr);
        return kExitUsage;
    }
    if (!SplitArguments(argc, argv, 2, valued, switches, args, problem))
        return Usage(command, problem);
    if (args.help) {
        PrintCommandHelp(command);
        return kExitOk;
    }
    if (command == "stop")
        return args.positional.empty() ? CommandStop() : Usage(command, "unexpected argument.");
    if (command == "status")
        return CommandStatus(args);
    if (command == "transport")
        return args.positional.size() == 1 ? CommandTransport(args.positional[0]) : Usage(command, "give one command.");
    if (command == "play" || command == "rewind" || command == "ff" || command == "record")
        return args.positional.empty() ? CommandTransport(command) : Usage(command, "unexpected argument.");
    if (command == "locate")
        return CommandLocate(args);
    if (command == "role")
        return CommandRole(args);
    if (command == "load")
        return CommandLoad(args);
    if (command == "dump")
        return CommandDump(args);
    if (command == "messages")
        return CommandMessages(args);
    if (command == "lost")
        return CommandLost();
    if (command == "fault")
        return CommandFault(args);
    if (command == "midi")
        return CommandMidi(args);
    return Usage(command, "not handled.");
}
