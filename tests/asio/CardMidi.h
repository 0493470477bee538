#pragma once
// Machine-control messages to the virtual card's tape machines, sent as Zeva
// Connect sends them: through the card's MIDI Out in this process.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Multimedia.h"
#include "tests/support/WaitUntil.h"

// MMC track record ready for all eight tracks of the transfer machine
// (device 1).
inline const std::vector<uint8_t> kAllTracksReady
    = { 0xF0, 0x7F, 0x01, 0x06, 0x40, 0x04, 0x4F, 0x02, 0x60, 0x3F, 0xF7 };

// Sends one system-exclusive message to the card's MIDI Out and waits until
// it has gone out (5 s).
inline bool SendToMachines(const std::vector<uint8_t>& bytes, std::string* error)
{
    UINT device = UINT(-1);
    for (UINT i = 0; i < midiOutGetNumDevs(); ++i) {
        MIDIOUTCAPSA caps {};
        if (midiOutGetDevCapsA(i, &caps, sizeof caps) == MMSYSERR_NOERROR
            && std::strcmp(caps.szPname, "ZEVAKOL MIDI Out (1)") == 0)
            device = i;
    }
    if (device == UINT(-1)) {
        *error = "the card's MIDI Out is not there";
        return false;
    }
    HMIDIOUT out = nullptr;
    if (midiOutOpen(&out, device, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
        *error = "cannot open the card's MIDI Out";
        return false;
    }
    std::vector<char> data(bytes.begin(), bytes.end());
    MIDIHDR header {};
    header.lpData = data.data();
    header.dwBufferLength = static_cast<DWORD>(data.size());
    const bool ok = midiOutPrepareHeader(out, &header, sizeof header) == MMSYSERR_NOERROR
        && midiOutLongMsg(out, &header, sizeof header) == MMSYSERR_NOERROR
        && zevatest::WaitUntil([&] { return (MmHeaderFlags(&header) & MHDR_DONE) != 0; }, std::chrono::seconds(5));
    if (!ok) *error = "the message did not go out within 5 s";
    midiOutUnprepareHeader(out, &header, sizeof header);
    midiOutClose(out);
    return ok;
}
