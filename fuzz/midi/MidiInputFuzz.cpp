// MIDI bytes from a driver into the multimedia layer's input parser. The
// first byte sets up the buffers queued for system-exclusive input (how many,
// how long) and how the rest is cut into the calls a driver would make; each
// buffer is exactly as long as it says, so a write past it is caught.
#include "platform/multimedia/MidiInputParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <vector>

namespace {

using zeva::multimedia::AMidiInputParser;
using zeva::multimedia::AMidiInputSink;

void Require(bool condition)
{
    if (!condition) std::abort();
}

class ASink final : public AMidiInputSink {
public:
    void ShortMessage(DWORD message) override
    {
        const uint8_t status = message & 0xFF;
        Require(status >= 0x80 && status != 0xF0 && status != 0xF7);
        if (status < 0xF8 && message > 0xFF)
            Require(((message >> 8) & 0x80) == 0 && ((message >> 16) & 0x80) == 0 && message <= 0xFFFFFF);
        else if (status >= 0xF8)
            Require(message == status);
    }
    void SysExLost() override { }
    bool SysExBuffer(char** data, DWORD* length) override
    {
        if (queued.empty()) return false;
        *data = queued.front().empty() ? nullptr : queued.front().data();
        *length = static_cast<DWORD>(queued.front().size());
        return true;
    }
    void SysExDone(DWORD bytes) override
    {
        Require(!queued.empty());
        Require(bytes <= queued.front().size());
        queued.pop_front();
    }

    std::deque<std::vector<char>> queued;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const uint8_t setup = data[0];
    ASink sink;
    const int buffers = setup & 0x03;
    const size_t length = 1 + ((setup >> 2) & 0x0F);
    for (int i = 0; i < buffers; ++i) sink.queued.emplace_back(length);
    const size_t chunk = 1 + (setup >> 6);  // 1-4 bytes per call
    AMidiInputParser parser;
    for (size_t at = 1; at < size; at += chunk) {
        const size_t n = size - at < chunk ? size - at : chunk;
        parser.Parse(data + at, static_cast<uint32_t>(n), sink);
        // Now and then the program hands a buffer back, as Zeva Connect's
        // MIDI poll does.
        if (data[at] == 0x55 && sink.queued.size() < 4) sink.queued.emplace_back(length);
    }
    parser.Stop(sink);
    Require(parser.TakeSysEx() == 0);
    return 0;
}
