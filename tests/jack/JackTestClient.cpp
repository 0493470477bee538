// A small JACK client for the tests of zeva-jack, standing for a host.
//
//   jack-test-client observe SECONDS
//       prints a line "STATE FRAME" for the first cycle and each cycle whose
//       transport state changed or whose rolling frame did not move by one
//       period, then "end" after SECONDS.
//   jack-test-client play SECONDS PORT...
//       as a host that compensates the playback latency the ports report:
//       while the transport rolls, the sample meant for transport frame f
//       (tests/asio/TapePattern.h: track = the port's place, index = f) is
//       played that latency early; silence while it stands. Prints
//       "latency L" and "played FIRST LAST" (the frames meant) at the end.
//   jack-test-client play-raw SECONDS PORT...
//       the same without compensating: the sample meant for frame f is
//       played at transport frame f (the benchmark measures the latency);
//       it also makes all eight tracks of the transfer machine ready to
//       record, through the card's MIDI Out as Zeva Connect does, and keeps
//       them so while it runs.
//   jack-test-client idle SECONDS
//       a client whose cycle does nothing (the benchmark's baseline).
//   jack-test-client observe-slow SECONDS CYCLES
//       as observe, and a slow-sync client (as a DAW that fills its buffers
//       at a new frame): ready only at the CYCLES-th cycle that asks it
//       about the same starting frame.
//
// Ends after SECONDS or at SIGTERM/SIGINT, whichever comes first.
// Exit status 0, 1 when the server did not take the client, 2 for a usage error.
#include <jack/jack.h>
#include <jack/transport.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/asio/CardMidi.h"
#include "tests/asio/TapePattern.h"

namespace {

constexpr float kScale = 8388608.0f;
constexpr int kMaxLines = 4096;

struct ALine {
    int state;
    uint32_t frame;
};

struct AClient {
    jack_client_t* client = nullptr;
    bool play = false;
    bool compensate = true;
    bool idle = false;
    std::vector<jack_port_t*> ports;
    // Process thread writes, main thread reads after deactivation.
    ALine lines[kMaxLines] {};
    std::atomic<int> count { 0 };
    int lastState = -1;
    uint32_t lastFrame = 0;
    std::atomic<uint32_t> latency { 0 };  // main thread sets it once the ports are connected
    int64_t firstPlayed = -1;
    int64_t lastPlayed = -1;
    // observe-slow: process thread only.
    int slowCycles = 0;
    int syncCalls = 0;
    uint32_t syncFrame = UINT32_MAX;
};

std::atomic<bool> gEnd { false };

void OnSignal(int)
{
    gEnd.store(true);
}

int Process(jack_nframes_t frames, void* argument)
{
    auto* self = static_cast<AClient*>(argument);
    if (self->idle) return 0;
    jack_position_t position;
    const jack_transport_state_t state = jack_transport_query(self->client, &position);
    const bool moved = state == JackTransportRolling && self->lastState == JackTransportRolling
        && position.frame != self->lastFrame + frames;
    if ((int(state) != self->lastState || moved) && self->count.load() < kMaxLines) {
        self->lines[self->count.load()] = ALine { int(state), position.frame };
        self->count.fetch_add(1);
    }
    self->lastState = int(state);
    self->lastFrame = position.frame;
    if (!self->play) return 0;
    const uint32_t latency = self->latency.load(std::memory_order_relaxed);
    for (size_t p = 0; p < self->ports.size(); ++p) {
        auto* out = static_cast<float*>(jack_port_get_buffer(self->ports[p], frames));
        for (jack_nframes_t i = 0; i < frames; ++i) {
            if (state != JackTransportRolling) {
                out[i] = 0;
                continue;
            }
            const int64_t meant = int64_t(position.frame) + i + latency;
            out[i] = float(tapepattern::Sample(int(p), meant)) / kScale;
        }
    }
    if (state == JackTransportRolling) {
        if (self->firstPlayed < 0) self->firstPlayed = int64_t(position.frame) + latency;
        self->lastPlayed = int64_t(position.frame) + frames - 1 + latency;
    }
    return 0;
}

int Sync(jack_transport_state_t state, jack_position_t* position, void* argument)
{
    auto* self = static_cast<AClient*>(argument);
    if (state != JackTransportStarting) return 1;
    if (position->frame != self->syncFrame) {
        self->syncFrame = position->frame;
        self->syncCalls = 0;
    }
    return ++self->syncCalls >= self->slowCycles ? 1 : 0;
}

const char* StateName(int state)
{
    switch (state) {
    case JackTransportStopped:
        return "stopped";
    case JackTransportRolling:
        return "rolling";
    case JackTransportStarting:
        return "starting";
    default:
        return "other";
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc >= 3 ? argv[1] : "";
    if ((mode != "observe" && mode != "play" && mode != "play-raw" && mode != "idle" && mode != "observe-slow")
        || (mode == "observe-slow" && (argc < 4 || std::atoi(argv[3]) < 1))) {
        std::fprintf(stderr,
            "usage: jack-test-client observe|idle SECONDS | observe-slow SECONDS CYCLES | play|play-raw SECONDS "
            "PORT...\n");
        return 2;
    }
    AClient self;
    self.play = mode == "play" || mode == "play-raw";
    self.compensate = mode == "play";
    self.idle = mode == "idle";
    const double seconds = std::atof(argv[2]);
    if (mode == "play-raw") {
        std::string error;
        if (!SendToMachines(kAllTracksReady, &error)) {
            std::fprintf(stderr, "jack-test-client: %s\n", error.c_str());
            return 1;
        }
    }
    jack_status_t status {};
    self.client = jack_client_open(("test-" + mode).c_str(), JackNoStartServer, &status);
    if (self.client == nullptr) {
        std::fprintf(stderr, "jack-test-client: no server (0x%x)\n", unsigned(status));
        return 1;
    }
    if (self.play) {
        for (int i = 3; i < argc; ++i) {
            const std::string name = "out_" + std::to_string(i - 2);
            self.ports.push_back(
                jack_port_register(self.client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
        }
    }
    jack_set_process_callback(self.client, Process, &self);
    if (mode == "observe-slow") {
        self.slowCycles = std::atoi(argv[3]);
        jack_set_sync_callback(self.client, Sync, &self);
    }
    if (jack_activate(self.client) != 0) return 1;
    for (int i = 3; self.play && i < argc; ++i) {
        if (jack_connect(self.client, jack_port_name(self.ports[size_t(i - 3)]), argv[i]) != 0) {
            std::fprintf(stderr, "jack-test-client: cannot connect %s\n", argv[i]);
            return 1;
        }
    }
    for (int i = 3; self.play && i < argc; ++i) {
        jack_latency_range_t range {};
        jack_port_get_latency_range(jack_port_by_name(self.client, argv[i]), JackPlaybackLatency, &range);
        if (self.compensate && range.max > self.latency.load()) self.latency.store(range.max);
    }
    signal(SIGTERM, OnSignal);
    signal(SIGINT, OnSignal);
    std::printf("ready\n");
    std::fflush(stdout);
    for (double waited = 0; waited < seconds && !gEnd.load(); waited += 0.01) {
        const timespec pause { 0, 10'000'000 };
        nanosleep(&pause, nullptr);
    }
    jack_deactivate(self.client);
    for (int i = 0; i < self.count.load(); ++i)
        std::printf("%s %" PRIu32 "\n", StateName(self.lines[i].state), self.lines[i].frame);
    if (self.play) {
        std::printf("latency %" PRIu32 "\n", self.latency.load());
        std::printf("played %" PRId64 " %" PRId64 "\n", self.firstPlayed, self.lastPlayed);
    }
    std::printf("end\n");
    jack_client_close(self.client);
    return 0;
}
