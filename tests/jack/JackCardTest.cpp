// zeva-jack on a real JACK server (jackd's dummy back end) and the virtual
// card, checked with programs nobody here wrote: jack_capture records the
// capture ports while the tape plays a pattern that names its own
// positions, jack_transport starts and stops the transport; a small client
// of ours (jack-test-client) plays onto the playback ports as a host that
// compensates the reported latency, and `zevacard dump` shows what reached
// the tape.
//
// Each run has its own named JACK server, HOME and card. A run in which
// zeva-jack or JACK told a loss (a lost cycle, a resync, an xrun) or a
// program hung runs again (tests/support/RealTimeCase.h); a sample out of
// place fails at once. ZEVA_JACK_RUNS (default 1) runs every case that many
// times (bench/jack/capture-runs.sh asks for five).
#include <gtest/gtest.h>
#include <jack/types.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cardapi/ZevaCardFacts.h"
#include "cardapi/ZevaKolAPI.h"
#include "tests/asio/CardMidi.h"
#include "tests/asio/TapePattern.h"
#include "tests/support/RealTimeCase.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/ZevaTestCard.h"

using namespace std::chrono_literals;
using zevatest::AProgram;
using zevatest::ARealTimeRun;
using zevatest::ARunOptions;
using zevatest::ARunResult;
using zevatest::WaitUntil;

namespace {

constexpr uint32_t kPeriod = 256;
constexpr int kTracks = 2;
// How long the pattern LoadPattern puts on tape lasts; the tape is silent
// after it.
constexpr int kPatternSeconds = 3;

// A JACK server of its own, the card and zeva-jack for one run.
class AJackSession {
public:
    // `serverRate` 0: the server runs at the card's rate.
    AJackSession(int rate, bool control, int serverRate = 0)
        : rate_(rate),
          serverRate_(serverRate != 0 ? serverRate : rate),
          control_(control)
    {
        static std::atomic<int> sessions { 0 };
        server_ = "zeva-test-" + std::to_string(getpid()) + "-" + std::to_string(sessions.fetch_add(1));
        home_ = std::make_unique<zevatest::ATempFolder>("zeva-jack-home");
        environment_ = { "JACK_DEFAULT_SERVER=" + server_, "JACK_NO_AUDIO_RESERVATION=1", "HOME=" + home_->Path(),
            "JACK_PROMISCUOUS_SERVER" };
        zevatest::ACardOptions options;
        options.rate = rate;
        options.threaded = true;
        card_ = std::make_unique<zevatest::ATestCard>(options);
    }

    ~AJackSession()
    {
        if (zevaJack_.Running()) zevaJack_.Signal(SIGTERM);
        zevaJack_.Wait(10s);
        if (jackd_.Running()) jackd_.Signal(SIGTERM);
        jackd_.Wait(10s);
    }

    // Card, server and zeva-jack up; false (with the failure noted) when one
    // did not come.
    bool Start(ARealTimeRun& run)
    {
        if (!StartServer(run)) return false;
        std::vector<std::string> command = { ZEVA_JACK, "--server", server_ };
        if (control_) command.push_back("--control");
        ARunOptions options = Options(120s);
        options.mergeOutput = true;
        if (!zevaJack_.Start(command, options)) {
            ADD_FAILURE() << "zeva-jack did not start";
            return false;
        }
        if (!WaitUntil([&] { return zevaJack_.OutputSoFar().find("frames a period") != std::string::npos; }, 15s)) {
            const std::string said = zevaJack_.OutputSoFar();
            if (ServerErredOnOpen(said)) {
                run.Told("the JACK server failed zeva-jack's open: " + said);
            } else {
                ADD_FAILURE() << "zeva-jack did not join the server: " << said;
            }
            return false;
        }
        return true;
    }

    // zeva-jack's word that the server, up a moment before (jack_wait found
    // it), erred in the exchange that opens a client (JackServerError in the
    // status it names): a server too busy to answer in its own time, as
    // with a client that does not join in time. A server not found at all
    // stays a failure.
    static bool ServerErredOnOpen(const std::string& said)
    {
        const size_t at = said.find("no JACK server answers");
        if (at == std::string::npos) return false;
        const size_t status = said.find("(status 0x", at);
        if (status == std::string::npos) return false;
        return (std::strtoul(said.c_str() + status + 10, nullptr, 16) & unsigned(JackServerError)) != 0;
    }

    // The card alone (what a test puts on tape before the card runs on
    // JACK's clock: a long load holds the card's clock up and zeva-jack
    // would rightly tell the cycles lost).
    bool StartCard()
    {
        if (card_->Running()) return true;
        std::string error;
        if (!card_->Start(&error)) {
            ADD_FAILURE() << "the card did not start: " << error;
            return false;
        }
        return true;
    }

    // The card and the JACK server only.
    bool StartServer(ARealTimeRun& run)
    {
        if (!StartCard()) return false;
        jackd_.Start(
            { "jackd", "-n", server_, "-d", "dummy", "-r", std::to_string(serverRate_), "-p", std::to_string(kPeriod) },
            Options(60s));
        const ARunResult wait = zevatest::RunProgram({ "jack_wait", "-s", server_, "-w", "-t", "10" }, Options(15s));
        if (wait.exitCode != 0) {
            run.Told("the JACK server did not come up: " + wait.Output());
            return false;
        }
        return true;
    }

    const std::string& Server() const { return server_; }

    // The pattern of tests/asio/TapePattern.h on tracks 1 and 2 of machine
    // 1, 3 s from card sample `at`, loaded while the card keeps its own
    // clock (before Start).
    bool LoadPattern(uint32_t at)
    {
        if (!StartCard()) return false;
        const std::string pattern = home_->Path("pattern.wav");
        if (!tapepattern::WriteWav(pattern, rate_, kTracks, kPatternSeconds * int64_t(rate_))) {
            ADD_FAILURE() << "cannot write " << pattern;
            return false;
        }
        return Tool({ "load", pattern, "--machine", "1", "--track", "1", "--sample", std::to_string(at) });
    }

    // jack-test-client observing the transport and jack_capture waiting for
    // it to roll, recording tape_1 and tape_2 into `file`; both connected.
    // `slowCycles` not 0: the observer is a slow-sync client that gets
    // ready only that many cycles after each locate.
    bool StartCapture(
        AProgram& observer, AProgram& capture, const std::string& file, ARealTimeRun& run, int slowCycles = 0) const
    {
        const std::vector<std::string> observe = slowCycles == 0
            ? std::vector<std::string> { JACK_TEST_CLIENT, "observe", "60" }
            : std::vector<std::string> { JACK_TEST_CLIENT, "observe-slow", "60", std::to_string(slowCycles) };
        if (!observer.Start(observe, Options(70s))) {
            ADD_FAILURE() << "the observer did not start";
            return false;
        }
        if (!capture.Start({ "jack_capture", "--jack-transport", "--no-stdin", "--disable-console",
                               "--absolutely-silent", "--port", "zeva:tape_1", "--port", "zeva:tape_2", "--bitdepth",
                               "32", "--format", "wav", "--filename", file },
                Options(70s))) {
            ADD_FAILURE() << "jack_capture did not start";
            return false;
        }
        if (!Connected("zeva:tape_2", "jack_capture")) {
            run.Told("jack_capture did not connect in time");
            return false;
        }
        if (!WaitUntil([&] { return observer.OutputSoFar().find("ready") != std::string::npos; }, 10s)) {
            run.Told("the observer did not join in time");
            return false;
        }
        return true;
    }

    ARunOptions Options(std::chrono::milliseconds deadline) const
    {
        ARunOptions options;
        options.environment = environment_;
        options.deadline = deadline;
        return options;
    }

    ARunResult Run(const std::vector<std::string>& argv, std::chrono::milliseconds deadline = 15s) const
    {
        return zevatest::RunProgram(argv, Options(deadline));
    }

    bool Tool(const std::vector<std::string>& arguments) const
    {
        std::string output;
        const int status = card_->Run(arguments, &output);
        EXPECT_EQ(status, 0) << "zevacard " << arguments.front() << ": " << output;
        return status == 0;
    }

    // Waits until the tape stands on `position`.
    bool Parked(uint32_t position) const
    {
        return WaitUntil(
            [&] { return ZEVAGetTransportMode() == kModeStop && ZEVAGetCurrentSample() == position; }, 20s);
    }

    // Waits until the port has a connection of the named client (a program
    // that connects its ports after it started).
    bool Connected(const std::string& port, const std::string& client) const
    {
        return WaitUntil(
            [&] {
                return Run({ "jack_lsp", "-c", port }).out.find(client) != std::string::npos;
            },
            10s, 100ms);
    }

    // The transport by jack_transport's own commands ("play", "stop", "locate N").
    bool Transport(const std::string& command) const
    {
        ARunOptions options = Options(10s);
        options.input = command + "\nquit\n";
        const ARunResult result = zevatest::RunProgram({ "jack_transport" }, options);
        EXPECT_FALSE(result.timedOut) << "jack_transport " << command << " hung";
        return !result.timedOut;
    }

    // Stops zeva-jack and tells the losses it reported.
    void Finish(ARealTimeRun& run)
    {
        zevaJack_.Signal(SIGTERM);
        const ARunResult result = zevaJack_.Wait(10s);
        if (result.timedOut)
            run.Told("zeva-jack did not end");
        else
            EXPECT_EQ(result.exitCode, 0) << "zeva-jack did not end cleanly when asked: " << result.Output();
        std::istringstream lines(result.out);
        for (std::string line; std::getline(lines, line);) {
            unsigned long long lost = 0, resyncs = 0, xruns = 0;
            if (std::sscanf(line.c_str(),
                    "zeva-jack: at the end: %llu cycle(s) lost, %llu resync(s), %llu JACK xrun(s)", &lost, &resyncs,
                    &xruns)
                == 3) {
                run.CountLost(lost, "cycles zeva-jack lost");
                run.CountLost(resyncs, "zeva-jack's resyncs");
                run.CountLost(xruns, "JACK xruns");
            } else if (line.find("lost cycle") != std::string::npos || line.find("resync") != std::string::npos
                || line.find("xrun") != std::string::npos) {
                run.Told(line);
            }
        }
        output_ = result.out;
    }

    const std::string& ZevaJackOutput() const { return output_; }
    zevatest::ATempFolder& Home() { return *home_; }
    int Rate() const { return rate_; }

private:
    int rate_;
    int serverRate_;
    bool control_;
    std::string server_;
    std::unique_ptr<zevatest::ATempFolder> home_;
    std::vector<std::string> environment_;
    std::unique_ptr<zevatest::ATestCard> card_;
    AProgram jackd_;
    AProgram zevaJack_;
    std::string output_;
};

int Runs()
{
    const char* text = std::getenv("ZEVA_JACK_RUNS");
    const int runs = text != nullptr ? std::atoi(text) : 1;
    return runs > 0 ? runs : 1;
}

// The transport frames the observer saw: of the first rolling cycle, and
// where the transport stood after it stopped; -1 for what it did not see.
struct ARoll {
    int64_t first = -1;
    int64_t stopped = -1;
};

ARoll Observed(const std::string& observed)
{
    ARoll roll;
    std::istringstream lines(observed);
    for (std::string line; std::getline(lines, line);) {
        long long frame = -1;
        if (roll.first < 0 && std::sscanf(line.c_str(), "rolling %lld", &frame) == 1) roll.first = frame;
        if (roll.first >= 0 && roll.stopped < 0 && std::sscanf(line.c_str(), "stopped %lld", &frame) == 1)
            roll.stopped = frame;
    }
    return roll;
}

// jack_capture's file of tape_1 and tape_2 against the pattern loaded at
// `patternAt`: its first frame is the tape at the transport frame of the
// first rolling cycle (`observed`: what jack-test-client observe printed),
// every frame after it the next one on tape (the pattern, and silence
// after its end where a stop that came late let the tape roll on), up to
// where the tape (`stoppedAt`) or the transport stopped, whichever stopped
// first, and jack_capture's one cycle more; after that only silence.
void ExpectFollowsTheTape(const std::string& file, const std::string& observed, uint32_t stoppedAt, uint32_t patternAt,
    int rate, const std::string& zevaJackOutput, uint32_t period = kPeriod)
{
    const int64_t patternFrames = int64_t(kPatternSeconds) * rate;
    const auto onTape = [&](int track, int64_t index) {
        return index >= 0 && index < patternFrames ? tapepattern::Sample(track, index) : 0;
    };
    const ARoll roll = Observed(observed);
    const int64_t first = roll.first;
    ASSERT_GE(first, 0) << "the transport never rolled: " << observed << zevaJackOutput;
    ASSERT_GE(roll.stopped, first) << "the transport did not stop: " << observed;
    std::vector<int32_t> samples;
    int channels = 0;
    ASSERT_TRUE(tapepattern::ReadAll(file, &samples, &channels)) << "jack_capture's file cannot be read";
    ASSERT_EQ(channels, kTracks);
    const size_t frames = samples.size() / kTracks;
    // Where the tape frame f of the pattern sits: index f - patternAt. The
    // frames of the rolling tape (before `stoppedAt`) are counted.
    size_t named = 0;
    for (size_t i = 0; i < frames; ++i) {
        const int64_t tapeFrame = first + int64_t(i);
        const int64_t position = tapeFrame + kTapeZeroSample;
        const bool rolling = position < int64_t(stoppedAt);
        for (int t = 0; t < kTracks; ++t) {
            const int32_t sample = samples[i * kTracks + size_t(t)] >> 8;
            if (rolling) {
                ASSERT_EQ(sample, onTape(t, position - patternAt))
                    << "file frame " << i << " (transport frame " << tapeFrame << ") track " << t + 1
                    << " is not the tape's frame there; the transport rolled from frame " << first;
            } else {
                ASSERT_EQ(sample, 0) << "file frame " << i << " lies after the tape stopped at "
                                     << stoppedAt - kTapeZeroSample << " and is not silent";
            }
        }
        if (rolling) ++named;
    }
    // jack_capture writes one cycle more after the stop: the tape's
    // next frames while the tape still rolls, else silence.
    const int64_t reach = std::min(int64_t(stoppedAt) - kTapeZeroSample, roll.stopped) - first;
    EXPECT_GE(int64_t(named), reach) << "the file does not reach where the tape or the transport stopped";
    EXPECT_LE(int64_t(named), reach + int64_t(period)) << "the file goes on after the stop";
    EXPECT_LE(frames - named, 2 * period) << "more than the stopping cycles after the tape stopped";
}

enum class AStartedBy { Card, JackTransport };

struct ACaptureCase {
    int rate;
    AStartedBy startedBy;
    uint32_t period = kPeriod;  // another: the server's period is changed to it once zeva-jack runs
    // Not 0: a slow-sync client beside jack_capture needs this many cycles
    // after each locate, longer than zeva-jack's first chase gives it.
    int slowCycles = 0;
};

std::string CaseName(const testing::TestParamInfo<ACaptureCase>& info)
{
    return std::to_string(info.param.rate)
        + (info.param.startedBy == AStartedBy::Card ? "_TapeStartedOnTheCard" : "_StartedByJackTransport")
        + (info.param.period != kPeriod ? "_PeriodChangedTo" + std::to_string(info.param.period) : "")
        + (info.param.slowCycles != 0 ? "_BesideASlowClient" : "");
}

class CaptureTest : public testing::TestWithParam<ACaptureCase> { };

// jack_capture --jack-transport records tape_1 and tape_2 from the first
// rolling cycle, exactly where the tape is (ExpectFollowsTheTape).
TEST_P(CaptureTest, FileStartsAtTheTransportFrameAndFollowsTheTape)
{
    const ACaptureCase c = GetParam();
    for (int i = 0; i < Runs(); ++i) {
        zevatest::RunRealTimeCase([&](ARealTimeRun& run) {
            AJackSession session(c.rate, c.startedBy == AStartedBy::JackTransport);
            // The pattern from tape 00:00:01.00 for 3 s; the tape starts half a second into it.
            const uint32_t patternAt = kTapeZeroSample + uint32_t(c.rate);
            const uint32_t startAt = patternAt + uint32_t(c.rate) / 2;
            ASSERT_TRUE(session.LoadPattern(patternAt));
            if (!session.Start(run)) return;
            if (c.period != kPeriod) {
                // zeva-jack starts its pipeline again and tells the playback latency of the new period.
                const ARunResult changed = session.Run({ "jack_bufsize", std::to_string(c.period) });
                ASSERT_EQ(changed.exitCode, 0) << changed.Output();
                ASSERT_TRUE(WaitUntil(
                    [&] {
                        return session.Run({ "jack_lsp", "-l", "zeva:to_tape_1" })
                                   .out.find(std::to_string(6 * c.period) + " " + std::to_string(6 * c.period))
                            != std::string::npos;
                    },
                    10s, 100ms))
                    << "the playback latency was not made the new period's";
            }
            if (c.startedBy == AStartedBy::Card) {
                ASSERT_TRUE(session.Tool({ "locate", "--sample", std::to_string(startAt) }));
                ASSERT_TRUE(session.Parked(startAt)) << "the tape did not get to its start";
            }

            AProgram observer;
            AProgram capture;
            const std::string file = session.Home().Path("capture.wav");
            if (!session.StartCapture(observer, capture, file, run, c.slowCycles)) return;

            if (c.startedBy == AStartedBy::Card) {
                ASSERT_TRUE(session.Tool({ "transport", "play" }));
            } else {
                // Tape frame as the transport counts it: zeva-jack winds the machines there and plays.
                ASSERT_TRUE(session.Transport("locate " + std::to_string(startAt - kTapeZeroSample)));
                ASSERT_TRUE(session.Parked(startAt)) << "zeva-jack did not wind the machines to the located frame";
                ASSERT_TRUE(session.Transport("play"));
            }
            ASSERT_TRUE(WaitUntil([&] { return ZEVAGetCurrentSample() >= startAt + uint32_t(c.rate) * 3 / 2; }, 20s))
                << "the tape did not roll";
            if (c.startedBy == AStartedBy::Card)
                ASSERT_TRUE(session.Tool({ "transport", "stop" }));
            else
                ASSERT_TRUE(session.Transport("stop"));
            ASSERT_TRUE(WaitUntil([] { return ZEVAGetTransportMode() == kModeStop; }, 10s)) << "the tape went on";
            const ARunResult captured = capture.Wait(15s);
            if (captured.timedOut) {
                run.Told("jack_capture did not end after the stop");
                return;
            }
            const uint32_t stoppedAt = ZEVAGetCurrentSample();
            observer.Signal(SIGTERM);
            const ARunResult observed = observer.Wait(10s);
            session.Finish(run);
            if (!run.Clean()) return;

            ExpectFollowsTheTape(file, observed.out, stoppedAt, patternAt, c.rate, session.ZevaJackOutput(), c.period);
            // Only a client slower than the first chase makes zeva-jack chase further.
            const bool chasedFurther
                = session.ZevaJackOutput().find("was not ready when the tape reached") != std::string::npos;
            EXPECT_EQ(chasedFurther, c.slowCycles != 0) << session.ZevaJackOutput();
        });
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, CaptureTest,
    testing::Values(ACaptureCase { 48000, AStartedBy::Card }, ACaptureCase { 48000, AStartedBy::JackTransport },
        ACaptureCase { 44100, AStartedBy::Card }, ACaptureCase { 44100, AStartedBy::JackTransport },
        ACaptureCase { 48000, AStartedBy::Card, 512 },
        // 80 cycles of 256 frames: 0.43 s, more than a first chase's quarter of a second.
        ACaptureCase { 48000, AStartedBy::Card, kPeriod, 80 }),
    CaseName);

class PlaybackTest : public testing::TestWithParam<int> { };

// A host that compensates the playback latency zeva-jack reports plays, at
// every transport frame, the sample meant for that frame; what reached the
// tape while it recorded is each sample on the tape frame it was meant for.
TEST_P(PlaybackTest, EverySampleLandsOnTheFrameItWasMeantFor)
{
    const int rate = GetParam();
    for (int i = 0; i < Runs(); ++i) {
        zevatest::RunRealTimeCase([&](ARealTimeRun& run) {
            AJackSession session(rate, false);
            if (!session.Start(run)) return;
            const uint32_t startAt = kTapeZeroSample + uint32_t(rate);
            ASSERT_TRUE(session.Tool({ "locate", "--sample", std::to_string(startAt) }));
            ASSERT_TRUE(session.Parked(startAt)) << "the tape did not get to its start";
            std::string error;
            ASSERT_TRUE(SendToMachines(kAllTracksReady, &error)) << error;

            AProgram player;
            ASSERT_TRUE(player.Start(
                { JACK_TEST_CLIENT, "play", "30", "zeva:to_tape_1", "zeva:to_tape_2" }, session.Options(40s)));
            ASSERT_TRUE(WaitUntil([&] { return player.OutputSoFar().find("ready") != std::string::npos; }, 10s))
                << "the player did not connect";
            ASSERT_TRUE(session.Tool({ "transport", "record" }));
            ASSERT_TRUE(WaitUntil([&] { return ZEVAGetCurrentSample() >= startAt + uint32_t(rate) * 3 / 2; }, 20s))
                << "the tape did not roll";
            ASSERT_TRUE(session.Tool({ "transport", "stop" }));
            ASSERT_TRUE(WaitUntil([] { return ZEVAGetTransportMode() == kModeStop; }, 10s)) << "the tape went on";
            const uint32_t stoppedAt = ZEVAGetCurrentSample();
            player.Signal(SIGTERM);
            const ARunResult played = player.Wait(10s);
            if (played.timedOut) {
                run.Told("the player did not end");
                return;
            }
            session.Finish(run);
            if (!run.Clean()) return;

            long long latency = -1, first = -1, last = -1;
            const size_t at = played.out.find("latency ");
            ASSERT_NE(at, std::string::npos) << played.Output();
            ASSERT_EQ(
                std::sscanf(played.out.c_str() + at, "latency %lld\nplayed %lld %lld", &latency, &first, &last), 3)
                << played.Output();
            ASSERT_GE(first, 0) << "the transport never rolled: " << session.ZevaJackOutput();
            ASSERT_GT(int64_t(stoppedAt) - kTapeZeroSample, first + rate) << "less than a second reached the tape";
            const std::string file = session.Home().Path("tape.wav");
            ASSERT_TRUE(session.Tool({ "dump", file, "--machine", "1", "--tracks", "1-2", "--sample",
                std::to_string(first + kTapeZeroSample), "--frames", std::to_string(last - first + 1) }));
            std::vector<int32_t> samples;
            int channels = 0;
            ASSERT_TRUE(tapepattern::ReadAll(file, &samples, &channels));
            ASSERT_EQ(channels, kTracks);
            for (size_t f = 0; f < samples.size() / kTracks; ++f) {
                const int64_t tapeFrame = first + int64_t(f);
                for (int t = 0; t < kTracks; ++t) {
                    const int32_t sample = samples[f * kTracks + size_t(t)] >> 8;
                    if (tapeFrame + kTapeZeroSample < int64_t(stoppedAt))
                        ASSERT_EQ(sample, tapepattern::Sample(t, tapeFrame))
                            << "tape frame " << tapeFrame << " track " << t + 1
                            << " does not hold the sample meant for it (playback latency reported: " << latency << ")";
                    else
                        ASSERT_EQ(sample, 0) << "tape frame " << tapeFrame << " after the stop was recorded";
                }
            }
        });
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, PlaybackTest, testing::Values(48000, 44100),
    [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

// What zeva-jack refuses, with the reason and exit status 1: a server at
// another rate than the card's, and a card whose clock another zeva-jack
// gives already (the first one streams on).
struct ARefusalCase {
    const char* name;
    int cardRate;
    int serverRate;
    bool secondClient;
    const char* reason;
};

class RefusalTest : public testing::TestWithParam<ARefusalCase> { };

TEST_P(RefusalTest, RefusedWithTheReason)
{
    const ARefusalCase c = GetParam();
    zevatest::RunRealTimeCase([&](ARealTimeRun& run) {
        AJackSession session(c.cardRate, false, c.serverRate);
        if (c.secondClient) {
            if (!session.Start(run)) return;
        } else if (!session.StartServer(run)) {
            return;
        }
        const ARunResult refused = session.Run({ ZEVA_JACK, "--server", session.Server(), "--name", "second" }, 20s);
        EXPECT_EQ(refused.exitCode, 1) << refused.Output();
        EXPECT_NE(refused.err.find(c.reason), std::string::npos) << refused.Output();
        if (c.secondClient) {
            const uint32_t before = ZEVAGetCurrentSample();
            ASSERT_TRUE(session.Tool({ "transport", "play" }));
            EXPECT_TRUE(WaitUntil([&] { return ZEVAGetCurrentSample() - before > uint32_t(c.cardRate) / 4; }, 10s))
                << "the card's clock stood after the second zeva-jack was refused";
            ASSERT_TRUE(session.Tool({ "transport", "stop" }));
            session.Finish(run);
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusalTest,
    testing::Values(ARefusalCase { "ServerAtAnotherRate", 44100, 48000, false,
                        "the JACK server runs at 48000 Hz and the card at 44100 Hz" },
        ARefusalCase { "CardClockTaken", 48000, 48000, true, "Another program gives the card its clock already." }),
    [](const testing::TestParamInfo<ARefusalCase>& info) { return std::string(info.param.name); });

// Beside Zeva Connect's transfer: zeva-transfer records tracks 1+2 from tape
// and runs the machines itself, as Zeva Connect does, while zeva-jack gives
// the card its clock and jack_capture records the same tracks through JACK.
// Each file holds the tape where its program says.
TEST(BesideATransfer, TheTransferAndJackCaptureBothHoldTheTapeWhereTheySay)
{
    constexpr int kRate = 48000;
    for (int i = 0; i < Runs(); ++i) {
        zevatest::RunRealTimeCase([&](ARealTimeRun& run) {
            AJackSession session(kRate, false);
            const uint32_t patternAt = kTapeZeroSample + kRate;  // 00:00:01.00, for 3 s
            ASSERT_TRUE(session.LoadPattern(patternAt));
            if (!session.Start(run)) return;
            AProgram observer;
            AProgram capture;
            const std::string file = session.Home().Path("capture.wav");
            if (!session.StartCapture(observer, capture, file, run)) return;

            const std::string take = session.Home().Path("take.wav");
            const ARunResult transfer
                = session.Run({ ZEVA_TRANSFER, "--from", "1+2=" + take, "--start", "00:00:01.50", "--end",
                                  "00:00:03.00", "--preroll", "0.5", "--postroll", "0.5" },
                    60s);
            run.CountToolLost(transfer.Output());
            ASSERT_EQ(transfer.exitCode, 0) << transfer.Output();
            ASSERT_TRUE(WaitUntil([] { return ZEVAGetTransportMode() == kModeStop; }, 10s)) << "the tape went on";
            const uint32_t stoppedAt = ZEVAGetCurrentSample();
            const ARunResult captured = capture.Wait(15s);
            if (captured.timedOut) {
                run.Told("jack_capture did not end after the stop");
                return;
            }
            observer.Signal(SIGTERM);
            const ARunResult observed = observer.Wait(10s);
            session.Finish(run);
            if (!run.Clean()) return;

            // The take's own start time (what Zeva Connect's files carry) says
            // where its first frame was on tape; every frame follows it.
            const ARunResult info = session.Run({ ZEVA_FILEINFO, take });
            const size_t at = info.out.find("Start sample:");
            ASSERT_NE(at, std::string::npos) << info.Output();
            const long long takeAt = std::atoll(info.out.c_str() + at + std::strlen("Start sample:"));
            std::vector<int32_t> samples;
            int channels = 0;
            ASSERT_TRUE(tapepattern::ReadAll(take, &samples, &channels)) << "zeva-transfer's file cannot be read";
            ASSERT_EQ(channels, kTracks);
            ASSERT_GE(takeAt, patternAt) << info.Output();
            ASSERT_GE(samples.size(), size_t(kRate) * kTracks) << "the take is shorter than a second";
            for (size_t f = 0; f < samples.size() / kTracks; ++f)
                for (int t = 0; t < kTracks; ++t)
                    ASSERT_EQ(
                        samples[f * kTracks + size_t(t)] >> 8, tapepattern::Sample(t, takeAt + int64_t(f) - patternAt))
                        << "take frame " << f << " track " << t + 1 << " is not the tape's frame there";
            ExpectFollowsTheTape(file, observed.out, stoppedAt, patternAt, kRate, session.ZevaJackOutput());
        });
    }
}

}  // namespace
