// The MIDI input parser on its own: byte sequences in, the messages, buffers
// and errors a device would deliver out.
#include "platform/multimedia/MidiInputParser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using zeva::multimedia::AMidiInputParser;
using zeva::multimedia::AMidiInputSink;
using Bytes = std::vector<uint8_t>;

// Every byte becomes a space and two hex digits after the label, so { 0xF0, 0x01 } labelled
// "sysex" gives "sysex F0 01". Expected and recorded buffers both go through here, which makes a
// plain string comparison enough and a failure readable. With a count of zero the label stands
// alone.
std::string Hex(const char* kind, const uint8_t* bytes, size_t count)
{
    std::string text = kind;
    // Exactly a space, two digits and the terminator.
    char one[4];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(one, sizeof one, " %02X", bytes[i]);
        text += one;
    }
    return text;
}

// What a device would deliver, one line per callback.
std::string ShortText(DWORD message)
{
    // Six digits are a minimum width, not a limit: a message with something in its top byte prints
    // longer and so fails the comparison.
    char text[24];
    std::snprintf(text, sizeof text, "short %06X", static_cast<unsigned>(message));
    return text;
}
// Packs the bytes with the first one lowest: { 0x90, 0x40, 0x7F } becomes 0x7F4090 and reads
// "short 7F4090". Bytes left out count as zero, so { 0xC0, 0x05 } reads "short 0005C0". Four bytes
// are the most a DWORD can take; a fifth would shift by 32.
std::string Short(std::initializer_list<uint8_t> bytes)
{
    DWORD message = 0;
    int shift = 0;
    for (uint8_t b : bytes) {
        message |= DWORD(b) << shift;
        shift += 8;
    }
    return ShortText(message);
}
std::string SysEx(const Bytes& bytes)
{
    return Hex("sysex", bytes.data(), bytes.size());
}
// Has no byte text because SysExLost passes none. It must stay above kCases, which copies it while
// the globals are initialised from top to bottom.
const std::string kLost = "lost";

// Queued buffers of a fixed size; a done buffer shows what it holds.
class ARecorder final : public AMidiInputSink {
public:
    ARecorder(int buffers, DWORD size) { Add(buffers, size); }
    // Growing a deque at its back leaves its elements where they are, so a data pointer lent out
    // by SysExBuffer stays good when a test adds buffers between two Parse calls.
    void Add(int buffers, DWORD size)
    {
        // No input in these tests contains 0x55, so a byte that is counted as recorded but was not
        // written shows up as 55.
        for (int i = 0; i < buffers; ++i) queued.emplace_back(size, char(0x55));
    }

    void ShortMessage(DWORD message) override { seen.push_back(ShortText(message)); }
    void SysExLost() override { seen.push_back(kLost); }
    // Lends the front buffer without taking it off the queue; asking again gives the same one
    // until SysExDone removes it. With nothing queued it returns false and leaves both results
    // untouched.
    bool SysExBuffer(char** data, DWORD* length) override
    {
        if (queued.empty()) return false;
        *data = queued.front().data();
        *length = static_cast<DWORD>(queued.front().size());
        return true;
    }
    // Closes the front buffer, of which the first `bytes` bytes count. The text has to be made
    // before the pop, which destroys the storage.
    void SysExDone(DWORD bytes) override
    {
        EXPECT_FALSE(queued.empty()) << "a buffer done that was never queued";
        // EXPECT_FALSE records the failure but does not return, and front() on an empty deque is
        // undefined.
        if (queued.empty()) return;
        EXPECT_LE(bytes, queued.front().size()) << "more bytes recorded than the buffer holds";
        seen.push_back(Hex("sysex", reinterpret_cast<const uint8_t*>(queued.front().data()), bytes));
        queued.pop_front();
    }

    std::deque<std::string> queued;
    // Short messages, buffers and losses share one list, so their order relative to each other is
    // checked too.
    std::vector<std::string> seen;
};

// One input with its expected callbacks. The expectation must not depend on how the input is split
// into calls, because both parse helpers are held to it.
struct ACase {
    const char* what;
    Bytes input;
    int buffers;  // queued for system-exclusive input, each `size` bytes
    DWORD size;
    std::vector<std::string> delivered;
};

// Buffer count and size decide where a long message breaks. With two buffers of 4, F0 01 02 03 04
// 05 F7 comes back as F0 01 02 03 and 04 05 F7; with one, the second part is replaced by a single
// loss. With no buffer at all the loss comes at the start.
const ACase kCases[] = {
    { "note on", { 0x90, 0x40, 0x7F }, 0, 0, { Short({ 0x90, 0x40, 0x7F }) } },
    { "running status", { 0x90, 0x40, 0x7F, 0x41, 0x00 }, 0, 0,
        { Short({ 0x90, 0x40, 0x7F }), Short({ 0x90, 0x41, 0x00 }) } },
    { "running status of a two-byte message", { 0xC0, 0x05, 0x06 }, 0, 0,
        { Short({ 0xC0, 0x05 }), Short({ 0xC0, 0x06 }) } },
    { "real-time inside a short message", { 0x90, 0x40, 0xF8, 0x7F }, 0, 0,
        { Short({ 0xF8 }), Short({ 0x90, 0x40, 0x7F }) } },
    { "real-time between running-status messages", { 0x90, 0x40, 0x7F, 0xFE, 0x41, 0x00 }, 0, 0,
        { Short({ 0x90, 0x40, 0x7F }), Short({ 0xFE }), Short({ 0x90, 0x41, 0x00 }) } },
    { "stray data bytes before any status", { 0x40, 0x7F, 0x90, 0x40, 0x7F }, 0, 0, { Short({ 0x90, 0x40, 0x7F }) } },
    { "a status byte cuts a short message short", { 0x90, 0x40, 0x80, 0x40, 0x00 }, 0, 0,
        { Short({ 0x80, 0x40, 0x00 }) } },
    { "system common cancels running status", { 0x90, 0x40, 0x7F, 0xF3, 0x05, 0x40, 0x7F }, 0, 0,
        { Short({ 0x90, 0x40, 0x7F }), Short({ 0xF3, 0x05 }) } },
    { "song position, tune request", { 0xF2, 0x01, 0x02, 0xF6 }, 0, 0,
        { Short({ 0xF2, 0x01, 0x02 }), Short({ 0xF6 }) } },
    { "an end of system-exclusive with none begun", { 0x90, 0x40, 0x7F, 0xF7, 0x41, 0x00 }, 1, 8,
        { Short({ 0x90, 0x40, 0x7F }) } },
    { "whole system-exclusive message", { 0xF0, 0x7F, 0x7F, 0x06, 0x01, 0xF7 }, 1, 16,
        { SysEx({ 0xF0, 0x7F, 0x7F, 0x06, 0x01, 0xF7 }) } },
    { "message exactly as long as the buffer", { 0xF0, 0x01, 0xF7 }, 2, 3, { SysEx({ 0xF0, 0x01, 0xF7 }) } },
    { "real-time inside system-exclusive", { 0xF0, 0x7F, 0xF8, 0x01, 0xF7 }, 1, 16,
        { Short({ 0xF8 }), SysEx({ 0xF0, 0x7F, 0x01, 0xF7 }) } },
    { "system-exclusive cancels running status", { 0x90, 0x40, 0x7F, 0xF0, 0x01, 0xF7, 0x41, 0x00 }, 1, 16,
        { Short({ 0x90, 0x40, 0x7F }), SysEx({ 0xF0, 0x01, 0xF7 }) } },
    { "system-exclusive ends a short message half received", { 0x90, 0x40, 0xF0, 0x01, 0xF7, 0x7F }, 1, 16,
        { SysEx({ 0xF0, 0x01, 0xF7 }) } },
    { "a message longer than its buffer carries on in the next", { 0xF0, 0x01, 0x02, 0x03, 0x04, 0x05, 0xF7 }, 2, 4,
        { SysEx({ 0xF0, 0x01, 0x02, 0x03 }), SysEx({ 0x04, 0x05, 0xF7 }) } },
    { "a message longer than every buffer is lost from there on",
        { 0xF0, 0x01, 0x02, 0x03, 0x04, 0x05, 0xF7, 0x90, 0x40, 0x7F }, 1, 4,
        { SysEx({ 0xF0, 0x01, 0x02, 0x03 }), kLost, Short({ 0x90, 0x40, 0x7F }) } },
    { "no buffer at the start", { 0xF0, 0x01, 0xF7, 0x90, 0x40, 0x7F }, 0, 0, { kLost, Short({ 0x90, 0x40, 0x7F }) } },
    { "a status byte cuts system-exclusive off", { 0xF0, 0x01, 0x02, 0x90, 0x40, 0x7F }, 2, 16,
        { SysEx({ 0xF0, 0x01, 0x02 }), Short({ 0x90, 0x40, 0x7F }) } },
    { "a new start cuts the message before it off", { 0xF0, 0x01, 0xF0, 0x02, 0xF7 }, 2, 16,
        { SysEx({ 0xF0, 0x01 }), SysEx({ 0xF0, 0x02, 0xF7 }) } },
    { "a cut right after a full buffer hands back nothing more", { 0xF0, 0x01, 0x02, 0x90, 0x40, 0x7F }, 2, 3,
        { SysEx({ 0xF0, 0x01, 0x02 }), Short({ 0x90, 0x40, 0x7F }) } },
    { "data bytes after system-exclusive belong to nothing", { 0xF0, 0x01, 0xF7, 0x40, 0x7F }, 1, 16,
        { SysEx({ 0xF0, 0x01, 0xF7 }) } },
};

// A new parser and sink for each run keep running status or a half-received message from leaking
// into the next case.
std::vector<std::string> ParseWhole(const ACase& c)
{
    ARecorder sink(c.buffers, c.size);
    AMidiInputParser parser;
    parser.Parse(c.input.data(), static_cast<uint32_t>(c.input.size()), sink);
    return sink.seen;
}

// One parser sees all the calls, so everything it needs to remember, such as a status byte or a
// partly filled buffer, has to survive from one Parse to the next.
std::vector<std::string> ParseByteByByte(const ACase& c)
{
    ARecorder sink(c.buffers, c.size);
    AMidiInputParser parser;
    for (uint8_t b : c.input) parser.Parse(&b, 1, sink);
    return sink.seen;
}

TEST(MidiInputParser, ByteSequencesBecomeMessagesBuffersAndErrors)
{
    for (const ACase& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ParseWhole(c), c.delivered);
        // Drivers pass bytes with no regard for message boundaries.
        EXPECT_EQ(ParseByteByByte(c), c.delivered) << "one byte per call";
    }
}

// F0 finds the queue empty, which loses the message once. The buffer arrives before 03 F7, the
// tail of that message, and has to stay empty until the next F0, so it ends up holding F0 04 F7.
TEST(MidiInputParser, ABufferQueuedInTheMiddleOfALostMessageGetsNoneOfIt)
{
    ARecorder sink(0, 0);
    AMidiInputParser parser;
    const Bytes head = { 0xF0, 0x01, 0x02 };
    parser.Parse(head.data(), 3, sink);
    sink.Add(1, 16);  // the program hands a buffer back while the message goes on
    const Bytes rest = { 0x03, 0xF7, 0xF0, 0x04, 0xF7 };
    parser.Parse(rest.data(), 5, sink);
    EXPECT_EQ(sink.seen, (std::vector<std::string> { kLost, SysEx({ 0xF0, 0x04, 0xF7 }) }));
}

// Each step feeds one parser, interrupts it, then feeds it more. Bytes that continue the
// interrupted message must vanish, while a message that starts anew must arrive whole.
TEST(MidiInputParser, NothingJoinsAcrossStopOrReset)
{
    struct AStep {
        const char* what;
        int buffers;  // of 4 bytes, queued before; two of 16 more come after
        Bytes before;
        bool reset;  // else Stop
        Bytes after;
        std::vector<std::string> delivered;
    };
    const AStep steps[] = {
        { "stop hands back the message being received", 1, { 0xF0, 0x01, 0x02 }, false, { 0x03, 0xF7 },
            { SysEx({ 0xF0, 0x01, 0x02 }) } },
        { "stop ends a short message half received", 0, { 0x90, 0x40 }, false, { 0x7F }, {} },
        { "stop forgets running status", 0, { 0x90, 0x40, 0x7F }, false, { 0x41, 0x00 },
            { Short({ 0x90, 0x40, 0x7F }) } },
        { "reset forgets a short message half received", 0, { 0x90, 0x40 }, true, { 0x7F, 0x90, 0x41, 0x00 },
            { Short({ 0x90, 0x41, 0x00 }) } },
        { "reset ends a message whose buffers are all done", 1, { 0xF0, 0x01, 0x02, 0x03 }, true,
            { 0x04, 0xF7, 0xF0, 0x05, 0xF7 }, { SysEx({ 0xF0, 0x01, 0x02, 0x03 }), SysEx({ 0xF0, 0x05, 0xF7 }) } },
        { "reset ends a message that had no buffer", 0, { 0xF0, 0x01 }, true, { 0x02, 0xF7, 0xF0, 0x03, 0xF7 },
            { kLost, SysEx({ 0xF0, 0x03, 0xF7 }) } },
    };
    for (const AStep& s : steps) {
        SCOPED_TRACE(s.what);
        ARecorder sink(s.buffers, 4);
        AMidiInputParser parser;
        parser.Parse(s.before.data(), static_cast<uint32_t>(s.before.size()), sink);
        if (s.reset) {
            // The device hands back what is queued (here nothing), then resets.
            ASSERT_TRUE(sink.queued.empty());
            parser.Reset();
        } else {
            // Stop needs the sink because it delivers what was received so far: F0 01 02 in a
            // buffer of 4 comes back as three bytes. Reset takes no sink and can only forget.
            parser.Stop(sink);
        }
        // Room is added before the second input, so a byte wrongly joined to the old message would
        // have a buffer to land in and be seen.
        sink.Add(2, 16);
        parser.Parse(s.after.data(), static_cast<uint32_t>(s.after.size()), sink);
        EXPECT_EQ(sink.seen, s.delivered);
    }
}

// TakeSysEx returns the byte count of the buffer being filled and ends the message without calling
// the sink. The caller hands the buffers back itself, which is why the second call gives 0 and
// nothing is recorded, even for the tail 03 F7.
TEST(MidiInputParser, HandingBackEveryBufferTakesTheMessageBeingReceived)
{
    ARecorder sink(2, 16);
    AMidiInputParser parser;
    const Bytes head = { 0xF0, 0x01, 0x02 };
    parser.Parse(head.data(), 3, sink);
    EXPECT_EQ(parser.TakeSysEx(), 3u) << "the bytes the first buffer holds";
    EXPECT_EQ(parser.TakeSysEx(), 0u) << "the message is over";
    const Bytes rest = { 0x03, 0xF7 };
    parser.Parse(rest.data(), 2, sink);
    EXPECT_TRUE(sink.seen.empty());
}

}  // namespace
