// The record a transfer in the main window leaves: after a Transfer that
// recorded into a file, the report beside the file and a sidecar that
// sha256sum checks once the file is finished.

#include "tests/mainwindow/CardFormTest.h"
#include "tests/mainwindow/MainWindowTest.h"

#include "connect/ui/ClickEdit.h"

#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace mwtest;

namespace {

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class TransferRecord : public ACardFormTest {};

TEST_F(TransferRecord, ARecordingLeavesAReportAndASidecarThatHoldsForTheFinishedFile) {
    zevatest::ACardOptions options;
    options.threaded = true;
    options.speed = 4;
    Start(options);
    const std::string source = MakeWav("tone.wav", 1, 3 * 48000, ATapeTime(0, 0, 0, 50));
    std::string out;
    ASSERT_EQ(card->Run({"load", source, "--machine", "1", "--track", "1", "--at", "00:00:00.50"}, &out), 0) << out;

    const std::filesystem::path folder = std::filesystem::path(TempFolder()) / "record";
    std::filesystem::create_directories(folder);
    const std::string take = (folder / "Track 1.Wav").string();
    form->choices.push_back({take, kSoundFileWav, 24});
    ASSERT_EQ(form->ChangeTrackMode(0, kTrackFromTape), 1);

    QPushButton* transfer = form->TransportButton(kModeTransfer);
    QTest::mouseClick(transfer, Qt::LeftButton, Qt::NoModifier, transfer->rect().center());
    ASSERT_TRUE(UpdateUntil(*form, [&] { return engine.CurrentMode() == kModeTransfer; })) << "no Transfer";
    ASSERT_TRUE(UpdateUntil(*form, [&] { return ATapeTime(0, 0, 2, 0) < form->LocationDisplay()->value; }, 20000))
        << "the tape did not reach 00:00:02.00";
    QPushButton* stop = form->TransportButton(kModeStop);
    QTest::mouseClick(stop, Qt::LeftButton, Qt::NoModifier, stop->rect().center());
    ASSERT_TRUE(UpdateUntil(*form, [&] { return !form->LastTransferRecord().empty(); }, 20000))
        << "no transfer report after the transfer";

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

    // The report files sit beside the recording.
    int reports = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("Zeva Transfer ", 0) != 0) continue;
        ++reports;
        const std::string text = ReadText(entry.path().string());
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
    const std::string check = "cd '" + folder.string() + "' && sha256sum -c 'Track 1.Wav.sha256' 2>&1";
    FILE* pipe = ::popen(check.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[512] = {};
    const size_t n = std::fread(line, 1, sizeof line - 1, pipe);
    line[n] = 0;
    EXPECT_EQ(::pclose(pipe), 0) << line;
    EXPECT_NE(std::string(line).find("Track 1.Wav: OK"), std::string::npos) << line;
    EXPECT_TRUE(Messages().empty()) << Messages()[0];
}

}  // namespace
