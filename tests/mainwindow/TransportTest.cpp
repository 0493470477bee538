// Transport following and the transport commands on the virtual card: the
// form's periodic update as master and as slave, the waiting command, the
// start-up notice, the automatic transfer sequence and the locates.

#include "tests/mainwindow/CardFormTest.h"
#include "tests/mainwindow/MainWindowTest.h"

#include "cardapi/ZevaKolAPI.h"
#include "connect/engine/MachineMessages.h"
#include "connect/ui/ClickEdit.h"
#include "connect/ui/FrameWindow.h"
#include "platform/Time.h"
#include "tests/support/ZevaTestCard.h"

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QScreen>
#include <QRadioButton>
#include <QPushButton>
#include <gtest/gtest.h>

#include <cstdio>

using namespace mwtest;
using zevatest::ACardOptions;
using zevatest::ATestCard;

namespace {

// Checks both ends of the transport path: a command goes in through the form's handlers or the
// card's command-line tool, and the result is read back from the card, the engine, the form and
// the status text. The helpers read the card's side, while the form, frame, engine and card come
// from the fixture's base. Each test calls Start first, since the card's role and speed are
// settled there. The card runs on its own clock, so tests wait for a condition under a limit and
// then often call PeriodicUpdate once more before reading what the form shows.
class OnTheCard : public ACardFormTest {
protected:
    int16_t CardMode() const { return int16_t(ZEVAGetTransportMode()); }
    // Runs the tool and waits until the card reports mode.
    void Tool(const std::vector<std::string>& arguments)
    {
        // A fatal assertion here leaves only this helper, not the calling test. An exit code of 0
        // does not mean that the card has reached a mode or position, so callers that depend on
        // one wait for it themselves.
        std::string out;
        ASSERT_EQ(card->Run(arguments, &out), 0) << out;
    }
    std::string Status() const
    {
        // Text for failure messages: the tool's status followed by the card's log. If the log
        // cannot be opened, the status stands alone.
        std::string out;
        card->Run({ "status" }, &out);
        FILE* log = std::fopen((card->RuntimeDir() + "/card.log").c_str(), "r");
        if (log) {
            char line[512];
            while (std::fgets(line, sizeof line, log)) out += line;
            std::fclose(log);
        }
        return out;
    }
    std::string MessagesSeen() const
    {
        // Tests search this text for a message's Hex form, so it shows that a message reached the
        // card, not that the card has acted on it.
        std::string out;
        card->Run({ "messages" }, &out);
        return out;
    }
    bool ButtonsShow(int16_t mode) const
    {
        // Exactly one button may be down: a second pressed button fails the check just as a
        // missing one does. The loop relies on the mode values running without gaps from kModeStop
        // to kModeTransfer.
        for (int16_t m = kModeStop; m <= kModeTransfer; ++m)
            if (form->TransportButton(m)->isDown() != (m == mode)) return false;
        return true;
    }
};

ACardOptions Master(double speed = 1.0)
{
    // Sets only the threaded flag and the speed. The slave test starts from the same options and
    // then clears master.
    ACardOptions o;
    o.threaded = true;
    o.speed = speed;
    return o;
}

TEST_F(OnTheCard, LocationShowsTheTapeAndNeverBeforeTapeZero)
{
    // Tape zero is sample 5,760,000 and a second is 48,000 samples. So 5,808,000 is one second in,
    // 8,640,000 is 2,880,000 past zero or one minute, and 5,000,000 lies before zero and must show
    // as zero.
    Start(Master(4.0));
    struct Case {
        const char* sample;
        ATapeTime shown;
    } const cases[] = {
        { "5808000", ATapeTime(0, 0, 1, 0) },
        { "5760000", ATapeTime(0, 0, 0, 0) },
        { "5000000", ATapeTime(0, 0, 0, 0) },
        { "8640000", ATapeTime(0, 1, 0, 0) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sample);
        Tool({ "locate", "--sample", c.sample });
        // Stop alone would not do, because the card is also stopped before the locate begins. The
        // exact sample proves that this case's locate has finished.
        EXPECT_TRUE(UpdateUntil(*form, [&] {
            return CardMode() == kModeStop && uint32_t(ZEVAGetCurrentSample()) == uint32_t(std::stoul(c.sample));
        })) << "the card did not park at the sample";
        form->PeriodicUpdate();
        EXPECT_EQ(form->LocationDisplay()->value, c.shown);
        EXPECT_EQ(engine.Location(), c.shown);
    }
}

TEST_F(OnTheCard, TheCounterShowsWhereTheTapeStoppedAsTheLineEditDrawsIt)
{
    Start(Master(4.0));
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    ATimeEdit* counter = form->LocationDisplay();
    // Reads the pixels back from the screen rather than rendering the widget, so that what was
    // really painted is compared. Pending paint events are handled first, and the picture of the
    // frame is cut down to the counter's rectangle.
    auto onScreen = [&] {
        QApplication::processEvents();
        const QRect at(counter->mapTo(frame.get(), QPoint(0, 0)), counter->size());
        return frame->screen()->grabWindow(frame->winId()).toImage().copy(at);
    };
    // At four times the tape's speed the counter takes a new time on every
    // redraw, each drawn over the one before.
    Click(kModePlay);
    // Six seconds of tape pass in about a second and a half at this speed, which gives the counter
    // many redraws before the stop.
    ASSERT_TRUE(PassUntil([&] { return ATapeTime(0, 0, 6, 0) < counter->value; })) << "the tape did not roll";
    EXPECT_TRUE(counter->TimeDrawn()) << "the running counter was laid out as a line edit's text";
    Click(kModeStop);
    // Asks the card again on each call, so the wait below compares the counter with the present
    // position and not with one taken while the tape was still moving.
    const auto tapeTime = [] {
        return QString::fromStdString(ATapeTime::FromSamplePosition(uint32_t(ZEVAGetCurrentSample()), 48000).Format());
    };
    ASSERT_TRUE(PassUntil([&] { return CardMode() == kModeStop && counter->text() == tapeTime(); }))
        << "the counter did not show where the tape stopped: " << counter->text().toStdString() << " for "
        << tapeTime().toStdString();
    EXPECT_TRUE(counter->TimeDrawn());
    // Must be taken before SetDrawnTime(false), because the next grab shows the other way of
    // drawing in the same place.
    const QImage drawn = onScreen();
    // The same time through the line edit's own text, for the look.
    counter->SetDrawnTime(false);
    counter->Refresh(0);
    EXPECT_EQ(counter->QLineEdit::text(), tapeTime());
    EXPECT_TRUE(onScreen() == drawn) << "the counter drawn from glyphs looks other than the line edit's text";
}

TEST_F(OnTheCard, AsMasterAReportedChangeMakesTheEngineReactAtOnce)
{
    Start(Master(4.0));
    EXPECT_EQ(engine.CurrentMode(), kModeStop);
    EXPECT_TRUE(ButtonsShow(kModeStop));
    EXPECT_EQ(frame->StatusText().toStdString(),
        "Stopped\tMaster: " + std::to_string(ZEVAGetNumSlaves() & 0xFFFF) + " slave(s)");

    form->OnForward();
    // The handler only asks. The engine's mode changes once the card has reported the new mode, so
    // the test waits before looking at the buttons.
    ASSERT_TRUE(UpdateUntil(*form, [&] { return engine.CurrentMode() == kModeFastForward; }))
        << "Fast Forward was not followed";
    form->PeriodicUpdate();
    EXPECT_TRUE(ButtonsShow(kModeFastForward));
    EXPECT_TRUE(frame->StatusText().startsWith(QStringLiteral("Fast Forwarding\t")));

    // Play while winding: the machines stop first, Play follows once, after
    // they report Stop.
    form->OnPlay();
    // The command is held in the form while the machines stop. Once Play has been issued the value
    // is back to -1, which stands for nothing waiting.
    EXPECT_EQ(form->PendingCommand(), kModePlay);
    ASSERT_TRUE(UpdateUntil(*form, [&] { return engine.CurrentMode() == kModePlay; }))
        << "the waiting Play was not issued after the stop";
    EXPECT_EQ(form->PendingCommand(), -1);
    form->PeriodicUpdate();
    EXPECT_TRUE(ButtonsShow(kModePlay));
    EXPECT_TRUE(frame->StatusText().startsWith(QStringLiteral("Playing\t")));
    // The rows are locked while playing.
    EXPECT_FALSE(form->Radio(0, kTrackOff)->isEnabled());

    form->OnStop();
    ASSERT_TRUE(UpdateUntil(*form, [&] { return engine.CurrentMode() == kModeStop; })) << "Stop was not followed";
    EXPECT_TRUE(form->Radio(0, kTrackOff)->isEnabled());
}

TEST_F(OnTheCard, AsSlaveTheEngineFollowsPlayOneSecondLaterAndStopAtOnce)
{
    ACardOptions slave = Master();
    slave.master = false;
    // The status text counts slaves from one, so id 2 reads as ID 3.
    slave.id = 2;
    Start(slave);
    EXPECT_EQ(frame->StatusText(), QStringLiteral("Stopped\tSlave: ID 3"));

    Tool({ "play" });
    // Taken before the follow, so the reaction comes at least 1,000 ms after it.
    const uint32_t followed = GetTickCount();
    // A slave's follow has two stages: RequestedMode changes first and CurrentMode a second later.
    // Waiting on the first gives a point inside that second.
    ASSERT_TRUE(UpdateUntil(*form, [&] { return engine.RequestedMode() == kModePlay; }))
        << "the slave did not ask its engine for Play";
    // Asked at once, reacting only later.
    EXPECT_NE(engine.CurrentMode(), kModePlay);
    ASSERT_TRUE(UpdateUntil(*form, [&] { return engine.CurrentMode() == kModePlay; }))
        << "the deferred reaction did not come";
    // The unsigned difference stays right even if the tick counter wraps between the two readings.
    EXPECT_GE(GetTickCount() - followed, 1000u) << "the engine reacted before the second was up";

    // Stop reacts at once, also within the second after a follow.
    Tool({ "transport", "stop" });
    ASSERT_TRUE(UpdateUntil(*form, [&] { return engine.CurrentMode() == kModeStop; }))
        << "Stop was not followed: the card reports " << CardMode() << ", the engine has " << engine.CurrentMode()
        << "\n"
        << Status();
    Tool({ "play" });
    // Waits for the request only, so that Stop arrives while the reaction to Play is still
    // outstanding.
    ASSERT_TRUE(UpdateUntil(*form, [&] { return engine.RequestedMode() == kModePlay; }));
    Tool({ "transport", "stop" });
    ASSERT_TRUE(WaitFor([&] { return CardMode() == kModeStop; })) << "the card did not stop";
    // A single update after the card has stopped must be enough, which is what shows that Stop
    // does not wait out the second.
    form->PeriodicUpdate();
    EXPECT_EQ(engine.CurrentMode(), kModeStop) << "Stop was held back";
}

TEST_F(OnTheCard, StartupNoticeGoesOutOnceAfterFourSeconds)
{
    Start(Master());
    AMachineMessage notice(kStartupNotice);
    // The form is younger than four seconds here, so this run must send nothing.
    form->PeriodicUpdate();
    EXPECT_EQ(MessagesSeen().find(Hex(notice)), std::string::npos);
    // The program was busy past the 4-second mark: the first run after it sends.
    form->SetCreatedAt(timeGetTime() - 4500);
    form->PeriodicUpdate();
    EXPECT_EQ(form->CreatedAt(), 0u);
    form->PeriodicUpdate();
    const std::string seen = MessagesSeen();
    const size_t first = seen.find(Hex(notice));
    ASSERT_NE(first, std::string::npos) << seen;
    // Searching from one character past the first match finds any second copy.
    EXPECT_EQ(seen.find(Hex(notice), first + 1), std::string::npos) << "sent more than once:\n" << seen;
    EXPECT_EQ(engine.TransferMachine(), 0);
}

TEST_F(OnTheCard, LocatesCarryTheirPositions)
{
    Start(Master(4.0));
    // Locate 0: tape zero.
    form->OnLocateZero();
    EXPECT_NE(MessagesSeen().find(Hex(ALocateMessage(kTapeZeroSample))), std::string::npos);
    // Locate: the locate time field's value, taken from the Location display
    // by the set button and kept by the selected point.
    Tool({ "locate", "00:00:03.00" });
    ASSERT_TRUE(UpdateUntil(*form, [&] {
        return CardMode() == kModeStop && form->LocationDisplay()->value == ATapeTime(0, 0, 3, 0);
    })) << "the card did not park at 3 s";
    // Copies the displayed time into the field and the selected point, so the display must already
    // show 3 s. OnLocate then sends 5,760,000 + 144,000 = 5,904,000.
    form->OnLocateSet();
    EXPECT_EQ(form->LocateTimeField()->value, ATapeTime(0, 0, 3, 0));
    EXPECT_EQ(form->LocatePoint(0).time, ATapeTime(0, 0, 3, 0));
    form->OnLocate();
    EXPECT_NE(MessagesSeen().find(Hex(ALocateMessage(5760000 + 3 * 48000))), std::string::npos);
}

TEST_F(OnTheCard, AutomaticTransferLocatesEightSecondsEarlyAndStopIsFinal)
{
    Start(Master());
    engine.SetAutoTransfer(true);
    form->PeriodicUpdate();
    EXPECT_TRUE(form->AutoTransferBox()->isChecked());
    EXPECT_TRUE(form->StartField()->isEnabled());
    form->StartField()->value = ATapeTime(0, 1, 0, 0);
    // Assigning value changes just the field. The engine's start time is checked after the Refresh
    // that follows it.
    form->StartField()->Refresh(0);
    EXPECT_EQ(engine.TransferStart(), ATapeTime(0, 1, 0, 0));

    form->OnTransfer();
    EXPECT_EQ(form->SequenceStep(), 2);
    // 5,760,000 + 2,880,000 - 384,000.
    EXPECT_NE(MessagesSeen().find(Hex(ALocateMessage(8256000))), std::string::npos) << MessagesSeen();
    form->OnStop();
    EXPECT_EQ(form->SequenceStep(), 0);

    // Parked inside the window, Stop during the settle second abandons it.
    Tool({ "locate", "--sample", "8256000" });
    // The engine must have followed the stop as well as the card, so that the sequence begins with
    // both at rest on the target sample.
    ASSERT_TRUE(UpdateUntil(*form, [&] {
        return CardMode() == kModeStop && uint32_t(ZEVAGetCurrentSample()) == 8256000u
            && engine.CurrentMode() == kModeStop;
    })) << "the card did not park at the target";
    form->OnTransfer();
    form->PeriodicUpdate();
    // Already at the target, the sequence still stays at step 2 while the machines settle, which
    // leaves a moment for Stop to fall into.
    EXPECT_EQ(form->SequenceStep(), 2);
    form->OnStop();
    // Keeps updating for longer than the settle second, so that a transfer still waiting would
    // have shown itself by the end.
    const uint32_t until = GetTickCount() + 1500;
    while (GetTickCount() < until) {
        form->PeriodicUpdate();
        QApplication::processEvents();
    }
    EXPECT_EQ(form->SequenceStep(), 0);
    EXPECT_EQ(CardMode(), kModeStop);
    EXPECT_NE(engine.RequestedMode(), kModeTransfer);
}

TEST_F(OnTheCard, AutomaticTransferRunsFromEightSecondsBeforeToEightSecondsAfter)
{
    Start(Master(4.0));
    // With this range the machines park at 10 - 8 = 2 s and the sequence ends at 11 + 8 = 19 s,
    // about 17 s of tape or a little over 4 s of real time at this speed.
    SetAutoTransferRange(ATapeTime(0, 0, 10, 0), ATapeTime(0, 0, 11, 0));

    form->OnTransfer();
    ASSERT_EQ(form->SequenceStep(), 2);
    ASSERT_TRUE(UpdateUntil(
        *form, [&] { return form->SequenceStep() == 3; }, 30000))
        << "the transfer did not start after the machines parked 8 s before the start";
    // Transfer was asked for in the run that moved the sequence on.
    EXPECT_EQ(engine.RequestedMode(), kModeTransfer);
    const uint32_t target = ATapeTime(0, 0, 2, 0).ToSamplePosition(48000);
    // Unsigned arithmetic checks both sides at once: a position before the target wraps to a huge
    // number and fails, and one after it may be at most just under two seconds of tape ahead.
    EXPECT_LT(uint32_t(ZEVAGetCurrentSample()) - target, 48000u * 2) << "did not start from the target";
    ASSERT_TRUE(UpdateUntil(
        *form, [&] { return form->SequenceStep() == 0; }, 30000))
        << "the sequence did not stop 8 s after the end";
    EXPECT_GT(form->LocationDisplay()->value, ATapeTime(0, 0, 19, 0));
    ASSERT_TRUE(UpdateUntil(*form, [&] { return engine.CurrentMode() == kModeStop; })) << "Stop was not followed";
    EXPECT_FALSE(form->BlinkOn());
}

TEST_F(OnTheCard, RehearseMakesTheTransferButtonBlink)
{
    Start(Master(4.0));
    form->OnRehearseClicked();
    EXPECT_TRUE(engine.Rehearse());
    form->PeriodicUpdate();
    EXPECT_TRUE(form->RehearseBox()->isChecked());
    frame->activateWindow();
    form->OnTransfer();
    ASSERT_TRUE(UpdateUntil(*form, [&] { return engine.CurrentMode() == kModeTransfer; }))
        << "Transfer was not followed";
    EXPECT_TRUE(frame->StatusText().startsWith(QStringLiteral("Rehearsing\t")));
    // The focus alternates with the seconds: both states show within 2.5 s.
    bool sawOn = false, sawOff = false;
    // The lambda records the state seen on each call and ends the wait early once both have
    // appeared. The result is not used because the flags are checked right after.
    UpdateUntil(
        *form,
        [&] {
            (form->BlinkOn() ? sawOn : sawOff) = true;
            return sawOn && sawOff;
        },
        2500);
    EXPECT_TRUE(sawOn && sawOff);
    // Rehearse off inside no range (Auto Transfer off): the blinking ends
    // with the focus on the form.
    form->OnRehearseClicked();
    form->PeriodicUpdate();
    frame->UpdateStatusText();  // as every idle pass does
    EXPECT_FALSE(form->BlinkOn());
    EXPECT_TRUE(frame->StatusText().startsWith(QStringLiteral("Transferring\t")));
    form->OnStop();
    ASSERT_TRUE(UpdateUntil(*form, [&] { return engine.CurrentMode() == kModeStop; }));
}

}  // namespace
