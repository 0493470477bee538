// MIDI inside the card core: the parser of each card's MIDI Out (the bytes
// the program sends to the chain), the queue of bytes waiting for each
// card's MIDI In (towards the program), and the log of machine-control
// messages the chain received. What a message does to the chain is the
// core's business; this keeps the bytes. Callers check the card index.
#pragma once

#include "emulator/core/CardCore.h"
#include "emulator/core/MachineMessages.h"

#include <cstddef>
#include <cstdint>

struct ACardMidi {
    AMachineParser parser[kCardMaxCards];
    uint8_t midiIn[kCardMaxCards][kCardMidiInQueueBytes] = {};
    uint32_t midiInHead[kCardMaxCards] = {};
    uint32_t midiInCount[kCardMaxCards] = {};
    ACardLogEntry log[kCardMessageLogEntries] = {};
    uint64_t logSequence = 0;  // entries logged so far; the newest kCardMessageLogEntries are kept

    // Logs one message (or rejected run of bytes) with when and where it arrived.
    void Log(uint32_t card, uint64_t clock, uint32_t position, const uint8_t* bytes, size_t length,
        ACardVerdict verdict, const char* text);
    // Towards the program's MIDI In: all of `bytes` or nothing (false).
    bool Queue(uint32_t card, const uint8_t* bytes, size_t count);
    size_t Take(uint32_t card, uint8_t* out, size_t capacity);
    size_t ReadLog(uint64_t after, ACardLogEntry* out, size_t capacity) const;
};
