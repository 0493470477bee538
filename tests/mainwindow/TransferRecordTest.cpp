// The record a transfer in the main window leaves: after a Transfer that
// recorded into a file, the report beside the file and a sidecar that
// sha256sum checks once the file is finished; after one that only played a
// file, the report beside that file, which tells when the file was cut
// while it played.

#include "tests/mainwindow/CardFormTest.h"
#include "tests/mainwindow/MainWindowTest.h"
#include "tests/support/FileBytes.h"
#include "tests/support/OtherReaders.h"
#include "tests/support/RealTimeCase.h"
#include "tests/support/RunProgram.h"
#include "tests/support/WaitUntil.h"

#include "cardapi/ZevaKolAPI.h"
#include "connect/record/Sha256.h"
#include "connect/shell/UserPreferences.h"
#include "connect/ui/ClickEdit.h"
#include "platform/Profile.h"

#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

using namespace mwtest;
using zevatest::ReadFileBytes;
using zevatest::Sha256Of;

namespace {

// What the progress bar showed each time it was drawn, with the window's
// title then. The verify pass takes no input: the bar is drawn while it
// runs, so what the user saw is seen here as it is painted.
class AProgressWatch : public QObject {
public:
    explicit AProgressWatch(AFrameWindow& f) : frame(f) { frame.ProgressBar()->installEventFilter(this); }
    ~AProgressWatch() override
    {
        if (frame.ProgressBar()) frame.ProgressBar()->removeEventFilter(this);
    }
    struct ASeen {
        int value;
        QString title;
    };
    std::vector<ASeen> seen;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint) seen.push_back({ frame.ProgressBar()->value(), frame.windowTitle() });
        return false;
    }

private:
    AFrameWindow& frame;
};

// A card at four times real time with a tone on track 1 from 00:00:00.50,
// and a form that records it into "Track 1.Wav" with one manual Transfer.
class TransferRecord : public ACardFormTest {
protected:
    // The remembered "Verify after Transfer" choice is off again for the
    // next test, however this one ended.
    void TearDown() override
    {
        progress.reset();
        SetUserOption(kVerifyAfterTransferOption, false);
        ACardFormTest::TearDown();
    }
    void RecordTrackOne(bool verify = false)
    {
        zevatest::ACardOptions options;
        options.threaded = true;
        options.speed = 4;
        Start(options);
        ASSERT_NE(form, nullptr) << "no form without a card";
        if (verify) {
            progress = std::make_unique<AProgressWatch>(*frame);
            // As the user chooses it: the menu shows it off, a choice turns it on.
            frame->UpdateMenuStates();
            ASSERT_FALSE(frame->VerifyAction()->isChecked());
            frame->VerifyAction()->trigger();
            frame->UpdateMenuStates();
            ASSERT_TRUE(frame->VerifyAction()->isChecked());
        }
        const std::string source = MakeWav("tone.wav", 1, 3 * 48000, ATapeTime(0, 0, 0, 50));
        std::string out;
        ASSERT_EQ(card->Run({ "load", source, "--machine", "1", "--track", "1", "--at", "00:00:00.50" }, &out), 0)
            << out;
        folder = std::filesystem::path(TempFolder()) / ("record-" + std::to_string(++runs));
        std::filesystem::create_directories(folder);
        take = (folder / "Track 1.Wav").string();
        form->choices.push_back({ take, kSoundFileWav, 24 });
        ASSERT_EQ(form->ChangeTrackMode(0, kTrackFromTape), 1);

        Click(kModeTransfer);
        ASSERT_TRUE(UpdateUntil(*form, [&] { return engine.CurrentMode() == kModeTransfer; })) << "no Transfer";
        ASSERT_TRUE(TapePast(2)) << "the tape did not reach 00:00:02.00";
        Click(kModeStop);
        ASSERT_TRUE(Reported()) << "no transfer report after the transfer";
    }
    bool TapePast(int8_t seconds)
    {
        return UpdateUntil(
            *form, [&] { return ATapeTime(0, 0, seconds, 0) < form->LocationDisplay()->value; }, 20000);
    }
    // The form has written the report of the transfer that ended.
    bool Reported()
    {
        return UpdateUntil(
            *form, [&] { return !form->LastTransferRecord().empty(); }, 30000);
    }
    std::filesystem::path folder;
    std::string take;
    int runs = 0;
    std::unique_ptr<AProgressWatch> progress;

public:
    // One run of each test (tests/support/RealTimeCase.h): the report says
    // "ok" and the verify passes only when the card lost nothing.
    void OneRecordingWithItsReport(zevatest::ARealTimeRun& run);
    void OnePlayedFileCutWhileItPlays(zevatest::ARealTimeRun& run);
    void OneRecordingVerified(zevatest::ARealTimeRun& run);
    void RunCase(void (TransferRecord::*one)(zevatest::ARealTimeRun&))
    {
        zevatest::RunRealTimeCase([&](zevatest::ARealTimeRun& run) {
            progress.reset();
            Finish();
            SetUserOption(kVerifyAfterTransferOption, false);
            (this->*one)(run);
            if (card) CountToldLosses(run, *card);
        });
    }
};

TEST_F(TransferRecord, ARecordingLeavesAReportAndASidecarThatHoldsForTheFinishedFile)
{
    RunCase(&TransferRecord::OneRecordingWithItsReport);
}

void TransferRecord::OneRecordingWithItsReport(zevatest::ARealTimeRun& run)
{
    RecordTrackOne();
    if (run.FatalFailure()) return;

    const nlohmann::json doc = nlohmann::json::parse(form->LastTransferRecord(), nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << form->LastTransferRecord();
    EXPECT_EQ(doc["program"], "Zeva Connect");
    EXPECT_EQ(doc["result"], "ok") << doc.dump(2);
    ASSERT_EQ(doc["tracks"].size(), 1u);
    const nlohmann::json& track = doc["tracks"][0];
    EXPECT_EQ(track["direction"], "From ZEVA");
    EXPECT_EQ(track["file"], take);
    EXPECT_GT(track["frames"].get<int>(), 0);
    EXPECT_EQ(track["frames"], form->TrackFile(0)->GetFrames());
    EXPECT_EQ(track["sidecar"], take + ".sha256");
    EXPECT_EQ(track["lostFrames"], 0);
    // Who ran it, and when: the window, from the Transfer the card reported
    // to the end; no reel details or names were given.
    EXPECT_EQ(doc["commandLine"], "Zeva Connect");
    EXPECT_TRUE(doc["host"].is_string() && !doc["host"].get<std::string>().empty()) << doc["host"];
    ASSERT_TRUE(doc["started"].is_object() && doc["ended"].is_object()) << doc.dump(2);
    EXPECT_LE(doc["started"]["utc"].get<std::string>(), doc["ended"]["utc"].get<std::string>());
    EXPECT_EQ(doc["reel"], nullptr);
    EXPECT_EQ(track["names"], nlohmann::json::array({ nullptr }));
    // Nothing given, no Broadcast Wave: the file carries none of the
    // descriptive chunks, byte for byte the file it always was.
    for (const char* code : { "bext", "LIST", "iXML" }) EXPECT_EQ(zevatest::RiffChunk(take, code), "") << code;

    // The report files sit beside the recording.
    int reports = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("Zeva Transfer ", 0) != 0) continue;
        ++reports;
        const std::string text = ReadFileBytes(entry.path().string());
        if (entry.path().extension() == ".json") {
            EXPECT_EQ(text, form->LastTransferRecord());
        } else {
            EXPECT_EQ(text.rfind("TRANSFER OK\n", 0), 0u) << text;
        }
    }
    EXPECT_EQ(reports, 2);

    // Finished when its track goes Off: the sidecar holds for the file as
    // it is then.
    form->ChangeTrackMode(0, kTrackOff);
    zevatest::ARunOptions inTheFolder;
    inTheFolder.workingDir = folder.string();
    inTheFolder.mergeOutput = true;
    const zevatest::ARunResult check = zevatest::RunProgram({ "sha256sum", "-c", "Track 1.Wav.sha256" }, inTheFolder);
    EXPECT_EQ(check.exitCode, 0) << check.Output();
    EXPECT_NE(check.out.find("Track 1.Wav: OK"), std::string::npos) << check.Output();
    EXPECT_TRUE(Messages().empty()) << Messages()[0];
}

TEST_F(TransferRecord, AFileCutWhileItPlaysIsReportedWithWhatWasPlayed)
{
    RunCase(&TransferRecord::OnePlayedFileCutWhileItPlays);
}

void TransferRecord::OnePlayedFileCutWhileItPlays(zevatest::ARealTimeRun& run)
{
    zevatest::ACardOptions options;
    options.threaded = true;
    options.speed = 4;
    Start(options);
    ASSERT_NE(form, nullptr) << "no form without a card";
    if (run.FatalFailure()) return;
    // 20 s of 16-bit mono from 00:00:00.50, in a folder of its own.
    folder = std::filesystem::path(TempFolder()) / ("played-" + std::to_string(++runs));
    std::filesystem::create_directories(folder);
    const std::string source = (folder / "Played.wav").string();
    std::filesystem::rename(MakeWav("to-cut.wav", 1, 20 * 48000, ATapeTime(0, 0, 0, 50)), source);
    const std::string original = ReadFileBytes(source);
    const size_t dataStart = original.size() - size_t(20 * 48000) * 2;
    form->choices.push_back({ source });
    ASSERT_EQ(form->ChangeTrackMode(0, kTrackToTape), 1);

    Click(kModeTransfer);
    ASSERT_TRUE(TapePast(2)) << "the tape did not reach 00:00:02.00";
    // The file ends now, ten seconds of tape ahead: further than the
    // program reads ahead (a second of the card's pace, four of tape here),
    // so the cut is what the tape gets.
    constexpr int32_t kKept = 12 * 48000;
    ASSERT_EQ(::truncate(source.c_str(), off_t(dataStart + size_t(kKept) * 2)), 0);
    ASSERT_TRUE(TapePast(14)) << "the tape did not reach 00:00:14.00";
    Click(kModeStop);
    ASSERT_TRUE(Reported()) << "no transfer report after a transfer that only played";

    const nlohmann::json doc = nlohmann::json::parse(form->LastTransferRecord(), nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << form->LastTransferRecord();
    EXPECT_EQ(doc["result"], "failed");
    ASSERT_EQ(doc["tracks"].size(), 1u);
    const nlohmann::json& track = doc["tracks"][0];
    EXPECT_EQ(track["direction"], "To ZEVA");
    EXPECT_EQ(track["frames"], kKept);
    ASSERT_TRUE(track["endedEarly"].is_object()) << track.dump(2);
    EXPECT_EQ(track["endedEarly"]["fileFrames"], 20 * 48000);
    // The digests of what the descriptor read: all of the file up to the cut.
    EXPECT_EQ(track["sha256Data"], Sha256Of(original.substr(dataStart, size_t(kKept) * 2)));
    EXPECT_EQ(track["sha256File"], Sha256Of(original.substr(0, dataStart + size_t(kKept) * 2)));
    EXPECT_EQ(track["sidecar"], nullptr) << "only files recorded get a sidecar";
    const std::string early = "Track 1: the file ended early: ";
    ASSERT_FALSE(doc["problems"].empty());
    EXPECT_EQ(doc["problems"][0].get<std::string>().rfind(early, 0), 0u) << doc["problems"];
    // The person is told, and the report lies beside the file played.
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].rfind(early, 0), 0u) << Messages()[0];
    int reports = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind("Zeva Transfer ", 0) == 0) ++reports;
    EXPECT_EQ(reports, 2);
}

// An Auto Transfer in which no sample of the range reached the file: the
// streams learned where they are on tape only once it was past the range's
// end, or never (the card did not tell where its streams started). The
// window says so, and why, instead of reporting a transfer done; the file
// is as arming left it, with no sidecar vouching for a recording.
TEST_F(TransferRecord, AnAutoTransferThatRecordedNothingOfTheRangeSaysSoAndWhy)
{
    struct Case {
        const char* what;
        bool toldAfterTheRange;  // the card tells the streams' start once the range has gone by
        std::string problem;
    } const cases[] = {
        { "the range went by before the streams started", true,
            "Nothing was recorded: the range 00:00:10.00 to 00:00:11.00 had gone by before the card's streams "
            "started; every file is left as it was." },
        { "the card never told where its streams started", false,
            "No block could be placed: the card never told the tape position where its streams started, so "
            "nothing was recorded and nothing was played onto tape." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Finish();
        zevatest::ACardOptions options;
        options.threaded = true;
        options.speed = 4;
        Start(options);
        ASSERT_NE(form, nullptr) << "no form without a card";
        folder = std::filesystem::path(TempFolder()) / ("nothing-" + std::to_string(++runs));
        std::filesystem::create_directories(folder);
        take = (folder / "Track 1.Wav").string();
        form->choices.push_back({ take, kSoundFileWav, 24 });
        ASSERT_EQ(form->ChangeTrackMode(0, kTrackFromTape), 1);
        ASSERT_EQ(card->Run({ "fault", "initial-stuck" }), 0);
        SetAutoTransferRange(ATapeTime(0, 0, 10, 0), ATapeTime(0, 0, 11, 0));
        Click(kModeTransfer);
        ASSERT_TRUE(UpdateUntil(
            *form, [&] { return engine.CurrentMode() == kModeTransfer; }, 60000))
            << "the machines did not transfer";
        if (c.toldAfterTheRange) {
            // No idle pass meanwhile, so the form still holds the transfer
            // when the tape is two seconds (of the post-roll's eight) past
            // the end, and the card tells where the streams started; the
            // file thread places the next block, past the range.
            const uint32_t end = ATapeTime(0, 0, 11, 0).ToSamplePosition(48000);
            const bool past = zevatest::WaitUntil(
                [&] { return uint32_t(ZEVAGetCurrentSample()) > end + 2 * 48000; }, std::chrono::seconds(30));
            ASSERT_EQ(card->Run({ "fault", "initial-stuck=0" }), 0);
            ASSERT_TRUE(past) << "the tape did not get past the range";
            ASSERT_TRUE(zevatest::WaitUntil([&] { return engine.StreamsPlaced(); }, std::chrono::seconds(10)))
                << "the streams did not learn where they are";
        }
        ASSERT_TRUE(Reported()) << "no transfer report after the transfer";

        ASSERT_EQ(Messages().size(), 1u);
        EXPECT_EQ(Messages()[0], c.problem);
        const nlohmann::json doc = nlohmann::json::parse(form->LastTransferRecord(), nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << form->LastTransferRecord();
        EXPECT_EQ(doc["result"], "failed") << doc.dump(2);
        ASSERT_FALSE(doc["problems"].empty()) << doc.dump(2);
        EXPECT_EQ(doc["problems"][0], c.problem);
        ASSERT_EQ(doc["tracks"].size(), 1u);
        EXPECT_EQ(doc["tracks"][0]["frames"], 0);
        EXPECT_EQ(doc["tracks"][0]["sidecar"], nullptr);
        EXPECT_FALSE(std::filesystem::exists(take + ".sha256"));
        EXPECT_EQ(form->TrackFile(0)->GetFrames(), 0);
        ClearMessages();
    }
}

// "Verify after Transfer", chosen in the Transport menu and remembered: the
// transfer is played back and compared, the result told and reported, and
// the form goes on with its tracks armed as before.
TEST_F(TransferRecord, VerifyAfterTransferComparesTellsAndLeavesTheFormAsItWas)
{
    ProfileSetRegistryKey("Orvune", "Zeva Connect");
    RunCase(&TransferRecord::OneRecordingVerified);
}

void TransferRecord::OneRecordingVerified(zevatest::ARealTimeRun& run)
{
    RecordTrackOne(true);
    if (run.FatalFailure()) return;
    EXPECT_TRUE(GetUserOption(kVerifyAfterTransferOption)) << "the choice is remembered";
    const int32_t frames = form->TrackFile(0)->GetFrames();
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0], "Verify passed: " + std::to_string(frames) + " samples compared, all equal.");
    // Behind the message the status bar no longer tells of the pass (the
    // message tells its result): it tells of the card again.
    EXPECT_FALSE(frame->StatusText().startsWith(QStringLiteral("Verifying the transfer")))
        << frame->StatusText().toStdString();
    EXPECT_TRUE(frame->StatusText().startsWith(QStringLiteral("Stopped\t"))) << frame->StatusText().toStdString();
    // While the range played back the status bar showed how far it was,
    // and the title the same percentage; afterwards the title is plain.
    ASSERT_NE(progress, nullptr);
    ASSERT_FALSE(progress->seen.empty()) << "no progress was drawn during the verify";
    int last = -1;
    for (const AProgressWatch::ASeen& s : progress->seen) {
        EXPECT_EQ(TitlePercent(s.title), s.value) << s.title.toStdString();
        EXPECT_GE(s.value, last) << "the percentage went back";
        last = s.value;
    }
    EXPECT_EQ(last, 100);
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("Zeva Connect"));
    EXPECT_FALSE(frame->ProgressShown());
    const nlohmann::json doc = nlohmann::json::parse(form->LastTransferRecord(), nullptr, false);
    ASSERT_FALSE(doc.is_discarded());
    EXPECT_EQ(doc["result"], "ok") << doc.dump(2);
    EXPECT_EQ(doc["verify"]["passed"], true);
    EXPECT_EQ(doc["verify"]["compared"], frames);

    // The form's track is armed again with its file, and the transport
    // follows the card as before.
    EXPECT_EQ(engine.wave.TrackMode(0), kTrackFromTape);
    EXPECT_EQ(engine.wave.TrackFile(0), form->TrackFile(0));
    QPushButton* play = form->TransportButton(kModePlay);
    QTest::mouseClick(play, Qt::LeftButton, Qt::NoModifier, play->rect().center());
    EXPECT_TRUE(UpdateUntil(*form, [&] { return engine.CurrentMode() == kModePlay; })) << "Play after the verify";
    QPushButton* stop = form->TransportButton(kModeStop);
    QTest::mouseClick(stop, Qt::LeftButton, Qt::NoModifier, stop->rect().center());
    EXPECT_TRUE(UpdateUntil(*form, [&] { return engine.CurrentMode() == kModeStop; }));
}

}  // namespace
