// The round trip on the virtual card: files played onto tape with "To ZEVA"
// and recorded back with "From ZEVA" come back with the same start sample and
// the same samples, the tape outside the transfer range is untouched with
// Auto Transfer on, and the card loses no frame.

#include "cardapi/ZevaKolAPI.h"
#include "emulator/common/CardLink.h"
#include "connect/engine/TransferEngine.h"
#include "connect/files/SampleRate.h"
#include "connect/record/TransferRun.h"
#include "tests/engine/CardSession.h"
#include "tests/support/RealTimeCase.h"
#include "tests/support/WaitUntil.h"
#include "tools/transfer/CardLost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace enginetest;

struct ARoundTrip {
    const char* name;
    int32_t rate;
    bool master;
    bool autoTransfer;
    bool linked;
    int16_t bits;
    int16_t type;
    int track;  // 0-based first track
};

const ARoundTrip kRoundTrips[] = {
    { "Master48kAutoMono24Wav", 48000, true, true, false, 24, kSoundFileWav, 0 },
    { "Master48kAutoLinked16Aiff", 48000, true, true, true, 16, kSoundFileAiff, 2 },
    { "Master44kAutoMono16Wav", 44100, true, true, false, 16, kSoundFileWav, 7 },
    { "Master44kAutoLinked24Aiff", 44100, true, true, true, 24, kSoundFileAiff, 4 },
    { "Slave48kAutoLinked24Wav", 48000, false, true, true, 24, kSoundFileWav, 0 },
    { "Slave44kAutoMono16Aiff", 44100, false, true, false, 16, kSoundFileAiff, 2 },
    { "Master48kMono24Aiff", 48000, true, false, false, 24, kSoundFileAiff, 1 },
    { "Slave44kLinked16Wav", 44100, false, false, true, 16, kSoundFileWav, 6 },
};

void PrintTo(const ARoundTrip& c, std::ostream* os)
{
    *os << c.name;
}

constexpr double kSpeed = 4.0;

class RoundTripTest : public ::testing::TestWithParam<ARoundTrip> {
protected:
    void TearDown() override
    {
        if (card) card->Stop();
    }

    // Acts as the unit that runs the chain while this card is a slave: locate
    // before the range, record, stop after it.
    // The commands go over the card's own link from this process: starting
    // the tool while the streams run would fork this process under them.
    void Chain(uint16_t command, uint32_t position = 0)
    {
        zevacard::ACardLink link;
        zevacard::ATransportRequest request { command, 0, position };
        std::string why;
        ASSERT_EQ(
            link.Request(zevacard::kRequestTransport, &request, sizeof request, nullptr, &why), zevacard::kStatusOk)
            << why;
    }

    void RunChain(const ATransferEngine& engine, uint32_t from, uint32_t until)
    {
        Chain(zevacard::kTransportLocate, from);
        WaitFor([&] { return int16_t(ZEVAGetTransportMode()) == kModeStop && ZEVAGetCurrentSample() == from; },
            "the chain did not park at the locate point");
        // The engine follows only changes it sees: the chain records once
        // the engine has followed it to Stop.
        WaitFor([&] { return engine.CurrentMode() == kModeStop; }, "the engine did not follow the chain to Stop");
        Chain(zevacard::kTransportRecord);
        WaitFor([&] { return ZEVAGetCurrentSample() > until; }, "the tape did not reach the end");
        Chain(zevacard::kTransportStop);
    }

    template <class F> void WaitFor(F done, const char* what)
    {
        ASSERT_TRUE(zevatest::WaitUntil(done, std::chrono::seconds(120), std::chrono::milliseconds(5))) << what;
    }

    // One leg: RunTransfer with this plan, the chain run by this test when slave.
    void Leg(const ATransferPlan& plan, uint32_t from, uint32_t until, ATransferReport* report)
    {
        ATransferEngine engine;
        bool ok = false;
        if (GetParam().master) {
            ok = RunTransfer(engine, plan, *report);
        } else {
            std::thread run([&] { ok = RunTransfer(engine, plan, *report); });
            RunChain(engine, from, until);
            run.join();
        }
        ASSERT_TRUE(ok) << report->error;
    }

    // The card's lost-frame counts after each leg: a loss the card told
    // makes the run one to do again (tests/support/RealTimeCase.h).
    void CountLost(zevatest::ARealTimeRun& run, const char* leg)
    {
        ALostFrames lost;
        std::string why;
        ASSERT_TRUE(QueryLostFrames(0, &lost, &why)) << why;
        std::string detail;
        for (int p = 0; p < 4; ++p)
            detail += " out" + std::to_string(p + 1) + "=" + std::to_string(lost.output[p]) + " in"
                + std::to_string(p + 1) + "=" + std::to_string(lost.input[p]);
        run.CountLost(
            lost.Total(), std::string("the card lost frames by the end of the ") + leg + " leg (" + detail + " )");
    }

    void OneRun(zevatest::ARealTimeRun& run);

    std::unique_ptr<zevatest::ATestCard> card;
};

TEST_P(RoundTripTest, FilesComeBackSampleExact)
{
    zevatest::RunRealTimeCase([&](zevatest::ARealTimeRun& run) { OneRun(run); });
}

void RoundTripTest::OneRun(zevatest::ARealTimeRun& run)
{
    const ARoundTrip& c = GetParam();
    zevatest::ACardOptions options;
    options.rate = c.rate;
    options.master = c.master;
    options.speed = kSpeed;
    options.threaded = true;
    card = std::make_unique<zevatest::ATestCard>(options);
    std::string why;
    ASSERT_TRUE(card->Start(&why)) << why;
    SetCurrentSampleRate(48000);
    ATempFolder folder;

    const int16_t channels = c.linked ? 2 : 1;
    const int first = c.track + 1, last = c.track + channels;
    // The file starts at 00:00:20.00 plus a little, lasts 1.5 s.
    const int32_t start = int32_t(ATapeTime(0, 0, 20, 0).ToSamplePosition(c.rate)) + (c.autoTransfer ? 0 : 123);
    const int32_t frames = c.rate * 3 / 2;
    const int32_t end = start + frames;
    const std::string source = folder.Path(c.type == kSoundFileAiff ? "source.aif" : "source.wav");
    ASSERT_TRUE(WriteTestFile(source, c.type, c.bits, channels, c.rate, start, frames, 7));

    // What is on tape around the range before the transfer: a pattern that
    // Auto Transfer must leave alone.
    const int32_t around = 3 * c.rate;
    const uint32_t tapeFrom = uint32_t(start - around);
    const int32_t tapeFrames = frames + 2 * around;
    const std::string pattern = folder.Path("pattern.wav");
    ASSERT_TRUE(WriteTestFile(pattern, kSoundFileWav, 24, channels, c.rate, int32_t(tapeFrom), tapeFrames, 99));
    ASSERT_EQ(card->Run({ "load", pattern, "--machine", "1", "--track", std::to_string(first), "--sample",
                  std::to_string(tapeFrom) }),
        0);

    ATransferTrack track;
    track.track = int16_t(c.track);
    track.linked = c.linked;
    const uint32_t chainFrom = uint32_t(start - 12 * c.rate);
    const uint32_t chainUntil = uint32_t(end + 2 * c.rate);

    // To ZEVA.
    {
        ATransferPlan plan;
        plan.rate = c.rate;
        plan.autoTransfer = c.autoTransfer;
        track.direction = kTrackToTape;
        track.path = source;
        plan.tracks = { track };
        ATransferReport report;
        Leg(plan, chainFrom, chainUntil, &report);
        if (run.FatalFailure()) return;
        ASSERT_EQ(report.tracks.size(), 1u);
        EXPECT_EQ(report.tracks[0].startSample, start);
    }
    CountLost(run, "To ZEVA");
    if (!run.Clean()) return;
    AFileContents tape;
    ASSERT_TRUE(ReadTape(*card, folder, first, last, tapeFrom, tapeFrames, &tape));
    ASSERT_EQ(tape.frames, tapeFrames);
    const uint32_t mask = c.bits == 16 ? 0xFFFF00u : 0xFFFFFFu;
    for (int32_t i = 0; i < tapeFrames; ++i) {
        const int64_t pos = int64_t(tapeFrom) + i;
        const bool inside = pos >= start && pos < end;
        // Outside the range the machines keep their tape when they run the
        // auto transfer themselves (this card master). When the unit running
        // the chain records with a plain record strobe, the range is the
        // pumps' and the tape gets the silence around the file.
        if (!inside && !(c.autoTransfer && c.master)) continue;
        for (int ch = 0; ch < channels; ++ch) {
            const uint32_t want = inside ? TestSample(7, ch, pos - start) & mask : TestSample(99, ch, i);
            ASSERT_EQ(tape.samples[size_t(i) * channels + ch], want)
                << "tape position " << pos << " track " << first + ch << (inside ? " (file)" : " (untouched tape)");
        }
    }

    // From ZEVA, over the file's range.
    const std::string copy = folder.Path(c.type == kSoundFileAiff ? "copy.aif" : "copy.wav");
    {
        ATransferPlan plan;
        plan.rate = c.rate;
        plan.bits = c.bits;
        plan.autoTransfer = c.autoTransfer;
        plan.haveStart = plan.haveEnd = true;
        plan.start = ATapeTime::FromSamplePosition(uint32_t(start), c.rate);
        plan.end = ATapeTime::FromSamplePosition(uint32_t(end), c.rate);
        track.direction = kTrackFromTape;
        track.path = copy;
        plan.tracks = { track };
        ATransferReport report;
        Leg(plan, chainFrom, chainUntil, &report);
        if (run.FatalFailure()) return;
    }
    CountLost(run, "From ZEVA");
    AFileContents played, recorded;
    ASSERT_TRUE(ReadTestFile(source, &played));
    ASSERT_TRUE(ReadTestFile(copy, &recorded));
    EXPECT_EQ(recorded.channels, channels);
    EXPECT_EQ(recorded.bits, c.bits);
    EXPECT_EQ(recorded.rate, c.rate);
    int64_t offset = 0;
    if (c.autoTransfer) {
        EXPECT_EQ(recorded.start, played.start) << "the recorded file starts where the played one did";
        EXPECT_EQ(recorded.frames, played.frames);
        EXPECT_EQ(recorded.samples, played.samples);
    } else {
        // Without Auto Transfer the recording runs from the streams' start
        // to the stop; the played file lies inside it at its own position.
        offset = int64_t(played.start) - recorded.start;
        ASSERT_GE(offset, 0);
        ASSERT_LE(offset + played.frames, recorded.frames);
        for (int32_t i = 0; i < played.frames * channels; ++i)
            ASSERT_EQ(recorded.samples[size_t(offset * channels + i)], played.samples[size_t(i)]) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(OnTheCard, RoundTripTest, ::testing::ValuesIn(kRoundTrips),
    [](const ::testing::TestParamInfo<ARoundTrip>& info) { return info.param.name; });

}  // namespace
