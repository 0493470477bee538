// The track table's rules on a stand-alone form with real files on disk.
// The file dialogs are answered from a list; everything else is the form's
// own code and a real engine (with no card open: arming only updates its
// tables).

#include "tests/mainwindow/MainWindowTest.h"
#include "tests/support/RunProgram.h"

#include "connect/shell/UserPreferences.h"
#include "connect/files/BroadcastWave.h"
#include "connect/ui/ClickEdit.h"
#include "platform/Profile.h"
#include "connect/ui/SystemColours.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>

using namespace mwtest;

namespace {

const QColor kGreen(0, 255, 0);
const QColor kRed(255, 0, 0);

class TrackTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClearMessages();
        form = std::make_unique<AScriptedForm>(engine, nullptr);
        ASSERT_TRUE(form->Created());
    }
    void TearDown() override
    {
        form.reset();
        ClearMessages();
    }
    // Plays path onto track t through the To ZEVA radio.
    int16_t Play(int t, const std::string& path)
    {
        form->choices.push_back({ path });
        return form->ChangeTrackMode(int16_t(t), kTrackToTape);
    }
    int16_t Record(int t, const std::string& path)
    {
        form->choices.push_back({ path });
        return form->ChangeTrackMode(int16_t(t), kTrackFromTape);
    }
    bool RadioShows(int t, int16_t d) const { return form->Radio(t, d)->isChecked(); }

    AClickClassScope clickClass;
    ATransferEngine engine;
    std::unique_ptr<AScriptedForm> form;
};

TEST_F(TrackTable, ProposedNamesForRecording)
{
    struct Case {
        int track;
        bool linkPair;
        const char* proposed;
    } const cases[] = {
        { 0, false, "Track 1.Wav" },
        { 2, false, "Track 3.Wav" },
        { 4, false, "Track 5.Wav" },
        { 4, true, "Track 5 & 6.Wav" },
        { 0, true, "Track 1 & 2.Wav" },
        { 7, false, "Track 8.Wav" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proposed);
        if (c.linkPair) {
            form->LinkBox(c.track / 2)->setChecked(true);
            form->OnLinkClicked(int16_t(c.track / 2));
        }
        form->asked.clear();
        const std::string path = TempFolder() + "/rec-" + std::to_string(c.track) + (c.linkPair ? "L" : "") + ".wav";
        EXPECT_EQ(Record(c.track, path), 1);
        ASSERT_EQ(form->asked.size(), 1u);
        EXPECT_EQ(form->asked[0].second.toStdString(), c.proposed);
        ASSERT_NE(form->TrackFile(c.track), nullptr);
        EXPECT_EQ(form->TrackFile(c.track)->GetChannels(), c.linkPair ? 2 : 1);
        EXPECT_EQ(form->Direction(c.track), kTrackFromTape);
        EXPECT_EQ(form->Lamp(c.track)->Colour(), kGreen);
        EXPECT_TRUE(RadioShows(c.track, kTrackFromTape));
        EXPECT_EQ(form->ChangeTrackMode(int16_t(c.track), kTrackOff), 1);
        EXPECT_FALSE(form->Linked(c.track / 2));
    }
    EXPECT_TRUE(Messages().empty());
}

// With a reel ID or a track name given, the proposal is made from them by
// the default pattern (reel, track number, name), in the folder the track
// last recorded into; with neither, it is what it always was.
TEST_F(TrackTable, ProposedNamesFromTheReelAndTheTrackNames)
{
    struct Case {
        const char* reel;
        const char* name;      // of track 3
        const char* pairName;  // of track 4, for the linked pair 3+4
        bool linkPair;
        const char* proposed;
    } const cases[] = {
        { "", "", "", false, "Track 3.Wav" },
        { "", "Kick", "", false, "03_Kick.wav" },
        { "R042", "", "", false, "R042_03.wav" },
        { "R042", "Kick", "", false, "R042_03_Kick.wav" },
        { "R042", "OH L", "OH R", true, "R042_03+04_OH L+OH R.wav" },
        { "", "", "", true, "Track 3 & 4.Wav" },
        // A value never names another folder.
        { "R/042", "a/b", "", false, "R_042_03_a_b.wav" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proposed);
        AReelDetails reel;
        reel.reel = c.reel;
        reel.title = "not in the name";
        form->SetReelDetails(reel);
        form->SetTrackName(2, c.name);
        form->SetTrackName(3, c.pairName);
        if (c.linkPair != form->Linked(1)) {
            form->LinkBox(1)->setChecked(c.linkPair);
            form->OnLinkClicked(1);
        }
        EXPECT_EQ(form->ProposedFileName(2).toStdString(), c.proposed);
    }
    // In the folder of the track's last recording.
    form->LinkBox(1)->setChecked(false);
    form->OnLinkClicked(1);
    const std::string folder = TempFolder();
    ASSERT_EQ(Record(2, folder + "/earlier take.wav"), 1);
    ASSERT_EQ(form->ChangeTrackMode(2, kTrackOff), 1);
    form->SetTrackName(2, "Kick");
    EXPECT_EQ(form->ProposedFileName(2).toStdString(), folder + "/R_042_03_Kick.wav");
    EXPECT_TRUE(Messages().empty());
}

TEST_F(TrackTable, StereoFilesLinkEvenTracksAndAreRefusedOnOddOnes)
{
    const std::string stereo = MakeWav("stereo.wav", 2, 4800, ATapeTime(0, 0, 10, 0));
    EXPECT_EQ(Play(0, stereo), 1);
    EXPECT_TRUE(Messages().empty());
    EXPECT_TRUE(form->Linked(0));
    EXPECT_TRUE(form->LinkBox(0)->isChecked());
    EXPECT_EQ(form->Lamp(0)->Colour(), kRed);
    // Track 2 follows track 1: its controls are disabled.
    for (int16_t d = 0; d < 3; ++d) EXPECT_FALSE(form->Radio(1, d)->isEnabled());
    EXPECT_FALSE(form->FileButton(1)->isEnabled());
    EXPECT_FALSE(form->InfoButton(1)->isEnabled());
    EXPECT_FALSE(form->LinkBox(0)->isEnabled());
    EXPECT_FALSE(form->NameText(1)->isEnabled());

    // On track 4 (odd) the same file is refused; the track stays Off and
    // keeps no open file.
    ClearMessages();
    EXPECT_EQ(Play(3, stereo), 0);
    EXPECT_EQ(MessageCodes(), std::vector<int> { 23 });
    EXPECT_EQ(form->Direction(3), kTrackOff);
    EXPECT_TRUE(RadioShows(3, kTrackOff));
    EXPECT_EQ(form->Lamp(3)->Colour(), MenuColour());
    EXPECT_TRUE(form->TrackFile(3) == nullptr || !form->TrackFile(3)->IsOpen());

    // Switching track 1 Off unlinks the pair and gives track 2 its controls back.
    ClearMessages();
    EXPECT_EQ(form->ChangeTrackMode(0, kTrackOff), 1);
    EXPECT_FALSE(form->Linked(0));
    EXPECT_FALSE(form->LinkBox(0)->isChecked());
    for (int16_t d = 0; d < 3; ++d) EXPECT_TRUE(form->Radio(1, d)->isEnabled());
    EXPECT_TRUE(form->LinkBox(0)->isEnabled());
}

TEST_F(TrackTable, OneWriterPerFile)
{
    const std::string shared = MakeWav("shared.wav", 1, 4800, ATapeTime(0, 0, 5, 0));
    EXPECT_EQ(Play(0, shared), 1);
    // A second track may play the same file.
    EXPECT_EQ(Play(2, shared), 1);
    EXPECT_EQ(form->Direction(2), kTrackToTape);
    EXPECT_TRUE(Messages().empty());
    // Recording into it from another track is refused; that track stays Off.
    EXPECT_EQ(Record(4, shared), 1);  // the refusal is shown, not failed
    EXPECT_EQ(MessageCodes(), std::vector<int> { 6 });
    EXPECT_EQ(form->Direction(4), kTrackOff);
    EXPECT_TRUE(RadioShows(4, kTrackOff));
    // The file that is played was not replaced by an empty recording.
    auto check = CreateSoundFile(kSoundFileWav);
    check->SetPath(shared);
    ASSERT_EQ(check->Open(kOpenForReading), 0);
    EXPECT_EQ(check->GetFrames(), 4800);
    check->Close();
}

TEST_F(TrackTable, TransferRangeFollowsThePlayedFiles)
{
    // One file: Start and End are its own times, no message.
    const std::string a = MakeWav("a.wav", 1, 48000, ATapeTime(0, 0, 10, 0));
    EXPECT_EQ(Play(0, a), 1);
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(form->StartField()->value, ATapeTime(0, 0, 10, 0));
    EXPECT_EQ(form->EndField()->value, ATapeTime(0, 0, 11, 0));
    EXPECT_EQ(engine.TransferStart(), ATapeTime(0, 0, 10, 0));
    EXPECT_EQ(engine.TransferEnd(), ATapeTime(0, 0, 11, 0));
    EXPECT_EQ(form->StartText(0)->text(), QStringLiteral("00:00:10.00"));
    EXPECT_EQ(form->EndText(0)->text(), QStringLiteral("00:00:11.00"));
    EXPECT_EQ(form->SamplesText(0)->text(), QStringLiteral("48000"));

    // A second file starting later: Start is the later start, End the
    // earlier end, and the user is warned.
    const std::string b = MakeWav("b.wav", 1, 48000, ATapeTime(0, 0, 10, 50));
    EXPECT_EQ(Play(2, b), 1);
    EXPECT_EQ(MessageCodes(), std::vector<int> { 24 });
    EXPECT_EQ(form->StartField()->value, ATapeTime(0, 0, 10, 50));
    EXPECT_EQ(form->EndField()->value, ATapeTime(0, 0, 11, 0));

    // Giving track 1's start to the others lines them up.
    ClearMessages();
    form->PropagateStartTime(0);
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(form->TrackFile(2)->GetStartTime(), ATapeTime(0, 0, 10, 0));
    EXPECT_EQ(form->StartText(2)->text(), QStringLiteral("00:00:10.00"));
    EXPECT_EQ(form->StartField()->value, ATapeTime(0, 0, 10, 0));
}

TEST_F(TrackTable, EmptyFileShowsNoLength)
{
    const std::string empty = MakeWav("empty.wav", 1, 0, ATapeTime(0, 1, 0, 0));
    EXPECT_EQ(Play(5, empty), 1);
    EXPECT_EQ(form->SamplesText(5)->text(), QStringLiteral("0"));
    EXPECT_EQ(form->StartText(5)->text(), QStringLiteral("00:01:00.00"));
}

TEST_F(TrackTable, FailuresLeaveTheTrackOffWithNothingOpen)
{
    // A file that is not there: "Couldn't open the file.", the track Off
    // with no file.
    EXPECT_EQ(Play(1, TempFolder() + "/missing.wav"), 0);
    EXPECT_EQ(MessageCodes(), std::vector<int> { 4 });
    EXPECT_EQ(form->Direction(1), kTrackOff);
    EXPECT_TRUE(RadioShows(1, kTrackOff));
    EXPECT_EQ(form->TrackFile(1), nullptr);
    EXPECT_EQ(form->NameText(1)->text(), QString());

    // A file that is no sound file: "File has bad format.".
    ClearMessages();
    const std::string junk = TempFolder() + "/junk.wav";
    FILE* out = std::fopen(junk.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fputs("this is not a RIFF file at all", out);
    std::fclose(out);
    EXPECT_EQ(Play(1, junk), 0);
    EXPECT_EQ(MessageCodes(), std::vector<int> { 5 });
    EXPECT_EQ(form->Direction(1), kTrackOff);

    // A cancelled dialog leaves the track as it was.
    ClearMessages();
    const std::string good = MakeWav("good.wav", 1, 480, ATapeTime(0, 0, 1, 0));
    EXPECT_EQ(Play(1, good), 1);
    EXPECT_EQ(form->ChangeTrackMode(1, kTrackFromTape), 1);  // no choice prepared: cancelled
    EXPECT_EQ(form->Direction(1), kTrackToTape);
    EXPECT_TRUE(RadioShows(1, kTrackToTape));
    EXPECT_TRUE(form->TrackFile(1)->IsOpen());
    EXPECT_TRUE(Messages().empty());
}

TEST_F(TrackTable, PlayingARecordedTrackReusesItsFile)
{
    // Recording always asks for a file; playing a track that has one plays
    // that file, with no dialog.
    const std::string rec = TempFolder() + "/reuse.wav";
    EXPECT_EQ(Record(6, rec), 1);
    ASoundFile* recorded = form->TrackFile(6);
    form->asked.clear();
    EXPECT_EQ(form->ChangeTrackMode(6, kTrackToTape), 1);
    EXPECT_TRUE(form->asked.empty());
    EXPECT_EQ(form->TrackFile(6), recorded);
    EXPECT_TRUE(form->TrackFile(6)->IsOpen());
    EXPECT_EQ(form->Direction(6), kTrackToTape);
    EXPECT_EQ(form->Lamp(6)->Colour(), kRed);
    // Off lets the file go altogether.
    EXPECT_EQ(form->ChangeTrackMode(6, kTrackOff), 1);
    EXPECT_EQ(form->TrackFile(6), nullptr);
    EXPECT_EQ(form->NameText(6)->text(), QString());
    EXPECT_TRUE(Messages().empty());
}

TEST_F(TrackTable, RowsAreLockedWhileTheTransportRuns)
{
    const std::string a = MakeWav("lock.wav", 1, 480, ATapeTime(0, 0, 2, 0));
    EXPECT_EQ(Play(0, a), 1);
    struct Case {
        int16_t mode;
        bool locked;
    } const cases[] = { { kModePlay, true }, { kModeTransfer, true }, { kModeFastForward, false },
        { kModeRewind, false }, { kModeStop, false } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        engine.OnTransportReported(c.mode);
        for (int16_t t = 0; t < AMainWindow::kTracks; ++t) form->UpdateRowEnables(t);
        for (int t = 0; t < AMainWindow::kTracks; ++t) {
            for (int16_t d = 0; d < 3; ++d) EXPECT_EQ(form->Radio(t, d)->isEnabled(), !c.locked) << t;
            EXPECT_EQ(form->FileButton(t)->isEnabled(), !c.locked && t == 0) << t;
            EXPECT_EQ(form->InfoButton(t)->isEnabled(), !c.locked && t == 0) << t;
        }
        for (int p = 0; p < AMainWindow::kPairs; ++p)
            EXPECT_EQ(form->LinkBox(p)->isEnabled(), !c.locked && p != 0) << p;
    }
}

TEST_F(TrackTable, DestroyingTheFormClosesEveryFile)
{
    const std::string rec = TempFolder() + "/closed-at-exit.wav";
    EXPECT_EQ(Record(0, rec), 1);
    form.reset();
    // The recording was finished: it opens as a valid (empty) file.
    auto check = CreateSoundFile(kSoundFileWav);
    check->SetPath(rec);
    EXPECT_EQ(check->Open(kOpenForReading), 0);
    check->Close();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(engine.wave.TrackMode(t), kTrackOff) << t;
}

}  // namespace

namespace {

TEST_F(TrackTable, RangeFieldsAndSetButtonsFollowAutoTransfer)
{
    // With Auto Transfer off the range fields are disabled and their set
    // buttons do nothing; the locate time's set button always works.
    form->LocationDisplay()->value = ATapeTime(0, 3, 0, 0);
    engine.SetAutoTransfer(false);
    form->PeriodicUpdate();
    form->LocationDisplay()->value = ATapeTime(0, 3, 0, 0);
    EXPECT_FALSE(form->StartField()->isEnabled());
    EXPECT_FALSE(form->EndField()->isEnabled());
    form->OnStartSet();
    form->OnEndSet();
    EXPECT_EQ(form->StartField()->value, ATapeTime());
    EXPECT_EQ(form->EndField()->value, ATapeTime());
    form->OnLocateSet();
    EXPECT_EQ(form->LocateTimeField()->value, ATapeTime(0, 3, 0, 0));
    EXPECT_EQ(form->LocatePoint(0).time, ATapeTime(0, 3, 0, 0));

    // The box turns the engine's flag over; the next update shows it.
    form->OnAutoTransferClicked();
    EXPECT_TRUE(engine.AutoTransfer());
    form->PeriodicUpdate();
    form->LocationDisplay()->value = ATapeTime(0, 3, 0, 0);
    EXPECT_TRUE(form->AutoTransferBox()->isChecked());
    EXPECT_TRUE(form->StartField()->isEnabled());
    EXPECT_TRUE(form->EndField()->isEnabled());
    form->OnStartSet();
    EXPECT_EQ(form->StartField()->value, ATapeTime(0, 3, 0, 0));
    EXPECT_EQ(engine.TransferStart(), ATapeTime(0, 3, 0, 0));
    form->OnAutoTransferClicked();
    form->PeriodicUpdate();
    EXPECT_FALSE(form->AutoTransferBox()->isChecked());
    EXPECT_FALSE(form->StartField()->isEnabled());
}

// Every file the track table refuses is named in its message, and the track
// is left Off.
TEST_F(TrackTable, ARefusedFileIsNamedInItsMessage)
{
    const std::string text = TempFolder() + "/notes.wav";
    {
        FILE* f = std::fopen(text.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("these are notes, not sound\n", f);
        std::fclose(f);
    }
    const std::string aiff = MakeWav("take.aiff", 1, 100, ATapeTime());
    const std::string stereo = MakeWav("stereo.wav", 2, 100, ATapeTime());
    const std::string missing = TempFolder() + "/gone.wav";
    const std::string recorded = TempFolder() + "/written.wav";
    struct Case {
        const char* name;
        int track;
        int16_t direction;
        std::string path;
        int code;
        int16_t result;  // of ChangeTrackMode: 0 when the open failed
    } const cases[] = {
        { "a text file named .wav", 0, kTrackToTape, text, 5, 0 },
        { "a sound file of another extension", 2, kTrackToTape, aiff, 5, 1 },
        { "a file that is not there", 3, kTrackToTape, missing, 4, 0 },
        { "a stereo file on track 2", 1, kTrackToTape, stereo, 23, 0 },
        { "recording into a file track 5 plays", 5, kTrackFromTape, recorded, 6, 1 },
    };
    // Track 5 plays the file that the last case wants to record into.
    const std::string played = MakeWav("written.wav", 1, 100, ATapeTime());
    ASSERT_EQ(std::rename(played.c_str(), recorded.c_str()), 0);
    ASSERT_EQ(Play(4, recorded), 1);
    ClearMessages();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearMessages();
        form->choices.push_back({ c.path });
        EXPECT_EQ(form->ChangeTrackMode(int16_t(c.track), c.direction), c.result);
        ASSERT_EQ(MessageCodes(), std::vector<int> { c.code });
        EXPECT_NE(Messages()[0].find(c.path), std::string::npos)
            << "the message does not name the file: " << Messages()[0];
        EXPECT_EQ(form->Direction(c.track), kTrackOff);
        EXPECT_TRUE(RadioShows(c.track, kTrackOff));
    }
}

}  // namespace

// Broadcast Wave as the save dialog's box last stored it: off, files are as
// ever; on, a recording carries bext and a file with only a bext time
// reference plays at that time.
TEST_F(TrackTable, BroadcastWaveFollowsTheRememberedChoice)
{
    ProfileSetRegistryKey("Orvune", "Zeva Connect");
    // A WAV file as a DAW exports it: bext at 00:00:20.00, no ZvTc chunk.
    const std::string foreign = MakeWav("daw.wav", 1, 4800, ATapeTime(0, 0, 5, 0));
    {
        std::fstream f(foreign, std::ios::in | std::ios::out | std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        bytes[36] = 'J';  // "JvTc": a chunk nobody knows
        ABroadcastInfo info;
        info.timeReference = 20 * 48000;
        const std::vector<uint8_t> body = EncodeBext(info);
        std::string chunk = "bext";
        for (int i = 0; i < 4; ++i) chunk += char(body.size() >> (8 * i));
        chunk.append(body.begin(), body.end());
        bytes.insert(12, chunk);
        f.seekp(0);
        f.write(bytes.data(), std::streamsize(bytes.size()));
    }
    for (bool on : { false, true }) {
        SCOPED_TRACE(on ? "on" : "off");
        ASSERT_TRUE(SetUserOption(kBroadcastWaveOption, on));
        const std::string take = TempFolder() + (on ? "/bwf-on.wav" : "/bwf-off.wav");
        ASSERT_EQ(Record(0, take), 1);
        ASSERT_EQ(Play(2, foreign), 1);
        EXPECT_EQ(form->StartText(2)->text(), on ? QStringLiteral("00:00:20.00") : QStringLiteral("00:00:00.00"));
        form->ChangeTrackMode(0, kTrackOff);
        form->ChangeTrackMode(2, kTrackOff);
        std::ifstream in(take, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GE(bytes.size(), 312u);
        EXPECT_EQ(bytes.substr(304, 4), on ? "bext" : "data");
        if (!on) continue;
        // Its coding history names the program and where the take came from.
        auto read = CreateSoundFile(kSoundFileWav);
        read->SetPath(take);
        ASSERT_EQ(read->Open(kOpenForReading), 0);
        const std::string history = read->GetBroadcastInfo().codingHistory;
        EXPECT_TRUE(std::regex_search(history,
            std::regex("\r\nA=PCM,F=48000,W=16,M=mono,T=Zeva Connect [0-9.]+; "
                       "card 1; machine 1; track 1\r\n$")))
            << history;
        read->Close();
    }
    SetUserOption(kBroadcastWaveOption, false);
}

// An extensible WAV file (as sox writes every 24-bit file): refused with the
// reason and the cure under the message while Broadcast Wave is off, played
// as its plain twin once it is on.
TEST_F(TrackTable, AnExtensibleFileSaysHowItPlaysAndPlaysWithBroadcastWave)
{
    ProfileSetRegistryKey("Orvune", "Zeva Connect");
    const std::string extensible = TempFolder() + "/sox24.wav";
    const zevatest::ARunResult made = zevatest::RunMerged(
        { "sox", "-n", "-r", "48000", "-b", "24", "-c", "1", extensible, "synth", "0.5", "sine", "440" });
    ASSERT_EQ(made.exitCode, 0) << made.Output();
    for (bool on : { false, true }) {
        SCOPED_TRACE(on ? "on" : "off");
        ASSERT_TRUE(SetUserOption(kBroadcastWaveOption, on));
        ClearMessages();
        EXPECT_EQ(Play(2, extensible), on ? 1 : 0);
        if (on) {
            EXPECT_TRUE(Messages().empty());
            EXPECT_EQ(form->SamplesText(2)->text(), QStringLiteral("24000"));
            EXPECT_EQ(form->StartText(2)->text(), QStringLiteral("00:00:00.00"));
            form->ChangeTrackMode(2, kTrackOff);
            continue;
        }
        ASSERT_EQ(MessageCodes(), std::vector<int> { 5 });
        EXPECT_EQ(Messages()[0],
            "File has bad format.\n\n" + extensible
                + "\n\nextensible WAV: convert it with `sox IN -t wavpcm OUT`, or turn on Broadcast Wave (the box "
                  "in the save dialog)");
        EXPECT_EQ(form->Direction(2), kTrackOff);
    }
    SetUserOption(kBroadcastWaveOption, false);
}
