#pragma once
// The ASIO driver interface as hosts speak it: the records, constants and the
// interface class that a host includes to drive ZevaAsio (or any driver built
// the same way). Written from the interface's published names, field order and
// values; wherever the interface has a C `long`, this platform uses a 32-bit
// integer so records keep the sizes hosts were written for.
//
// Threads: a host calls the operations of IASIO from its own threads; the
// driver calls the host's ASIOCallbacks on its service thread.

#include <cstdint>

#include "platform/Com.h"

using ASIOBool = int32_t;
constexpr ASIOBool ASIOFalse = 0;
constexpr ASIOBool ASIOTrue = 1;

using ASIOError = int32_t;
constexpr ASIOError ASE_OK = 0;
constexpr ASIOError ASE_SUCCESS = 0x3F4847A0;  // success of a future() selector
constexpr ASIOError ASE_NotPresent = -1000;
constexpr ASIOError ASE_HWMalfunction = -999;
constexpr ASIOError ASE_InvalidParameter = -998;
constexpr ASIOError ASE_InvalidMode = -997;
constexpr ASIOError ASE_SPNotAdvancing = -996;
constexpr ASIOError ASE_NoClock = -995;
constexpr ASIOError ASE_NoMemory = -994;

using ASIOSampleRate = double;  // frames per second
using ASIOSampleType = int32_t;
constexpr ASIOSampleType ASIOSTInt16MSB = 0;
constexpr ASIOSampleType ASIOSTInt24MSB = 1;
constexpr ASIOSampleType ASIOSTInt32MSB = 2;
constexpr ASIOSampleType ASIOSTFloat32MSB = 3;
constexpr ASIOSampleType ASIOSTFloat64MSB = 4;
constexpr ASIOSampleType ASIOSTInt16LSB = 16;
constexpr ASIOSampleType ASIOSTInt24LSB = 17;
constexpr ASIOSampleType ASIOSTInt32LSB = 18;
constexpr ASIOSampleType ASIOSTFloat32LSB = 19;
constexpr ASIOSampleType ASIOSTFloat64LSB = 20;

// A 64-bit count as two unsigned 32-bit halves (sample positions).
struct ASIOSamples {
    uint32_t hi;
    uint32_t lo;
};
// System time in nanoseconds, as two unsigned 32-bit halves.
struct ASIOTimeStamp {
    uint32_t hi;
    uint32_t lo;
};

struct ASIOClockSource {
    int32_t index;
    int32_t associatedChannel;
    int32_t associatedGroup;
    ASIOBool isCurrentSource;
    char name[32];
};

struct ASIOChannelInfo {
    int32_t channel;   // in: channel index
    ASIOBool isInput;  // in
    ASIOBool isActive;
    int32_t channelGroup;
    ASIOSampleType type;
    char name[32];
};

struct ASIOBufferInfo {
    ASIOBool isInput;    // in
    int32_t channelNum;  // in
    void* buffers[2];    // out: the two halves of the double buffer
};

// Time information flags (AsioTimeInfo::flags).
constexpr uint32_t kSystemTimeValid = 1;
constexpr uint32_t kSamplePositionValid = 1 << 1;
constexpr uint32_t kSampleRateValid = 1 << 2;
constexpr uint32_t kSpeedValid = 1 << 3;
constexpr uint32_t kSampleRateChanged = 1 << 4;
constexpr uint32_t kClockSourceChanged = 1 << 5;

// Time code flags (ASIOTimeCode::flags).
constexpr uint32_t kTcValid = 1;
constexpr uint32_t kTcRunning = 1 << 1;
constexpr uint32_t kTcReverse = 1 << 2;
constexpr uint32_t kTcOnspeed = 1 << 3;
constexpr uint32_t kTcStill = 1 << 4;
constexpr uint32_t kTcSpeedValid = 1 << 8;

struct AsioTimeInfo {
    double speed;
    ASIOTimeStamp systemTime;
    ASIOSamples samplePosition;
    ASIOSampleRate sampleRate;
    uint32_t flags;
    char reserved[12];
};

struct ASIOTimeCode {
    double speed;
    ASIOSamples timeCodeSamples;
    uint32_t flags;
    char future[64];
};

struct ASIOTime {
    int32_t reserved[4];
    AsioTimeInfo timeInfo;
    ASIOTimeCode timeCode;
};

struct ASIOInputMonitor {
    int32_t input;  // -1: all inputs
    int32_t output;
    int32_t gain;
    ASIOBool state;
    int32_t pan;
};

// Host callbacks, called by the driver on its service thread.
struct ASIOCallbacks {
    void (*bufferSwitch)(int32_t doubleBufferIndex, ASIOBool directProcess);
    void (*sampleRateDidChange)(ASIOSampleRate rate);
    int32_t (*asioMessage)(int32_t selector, int32_t value, void* message, double* opt);
    ASIOTime* (*bufferSwitchTimeInfo)(ASIOTime* params, int32_t doubleBufferIndex, ASIOBool directProcess);
};

// asioMessage selectors.
constexpr int32_t kAsioSelectorSupported = 1;
constexpr int32_t kAsioEngineVersion = 2;
constexpr int32_t kAsioResetRequest = 3;
constexpr int32_t kAsioBufferSizeChange = 4;
constexpr int32_t kAsioResyncRequest = 5;
constexpr int32_t kAsioLatenciesChanged = 6;
constexpr int32_t kAsioSupportsTimeInfo = 7;
constexpr int32_t kAsioSupportsTimeCode = 8;
constexpr int32_t kAsioMMCCommand = 9;
constexpr int32_t kAsioSupportsInputMonitor = 10;
constexpr int32_t kAsioSupportsInputGain = 11;
constexpr int32_t kAsioSupportsInputMeter = 12;
constexpr int32_t kAsioSupportsOutputGain = 13;
constexpr int32_t kAsioSupportsOutputMeter = 14;
constexpr int32_t kAsioOverload = 15;

// future() selectors.
constexpr int32_t kAsioEnableTimeCodeRead = 1;
constexpr int32_t kAsioDisableTimeCodeRead = 2;
constexpr int32_t kAsioSetInputMonitor = 3;
constexpr int32_t kAsioTransport = 4;
constexpr int32_t kAsioSetInputGain = 5;
constexpr int32_t kAsioGetInputMeter = 6;
constexpr int32_t kAsioSetOutputGain = 7;
constexpr int32_t kAsioGetOutputMeter = 8;
constexpr int32_t kAsioCanInputMonitor = 9;
constexpr int32_t kAsioCanTimeInfo = 10;
constexpr int32_t kAsioCanTimeCode = 11;
constexpr int32_t kAsioCanTransport = 12;
constexpr int32_t kAsioCanInputGain = 13;
constexpr int32_t kAsioCanInputMeter = 14;
constexpr int32_t kAsioCanOutputGain = 15;
constexpr int32_t kAsioCanOutputMeter = 16;

// Sizes of the host's text buffers, terminator included.
constexpr int kAsioDriverNameSize = 32;
constexpr int kAsioErrorMessageSize = 124;
constexpr int kAsioChannelNameSize = 32;

// The driver interface: IUnknown's three slots, then these in this order.
class IASIO : public IUnknown {
public:
    virtual ASIOBool init(void* systemHandle) = 0;
    virtual void getDriverName(char* name) = 0;  // at most 32 bytes
    virtual int32_t getDriverVersion() = 0;
    virtual void getErrorMessage(char* text) = 0;  // at most 124 bytes
    virtual ASIOError start() = 0;
    virtual ASIOError stop() = 0;
    virtual ASIOError getChannels(int32_t* inputs, int32_t* outputs) = 0;
    virtual ASIOError getLatencies(int32_t* input, int32_t* output) = 0;
    virtual ASIOError getBufferSize(int32_t* minimum, int32_t* maximum, int32_t* preferred, int32_t* granularity) = 0;
    virtual ASIOError canSampleRate(ASIOSampleRate rate) = 0;
    virtual ASIOError getSampleRate(ASIOSampleRate* rate) = 0;
    virtual ASIOError setSampleRate(ASIOSampleRate rate) = 0;
    virtual ASIOError getClockSources(ASIOClockSource* clocks, int32_t* count) = 0;
    virtual ASIOError setClockSource(int32_t reference) = 0;
    virtual ASIOError getSamplePosition(ASIOSamples* position, ASIOTimeStamp* stamp) = 0;
    virtual ASIOError getChannelInfo(ASIOChannelInfo* info) = 0;
    virtual ASIOError createBuffers(ASIOBufferInfo* infos, int32_t count, int32_t bufferSize, ASIOCallbacks* callbacks)
        = 0;
    virtual ASIOError disposeBuffers() = 0;
    virtual ASIOError controlPanel() = 0;
    virtual ASIOError future(int32_t selector, void* argument) = 0;
    virtual ASIOError outputReady() = 0;

protected:
    ~IASIO() = default;
};

// 64-bit value of a split count or stamp.
inline uint64_t AsioJoin(uint32_t hi, uint32_t lo)
{
    return (static_cast<uint64_t>(hi) << 32) | lo;
}
