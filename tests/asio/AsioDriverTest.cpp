// The driver object on a recording stand-in of the card: identity, every
// operation's checks and results, buffers, future selectors, creation and
// destruction.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "asio/AsioDriver.h"
#include "asio/AsioStreaming.h"
#include "tests/asio/FakeCard.h"

namespace {

// Gives each test a freshly reset card, cleared streaming state and, through Create or
// CreateInitialised, one driver object. The driver and asio members then point at the same object,
// but only asio stands for a counted reference. A test that takes further references must give
// them back before Destroy, which expects the last Release to answer 0. Switches are simulated by
// calling the driver's notification entry directly through SwitchOnce, so their effects can be
// checked as soon as it returns.
class DriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AFakeCard::Reset();
        ResetStreamingState();
        scope = std::make_unique<AAsioCardScope>(AFakeCard::Table());
    }
    void TearDown() override
    {
        // The driver goes before the card table, because its destructor may still call the card,
        // for instance to turn time code output back on.
        Destroy();
        scope.reset();
    }
    // Creates a driver as the factory does and takes its IASIO interface.
    void Create()
    {
        HRESULT result = S_OK;
        // The object starts with a reference count of 0. The QueryInterface below takes the first
        // reference, which asio then owns.
        driver = new AAsioDriver(nullptr, &result);
        void* object = nullptr;
        ASSERT_EQ(driver->NonDelegatingUnknown()->QueryInterface(kDriverClassId, &object), S_OK);
        // QueryInterface hands back an untyped pointer, so it has to be cast to exactly the
        // interface that was asked for, not to AAsioDriver.
        asio = static_cast<IASIO*>(object);
    }
    void Destroy()
    {
        // A test may call Destroy itself and then create another driver, or none. With asio null
        // again, the call from TearDown does nothing.
        if (asio != nullptr) {
            // An answer above 0 means the test, or the driver itself, still holds a reference and
            // the object was not destroyed.
            EXPECT_EQ(asio->Release(), 0u);
        }
        asio = nullptr;
        driver = nullptr;
    }
    // Drops the card calls made by init, so the next TakeCalls shows just what the test itself
    // caused.
    void CreateInitialised()
    {
        Create();
        ASSERT_EQ(asio->init(nullptr), ASIOTrue);
        AFakeCard::TakeCalls();
    }

    // One buffer switch on a card buffer of the test's own: the card `ms`
    // later and in its second half, so the first one is ready.
    void SwitchOnce(uint32_t ms = 43)
    {
        // Room for both halves, allocated on the first switch and kept afterwards, so the address
        // given to the driver stays the same through the test.
        if (card.empty()) card.assign(2 * kBlockFrames * kCardSlots, 0);
        AAsioStreaming::UseCardBuffer(driver, card.data());
        // The 2048 frames that getBufferSize reports last about 42.7 ms at 48000 Hz, so the
        // default step of 43 ms is just longer than one block.
        AFakeCard::now = AFakeCard::now.load() + ms;
        AFakeCard::recentBuffer = kCardHalfBytes;
        // Runs on the test's own thread, so there is nothing to wait for before reading the host
        // log or the driver's state.
        AAsioStreaming::OnKernelNotification(driver);
    }

    std::unique_ptr<AAsioCardScope> scope;
    // Used for what IASIO doesn't offer, such as State and NonDelegatingUnknown. It holds no
    // reference and dangles once asio has been released for the last time.
    AAsioDriver* driver = nullptr;
    IASIO* asio = nullptr;
    // A member rather than a local of SwitchOnce, since the driver is handed its raw address and
    // must be gone before the memory is. TearDown destroys the driver before the members are
    // destroyed.
    std::vector<int32_t> card;
};

// Host callbacks that record what the driver tells the host.
struct AHostLog {
    // ASIO callbacks are plain function pointers with no context argument, so the log has to be
    // static. It therefore outlives a test, and a test that reads it calls Reset first.
    static inline std::atomic<int> switches { 0 };
    static inline std::atomic<int> rateChanges { 0 };
    static inline std::atomic<double> lastRate { 0 };
    // What Message answers when the driver asks whether the host takes time information: 1 turns
    // that mode on, 0 leaves plain switches.
    static inline std::atomic<int> timeInfoAnswer { 1 };
    static void Reset()
    {
        switches = 0;
        rateChanges = 0;
        lastRate = 0;
        timeInfoAnswer = 1;
    }
    static void BufferSwitch(int32_t, ASIOBool) { ++switches; }
    static void RateDidChange(ASIOSampleRate rate)
    {
        ++rateChanges;
        lastRate = rate;
    }
    static int32_t Message(int32_t selector, int32_t, void*, double*)
    {
        // Every selector but the time-info one gets 0, so the host claims no other ability.
        return selector == kAsioSupportsTimeInfo ? timeInfoAnswer.load() : 0;
    }
};
// Has no asioMessage, so the driver can't ask about time information and uses plain switches. It
// lives at namespace scope because the driver keeps the address of the callbacks it is given, not
// just their contents.
ASIOCallbacks gPlainHost { &AHostLog::BufferSwitch, &AHostLog::RateDidChange, nullptr, nullptr };

// ---------------------------------------------------------------------------
// Identity

TEST_F(DriverTest, QueryInterfaceAnswersTheDriverInterfaceAndIUnknownOnly)
{
    // The count covers the whole process, so the test compares against the value found here
    // instead of assuming it is 0.
    const int32_t before = liveObjects.load();
    Create();
    EXPECT_EQ(liveObjects.load(), before + 1);
    IUnknown* inner = driver->NonDelegatingUnknown();
    EXPECT_EQ(inner->QueryInterface(kDriverClassId, nullptr), E_POINTER);

    // Starts as a non-null value, so the check below proves that a refused request sets the
    // pointer to null rather than leaving it alone.
    void* object = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(inner->QueryInterface(IID_IClassFactory, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);

    EXPECT_EQ(inner->QueryInterface(IID_IUnknown, &object), S_OK);
    // COM identity rule: asking for IUnknown must give the same pointer each time, here the
    // non-delegating one the request was made on.
    EXPECT_EQ(object, inner);
    EXPECT_EQ(asio->AddRef(), 3u);  // Create's reference, the IUnknown one, this one
    EXPECT_EQ(asio->Release(), 2u);
    // Gives back the IUnknown reference, which leaves the one from Create for Destroy to release.
    // Both interfaces work on one count when there is no outer object.
    EXPECT_EQ(inner->Release(), 1u);
    Destroy();
    EXPECT_EQ(liveObjects.load(), before);
}

// An aggregating object sees every reference through its own unknown.
class AOuter final : public IUnknown {
public:
    // Refuses every interface. The driver interface in the test below can therefore come only from
    // the inner object's own non-delegating unknown.
    HRESULT QueryInterface(REFIID, void** object) override
    {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++count; }
    // Does not delete at 0, as the test keeps this object on the stack.
    ULONG Release() override { return --count; }
    // Starts at 1 for the owner's own reference, so any reference forwarded by the driver shows up
    // as 2.
    ULONG count = 1;
};

// Two counts are in play. The inner object's own count, reached through NonDelegatingUnknown,
// decides when it is destroyed, while references on its IASIO interface are passed on to the outer
// object.
TEST_F(DriverTest, AggregatedObjectForwardsItsReferencesToTheOuterUnknown)
{
    AOuter outer;
    HRESULT result = S_OK;
    auto* inner = new AAsioDriver(&outer, &result);
    IUnknown* innerUnknown = inner->NonDelegatingUnknown();
    EXPECT_EQ(innerUnknown->AddRef(), 1u);  // the aggregating object's hold on the inner one
    void* object = nullptr;
    ASSERT_EQ(innerUnknown->QueryInterface(kDriverClassId, &object), S_OK);
    auto* aggregated = static_cast<IASIO*>(object);
    EXPECT_EQ(outer.count, 2u);  // the QueryInterface reference went to the outer object
    // Must come before the inner object's last release below, because this call still goes through
    // the inner object to reach the outer count.
    aggregated->Release();
    EXPECT_EQ(outer.count, 1u);
    EXPECT_EQ(innerUnknown->Release(), 0u);  // the inner object's own count
}

// ---------------------------------------------------------------------------
// Before and at initialisation

TEST_F(DriverTest, OperationsBeforeInitAnswerNotPresent)
{
    Create();
    int32_t a = 0, b = 0;
    // An arbitrary starting value that a failed getSampleRate must leave as it is.
    double rate = 12.5;
    ASIOSamples position {};
    ASIOTimeStamp stamp {};
    ASIOChannelInfo info {};
    EXPECT_EQ(asio->getChannels(&a, &b), ASE_NotPresent);
    EXPECT_EQ(asio->getLatencies(&a, &b), ASE_NotPresent);
    EXPECT_EQ(asio->canSampleRate(48000.0), ASE_NotPresent);
    EXPECT_EQ(asio->getSampleRate(&rate), ASE_NotPresent);
    EXPECT_EQ(rate, 12.5);
    EXPECT_EQ(asio->setSampleRate(44100.0), ASE_NotPresent);
    EXPECT_EQ(asio->getSamplePosition(&position, &stamp), ASE_NotPresent);
    EXPECT_EQ(asio->getChannelInfo(&info), ASE_NotPresent);
    EXPECT_EQ(asio->outputReady(), ASE_NotPresent);
    EXPECT_TRUE(AFakeCard::TakeCalls().empty()) << "nothing above may touch the card";
}

// As clock master the card gets its rate, then its clock mode, then time code output off, in that
// order. A second init finds the driver already active and answers true without repeating any of
// it.
TEST_F(DriverTest, InitSetsUpTheCardOnceAndAgainAnswersTrueWithoutCallingIt)
{
    Create();
    EXPECT_EQ(asio->init(nullptr), ASIOTrue);
    const std::vector<std::string> expected = { "SetSampleRate 48000", "SetClockMode 1", "EnableMTC 0" };
    EXPECT_EQ(AFakeCard::TakeCalls(), expected);
    char text[kAsioErrorMessageSize];
    asio->getErrorMessage(text);
    // The text is there even though init succeeded, so a host has to judge success by the result
    // of init and not by this message.
    EXPECT_STREQ(text, "Error while opening the output!");
    EXPECT_EQ(asio->init(nullptr), ASIOTrue);
    EXPECT_TRUE(AFakeCard::TakeCalls().empty());
}

// With the card as slave, 48000 is kept and everything else becomes 44100, including 32000 and an
// unknown rate of 0. SetClockMode is missing from the expected calls because a slave's clock is
// left to its source.
TEST_F(DriverTest, InitAsSlavePutsAnyOtherRateTo44100AndLeavesTheClock)
{
    struct Case {
        uint32_t cardRate;
        double answered;
    };
    for (const Case c :
        { Case { 32000, 44100.0 }, Case { 44100, 44100.0 }, Case { 48000, 48000.0 }, Case { 0, 44100.0 } }) {
        SCOPED_TRACE(c.cardRate);
        // Each pass needs its own reset, since the init of the pass before has already changed the
        // card's rate. The case's settings must follow the reset or it would wipe them.
        AFakeCard::Reset();
        AFakeCard::rate = c.cardRate;
        AFakeCard::master = false;
        Create();
        ASSERT_EQ(asio->init(nullptr), ASIOTrue);
        // The cast to int makes the text "44100" instead of "44100.000000". The rate is sent to
        // the card even when it is already right, as the 44100 and 48000 cases show.
        const std::vector<std::string> expected
            = { "SetSampleRate " + std::to_string(static_cast<int>(c.answered)), "EnableMTC 0" };
        EXPECT_EQ(AFakeCard::TakeCalls(), expected);
        double rate = 0;
        EXPECT_EQ(asio->getSampleRate(&rate), ASE_OK);
        EXPECT_EQ(rate, c.answered);
        Destroy();
    }
}

TEST_F(DriverTest, StartAndGetBufferSizeInitialiseOnTheSpot)
{
    Create();
    // Granularity starts at -1 so that the expected 0 can only come from the driver writing it.
    int32_t minimum = 0, maximum = 0, preferred = 0, granularity = -1;
    EXPECT_EQ(asio->getBufferSize(&minimum, &maximum, &preferred, &granularity), ASE_OK);
    EXPECT_TRUE(driver->State().active);
    EXPECT_EQ(minimum, 2048);
    EXPECT_EQ(maximum, 2048);
    EXPECT_EQ(preferred, 2048);
    EXPECT_EQ(granularity, 0);
    // A second, uninitialised object is needed here, because getBufferSize has already initialised
    // this one and start would have nothing left to do.
    Destroy();

    Create();
    // No buffers have been created yet; start still succeeds and marks the driver as started.
    EXPECT_EQ(asio->start(), ASE_OK);
    EXPECT_TRUE(driver->State().active);
    EXPECT_TRUE(driver->State().started);
    EXPECT_EQ(asio->stop(), ASE_OK);
    EXPECT_FALSE(driver->State().started);
}

TEST_F(DriverTest, FixedAnswersAfterInit)
{
    CreateInitialised();
    int32_t inputs = 0, outputs = 0;
    EXPECT_EQ(asio->getChannels(&inputs, &outputs), ASE_OK);
    EXPECT_EQ(inputs, 8);
    EXPECT_EQ(outputs, 8);
    EXPECT_EQ(asio->getLatencies(&inputs, &outputs), ASE_OK);
    EXPECT_EQ(inputs, 6144);
    EXPECT_EQ(outputs, 2050);
    EXPECT_EQ(asio->getDriverVersion(), 1);
    EXPECT_EQ(asio->controlPanel(), ASE_OK);
    // Null pointers from a host are refused, not written through.
    EXPECT_EQ(asio->getChannels(nullptr, &outputs), ASE_InvalidParameter);
    // The other pointer is the null one this time, so between them the two calls cover a missing
    // first and a missing second argument.
    EXPECT_EQ(asio->getLatencies(&inputs, nullptr), ASE_InvalidParameter);
    EXPECT_EQ(asio->getSampleRate(nullptr), ASE_InvalidParameter);
}

TEST_F(DriverTest, TextsAreBoundedByTheHostBuffersAndTerminated)
{
    CreateInitialised();
    // Larger than the driver's limit and filled with 'x', so the copied name ends properly only if
    // the driver writes the terminator itself.
    char name[kAsioDriverNameSize + 8];
    std::memset(name, 'x', sizeof name);
    asio->getDriverName(name);
    EXPECT_STREQ(name, "ZEVA ASIO");

    // The driver keeps error texts of up to 135 characters; one longer than
    // the host's 124 bytes is cut there, as getErrorMessage copies it.
    const std::string longest(kErrorMessageSize - 1, 'e');
    char text[kAsioErrorMessageSize + 8];
    std::memset(text, 'x', sizeof text);
    // Called directly because the driver's own message is too short to reach the limit. Of the 135
    // characters, 123 are kept and the 124th byte holds the terminator.
    AsioCopyText(text, kAsioErrorMessageSize, longest.c_str());
    EXPECT_EQ(std::strlen(text), static_cast<size_t>(kAsioErrorMessageSize - 1));
    // The 8 bytes past the host's 124 must still hold the fill value, which shows that the copy
    // stops at the limit.
    for (size_t i = kAsioErrorMessageSize; i < sizeof text; ++i) EXPECT_EQ(text[i], 'x') << i;
    std::memset(text, 'x', sizeof text);
    asio->getErrorMessage(text);
    EXPECT_LT(std::strlen(text), static_cast<size_t>(kAsioErrorMessageSize));
    for (size_t i = kAsioErrorMessageSize; i < sizeof text; ++i) EXPECT_EQ(text[i], 'x') << i;
}

// ---------------------------------------------------------------------------
// Sample rates and clock sources

TEST_F(DriverTest, CanSampleRateAcceptsExactly44100And48000)
{
    CreateInitialised();
    struct Case {
        double rate;
        ASIOError result;
    };
    for (const Case c : { Case { 48000.0, ASE_OK }, Case { 44100.0, ASE_OK }, Case { 32000.0, ASE_NoClock },
             Case { 48000.5, ASE_NoClock }, Case { 0.0, ASE_NoClock }, Case { -44100.0, ASE_NoClock } }) {
        EXPECT_EQ(asio->canSampleRate(c.rate), c.result) << c.rate;
        // Compares refusals only: setSampleRate must answer ASE_NoClock for exactly the rates that
        // canSampleRate refuses. The match is exact, so 48000.5 is refused and not rounded to
        // 48000.
        EXPECT_EQ(asio->setSampleRate(c.rate) == ASE_NoClock, c.result == ASE_NoClock) << c.rate;
    }
}

TEST_F(DriverTest, SetSampleRateChangesCardAndTellsTheHostOnlyOnAChange)
{
    AHostLog::Reset();
    CreateInitialised();
    ASIOBufferInfo info { ASIOFalse, 0, { nullptr, nullptr } };
    // Hands over the callbacks through which the driver reports a rate change. Without this step
    // the host would have nothing to be called on.
    ASSERT_EQ(asio->createBuffers(&info, 1, kBlockFrames, &gPlainHost), ASE_OK);
    AFakeCard::TakeCalls();

    EXPECT_EQ(asio->setSampleRate(48000.0), ASE_OK);  // already there
    EXPECT_TRUE(AFakeCard::TakeCalls().empty());
    EXPECT_EQ(AHostLog::rateChanges.load(), 0);
    EXPECT_EQ(driver->State().pendingTimeFlags, 0u);

    // A real change has three effects: one card call, one sampleRateDidChange with the new rate,
    // and a pending flag for the time information.
    EXPECT_EQ(asio->setSampleRate(44100.0), ASE_OK);
    EXPECT_EQ(AFakeCard::TakeCalls(), std::vector<std::string> { "SetSampleRate 44100" });
    EXPECT_EQ(AHostLog::rateChanges.load(), 1);
    EXPECT_EQ(AHostLog::lastRate.load(), 44100.0);
    EXPECT_EQ(driver->State().pendingTimeFlags, kSampleRateChanged);
    double rate = 0;
    asio->getSampleRate(&rate);
    EXPECT_EQ(rate, 44100.0);

    // A refused rate must stop before the card is touched and leave the current rate at 44100.
    EXPECT_EQ(asio->setSampleRate(32000.0), ASE_NoClock);
    EXPECT_TRUE(AFakeCard::TakeCalls().empty());
    asio->getSampleRate(&rate);
    EXPECT_EQ(rate, 44100.0);
}

// Mode 1 makes the internal source current, mode 0 the external one, and mode 2 neither. The count
// comes back between 1 and 2: room for 5 gives 2, while 0 or -3 still gives 1 with the first
// record filled in.
TEST_F(DriverTest, ClockSourcesFollowTheCardsClockMode)
{
    Create();  // works without init
    struct Case {
        int32_t mode;
        int32_t room;
        int32_t count;
        ASIOBool internalCurrent;
        ASIOBool externalCurrent;
    };
    for (const Case c : { Case { 1, 2, 2, ASIOTrue, ASIOFalse }, Case { 0, 2, 2, ASIOFalse, ASIOTrue },
             Case { 2, 2, 2, ASIOFalse, ASIOFalse }, Case { 1, 1, 1, ASIOTrue, ASIOFalse },
             Case { 0, 5, 2, ASIOFalse, ASIOTrue }, Case { 1, 0, 1, ASIOTrue, ASIOFalse },
             Case { 0, -3, 1, ASIOFalse, ASIOFalse } }) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " room " << c.room);
        AFakeCard::clockMode = c.mode;
        ASIOClockSource clocks[5];
        // Makes an untouched index read 0x55555555, the value the check on the second record looks
        // for when there was room for just one.
        std::memset(clocks, 0x55, sizeof clocks);
        int32_t count = c.room;
        ASSERT_EQ(asio->getClockSources(clocks, &count), ASE_OK);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(clocks[0].index, 0);
        EXPECT_EQ(clocks[0].associatedChannel, -1);
        EXPECT_EQ(clocks[0].associatedGroup, -1);
        EXPECT_EQ(clocks[0].isCurrentSource, c.internalCurrent);
        EXPECT_STREQ(clocks[0].name, "Internal");
        // When one record is returned, an external clock that is current doesn't appear at all:
        // mode 0 with room -3 shows no current source.
        if (c.count == 2) {
            EXPECT_EQ(clocks[1].index, 1);
            EXPECT_EQ(clocks[1].isCurrentSource, c.externalCurrent);
            EXPECT_STREQ(clocks[1].name, "External");
        } else {
            EXPECT_EQ(clocks[1].index, 0x55555555) << "a record past the host's room was written";
        }
    }
    int32_t none = 0;
    EXPECT_EQ(asio->getClockSources(nullptr, &none), ASE_InvalidParameter);
    EXPECT_EQ(none, 0);
}

// The numbers run opposite ways: reference 0, the internal source, is clock mode 1 on the card,
// and reference 1, the external source, is mode 0.
TEST_F(DriverTest, SetClockSourceMapsReferencesToClockModes)
{
    Create();
    // Preparing buffers hands the host a clean slate of time-info flags.
    ASIOBufferInfo info { ASIOFalse, 0, { nullptr, nullptr } };
    // Repeated before each step because the flag stays pending. Otherwise the second change would
    // pass on the flag left by the first.
    auto prepare = [&] {
        ASSERT_EQ(asio->createBuffers(&info, 1, kBlockFrames, &gPlainHost), ASE_OK);
        ASSERT_EQ(driver->State().pendingTimeFlags, 0u);
        AFakeCard::TakeCalls();
    };
    prepare();
    EXPECT_EQ(asio->setClockSource(1), ASE_OK);
    EXPECT_EQ(AFakeCard::TakeCalls(), std::vector<std::string> { "SetClockMode 0" });
    EXPECT_EQ(driver->State().pendingTimeFlags, kClockSourceChanged);
    prepare();
    EXPECT_EQ(asio->setClockSource(0), ASE_OK);
    EXPECT_EQ(AFakeCard::TakeCalls(), std::vector<std::string> { "SetClockMode 1" });
    EXPECT_EQ(driver->State().pendingTimeFlags, kClockSourceChanged);
    prepare();
    // An unknown reference must be refused before the card or the flags are touched.
    for (int32_t reference : { 2, -1, 100 }) {
        EXPECT_EQ(asio->setClockSource(reference), ASE_NotPresent) << reference;
        EXPECT_TRUE(AFakeCard::TakeCalls().empty());
        EXPECT_EQ(driver->State().pendingTimeFlags, 0u);
    }
    EXPECT_EQ(asio->disposeBuffers(), ASE_OK);
}

// ---------------------------------------------------------------------------
// Channels and buffers

TEST_F(DriverTest, ChannelInfoNamesEveryChannelAndRefusesOthers)
{
    CreateInitialised();
    struct Case {
        int32_t channel;
        ASIOBool isInput;
        ASIOError result;
        const char* name;
    };
    for (const Case c : { Case { 0, ASIOTrue, ASE_OK, "ZEVAKOL0" }, Case { 7, ASIOFalse, ASE_OK, "ZEVAKOL7" },
             Case { 3, ASIOTrue, ASE_OK, "ZEVAKOL3" }, Case { 8, ASIOTrue, ASE_InvalidParameter, "" },
             Case { 8, ASIOFalse, ASE_InvalidParameter, "" }, Case { -1, ASIOTrue, ASE_InvalidParameter, "" } }) {
        SCOPED_TRACE(c.channel);
        // Zeroed for each case, so an empty name afterwards shows that a refused request wrote
        // none.
        ASIOChannelInfo info {};
        info.channel = c.channel;
        info.isInput = c.isInput;
        EXPECT_EQ(asio->getChannelInfo(&info), c.result);
        EXPECT_STREQ(info.name, c.name);
        if (c.result == ASE_OK) {
            EXPECT_EQ(info.type, ASIOSTInt32LSB);
            EXPECT_EQ(info.isActive, ASIOTrue);
            EXPECT_EQ(info.channelGroup, 0);
        }
    }
}

// Each request breaks one rule and is otherwise valid, so the result can be tied to that rule. Too
// many channels or a bad channel number give ASE_InvalidParameter, while a wrong size gives
// ASE_InvalidMode.
TEST_F(DriverTest, CreateBuffersRefusesBadRequestsAndLeavesNothingAllocated)
{
    CreateInitialised();
    struct Case {
        const char* what;
        std::vector<ASIOBufferInfo> infos;
        int32_t size;
        ASIOError result;
    };
    std::vector<ASIOBufferInfo> nineInputs(9, ASIOBufferInfo { ASIOTrue, 0, { nullptr, nullptr } });
    // Keeps the numbers in range, 0 to 7 and then 0 again, so the request fails on its count of
    // nine and not on a channel number.
    for (int i = 0; i < 9; ++i) nineInputs[i].channelNum = i % 8;
    std::vector<ASIOBufferInfo> eightEach;
    for (int i = 0; i < 8; ++i) {
        eightEach.push_back({ ASIOTrue, i, { nullptr, nullptr } });
        eightEach.push_back({ ASIOFalse, i, { nullptr, nullptr } });
    }
    std::vector<ASIOBufferInfo> nineOutputs = eightEach;
    // The ninth output follows sixteen acceptable entries and repeats channel 3, so the driver has
    // already counted a full set when it has to refuse.
    nineOutputs.push_back({ ASIOFalse, 3, { nullptr, nullptr } });
    const Case cases[] = {
        { "nine inputs", nineInputs, kBlockFrames, ASE_InvalidParameter },
        { "nine outputs", nineOutputs, kBlockFrames, ASE_InvalidParameter },
        { "channel 8", { { ASIOTrue, 0, {} }, { ASIOFalse, 8, {} } }, kBlockFrames, ASE_InvalidParameter },
        { "channel -1", { { ASIOFalse, 1, {} }, { ASIOTrue, -1, {} } }, kBlockFrames, ASE_InvalidParameter },
        { "size 1024", eightEach, 1024, ASE_InvalidMode },
        { "size 4096", eightEach, 4096, ASE_InvalidMode },
        { "size 0", eightEach, 0, ASE_InvalidMode },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // createBuffers takes a writable array and fills in buffer addresses, so it gets a copy of
        // the constant case.
        std::vector<ASIOBufferInfo> infos = c.infos;
        EXPECT_EQ(asio->createBuffers(infos.data(), static_cast<int32_t>(infos.size()), c.size, &gPlainHost), c.result);
        // In the channel cases the bad entry comes second, so the counts must be back at 0 even
        // though the first entry was fine.
        const AAsioDriver::AState state = driver->State();
        EXPECT_EQ(state.inputBufferCount, 0);
        EXPECT_EQ(state.outputBufferCount, 0);
        EXPECT_FALSE(state.holdsBuffers);
    }
    EXPECT_EQ(asio->createBuffers(nullptr, 2, kBlockFrames, &gPlainHost), ASE_InvalidParameter);
}

TEST_F(DriverTest, CreateBuffersHandsOutTwoHalvesPerChannelAndTimeInfoWhenTheHostTakesIt)
{
    AHostLog::Reset();
    Create();  // works without init
    std::vector<ASIOBufferInfo> infos;
    for (int i = 0; i < 8; ++i) {
        // Inputs are requested from 7 down to 0, so a driver that confused the position in the
        // list with the channel number would fail the inputChannel check below.
        infos.push_back({ ASIOTrue, 7 - i, { nullptr, nullptr } });
        infos.push_back({ ASIOFalse, i, { nullptr, nullptr } });
    }
    ASIOCallbacks host { &AHostLog::BufferSwitch, nullptr, &AHostLog::Message, nullptr };
    ASSERT_EQ(asio->createBuffers(infos.data(), 16, kBlockFrames, &host), ASE_OK);
    AAsioDriver::AState state = driver->State();
    EXPECT_EQ(state.inputBufferCount, 8);
    EXPECT_EQ(state.outputBufferCount, 8);
    for (const ASIOBufferInfo& info : infos) {
        ASSERT_NE(info.buffers[0], nullptr);
        // The two halves are one contiguous block. That is what lets the loop below read both of
        // them, 2 * kBlockFrames samples, through the first pointer.
        EXPECT_EQ(static_cast<int32_t*>(info.buffers[1]), static_cast<int32_t*>(info.buffers[0]) + kBlockFrames);
        // Output memory has to start as silence, since it may be played before the host has filled
        // it.
        if (!info.isInput) {
            const auto* samples = static_cast<const int32_t*>(info.buffers[0]);
            for (int f = 0; f < 2 * kBlockFrames; ++f) ASSERT_EQ(samples[f], 0);
        }
    }
    EXPECT_EQ(state.inputChannel[0], 7);
    EXPECT_TRUE(state.timeInfoMode);
    EXPECT_EQ(state.asioTime.timeInfo.flags, kSystemTimeValid | kSamplePositionValid | kSampleRateValid);
    EXPECT_EQ(state.asioTime.timeInfo.speed, 1.0);
    EXPECT_EQ(state.asioTime.timeCode.flags, kTcValid | kTcRunning | kTcOnspeed);
    EXPECT_EQ(asio->disposeBuffers(), ASE_OK);
    state = driver->State();
    EXPECT_EQ(state.inputBufferCount, 0);
    EXPECT_EQ(state.outputBufferCount, 0);
    EXPECT_FALSE(state.holdsBuffers);
    EXPECT_EQ(state.callbacks, &host) << "disposeBuffers keeps the callbacks";

    // The host is asked again at each createBuffers, so a changed answer takes effect without a
    // new driver object.
    AHostLog::timeInfoAnswer = 0;
    ASSERT_EQ(asio->createBuffers(infos.data(), 16, kBlockFrames, &host), ASE_OK);
    EXPECT_FALSE(driver->State().timeInfoMode);
    // A second createBuffers without disposeBuffers frees the first set
    // (AddressSanitizer would report the leak otherwise).
    ASSERT_EQ(asio->createBuffers(infos.data(), 16, kBlockFrames, &gPlainHost), ASE_OK);
    EXPECT_FALSE(driver->State().timeInfoMode) << "a host without asioMessage gets plain switches";
}

// ---------------------------------------------------------------------------
// Future selectors

TEST_F(DriverTest, FutureSelectors)
{
    Create();  // works without init
    // future reports success as ASE_SUCCESS, a different value from the ASE_OK of the other
    // operations, so the two must not be swapped in these checks.
    EXPECT_EQ(asio->future(kAsioEnableTimeCodeRead, nullptr), ASE_SUCCESS);
    EXPECT_TRUE(driver->State().timeCodeRead);
    EXPECT_EQ(asio->future(kAsioDisableTimeCodeRead, nullptr), ASE_SUCCESS);
    EXPECT_FALSE(driver->State().timeCodeRead);
    EXPECT_EQ(asio->future(kAsioTransport, nullptr), ASE_NotPresent);
    EXPECT_EQ(asio->future(0, nullptr), ASE_NotPresent);
    EXPECT_EQ(asio->future(kAsioSetInputMonitor, nullptr), ASE_InvalidParameter);
    // Empties the log so that the first case below sees only its own call.
    AFakeCard::TakeCalls();

    struct Case {
        int32_t input;
        ASIOBool state;
        ASIOError result;
        const char* call;  // nullptr: the card is not called
    };
    // Inputs from -1 to 8 are passed to the card, and 9 is the first one refused. A state of 0x101
    // reaches the card as 1, so it is reduced to on or off first.
    for (const Case c : { Case { -1, ASIOTrue, ASE_SUCCESS, "SetOpticalThru -1 1" },
             Case { 0, ASIOTrue, ASE_SUCCESS, "SetOpticalThru 0 1" },
             Case { 7, ASIOFalse, ASE_SUCCESS, "SetOpticalThru 7 0" },
             Case { 8, ASIOTrue, ASE_SUCCESS, "SetOpticalThru 8 1" },
             Case { 3, 0x101, ASE_SUCCESS, "SetOpticalThru 3 1" }, Case { 9, ASIOTrue, ASE_InvalidParameter, nullptr },
             Case { 1000, ASIOTrue, ASE_InvalidParameter, nullptr } }) {
        SCOPED_TRACE(c.input);
        // Only the input and the state show up in the expected card call. The other three fields
        // have no effect on it.
        ASIOInputMonitor monitor { c.input, 0, 0x20000000, c.state, 0 };
        EXPECT_EQ(asio->future(kAsioSetInputMonitor, &monitor), c.result);
        const auto calls = AFakeCard::TakeCalls();
        if (c.call == nullptr)
            EXPECT_TRUE(calls.empty());
        else
            EXPECT_EQ(calls, std::vector<std::string> { c.call });
    }
}

// ---------------------------------------------------------------------------
// Creation and destruction

TEST_F(DriverTest, DestructionRestoresTimeCodeOutputOnlyWhenItWasOn)
{
    for (const bool wasOn : { true, false }) {
        SCOPED_TRACE(wasOn);
        AFakeCard::Reset();
        // Set before the driver exists, so that it finds time code output in this state and can
        // restore it later.
        AFakeCard::mtc = wasOn;
        Create();
        asio->init(nullptr);
        EXPECT_FALSE(AFakeCard::mtc.load()) << "time code is off while the driver exists";
        // Removes init's own EnableMTC 0, leaving only what destruction sends.
        AFakeCard::TakeCalls();
        Destroy();
        // When time code was off beforehand, no call at all is expected, not even an EnableMTC 0.
        const auto calls = AFakeCard::TakeCalls();
        if (wasOn)
            EXPECT_EQ(calls, std::vector<std::string> { "EnableMTC 1" });
        else
            EXPECT_TRUE(calls.empty());
    }
}

// A host probing drivers creates and prepares a second object while the
// first streams: the first one's time information stays its own.
TEST_F(DriverTest, ASecondObjectStartsWithAClearTimeInfoRecordAndLeavesTheFirstOnesAlone)
{
    AHostLog::Reset();
    CreateInitialised();
    ASIOCallbacks host { &AHostLog::BufferSwitch, nullptr, &AHostLog::Message, nullptr };
    ASIOBufferInfo info { ASIOTrue, 0, { nullptr, nullptr } };
    ASSERT_EQ(asio->createBuffers(&info, 1, kBlockFrames, &host), ASE_OK);
    ASSERT_EQ(asio->start(), ASE_OK);
    SwitchOnce();
    ASSERT_EQ(AHostLog::switches.load(), 1);
    // A copy, not a reference, so it keeps the values from before the second object is created.
    const ASIOTime before = driver->State().asioTime;
    ASSERT_EQ(before.timeInfo.samplePosition.lo, static_cast<uint32_t>(kBlockFrames)) << "the switch wrote its record";
    // A zero time here would make the later comparison pass even if the second object had cleared
    // the record.
    ASSERT_NE(before.timeInfo.systemTime.lo, 0u);

    HRESULT result = S_OK;
    auto* second = new AAsioDriver(nullptr, &result);
    const ASIOTime zero {};
    const ASIOTime fresh = second->State().asioTime;
    // Checked before init and createBuffers, which fill in parts of the record. A new object must
    // not start with values from the one that is streaming.
    EXPECT_EQ(std::memcmp(&fresh, &zero, sizeof zero), 0);
    ASSERT_EQ(second->init(nullptr), ASIOTrue);
    ASIOBufferInfo other { ASIOFalse, 1, { nullptr, nullptr } };
    ASSERT_EQ(second->createBuffers(&other, 1, kBlockFrames, &host), ASE_OK);
    EXPECT_EQ(second->State().asioTime.timeCode.flags, kTcValid | kTcRunning | kTcOnspeed);
    EXPECT_EQ(second->disposeBuffers(), ASE_OK);
    // No reference has been taken on this object yet. Raising the count to 1 and releasing it
    // again is what destroys it.
    second->NonDelegatingUnknown()->AddRef();
    EXPECT_EQ(second->NonDelegatingUnknown()->Release(), 0u);
    const ASIOTime after = driver->State().asioTime;
    EXPECT_EQ(after.timeInfo.samplePosition.lo, before.timeInfo.samplePosition.lo);
    EXPECT_EQ(after.timeInfo.systemTime.hi, before.timeInfo.systemTime.hi);
    EXPECT_EQ(after.timeInfo.systemTime.lo, before.timeInfo.systemTime.lo);
    EXPECT_EQ(after.timeInfo.flags, before.timeInfo.flags);
    EXPECT_EQ(after.timeCode.flags, before.timeCode.flags);
}

// The high word counts whole multiples of 2^32 and the low word holds the rest: 4294967301 frames
// give 1 and 5, while 4294967295 still fits in the low word alone.
TEST_F(DriverTest, SamplePositionIsSplitIntoHalves)
{
    struct Case {
        double frames;
        uint32_t hi;
        uint32_t lo;
    };
    for (const Case c : { Case { 0, 0, 0 }, Case { 2048, 0, 2048 }, Case { 4294967295.0, 0, 0xFFFFFFFFu },
             Case { 4294967296.0 + 5, 1, 5 }, Case { 3 * 4294967296.0 + 4096, 3, 4096 } }) {
        const ASIOSamples position = AsioSamplesFromFrames(c.frames);
        EXPECT_EQ(position.hi, c.hi) << c.frames;
        EXPECT_EQ(position.lo, c.lo) << c.frames;
    }
    // What a switch leaves: one block, at a system time past 2^32 ns.
    CreateInitialised();
    ASIOBufferInfo info { ASIOTrue, 0, { nullptr, nullptr } };
    ASSERT_EQ(asio->createBuffers(&info, 1, kBlockFrames, &gPlainHost), ASE_OK);
    ASSERT_EQ(asio->start(), ASE_OK);
    // The card's time is in milliseconds and the stamp in nanoseconds: 10000 ms is 10,000,000,000
    // ns, which is 2 * 2^32 + 1,410,065,408, hence the high word of 2 below.
    AFakeCard::now = 10000;
    // A step of 0 keeps the time at exactly the value just set.
    SwitchOnce(0);
    ASIOSamples position {};
    ASIOTimeStamp stamp {};
    ASSERT_EQ(asio->getSamplePosition(&position, &stamp), ASE_OK);
    EXPECT_EQ(position.hi, 0u);
    EXPECT_EQ(position.lo, static_cast<uint32_t>(kBlockFrames));
    EXPECT_EQ(stamp.hi, 2u);
    EXPECT_EQ(AsioJoin(stamp.hi, stamp.lo), 10000u * 1000000ull);
    EXPECT_EQ(asio->getSamplePosition(nullptr, nullptr), ASE_InvalidParameter);
}

// The lock getSamplePosition reads the position and time stamp under.
TEST(SampleLock, ReadersNeverWaitForEachOtherAndSeeConsistentPairs)
{
    // Tested by itself with one writer and two readers, without a driver or card.
    ASampleLock lock;
    std::atomic<uint64_t> first { 0 };
    std::atomic<uint64_t> second { 0 };
    std::atomic<bool> done { false };
    std::atomic<int> torn { 0 };
    // A writer that keeps both words equal, as a switch keeps its pair.
    std::thread writer([&] {
        // Starts at 1 and runs until told to stop, so the writer competes with the readers for
        // their whole run.
        for (uint64_t i = 1; !done.load(); ++i) {
            lock.BeginWrite();
            // The words are atomic, so each store and load is well defined by itself. Only the
            // lock can keep the two together as a pair.
            first.store(i);
            second.store(i);
            lock.EndWrite();
        }
    });
    auto reader = [&] {
        for (int i = 0; i < 20000; ++i) {
            uint64_t a = 0, b = 0;
            lock.Read([&] {
                a = first.load();
                b = second.load();
            });
            // Compared after Read has returned, when both values belong to one finished read. A
            // reader that runs before the first write sees 0 and 0, which also match.
            if (a != b) ++torn;
        }
    };
    std::thread a(reader), b(reader);
    a.join();
    b.join();
    // Set once both readers have finished; earlier, the writer could stop and leave reads with
    // nothing to collide with. It has to come before the join, or the writer would never end.
    done = true;
    writer.join();
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
