#include "connect/engine/MidiPort.h"

#include "cardapi/ZevaKolAPI.h"
#include "connect/shell/ErrorMessages.h"
#include "platform/Time.h"

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <thread>

namespace {

char CardDigit(int16_t card)
{
    char text[8];
    std::snprintf(text, sizeof text, "%d", card + 1);
    return text[0];
}

// The name contains want and has the card digit as its second-to-last
// character: "ZEVAKOL MIDI Out (1)".
bool NameMatches(const char* name, const char* want, char digit)
{
    const size_t n = strnlen(name, MAXPNAMELEN);
    return std::strstr(name, want) != nullptr && n >= 2 && name[n - 2] == digit;
}

// Waits until the driver marks the header done or timeout ms have passed,
// telling `notice` once a second has gone by.
// The user-interface thread waits here by design; it sleeps in short steps
// rather than spinning so the card's own threads keep the processor.
bool WaitDone(const MIDIHDR& header, uint32_t timeout, AMidiPort::AWaitNotice notice, void* context)
{
    const DWORD since = GetTickCount();
    bool told = false;
    for (;;) {
        if (MmHeaderFlags(&header) & MHDR_DONE) return true;
        const DWORD waited = GetTickCount() - since;
        if (waited > timeout) return false;
        if (!told && waited >= 1000 && notice != nullptr) {
            told = true;
            notice(context, reinterpret_cast<const uint8_t*>(header.lpData), int16_t(header.dwBufferLength));
        }
        Sleep(1);
    }
}

}  // namespace

AMidiPort::AMidiPort(const ATransferSettings& settings, AMidiSender& sender) : settings(settings), sender(sender) { }

AMidiPort::~AMidiPort() = default;

int16_t AMidiPort::Open(int16_t card)
{
    if (output != nullptr || input != nullptr) Close();
    notDone = 0;
    driverGone = false;
    const UINT outCount = midiOutGetNumDevs();
    const UINT inCount = midiInGetNumDevs();
    if (outCount == 0 && inCount == 0) return kErrorNoMidiDevices;
    const char digit = CardDigit(card);

    for (UINT id = 0; id < outCount && output == nullptr; ++id) {
        MIDIOUTCAPSA caps = {};
        if (midiOutGetDevCapsA(id, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
        caps.szPname[MAXPNAMELEN - 1] = '\0';
        if (caps.wMid != kMidiManufacturerId || caps.wPid != kMidiOutProductId) continue;
        if (!NameMatches(caps.szPname, kMidiOutName, digit)) continue;
        if (midiOutOpen(&output, id, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
            output = nullptr;
            return kErrorMidiOutDevice;
        }
    }
    for (UINT id = 0; id < inCount && input == nullptr; ++id) {
        MIDIINCAPSA caps = {};
        if (midiInGetDevCapsA(id, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
        caps.szPname[MAXPNAMELEN - 1] = '\0';
        if (caps.wMid != kMidiManufacturerId || caps.wPid != kMidiInProductId) continue;
        if (!NameMatches(caps.szPname, kMidiInName, digit)) continue;
        if (midiInOpen(&input, id, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
            input = nullptr;
            return kErrorMidiInDevice;
        }
    }
    // An output port opened above stays open on these returns; the engine's
    // card handling closes the pair.
    if (output == nullptr) return kErrorMidiOutDevice;
    if (input == nullptr) return kErrorMidiInDevice;

    for (int i = 0; i < kMidiReceiveBuffers; ++i)
        if (!(MmHeaderFlags(&inputHeader[i]) & MHDR_INQUEUE)) QueueReceiveBuffer(i);
    midiInStart(input);
    return 0;
}

void AMidiPort::QueueReceiveBuffer(int i)
{
    std::memset(&inputHeader[i], 0, sizeof inputHeader[i]);
    inputHeader[i].lpData = reinterpret_cast<LPSTR>(inputData[i]);
    inputHeader[i].dwBufferLength = kMidiReceiveBytes;
    if (midiInPrepareHeader(input, &inputHeader[i], sizeof(MIDIHDR)) == MMSYSERR_NOERROR)
        midiInAddBuffer(input, &inputHeader[i], sizeof(MIDIHDR));
}

int16_t AMidiPort::Close()
{
    if (input != nullptr) {
        midiInStop(input);
        midiInReset(input);
        for (int i = 0; i < kMidiReceiveBuffers; ++i)
            if (MmHeaderFlags(&inputHeader[i]) & MHDR_PREPARED)
                midiInUnprepareHeader(input, &inputHeader[i], sizeof(MIDIHDR));
        midiInClose(input);
        input = nullptr;
    }
    if (output != nullptr) {
        midiOutReset(output);
        midiOutClose(output);
        output = nullptr;
    }
    return 1;
}

int16_t AMidiPort::SendSysEx(const uint8_t* bytes, int16_t length)
{
    // A closed port fails as its prepare step would.
    if (output == nullptr || bytes == nullptr || length <= 0) return 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Within the caller's deadline, or one short attempt once it has passed.
        uint32_t patience = sendTimeout;
        if (deadline != 0) {
            const int32_t left = int32_t(deadline - GetTickCount());
            if (left <= 0 && attempt > 0) break;
            patience
                = left <= 0 ? std::min(sendTimeout, kMidiLateWait) : std::min<uint32_t>(sendTimeout, uint32_t(left));
        }
        MIDIHDR header = {};
        header.lpData = reinterpret_cast<LPSTR>(const_cast<uint8_t*>(bytes));
        header.dwBufferLength = DWORD(length);
        header.dwBytesRecorded = DWORD(length);
        if (midiOutPrepareHeader(output, &header, sizeof header) != MMSYSERR_NOERROR) {
            if (attempt == 0) continue;
            return 0;
        }
        if (const MMRESULT sent = midiOutLongMsg(output, &header, sizeof header); sent != MMSYSERR_NOERROR) {
            if (sent == MMSYSERR_NODRIVER) driverGone = true;
            midiOutUnprepareHeader(output, &header, sizeof header);
            if (attempt == 0) continue;
            return 0;
        }
        const bool done = WaitDone(header, patience, waitNotice, waitContext);
        // A message the driver never finished is taken back before the header
        // leaves this frame.
        if (!done) midiOutReset(output);
        midiOutUnprepareHeader(output, &header, sizeof header);
        if (done) return 1;
    }
    ++notDone;
    return 0;
}

void AMidiPort::PollInput()
{
    if (input == nullptr || polling) return;
    polling = true;
    for (int i = 0; i < kMidiReceiveBuffers; ++i) {
        if (MmBytesRecorded(&inputHeader[i]) == 0) continue;
        if (input != nullptr && !(MmHeaderFlags(&inputHeader[i]) & MHDR_INQUEUE)) {
            midiInUnprepareHeader(input, &inputHeader[i], sizeof(MIDIHDR));
            QueueReceiveBuffer(i);
        }
    }
    polling = false;
}

int16_t AMidiPort::SetTrackReady(int16_t track, bool on)
{
    int index = 0;
    uint8_t mask = 0;
    if (!TrackReadyBit(track, &index, &mask)) return 0;
    if (on)
        bitmap[index] = uint8_t(bitmap[index] | mask);
    else
        bitmap[index] = uint8_t(bitmap[index] & ~mask);
    ResendTrackReady();
    return 1;
}

void AMidiPort::ResendTrackReady()
{
    const int16_t base = int16_t(int16_t(ZEVAGetID()) + settings.TransferMachine());
    ATrackReadyMessage message(bitmap, base);
    message.Send(sender);
}

int16_t AMidiPort::SendCode(int16_t code)
{
    AMachineMessage message(code);
    return message.Send(sender);
}

bool IsMasterUnit()
{
    return ZevaFlag(ZEVAIsMaster()) || ZevaFlag(ZEVAIsForcedMaster());
}

void AMidiPort::EnsureTapeReady()
{
    if (ZevaFlag(ZEVAIsThreaded()) || !IsMasterUnit()) return;
    SendCode(kMmcPause);
    // Neither wait pumps window messages; both sleep in short steps.
    const DWORD since = timeGetTime();
    while (!ZevaFlag(ZEVAIsThreaded()) && timeGetTime() - since < 3000) Sleep(1);
    const DWORD settle = timeGetTime();
    while (timeGetTime() - settle < 1000) Sleep(1);
}
