// The card's word clock from a client: while a client holds it the card's
// clock moves by exactly the pulses it hands, each pulse stepped on its own
// with the tape around it written back; one client at a time; the card takes
// its own clock back when the client gives it back or goes away (and stops
// the kernel-driver walk of a holder gone without giving it back).
#include "tests/emulator/CardTestUtil.h"

#include "cardapi/ZevaKolAPI.h"
#include "emulator/common/CardLink.h"
#include "emulator/common/CardProtocol.h"
#include "emulator/common/CardShared.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

using namespace zevatest;
using namespace zevacard;

namespace {

int32_t TakeClock(ACardLink& link, uint32_t take, std::string* error = nullptr)
{
    const AWordClockRequest request { take };
    return link.Request(kRequestWordClock, &request, sizeof request, nullptr, error);
}

// Hands one pulse and waits until the card stepped it.
bool Pulse(AWordClock& word, uint32_t samples)
{
    const uint32_t handed = word.handed.load();
    word.pulses[handed % kWordClockPulses].samples.store(samples);
    word.handed.store(handed + 1, std::memory_order_release);
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word.handed), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
    return WaitUntil([&] { return word.done.load(std::memory_order_acquire) == handed + 1; }, std::chrono::seconds(5));
}

}  // namespace

TEST(CardWordClock, TheCardMovesByExactlyThePulsesHandedWhileAClientHoldsItsClock)
{
    ACardOptions options;
    options.threaded = true;
    ATestCard card(options);
    ZEVA_START_CARD(card);
    ACardLink link;
    ASSERT_TRUE(link.Connect());
    ACardSharedHeader* shared = link.SharedForStreams();
    ASSERT_NE(shared, nullptr);
    std::string error;
    ASSERT_EQ(TakeClock(link, 1, &error), kStatusOk) << error;
    ASSERT_TRUE(shared->wordClock.held.load());
    EXPECT_EQ(JsonField(Status(card), "wordClockPid"), std::to_string(getpid())) << "the status does not say who";
    std::string out;
    ASSERT_EQ(card.Run({ "play" }, &out), 0) << out;

    // The clock stands between pulses: what the card's own clock would have
    // run meanwhile never arrives.
    const uint64_t before = shared->clock.load();
    ASSERT_TRUE(Pulse(shared->wordClock, 1));
    usleep(50'000);
    EXPECT_EQ(shared->clock.load(), before + 1) << "the card ran on its own clock";

    struct APulseCase {
        uint32_t samples;
        uint32_t stepped;  // a pulse longer than the card takes at once is cut
    };
    for (const APulseCase c : { APulseCase { 1, 1 }, APulseCase { 256, 256 }, APulseCase { 1000, 1000 },
             APulseCase { kWordClockMaxPulse, kWordClockMaxPulse }, APulseCase { 20000, kWordClockMaxPulse } }) {
        SCOPED_TRACE(c.samples);
        AWordClock& word = shared->wordClock;
        const uint64_t clock = shared->clock.load();
        ASSERT_TRUE(Pulse(word, c.samples));
        const AWordClockPulse& pulse = word.pulses[(word.done.load() - 1) % kWordClockPulses];
        EXPECT_EQ(shared->clock.load(), clock + c.stepped);
        EXPECT_EQ(pulse.startClock.load(), clock);
        EXPECT_EQ(pulse.startMode.load(), 2);
        EXPECT_EQ(pulse.endMode.load(), 2);
        EXPECT_EQ(pulse.endPosition.load() - pulse.startPosition.load(), c.stepped)
            << "the playing tape did not move a position per clock sample";
        EXPECT_EQ(pulse.startWalk.load(), AWordClock::kNoWalk) << "the walk was not started";
    }

    // One client at a time; a bad request changes nothing.
    ACardLink other;
    ASSERT_TRUE(other.Connect());
    EXPECT_EQ(TakeClock(other, 1, &error), kStatusBadState);
    EXPECT_EQ(error, "Another program gives the card its clock already.");
    EXPECT_EQ(TakeClock(other, 2, &error), kStatusBadRequest);
    EXPECT_EQ(TakeClock(other, 0), kStatusOk) << "giving back a clock it does not hold";
    EXPECT_TRUE(shared->wordClock.held.load()) << "another client gave back the holder's clock";

    // Gone with the clock held: the card's own clock takes over, and the
    // kernel-driver walk the holder streamed through stops (it would take the
    // holder's last outputs again and again).
    ZEVAStartInterrupts();
    ASSERT_EQ(JsonField(Status(card), "interrupts"), "true") << Status(card);
    link.Disconnect();
    EXPECT_TRUE(WaitUntil([&] { return JsonField(Status(card), "interrupts") == "false"; }, std::chrono::seconds(5)))
        << "the walk ran on after the holder went away: " << Status(card);
    const uint64_t stood = other.Shared()->clock.load();
    EXPECT_TRUE(WaitUntil([&] { return other.Shared()->clock.load() > stood + 4800; }, std::chrono::seconds(5)))
        << "the card's clock stood after the holder went away";
    EXPECT_EQ(TakeClock(other, 1, &error), kStatusOk) << error;
    EXPECT_EQ(TakeClock(other, 0, &error), kStatusOk) << error;
    const uint64_t given = other.Shared()->clock.load();
    EXPECT_TRUE(WaitUntil([&] { return other.Shared()->clock.load() > given + 4800; }, std::chrono::seconds(5)))
        << "the card's clock stood after the clock was given back";
    ASSERT_EQ(card.Run({ "status" }, &out), 0) << out;
}
