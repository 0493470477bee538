// The whole road on the virtual card, driven through the form as a user
// would: a file played onto tape track 1 with Transfer, checked on the tape
// by the card's own tool, then recorded back from the tape into a new file
// and compared sample by sample.

#include "tests/mainwindow/MainWindowTest.h"

#include "connect/app/KeyboardHook.h"

#include "cardapi/ZevaKolAPI.h"
#include "connect/ui/ClickEdit.h"
#include "connect/ui/FrameWindow.h"
#include "connect/ui/LevelMeter.h"
#include "connect/ui/LostFramesMessage.h"
#include "tests/support/RealTimeCase.h"
#include "tests/support/SoundSamples.h"
#include "tests/support/ZevaTestCard.h"

#include <QApplication>
#include <QCheckBox>
#include <QWindow>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

#include <vector>

using namespace mwtest;
using zevatest::ACardOptions;
using zevatest::ATestCard;

using zevatest::ReadMono16Samples;

namespace {

class EndToEnd : public ::testing::Test {
protected:
    void TearDown() override { Finish(); }
    // The form, the engine and the card of a run gone, as at the start.
    void Finish()
    {
        frame.reset();
        form = nullptr;
        engine.Close();
        if (card) card->Stop();
        card.reset();
        ClearMessages();
        for (int16_t& level : highest) level = 0;
    }
    // A card with these options, the engine open on it and the form shown.
    void Start(const ACardOptions& options)
    {
        card = std::make_unique<ATestCard>(options);
        std::string why;
        ASSERT_TRUE(card->Start(&why)) << why;
        ClearMessages();
        ASSERT_EQ(engine.Open(), 0);
        frame = std::make_unique<AFrameWindow>(engine);
        form = new AScriptedForm(engine, frame.get(), frame.get());
        frame->SetMainForm(form);
        ASSERT_TRUE(form->Created());
        frame->show();
    }
    // Track 1 plays source onto the tape; track 2 records the tape into a
    // new 16-bit WAV file of this name in the test's folder.
    void PlayTrackOneRecordTrackTwo(const std::string& source, const std::string& recordedName)
    {
        form->choices.push_back({ source });
        ASSERT_EQ(form->ChangeTrackMode(0, kTrackToTape), 1);
        form->choices.push_back({ TempFolder() + "/" + recordedName, kSoundFileWav, 16 });
        ASSERT_EQ(form->ChangeTrackMode(1, kTrackFromTape), 1);
    }
    void ParkAt(const char* time)
    {
        std::string out;
        ASSERT_EQ(card->Run({ "locate", time }, &out), 0) << out;
        ATapeTime want;
        want.Parse(time);
        ASSERT_TRUE(UpdateUntil(
            *form,
            [&] {
                return int16_t(ZEVAGetTransportMode()) == kModeStop && form->LocationDisplay()->value == want
                    && engine.CurrentMode() == kModeStop;
            },
            20000))
            << "the machines did not park at " << time;
    }
    // Runs the transport through the form until the tape passes until.
    void RunUntil(const ATapeTime& until, int16_t mode)
    {
        ASSERT_TRUE(UpdateUntil(
            *form, [&] { return engine.CurrentMode() == mode; }, 10000))
            << "the transport did not reach mode " << mode;
        ASSERT_TRUE(UpdateUntil(
            *form,
            [&] {
                for (int t = 0; t < AMainWindow::kTracks; ++t)
                    if (form->Meter(t)->Value() > highest[t]) highest[t] = form->Meter(t)->Value();
                return until < form->LocationDisplay()->value;
            },
            20000))
            << "the tape did not pass " << until.Format();
        form->OnStop();
        ASSERT_TRUE(UpdateUntil(
            *form, [&] { return engine.CurrentMode() == kModeStop; }, 10000))
            << "the transport did not stop";
    }

    // The tests of exactness: one run of each (tests/support/RealTimeCase.h).
    void OnePlayAndRecordBack(zevatest::ARealTimeRun& run);
    void OneTransferWhileWinding(zevatest::ARealTimeRun& run);

    AClickClassScope clickClass;
    std::unique_ptr<ATestCard> card;
    ATransferEngine engine;
    std::unique_ptr<AFrameWindow> frame;
    AScriptedForm* form = nullptr;
    // The highest level each meter showed while the tape ran.
    int16_t highest[AMainWindow::kTracks] = {};
};

TEST_F(EndToEnd, PlayAFileOntoTapeAndRecordItBack)
{
    zevatest::RunRealTimeCase([&](zevatest::ARealTimeRun& run) {
        Finish();
        OnePlayAndRecordBack(run);
        if (card) CountToldLosses(run, *card);
    });
}

void EndToEnd::OnePlayAndRecordBack(zevatest::ARealTimeRun& run)
{
    ACardOptions options;
    options.threaded = true;
    options.machines = 2;
    Start(options);
    if (run.FatalFailure()) return;

    // 0.5 s of a ramp that starts at 00:00:03.00.
    const ATapeTime start(0, 0, 3, 0);
    const std::string source = MakeWav("source.wav", 1, 24000, start);
    int32_t sourceStart = 0;
    const std::vector<int16_t> played = ReadMono16Samples(source, &sourceStart);
    ASSERT_EQ(played.size(), 24000u);

    // To ZEVA on track 1, then Transfer from 1 s before the file.
    form->choices.push_back({ source });
    ASSERT_EQ(form->ChangeTrackMode(0, kTrackToTape), 1);
    EXPECT_EQ(form->StartField()->value, start);
    ParkAt("00:00:02.00");
    form->OnTransfer();
    RunUntil(ATapeTime(0, 0, 4, 0), kModeTransfer);
    EXPECT_TRUE(Messages().empty()) << Messages()[0];

    // What is on the tape now, read by the card's own tool.
    const std::string dumped = TempFolder() + "/dumped.wav";
    std::string out;
    ASSERT_EQ(card->Run({ "dump", dumped, "--machine", "1", "--tracks", "1", "--from", "00:00:03.00", "--frames",
                            "24000", "--bits", "16", "--force" },
                  &out),
        0)
        << out;
    EXPECT_EQ(ReadMono16Samples(dumped), played) << "the tape does not hold the file's samples";

    // From ZEVA on track 1 into a new file, with Transfer over the same
    // place (track 1 is no longer record-ready, so the tape stays as it is).
    ASSERT_EQ(form->ChangeTrackMode(0, kTrackOff), 1);
    const std::string recorded = TempFolder() + "/Track 1.Wav";
    form->choices.push_back({ recorded, kSoundFileWav, 16 });
    ASSERT_EQ(form->ChangeTrackMode(0, kTrackFromTape), 1);
    ParkAt("00:00:02.50");
    for (int16_t& level : highest) level = 0;
    form->OnTransfer();
    RunUntil(ATapeTime(0, 0, 4, 0), kModeTransfer);
    // Track 1's meter showed the tape's signal; the empty tracks stayed dark.
    EXPECT_GT(highest[0], 0);
    for (int t = 1; t < AMainWindow::kTracks; ++t) EXPECT_EQ(highest[t], 0) << t;
    // The row shows the fresh recording once the engine let it go.
    EXPECT_TRUE(UpdateUntil(
        *form, [&] { return form->SamplesText(0)->text() != QStringLiteral("0"); }, 3000))
        << "the row did not show the recorded length: frames " << form->TrackFile(0)->GetFrames() << " start "
        << form->TrackFile(0)->GetStartSample() << " end " << form->TrackFile(0)->GetEndSample() << " prepared "
        << engine.TransferPrepared() << " failed " << int(engine.FailedTracks());
    ASSERT_EQ(form->ChangeTrackMode(0, kTrackOff), 1);
    EXPECT_TRUE(Messages().empty()) << Messages()[0];

    int32_t recordedStart = 0;
    const std::vector<int16_t> back = ReadMono16Samples(recorded, &recordedStart);
    ASSERT_LE(recordedStart, sourceStart) << "the recording started after the file's place";
    const size_t offset = size_t(sourceStart - recordedStart);
    ASSERT_GE(back.size(), offset + played.size()) << "the recording is too short";
    const std::vector<int16_t> window(back.begin() + long(offset), back.begin() + long(offset + played.size()));
    EXPECT_EQ(window, played) << "the recording does not hold the file's samples at the file's place";
}

// Transfer asked for with Ctrl+R while the tape winds after Play: the
// streams still run then, and the transfer must stop them and wait for the
// pumps before the files are rewound and cut, so that the files end exactly
// as a transfer from Stop leaves them.
TEST_F(EndToEnd, CtrlRWhileWindingAfterPlayTransfersCleanly)
{
    zevatest::RunRealTimeCase([&](zevatest::ARealTimeRun& run) {
        Finish();
        OneTransferWhileWinding(run);
        if (card) CountToldLosses(run, *card);
    });
}

void EndToEnd::OneTransferWhileWinding(zevatest::ARealTimeRun& run)
{
    ACardOptions options;
    options.threaded = true;
    Start(options);
    if (run.FatalFailure()) return;
    AKeyboardHook keys(engine);
    keys.Install();

    // Tape track 2 holds 10 s of signal from 00:00:18.00; a 0.5 s file is to
    // go onto track 1 at 00:00:26.00.
    std::string out;
    const std::string onTape = MakeWav("tape.wav", 1, 480000, ATapeTime(0, 0, 18, 0));
    ASSERT_EQ(card->Run({ "load", onTape, "--machine", "1", "--track", "2", "--at", "00:00:18.00" }, &out), 0) << out;
    const ATapeTime fileStart(0, 0, 26, 0);
    const std::string source = MakeWav("source.wav", 1, 24000, fileStart);
    const std::vector<int16_t> played = ReadMono16Samples(source, nullptr);
    const std::string recorded = TempFolder() + "/Track 2 wound.Wav";
    PlayTrackOneRecordTrackTwo(source, "Track 2 wound.Wav");
    ParkAt("00:00:01.00");

    // Space plays; Ctrl+Right winds on while the streams run.
    QTest::keyClick(form, Qt::Key_Space);
    ASSERT_TRUE(UpdateUntil(*form, [&] { return engine.CurrentMode() == kModePlay && engine.wave.IsRunning(); }))
        << "Play did not start the streams";
    QTest::keyClick(form, Qt::Key_Right, Qt::ControlModifier);
    ASSERT_TRUE(UpdateUntil(*form, [&] { return engine.CurrentMode() == kModeFastForward; }))
        << "the wind was not reported";
    ASSERT_TRUE(engine.wave.IsRunning()) << "the streams run on through the wind";
    // Ctrl+R once the tape is past 00:00:20.00, well before the file.
    const ATapeTime transferFrom(0, 0, 20, 0);
    ASSERT_TRUE(UpdateUntil(
        *form, [&] { return transferFrom < form->LocationDisplay()->value; }, 20000))
        << "the tape did not wind past " << transferFrom.Format();
    QTest::keyClick(form, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(engine.RequestedMode(), kModeTransfer);
    RunUntil(ATapeTime(0, 0, 27, 0), kModeTransfer);
    ASSERT_TRUE(UpdateUntil(
        *form, [&] { return !engine.TransferPrepared(); }, 3000));
    ASSERT_EQ(form->ChangeTrackMode(0, kTrackOff), 1);
    ASSERT_EQ(form->ChangeTrackMode(1, kTrackOff), 1);
    EXPECT_TRUE(Messages().empty()) << Messages()[0];

    // The take holds the tape from its start sample on, every sample of it.
    int32_t start = 0;
    const std::vector<int16_t> take = ReadMono16Samples(recorded, &start);
    const int32_t rate = 48000;
    ASSERT_GT(start, int32_t(transferFrom.ToSamplePosition(rate))) << "the take starts before the transfer";
    ASSERT_LT(start, int32_t(fileStart.ToSamplePosition(rate))) << "the transfer started too late for this test";
    ASSERT_GT(take.size(), size_t(fileStart.ToSamplePosition(rate) - uint32_t(start)));
    const std::string dumped = TempFolder() + "/wound-track2.wav";
    ASSERT_EQ(card->Run({ "dump", dumped, "--machine", "1", "--tracks", "2", "--sample", std::to_string(start),
                            "--frames", std::to_string(take.size()), "--bits", "16", "--force" },
                  &out),
        0)
        << out;
    EXPECT_EQ(ReadMono16Samples(dumped), take) << "the take differs from the tape";
    // The file went onto tape at its place.
    const std::string dumped1 = TempFolder() + "/wound-track1.wav";
    ASSERT_EQ(card->Run({ "dump", dumped1, "--machine", "1", "--tracks", "1", "--from", "00:00:26.00", "--frames",
                            "24000", "--bits", "16", "--force" },
                  &out),
        0)
        << out;
    EXPECT_EQ(ReadMono16Samples(dumped1, nullptr), played) << "the tape does not hold the file's samples";
}

// The levels word decoded into the eight meters while the tape plays:
// every track at its own steady level, so a meter fed the wrong nibble
// shows it.
TEST_F(EndToEnd, MetersShowEachTracksLevelWhileTheTapePlays)
{
    ACardOptions options;
    options.threaded = true;
    ASSERT_NO_FATAL_FAILURE(Start(options));

    // Steady samples per track and the level each reads as (twice the
    // magnitude in fifteenths of full scale, rounded): the word's lowest
    // byte is F3, so meter 1 shows 3 and meter 2 shows 15.
    const int16_t samples[8] = { 6554, -32768, 0, 17476, 2185, -26214, 15291, 32767 };
    const int16_t levels[8] = { 3, 15, 0, 8, 1, 12, 7, 15 };
    const std::string path = TempFolder() + "/levels.wav";
    {
        auto file = CreateSoundFile(kSoundFileWav);
        file->SetPath(path);
        file->SetBits(16);
        file->SetChannels(8);
        file->SetSampleRate(48000);
        ASSERT_EQ(file->Open(kOpenForWriting), 0);
        const int32_t frames = 48000 * 4;
        std::vector<int16_t> data(size_t(frames) * 8);
        for (size_t i = 0; i < data.size(); ++i) data[i] = samples[i % 8];
        ASSERT_EQ(file->Write(data.data(), int32_t(data.size() * sizeof(int16_t))), 1);
        file->AddFrames(frames);
        ASSERT_EQ(file->Close(), 0);
    }
    std::string out;
    ASSERT_EQ(card->Run({ "load", path, "--machine", "1", "--track", "1", "--at", "00:00:01.00" }, &out), 0) << out;
    ParkAt("00:00:01.50");
    for (int t = 0; t < AMainWindow::kTracks; ++t) EXPECT_EQ(form->Meter(t)->Value(), 0) << "stopped, track " << t;

    auto shown = [&] {
        std::string text;
        for (int t = 0; t < AMainWindow::kTracks; ++t) text += std::to_string(form->Meter(t)->Value()) + " ";
        return text;
    };
    auto showsLevels = [&] {
        for (int t = 0; t < AMainWindow::kTracks; ++t)
            if (form->Meter(t)->Value() != levels[t]) return false;
        return true;
    };
    form->OnPlay();
    EXPECT_TRUE(UpdateUntil(*form, showsLevels, 10000)) << "the meters show " << shown();
    EXPECT_EQ(engine.GetLevels(), 0xF7C180F3u);
    form->OnStop();
    EXPECT_TRUE(UpdateUntil(*form,
        [&] {
            for (int t = 0; t < AMainWindow::kTracks; ++t)
                if (form->Meter(t)->Value() != 0) return false;
            return engine.CurrentMode() == kModeStop;
        }))
        << "the meters show " << shown() << "after Stop";
    EXPECT_TRUE(Messages().empty()) << Messages()[0];
}

// Where a file and the tape differ over the file's frames: how many frames
// and the card position of the first (-1 when they agree). Every frame that
// differs is silence in `silent`.
struct ADifference {
    int32_t frames = 0;
    int32_t first = -1;
    bool silent = true;
};
ADifference Differences(
    const std::vector<int16_t>& file, const std::vector<int16_t>& tape, int32_t start, bool fileIsSilent)
{
    ADifference d;
    for (size_t i = 0; i < file.size() && i < tape.size(); ++i) {
        if (file[i] == tape[i]) continue;
        if (d.first < 0) d.first = start + int32_t(i);
        ++d.frames;
        if ((fileIsSilent ? file[i] : tape[i]) != 0) d.silent = false;
    }
    return d;
}

// A card that loses blocks (every 20th block of each device comes too late):
// after the transfer the user is told which tracks lost how many frames and
// from where, and that is exactly where the take holds silence and where the
// tape lacks the file's samples.
TEST_F(EndToEnd, FramesTheCardLostAreToldAfterTheTransfer)
{
    ACardOptions options;
    options.threaded = true;
    options.faults = { "drop=20" };
    ASSERT_NO_FATAL_FAILURE(Start(options));

    // Track 2 of the tape holds a signal; a 3 s file goes onto track 1.
    std::string out;
    const std::string onTape = MakeWav("signal.wav", 1, 48000 * 8, ATapeTime(0, 0, 1, 0));
    ASSERT_EQ(card->Run({ "load", onTape, "--machine", "1", "--track", "2", "--at", "00:00:01.00" }, &out), 0) << out;
    const std::string source = MakeWav("played.wav", 1, 48000 * 3, ATapeTime(0, 0, 3, 0));
    int32_t sourceStart = 0;
    const std::vector<int16_t> played = ReadMono16Samples(source, &sourceStart);
    const std::string recorded = TempFolder() + "/Track 2 lossy.Wav";
    PlayTrackOneRecordTrackTwo(source, "Track 2 lossy.Wav");
    ParkAt("00:00:02.00");
    form->OnTransfer();
    RunUntil(ATapeTime(0, 0, 7, 0), kModeTransfer);
    ASSERT_TRUE(UpdateUntil(
        *form, [&] { return !Messages().empty(); }, 3000))
        << "nothing was told";

    // What the engine found, in track order.
    const std::vector<ATrackLoss> losses = engine.LostFrames();
    ASSERT_EQ(losses.size(), 2u);
    EXPECT_EQ(losses[0].track, 0);
    EXPECT_EQ(losses[0].direction, kTrackToTape);
    EXPECT_EQ(losses[1].track, 1);
    EXPECT_EQ(losses[1].direction, kTrackFromTape);
    EXPECT_EQ(Messages(), std::vector<std::string> { LostFramesText(engine) });
    const std::string told = Messages()[0];
    ClearMessages();
    // Played over the same place, nothing is recorded and nothing is told.
    ParkAt("00:00:02.00");
    form->OnPlay();
    RunUntil(ATapeTime(0, 0, 5, 0), kModePlay);
    EXPECT_FALSE(UpdateUntil(
        *form, [&] { return !Messages().empty(); }, 300))
        << Messages()[0];
    EXPECT_TRUE(engine.LostFrames().empty());
    ASSERT_EQ(form->ChangeTrackMode(0, kTrackOff), 1);
    ASSERT_EQ(form->ChangeTrackMode(1, kTrackOff), 1);

    // Each file against the tape over the file's frames: the take is silent
    // exactly where it was said to be lost, the tape lacks the played file's
    // samples exactly there.
    int32_t takeStart = 0;
    const std::vector<int16_t> take = ReadMono16Samples(recorded, &takeStart);
    const struct {
        const char* name;
        const ATrackLoss& loss;
        const std::vector<int16_t>& samples;
        int32_t start;
        bool fileIsSilent;
    } files[] = { { "played", losses[0], played, sourceStart, false }, { "take", losses[1], take, takeStart, true } };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const std::string dumped = TempFolder() + "/lossy-" + f.name + ".wav";
        ASSERT_EQ(card->Run({ "dump", dumped, "--machine", "1", "--tracks", std::to_string(f.loss.track + 1),
                                "--sample", std::to_string(f.start), "--frames", std::to_string(f.samples.size()),
                                "--bits", "16", "--force" },
                      &out),
            0)
            << out;
        const ADifference d = Differences(f.samples, ReadMono16Samples(dumped), f.start, f.fileIsSilent);
        EXPECT_TRUE(d.silent);
        EXPECT_GT(d.frames, 0);
        EXPECT_EQ(f.loss.frames, d.frames);
        EXPECT_EQ(f.loss.first, d.first);
    }

    // The message names each track with its count and tape time.
    for (const ATrackLoss& loss : losses) {
        const std::string line = "Track " + std::to_string(loss.track + 1) + ": " + std::to_string(loss.frames)
            + " frames from " + ATapeTime::FromSamplePosition(uint32_t(loss.first), 48000).Format();
        EXPECT_NE(told.find(line), std::string::npos) << told;
    }

    // Played again, punched in after the lost block went out and out before
    // the next: what was lost before the machines recorded is not told.
    form->choices.push_back({ source });
    ASSERT_EQ(form->ChangeTrackMode(0, kTrackToTape), 1);
    ParkAt("00:00:02.00");
    form->OnPlay();
    ASSERT_TRUE(UpdateUntil(*form, [&] { return ATapeTime(0, 0, 5, 20) < form->LocationDisplay()->value; }))
        << "the tape did not play past 00:00:05.20";
    form->OnTransfer();
    RunUntil(ATapeTime(0, 0, 5, 80), kModeTransfer);
    EXPECT_FALSE(UpdateUntil(
        *form, [&] { return !Messages().empty(); }, 300))
        << Messages()[0];
    EXPECT_TRUE(engine.LostFrames().empty());
    ASSERT_EQ(form->ChangeTrackMode(0, kTrackOff), 1);
}

// A mono 16-bit WAV file of these samples from card position start.
std::string WriteMono16(const std::string& name, int32_t rate, int32_t start, const std::vector<int16_t>& samples)
{
    const std::string path = TempFolder() + "/" + name;
    auto file = CreateSoundFile(kSoundFileWav);
    file->SetPath(path);
    file->SetBits(16);
    file->SetChannels(1);
    file->SetSampleRate(rate);
    EXPECT_EQ(file->Open(kOpenForWriting), 0) << path;
    file->SetStartSample(start);
    file->Write(samples.data(), int32_t(samples.size() * sizeof(int16_t)));
    file->AddFrames(int32_t(samples.size()));
    EXPECT_EQ(file->Close(), 0) << path;
    return path;
}

// A file whose start and end lie between hundredths, played with Auto
// Transfer over the range the track table takes from it: the Start and End
// fields show tape times, and the tape holds every sample of the file and
// the old tape around it, sample for sample.
TEST_F(EndToEnd, AFileOffTheHundredthsGoesOnTapeWholeAndNothingBesideIt)
{
    for (const int32_t rate : { 48000, 44100 }) {
        SCOPED_TRACE(rate);
        // Compared sample by sample: a run in which the card or the window
        // told a loss runs again.
        zevatest::RunRealTimeCase([&](zevatest::ARealTimeRun& run) {
            Finish();
            [&] {
                ACardOptions options;
                options.threaded = true;
                options.rate = rate;
                options.speed = zevatest::CardSpeedForThisBuild(4);
                Start(options);
                if (run.FatalFailure()) return;
                engine.SetSampleRate(rate);
                ASSERT_EQ(engine.SampleRate(), rate);
                const auto at = [rate](int seconds) {
                    return int32_t(ATapeTime(0, 0, int8_t(seconds), 0).ToSamplePosition(rate));
                };
                // Old tape on track 1 from 00:00:09.00 for 3 s.
                const int32_t oldFrom = at(9), oldFrames = 3 * rate;
                std::vector<int16_t> old(static_cast<size_t>(oldFrames));
                for (size_t i = 0; i < old.size(); ++i) old[i] = int16_t(1000 + i % 4001);
                const std::string oldFile = WriteMono16("old.wav", rate, oldFrom, old);
                std::string out;
                ASSERT_EQ(card->Run({ "load", oldFile, "--machine", "1", "--track", "1", "--sample",
                                        std::to_string(oldFrom) },
                              &out),
                    0)
                    << out;
                // The file: 217 samples after 00:00:10.00 to 400 samples after 00:00:11.00.
                const int32_t fileStart = at(10) + 217, fileEnd = at(11) + 400;
                std::vector<int16_t> played(static_cast<size_t>(fileEnd - fileStart));
                for (size_t i = 0; i < played.size(); ++i) played[i] = int16_t(-20000 + int(i % 9973));
                const std::string source = WriteMono16("odd.wav", rate, fileStart, played);

                engine.SetAutoTransfer(true);
                form->PeriodicUpdate();
                ASSERT_TRUE(form->AutoTransferBox()->isChecked());
                form->choices.push_back({ source });
                ASSERT_EQ(form->ChangeTrackMode(0, kTrackToTape), 1);
                EXPECT_EQ(form->StartField()->value, ATapeTime::FromSamplePosition(uint32_t(fileStart), rate));
                EXPECT_EQ(form->EndField()->value, ATapeTime::FromSamplePosition(uint32_t(fileEnd), rate));
                EXPECT_EQ(engine.TransferStartSample(), fileStart);
                EXPECT_EQ(engine.TransferEndSample(), fileEnd);

                form->OnTransfer();
                bool transferred = false;
                ASSERT_TRUE(UpdateUntil(
                    *form,
                    [&] {
                        transferred = transferred || engine.CurrentMode() == kModeTransfer;
                        return transferred && form->SequenceStep() == 0 && engine.CurrentMode() == kModeStop;
                    },
                    90000))
                    << "the Auto Transfer did not run through";
                EXPECT_TRUE(Messages().empty()) << Messages()[0];
                ASSERT_EQ(form->ChangeTrackMode(0, kTrackOff), 1);

                const std::string dumped = TempFolder() + "/dumped.wav";
                ASSERT_EQ(
                    card->Run({ "dump", dumped, "--machine", "1", "--tracks", "1", "--sample", std::to_string(oldFrom),
                                  "--frames", std::to_string(oldFrames), "--bits", "16", "--force" },
                        &out),
                    0)
                    << out;
                const std::vector<int16_t> tape = ReadMono16Samples(dumped);
                ASSERT_EQ(tape.size(), old.size());
                for (int32_t i = 0; i < oldFrames; ++i) {
                    const int32_t position = oldFrom + i;
                    const bool inFile = position >= fileStart && position < fileEnd;
                    ASSERT_EQ(tape[size_t(i)], inFile ? played[size_t(position - fileStart)] : old[size_t(i)])
                        << "card position " << position << (inFile ? ", in the file" : ", old tape");
                }
            }();
            if (card) CountToldLosses(run, *card);
        });
    }
}

// As a slave the window follows the unit that runs the chain; the range the
// track table takes from a file off the hundredths still holds to the
// sample: a track recorded over it gets exactly the file's span of its tape.
TEST_F(EndToEnd, AsSlaveTheRangeFromAFileOffTheHundredthsHoldsToTheSample)
{
    for (const int32_t rate : { 48000, 44100 }) {
        SCOPED_TRACE(rate);
        // Compared sample by sample: a run in which the card or the window
        // told a loss runs again.
        zevatest::RunRealTimeCase([&](zevatest::ARealTimeRun& run) {
            Finish();
            [&] {
                ACardOptions options;
                options.threaded = true;
                options.rate = rate;
                options.master = false;
                options.id = 2;
                options.speed = zevatest::CardSpeedForThisBuild(4);
                Start(options);
                if (run.FatalFailure()) return;
                engine.SetSampleRate(rate);
                ASSERT_EQ(engine.SampleRate(), rate);
                const auto at = [rate](int seconds) {
                    return int32_t(ATapeTime(0, 0, int8_t(seconds), 0).ToSamplePosition(rate));
                };
                const int32_t oldFrom = at(6), oldFrames = 6 * rate;
                std::vector<int16_t> old(static_cast<size_t>(oldFrames));
                for (size_t i = 0; i < old.size(); ++i) old[i] = int16_t(1000 + i % 4001);
                const std::string oldFile = WriteMono16("old3.wav", rate, oldFrom, old);
                std::string out;
                ASSERT_EQ(card->Run({ "load", oldFile, "--machine", "1", "--track", "3", "--sample",
                                        std::to_string(oldFrom) },
                              &out),
                    0)
                    << out;
                const int32_t fileStart = at(8) + 217, fileEnd = at(10) + 400;
                std::vector<int16_t> played(static_cast<size_t>(fileEnd - fileStart));
                for (size_t i = 0; i < played.size(); ++i) played[i] = int16_t(-20000 + int(i % 9973));
                const std::string source = WriteMono16("odd.wav", rate, fileStart, played);

                engine.SetAutoTransfer(true);
                form->PeriodicUpdate();
                form->choices.push_back({ source });
                ASSERT_EQ(form->ChangeTrackMode(0, kTrackToTape), 1);
                const std::string recorded = TempFolder() + "/Track 3 slave " + std::to_string(rate) + ".Wav";
                form->choices.push_back({ recorded, kSoundFileWav, 16 });
                ASSERT_EQ(form->ChangeTrackMode(2, kTrackFromTape), 1);
                EXPECT_EQ(engine.TransferStartSample(), fileStart);
                EXPECT_EQ(engine.TransferEndSample(), fileEnd);

                // The unit that runs the chain records from 00:00:00.00 past the file
                // (a slave follows a second later, up to 4 s of tape at this speed).
                ASSERT_EQ(card->Run({ "locate", "00:00:00.00" }, &out), 0) << out;
                ASSERT_TRUE(UpdateUntil(
                    *form, [&] { return int16_t(ZEVAGetTransportMode()) == kModeStop; }, 30000));
                ASSERT_EQ(card->Run({ "record" }, &out), 0) << out;
                ASSERT_TRUE(UpdateUntil(
                    *form, [&] { return int32_t(ZEVAGetCurrentSample()) > at(11); }, 60000));
                ASSERT_EQ(card->Run({ "transport", "stop" }, &out), 0) << out;
                ASSERT_TRUE(UpdateUntil(
                    *form, [&] { return engine.CurrentMode() == kModeStop; }, 30000));
                EXPECT_TRUE(Messages().empty()) << Messages()[0];
                ASSERT_EQ(form->ChangeTrackMode(2, kTrackOff), 1);
                ASSERT_EQ(form->ChangeTrackMode(0, kTrackOff), 1);

                int32_t recordedStart = 0;
                const std::vector<int16_t> back = ReadMono16Samples(recorded, &recordedStart);
                EXPECT_EQ(recordedStart, fileStart);
                ASSERT_EQ(back.size(), played.size());
                for (size_t i = 0; i < back.size(); ++i)
                    ASSERT_EQ(back[i], old[size_t(fileStart - oldFrom) + i])
                        << "card position " << fileStart + int32_t(i);
                const std::string dumped = TempFolder() + "/dumped-slave.wav";
                ASSERT_EQ(card->Run({ "dump", dumped, "--machine", "1", "--tracks", "1", "--sample",
                                        std::to_string(fileStart), "--frames", std::to_string(fileEnd - fileStart),
                                        "--bits", "16", "--force" },
                              &out),
                    0)
                    << out;
                EXPECT_EQ(ReadMono16Samples(dumped), played) << "the file is not on tape whole";
            }();
            if (card) CountToldLosses(run, *card);
        });
    }
}

// The close box pressed while an Auto Transfer records (the window system's
// close request, as the close box sends it): the machines stop, the report
// is written saying so, and once the form has gone the recording is whole.
TEST_F(EndToEnd, TheCloseBoxDuringATransferStopsTheTapeAndWritesTheReport)
{
    // The recording is compared with the tape: a run in which the card or
    // the window told a loss runs again.
    zevatest::RunRealTimeCase([&](zevatest::ARealTimeRun& run) {
        Finish();
        [&] {
            ACardOptions options;
            options.threaded = true;
            options.speed = zevatest::CardSpeedForThisBuild(4);
            Start(options);
            if (run.FatalFailure()) return;
            const int32_t rate = 48000;
            const int32_t at = int32_t(ATapeTime(0, 0, 10, 0).ToSamplePosition(rate));
            std::vector<int16_t> samples(static_cast<size_t>(12 * rate));
            for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(-20000 + int(i % 9973));
            const std::string source = WriteMono16("close.wav", rate, at, samples);
            std::string out;
            ASSERT_EQ(
                card->Run({ "load", source, "--machine", "1", "--track", "3", "--sample", std::to_string(at) }, &out),
                0)
                << out;
            engine.SetAutoTransfer(true);
            form->PeriodicUpdate();
            form->choices.push_back({ source });
            ASSERT_EQ(form->ChangeTrackMode(0, kTrackToTape), 1);
            const std::string recorded = TempFolder() + "/Track 3 closed.Wav";
            form->choices.push_back({ recorded, kSoundFileWav, 16 });
            ASSERT_EQ(form->ChangeTrackMode(2, kTrackFromTape), 1);
            form->OnTransfer();
            ASSERT_TRUE(UpdateUntil(
                *form,
                [&] {
                    return engine.CurrentMode() == kModeTransfer && int32_t(ZEVAGetCurrentSample()) > at + 3 * rate;
                },
                60000))
                << "the transfer did not get under way";

            frame->windowHandle()->close();
            EXPECT_FALSE(frame->isVisible());
            EXPECT_EQ(int16_t(ZEVAGetTransportMode()), kModeStop) << "the machines were not stopped";
            ASSERT_EQ(card->Run({ "status" }, &out), 0);
            EXPECT_NE(out.find("Transport:   stop"), std::string::npos) << out;
            const std::string record = form->LastTransferRecord();
            EXPECT_NE(record.find("Zeva Connect was closed during the transfer, at 00:00:1"), std::string::npos)
                << record;
            EXPECT_NE(record.find("\"result\": \"failed\""), std::string::npos) << record;
            EXPECT_TRUE(Messages().empty()) << Messages()[0];

            // The form goes with the program: the recording is finished whole.
            frame.reset();
            form = nullptr;
            int32_t recordedStart = 0;
            const std::vector<int16_t> back = ReadMono16Samples(recorded, &recordedStart);
            EXPECT_EQ(recordedStart, at);
            ASSERT_GT(back.size(), size_t(2 * rate));
            ASSERT_LT(back.size(), samples.size());
            EXPECT_TRUE(std::equal(back.begin(), back.end(), samples.begin())) << "the recording is not the tape's";
        }();
        if (card) CountToldLosses(run, *card);
    });
}

}  // namespace
