#include "asio/AsioCard.h"

#include "cardapi/ZevaKolAPI.h"
#include "platform/KernelDriver.h"
#include "platform/Time.h"

namespace {

uint32_t CardGetSampleRate()
{
    return ZEVAGetSampleRate();
}
void CardSetSampleRate(uint32_t rate)
{
    ZEVASetSampleRate(static_cast<int32_t>(rate));
}
bool CardIsMaster()
{
    return ZevaFlag(ZEVAIsMaster());
}
void CardSetClockMode(int32_t mode)
{
    ZEVASetClockMode(mode);
}
int32_t CardGetClockMode()
{
    return static_cast<int16_t>(ZEVAGetClockMode() & 0xFFFFu);
}
void CardEnableMTC(int32_t on)
{
    ZEVAEnableMTC(on);
}
bool CardIsMTCEnabled()
{
    return ZevaFlag(ZEVAIsMTCEnabled());
}
void CardSetOpticalThru(int32_t channel, int32_t on)
{
    ZEVASetOpticalThru(channel, on);
}
void CardStartInterrupts()
{
    ZEVAStartInterrupts();
}
void CardStopInterrupts()
{
    ZEVAStopInterrupts();
}
int32_t CardGetRecentBuffer()
{
    return static_cast<int32_t>(ZEVAGetRecentBuffer());
}
uint32_t CardGetCurrentSample()
{
    return ZEVAGetCurrentSample();
}
uint32_t CardGetRecentTime()
{
    return ZEVAGetRecentTime();
}
DWORD CardNow()
{
    return timeGetTime();
}
void CardSleep(DWORD ms)
{
    Sleep(ms);
}

HANDLE CardOpenKernelDriver()
{
    // Access 1, no sharing, creation disposition 0, deleted on close: the
    // kernel driver is opened for one request at a time.
    HANDLE device = CreateFileA(kZevaKolDevicePath, 1, 0, nullptr, 0, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    return device == INVALID_HANDLE_VALUE ? nullptr : device;
}

}  // namespace

AAsioCard DefaultAsioCard()
{
    return AAsioCard { &CardGetSampleRate, &CardSetSampleRate, &CardIsMaster, &CardSetClockMode, &CardGetClockMode,
        &CardEnableMTC, &CardIsMTCEnabled, &CardSetOpticalThru, &CardStartInterrupts, &CardStopInterrupts,
        &CardGetRecentBuffer, &CardGetCurrentSample, &CardGetRecentTime, &CardNow, &CardSleep, &CardOpenKernelDriver };
}

AAsioCard gCard = DefaultAsioCard();
