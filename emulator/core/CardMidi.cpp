// The card's MIDI bytes: the queues towards the program and the message log.
#include "emulator/core/CardMidi.h"

#include <algorithm>
#include <cstring>

void ACardMidi::Log(uint32_t card, uint64_t clock, uint32_t position, const uint8_t* bytes, size_t length,
    ACardVerdict verdict, const char* text)
{
    ACardLogEntry& e = log[logSequence % kCardMessageLogEntries];
    e.sequence = ++logSequence;
    e.clock = clock;
    e.position = position;
    e.card = static_cast<uint8_t>(card);
    e.verdict = verdict;
    e.length = static_cast<uint16_t>(std::min<size_t>(length, 0xFFFF));
    const size_t stored = std::min<size_t>(length, kCardMaxSysEx);
    std::memset(e.bytes, 0, sizeof e.bytes);
    if (stored) std::memcpy(e.bytes, bytes, stored);
    const size_t words = text ? strnlen(text, sizeof e.text - 1) : 0;
    std::memcpy(e.text, text ? text : "", words);
    e.text[words] = '\0';
}

bool ACardMidi::Queue(uint32_t card, const uint8_t* bytes, size_t count)
{
    if (count > kCardMidiInQueueBytes - midiInCount[card]) return false;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t at = (midiInHead[card] + midiInCount[card]) % kCardMidiInQueueBytes;
        midiIn[card][at] = bytes[i];
        ++midiInCount[card];
    }
    return true;
}

size_t ACardMidi::Take(uint32_t card, uint8_t* out, size_t capacity)
{
    size_t n = 0;
    while (n < capacity && midiInCount[card] > 0) {
        out[n++] = midiIn[card][midiInHead[card]];
        midiInHead[card] = (midiInHead[card] + 1) % kCardMidiInQueueBytes;
        --midiInCount[card];
    }
    return n;
}

size_t ACardMidi::ReadLog(uint64_t after, ACardLogEntry* out, size_t capacity) const
{
    const uint64_t newest = logSequence;
    const uint64_t oldest = newest > kCardMessageLogEntries ? newest - kCardMessageLogEntries + 1 : 1;
    uint64_t next = std::max(after + 1, oldest);
    size_t n = 0;
    while (next <= newest && n < capacity) {
        out[n++] = log[(next - 1) % kCardMessageLogEntries];
        ++next;
    }
    return n;
}
