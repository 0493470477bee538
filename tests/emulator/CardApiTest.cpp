// Zeva16 behind ZevaKolAPI, against no card and against a running card, and
// the kernel-driver endpoint: its requests, its buffer and its notifications.
#include "tests/emulator/CardTestUtil.h"
#include "tests/support/RealTimeCase.h"

#include "cardapi/ZevaKolAPI.h"
#include "emulator/common/CardLink.h"
#include "platform/Event.h"
#include "platform/KernelDriver.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <vector>

using namespace zevatest;

namespace {

HANDLE OpenCard()
{
    return CreateFileA(kZevaKolDevicePath, 1, 0, nullptr, 0, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

}  // namespace

TEST(CardApi, NoCardAnswersAsAnAbsentCard)
{
    setenv("ZEVACARD_RUNTIME_DIR", "/nonexistent/zevacard-none", 1);
    EXPECT_EQ(ZEVAGetInitialSampleCount(), 0xFFFFFFFFu);
    EXPECT_EQ(ZEVAGetTransportMode(), 0u);
    EXPECT_EQ(ZEVAGetCurrentSample(), 0u);
    EXPECT_FALSE(ZevaFlag(ZEVAIsMaster()));
    EXPECT_FALSE(ZevaFlag(ZEVAIsThreaded()));
    ZEVASetSampleRate(44100);  // nothing to set: must not block or fail
    ZEVAStartInterrupts();
    EXPECT_EQ(ZEVAGetSampleRate(), 0u);
    EXPECT_EQ(OpenCard(), INVALID_HANDLE_VALUE) << "the kernel driver opens only while a card runs";
}

TEST(CardApi, FunctionsReachTheRunningCardAndANewCardIsFound)
{
    for (int round = 0; round < 2; ++round) {
        ACardOptions options;
        options.rate = round == 0 ? 48000 : 44100;
        options.machines = 3 + round;
        ATestCard card(options);
        ZEVA_START_CARD(card);
        EXPECT_EQ(ZEVAGetSampleRate(), uint32_t(options.rate)) << "round " << round;
        EXPECT_TRUE(ZevaFlag(ZEVAIsMaster()));
        EXPECT_EQ(ZEVAGetID(), 0u);
        EXPECT_EQ(ZEVAGetNumSlaves(), uint32_t(options.machines));
        EXPECT_EQ(ZEVAGetTransportMode(), 1u);
        EXPECT_EQ(ZEVAGetCurrentSample(), 5760000u);
        EXPECT_EQ(ZEVAGetInitialSampleCount(), 0xFFFFFFFFu);

        // Setters take effect before they return.
        ZEVASetSampleRate(round == 0 ? 44100 : 48000);
        EXPECT_EQ(ZEVAGetSampleRate(), round == 0 ? 44100u : 48000u);
        ZEVASetForcedMaster(1);
        EXPECT_TRUE(ZevaFlag(ZEVAIsForcedMaster()));
        ZEVASetForcedMaster(0x100);  // only the low 8 bits count
        EXPECT_FALSE(ZevaFlag(ZEVAIsForcedMaster()));
        ZEVAEnableMTC(0);
        EXPECT_FALSE(ZevaFlag(ZEVAIsMTCEnabled()));
        ZEVASetClockMode(0);
        EXPECT_EQ(ZEVAGetClockMode(), 0u);
        ZEVASetTimeCodeRate(2);
        EXPECT_EQ(ZEVAGetTimeCodeRate(), 2u);

        std::string out;
        ASSERT_EQ(card.Run({ "role", "slave", "--id", "5" }, &out), 0) << out;
        EXPECT_FALSE(ZevaFlag(ZEVAIsMaster()));
        EXPECT_EQ(ZEVAGetID(), 5u);
        EXPECT_EQ(ZEVAGetNumSlaves(), 0u);
        ASSERT_TRUE(card.Stop());
        // Stopped: absent again at once.
        EXPECT_EQ(ZEVAGetInitialSampleCount(), 0xFFFFFFFFu);
        EXPECT_EQ(ZEVAGetTransportMode(), 0u);
    }
}

// A card that dies leaves its socket behind. The getters notice it is gone
// (from the card's clock standing still, then its socket), do not keep
// knocking on the dead socket, and find the next card in the same folder at
// their first call, although the dead one refused them a moment before.
TEST(CardApi, ADeadCardIsNoticedAndTheNextOneIsFoundAtOnce)
{
    ATestCard card;
    ZEVA_START_CARD(card);
    ASSERT_EQ(ZEVAGetSampleRate(), 48000u);
    const int pid = card.DaemonPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    // Noticed within the link's proof interval (50 ms) once the process has
    // gone; the limit only says the link did not hang.
    EXPECT_TRUE(WaitUntil([] { return ZEVAGetSampleRate() == 0; }, std::chrono::seconds(2)))
        << "a dead card still answers";
    for (int call = 0; call < 100; ++call) ASSERT_EQ(ZEVAGetTransportMode(), 0u) << "call " << call;

    std::string out;
    ASSERT_EQ(card.Run({ "start", "--rate", "44100", "--data", card.DataDir() }, &out), 0) << out;
    EXPECT_EQ(ZEVAGetSampleRate(), 44100u) << "the next card was not found at the first call";
    EXPECT_TRUE(card.Stop());
    EXPECT_EQ(ZEVAGetSampleRate(), 0u) << "a card that stopped still answers";
}

// The card's step count moved while nobody asked (it steps every few
// milliseconds), and then the card was killed: the count stands where it
// stopped, different from what the link saw last, and must not pass for a
// sign of life. The first call after the card has gone answers "no card".
TEST(CardApi, ACardKilledWhileNobodyAskedIsGoneAtTheFirstCall)
{
    ATestCard card;
    ZEVA_START_CARD(card);
    ASSERT_EQ(ZEVAGetSampleRate(), 48000u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the count moves meanwhile
    const int pid = card.DaemonPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    // Gone once it is reaped, or a zombie whose other threads have ended
    // too: only then are its descriptors (the socket among them) closed.
    auto gone = [pid] {
        const std::string proc = "/proc/" + std::to_string(pid);
        std::ifstream status(proc + "/status");
        std::string line;
        bool zombie = true;
        while (std::getline(status, line))
            if (line.rfind("State:", 0) == 0) zombie = line.find('Z') != std::string::npos;
        if (!zombie) return false;
        std::error_code error;
        int threads = 0;
        for (auto it = std::filesystem::directory_iterator(proc + "/task", error);
             !error && it != std::filesystem::directory_iterator(); it.increment(error))
            ++threads;
        return threads <= 1;
    };
    ASSERT_TRUE(WaitUntil(gone)) << "the card did not end";
    EXPECT_EQ(ZEVAGetSampleRate(), 0u) << "a card killed while nobody asked still answered";
}

TEST(KernelDriver, RefusesWhatItDoesNotKnow)
{
    ATestCard card;
    ZEVA_START_CARD(card);
    EXPECT_EQ(CreateFileA("\\\\.\\c:\\windows\\system\\other.vxd", 1, 0, nullptr, 0, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateFileA(nullptr, 1, 0, nullptr, 0, 0, nullptr), INVALID_HANDLE_VALUE);
    HANDLE device = OpenCard();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    void* buffer = nullptr;
    uint32_t small = 0;
    EXPECT_FALSE(DeviceIoControl(device, 99, nullptr, 0, nullptr, 0, nullptr, nullptr));
    EXPECT_FALSE(DeviceIoControl(device, kZevaKolRegisterRoutine, nullptr, 4, nullptr, 0, nullptr, nullptr));
    EXPECT_FALSE(DeviceIoControl(device, kZevaKolGetBuffer, nullptr, 0, nullptr, 0, nullptr, nullptr));
    EXPECT_FALSE(DeviceIoControl(device, kZevaKolGetBuffer, nullptr, 0, &small, sizeof small, nullptr, nullptr))
        << "a 4-byte output buffer cannot take an address here";
    EXPECT_FALSE(DeviceIoControl(nullptr, kZevaKolGetBuffer, nullptr, 0, &buffer, sizeof buffer, nullptr, nullptr));
    DWORD returned = 0;
    EXPECT_TRUE(DeviceIoControl(device, kZevaKolGetBuffer, nullptr, 0, &buffer, sizeof buffer, &returned, nullptr));
    EXPECT_EQ(returned, sizeof(void*));
    ASSERT_NE(buffer, nullptr);
    std::memset(buffer, 0, kZevaKolBufferBytes);  // all of it is ours to write
    EXPECT_TRUE(CloseHandle(device));
}

namespace {

struct ANotifications {
    std::mutex mutex;
    std::vector<uint32_t> recent;    // ZEVAGetRecentBuffer at each call
    std::vector<int32_t> firstSlot;  // input slot 0 of frame 5 of the half just left
    pthread_t expected {};
    std::atomic<int> wrongThread { 0 };
    std::atomic<int> calls { 0 };
    int32_t* buffer = nullptr;
};

void OnNotification(void* argument)
{
    auto* n = static_cast<ANotifications*>(argument);
    if (!pthread_equal(pthread_self(), n->expected)) n->wrongThread.fetch_add(1);
    const uint32_t recent = ZEVAGetRecentBuffer();
    // The half the card just left is complete: frame 5, slot 0.
    const uint32_t left = recent >= 0x10000 ? 0 : 1;
    std::lock_guard lock(n->mutex);
    n->recent.push_back(recent);
    n->firstSlot.push_back(n->buffer[left * 16384 + 5 * 8 + 0]);
    n->calls.fetch_add(1);
}

}  // namespace

TEST(KernelDriver, NotificationsRunOnTheRegisteredThreadInsideItsWaitAndHalvesAlternate)
{
    ACardOptions options;
    options.threaded = true;
    ATestCard card(options);
    ZEVA_START_CARD(card);
    // A constant on track 1 of the transfer machine, so the inputs the walk
    // writes are known.
    const std::string wav = card.Folder() + "/constant.wav";
    ASSERT_EQ(RunProgram({ "sox", "-n", "-r", "48000", "-c", "1", "-b", "24", wav, "synth", "30", "sine", "0", "vol",
                             "0", "dcshift", "0.1422" })
                  .exitCode,
        0);
    std::string out;
    ASSERT_EQ(card.Run({ "load", wav, "--machine", "1", "--track", "1", "--at", "00:00:00.00" }, &out), 0) << out;
    const std::string dumped = card.Folder() + "/check.wav";
    ASSERT_EQ(
        card.Run({ "dump", dumped, "--machine", "1", "--tracks", "1", "--from", "00:00:01.00", "--frames", "1" }, &out),
        0);
    // What the tape holds there, left-aligned in 32 bits as the walk writes it.
    int32_t expected = 0;
    {
        const std::string samples = Samples(dumped);
        ASSERT_GE(samples.size(), sizeof expected) << samples;
        std::memcpy(&expected, samples.data(), sizeof expected);
    }
    ASSERT_NE(expected, 0);

    ANotifications n;
    HANDLE stop = CreateEvent(true, false);
    std::atomic<bool> registered { false };
    std::atomic<int> waitsInterrupted { 0 };
    std::thread service([&] {
        n.expected = pthread_self();
        HANDLE device = OpenCard();
        if (device == INVALID_HANDLE_VALUE) return;
        void* buffer = nullptr;
        DeviceIoControl(
            device, kZevaKolRegisterRoutine, reinterpret_cast<void*>(&OnNotification), 4, nullptr, 0, nullptr, nullptr);
        DeviceIoControl(device, kZevaKolRegisterArgument, &n, 4, nullptr, 0, nullptr, nullptr);
        DeviceIoControl(device, kZevaKolGetBuffer, nullptr, 0, &buffer, sizeof buffer, nullptr, nullptr);
        CloseHandle(device);
        n.buffer = static_cast<int32_t*>(buffer);
        registered = true;
        while (WaitForSingleObjectEx(stop, INFINITE, true) == WAIT_IO_COMPLETION) waitsInterrupted.fetch_add(1);
    });
    ASSERT_TRUE(WaitUntil([&] { return registered.load(); }, std::chrono::seconds(5)))
        << "the service thread did not register";
    ASSERT_NE(n.buffer, nullptr);
    ZEVAStartInterrupts();
    ASSERT_EQ(card.Run({ "play" }, &out), 0) << out;
    EXPECT_TRUE(WaitUntil([&] { return n.calls.load() >= 21; }, std::chrono::seconds(10)))
        << "only " << n.calls.load() << " notifications";
    ZEVAStopInterrupts();
    HANDLE device = OpenCard();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(DeviceIoControl(device, kZevaKolStopNotify, nullptr, 0, nullptr, 0, nullptr, nullptr));
    CloseHandle(device);
    // Card time goes by on the rolling tape: a notification under way at the
    // stop has come within a tenth of a second of tape, and none may follow
    // in the next fifth.
    auto tapeMovesOn = [](uint32_t frames) {
        const uint32_t from = ZEVAGetCurrentSample();
        return WaitUntil([&] { return ZEVAGetCurrentSample() - from >= frames; }, std::chrono::seconds(10));
    };
    ASSERT_TRUE(tapeMovesOn(4800)) << "the tape did not roll on";
    const int afterStop = n.calls.load();
    ASSERT_TRUE(tapeMovesOn(9600)) << "the tape did not roll on";
    EXPECT_EQ(n.calls.load(), afterStop) << "notifications went on after request 3";
    SetEvent(stop);
    service.join();
    CloseHandle(stop);

    EXPECT_EQ(n.wrongThread.load(), 0) << "a notification ran on another thread";
    EXPECT_GE(waitsInterrupted.load(), 1) << "notifications must run inside the alertable wait";
    std::lock_guard lock(n.mutex);
    ASSERT_GE(n.recent.size(), 21u);
    // Each notification finds the card just past a crossing, in the other
    // half than the one before. A loaded machine may delay one now and then;
    // a card or endpoint that notifies at the wrong moments fails most.
    size_t alternating = 0, early = 0;
    for (size_t i = 1; i < n.recent.size(); ++i) {
        alternating += (n.recent[i] >= 0x10000) != (n.recent[i - 1] >= 0x10000);
        early += n.recent[i] % 0x10000 < 0x8000u;
    }
    const size_t pairs = n.recent.size() - 1;
    EXPECT_GE(alternating * 10, pairs * 9) << alternating << " of " << pairs << " notifications changed half";
    EXPECT_GE(early * 10, pairs * 9) << "only " << early << " of " << pairs << " came soon after their crossing";
    // Once the tape plays under the head, slot 0 carries track 1's constant.
    int matching = 0;
    for (int32_t value : n.firstSlot) matching += value == expected;
    EXPECT_GE(matching, 3) << "the walk did not write the tape's samples into the input slots";
}

namespace {

struct AOutputWriter {
    int32_t* buffer = nullptr;
    std::atomic<int> calls { 0 };
    // What a driver tells its host as a resync: the card went into the next
    // half while the routine filled one, or moved on more than a half and a
    // half of tape between two calls (a half may have gone by unfilled).
    std::atomic<int> late { 0 };
    uint32_t lastPosition = 0;  // the routine's thread only
};

// What a streaming driver does: fill the half the card has just left with
// output for its next pass. Output channel 0 of frame g sits in slot 8g + 6.
void FillOutputs(void* argument)
{
    auto* w = static_cast<AOutputWriter*>(argument);
    const uint32_t position = ZEVAGetCurrentSample();
    if (w->lastPosition != 0 && position - w->lastPosition > 3 * 2048 / 2) w->late.fetch_add(1);
    w->lastPosition = position;
    const uint32_t left = ZEVAGetRecentBuffer() >= 0x10000 ? 0 : 1;
    int32_t* half = w->buffer + left * 16384;
    for (int frame = 0; frame < 2048; ++frame) half[frame * 8 + 6] = int32_t(uint32_t(0x0ABCDE) << 8);
    if ((ZEVAGetRecentBuffer() >= 0x10000 ? 0 : 1) != left) w->late.fetch_add(1);
    w->calls.fetch_add(1);
}

void TheCardTakesTheOutputsFirst(zevatest::ARealTimeRun& run);

}  // namespace

TEST(KernelDriver, TheCardTakesTheOutputsBeforeItWritesTheInputs)
{
    // Every recorded sample is looked at: a run in which the routine was
    // late for the card (as a loaded machine makes it) runs again
    // (tests/support/RealTimeCase.h).
    zevatest::RunRealTimeCase([](zevatest::ARealTimeRun& run) { TheCardTakesTheOutputsFirst(run); });
}

namespace {

void TheCardTakesTheOutputsFirst(zevatest::ARealTimeRun& run)
{
    ACardOptions options;
    options.threaded = true;
    ATestCard card(options);
    ZEVA_START_CARD(card);
    // Slot 6 also carries input channel 6 (tape track 7): give that track
    // something else, so inputs written first would show on tape.
    const std::string wav = card.Folder() + "/other.wav";
    ASSERT_EQ(RunProgram({ "sox", "-n", "-r", "48000", "-c", "1", "-b", "24", wav, "synth", "60", "sine", "0", "vol",
                             "0", "dcshift", "0.5" })
                  .exitCode,
        0);
    std::string out;
    ASSERT_EQ(card.Run({ "load", wav, "--machine", "1", "--track", "7", "--at", "00:00:00.00" }, &out), 0) << out;

    AOutputWriter writer;
    HANDLE stop = CreateEvent(true, false);
    std::atomic<bool> registered { false };
    std::thread service([&] {
        HANDLE device = OpenCard();
        if (device == INVALID_HANDLE_VALUE) return;
        void* buffer = nullptr;
        DeviceIoControl(
            device, kZevaKolRegisterRoutine, reinterpret_cast<void*>(&FillOutputs), 4, nullptr, 0, nullptr, nullptr);
        DeviceIoControl(device, kZevaKolRegisterArgument, &writer, 4, nullptr, 0, nullptr, nullptr);
        DeviceIoControl(device, kZevaKolGetBuffer, nullptr, 0, &buffer, sizeof buffer, nullptr, nullptr);
        CloseHandle(device);
        writer.buffer = static_cast<int32_t*>(buffer);
        registered = true;
        while (WaitForSingleObjectEx(stop, INFINITE, true) == WAIT_IO_COMPLETION) { }
    });
    ASSERT_TRUE(WaitUntil([&] { return registered.load(); }, std::chrono::seconds(5)));
    ASSERT_NE(writer.buffer, nullptr);
    // Track 1 of machine 1 record-ready (MMC bitmap r0 bit 5), then roll and record.
    zevacard::ACardLink link;
    ASSERT_TRUE(link.Connect());
    const uint8_t ready[] = { 0xF0, 0x7F, 0x01, 0x06, 0x40, 0x04, 0x4F, 0x02, 0x20, 0x00, 0xF7 };
    std::vector<uint8_t> message(sizeof(zevacard::AMidiBytes) + sizeof ready);
    const zevacard::AMidiBytes header { 0, uint16_t(sizeof ready) };
    std::memcpy(message.data(), &header, sizeof header);
    std::memcpy(message.data() + sizeof header, ready, sizeof ready);
    ASSERT_EQ(link.Request(zevacard::kRequestMidiFromProgram, message.data(), message.size(), nullptr), 0);
    const uint32_t from = ZEVAGetCurrentSample();
    ZEVAStartInterrupts();
    ASSERT_EQ(card.Run({ "record" }, &out), 0) << out;
    EXPECT_TRUE(WaitUntil([&] { return writer.calls.load() >= 12; }, std::chrono::seconds(10)))
        << writer.calls.load() << " notifications";
    ASSERT_EQ(card.Run({ "transport", "stop" }, &out), 0) << out;
    ZEVAStopInterrupts();
    run.CountLost(uint64_t(writer.late.load()), "calls of the routine late for the card");
    HANDLE device = OpenCard();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    DeviceIoControl(device, kZevaKolStopNotify, nullptr, 0, nullptr, 0, nullptr, nullptr);
    CloseHandle(device);
    SetEvent(stop);
    service.join();
    CloseHandle(stop);

    const std::string dumped = card.Folder() + "/track1.wav";
    const uint32_t to = ZEVAGetCurrentSample();
    ASSERT_GT(to, from + 8 * 2048);
    ASSERT_EQ(card.Run({ "dump", dumped, "--machine", "1", "--tracks", "1", "--sample", std::to_string(from),
                           "--frames", std::to_string(to - from) },
                  &out),
        0)
        << out;
    const std::string samples = Samples(dumped);
    size_t ours = 0, others = 0, index = 0, firstOther = 0;
    int32_t value;
    for (size_t at = 0; at + sizeof value <= samples.size(); at += sizeof value) {
        std::memcpy(&value, samples.data() + at, sizeof value);
        if (value == int32_t(uint32_t(0x0ABCDE) << 8))
            ++ours;
        else if (value != 0 && others++ == 0)
            firstOther = index;
        ++index;
    }
    // Were the inputs written before the outputs were taken, every recorded
    // sample would be track 7's; a half may still carry them when a loaded
    // machine delivers a notification after the card came round again.
    EXPECT_GE(ours, size_t(6 * 2048)) << "the outputs written into the buffer did not reach the tape (input samples "
                                      << "from frame " << firstOther << ": inputs written before outputs taken?)";
    EXPECT_LE(others, size_t(2 * 2048)) << "the tape recorded input samples from frame " << firstOther;
}

}  // namespace
