// The engine on the virtual card: the bytes of every message it sends as the
// card logged them on the wire, the request sequences of the transport, and
// the error paths of opening.

#include "cardapi/ZevaKolAPI.h"
#include "connect/shell/ErrorMessages.h"
#include "connect/engine/TransferEngine.h"
#include "connect/engine/WaitCursor.h"
#include "connect/files/SampleRate.h"
#include "platform/Thread.h"
#include "tests/engine/CardSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace {

using enginetest::CardMessages;
using enginetest::MessagesAfter;
using Strings = std::vector<std::string>;

std::vector<std::string> gShown;
// Run after each message is recorded (the engine waits for the user there).
std::function<void()> gOnShown;
void RecordShown(const char*, const char* message)
{
    gShown.push_back(message);
    if (gOnShown) gOnShown();
}

class CardEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetCurrentSampleRate(48000);
        gShown.clear();
        SetErrorPresenter(RecordShown);
    }
    void TearDown() override
    {
        engine.reset();
        SetErrorPresenter(nullptr);
        if (card) card->Stop();
    }
    bool StartCard(zevatest::ACardOptions options)
    {
        options.threaded = true;
        card = std::make_unique<zevatest::ATestCard>(options);
        std::string why;
        if (!card->Start(&why)) {
            ADD_FAILURE() << "the card did not start: " << why;
            return false;
        }
        engine = std::make_unique<ATransferEngine>();
        return true;
    }
    size_t Count() const { return CardMessages(*card).size(); }
    Strings After(size_t mark) const { return MessagesAfter(*card, mark); }

    std::unique_ptr<zevatest::ATestCard> card;
    std::unique_ptr<ATransferEngine> engine;
};

TEST_F(CardEngineTest, EveryMessageOnTheWire)
{
    zevatest::ACardOptions options;
    options.machines = 3;
    ASSERT_TRUE(StartCard(options));
    ASSERT_EQ(engine->Open(), 0);
    const size_t mark = Count();

    // Machine selection with three slaves, machine index 1 selected.
    engine->SetTransferMachine(1);
    engine->SetTransferMachine(0);
    // Plain messages.
    for (int16_t code :
        { kMmcStop, kMmcDeferredPlay, kMmcFastForward, kMmcRewind, kMmcRecordStrobe, kMmcPause, kMmcRecordModeRecord,
            kMmcRecordModeRehearse, kStartupNotice, kAutoTransferOff, kAutoTransferOn, kRate44100, kRate48000 })
        EXPECT_EQ(engine->midi.SendCode(code), 1) << code;
    // The record-ready bitmap: tracks 1 and 8, then track 1 cleared twice.
    engine->midi.SetTrackReady(0, true);
    engine->midi.SetTrackReady(7, true);
    engine->midi.SetTrackReady(0, false);
    engine->midi.SetTrackReady(0, false);
    // Positions.
    ALocateMessage(kTapeZeroSample).Send(*engine);
    ATransferPointMessage(kTransferInSlot, 5760500).Send(*engine);
    ATransferPointMessage(kTransferOutSlot, 0).Send(*engine);

    const Strings want = {
        "F0 00 66 5A 08 01 28 7F F7",
        "F0 00 66 5A 08 02 28 00 F7",
        "F0 00 66 5A 08 03 28 7F F7",
        "F0 00 66 5A 08 01 28 00 F7",
        "F0 00 66 5A 08 02 28 7F F7",
        "F0 00 66 5A 08 03 28 7F F7",
        "F0 7F 7F 06 01 F7",
        "F0 7F 7F 06 03 F7",
        "F0 7F 7F 06 04 F7",
        "F0 7F 7F 06 05 F7",
        "F0 7F 7F 06 06 F7",
        "F0 7F 7F 06 09 F7",
        "F0 7F 7F 06 40 03 4C 01 01 F7",
        "F0 7F 7F 06 40 03 4C 01 04 F7",
        "F0 00 66 5A 08 7F 35 00 F7",
        "F0 00 66 5A 08 7F 38 00 F7",
        "F0 00 66 5A 08 7F 38 01 F7",
        "F0 00 66 5A 14 7F 01 01 01 F7",
        "F0 00 66 5A 14 7F 01 01 00 F7",
        "F0 7F 01 06 40 04 4F 02 20 00 F7",
        "F0 7F 01 06 40 04 4F 02 20 20 F7",
        "F0 7F 01 06 40 04 4F 02 00 20 F7",
        "F0 7F 01 06 40 04 4F 02 00 20 F7",
        "F0 00 66 5A 08 7F 16 03 00 2E 11 07 00 F7",
        "F0 00 66 5A 08 7F 37 15 00 2E 15 27 0F F7",
        "F0 00 66 5A 08 7F 37 16 00 00 00 00 00 F7",
    };
    EXPECT_EQ(After(mark), want);

    // Forced master: every one of 16 devices is told.
    ASSERT_EQ(card->Run({ "role", "forced", "on" }), 0);
    EXPECT_EQ(engine->MachineCount(), 16);
    const size_t forced = Count();
    engine->SetTransferMachine(2);
    const Strings sent = After(forced);
    ASSERT_EQ(sent.size(), 16u);
    for (int i = 0; i < 16; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "F0 00 66 5A 08 %02X 28 %s F7", i + 1, i == 2 ? "00" : "7F");
        EXPECT_EQ(sent[size_t(i)], line);
    }
}

TEST_F(CardEngineTest, TransportRequestsAsMaster)
{
    ASSERT_TRUE(StartCard({}));
    ASSERT_EQ(engine->Open(), 0);
    engine->SetAutoTransfer(true);
    engine->SetTransferStart(ATapeTime(0, 0, 10, 0));
    engine->SetTransferEnd(ATapeTime(0, 0, 20, 0));
    engine->midi.SetTrackReady(2, true);

    // Transfer from Stop with Auto Transfer: the two points, code 10,
    // Deferred Play, auto transfer on.
    size_t mark = Count();
    engine->RequestTransport(kModeTransfer);
    EXPECT_EQ(After(mark),
        (Strings { "F0 00 66 5A 08 7F 37 15 00 3E 61 21 0F F7", "F0 00 66 5A 08 7F 37 16 00 4C 19 44 01 F7",
            "F0 7F 01 06 40 04 4F 02 00 01 F7", "F0 7F 7F 06 03 F7", "F0 00 66 5A 08 7F 38 01 F7" }));
    EXPECT_TRUE(engine->TransferPrepared());
    EXPECT_TRUE(engine->PendingStart());
    EXPECT_TRUE(engine->wave.IsPriming()) << "five input blocks per device are queued";

    // Asked again before the card reports: prepared once, no points again.
    mark = Count();
    engine->RequestTransport(kModePlay);
    EXPECT_EQ(After(mark), (Strings { "F0 7F 7F 06 03 F7" }));
    engine->RequestTransport(kModeTransfer);

    // The card reports Transfer: the streams start, at raised priority.
    engine->OnTransportReported(kModeTransfer);
    EXPECT_TRUE(engine->wave.IsRunning());
    EXPECT_FALSE(engine->PendingStart());
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), REALTIME_PRIORITY_CLASS);
    EXPECT_EQ(GetThreadPriority(engine->wave.FileThread().threadHandle.load()), THREAD_PRIORITY_TIME_CRITICAL);

    // Play from Transfer: only Deferred Play, no new preparation.
    mark = Count();
    engine->RequestTransport(kModePlay);
    EXPECT_EQ(After(mark), (Strings { "F0 7F 7F 06 03 F7" }));
    EXPECT_FALSE(engine->PendingStart());

    // The same mode again sends nothing and changes nothing.
    engine->OnTransportReported(kModePlay);
    mark = Count();
    engine->RequestTransport(kModePlay);
    EXPECT_TRUE(After(mark).empty());

    // Stop reported: streams stop, auto transfer off, the transfer has ended.
    mark = Count();
    engine->OnTransportReported(kModeStop);
    EXPECT_FALSE(engine->wave.IsRunning());
    EXPECT_FALSE(engine->TransferPrepared());
    EXPECT_EQ(After(mark), (Strings { "F0 00 66 5A 08 7F 38 00 F7" }));

    // Play again after Stop: prepared again, the points are resent.
    mark = Count();
    engine->RequestTransport(kModePlay);
    EXPECT_EQ(After(mark),
        (Strings { "F0 00 66 5A 08 7F 37 15 00 3E 61 21 0F F7", "F0 00 66 5A 08 7F 37 16 00 4C 19 44 01 F7",
            "F0 7F 7F 06 03 F7" }));
    // Stop asked for while playing: MMC STOP, and the streams stop at once.
    engine->OnTransportReported(kModePlay);
    EXPECT_TRUE(engine->wave.IsRunning());
    mark = Count();
    engine->RequestTransport(kModeStop);
    EXPECT_EQ(After(mark), (Strings { "F0 7F 7F 06 01 F7" }));
    EXPECT_FALSE(engine->wave.IsRunning());
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), NORMAL_PRIORITY_CLASS);
    EXPECT_EQ(GetThreadPriority(engine->wave.FileThread().threadHandle.load()), THREAD_PRIORITY_NORMAL);

    // Without Auto Transfer: zero points and a record strobe.
    engine->OnTransportReported(kModeStop);
    engine->SetAutoTransfer(false);
    mark = Count();
    engine->RequestTransport(kModeTransfer);
    EXPECT_EQ(After(mark),
        (Strings { "F0 00 66 5A 08 7F 37 15 00 00 00 00 00 F7", "F0 00 66 5A 08 7F 37 16 00 00 00 00 00 F7",
            "F0 7F 01 06 40 04 4F 02 00 01 F7", "F0 7F 7F 06 06 F7" }));
    engine->RequestTransport(kModeStop);
}

TEST_F(CardEngineTest, TransportRequestsAsSlaveAndTrackArming)
{
    zevatest::ACardOptions options;
    options.master = false;
    ASSERT_TRUE(StartCard(options));
    ASSERT_EQ(engine->Open(), 0);
    ASSERT_FALSE(ATransferEngine::IsMaster());
    const int id = int(ZEVAGetID());
    char device[8];
    std::snprintf(device, sizeof device, "%02X", id + 1);

    // Arming: a track played onto tape is record-ready; the odd track of a
    // linked pair changes only the engine's table.
    engine->SetTrackLink(1, true);
    size_t mark = Count();
    engine->ArmTrack(2, nullptr, kTrackToTape);
    engine->ArmTrack(3, nullptr, kTrackToTape);
    EXPECT_EQ(After(mark),
        (Strings { std::string("F0 7F ") + device + " 06 40 04 4F 02 00 01 F7",
            std::string("F0 7F ") + device + " 06 40 04 4F 02 00 03 F7" }));

    engine->SetAutoTransfer(true);
    engine->SetTransferStart(ATapeTime(0, 0, 10, 0));
    engine->SetTransferEnd(ATapeTime(0, 0, 20, 0));
    mark = Count();
    engine->RequestTransport(kModeTransfer);
    EXPECT_EQ(
        After(mark), (Strings { std::string("F0 7F ") + device + " 06 40 04 4F 02 00 03 F7", "F0 7F 7F 06 03 F7" }));
    // Stop: the slave sends nothing but stops its streams.
    mark = Count();
    engine->RequestTransport(kModeStop);
    EXPECT_TRUE(After(mark).empty());
}

TEST_F(CardEngineTest, TapeReadyThreadsTheTapeOnceAndLocates)
{
    zevatest::ACardOptions options;
    ASSERT_TRUE(StartCard(options));
    // StartCard threads the tapes; this test wants them unthreaded.
    card->Stop();
    options.threaded = false;
    card = std::make_unique<zevatest::ATestCard>(options);
    std::string why;
    ASSERT_TRUE(card->Start(&why)) << why;
    ASSERT_EQ(engine->Open(), 0);
    ASSERT_FALSE(ZevaFlag(ZEVAIsThreaded()));
    size_t mark = Count();
    engine->Locate(kTapeZeroSample + 48000);
    EXPECT_TRUE(ZevaFlag(ZEVAIsThreaded()));
    EXPECT_EQ(After(mark), (Strings { "F0 7F 7F 06 09 F7", "F0 00 66 5A 08 7F 16 03 00 30 7D 04 08 F7" }));
    // Threaded now: no pause, and so no wait (the wait for the threading
    // and the settling second come only after a Pause sent).
    mark = Count();
    EnsureTapeReady(*engine);
    EXPECT_TRUE(After(mark).empty());
    // The start-up notice, then machine 1 selected on the chain of 4.
    mark = Count();
    engine->SendStartupNotice();
    EXPECT_EQ(After(mark),
        (Strings { "F0 00 66 5A 08 7F 35 00 F7", "F0 00 66 5A 08 01 28 00 F7", "F0 00 66 5A 08 02 28 7F F7",
            "F0 00 66 5A 08 03 28 7F F7", "F0 00 66 5A 08 04 28 7F F7" }));
}

// ---- opening ------------------------------------------------------------------

TEST(CardEngineOpen, WithoutACardThereAreNoWaveDevices)
{
    // A folder where no card can be running, so a card the user has started
    // (or another test's) is never found.
    setenv("ZEVACARD_RUNTIME_DIR", "/nonexistent/zevacard-none", 1);
    SetCurrentSampleRate(48000);
    ATransferEngine engine;
    EXPECT_EQ(engine.Open(), 13);
    engine.Close();
    engine.Close();
}

TEST_F(CardEngineTest, OpenReportsTheFirstMissingOrFailingDevice)
{
    struct {
        const char* fault;
        int16_t code;
    } cases[] = {
        { "missing=1", 15 },
        { "open-fails=out:1:3", 15 },
        { "open-fails=in:1:2", 16 },
        { "midi-fails", 21 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        zevatest::ACardOptions options;
        options.faults = { c.fault };
        ASSERT_TRUE(StartCard(options));
        EXPECT_EQ(engine->Open(), c.code);
        engine->Close();  // safe after a partial open
        EXPECT_FALSE(engine->wave.IsOpen());
        engine.reset();
        card->Stop();
    }
}

// The wait cursor as the engine shows it: how often, and what the devices
// looked like each time it was taken away.
struct ACursorLog {
    int shown = 0;
    int restored = 0;
    std::vector<std::pair<bool, int32_t>> atRestore;  // devices open, rate
    static inline ACursorLog* current = nullptr;
    static inline const ATransferEngine* engine = nullptr;
    static void Show() { ++current->shown; }
    static void Restore()
    {
        ++current->restored;
        current->atRestore.emplace_back(engine->wave.IsOpen(), CurrentSampleRate());
    }
};

TEST_F(CardEngineTest, AFailedRateChangeFallsBackToTheRateInForce)
{
    const char* kRateMessage = "The drivers could not be opened at the new sample rate.";
    const std::string k44 = "F0 00 66 5A 14 7F 01 01 01 F7", k48 = "F0 00 66 5A 14 7F 01 01 00 F7";
    struct {
        const char* name;
        int32_t from, to;
        bool opensAtTheOldRate;  // the device refuses the new rate only
        Strings shown;
        Strings told;
    } const cases[] = {
        { "48 kHz to 44.1 kHz", 48000, 44100, true, { kRateMessage }, { k48 } },
        { "44.1 kHz to 48 kHz", 44100, 48000, true, { kRateMessage }, { k44 } },
        { "44.1 kHz to 48 kHz, and back fails too", 44100, 48000, false,
            { kRateMessage,
                "Couldn't open the Orvune wave in devices.\n\nZeva Connect carries on without them: choose a sample "
                "rate "
                "or a card in the Hardware menu to try again." },
            { k44 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(StartCard({}));
        ASSERT_EQ(engine->Open(), 0);
        engine->SetSampleRate(c.from);
        ASSERT_EQ(engine->SampleRate(), c.from);
        ASSERT_TRUE(gShown.empty());
        ACursorLog cursor;
        ACursorLog::current = &cursor;
        ACursorLog::engine = engine.get();
        SetWaitCursorOperations(ACursorLog::Show, ACursorLog::Restore);

        // The message comes between the two attempts; switching the fault
        // off there stands for a device that opens only at the old rate.
        ASSERT_EQ(card->Run({ "fault", "open-fails=in:1:2" }), 0);
        gOnShown = [&] {
            if (c.opensAtTheOldRate && gShown.size() == 1) {
                EXPECT_EQ(card->Run({ "fault", "open-fails=off" }), 0);
            }
        };
        const size_t mark = Count();
        engine->SetSampleRate(c.to);
        gOnShown = nullptr;

        EXPECT_EQ(gShown, c.shown);
        EXPECT_EQ(engine->SampleRate(), c.from);
        EXPECT_EQ(CurrentSampleRate(), c.from) << "the sound files follow the engine's rate";
        EXPECT_EQ(After(mark), c.told) << "the machines are told the rate in force";
        EXPECT_EQ(engine->wave.IsOpen(), c.opensAtTheOldRate);
        // One wait cursor per attempt, each taken away once the attempt ended.
        EXPECT_EQ(cursor.shown, 2);
        EXPECT_EQ(cursor.restored, 2);
        EXPECT_EQ(cursor.atRestore,
            (std::vector<std::pair<bool, int32_t>> { { false, c.to }, { c.opensAtTheOldRate, c.from } }));

        if (!c.opensAtTheOldRate) {
            // Nothing open: the transport goes on without streams, and the
            // same rate chosen again tries again once the device is back.
            engine->RequestTransport(kModePlay);
            engine->OnTransportReported(kModePlay);
            EXPECT_EQ(engine->GetLevels(), 0u);
            engine->RequestTransport(kModeStop);
            engine->OnTransportReported(kModeStop);
            ASSERT_EQ(card->Run({ "fault", "open-fails=off" }), 0);
            gShown.clear();
            const size_t again = Count();
            engine->SetSampleRate(c.from);
            EXPECT_TRUE(gShown.empty());
            EXPECT_TRUE(engine->wave.IsOpen());
            EXPECT_EQ(After(again), c.told);
        }
        // Once the devices open, a change holds and is announced; an unknown
        // rate or the rate in force does nothing.
        const size_t later = Count();
        engine->SetSampleRate(32000);
        engine->SetSampleRate(c.from);
        EXPECT_TRUE(After(later).empty());
        engine->SetSampleRate(c.to);
        EXPECT_EQ(engine->SampleRate(), c.to);
        EXPECT_EQ(After(later), (Strings { c.to == 44100 ? k44 : k48 }));

        SetWaitCursorOperations(nullptr, nullptr);
        SetCurrentSampleRate(48000);
        gShown.clear();
        engine.reset();
        card->Stop();
    }
}

TEST_F(CardEngineTest, CardChoice)
{
    zevatest::ACardOptions options;
    options.cards = 2;
    ASSERT_TRUE(StartCard(options));
    ASSERT_EQ(engine->Open(), 0);
    EXPECT_EQ(engine->CardCount(), 2);
    EXPECT_EQ(engine->SelectCard(1), 1);
    EXPECT_EQ(engine->CurrentCard(), 1);
    EXPECT_EQ(engine->CardCount(), 2);
    EXPECT_EQ(engine->SelectCard(4), 0) << "a card that is not there cannot be opened";
    EXPECT_EQ(engine->SelectCard(0), 1) << "and the previous card opens again";
    EXPECT_EQ(engine->CurrentCard(), 0);
}

TEST_F(CardEngineTest, ASendTheDriverNeverFinishesFailsAfterTheRetry)
{
    ASSERT_TRUE(StartCard({}));
    ASSERT_EQ(engine->Open(), 0);
    ASSERT_EQ(card->Run({ "fault", "midi-never-done" }), 0);
    engine->midi.SetSendTimeout(200);
    const size_t mark = Count();
    const uint32_t notDone = engine->midi.SendsNotDone();
    EXPECT_EQ(engine->midi.SendCode(kMmcStop), 0);
    // Two attempts on the wire, each given up after its wait: one send that
    // was never done.
    EXPECT_EQ(After(mark), (Strings { "F0 7F 7F 06 01 F7", "F0 7F 7F 06 01 F7" }));
    EXPECT_EQ(engine->midi.SendsNotDone(), notDone + 1);
    ASSERT_EQ(card->Run({ "fault", "midi-never-done=0" }), 0);
    const size_t again = Count();
    EXPECT_EQ(engine->midi.SendCode(kMmcStop), 1);
    EXPECT_EQ(After(again), (Strings { "F0 7F 7F 06 01 F7" })) << "one attempt for a send that is done";
    EXPECT_EQ(engine->midi.SendsNotDone(), notDone + 1);
}

// Following the card's transport: each row starts a fresh engine on the
// card in the row's role, lets the card report the steps before (a report
// settled over more than a second, a report with no time to settle, or the
// user's request), then reports one mode and looks at what the engine sent
// and did at once, 1,000 ms after the reaction that may be held back began
// (still held) and 1 ms later (done). The clock is the test's own.
TEST_F(CardEngineTest, FollowingTheReportedTransport)
{
    zevatest::ACardOptions options;
    options.master = false;
    ASSERT_TRUE(StartCard(options));
    engine.reset();
    struct AStep {
        char kind;  // 'r' reported and settled, 'q' reported, no time to settle, 'a' asked for by the user
        int16_t mode;
    };
    struct ARow {
        const char* what;
        bool master;
        std::vector<AStep> before;
        int16_t reported;
        bool readyBitmap;  // the track-ready bitmap is sent (track 3 armed to play onto tape)
        bool changed;
        int16_t modeNow;
        bool runningNow;
        bool held;
        int16_t modeAfter;
        bool runningAfter;
    };
    const ARow rows[] = {
        { "master: a wind reacts at once", true, { { 'r', kModeStop } }, kModeFastForward, false, true,
            kModeFastForward, false, false, kModeFastForward, false },
        { "master: Play nobody asked for starts no streams", true, { { 'r', kModeStop } }, kModePlay, false, true,
            kModePlay, false, false, kModePlay, false },
        { "master: Play it asked for starts the streams at once", true, { { 'r', kModeStop }, { 'a', kModePlay } },
            kModePlay, false, true, kModePlay, true, false, kModePlay, true },
        { "master: Stop stops the streams and switches auto transfer off", true,
            { { 'r', kModeStop }, { 'a', kModePlay }, { 'r', kModePlay } }, kModeStop, false, true, kModeStop, false,
            false, kModeStop, false },
        { "slave: Play is asked for at once and reacted to a second later", false, { { 'r', kModeStop } }, kModePlay,
            false, true, kModeStop, false, true, kModePlay, true },
        { "slave: Transfer is asked for with the armed tracks", false, { { 'r', kModeStop } }, kModeTransfer, true,
            true, kModeStop, false, true, kModeTransfer, true },
        { "slave: Stop is never held back", false, { { 'r', kModeStop }, { 'r', kModePlay } }, kModeStop, false, true,
            kModeStop, false, false, kModeStop, false },
        { "slave: Stop inside the held second reacts at once, the held reaction follows", false,
            { { 'r', kModeStop }, { 'q', kModePlay } }, kModeStop, false, true, kModeStop, false, true, kModeStop,
            false },
        { "slave: a wind reacts at once", false, { { 'r', kModeStop } }, kModeRewind, false, true, kModeRewind, false,
            false, kModeRewind, false },
        { "slave: the same mode again does nothing", false, { { 'r', kModeStop }, { 'r', kModePlay } }, kModePlay,
            false, false, kModePlay, true, false, kModePlay, true },
    };
    for (const ARow& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(card->Run({ "role", row.master ? "master" : "slave" }), 0);
        ASSERT_EQ(ATransferEngine::IsMaster(), row.master);
        engine = std::make_unique<ATransferEngine>();
        ASSERT_EQ(engine->Open(), 0);
        if (row.readyBitmap) engine->ArmTrack(2, nullptr, kTrackToTape);
        uint32_t now = 5000;
        // When the reaction that may be held back began: the last unsettled report, else the row's own.
        uint32_t heldFrom = 0;
        for (const AStep& step : row.before) {
            if (step.kind == 'a') {
                engine->RequestTransport(step.mode);
                continue;
            }
            if (step.kind == 'q') heldFrom = now;
            engine->FollowTransport(step.mode, now);
            now += step.kind == 'r' ? 1001 : 500;
            if (step.kind == 'r') engine->FollowTransport(step.mode, now++);
        }
        if (heldFrom == 0) heldFrom = now;
        const size_t mark = Count();
        const ATransferEngine::AFollowed followed = engine->FollowTransport(row.reported, now);
        char device[8];
        std::snprintf(device, sizeof device, "%02X", int(ZEVAGetID()) + 1);
        Strings sent;
        if (row.readyBitmap) sent.push_back(std::string("F0 7F ") + device + " 06 40 04 4F 02 00 01 F7");
        if (row.master && row.reported == kModeStop) sent.push_back("F0 00 66 5A 08 7F 38 00 F7");
        EXPECT_EQ(After(mark), sent);
        EXPECT_EQ(followed.changed, row.changed);
        EXPECT_FALSE(followed.caughtUp);
        EXPECT_EQ(engine->ReportedMode(), row.reported);
        EXPECT_EQ(engine->CurrentMode(), row.modeNow);
        EXPECT_EQ(engine->wave.IsRunning(), row.runningNow);
        EXPECT_EQ(engine->SlaveFollowWaiting(), row.held);
        // 1,000 ms later the held reaction is still due; at the first call after that it runs.
        EXPECT_FALSE(engine->FollowTransport(row.reported, heldFrom + 1000).caughtUp);
        EXPECT_EQ(engine->SlaveFollowWaiting(), row.held);
        EXPECT_EQ(engine->FollowTransport(row.reported, heldFrom + 1001).caughtUp, row.held);
        EXPECT_FALSE(engine->SlaveFollowWaiting());
        EXPECT_EQ(engine->CurrentMode(), row.modeAfter);
        EXPECT_EQ(engine->wave.IsRunning(), row.runningAfter);
        engine->RequestTransport(kModeStop);
        engine.reset();
    }
}

}  // namespace
