// The bytes of every machine-control message the program sends, the
// position packing, the track record-ready bitmap and the machine selection,
// and what the MIDI port sends through the sender it is given.

#include "cardapi/ZevaKolAPI.h"
#include "connect/engine/MachineMessages.h"
#include "connect/engine/MidiPort.h"
#include "connect/engine/TransferSettings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

std::string Hex(const Bytes& b)
{
    std::string s;
    char t[4];
    for (size_t i = 0; i < b.size(); ++i) {
        std::snprintf(t, sizeof t, i ? " %02X" : "%02X", b[i]);
        s += t;
    }
    return s;
}

Bytes Of(const AMachineMessage& m)
{
    return Bytes(m.Bytes(), m.Bytes() + m.Length());
}

class ARecordingSender : public AMidiSender {
public:
    int16_t SendMidi(const uint8_t* bytes, int16_t length) override
    {
        sent.emplace_back(bytes, bytes + length);
        return result;
    }
    std::vector<Bytes> sent;
    int16_t result = 1;
};

struct APlainCase {
    int16_t code;
    const char* bytes;
};

TEST(MachineMessages, PlainMessagesHaveTheirCatalogueBytes)
{
    const APlainCase cases[] = {
        { kMmcStop, "F0 7F 7F 06 01 F7" },
        { kMmcDeferredPlay, "F0 7F 7F 06 03 F7" },
        { kMmcFastForward, "F0 7F 7F 06 04 F7" },
        { kMmcRewind, "F0 7F 7F 06 05 F7" },
        { kMmcRecordStrobe, "F0 7F 7F 06 06 F7" },
        { kMmcPause, "F0 7F 7F 06 09 F7" },
        { kMmcRecordModeRecord, "F0 7F 7F 06 40 03 4C 01 01 F7" },
        { kMmcRecordModeRehearse, "F0 7F 7F 06 40 03 4C 01 04 F7" },
        { kMachineNotSelected, "F0 00 66 5A 08 7F 28 7F F7" },
        { kMachineSelected, "F0 00 66 5A 08 7F 28 00 F7" },
        { kStartupNotice, "F0 00 66 5A 08 7F 35 00 F7" },
        { kAutoTransferOff, "F0 00 66 5A 08 7F 38 00 F7" },
        { kAutoTransferOn, "F0 00 66 5A 08 7F 38 01 F7" },
        { kRate44100, "F0 00 66 5A 14 7F 01 01 01 F7" },
        { kRate48000, "F0 00 66 5A 14 7F 01 01 00 F7" },
        // Codes never sent keep their bytes.
        { 1, "F0 7F 7F 06 02 F7" },
        { 21, "F0 00 66 5A 08 01 06 F7" },
        { 40, "F0 00 66 5A 1C 00 0A F7" },
    };
    for (const APlainCase& c : cases) {
        AMachineMessage m(c.code);
        EXPECT_EQ(Hex(Of(m)), c.bytes) << "code " << c.code;
    }
}

TEST(MachineMessages, CatalogueRecordsAreFixedAndZeroPadded)
{
    static_assert(sizeof(kMessageCatalogue) == 43 * 18);
    for (int code = 0; code < kMessageCount; ++code) {
        const AMessageRecord& r = kMessageCatalogue[code];
        ASSERT_GE(r.prefixLength, 1);
        ASSERT_LE(r.prefixLength, 8);
        ASSERT_GE(r.suffixLength, 1);
        ASSERT_LE(r.suffixLength, 8);
        for (int i = r.prefixLength; i < 8; ++i) EXPECT_EQ(r.prefix[i], 0) << code;
        for (int i = r.suffixLength; i < 8; ++i) EXPECT_EQ(r.suffix[i], 0) << code;
        EXPECT_EQ(r.prefix[0], 0xF0) << code;
        EXPECT_EQ(r.suffix[r.suffixLength - 1], 0xF7) << code;
        if (code >= 15) {
            EXPECT_EQ(r.prefix[1], 0x00) << code;
            EXPECT_EQ(r.prefix[2], 0x66) << code;
            EXPECT_EQ(r.prefix[3], 0x5A) << code;
        }
    }
}

TEST(MachineMessages, CodesOutsideTheCatalogueBuildNothingAndSendNothing)
{
    ARecordingSender sender;
    for (int16_t code : { int16_t(-1), int16_t(43), int16_t(1000) }) {
        AMachineMessage m(code);
        EXPECT_EQ(m.Length(), 0);
        EXPECT_EQ(m.Send(sender), 0);
    }
    EXPECT_TRUE(sender.sent.empty());
}

TEST(MachineMessages, PositionPacking)
{
    struct {
        uint32_t position;
        const char* bytes;
    } cases[] = {
        { 5760000, "00 2E 11 07 00" },
        { 5760500, "00 2E 15 27 0F" },
        { 0, "00 00 00 00 00" },
        { 0xFFFFFFFFu, "7F 7F 7F 7F 0F" },
        // Bit 31 lands in p1's lowest bit, bits 22-23 in p2's lowest two.
        { 0x80000000u, "00 01 00 00 00" },
        { 0x00C00000u, "00 00 03 00 00" },
    };
    for (const auto& c : cases) {
        uint8_t p[5];
        PackPosition(c.position, p);
        EXPECT_EQ(Hex(Bytes(p, p + 5)), c.bytes) << c.position;
        EXPECT_EQ(UnpackPosition(p), c.position);
        for (uint8_t b : p) EXPECT_LT(b, 0x80) << "MIDI data bytes have bit 7 clear";
    }
    // Over a spread of positions: the bytes as the machines read them, field
    // by field from v, and the round trip.
    for (uint64_t w = 0; w <= 0xFFFFFFFFull; w += 0x01234567ull) {
        const uint32_t v = uint32_t(w);
        uint8_t p[5];
        PackPosition(v, p);
        ASSERT_EQ(p[0], (v >> 24) & 0x7F);
        ASSERT_EQ(p[1], ((v >> 16) & 0x3F) * 2 + (v >> 31));
        ASSERT_EQ(p[2], ((v >> 8) & 0x1F) * 4 + ((v >> 22) & 0x3));
        ASSERT_EQ(p[3], (v & 0xF) * 8 + ((v >> 13) & 0x7));
        ASSERT_EQ(p[4], (v >> 4) & 0xF);
        ASSERT_EQ(UnpackPosition(p), v);
    }
}

TEST(MachineMessages, LocateAndTransferPoints)
{
    EXPECT_EQ(Hex(Of(ALocateMessage(5760000))), "F0 00 66 5A 08 7F 16 03 00 2E 11 07 00 F7");
    // The auto-transfer range 00:00:10.00-00:00:20.00 at 48 kHz.
    EXPECT_EQ(Hex(Of(ATransferPointMessage(kTransferInSlot, 6240500))), "F0 00 66 5A 08 7F 37 15 00 3E 61 21 0F F7");
    EXPECT_EQ(Hex(Of(ATransferPointMessage(kTransferOutSlot, 6719000))), "F0 00 66 5A 08 7F 37 16 00 4C 19 44 01 F7");
    EXPECT_EQ(Hex(Of(ATransferPointMessage(kTransferInSlot, 0))), "F0 00 66 5A 08 7F 37 15 00 00 00 00 00 F7");
    EXPECT_EQ(ALocateMessage(1).Length(), 14);
}

TEST(MachineMessages, TrackReadyBitmapAndDeviceByte)
{
    // Tracks 0 and 7 record-ready, card 0, machine 0: device 01.
    uint8_t bitmap[2] = { 0x20, 0x20 };
    EXPECT_EQ(Hex(Of(ATrackReadyMessage(bitmap, 0))), "F0 7F 01 06 40 04 4F 02 20 20 F7");
    uint8_t none[2] = { 0, 0 };
    EXPECT_EQ(Hex(Of(ATrackReadyMessage(none, 4))), "F0 7F 05 06 40 04 4F 02 00 00 F7");

    const uint8_t expected[8][2]
        = { { 0, 0x20 }, { 0, 0x40 }, { 1, 0x01 }, { 1, 0x02 }, { 1, 0x04 }, { 1, 0x08 }, { 1, 0x10 }, { 1, 0x20 } };
    for (int16_t t = 0; t < 8; ++t) {
        int index = -1;
        uint8_t mask = 0;
        ASSERT_TRUE(TrackReadyBit(t, &index, &mask));
        EXPECT_EQ(index, expected[t][0]) << t;
        EXPECT_EQ(mask, expected[t][1]) << t;
    }
    int index;
    uint8_t mask;
    EXPECT_FALSE(TrackReadyBit(-1, &index, &mask));
    EXPECT_FALSE(TrackReadyBit(8, &index, &mask));
}

TEST(MachineMessages, MachineSelectionSendsOneMessagePerMachine)
{
    {
        // Card 0, machine index 1, three slaves: device 2 is selected.
        ARecordingSender sender;
        AMachineSelectMessage m(2, 3);
        EXPECT_EQ(m.Send(sender), 1);
        ASSERT_EQ(sender.sent.size(), 3u);
        EXPECT_EQ(Hex(sender.sent[0]), "F0 00 66 5A 08 01 28 7F F7");
        EXPECT_EQ(Hex(sender.sent[1]), "F0 00 66 5A 08 02 28 00 F7");
        EXPECT_EQ(Hex(sender.sent[2]), "F0 00 66 5A 08 03 28 7F F7");
    }
    {
        // Forced master: 16 machines, devices 1-16.
        ARecordingSender sender;
        AMachineSelectMessage m(1, 16);
        m.Send(sender);
        ASSERT_EQ(sender.sent.size(), 16u);
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(sender.sent[i][5], i + 1);
            EXPECT_EQ(sender.sent[i][7], i == 0 ? 0x00 : 0x7F);
            EXPECT_EQ(sender.sent[i].size(), 9u);
        }
    }
    {
        // No slaves: nothing is sent and the result is 1.
        ARecordingSender sender;
        AMachineSelectMessage m(1, 0);
        EXPECT_EQ(m.Send(sender), 1);
        EXPECT_TRUE(sender.sent.empty());
    }
    {
        // One failed send fails the whole selection, but every machine is told.
        ARecordingSender sender;
        sender.result = 0;
        AMachineSelectMessage m(1, 2);
        EXPECT_EQ(m.Send(sender), 0);
        EXPECT_EQ(sender.sent.size(), 2u);
    }
}

TEST(MachineMessages, WireLengths)
{
    EXPECT_EQ(AMachineMessage(kMmcStop).Length(), 6);
    EXPECT_EQ(AMachineMessage(kMmcRecordModeRecord).Length(), 10);
    uint8_t bitmap[2] = { 0, 0 };
    EXPECT_EQ(ATrackReadyMessage(bitmap, 0).Length(), 11);
    EXPECT_EQ(ALocateMessage(0).Length(), 14);
    EXPECT_EQ(ATransferPointMessage(21, 0).Length(), 14);
    EXPECT_EQ(AMachineMessage(kMachineSelected).Length(), 9);
    EXPECT_EQ(AMachineMessage(kRate44100).Length(), 10);
}

// The port's own messages go through its sender, a closed port or not, to
// the transfer machine the settings name at the time of sending; the bitmap
// it keeps carries every track set before.
TEST(MidiPortMessages, TrackReadyGoesThroughTheSenderToTheMachineOfTheSettings)
{
    ATransferSettings settings;
    ARecordingSender sender;
    AMidiPort port(settings, sender);
    const int16_t id = int16_t(ZEVAGetID());

    settings.SetTransferMachine(2);
    EXPECT_EQ(port.SetTrackReady(0, true), 1);
    settings.SetTransferMachine(5);
    EXPECT_EQ(port.SetTrackReady(3, true), 1);
    EXPECT_EQ(port.SetTrackReady(8, true), 0) << "no such track: nothing sent";
    port.ResendTrackReady();
    EXPECT_EQ(port.SendCode(kMmcStop), 1);

    const uint8_t track0[2] = { 0x20, 0x00 }, both[2] = { 0x20, 0x02 };
    ASSERT_EQ(sender.sent.size(), 4u);
    EXPECT_EQ(Hex(sender.sent[0]), Hex(Of(ATrackReadyMessage(track0, int16_t(id + 2)))));
    EXPECT_EQ(Hex(sender.sent[1]), Hex(Of(ATrackReadyMessage(both, int16_t(id + 5)))));
    EXPECT_EQ(Hex(sender.sent[2]), Hex(sender.sent[1]));
    EXPECT_EQ(Hex(sender.sent[3]), "F0 7F 7F 06 01 F7");
    // A send the sender refuses is the port's answer.
    sender.result = 0;
    EXPECT_EQ(port.SendCode(kMmcStop), 0);
}

}  // namespace
