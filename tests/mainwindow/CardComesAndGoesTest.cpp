// The main window when the card does not simply stay: the card stopped and
// started again under the running form, a manual Transfer started with the
// tape already inside a file, and a form that sits stopped with its devices
// open. The tape is read back with the card's own tool; the report of the
// transfer the card cut short is read as a person reads it.

#include "tests/support/SoundSamples.h"
#include "tests/mainwindow/CardFormTest.h"
#include "tests/mainwindow/MainWindowTest.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RealTimeCase.h"

#include "cardapi/ZevaKolAPI.h"
#include "connect/ui/ClickEdit.h"
#include "connect/ui/FrameWindow.h"
#include "platform/Time.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace mwtest;
using zevatest::ReadFileBytes;
using zevatest::Sha256Of;

using zevatest::ReadMono16Samples;

namespace {

class CardComesAndGoes : public ACardFormTest {
protected:
    static zevatest::ACardOptions Options(double speed)
    {
        zevatest::ACardOptions o;
        o.threaded = true;
        o.speed = speed;
        return o;
    }
    // One idle pass as the application runs it, the status text asked for
    // before the update too.
    void Pass() override
    {
        frame->UpdateStatusText();
        ACardFormTest::Pass();
    }
    void Sit(int ms)
    {
        const uint32_t until = GetTickCount() + uint32_t(ms);
        while (GetTickCount() < until) Pass();
    }
    std::string Tool(const std::vector<std::string>& arguments)
    {
        std::string out;
        EXPECT_EQ(card->Run(arguments, &out), 0) << out;
        return out;
    }
    uint64_t LostFrames()
    {
        const std::string out = Tool({ "lost" });
        const auto at = out.find("Total: ");
        return at == std::string::npos ? ~uint64_t(0) : std::stoull(out.substr(at + 7));
    }
    void ParkAt(const char* time)
    {
        Tool({ "locate", time });
        ATapeTime want;
        want.Parse(time);
        ASSERT_TRUE(PassUntil(
            [&] {
                return int16_t(ZEVAGetTransportMode()) == kModeStop && form->LocationDisplay()->value == want
                    && engine.CurrentMode() == kModeStop;
            },
            20000))
            << "the machines did not park at " << time;
    }

    // One run of each test of exactness (tests/support/RealTimeCase.h).
    void OneCardGoneAndBack(zevatest::ARealTimeRun& run);
    void OneTransferInsideAFile(zevatest::ARealTimeRun& run);
};

TEST_F(CardComesAndGoes, StoppedAndStartedAgainTheProgramWaitsThenTakesTheCardBack)
{
    zevatest::RunRealTimeCase([&](zevatest::ARealTimeRun& run) {
        Finish();
        OneCardGoneAndBack(run);
    });
}

void CardComesAndGoes::OneCardGoneAndBack(zevatest::ARealTimeRun& run)
{
    zevatest::ACardOptions options = Options(4.0);
    // A fresh tape folder for each run: the card that comes back reads it.
    options.dataDir = TempFolder() + "/tapes-of-a-card-that-goes-" + std::to_string(run.Number());
    Start(options);
    if (run.FatalFailure()) return;
    // A recording under way when the card goes, of 20 s of known samples.
    const std::string source = MakeWav("on-tape.wav", 1, 20 * 48000, ATapeTime(0, 0, 0, 0));
    Tool({ "load", source, "--machine", "1", "--track", "1", "--at", "00:00:00.00" });
    const std::string take = TempFolder() + "/gone-" + std::to_string(run.Number()) + ".wav";
    form->choices.push_back({ take, kSoundFileWav, 16 });
    ASSERT_EQ(form->ChangeTrackMode(0, kTrackFromTape), 1);
    // And a file playing onto track 3 meanwhile.
    const std::string playing = MakeWav("playing.wav", 1, 20 * 48000, ATapeTime(0, 0, 0, 0));
    form->choices.push_back({ playing });
    ASSERT_EQ(form->ChangeTrackMode(2, kTrackToTape), 1);
    Click(kModeTransfer);
    ASSERT_TRUE(PassUntil([&] {
        return engine.CurrentMode() == kModeTransfer && form->TrackFile(0)->GetFrames() > 0
            && ATapeTime(0, 0, 2, 0) < form->LocationDisplay()->value;
    })) << "the transfer did not get under way";

    // What the card lost up to here is its last word: the recording is
    // compared with the tape below.
    run.CountCardLost(*card);
    ASSERT_TRUE(card->Stop());
    // The program looks twice a second; 10 s is a did-not-hang limit.
    ASSERT_TRUE(PassUntil([&] { return engine.CardGone(); }, 10000)) << "the program did not notice the card had gone";
    EXPECT_TRUE(frame->StatusText().startsWith(QStringLiteral("No card, waiting for it\tThe card went away at ")))
        << frame->StatusText().toStdString();
    EXPECT_TRUE(frame->StatusText().contains(QStringLiteral("during the transfer")))
        << frame->StatusText().toStdString();
    const uint32_t goneAt = engine.CardGoneSample();
    int32_t missed3 = 0;
    for (const ATransferNote& n : engine.TransferNotes())
        if (n.track == 2) missed3 = n.frames;
    EXPECT_TRUE(frame->StatusText().endsWith(QStringLiteral("\tTo ZEVA on tape up to ")
        + QString::fromStdString(ATapeTime::FromSamplePosition(goneAt, 48000).Format())))
        << frame->StatusText().toStdString();
    frame->StatusPane()->repaint();
    SaveScreenshot(frame.get(), QStringLiteral("mainwindow-card-gone"));
    for (int16_t m = kModeStop; m <= kModeTransfer; ++m)
        EXPECT_FALSE(form->TransportButton(m)->isEnabled()) << "transport button of mode " << m;
    // The recording was finished and closed with what it held.
    EXPECT_EQ(form->Direction(0), kTrackOff);
    int32_t takeStart = 0;
    const std::vector<int16_t> recorded = ReadMono16Samples(take, &takeStart);
    EXPECT_GT(recorded.size(), 0u);
    EXPECT_LT(recorded.size(), size_t(20 * 48000));
    // The transfer is reported all the same, as one the card cut short, with
    // the digests of the files as they were left and the sidecar that checks
    // the recording.
    const nlohmann::json doc = nlohmann::json::parse(form->LastTransferRecord(), nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << "no report of the transfer the card cut short";
    EXPECT_EQ(doc["result"], "failed");
    EXPECT_EQ(doc["cardGone"], true);
    ASSERT_FALSE(doc["problems"].empty());
    EXPECT_EQ(doc["problems"][0].get<std::string>().rfind("The card went away at ", 0), 0u) << doc["problems"];
    ASSERT_EQ(doc["tracks"].size(), 2u);
    EXPECT_EQ(doc["tracks"][0]["file"], take);
    EXPECT_EQ(doc["tracks"][0]["frames"], recorded.size());
    EXPECT_EQ(doc["tracks"][0]["sha256File"], Sha256Of(ReadFileBytes(take)));
    EXPECT_EQ(ReadFileBytes(take + ".sha256"),
        Sha256Of(ReadFileBytes(take)) + "  gone-" + std::to_string(run.Number()) + ".wav\n");
    EXPECT_EQ(doc["tracks"][1]["file"], playing);
    EXPECT_EQ(doc["tracks"][1]["sha256File"], Sha256Of(ReadFileBytes(playing)));
    // Keys and menus reach nothing while it is gone, and nothing is shown.
    engine.RequestTransport(kModePlay);
    frame->OnTransportCommand(kModePlay);
    Sit(1200);
    EXPECT_TRUE(engine.CardGone());
    EXPECT_TRUE(Messages().empty()) << Messages()[0];

    // The card comes back: taken as at start-up, and Play reaches it.
    std::string why;
    ASSERT_TRUE(card->Start(&why)) << why;
    ASSERT_TRUE(PassUntil([&] { return !engine.CardGone() && form->TransportButton(kModePlay)->isEnabled(); }, 20000))
        << "the program did not take the card back";
    const std::string messages = Tool({ "messages" });
    EXPECT_NE(messages.find("F0 00 66 5A 08 7F 35 00 F7"), std::string::npos) << "no start-up notice\n" << messages;
    EXPECT_NE(messages.find("F0 00 66 5A 08 01 28 00 F7"), std::string::npos) << "machine 1 not selected\n" << messages;
    ASSERT_TRUE(PassUntil([&] { return frame->StatusText().startsWith(QStringLiteral("Stopped\t")); }))
        << frame->StatusText().toStdString();
    Click(kModePlay);
    ASSERT_TRUE(PassUntil([&] {
        return int16_t(ZEVAGetTransportMode()) == kModePlay && engine.CurrentMode() == kModePlay;
    })) << "Play did not reach the card";
    EXPECT_TRUE(engine.wave.IsRunning()) << "the streams did not start on the card that came back";
    Click(kModeStop);
    ASSERT_TRUE(PassUntil([&] { return engine.CurrentMode() == kModeStop; }));
    EXPECT_TRUE(Messages().empty()) << Messages()[0];

    // The recording holds the tape, sample for sample, and no frame the
    // card did not deliver.
    const std::string dumped = TempFolder() + "/gone-tape.wav";
    Tool({ "dump", dumped, "--machine", "1", "--tracks", "1", "--sample", std::to_string(takeStart), "--frames",
        std::to_string(recorded.size()), "--bits", "16", "--force" });
    EXPECT_EQ(ReadMono16Samples(dumped), recorded) << "the recording is not what the tape holds there";
    const std::vector<int16_t> loaded = ReadMono16Samples(source);
    const int32_t into = takeStart - int32_t(kTapeZeroSample);
    ASSERT_GE(into, 0);
    ASSERT_LE(size_t(into) + recorded.size(), loaded.size());
    EXPECT_TRUE(std::equal(recorded.begin(), recorded.end(), loaded.begin() + into))
        << "the recording is not the signal that was on tape";
    // Track 3 holds the played file up to where the card went away, each
    // sample at its place (the file began before the streams, so its first
    // part is not there).
    const std::string dumped3 = TempFolder() + "/gone-tape-3.wav";
    const int32_t upTo = int32_t(goneAt - kTapeZeroSample);
    Tool({ "dump", dumped3, "--machine", "1", "--tracks", "3", "--from", "00:00:00.00", "--frames",
        std::to_string(upTo), "--bits", "16", "--force" });
    const std::vector<int16_t> tape3 = ReadMono16Samples(dumped3);
    const std::vector<int16_t> file3 = ReadMono16Samples(playing);
    ASSERT_EQ(tape3.size(), size_t(upTo));
    ASSERT_LT(missed3, upTo) << "the file did not reach the tape";
    for (int32_t i = 0; i < upTo; ++i)
        ASSERT_EQ(tape3[size_t(i)], i < missed3 ? 0 : file3[size_t(i)])
            << "sample " << i << ", " << missed3 << " missed";
}

TEST_F(CardComesAndGoes, AManualTransferInsideAFilePutsTheRestOfItAtItsPlace)
{
    zevatest::RunRealTimeCase([&](zevatest::ARealTimeRun& run) {
        Finish();
        OneTransferInsideAFile(run);
        if (card) CountToldLosses(run, *card);
    });
}

void CardComesAndGoes::OneTransferInsideAFile(zevatest::ARealTimeRun& run)
{
    Start(Options(4.0));
    if (run.FatalFailure()) return;
    // 3 s from 00:00:00.00 on track 1; the tape stands at 00:00:01.00.
    const std::string source = MakeWav("inside.wav", 1, 3 * 48000, ATapeTime(0, 0, 0, 0));
    const std::vector<int16_t> played = ReadMono16Samples(source);
    form->choices.push_back({ source });
    ASSERT_EQ(form->ChangeTrackMode(0, kTrackToTape), 1);
    ParkAt("00:00:01.00");
    Click(kModeTransfer);
    ASSERT_TRUE(PassUntil([&] { return engine.CurrentMode() == kModeTransfer; })) << "Transfer was not followed";
    ASSERT_TRUE(PassUntil([&] { return ATapeTime(0, 0, 3, 50) < form->LocationDisplay()->value; }, 20000));
    // The status bar says what of the file lay before the transfer.
    const auto notes = engine.TransferNotes();
    ASSERT_EQ(notes.size(), 1u);
    // The tape stood a second into the file; how much more lay before the
    // streams depends on how soon they started.
    const int32_t missed = notes[0].frames;
    EXPECT_GT(missed, 48000);
    EXPECT_LT(missed, 3 * 48000) << "the streams started after the file's end: nothing of it to compare";
    EXPECT_TRUE(frame->StatusText().contains(QStringLiteral("Track 1: %1 samples before ").arg(missed)
        + QString::fromStdString(ATapeTime::FromSamplePosition(uint32_t(kTapeZeroSample + missed), 48000).Format())
        + QStringLiteral(" not on tape")))
        << frame->StatusText().toStdString();
    frame->StatusPane()->repaint();
    SaveScreenshot(frame.get(), QStringLiteral("mainwindow-transfer-inside-a-file"));
    Click(kModeStop);
    ASSERT_TRUE(PassUntil([&] { return engine.CurrentMode() == kModeStop; }));

    // On tape: silence where the file began before the transfer, then every
    // sample of the rest at its own place.
    const std::string dumped = TempFolder() + "/inside-tape.wav";
    Tool({ "dump", dumped, "--machine", "1", "--tracks", "1", "--from", "00:00:00.00", "--frames", "144000", "--bits",
        "16", "--force" });
    const std::vector<int16_t> tape = ReadMono16Samples(dumped);
    ASSERT_EQ(tape.size(), played.size());
    for (size_t i = 0; i < tape.size(); ++i)
        ASSERT_EQ(tape[i], int32_t(i) < missed ? 0 : played[i]) << "sample " << i << " (" << missed << " missed)";
    EXPECT_TRUE(Messages().empty()) << Messages()[0];
}

TEST_F(CardComesAndGoes, AFormSittingStoppedWithItsDevicesOpenLosesNoFrame)
{
    Start(Options(4.0));
    SetAutoTransferRange(ATapeTime(0, 0, 10, 0), ATapeTime(0, 0, 11, 0));
    Click(kModeTransfer);
    ASSERT_TRUE(PassUntil([&] { return form->SequenceStep() == 3; }, 30000)) << "the automatic transfer did not start";
    ASSERT_TRUE(PassUntil([&] { return form->SequenceStep() == 0 && engine.CurrentMode() == kModeStop; }, 30000))
        << "the automatic transfer did not end";
    Click(kModePlay);
    ASSERT_TRUE(PassUntil([&] { return engine.CurrentMode() == kModePlay; })) << "Play was not followed";
    Sit(1000);
    Click(kModeStop);
    ASSERT_TRUE(PassUntil([&] { return engine.CurrentMode() == kModeStop; })) << "Stop was not followed";
    const uint64_t before = LostFrames();
    Sit(3000);
    EXPECT_EQ(LostFrames(), before) << "frames were counted lost while the program sat stopped";
    // What the transfer and the play themselves lost depends on how busy the
    // machine is at 4x (other card tests run beside this one); it is kept as
    // a figure, and what this test is about is that sitting stopped adds none.
    RecordProperty("lost_while_running", std::to_string(before));
    EXPECT_NE(Tool({ "status" }).find("8 devices open"), std::string::npos);
}

}  // namespace
