#pragma once
// What the driver needs of the card, in one table of plain function pointers.
//
// gCard starts out pointing at ZevaKolAPI, the platform clock and the card's
// kernel driver; that is what every host gets. A unit test of the driver object
// may replace entries before it creates a driver object and restore them after
// the object is gone (AAsioCardScope); nothing else ever changes the table.
// The table is read from host threads and from the service thread, so it must
// not be changed while a driver object lives.

#include <cstdint>

#include "platform/Types.h"

struct AAsioCard {
    uint32_t (*getSampleRate)();
    void (*setSampleRate)(uint32_t rate);
    bool (*isMaster)();
    void (*setClockMode)(int32_t mode);
    int32_t (*getClockMode)();  // 16-bit value, sign-extended
    void (*enableMTC)(int32_t on);
    bool (*isMTCEnabled)();
    void (*setOpticalThru)(int32_t channel, int32_t on);
    void (*startInterrupts)();
    void (*stopInterrupts)();
    int32_t (*getRecentBuffer)();    // byte position in the shared buffer
    uint32_t (*getCurrentSample)();  // card sample position of the tape
    // The card's clock in milliseconds at the kernel walk's last half
    // crossing (wraps at 2^32): two switches one block apart see it move by
    // one block, whatever the delay of the notifications in between.
    uint32_t (*getRecentTime)();
    DWORD (*now)();  // milliseconds, wraps at 2^32
    void (*sleep)(DWORD ms);
    // Opens the card's kernel driver for one request; nullptr when it is absent.
    HANDLE (*openKernelDriver)();
};

extern AAsioCard gCard;

// The table as shipped (ZevaKolAPI, timeGetTime, the kernel driver's device file).
AAsioCard DefaultAsioCard();

// Replaces gCard for the lifetime of the scope (unit tests only).
class AAsioCardScope {
public:
    explicit AAsioCardScope(const AAsioCard& card) : saved(gCard) { gCard = card; }
    ~AAsioCardScope() { gCard = saved; }
    AAsioCardScope(const AAsioCardScope&) = delete;
    AAsioCardScope& operator=(const AAsioCardScope&) = delete;

private:
    AAsioCard saved;
};
