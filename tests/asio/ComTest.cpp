// The COM core's class identifier text form, which registration writes and
// hosts read back from the registry.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "asio/AsioDriver.h"
#include "platform/Com.h"

namespace {

TEST(Guid, TextFormIsBracedUpperCaseAndReadsBack)
{
    char text[64];
    ASSERT_EQ(StringFromGUID2(kDriverClassId, text, sizeof text), 39);
    EXPECT_STREQ(text, "{5F3A2C71-8E04-4B9D-A6C2-17E9D0B4F358}");
    GUID back {};
    ASSERT_EQ(CLSIDFromString(text, &back), S_OK);
    EXPECT_EQ(back, kDriverClassId);
    ASSERT_EQ(CLSIDFromString("{5f3a2c71-8e04-4b9d-a6c2-17e9d0b4f358}", &back), S_OK) << "either case reads";
    EXPECT_EQ(back, kDriverClassId);
    EXPECT_EQ(StringFromGUID2(IID_IUnknown, text, 39), 39);
    EXPECT_STREQ(text, "{00000000-0000-0000-C000-000000000046}");
}

TEST(Guid, ShortBuffersGetNothingAndBadTextIsRefused)
{
    char text[38];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(StringFromGUID2(kDriverClassId, text, sizeof text), 0);
    EXPECT_EQ(text[0], '\0');
    EXPECT_EQ(text[1], 'x') << "wrote past what it claimed";
    EXPECT_EQ(StringFromGUID2(kDriverClassId, nullptr, 64), 0);

    const GUID untouched = { 1, 2, 3, { 4, 5, 6, 7, 8, 9, 10, 11 } };
    for (const char* bad : { "", "{}", "5F3A2C71-8E04-4B9D-A6C2-17E9D0B4F358", "{5F3A2C71-8E04-4B9D-A6C2-17E9D0B4F358",
             "{5F3A2C71-8E04-4B9D-A6C2-17E9D0B4F358}x", " {5F3A2C71-8E04-4B9D-A6C2-17E9D0B4F358}",
             "{5F3A2C71+8E04-4B9D-A6C2-17E9D0B4F358}", "{5F3A2C7G-8E04-4B9D-A6C2-17E9D0B4F358}",
             "{5F3A2C71-8E04-4B9D-A6C2-17E9D0B4F35}" }) {
        GUID guid = untouched;
        EXPECT_EQ(CLSIDFromString(bad, &guid), E_INVALIDARG) << '"' << bad << '"';
        EXPECT_EQ(guid, untouched) << bad;
    }
    GUID guid {};
    EXPECT_EQ(CLSIDFromString(nullptr, &guid), E_POINTER);
    EXPECT_EQ(CLSIDFromString("{5F3A2C71-8E04-4B9D-A6C2-17E9D0B4F358}", nullptr), E_POINTER);
}

TEST(Com, ResultValuesAndInterfaceSlots)
{
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
    EXPECT_TRUE(FAILED(E_NOINTERFACE));
    EXPECT_EQ(static_cast<uint32_t>(CLASS_E_CLASSNOTAVAILABLE), 0x80040111u);
    EXPECT_EQ(static_cast<uint32_t>(E_OUTOFMEMORY), 0x8007000Eu);
    // Hosts compiled elsewhere call through these table positions.
    struct ARecorder final : IClassFactory {
        HRESULT QueryInterface(REFIID, void**) override { return 10; }
        ULONG AddRef() override { return 11; }
        ULONG Release() override { return 12; }
        HRESULT CreateInstance(IUnknown*, REFIID, void**) override { return 13; }
        HRESULT LockServer(int32_t) override { return 14; }
    } recorder;
    using Slot = intptr_t (*)(void*);
    void** table = *reinterpret_cast<void***>(&recorder);
    for (int slot = 0; slot < 5; ++slot)
        EXPECT_EQ(reinterpret_cast<Slot>(table[slot])(&recorder), 10 + slot) << "slot " << slot;
}

// The driver interface's operations sit in slots 3-23 in this order; a host
// built from another declaration calls the same positions.
TEST(Com, DriverInterfaceSlotOrder)
{
    struct ARecorder final : IASIO {
        int hit = -1;
        HRESULT QueryInterface(REFIID, void**) override
        {
            hit = 0;
            return 0;
        }
        ULONG AddRef() override
        {
            hit = 1;
            return 0;
        }
        ULONG Release() override
        {
            hit = 2;
            return 0;
        }
        ASIOBool init(void*) override
        {
            hit = 3;
            return 0;
        }
        void getDriverName(char*) override { hit = 4; }
        int32_t getDriverVersion() override
        {
            hit = 5;
            return 0;
        }
        void getErrorMessage(char*) override { hit = 6; }
        ASIOError start() override
        {
            hit = 7;
            return 0;
        }
        ASIOError stop() override
        {
            hit = 8;
            return 0;
        }
        ASIOError getChannels(int32_t*, int32_t*) override
        {
            hit = 9;
            return 0;
        }
        ASIOError getLatencies(int32_t*, int32_t*) override
        {
            hit = 10;
            return 0;
        }
        ASIOError getBufferSize(int32_t*, int32_t*, int32_t*, int32_t*) override
        {
            hit = 11;
            return 0;
        }
        ASIOError canSampleRate(ASIOSampleRate) override
        {
            hit = 12;
            return 0;
        }
        ASIOError getSampleRate(ASIOSampleRate*) override
        {
            hit = 13;
            return 0;
        }
        ASIOError setSampleRate(ASIOSampleRate) override
        {
            hit = 14;
            return 0;
        }
        ASIOError getClockSources(ASIOClockSource*, int32_t*) override
        {
            hit = 15;
            return 0;
        }
        ASIOError setClockSource(int32_t) override
        {
            hit = 16;
            return 0;
        }
        ASIOError getSamplePosition(ASIOSamples*, ASIOTimeStamp*) override
        {
            hit = 17;
            return 0;
        }
        ASIOError getChannelInfo(ASIOChannelInfo*) override
        {
            hit = 18;
            return 0;
        }
        ASIOError createBuffers(ASIOBufferInfo*, int32_t, int32_t, ASIOCallbacks*) override
        {
            hit = 19;
            return 0;
        }
        ASIOError disposeBuffers() override
        {
            hit = 20;
            return 0;
        }
        ASIOError controlPanel() override
        {
            hit = 21;
            return 0;
        }
        ASIOError future(int32_t, void*) override
        {
            hit = 22;
            return 0;
        }
        ASIOError outputReady() override
        {
            hit = 23;
            return 0;
        }
    } recorder;
    using Slot = void (*)(void*);
    void** table = *reinterpret_cast<void***>(&recorder);
    for (int slot = 0; slot < 24; ++slot) {
        reinterpret_cast<Slot>(table[slot])(&recorder);
        EXPECT_EQ(recorder.hit, slot);
    }
    // Record layouts hosts rely on.
    EXPECT_EQ(sizeof(ASIOClockSource), 48u);
    EXPECT_EQ(sizeof(ASIOChannelInfo), 52u);
    EXPECT_EQ(offsetof(ASIOBufferInfo, buffers), 8u);
    EXPECT_EQ(sizeof(ASIOInputMonitor), 20u);
    EXPECT_EQ(offsetof(ASIOTime, timeInfo), 16u);
    EXPECT_EQ(sizeof(AsioTimeInfo), 48u);
    EXPECT_EQ(sizeof(ASIOCallbacks), 4 * sizeof(void*));
}

}  // namespace
