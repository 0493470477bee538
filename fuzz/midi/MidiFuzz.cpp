// Fuzz target: arbitrary bytes arriving on the card's MIDI Out, split across
// writes at places the input chooses, then a little card time so that
// whatever the bytes started (threading, winding, locating) runs.
#include "emulator/core/CardCore.h"
#include "emulator/core/MachineMessages.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// A fresh card every so many inputs. Recordings the bytes start touch pages of
// the tapes, which stay resident as long as the card has them mapped: one card
// for a whole run would grow until the fuzzer's memory limit ends the run.
constexpr unsigned kInputsPerCard = 20000;

ACardCore* gCore = nullptr;
unsigned gInputs = 0;

void CloseCard()
{
    delete gCore;
    gCore = nullptr;
}

ACardCore& Core()
{
    if (gCore != nullptr && ++gInputs < kInputsPerCard) return *gCore;
    if (gCore == nullptr) std::atexit(CloseCard);
    CloseCard();
    gInputs = 0;
    std::string folder = (std::filesystem::temp_directory_path() / "zevacard-fuzz-XXXXXX").string();
    if (!::mkdtemp(folder.data())) std::abort();
    ACardSetConfig config;
    config.cards = 2;
    config.machines = 16;
    config.dataFolder = folder;
    auto* c = new ACardCore(config);
    std::string error;
    if (!c->Open(&error)) std::abort();
    // The tapes stay mapped; their names can go now, so nothing is left
    // behind however the fuzzer ends.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    gCore = c;
    return *c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The decoder on its own, with any length.
    if (size <= kCardMaxSysEx + 8) {
        const AMachineMessage m = DecodeMachineMessage(data, size);
        if (m.length != size && size <= 0xFFFF) std::abort();
    }
    ACardCore& core = Core();
    // First byte: where to split the writes; the rest goes to card 1 or 2.
    const size_t split = size ? data[0] % 17 + 1 : 1;
    for (size_t at = 1; at < size; at += split) {
        const size_t n = std::min(split, size - at);
        core.ReceiveMidi(static_cast<uint32_t>(at / split % 2), data + at, n);
    }
    core.AdvanceClock(64);
    // The card must still answer sensibly.
    const ACardStatus st = core.Status();
    if (st.mode < 1 || st.mode > 5 || st.position > CardTapeEnd(48000)) std::abort();
    ACardLogEntry entries[8];
    core.ReadLog(st.messages > 8 ? st.messages - 8 : 0, entries, 8);
    return 0;
}
