// The faults the card can be told to show, as the command line names them
// (`zevacard fault`, `zevacard start --fault`): the parsing of a fault's name
// and value into the request the service applies (ACardService::ApplyFault in
// CardService.cpp), the sentences that refuse a bad one, and the help text
// that lists them.
#include "emulator/daemon/CardService.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zevacard {

namespace {

// The faults whose value is a plain count: the value a bare name means, and
// the largest value taken.
struct ACountFault {
    const char* name;
    AFaultKind kind;
    uint32_t fallback;
    uint32_t most;
};
constexpr ACountFault kCountFaults[] = {
    { "missing", kFaultMissingDevices, 1, kWaveDevicesPerCard },
    { "decoys", kFaultDecoys, 1, 0xFFFFFFFFu },
    { "midi-never-done", kFaultMidiNeverDone, 1, 0xFFFFFFFFu },
    { "initial-stuck", kFaultInitialStuck, 1, 0xFFFFFFFFu },
    { "late", kFaultLateBlocks, 2048, 0xFFFFFFFFu },
    { "drop", kFaultDropBlocks, 4, 0xFFFFFFFFu },
    { "midi-fails", kFaultFailingMidi, 1, 0xFFFFFFFFu },
};

const ACountFault* FindCountFault(const std::string& name)
{
    for (const ACountFault& fault : kCountFaults)
        if (name == fault.name) return &fault;
    return nullptr;
}

}  // namespace

bool ParseFault(const std::string& text, AFaultRequest& fault, std::string& error)
{
    const auto equals = text.find('=');
    const std::string name = text.substr(0, equals);
    const std::string value = equals == std::string::npos ? std::string() : text.substr(equals + 1);
    auto number = [&](uint32_t& out, uint32_t fallback) {
        if (value.empty()) {
            out = fallback;
            return true;
        }
        char* end = nullptr;
        errno = 0;
        const unsigned long parsed = std::strtoul(value.c_str(), &end, 10);
        if (errno || *end || value[0] == '-' || parsed > 0xFFFFFFFFul) return false;
        out = uint32_t(parsed);
        return true;
    };
    fault = AFaultRequest {};
    bool ok = true;
    if (name == "open-fails") {
        fault.kind = kFaultOpenFails;
        // off | out:CARD:PAIR | in:CARD:PAIR (CARD 1-5, PAIR 1-4)
        if (value == "off" || value == "0") {
            fault.value = 0;
        } else {
            char direction[4] = {};
            unsigned card = 0, pair = 0;
            char tail = 0;
            if (std::sscanf(value.c_str(), "%3[a-z]:%u:%u%c", direction, &card, &pair, &tail) != 3
                || (std::strcmp(direction, "out") != 0 && std::strcmp(direction, "in") != 0) || card < 1
                || card > kMaxCards || pair < 1 || pair > kWaveDevicesPerCard) {
                error = "open-fails takes out:CARD:PAIR or in:CARD:PAIR (card 1-5, pair 1-4), or off.";
                return false;
            }
            fault.value = uint32_t(WaveSlot(direction[0] == 'i', int(card - 1), int(pair - 1))) + 1;
        }
    } else if (const ACountFault* count = FindCountFault(name)) {
        fault.kind = count->kind;
        ok = number(fault.value, count->fallback) && fault.value <= count->most;
    } else {
        error = "Unknown fault \"" + name + "\". " + FaultHelp();
        return false;
    }
    if (!ok) {
        error = "The fault " + name + " does not take the value \"" + value + "\".";
        return false;
    }
    return true;
}

std::string FaultHelp()
{
    return "Faults: open-fails=out:CARD:PAIR|in:CARD:PAIR|off (that device will not open), "
           "missing=N (the last N stereo devices per direction are missing, 0-4), "
           "decoys[=0|1] (devices that are not the card's are listed before its own: another maker's, "
           "some with the card's device names, and one with the card's maker and product under another name), "
           "midi-never-done[=0|1] (MIDI sends never complete), "
           "initial-stuck[=0|1] (the initial sample count stays -1), "
           "late=SAMPLES (blocks become usable that late), drop=N (every N-th block is lost, "
           "and every N-th half of the kernel driver's buffer goes by without a notification), "
           "midi-fails[=0|1] (the MIDI ports will not open).";
}

}  // namespace zevacard
