// The commands that act on a running card: its state, the other unit of the
// chain, tape in and out, the machine-control messages, lost frames, faults
// and MIDI.
#include "emulator/core/CardCore.h"
#include "emulator/daemon/CardService.h"
#include "emulator/daemon/TapeFiles.h"
#include "emulator/daemon/ToolCommands.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace zevacard::tool {

namespace {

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

nlohmann::ordered_json StatusJson(const AStatusReply& s, uint64_t lostTotal)
{
    char generation[17];
    std::snprintf(generation, sizeof generation, "%016llx", (unsigned long long)s.generation);
    nlohmann::ordered_json recordReady = nlohmann::ordered_json::array();
    for (uint32_t m = 0; m < s.machines && m < kMaxMachines; ++m) recordReady.push_back(Bitmap(s.recordReady[m]));
    return {
        { "running", true },
        { "pid", s.daemonPid },
        { "generation", generation },
        { "cards", s.cards },
        { "machines", s.machines },
        { "role", s.master ? "master" : "slave" },
        { "forcedMaster", s.forcedMaster != 0 },
        { "id", s.id },
        { "rate", s.rate },
        { "speed", s.speed },
        { "clockMode", s.clockMode },
        { "transport", s.transportMode },
        { "transportName", TransportModeName(s.transportMode) },
        { "position", s.position },
        { "tapeTime", FormatTapeTime(s.position, s.rate) },
        { "threaded", s.threaded != 0 },
        { "initialSampleCount",
            s.initialSampleCount == kCardUnknownSample ? int64_t(-1) : int64_t(s.initialSampleCount) },
        { "recording", s.recording != 0 },
        { "rehearse", s.rehearse != 0 },
        { "autoTransfer", s.autoTransfer != 0 },
        { "transferIn", s.transferIn },
        { "transferOut", s.transferOut },
        { "selectedMachine", s.selectedMachine + 1u },
        { "interrupts", s.interrupts != 0 },
        { "recentBuffer", s.recentBuffer },
        { "mtc", s.mtc != 0 },
        { "messages", s.messages },
        { "clients", s.clients },
        { "openDevices", unsigned(__builtin_popcountll(s.openDevices)) },
        { "lostFrames", lostTotal },
        { "recordReady", recordReady },
        { "tapeEnd", s.tapeEnd },
        { "diskFull", s.diskFull != 0 },
        { "diskFullCount", s.diskFullCount },
        { "diskFullPosition", s.diskFullPosition },
        { "wordClockPid", s.wordClockPid },
    };
}

// One line, as scripts have always read it: ", " between members and ": "
// after each key. Every key and value is written by the JSON library, so
// the line is valid JSON whatever the strings hold.
std::string OneLine(const nlohmann::ordered_json& value)
{
    if (value.is_object() || value.is_array()) {
        std::string text = value.is_object() ? "{" : "[";
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (it != value.begin()) text += ", ";
            if (value.is_object()) text += OneLine(it.key()) + ": ";
            text += OneLine(it.value());
        }
        return text + (value.is_object() ? "}" : "]");
    }
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

int SendTransport(uint16_t command, uint32_t position, const char* done)
{
    ACardLink link;
    std::string why;
    if (!link.Connect(&why)) return NoCard(why);
    ATransportRequest request { command, 0, position };
    const int32_t status = link.Request(kRequestTransport, &request, sizeof request, nullptr, &why);
    if (status != kStatusOk) return Refused("transport", status, why);
    std::printf("%s\n", done);
    return kExitOk;
}

uint32_t CardRate(ACardLink& link)
{
    const ACardSharedHeader* shared = link.Shared();
    return shared ? shared->registers.sampleRate.load() : 48000;
}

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

}  // namespace

int NoCard(const std::string& why, bool sayHowToStart)
{
    const auto howToStart = [sayHowToStart] {
        if (sayHowToStart) std::fprintf(stderr, "zevacard: start one with `zevacard start`.\n");
        return kExitNoCard;
    };
    // A card that runs but serves as many programs as it can is no missing card.
    if (why.rfind("The card is busy", 0) == 0) {
        std::fprintf(stderr, "zevacard: %s\n", why.c_str());
        return kExitFailed;
    }
    // The link's own sentence already says that no card runs, and why.
    const std::string prefix = "No card is running ";
    if (why.rfind(prefix, 0) == 0) {
        std::fprintf(stderr, "zevacard: no card is running %s\n", why.c_str() + prefix.size());
        return howToStart();
    }
    std::string reason = why;
    while (!reason.empty() && reason.back() == '.') reason.pop_back();
    std::fprintf(stderr, "zevacard: no card is running (%s).\n", reason.c_str());
    return howToStart();
}

int Refused(const std::string& what, int32_t status, const std::string& why)
{
    if (status == kStatusNoDevice && (why.find("No card") == 0 || why.find("The card") == 0)) return NoCard(why);
    std::fprintf(stderr, "zevacard: %s: %s\n", what.c_str(), why.c_str());
    return kExitFailed;
}

bool FetchStatus(ACardLink& link, AStatusReply& status, std::string& why)
{
    std::vector<uint8_t> reply;
    if (link.Request(kRequestStatus, nullptr, 0, &reply, &why) != kStatusOk || reply.size() != sizeof status) {
        if (why.empty()) why = "the card's status reply has the wrong size";
        return false;
    }
    std::memcpy(&status, reply.data(), sizeof status);
    return true;
}

int ConnectWithStatus(const char* command, ACardLink& link, AStatusReply& status, std::string& why)
{
    if (!link.Connect(&why)) return NoCard(why);
    if (!FetchStatus(link, status, why)) return Refused(command, kStatusFailed, why);
    return kExitOk;
}

// ---- status ----------------------------------------------------------------

int CommandStatus(const AArguments& args)
{
    ACardLink link;
    std::string why;
    AStatusReply s {};
    if (const int code = ConnectWithStatus("status", link, s, why); code != kExitOk) return code;
    uint64_t lostTotal = 0;
    {
        std::vector<uint8_t> reply;
        ALostReply lost {};
        if (link.Request(kRequestLost, nullptr, 0, &reply, &why) == kStatusOk && reply.size() == sizeof lost) {
            std::memcpy(&lost, reply.data(), sizeof lost);
            for (uint32_t frames : lost.lost) lostTotal += frames;
        }
    }
    const bool json = args.Has("--json");
    const std::string initial = s.initialSampleCount == 0xFFFFFFFFu ? "-1" : std::to_string(s.initialSampleCount);
    if (json) {
        std::printf("%s\n", OneLine(StatusJson(s, lostTotal)).c_str());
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
    std::printf(
        "\nStreams:     initial sample count %s, %u device%s open, %llu lost frame%s, kernel walk %s (offset %u)\n",
        initial.c_str(), unsigned(__builtin_popcountll(s.openDevices)),
        __builtin_popcountll(s.openDevices) == 1 ? "" : "s", (unsigned long long)lostTotal, lostTotal == 1 ? "" : "s",
        s.interrupts ? "running" : "stopped", s.recentBuffer);
    std::printf("Clients:     %u connected; %u machine-control message%s received; pid %u\n", s.clients, s.messages,
        s.messages == 1 ? "" : "s", s.daemonPid);
    if (s.wordClockPid != 0)
        std::printf("Clock:       word clock from pid %u (zeva-jack): the card runs on its pulses\n", s.wordClockPid);
    return kExitOk;
}

// ---- the other unit ---------------------------------------------------------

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
    if (it == commands.end()) return Usage("transport", "unknown transport command \"" + name + "\".");
    return SendTransport(it->second.first, 0, it->second.second);
}

int CommandLocate(const AArguments& args)
{
    ACardLink link;
    std::string why;
    if (!link.Connect(&why)) return NoCard(why);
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
    if (status != kStatusOk) return Refused("locate", status, why);
    std::printf("Locating to %s (sample %u).\n", FormatTapeTime(position, rate).c_str(), position);
    return kExitOk;
}

int CommandRole(const AArguments& args)
{
    ARoleRequest request {};
    if (args.positional.empty()) return Usage("role", "give master, slave or forced on|off.");
    const std::string& what = args.positional[0];
    if (what == "master" || what == "slave") {
        if (args.positional.size() != 1) return Usage("role", "unexpected argument.");
        request.setMaster = 1;
        request.master = what == "master";
        if (const auto* id = args.Get("--id")) {
            uint64_t value;
            if (!ParseUnsigned(*id, 126, value) || value < 1) return Usage("role", "--id takes 1-126.");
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
    if (!link.Connect(&why)) return NoCard(why);
    const int32_t status = link.Request(kRequestRole, &request, sizeof request, nullptr, &why);
    if (status != kStatusOk) return Refused("role", status, why);
    std::printf("Role changed.\n");
    return kExitOk;
}

// ---- tape files ----------------------------------------------------------------

int CommandLoad(const AArguments& args)
{
    if (args.positional.size() != 1) return Usage("load", "give one sound file.");
    ACardLink link;
    std::string why;
    AStatusReply s {};
    if (const int code = ConnectWithStatus("load", link, s, why); code != kExitOk) return code;
    ATapeFileRequest request;
    request.path = args.positional[0];
    std::string problem;
    if (!ParseMachine(args, s.machines, request.machine, problem)) return Usage("load", problem);
    uint64_t track;
    const auto* t = args.Get("--track");
    if (!t || !ParseUnsigned(*t, 8, track) || track < 1) return Usage("load", "--track takes 1-8.");
    request.firstTrack = uint32_t(track - 1);
    if (!ParsePosition(args, "--at", "--sample", s.rate, kCardTapeZero, request.position, problem))
        return Usage("load", problem);
    uint64_t loaded = 0;
    if (!LoadTapeFile(link, request, s.rate, loaded, why)) return Refused("load", kStatusFailed, why);
    std::printf("Loaded %llu frames of %s onto machine %u from track %u at %s (sample %u).\n",
        (unsigned long long)loaded, request.path.c_str(), request.machine + 1, request.firstTrack + 1,
        FormatTapeTime(request.position, s.rate).c_str(), request.position);
    return kExitOk;
}

int CommandDump(const AArguments& args)
{
    if (args.positional.size() != 1) return Usage("dump", "give one output file.");
    ACardLink link;
    std::string why;
    AStatusReply s {};
    if (const int code = ConnectWithStatus("dump", link, s, why); code != kExitOk) return code;
    ATapeFileRequest request;
    request.path = args.positional[0];
    std::string problem;
    if (!ParseMachine(args, s.machines, request.machine, problem)) return Usage("dump", problem);
    const auto* tracks = args.Get("--tracks");
    unsigned first = 0, last = 0;
    char tail = 0;
    if (!tracks) return Usage("dump", "--tracks takes T or T-U (1-8).");
    const int fields = std::sscanf(tracks->c_str(), "%u-%u%c", &first, &last, &tail);
    if (fields == 1) last = first;
    if ((fields != 1 && fields != 2) || first < 1 || last < first || last > 8)
        return Usage("dump", "--tracks takes T or T-U (1-8).");
    request.firstTrack = first - 1;
    request.trackCount = last - first + 1;
    if (!args.Get("--from") && !args.Get("--sample"))
        return Usage("dump", "give where to start: --from TIME or --sample N.");
    if (!ParsePosition(args, "--from", "--sample", s.rate, kCardTapeZero, request.position, problem))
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
    if (frames > 0xFFFFFFFFull) return Usage("dump", "the range is too long.");
    request.frames = uint32_t(frames);
    if (const auto* bits = args.Get("--bits")) {
        if (*bits != "16" && *bits != "24") return Usage("dump", "--bits takes 16 or 24.");
        request.bits = std::stoi(*bits);
    }
    request.overwrite = args.Has("--force");
    if (!DumpTapeFile(link, request, s.rate, why)) return Refused("dump", kStatusFailed, why);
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
    if (!link.Connect(&why)) return NoCard(why);
    uint64_t from = 0;
    if (const auto* v = args.Get("--from")) {
        if (!ParseUnsigned(*v, ~0ull, from)) return Usage("messages", "--from takes a sequence number.");
        from = from ? from - 1 : 0;
    }
    size_t count = 0;
    for (;;) {
        AMessagesRequest request { uint32_t(from) };
        std::vector<uint8_t> reply;
        const int32_t status = link.Request(kRequestMessages, &request, sizeof request, &reply, &why);
        if (status != kStatusOk) return Refused("messages", status, why);
        if (reply.size() < sizeof(uint64_t)) return Refused("messages", kStatusFailed, "the card's reply is truncated");
        uint64_t last;
        std::memcpy(&last, reply.data(), sizeof last);
        const std::string text(reply.begin() + sizeof last, reply.end());
        if (text.empty() || last <= from) break;
        std::fwrite(text.data(), 1, text.size(), stdout);
        for (char c : text) count += c == '\n';
        from = last;
    }
    if (count == 0) std::printf("No machine-control messages received.\n");
    return kExitOk;
}

int CommandLost(const AArguments&)
{
    ACardLink link;
    std::string why;
    AStatusReply s {};
    if (const int code = ConnectWithStatus("lost", link, s, why); code != kExitOk) return code;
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
    if (!ParseFault(args.positional[0], fault, problem)) return Usage("fault", problem);
    ACardLink link;
    std::string why;
    if (!link.Connect(&why)) return NoCard(why);
    const int32_t status = link.Request(kRequestFault, &fault, sizeof fault, nullptr, &why);
    if (status != kStatusOk) return Refused("fault", status, why);
    std::printf("Fault %s set.\n", args.positional[0].c_str());
    return kExitOk;
}

int CommandMidi(const AArguments& args)
{
    uint64_t card = 1;
    if (const auto* v = args.Get("--card"))
        if (!ParseUnsigned(*v, 5, card) || card < 1) return Usage("midi", "--card takes 1-5.");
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
    if (!link.Connect(&why)) return NoCard(why);
    const int32_t status = link.Request(kRequestMidiToProgram, message.data(), message.size(), nullptr, &why);
    if (status != kStatusOk) return Refused("midi", status, why);
    std::printf("Sent %zu byte%s to MIDI In of card %llu.\n", bytes.size(), bytes.size() == 1 ? "" : "s",
        (unsigned long long)card);
    return kExitOk;
}

}  // namespace zevacard::tool
