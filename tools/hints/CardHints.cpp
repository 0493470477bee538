#include "tools/hints/CardHints.h"

#include "connect/shell/ErrorMessages.h"
#include "emulator/common/CardLink.h"
#include "emulator/common/CardProtocol.h"
#include "emulator/common/CardShared.h"

#include <cstring>
#include <vector>

const char kNoCardHint[] = "no card is running: start one with `zevacard start`.";

namespace {

// Error table codes of the card's devices as the engine reports them at
// open: the system has none, or the card's did not open.
constexpr uint16_t kNoWaveDevices = 13;
constexpr uint16_t kWaveCapsFailed = 14;
constexpr uint16_t kWaveOutNotOpened = 15;
constexpr uint16_t kWaveInNotOpened = 16;
constexpr uint16_t kNoMidiDevices = 19;

bool Is(const std::string& message, uint16_t code)
{
    const char* text = FindErrorMessage(code);
    return text != nullptr && message == text;
}

bool AskStatus(zevacard::AStatusReply* status)
{
    zevacard::ACardLink link;
    std::vector<uint8_t> reply;
    if (link.Request(zevacard::kRequestStatus, nullptr, 0, &reply) != zevacard::kStatusOk
        || reply.size() != sizeof *status)
        return false;
    std::memcpy(status, reply.data(), sizeof *status);
    return true;
}

}  // namespace

bool CardAnswers()
{
    zevacard::AStatusReply status {};
    return AskStatus(&status);
}

std::string CardHintAfter(const std::string& message)
{
    bool device = false;
    for (uint16_t code : { kNoWaveDevices, kWaveCapsFailed, kWaveOutNotOpened, kWaveInNotOpened, kNoMidiDevices })
        device = device || Is(message, code);
    if (!device) return {};
    zevacard::AStatusReply status {};
    if (!AskStatus(&status)) return kNoCardHint;
    // The engine opens the first card's wave devices, each for one program at
    // a time: one that did not open while others hold that card's devices
    // is held by them. (A device that is missing or refuses for another
    // reason leaves nothing open, and nothing is said.)
    if (!Is(message, kWaveOutNotOpened) && !Is(message, kWaveInNotOpened)) return {};
    bool held = false;
    for (int pair = 0; pair < 4; ++pair)
        for (bool input : { false, true })
            held = held || (status.openDevices & (uint64_t { 1 } << zevacard::WaveSlot(input, 0, pair))) != 0;
    if (held)
        return "another program is using the card (its wave devices are open): end that program or its transfer, "
               "then try again.";
    return {};
}
