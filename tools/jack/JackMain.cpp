// zeva-jack: the card as a JACK client. Eight capture ports carry the tape
// tracks as the card's inputs deliver them, eight playback ports what its
// outputs send to the tape; the JACK transport carries the tape's position
// (zeva-jack is its timebase master), and with --control the transport's
// requests wind, play and stop the machines. The card runs on the graph's
// clock (CardBridge.h).
#include <jack/jack.h>
#include <jack/transport.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cardapi/ZevaCardFacts.h"
#include "tools/common/CommandLine.h"
#include "tools/jack/CardBridge.h"
#include "tools/jack/TransportFollower.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;

const char kUsage[] = "Usage: zeva-jack [--server NAME] [--name CLIENT] [--control]\n"
                      "\n"
                      "Makes the card a JACK client: capture ports tape_1 ... tape_8 carry the tape\n"
                      "tracks as the card's inputs deliver them, playback ports to_tape_1 ...\n"
                      "to_tape_8 what the card's outputs send to the tape (32-bit float, the 24-bit\n"
                      "sample / 8388608). The card runs on the JACK graph's clock while zeva-jack\n"
                      "runs. While the tape rolls, the JACK transport rolls with it: the frame of\n"
                      "every cycle is the tape position of its first captured frame, counted from\n"
                      "tape zero (00:00:00.00 is frame 0). A tape started from the card is chased:\n"
                      "the transport waits a quarter of a second ahead of it (longer, and said,\n"
                      "when a client was not ready in time) and rolls when the tape gets there.\n"
                      "\n"
                      "Options:\n"
                      "  --server NAME   the JACK server to join (default: $JACK_DEFAULT_SERVER, or\n"
                      "                  the default server)\n"
                      "  --name CLIENT   the JACK client name (default: zeva)\n"
                      "  --control       the JACK transport drives the machines: a locate winds\n"
                      "                  them, start plays (the transport waits until the machines\n"
                      "                  are there), stop stops; without it zeva-jack only follows\n"
                      "                  the tape\n"
                      "  --help          show this text\n"
                      "  --version       show the program's version\n"
                      "\n"
                      "The JACK server must run at the card's rate, with a period of at most 512\n"
                      "frames. Lost cycles and resyncs are told on standard error with the tape\n"
                      "time. Exit status: 0 when stopped (SIGINT, SIGTERM), 1 when the card or the\n"
                      "JACK server refused or went away, 2 for a usage error.\n";

std::atomic<bool> gStop { false };

void OnSignal(int)
{
    gStop.store(true);
}

struct AJackClient {
    jack_client_t* client = nullptr;
    jack_port_t* capture[zevajack::kChannels] = {};
    jack_port_t* playback[zevajack::kChannels] = {};
    zevajack::ACardBridge* bridge = nullptr;
    zevajack::ATransportFollower* follower = nullptr;
    std::atomic<bool> shutDown { false };
    std::atomic<uint32_t> xruns { 0 };
};

int OnProcess(jack_nframes_t frames, void* argument)
{
    auto* self = static_cast<AJackClient*>(argument);
    float* inputs[zevajack::kChannels];
    const float* outputs[zevajack::kChannels];
    for (int c = 0; c < zevajack::kChannels; ++c) {
        inputs[c] = static_cast<float*>(jack_port_get_buffer(self->capture[c], frames));
        outputs[c] = static_cast<const float*>(jack_port_get_buffer(self->playback[c], frames));
    }
    const zevajack::ACycleTape tape = self->bridge->Cycle(inputs, outputs, frames);
    jack_position_t position;
    const jack_transport_state_t state = jack_transport_query(self->client, &position);
    self->follower->Process(tape, frames, state, position.frame);
    return 0;
}

int OnSync(jack_transport_state_t state, jack_position_t* position, void* argument)
{
    auto* self = static_cast<AJackClient*>(argument);
    return self->follower->Sync(state, position->frame) ? 1 : 0;
}

void OnTimebase(jack_transport_state_t, jack_nframes_t, jack_position_t* position, int, void* argument)
{
    // No tempo on tape: bars and beats of 4/4 at 120 beats a minute from
    // tape zero, so a host that shows them has a grid that starts there.
    auto* self = static_cast<AJackClient*>(argument);
    const double rate = position->frame_rate != 0 ? position->frame_rate : self->bridge->SampleRate();
    constexpr double kBeatsPerMinute = 120.0;
    constexpr int kBeatsPerBar = 4;
    constexpr double kTicksPerBeat = 1920.0;
    const double beats = double(position->frame) / (rate * 60.0 / kBeatsPerMinute);
    const int64_t wholeBeats = int64_t(beats);
    position->valid = JackPositionBBT;
    position->bar = int32_t(wholeBeats / kBeatsPerBar) + 1;
    position->beat = int32_t(wholeBeats % kBeatsPerBar) + 1;
    position->tick = int32_t((beats - double(wholeBeats)) * kTicksPerBeat);
    position->bar_start_tick = double(position->bar - 1) * kBeatsPerBar * kTicksPerBeat;
    position->beats_per_bar = kBeatsPerBar;
    position->beat_type = 4;
    position->ticks_per_beat = kTicksPerBeat;
    position->beats_per_minute = kBeatsPerMinute;
}

void OnLatency(jack_latency_callback_mode_t mode, void* argument)
{
    // Against the transport's frames: a captured frame is the tape at the
    // cycle's frame plus its index, so capture adds nothing; a played frame
    // reaches the tape the pipeline's round trip later.
    auto* self = static_cast<AJackClient*>(argument);
    const jack_nframes_t period = jack_get_buffer_size(self->client);
    jack_latency_range_t range;
    if (mode == JackCaptureLatency) {
        range.min = range.max = 0;
        for (jack_port_t* port : self->capture) jack_port_set_latency_range(port, JackCaptureLatency, &range);
    } else {
        range.min = range.max = (zevajack::kInputPulses + zevajack::kOutputPulses) * period;
        for (jack_port_t* port : self->playback) jack_port_set_latency_range(port, JackPlaybackLatency, &range);
    }
}

int OnXrun(void* argument)
{
    static_cast<AJackClient*>(argument)->xruns.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

void OnShutdown(void* argument)
{
    static_cast<AJackClient*>(argument)->shutDown.store(true);
}

void Sleep(long milliseconds)
{
    const timespec pause { 0, milliseconds * 1'000'000 };
    nanosleep(&pause, nullptr);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string server;
    std::string name = "zeva";
    bool control = false;
    AToolCommandLine line("zeva-jack", kUsage);
    line.Value(
        "--server", [&](const std::string& v) { server = v; }, "--server takes the JACK server's name");
    line.Value(
        "--name",
        [&](const std::string& v) {
            if (v.empty() || v.size() > 32) throw AUsageError { "--name takes a client name of 1 to 32 characters" };
            name = v;
        },
        "--name takes a JACK client name");
    line.Flag("--control", control);
    if (int status = line.Parse(argc, argv); status >= 0) return status;

    zevajack::ACardBridge bridge;
    std::string error;
    if (!bridge.Open(&error)) {
        std::fprintf(stderr, "zeva-jack: %s\n", error.c_str());
        return kExitFailed;
    }

    jack_status_t status {};
    const int options = JackNoStartServer | (server.empty() ? 0 : JackServerName);
    jack_client_t* client = server.empty()
        ? jack_client_open(name.c_str(), jack_options_t(options), &status)
        : jack_client_open(name.c_str(), jack_options_t(options), &status, server.c_str());
    if (client == nullptr) {
        std::fprintf(stderr,
            "zeva-jack: no JACK server answers%s%s (status 0x%x): start one, e.g. `jackd -d dummy -r %u`.\n",
            server.empty() ? "" : " as ", server.c_str(), unsigned(status), bridge.SampleRate());
        return kExitFailed;
    }
    const jack_nframes_t jackRate = jack_get_sample_rate(client);
    if (jackRate != bridge.SampleRate()) {
        std::fprintf(stderr,
            "zeva-jack: the JACK server runs at %u Hz and the card at %u Hz; the card's samples are never "
            "resampled: start the server at %u Hz (jackd -r %u) or the card at %u Hz.\n",
            jackRate, bridge.SampleRate(), bridge.SampleRate(), bridge.SampleRate(), jackRate);
        jack_client_close(client);
        return kExitFailed;
    }
    const jack_nframes_t period = jack_get_buffer_size(client);
    if (period > zevajack::kMaxPeriod) {
        std::fprintf(stderr,
            "zeva-jack: the JACK period is %u frames; the card's buffer holds the pipeline for at most %u: "
            "start the server with -p 512 or less.\n",
            period, zevajack::kMaxPeriod);
        jack_client_close(client);
        return kExitFailed;
    }

    zevajack::ATransportFollower follower(client, bridge.SampleRate(), control);
    AJackClient self;
    self.client = client;
    self.bridge = &bridge;
    self.follower = &follower;
    for (int c = 0; c < zevajack::kChannels; ++c) {
        const std::string in = "tape_" + std::to_string(c + 1);
        const std::string out = "to_tape_" + std::to_string(c + 1);
        self.capture[c] = jack_port_register(
            client, in.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput | JackPortIsPhysical | JackPortIsTerminal, 0);
        self.playback[c] = jack_port_register(
            client, out.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput | JackPortIsPhysical | JackPortIsTerminal, 0);
        if (self.capture[c] == nullptr || self.playback[c] == nullptr) {
            std::fprintf(stderr, "zeva-jack: the JACK server refused the port %s.\n", in.c_str());
            jack_client_close(client);
            return kExitFailed;
        }
    }
    jack_set_process_callback(client, OnProcess, &self);
    jack_set_sync_callback(client, OnSync, &self);
    jack_set_sync_timeout(
        client, control ? zevajack::kControlSyncTimeoutMicroseconds : zevajack::kChaseSyncTimeoutMicroseconds);
    jack_set_latency_callback(client, OnLatency, &self);
    jack_set_xrun_callback(client, OnXrun, &self);
    jack_on_shutdown(client, OnShutdown, &self);
    if (jack_activate(client) != 0) {
        std::fprintf(stderr, "zeva-jack: the JACK server did not take the client.\n");
        jack_client_close(client);
        return kExitFailed;
    }
    if (jack_set_timebase_callback(client, 0, OnTimebase, &self) != 0)
        std::fprintf(stderr,
            "zeva-jack: another client is the JACK timebase master; the transport frames still follow the tape.\n");

    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    std::fprintf(stderr,
        "zeva-jack: %s on JACK at %u Hz, %u frames a period; playback reaches the tape %u frames later%s.\n",
        jack_get_client_name(client), jackRate, period, (zevajack::kInputPulses + zevajack::kOutputPulses) * period,
        control ? "; the transport drives the machines" : "");

    int exitStatus = kExitOk;
    uint32_t xrunsTold = 0;
    while (!gStop.load()) {
        Sleep(5);
        follower.Serve(bridge.Link());
        bridge.KeepWalking();
        const uint32_t xruns = self.xruns.load(std::memory_order_relaxed);
        if (xruns != xrunsTold) {
            // The card steps only on zeva-jack's cycles; a cycle JACK ran
            // without it shows as the transport off the tape (a resync).
            std::fprintf(
                stderr, "zeva-jack: JACK xrun near tape %s\n", follower.TapeTime(follower.LastTapePosition()).c_str());
            xrunsTold = xruns;
        }
        if (self.shutDown.load()) {
            std::fprintf(stderr, "zeva-jack: the JACK server went away.\n");
            exitStatus = kExitFailed;
            break;
        }
        if (!bridge.CardAlive()) {
            std::fprintf(stderr, "zeva-jack: the card stopped.\n");
            exitStatus = kExitFailed;
            break;
        }
    }
    if (!self.shutDown.load()) {
        jack_deactivate(client);
        jack_client_close(client);
    }
    follower.Serve(bridge.Link());
    bridge.Close();
    std::fprintf(stderr,
        "zeva-jack: at the end: %" PRIu64 " cycle(s) lost, %" PRIu64 " resync(s), %u JACK xrun(s), %" PRIu64
        " period change(s).\n",
        bridge.LostPulses(), bridge.Resyncs() + follower.Relocations(), self.xruns.load(), bridge.PeriodChanges());
    return exitStatus;
}
