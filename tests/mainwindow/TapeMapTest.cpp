// The tape map on the virtual card: its picture after files were loaded and
// while a transfer records (PNGs under <build>/screenshots), the view it
// chooses at both rates, the tooltip a resting mouse brings up, a real
// double-click that locates the machines (read back with the card's tool),
// the View menu's item, and that a pass repaints only what changed.

#include "tests/mainwindow/CardFormTest.h"
#include "tests/mainwindow/MainWindowTest.h"

#include "cardapi/ZevaCardFacts.h"
#include "cardapi/ZevaKolAPI.h"
#include "connect/shell/UserPreferences.h"
#include "connect/ui/FrameWindow.h"
#include "connect/ui/TapeMap.h"
#include "platform/Time.h"
#include "tests/support/UserOptionScope.h"

#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPushButton>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace mwtest;

namespace {

const QColor kRed(255, 0, 0);
const QColor kGreen(0, 255, 0);
const QColor kLine(0, 0, 170);

class TapeMap : public ACardFormTest {
protected:
    // The card at 48 kHz, the program at the rate chosen in its menu.
    void StartAt(int rate)
    {
        zevatest::ACardOptions o;
        o.threaded = true;
        o.speed = 4.0;
        Start(o);
        if (rate != engine.SampleRate()) frame->OnSampleRate(rate);
        ASSERT_EQ(engine.SampleRate(), rate);
        ASSERT_TRUE(Messages().empty()) << Messages()[0];
    }
    // The map's window shown as the View menu shows it.
    ATapeMap* ShowMap()
    {
        frame->UpdateMenuStates();
        frame->TapeMapAction()->trigger();
        EXPECT_TRUE(frame->TapeMapWindow() && frame->TapeMapWindow()->isVisible());
        Pass();
        return frame->TapeMapWindow() ? frame->TapeMapWindow()->Map() : nullptr;
    }
    // The card's tape position as its own tool tells it.
    int64_t CardPosition()
    {
        std::string out;
        EXPECT_EQ(card->Run({ "status" }, &out), 0) << out;
        const auto at = out.find("(sample ");
        return at == std::string::npos ? -1 : std::atoll(out.c_str() + at + 8);
    }
    void ParkAt(int64_t sample)
    {
        std::string out;
        ASSERT_EQ(card->Run({ "locate", "--sample", std::to_string(sample) }, &out), 0) << out;
        ASSERT_TRUE(PassUntil(
            [&] {
                return int16_t(ZEVAGetTransportMode()) == kModeStop && engine.CurrentMode() == kModeStop
                    && CardPosition() == sample;
            },
            20000))
            << "the machines did not park at sample " << sample;
    }
    // Two To ZEVA files (track 1 from 2 s for 3 s, track 3 from 4 s for
    // 5 s), a From ZEVA file on track 2 and two named locate points.
    void LoadFiles(int rate)
    {
        verse = MakeWav("verse.wav", 1, 5 * rate, ATapeTime(0, 0, 4, 0), rate);
        form->choices.push_back({ MakeWav("intro.wav", 1, 3 * rate, ATapeTime(0, 0, 2, 0), rate) });
        ASSERT_EQ(form->ChangeTrackMode(0, kTrackToTape), 1);
        form->choices.push_back({ verse });
        ASSERT_EQ(form->ChangeTrackMode(2, kTrackToTape), 1);
        // The two files do not start and end together, and the program says
        // so once.
        ASSERT_EQ(MessageCodes(), std::vector<int> { 24 });
        ClearMessages();
        form->choices.push_back({ TempFolder() + "/take.wav", kSoundFileWav, 16 });
        ASSERT_EQ(form->ChangeTrackMode(1, kTrackFromTape), 1);
        form->LocatePoint(0) = { "Intro", ATapeTime(0, 0, 2, 0) };
        form->LocatePoint(1) = { "Verse", ATapeTime(0, 0, 4, 0) };
        form->ShowLocatePoints();
    }
    // The files loaded at 48 kHz, the tape parked at 00:00:01.00 and the map
    // shown.
    ATapeMap* LoadedAndParked()
    {
        StartAt(48000);
        LoadFiles(48000);
        ParkAt(Sample(1, 48000));
        return ShowMap();
    }
    // A person's double-click, ending with its release (QTest's double-click
    // leaves the button held for the events that follow, in this test and
    // the next).
    static void DoubleClick(QWidget* widget, const QPoint& at)
    {
        QTest::mouseDClick(widget, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, at);
    }
    static void ReleaseHeldButtons(QWidget* widget)
    {
        for (const Qt::MouseButton button : { Qt::LeftButton, Qt::RightButton, Qt::MiddleButton })
            if (QGuiApplication::mouseButtons() & button) QTest::mouseRelease(widget, button);
    }
    static QColor PixelAt(const QImage& picture, int x, int y) { return picture.pixelColor(x, y); }
    static int64_t Sample(int seconds, int rate) { return int64_t(kTapeZeroSample) + int64_t(seconds) * rate; }

    // Nothing was shown but the note that the files do not start and end
    // together (told again whenever the range is taken from them).
    static void ExpectNoOtherMessage()
    {
        for (int code : MessageCodes()) EXPECT_EQ(code, 24) << "a message came up";
    }

    std::string verse;
    // The map's window closed at the start of each test and at its end.
    zevatest::AUserOptionScope tapeMapOption { kTapeMapOption, false };
};

// The same tape times give the same picture at both rates: the map reckons
// in the rate in force.
TEST_F(TapeMap, AfterLoadingTheFilesItShowsTheirBarsTheRangeAndZoomsToThem)
{
    struct Case {
        int rate;
        const char* picture;
    } const cases[] = { { 48000, "tape-map-loaded" }, { 44100, "tape-map-loaded-44k" } };
    int firstLeft = -1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        Finish();
        StartAt(c.rate);
        LoadFiles(c.rate);
        SetAutoTransferRange(ATapeTime(0, 0, 3, 0), ATapeTime(0, 0, 8, 0));
        ATapeMap* map = ShowMap();
        ASSERT_NE(map, nullptr);
        Pass();
        const QImage picture = map->grab().toImage();
        SaveScreenshot(frame->TapeMapWindow(), QString::fromUtf8(c.picture));

        // The view: the files and the range (2 s to 9 s) with a margin.
        EXPECT_LT(map->ViewStart(), Sample(2, c.rate));
        EXPECT_GT(map->ViewEnd(), Sample(9, c.rate));
        EXPECT_LE(map->ViewEnd() - map->ViewStart(), 9 * c.rate) << "the view is not zoomed to the files";
        // Bars from start to end in the lamp's red; the From ZEVA file has
        // recorded nothing yet, so it has no bar.
        for (int t : { 0, 2 }) {
            const QRect bar = map->BarRect(t);
            ASSERT_FALSE(bar.isEmpty()) << "track " << t + 1;
            EXPECT_EQ(PixelAt(picture, bar.right() - 2, bar.top() + 1), kRed) << "track " << t + 1;
            EXPECT_EQ(PixelAt(picture, bar.left() + 2, bar.top() + 1), kRed) << "track " << t + 1;
        }
        EXPECT_EQ(map->BarRect(0).left(), map->XOf(Sample(2, c.rate)));
        EXPECT_EQ(map->BarRect(0).right(), map->XOf(Sample(5, c.rate)));
        EXPECT_EQ(map->BarRect(2).right(), map->XOf(Sample(9, c.rate)));
        EXPECT_TRUE(map->BarRect(1).isEmpty());
        // The range is shaded in an empty lane, and only between its ends.
        const QRect lane = map->LaneRect(5);
        const int y = lane.center().y();
        const QColor inside = PixelAt(picture, map->XOf(Sample(5, c.rate)), y);
        const QColor before = PixelAt(picture, map->XOf(Sample(3, c.rate)) - 4, y);
        const QColor after = PixelAt(picture, map->XOf(Sample(8, c.rate)) + 4, y);
        EXPECT_NE(inside, before);
        EXPECT_EQ(before, after);
        // The same picture at both rates.
        if (firstLeft < 0)
            firstLeft = map->BarRect(0).left();
        else
            EXPECT_EQ(map->BarRect(0).left(), firstLeft);
        ExpectNoOtherMessage();
    }
}

TEST_F(TapeMap, ATooltipOnABarNamesItsFileStartAndEnd)
{
    StartAt(48000);
    LoadFiles(48000);
    ATapeMap* map = ShowMap();
    ASSERT_NE(map, nullptr);
    // A resting hand holds no button, whatever an earlier test's clicks
    // left pressed (no tooltip comes while one is held).
    ReleaseHeldButtons(map);
    // Shown also while the main window is the active one. The mouse comes
    // from an empty lane, as a hand moves it.
    QTest::mouseMove(map, map->LaneRect(6).center());
    QTest::qWait(50);
    QTest::mouseMove(map, map->BarRect(2).center());
    ASSERT_TRUE(WaitFor([] { return QToolTip::isVisible(); }, 5000)) << "no tooltip came up";
    EXPECT_EQ(QToolTip::text(),
        QStringLiteral("Track 3, To ZEVA: %1\nStart 00:00:04.00, end 00:00:09.00")
            .arg(QFileInfo(QString::fromStdString(verse)).fileName()));
    // None over an empty lane.
    EXPECT_TRUE(map->ToolTipAt(map->LaneRect(6).center()).isEmpty());
    QTest::mouseMove(map, map->LaneRect(6).center());
    EXPECT_TRUE(WaitFor([] { return !QToolTip::isVisible(); }, 5000)) << "the tooltip stayed over an empty lane";
}

TEST_F(TapeMap, DuringATransferTheRecordingGrowsInGreenAndAPassRepaintsOnlyWhatMoved)
{
    ATapeMap* map = nullptr;
    ASSERT_NO_FATAL_FAILURE(map = LoadedAndParked());
    ASSERT_NE(map, nullptr);
    // Standing still, a pass repaints nothing.
    Pass();
    const uint64_t still = map->Paints();
    for (int i = 0; i < 20; ++i) Pass();
    EXPECT_EQ(map->Paints(), still) << "a pass with nothing changed repainted the map";

    Click(kModeTransfer);
    ASSERT_TRUE(PassUntil([&] { return engine.CurrentMode() == kModeTransfer; })) << "Transfer was not followed";
    ASSERT_TRUE(PassUntil([&] { return form->TrackFile(1)->GetFrames() > 48000; }, 20000)) << "nothing was recorded";
    // While the tape rolls with the view kept, a pass repaints narrow strips
    // (the line and the recording's new end), never the whole map.
    // (A repaint comes an event or two after the pass that asked for it.)
    int narrow = 0, whole = 0;
    uint64_t seen = map->Paints();
    int64_t start = map->ViewStart(), end = map->ViewEnd();
    const uint32_t until = GetTickCount() + 1000;
    while (GetTickCount() < until) {
        Pass();
        if (map->Paints() == seen) continue;
        seen = map->Paints();
        if (start != map->ViewStart() || end != map->ViewEnd()) {
            start = map->ViewStart();
            end = map->ViewEnd();
            continue;
        }
        if (map->LastPaintRect().width() * 4 < map->width())
            ++narrow;
        else
            ++whole;
    }
    EXPECT_GT(narrow, 0) << "the line never moved";
    EXPECT_EQ(whole, 0) << "a pass that changed only the position repainted the map whole";

    const QImage picture = map->grab().toImage();
    SaveScreenshot(frame->TapeMapWindow(), QStringLiteral("tape-map-transfer"));
    const QRect recorded = map->BarRect(1);
    ASSERT_FALSE(recorded.isEmpty()) << "the recording has no bar";
    EXPECT_EQ(PixelAt(picture, recorded.left() + 2, recorded.top() + 1), kGreen);
    // (The recording goes on growing after the pass that drew it.)
    EXPECT_LE(recorded.right(), map->XOf(int64_t(uint32_t(form->TrackFile(1)->GetEndSample()))));
    // The position line, in an empty lane.
    // The position line, in an empty lane, where the tape was at most a
    // look of the map ago (40 ms, 160 ms of tape at 4x).
    const int64_t at = int64_t(engine.Location().ToSamplePosition(48000));
    EXPECT_LE(std::llabs(map->ShownPosition() - at), 48000 / 2);
    EXPECT_EQ(PixelAt(picture, map->XOf(map->ShownPosition()), map->LaneRect(7).center().y()), kLine);
    Click(kModeStop);
    ASSERT_TRUE(PassUntil([&] { return engine.CurrentMode() == kModeStop; }));
    // Stopped: the bar ends where the recording does.
    EXPECT_TRUE(PassUntil([&] {
        return map->BarRect(1).right() == map->XOf(int64_t(uint32_t(form->TrackFile(1)->GetEndSample())));
    })) << "the bar does not end where the recording does";
    ExpectNoOtherMessage();
}

TEST_F(TapeMap, ADoubleClickLocatesTheMachinesThereWhileTheTransportCanBeUsed)
{
    ATapeMap* map = nullptr;
    ASSERT_NO_FATAL_FAILURE(map = LoadedAndParked());
    ASSERT_NE(map, nullptr);
    ASSERT_TRUE(map->LocatesNow());
    const QPoint on(map->XOf(Sample(6, 48000)), map->LaneRect(5).center().y());
    const int64_t target = map->PositionAt(on.x());
    ASSERT_GT(target, Sample(5, 48000));
    DoubleClick(map, on);
    ASSERT_TRUE(
        PassUntil([&] { return int16_t(ZEVAGetTransportMode()) == kModeStop && CardPosition() == target; }, 20000))
        << "the machines did not locate to sample " << target << "; they are at " << CardPosition();
    ExpectNoOtherMessage();

    // With the card gone the transport cannot be used: a double-click asks
    // nothing of it.
    ASSERT_TRUE(card->Stop());
    ASSERT_TRUE(PassUntil([&] { return engine.CardGone(); })) << "the card's going was not noticed";
    EXPECT_FALSE(map->LocatesNow());
    DoubleClick(map, on);
    Pass();
    ExpectNoOtherMessage();
}

TEST_F(TapeMap, TheViewMenuShowsItAndRemembersWhetherItWasOpen)
{
    StartAt(48000);
    ASSERT_NE(ShowMap(), nullptr);
    EXPECT_TRUE(GetUserOption(kTapeMapOption));
    frame->UpdateMenuStates();
    EXPECT_TRUE(frame->TapeMapAction()->isChecked());
    // Its own close box: unticked and not shown at the next start.
    frame->TapeMapWindow()->close();
    EXPECT_FALSE(GetUserOption(kTapeMapOption));
    frame->UpdateMenuStates();
    EXPECT_FALSE(frame->TapeMapAction()->isChecked());
    // A hidden map follows nothing.
    const uint64_t paints = frame->TapeMapWindow()->Map()->Paints();
    for (int i = 0; i < 10; ++i) Pass();
    EXPECT_EQ(frame->TapeMapWindow()->Map()->Paints(), paints);
    frame->TapeMapAction()->trigger();
    EXPECT_TRUE(frame->TapeMapWindow()->isVisible());
    EXPECT_TRUE(GetUserOption(kTapeMapOption));
}

}  // namespace
