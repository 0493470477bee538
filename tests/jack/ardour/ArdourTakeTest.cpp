// Ardour records a tape track through zeva-jack, with Ardour's transport
// driving the tape machines or chasing a tape started from the card, and
// places the take at its exact tape position; it plays the take back onto
// another tape track, compensating zeva-jack's playback latency, and every
// sample lands on the tape frame of its region plus the one period Ardour
// itself adds on playback.
//
// Everything here is a real program: a virtual card of the test's own with a
// pattern on tape whose every sample names its own place, a named JACK
// server on the dummy back end, zeva-jack (with --control, where Ardour
// drives the machines), and Debian's Ardour 7 headless (ardour7-lua)
// running record-take.lua in a home of its own. The region Ardour lists
// must start at the tape position that its file's first sample names, and
// every later sample must follow it; the machines follow Ardour's locates
// from wherever the tape stood and stop at Ardour's stop, at both of the
// card's rates.
//
// JACK and Ardour run in real time beside everything else on the machine:
// an xrun that JACK, Ardour, zeva-jack or the card told, or a program that
// hung, makes the run prove nothing, and it runs again (a few times at
// most); a misplaced sample without a loss told fails at once.
#include "cardapi/ZevaCardFacts.h"
#include "tests/asio/CardMidi.h"
#include "tests/asio/TapePattern.h"
#include "tests/support/RealTimeCase.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/ZevaTestCard.h"
#include "tools/jack/CardBridge.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#ifndef ZEVA_JACK_PROGRAM
#define ZEVA_JACK_PROGRAM "zeva-jack"
#endif
#ifndef ZEVA_ARDOUR_SCRIPT
#define ZEVA_ARDOUR_SCRIPT "record-take.lua"
#endif

namespace {

using namespace std::chrono_literals;
using zevatest::AProgram;
using zevatest::ARealTimeRun;
using zevatest::ARunOptions;
using zevatest::ATempFolder;

// The pattern lies on all eight tracks of machine 1 from tape time
// 00:00:01.00 for 6 s; JACK frame 0 is tape zero. Ardour locates to
// 00:00:02.00 and records 1.5 s from there on tape_3. In frames at a rate:
constexpr int64_t PatternFrame(int rate)
{
    return rate;
}
constexpr int64_t PatternFrames(int rate)
{
    return 6 * int64_t(rate);
}
constexpr int64_t LocateFrame(int rate)
{
    return 2 * int64_t(rate);
}
constexpr int64_t TakeFrames(int rate)
{
    return 3 * int64_t(rate) / 2;
}
constexpr int kTapeTrack = 2;  // tape_3, 0-based
constexpr int kPlayTrack = 3;  // to_tape_4, 0-based: the track the take is played back onto
// MMC TRACK RECORD READY for track 4 of machine 1 alone.
const std::vector<uint8_t> kPlayTrackReady = { 0xF0, 0x7F, 0x01, 0x06, 0x40, 0x04, 0x4F, 0x02, 0x00, 0x02, 0xF7 };
constexpr float kFullScale = 8388608.0f;

// Ardour's own settings, as a person sets them once in its Preferences:
// the JACK transport is the transport master, and the ports do not resample
// (vari-speed resampling delays what a track records against its region).
constexpr const char* kArdourConfig = R"(<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="port-resampler-quality" value="0"/>
  </Config>
  <TransportMasters current="JACK Transport">
    <TransportMaster type="Engine" name="JACK Transport" removeable="0"/>
  </TransportMasters>
</Ardour>
)";

bool Contains(const std::string& text, const std::string& word)
{
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return lower.find(word) != std::string::npos;
}

// What zeva-jack told of its losses: each resync as it happened (a
// transport it found off the tape and located again is not in its closing
// count), and the closing count of the cycles it lost, its resyncs and the
// JACK xruns it saw. Without that count (it did not end as asked) the run
// proves nothing.
void CountBridgeLosses(const std::string& output, ARealTimeRun& run)
{
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("zeva-jack: resync", 0) == 0) run.Told(line);
    constexpr const char* kCount = "zeva-jack: at the end: %llu cycle(s) lost, %llu resync(s), %llu JACK xrun(s)";
    unsigned long long lost = 0, resyncs = 0, xruns = 0;
    const size_t at = output.rfind("zeva-jack: at the end:");
    if (at == std::string::npos || std::sscanf(output.c_str() + at, kCount, &lost, &resyncs, &xruns) != 3)
        run.Told("zeva-jack ended without its count of losses");
    else
        run.CountLost(lost + resyncs + xruns, "zeva-jack's lost cycles, resyncs and JACK xruns");
}

// A program of the run that is asked to end at the end of the run (a JACK
// server, a JACK client), then killed if it does not end in time. What it
// wrote is kept for the run's messages.
struct AService {
    AProgram program;
    zevatest::ARunResult ended;

    ~AService() { Stop(); }
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& environment)
    {
        ARunOptions options;
        options.environment = environment;
        options.mergeOutput = true;
        options.deadline = 5min;  // stopped long before; the run's own waits have their limits
        return program.Start(argv, options);
    }
    const zevatest::ARunResult& Stop()
    {
        if (program.Pid() > 0 && ended.exitCode == -1 && ended.signal == 0 && !ended.timedOut) {
            if (program.Running()) program.Signal(SIGTERM);
            ended = program.Wait(10s);
        }
        return ended;
    }
    std::string Output() const { return program.Pid() > 0 ? program.OutputSoFar() : std::string(); }
};

// The environment every JACK program of the run gets: the run's own server
// by name, never a server started on the side (Ardour would start one on
// the machine's sound card when it finds none), no device reservation
// through a session bus.
std::vector<std::string> JackEnvironment(const std::string& server)
{
    return { "JACK_DEFAULT_SERVER=" + server, "JACK_NO_START_SERVER=1", "JACK_NO_AUDIO_RESERVATION=1" };
}

// The full name of the port whose short name is `port` (zeva-jack chooses
// its client name), or empty.
std::string FindPort(const std::vector<std::string>& environment, const std::string& port)
{
    const zevatest::ARunResult listed = zevatest::RunProgram({ "jack_lsp" }, { environment, false, "", "", 10s });
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);)
        if (line.size() > port.size()
            && line.compare(line.size() - port.size() - 1, std::string::npos, ":" + port) == 0)
            return line;
    return {};
}

// The playback latency JACK states for `port` (`jack_lsp -l`), or -1.
int64_t PlaybackLatency(const std::vector<std::string>& environment, const std::string& port)
{
    const zevatest::ARunResult listed
        = zevatest::RunProgram({ "jack_lsp", "-l", port }, { environment, false, "", "", 10s });
    const size_t at = listed.out.find("port playback latency = [ ");
    long long min = -1, max = -1;
    if (port.empty() || at == std::string::npos
        || std::sscanf(listed.out.c_str() + at, "port playback latency = [ %lld %lld ]", &min, &max) != 2 || min != max)
        return -1;
    return max;
}

struct ARegion {
    int64_t position = -1, start = -1, length = -1;
    std::string path;
};

// The lines record-take.lua prints: "xruns N", "region POSITION START
// LENGTH PATH" (the regions that hold audio) and "latency PLAYBACK CAPTURE"
// (the output latency the track counts, after a playback).
void ReadScriptOutput(const std::string& out, int64_t* xruns, std::vector<ARegion>* regions, int64_t* counted)
{
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "xruns") {
            words >> *xruns;
        } else if (word == "latency") {
            words >> *counted;
        } else if (word == "region") {
            ARegion region;
            words >> region.position >> region.start >> region.length;
            std::getline(words >> std::ws, region.path);
            // At the stop Ardour sometimes adds an empty region after the
            // take (a capture pass of no samples, at the take's end); it
            // places no audio anywhere.
            if (region.length != 0) regions->push_back(region);
        }
    }
}

// Checks that the region's audio is the tape from the region's position on:
// the first sample names that position, and each later one the next.
void ExpectTakeAtItsTapePosition(const ARegion& region, int rate)
{
    SF_INFO info {};
    SNDFILE* file = sf_open(region.path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << region.path << ": " << sf_strerror(nullptr);
    ASSERT_EQ(info.channels, 1) << region.path;
    EXPECT_EQ(info.samplerate, rate) << region.path;
    std::vector<float> samples(size_t(info.frames));
    const sf_count_t read = sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    ASSERT_EQ(read, info.frames) << region.path;
    ASSERT_GE(region.start, 0);
    ASSERT_LE(region.start + region.length, info.frames) << region.path;
    ASSERT_GE(region.length, TakeFrames(rate)) << "the take is shorter than the roll";

    int64_t wrong = 0;
    std::string first;
    for (int64_t k = 0; k < region.length; ++k) {
        const float value = samples[size_t(region.start + k)] * kFullScale;
        const int32_t sample = int32_t(value);
        int track = -1;
        int64_t index = -1;
        const bool named = float(sample) == value && tapepattern::Decode(sample, &track, &index);
        const int64_t tape = PatternFrame(rate) + index;
        if (named && track == kTapeTrack && tape == region.position + k) continue;
        if (wrong++ == 0) {
            std::ostringstream what;
            what << "region sample " << k << " (frame " << region.position + k << ") holds ";
            if (named)
                what << "track " << track + 1 << "'s tape at frame " << tape;
            else
                what << std::fixed << value << " (no pattern sample)";
            first = what.str();
        }
    }
    EXPECT_EQ(wrong, 0) << "of " << region.length << " samples of the region at frame " << region.position
                        << "; the first: " << first;
}

// The card's transport and tape position (`zevacard status --json`), or
// false when the status could not be read.
bool CardStands(const zevatest::ATestCard& card, int* transport, int64_t* position)
{
    std::string status;
    if (card.Run({ "status", "--json" }, &status) != 0) return false;
    const nlohmann::json state = nlohmann::json::parse(status, nullptr, false);
    if (!state.is_object() || !state.contains("transport") || !state.contains("position")) return false;
    *transport = state["transport"].get<int>();
    *position = state["position"].get<int64_t>();
    return true;
}

// Who rolls the take (record-take.lua's modes).
enum class ATakeMode {
    Roll,   // Ardour locates and rolls, zeva-jack --control winds and plays the machines
    Chase,  // the card's tape is started by `zevacard play`; zeva-jack follows, Ardour chases
    Play,   // as Roll, then Ardour plays the take back onto to_tape_4 while the card records it
};

// The card's rate (the JACK server's and the session's), and where the
// tape stands when Ardour opens its session. A new session puts Ardour's
// playhead at frame 0, and that is a locate the machines follow too: from
// tape zero they have nowhere to go, from further on they rewind before
// they wind to the take.
struct ATakeCase {
    const char* name;
    int rate;
    const char* tapeTime;  // zevacard locate's tape time, before zeva-jack starts
    int seconds;           // the same in whole seconds
    ATakeMode mode = ATakeMode::Roll;
    int period = 256;  // the JACK server's
};

void PrintTo(const ATakeCase& take, std::ostream* os)
{
    *os << take.rate << " Hz, tape at " << take.tapeTime;
}

// Checks that what Ardour played of the take reached track 4 of the tape
// at the region's frames: the tape frame region.position + k holds the
// region's sample k, which is track 3's pattern sample of that frame.
void ExpectPlaybackAtTheRegion(
    const zevatest::ATestCard& card, const ATempFolder& folder, const ARegion& region, int rate, int64_t late)
{
    const std::string file = folder.Path("played.wav");
    std::string dumped;
    ASSERT_EQ(card.Run({ "dump", file, "--machine", "1", "--tracks", std::to_string(kPlayTrack + 1), "--sample",
                           std::to_string(region.position + late + int64_t(kTapeZeroSample)), "--frames",
                           std::to_string(region.length) },
                  &dumped),
        0)
        << dumped;
    std::vector<int32_t> samples;
    int channels = 0;
    ASSERT_TRUE(tapepattern::ReadAll(file, &samples, &channels));
    ASSERT_EQ(channels, 1);
    ASSERT_EQ(int64_t(samples.size()), region.length);
    int64_t wrong = 0;
    std::string first, landed;
    for (int64_t k = 0; k < region.length; ++k) {
        const int64_t frame = region.position + k;
        const int32_t sample = samples[size_t(k)] >> 8;  // on tape at frame + late
        int track = -1;
        int64_t index = -1;
        const bool named = tapepattern::Decode(sample, &track, &index);
        if (named && track == kTapeTrack && PatternFrame(rate) + index == frame) continue;
        if (wrong++ == 0) first = "tape frame " + std::to_string(frame + late) + " holds " + std::to_string(sample);
        if (named && track == kTapeTrack && landed.empty())
            landed = "; tape frame " + std::to_string(frame + late) + " holds the region's sample of frame "
                + std::to_string(PatternFrame(rate) + index) + ": it landed "
                + std::to_string(frame + late - PatternFrame(rate) - index) + " frames late";
    }
    EXPECT_EQ(wrong, 0) << "of the " << region.length << " frames of the region at frame " << region.position
                        << " played onto track " << kPlayTrack + 1 << " " << late
                        << " frames late; the first: " << first << landed;
}

void RecordOneTake(ARealTimeRun& run, const ATakeCase& take)
{
    ATempFolder folder("zeva-ardour");
    zevatest::ACardOptions options;
    options.threaded = true;
    const int rate = take.rate;
    options.rate = rate;
    zevatest::ATestCard card(options);
    std::string why;
    ASSERT_TRUE(card.Start(&why)) << why;

    const std::string pattern = folder.Path("pattern.wav");
    ASSERT_TRUE(tapepattern::WriteWav(pattern, rate, 8, PatternFrames(rate)));
    std::string loaded;
    ASSERT_EQ(card.Run({ "load", pattern, "--machine", "1", "--track", "1", "--at", "00:00:01.00" }, &loaded), 0)
        << loaded;
    ASSERT_EQ(card.Run({ "locate", take.tapeTime }, &loaded), 0) << loaded;
    int transport = 0;
    int64_t position = 0;
    ASSERT_TRUE(zevatest::WaitUntil(
        [&] {
            return CardStands(card, &transport, &position) && transport == kModeStop
                && position == int64_t(kTapeZeroSample) + take.seconds * rate;
        },
        10s, 20ms))
        << "the tape did not stand at " << take.tapeTime << " (transport " << transport << ", position " << position
        << ")";

    const std::string server = "zeva-ardour-" + std::to_string(getpid()) + "-" + std::to_string(run.Number());
    const std::vector<std::string> jack = JackEnvironment(server);
    AService jackd, bridge;
    // A client that answers the server late on a busy machine (Ardour
    // starting up) is shut out after the client time-out: 5 s, not 0.5 s.
    ASSERT_TRUE(jackd.Start({ "jackd", "-n", server, "-t", "5000", "-d", "dummy", "-r", std::to_string(rate), "-p",
                                std::to_string(take.period) },
        jack));
    const zevatest::ARunResult up
        = zevatest::RunProgram({ "jack_wait", "-s", server, "-w", "-t", "10" }, { jack, true, "", "", 15s });
    if (up.exitCode != 0) {
        // A server that does not come up on a busy machine is no fault of ours.
        run.Told("the JACK server did not start within 10 s: " + up.Output() + jackd.Output());
        return;
    }

    const bool control = take.mode != ATakeMode::Chase;
    std::vector<std::string> bridgeCommand = { ZEVA_JACK_PROGRAM };
    if (control) bridgeCommand.push_back("--control");
    ASSERT_TRUE(bridge.Start(bridgeCommand, jack));
    std::string port;
    const bool listed = zevatest::WaitUntil(
        [&] {
            port = FindPort(jack, "tape_3");
            return !port.empty() || !bridge.program.Running();
        },
        15s, 100ms);
    ASSERT_TRUE(listed && !port.empty()) << "zeva-jack shows no port tape_3: " << bridge.Output();

    // Ardour in a home of its own, with its settings prepared there.
    const std::string home = folder.Path("home");
    std::filesystem::create_directories(home + "/.config/ardour7");
    std::ofstream(home + "/.config/ardour7/config") << kArdourConfig;
    std::vector<std::string> environment = jack;
    for (const std::string& variable : { "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
             "XDG_DATA_HOME=" + home + "/.local/share", "XDG_CACHE_HOME=" + home + "/.cache" })
        environment.push_back(variable);
    const char* mode = take.mode == ATakeMode::Roll ? "roll" : take.mode == ATakeMode::Chase ? "chase" : "play";
    std::vector<std::string> script = { "ardour7-lua", ZEVA_ARDOUR_SCRIPT, mode, folder.Path("session"), port,
        std::to_string(rate), std::to_string(LocateFrame(rate)), std::to_string(TakeFrames(rate)) };
    if (take.mode == ATakeMode::Play) {
        const std::string playPort = FindPort(jack, "to_tape_" + std::to_string(kPlayTrack + 1));
        ASSERT_FALSE(playPort.empty()) << "zeva-jack shows no port to_tape_" << kPlayTrack + 1;
        script.push_back(playPort);
        ASSERT_TRUE(SendToMachines(kPlayTrackReady, &why)) << why;
    }
    AProgram lua;
    ARunOptions luaOptions;
    luaOptions.environment = environment;
    luaOptions.mergeOutput = true;
    luaOptions.workingDir = folder.Path();
    luaOptions.deadline = 60s;
    ASSERT_TRUE(lua.Start(script, luaOptions));
    // Waits for a line of the script; false when it ended or hung first.
    auto scriptSaid = [&](const std::string& line) {
        return zevatest::WaitUntil(
                   [&] { return lua.OutputSoFar().find(line + "\n") != std::string::npos || !lua.Running(); }, 50s,
                   20ms)
            && lua.OutputSoFar().find(line + "\n") != std::string::npos;
    };
    if (take.mode == ATakeMode::Chase && scriptSaid("armed")) {
        // The tape starts from the card, before the take's frame: the
        // transport chases it, and Ardour records from where it caught up.
        std::string started;
        ASSERT_EQ(card.Run({ "locate", "00:00:01.50" }, &started), 0) << started;
        ASSERT_TRUE(zevatest::WaitUntil(
            [&] {
                return CardStands(card, &transport, &position) && transport == kModeStop
                    && position == int64_t(kTapeZeroSample) + 3 * rate / 2;
            },
            10s, 20ms))
            << "the tape did not stand at 00:00:01.50";
        ASSERT_EQ(card.Run({ "play" }, &started), 0) << started;
    }
    bool punchedLate = false;
    int64_t ardourPortLatency = -1;
    if (take.mode == ATakeMode::Play && scriptSaid("playing")) {
        // Ardour rolls a second before the take: the card records what
        // reaches track 4 from here on.
        std::string punched;
        ASSERT_EQ(card.Run({ "transport", "record" }, &punched), 0) << punched;
        ardourPortLatency = PlaybackLatency(jack, FindPort(jack, "tape/audio_out 1"));
        punchedLate = !CardStands(card, &transport, &position)
            || position >= int64_t(kTapeZeroSample) + LocateFrame(rate) - rate / 10;
    }
    const zevatest::ARunResult ardour = lua.Wait();
    if (take.mode == ATakeMode::Chase) {
        std::string stopped;
        card.Run({ "transport", "stop" }, &stopped);
    }

    // Ardour's stop stops the machines.
    const bool stopped = zevatest::WaitUntil(
        [&] { return CardStands(card, &transport, &position) && transport == kModeStop; }, 10s, 20ms);
    const std::string bridgeSaid = bridge.Stop().Output();
    const std::string jackdSaid = jackd.Stop().Output();
    if (ardour.timedOut) run.Told("ardour7-lua did not end within 60 s");
    if (punchedLate) run.Told("the card started recording only as the take began to play (a slow machine)");
    if (Contains(jackdSaid, "xrun")) run.Told("the JACK server told xruns");
    if (ardour.out.find("JACK HALTED") != std::string::npos) run.Told("the JACK server shut Ardour out");
    CountBridgeLosses(bridgeSaid, run);
    run.CountCardLost(card);
    int64_t xruns = 0;
    std::vector<ARegion> regions;
    int64_t counted = -1;
    ReadScriptOutput(ardour.out, &xruns, &regions, &counted);
    run.CountLost(uint64_t(xruns), "Ardour's xruns");
    if (!run.Clean()) return;

    const std::string said
        = "\nardour7-lua:\n" + ardour.Output() + "\nzeva-jack:\n" + bridgeSaid + "\njackd:\n" + jackdSaid;
    ASSERT_EQ(ardour.exitCode, 0) << said;
    ASSERT_EQ(regions.size(), 1u) << said;
    ExpectTakeAtItsTapePosition(regions[0], rate);
    EXPECT_TRUE(stopped) << "the machines did not stop with Ardour (transport " << transport << ")";
    if (take.mode == ATakeMode::Play) {
        // zeva-jack's playback latency reaches Ardour: JACK states it for
        // Ardour's own output port too.
        long long reported = -1;
        const size_t at = bridgeSaid.find("playback reaches the tape ");
        ASSERT_NE(at, std::string::npos) << said;
        ASSERT_EQ(std::sscanf(bridgeSaid.c_str() + at, "playback reaches the tape %lld", &reported), 1) << said;
        EXPECT_EQ(reported, (zevajack::kInputPulses + zevajack::kOutputPulses) * take.period);
        EXPECT_EQ(ardourPortLatency, reported) << "Ardour's output port does not carry zeva-jack's playback latency";
        // Ardour counts it for its track (its output latency) and plays
        // that much ahead; following the JACK transport it still plays a
        // region one period after the transport frame it belongs to, at
        // every period: Ardour's own offset, not the card's. The tape holds
        // the take that much later, exactly.
        EXPECT_EQ(counted, reported) << "Ardour does not compensate zeva-jack's playback latency" << said;
        ExpectPlaybackAtTheRegion(card, folder, regions[0], rate, take.period);
    }
}

class ArdourOnZevaJack : public testing::TestWithParam<ATakeCase> { };

TEST_P(ArdourOnZevaJack, RecordsATakeAtItsTapePositionDrivingTheMachines)
{
    zevatest::RunRealTimeCase([&](ARealTimeRun& run) { RecordOneTake(run, GetParam()); });
}

INSTANTIATE_TEST_SUITE_P(TapeStanding, ArdourOnZevaJack,
    testing::Values(ATakeCase { "TapeAtZero", 48000, "00:00:00.00", 0 },
        ATakeCase { "TapePastTheTake", 48000, "00:00:06.00", 6 }, ATakeCase { "At44100", 44100, "00:00:06.00", 6 },
        ATakeCase { "TapeStartedByTheCard", 48000, "00:00:00.00", 0, ATakeMode::Chase },
        ATakeCase { "TapeStartedByTheCardAt44100", 44100, "00:00:00.00", 0, ATakeMode::Chase },
        ATakeCase { "PlayedBackOntoTape", 48000, "00:00:00.00", 0, ATakeMode::Play },
        ATakeCase { "PlayedBackAt512Frames", 48000, "00:00:00.00", 0, ATakeMode::Play, 512 }),
    [](const testing::TestParamInfo<ATakeCase>& info) { return std::string(info.param.name); });

}  // namespace
