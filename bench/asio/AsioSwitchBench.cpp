// One buffer switch of the driver with 8 input and 8 output buffers: the
// copies between the card's shared half and the host's buffers and the
// bookkeeping, with an empty host callback. Printed against the 2,048-frame
// block period at 48 kHz (42.67 ms); the goal is under 1% of it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "asio/AsioCard.h"
#include "asio/AsioDriver.h"
#include "asio/AsioStreaming.h"
#include "cardapi/ZevaCardFacts.h"

namespace {

int32_t gRecent = 0;
uint32_t gNow = 1000;

AAsioCard BenchCard()
{
    AAsioCard card = DefaultAsioCard();
    card.getSampleRate = [] { return 48000u; };
    card.setSampleRate = [](uint32_t) {};
    card.isMaster = [] { return true; };
    card.setClockMode = [](int32_t) {};
    card.getClockMode = [] { return int32_t { 1 }; };
    card.enableMTC = [](int32_t) {};
    card.isMTCEnabled = [] { return false; };
    card.setOpticalThru = [](int32_t, int32_t) {};
    card.startInterrupts = [] {};
    card.stopInterrupts = [] {};
    card.getRecentBuffer = [] { return gRecent; };
    card.getCurrentSample = [] { return kTapeZeroSample + gNow * 48u; };
    card.now = [] { return gNow; };
    card.sleep = [](DWORD) {};
    card.openKernelDriver = []() -> HANDLE { return nullptr; };  // the copies only
    return card;
}

void EmptySwitch(int32_t, ASIOBool) { }
ASIOTime* EmptyTimeInfo(ASIOTime* t, int32_t, ASIOBool)
{
    return t;
}
int32_t Message(int32_t selector, int32_t, void*, double*)
{
    return selector == kAsioSupportsTimeInfo ? 1 : 0;
}

void RunSwitches(benchmark::State& state, bool timeInfo)
{
    AAsioCardScope scope(BenchCard());
    ResetStreamingState();
    HRESULT result = S_OK;
    auto* driver = new AAsioDriver(nullptr, &result);
    void* object = nullptr;
    driver->NonDelegatingUnknown()->QueryInterface(kDriverClassId, &object);
    auto* asio = static_cast<IASIO*>(object);
    asio->init(nullptr);
    std::vector<int32_t> card(kCardBufferBytes / 4, 0x1234500);
    AAsioStreaming::UseCardBuffer(driver, card.data());
    ASIOBufferInfo infos[16];
    for (int c = 0; c < 8; ++c) {
        infos[c] = { ASIOTrue, c, { nullptr, nullptr } };
        infos[8 + c] = { ASIOFalse, c, { nullptr, nullptr } };
    }
    ASIOCallbacks host { &EmptySwitch, nullptr, timeInfo ? &Message : nullptr, &EmptyTimeInfo };
    asio->createBuffers(infos, 16, kBlockFrames, &host);
    if (timeInfo) asio->future(kAsioEnableTimeCodeRead, nullptr);
    asio->start();
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // The card moves to the other half before each notification.
        gRecent = gHalfToggle == 0 ? 0x10000 : 0;
        gNow += 43;
        AAsioStreaming::SwitchBuffers(driver);
        benchmark::ClobberMemory();
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const double perSwitch = elapsed / static_cast<double>(state.iterations());
    const double block = 2048.0 / 48000.0;
    state.counters["switch_us"] = perSwitch * 1e6;
    state.counters["block_ms"] = block * 1e3;
    state.counters["share_of_block_pct"] = 100.0 * perSwitch / block;
    asio->Release();
}

void BM_BufferSwitch8x8(benchmark::State& state)
{
    RunSwitches(state, false);
}
void BM_BufferSwitch8x8TimeInfo(benchmark::State& state)
{
    RunSwitches(state, true);
}

BENCHMARK(BM_BufferSwitch8x8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BufferSwitch8x8TimeInfo)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
