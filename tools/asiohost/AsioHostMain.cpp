// zeva-asiohost: an ASIO host for the command line. It finds a driver in the
// registry as any host does, loads it, shows what it offers, and streams for
// a while: it plays a sound file on chosen outputs, records the inputs into a
// sound file and reports the buffer switches, resync requests and switch
// timing; with --verbose each switch's sample position and time code, and
// where on tape the recorded and played frames sit.
#include <signal.h>
#include <sndfile.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "asio/Asio.h"
#include "cardapi/ZevaCardFacts.h"
#include "tools/asiohost/AsioDriverList.h"
#include "tools/common/CommandLine.h"
#include "tools/hints/CardHints.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitNoDriver = 1;
constexpr int kExitDriver = 3;
constexpr int kExitFile = 4;
constexpr int kExitStreaming = 5;

constexpr int kChannels = 8;

const char kUsage[] = "Usage: zeva-asiohost [options]\n"
                      "\n"
                      "Finds an ASIO driver in the registry (HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO), loads it,\n"
                      "shows its channels, buffer sizes, sample rates and clock sources, then creates 8 input\n"
                      "and 8 output buffers and streams.\n"
                      "\n"
                      "Options:\n"
                      "  --list               list the registered drivers and exit\n"
                      "  --driver NAME        the driver to use: its registry name or a part of it\n"
                      "                       (default: the first one registered)\n"
                      "  --seconds N          stream for N seconds (default 10; 0: only show the driver)\n"
                      "  --rate HZ            set the sample rate first (44100 or 48000)\n"
                      "  --clock SOURCE       set the clock source first: internal or external\n"
                      "  --play FILE          play a sound file; its channels go to the outputs of --outputs\n"
                      "  --outputs LIST       outputs (1-8, comma-separated) for the file's channels, in order\n"
                      "                       (default 1,2,... for as many channels as the file has)\n"
                      "  --record FILE        record the 8 inputs into FILE (WAV, 32-bit, 8 channels)\n"
                      "  --time-code          ask the driver for time code and report the last value\n"
                      "  --plain              take plain buffer switches (no time information)\n"
                      "  --verbose            one line per buffer switch (number, buffer index, sample position,\n"
                      "                       time code and its flags, resync requests so far), then where on\n"
                      "                       tape the frames sit:\n"
                      "                       the card sample position of ASIO sample position s, for the inputs\n"
                      "                       recorded and the outputs played (asks for time code)\n"
                      "  --help               show this text\n"
                      "  --version            show the program's version\n"
                      "\n"
                      "A switch is late when it comes more than half a block period after it was due.\n"
                      "With the tape rolling, a switch's time code TC and sample position SP place every frame:\n"
                      "an input frame at ASIO sample position s was on tape at card sample\n"
                      "s + 5760000 + (TC - SP) - 4033, an output frame reaches the tape at\n"
                      "s + 5760000 + (TC - SP) + 4160.\n"
                      "The registry folder can be moved with ZEVA_REGISTRY_DIR.\n"
                      "\n"
                      "Exit status: 0 when done, 1 when there is no driver or it cannot be loaded,\n"
                      "2 for a usage error, 3 when the driver refused a request, 4 when a sound file could\n"
                      "not be read or written, 5 when streaming was asked for but no buffer switch came.\n";

struct AOptions {
    bool list = false;
    std::string driver;
    double seconds = 10;
    double rate = 0;
    int clock = -1;  // 0 internal, 1 external
    std::string play;
    std::vector<int> outputs;  // 0-based
    std::string record;
    bool timeCode = false;
    bool plain = false;
    bool verbose = false;
};

// ---------------------------------------------------------------------------
// What the service thread shares with the main thread. Everything the
// callbacks touch is allocated before start and only read or written in
// place; counters are atomics.

struct AStream {
    int32_t* input[kChannels] = {};
    int32_t* output[kChannels] = {};
    int32_t blockFrames = 0;
    double rate = 48000;

    // Playback: interleaved samples of the file, `playChannels` per frame.
    std::vector<int32_t> playSamples;
    int playChannels = 0;
    int64_t playFrames = 0;
    int playTo[kChannels] = {};  // output of file channel k, -1 none
    int64_t playCursor = 0;      // service thread only

    // Recording: interleaved 8-channel frames.
    std::vector<int32_t> recordSamples;
    int64_t recordCapacity = 0;  // frames
    std::atomic<int64_t> recordFrames { 0 };

    std::atomic<int64_t> switches { 0 };
    std::atomic<int64_t> resyncs { 0 };
    std::atomic<int64_t> late { 0 };
    std::atomic<int64_t> lastTimeCode { -1 };
    std::atomic<int64_t> lastSamplePosition { 0 };
    // The current switch's time information, set just before ProcessBlock
    // (service thread only); for plain switches the position is asked for.
    IASIO* driver = nullptr;
    bool haveTime = false;
    int64_t switchPosition = 0;
    int64_t switchTimeCode = 0;
    uint32_t switchTimeCodeFlags = 0;

    // Timing, nanoseconds (service thread writes, main reads at the end).
    int64_t previousSwitch = 0;
    int64_t intervalMin = INT64_MAX;
    int64_t intervalMax = 0;
    int64_t intervalSum = 0;
    int64_t intervals = 0;
    int64_t tookMax = 0;
    int64_t tookSum = 0;

    // --verbose lines, formatted by the main thread.
    struct ASwitchRecord {
        int64_t at;        // switch number, from 1
        int64_t interval;  // ns since the previous switch, 0 for the first
        int64_t took;      // ns in the host
        int32_t index;     // buffer index
        int64_t position;  // sample position the driver gave with the switch
        int64_t timeCode;  // time code samples, -1 without time information
        uint32_t timeCodeFlags;
        int64_t resyncs;  // resync requests the driver made before this switch's host call
    };
    std::vector<ASwitchRecord> records;
    std::atomic<int64_t> recordCount { 0 };
};

AStream gStream;

// Ctrl-C or a termination request ends the streaming early; what was
// recorded until then is still written.
volatile sig_atomic_t gInterrupted = 0;
void OnInterrupt(int)
{
    gInterrupted = 1;
}

int64_t NowNs()
{
    timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void ProcessBlock(int32_t index)
{
    const int64_t begin = NowNs();
    AStream& s = gStream;
    const int32_t frames = s.blockFrames;
    const int32_t h = index * frames;
    // Inputs into the recording.
    const int64_t at = s.recordFrames.load(std::memory_order_relaxed);
    const int64_t room = std::min<int64_t>(frames, s.recordCapacity - at);
    if (room > 0) {
        int32_t* to = s.recordSamples.data() + at * kChannels;
        for (int32_t f = 0; f < room; ++f)
            for (int c = 0; c < kChannels; ++c) to[f * kChannels + c] = s.input[c][h + f];
        s.recordFrames.store(at + room, std::memory_order_release);
    }
    // The file onto the outputs (silence elsewhere and after its end).
    for (int c = 0; c < kChannels; ++c) std::memset(s.output[c] + h, 0, sizeof(int32_t) * static_cast<size_t>(frames));
    if (s.playChannels > 0) {
        const int64_t available = std::max<int64_t>(0, std::min<int64_t>(frames, s.playFrames - s.playCursor));
        const int32_t* from = s.playSamples.data() + s.playCursor * s.playChannels;
        for (int k = 0; k < s.playChannels; ++k) {
            const int out = s.playTo[k];
            if (out < 0) continue;
            int32_t* to = s.output[out] + h;
            for (int64_t f = 0; f < available; ++f) to[f] = from[f * s.playChannels + k];
        }
        s.playCursor += available;
    }
    const int64_t end = NowNs();
    const int64_t n = s.switches.fetch_add(1) + 1;
    int64_t interval = 0;
    if (s.previousSwitch != 0) {
        interval = begin - s.previousSwitch;
        s.intervalMin = std::min(s.intervalMin, interval);
        s.intervalMax = std::max(s.intervalMax, interval);
        s.intervalSum += interval;
        ++s.intervals;
        const double period = 1e9 * frames / s.rate;
        if (static_cast<double>(interval) > 1.5 * period) s.late.fetch_add(1);
    }
    const int64_t r = s.recordCount.load(std::memory_order_relaxed);
    if (r < static_cast<int64_t>(s.records.size())) {
        int64_t position = s.switchPosition;
        if (!s.haveTime && s.driver != nullptr) {
            ASIOSamples samples {};
            ASIOTimeStamp stamp {};
            if (s.driver->getSamplePosition(&samples, &stamp) == ASE_OK)
                position = static_cast<int64_t>(AsioJoin(samples.hi, samples.lo));
        }
        s.records[static_cast<size_t>(r)] = { n, interval, end - begin, index, position,
            s.haveTime ? s.switchTimeCode : -1, s.switchTimeCodeFlags, s.resyncs.load() };
        s.recordCount.store(r + 1, std::memory_order_release);
    }
    s.previousSwitch = begin;
    s.tookMax = std::max(s.tookMax, end - begin);
    s.tookSum += end - begin;
}

void OnBufferSwitch(int32_t index, ASIOBool)
{
    gStream.haveTime = false;
    ProcessBlock(index);
}

ASIOTime* OnBufferSwitchTimeInfo(ASIOTime* time, int32_t index, ASIOBool)
{
    AStream& s = gStream;
    s.haveTime = time != nullptr;
    if (time != nullptr) {
        s.switchPosition
            = static_cast<int64_t>(AsioJoin(time->timeInfo.samplePosition.hi, time->timeInfo.samplePosition.lo));
        s.switchTimeCode
            = static_cast<int64_t>(AsioJoin(time->timeCode.timeCodeSamples.hi, time->timeCode.timeCodeSamples.lo));
        s.switchTimeCodeFlags = time->timeCode.flags;
        s.lastSamplePosition.store(s.switchPosition);
        s.lastTimeCode.store(s.switchTimeCode);
    }
    ProcessBlock(index);
    return time;
}

void OnSampleRateDidChange(ASIOSampleRate rate)
{
    gStream.rate = rate;
}

std::atomic<bool> gWantTimeInfo { true };

int32_t OnAsioMessage(int32_t selector, int32_t value, void*, double*)
{
    switch (selector) {
    case kAsioSelectorSupported:
        return value == kAsioResyncRequest || value == kAsioSupportsTimeInfo || value == kAsioEngineVersion ? 1 : 0;
    case kAsioEngineVersion:
        return 2;
    case kAsioSupportsTimeInfo:
        return gWantTimeInfo.load() ? 1 : 0;
    case kAsioResyncRequest:
        gStream.resyncs.fetch_add(1);
        return 1;
    default:
        return 0;
    }
}

ASIOCallbacks gCallbacks { &OnBufferSwitch, &OnSampleRateDidChange, &OnAsioMessage, &OnBufferSwitchTimeInfo };

// ---------------------------------------------------------------------------

bool ParseNumber(const char* text, double* value)
{
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

bool ParseOutputs(const std::string& text, std::vector<int>* outputs)
{
    outputs->clear();
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        double v = 0;
        if (!ParseNumber(part.c_str(), &v) || v < 1 || v > kChannels || v != std::floor(v)) return false;
        outputs->push_back(static_cast<int>(v) - 1);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return !outputs->empty();
}

// -1 to go on, else the exit status (0 after --help, 2 for a usage error).
int ParseArguments(int argc, char** argv, AOptions* o)
{
    AToolCommandLine line("zeva-asiohost", kUsage);
    line.Flag("--list", o->list);
    line.Value(
        "--driver", [o](const std::string& v) { o->driver = v; }, "--driver needs a driver name");
    line.Value(
        "--seconds",
        [o](const std::string& v) {
            if (!ParseNumber(v.c_str(), &o->seconds) || o->seconds < 0 || o->seconds > 86400)
                throw AUsageError { "--seconds wants a number of seconds from 0 to 86400, not '" + v + "'" };
        },
        "--seconds needs a number of seconds");
    line.Value(
        "--rate",
        [o](const std::string& v) {
            if (!ParseNumber(v.c_str(), &o->rate) || (o->rate != 44100 && o->rate != 48000))
                throw AUsageError { "--rate wants 44100 or 48000, not '" + v + "'" };
        },
        "--rate needs 44100 or 48000");
    line.Value(
        "--clock",
        [o](const std::string& v) {
            if (v == "internal")
                o->clock = 0;
            else if (v == "external")
                o->clock = 1;
            else
                throw AUsageError { "--clock wants internal or external, not '" + v + "'" };
        },
        "--clock needs internal or external");
    line.Value(
        "--play", [o](const std::string& v) { o->play = v; }, "--play needs a sound file");
    line.Value(
        "--outputs",
        [o](const std::string& v) {
            if (!ParseOutputs(v, &o->outputs))
                throw AUsageError { "--outputs wants outputs 1-8 separated by commas, not '" + v + "'" };
        },
        "--outputs needs outputs 1-8 separated by commas");
    line.Value(
        "--record", [o](const std::string& v) { o->record = v; }, "--record needs a file name");
    line.Flag("--time-code", o->timeCode);
    line.Flag("--plain", o->plain);
    line.Flag("--verbose", o->verbose);
    if (const int status = line.Parse(argc, argv); status >= 0) return status;
    if (!o->outputs.empty() && o->play.empty()) return line.Usage("--outputs needs --play");
    return -1;
}

const char* ErrorName(ASIOError e)
{
    switch (e) {
    case ASE_OK:
        return "ASE_OK";
    case ASE_SUCCESS:
        return "ASE_SUCCESS";
    case ASE_NotPresent:
        return "ASE_NotPresent";
    case ASE_HWMalfunction:
        return "ASE_HWMalfunction";
    case ASE_InvalidParameter:
        return "ASE_InvalidParameter";
    case ASE_InvalidMode:
        return "ASE_InvalidMode";
    case ASE_SPNotAdvancing:
        return "ASE_SPNotAdvancing";
    case ASE_NoClock:
        return "ASE_NoClock";
    case ASE_NoMemory:
        return "ASE_NoMemory";
    default:
        return "unknown result";
    }
}

int Refused(IASIO* driver, const char* what, ASIOError e)
{
    char text[kAsioErrorMessageSize] = {};
    driver->getErrorMessage(text);
    std::fprintf(
        stderr, "zeva-asiohost: %s failed: %s (%d); driver says: %s\n", what, ErrorName(e), static_cast<int>(e), text);
    return kExitDriver;
}

bool LoadPlayFile(const AOptions& o, double rate)
{
    SF_INFO info {};
    SNDFILE* file = sf_open(o.play.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "zeva-asiohost: cannot read %s: %s\n", o.play.c_str(), sf_strerror(nullptr));
        return false;
    }
    if (info.channels < 1) {
        sf_close(file);
        std::fprintf(stderr, "zeva-asiohost: %s has no channels\n", o.play.c_str());
        return false;
    }
    if (info.samplerate != static_cast<int>(rate))
        std::fprintf(stderr, "zeva-asiohost: note: %s is at %d Hz, the driver runs at %.0f Hz; played unchanged\n",
            o.play.c_str(), info.samplerate, rate);
    std::vector<int> outputs = o.outputs;
    if (outputs.empty())
        for (int k = 0; k < std::min(info.channels, kChannels); ++k) outputs.push_back(k);
    if (static_cast<int>(outputs.size()) > info.channels) {
        sf_close(file);
        std::fprintf(stderr, "zeva-asiohost: --outputs names %zu outputs but %s has %d channel(s)\n", outputs.size(),
            o.play.c_str(), info.channels);
        return false;
    }
    // Only what the run can play is read.
    const int64_t wanted = std::min<int64_t>(info.frames, static_cast<int64_t>(o.seconds * rate) + 4 * 2048);
    gStream.playChannels = info.channels;
    gStream.playSamples.assign(static_cast<size_t>(wanted * info.channels), 0);
    const sf_count_t got = sf_readf_int(file, gStream.playSamples.data(), wanted);
    sf_close(file);
    gStream.playFrames = got;
    for (int& to : gStream.playTo) to = -1;
    for (size_t k = 0; k < outputs.size(); ++k) gStream.playTo[k] = outputs[k];
    std::printf("Playing %s: %lld frames of %d channel(s) on output(s)", o.play.c_str(), static_cast<long long>(got),
        info.channels);
    for (int out : outputs) std::printf(" %d", out + 1);
    std::printf("\n");
    return true;
}

bool WriteRecording(const AOptions& o, double rate)
{
    SF_INFO info {};
    info.samplerate = static_cast<int>(rate);
    info.channels = kChannels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_32;
    SNDFILE* file = sf_open(o.record.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "zeva-asiohost: cannot write %s: %s\n", o.record.c_str(), sf_strerror(nullptr));
        return false;
    }
    const int64_t frames = gStream.recordFrames.load(std::memory_order_acquire);
    const sf_count_t wrote = sf_writef_int(file, gStream.recordSamples.data(), frames);
    const int closed = sf_close(file);
    if (wrote != frames || closed != 0) {
        std::fprintf(stderr, "zeva-asiohost: writing %s failed after %lld of %lld frames\n", o.record.c_str(),
            static_cast<long long>(wrote), static_cast<long long>(frames));
        return false;
    }
    std::printf("Recorded %lld frames of 8 inputs into %s\n", static_cast<long long>(frames), o.record.c_str());
    return true;
}

// The time-code flags as words.
std::string TimeCodeFlags(uint32_t flags)
{
    static const struct {
        uint32_t bit;
        const char* name;
    } kNames[] = { { kTcValid, "valid" }, { kTcRunning, "running" }, { kTcReverse, "reverse" },
        { kTcOnspeed, "onspeed" }, { kTcStill, "still" }, { kTcSpeedValid, "speed valid" } };
    std::string words;
    for (const auto& n : kNames)
        if ((flags & n.bit) != 0) words += (words.empty() ? "" : " ") + std::string(n.name);
    return words.empty() ? "none" : words;
}

void PrintSwitches()
{
    const int64_t n = gStream.recordCount.load(std::memory_order_acquire);
    for (int64_t i = 0; i < n; ++i) {
        const auto& r = gStream.records[static_cast<size_t>(i)];
        char code[96];
        if (r.timeCode < 0)
            std::snprintf(code, sizeof code, "-");
        else
            std::snprintf(code, sizeof code, "%lld (flags 0x%X: %s)", static_cast<long long>(r.timeCode),
                static_cast<unsigned>(r.timeCodeFlags), TimeCodeFlags(r.timeCodeFlags).c_str());
        std::printf("  switch %lld: buffer index %d, sample position %lld, time code %s, interval %.2f ms, "
                    "took %.3f ms, resync requests %lld\n",
            static_cast<long long>(r.at), static_cast<int>(r.index), static_cast<long long>(r.position), code,
            r.interval / 1e6, r.took / 1e6, static_cast<long long>(r.resyncs));
    }
}

// The driver's time code counts from tape zero (kTapeZeroSample).
// Where a frame sits on tape, from the time code TC and sample position SP
// the driver gives with the same switch (both counted as the driver does:
// SP is the position after the switch's block, TC the card's position
// entering the half it works in, counted from tape zero, plus 4,033):
// the half handed out holds the 2,048 frames before that entry, so an input
// frame at ASIO position s was on tape at s + (TC - SP) - 4,033; the host's
// output block goes into the card's buffer two switches later and the card
// plays it one block after that, the last output channels completing a frame
// one card frame late: s + (TC - SP) - 4,033 + 2,048 + 4,096 + 2,048 + 1.
constexpr int64_t kInputTapeOffset = -4033;
constexpr int64_t kOutputTapeOffset = 4160;

std::string TapeTimeText(int64_t cardSample, double rate)
{
    const int64_t fromZero = cardSample - kTapeZeroSample;
    const int64_t hundredths = static_cast<int64_t>(std::llabs(fromZero) * 100 / static_cast<int64_t>(rate));
    char text[32];
    std::snprintf(text, sizeof text, "%s%02lld:%02lld:%02lld.%02lld", fromZero < 0 ? "-" : "",
        static_cast<long long>(hundredths / 360000), static_cast<long long>(hundredths / 6000 % 60),
        static_cast<long long>(hundredths / 100 % 60), static_cast<long long>(hundredths % 100));
    return text;
}

// States where on tape the frames of the run sit. TC - SP stays the same
// while the tape rolls and no half is missed; the longest stretch of
// switches with one value is stated, and any change is told.
void StatePositions(const AOptions& o, int32_t blockFrames, double rate)
{
    const int64_t n = gStream.recordCount.load(std::memory_order_acquire);
    if (n == 0) return;
    if (o.plain) {
        std::printf("Positions on tape: not known (plain buffer switches carry no time code)\n");
        return;
    }
    struct ASegment {
        int64_t first, last, offset;  // switch numbers, TC - SP
    };
    std::vector<ASegment> segments;
    for (int64_t i = 0; i < n; ++i) {
        const auto& r = gStream.records[static_cast<size_t>(i)];
        if (r.timeCode <= 0) continue;  // 0: the driver has no valid time code for this switch
        const int64_t offset = r.timeCode - r.position;
        if (!segments.empty() && segments.back().offset == offset && segments.back().last + 1 == r.at)
            segments.back().last = r.at;
        else
            segments.push_back({ r.at, r.at, offset });
    }
    if (segments.empty()) {
        std::printf("Positions on tape: not known: no switch carried a time code (is the tape rolling?)\n");
        return;
    }
    const ASegment* longest = &segments.front();
    for (const ASegment& segment : segments)
        if (segment.last - segment.first > longest->last - longest->first) longest = &segment;
    std::printf("Time code: TC - SP = %lld in switches %lld-%lld of %lld\n", static_cast<long long>(longest->offset),
        static_cast<long long>(longest->first), static_cast<long long>(longest->last), static_cast<long long>(n));
    if (segments.size() > 1) {
        std::printf("  TC - SP changed %zu times during the run (the tape started or stopped, or halves were missed):",
            segments.size() - 1);
        for (size_t i = 0; i < segments.size() && i < 8; ++i)
            std::printf(" switches %lld-%lld: %lld;", static_cast<long long>(segments[i].first),
                static_cast<long long>(segments[i].last), static_cast<long long>(segments[i].offset));
        std::printf("%s\n", segments.size() > 8 ? " ..." : "");
    }
    const int64_t from = (longest->first - 1) * blockFrames;
    const int64_t to = longest->last * blockFrames - 1;
    const int64_t in = kTapeZeroSample + longest->offset + kInputTapeOffset;
    const int64_t out = kTapeZeroSample + longest->offset + kOutputTapeOffset;
    std::printf("Inputs%s: the frame at ASIO sample position s was on tape at card sample s + %lld (s = %lld-%lld); "
                "the first frame, s = 0, at card sample %lld (%s)\n",
        o.record.empty() ? "" : " recorded", static_cast<long long>(in), static_cast<long long>(from),
        static_cast<long long>(to), static_cast<long long>(in), TapeTimeText(in, rate).c_str());
    std::printf("Outputs%s: the frame at ASIO sample position s reaches the tape at card sample s + %lld "
                "(s = %lld-%lld); the first frame, s = 0, at card sample %lld (%s)\n",
        o.play.empty() ? "" : " played", static_cast<long long>(out), static_cast<long long>(from),
        static_cast<long long>(to), static_cast<long long>(out), TapeTimeText(out, rate).c_str());
}

int ListDrivers()
{
    std::string error;
    const auto drivers = ListAsioDrivers(&error);
    if (!error.empty()) {
        std::fprintf(stderr, "zeva-asiohost: %s\n", error.c_str());
        return kExitNoDriver;
    }
    if (drivers.empty()) {
        std::printf("No ASIO driver is registered (register one with zeva-asioreg register LIBRARY).\n");
        return kExitOk;
    }
    for (const auto& d : drivers) {
        std::printf("%s\n  description: %s\n  class: %s\n  library: %s\n", d.name.c_str(), d.description.c_str(),
            d.classIdText.c_str(), d.path.c_str());
        if (!d.problem.empty()) std::printf("  problem: %s\n", d.problem.c_str());
    }
    return kExitOk;
}

int Run(const AOptions& o)
{
    std::string error;
    const auto drivers = ListAsioDrivers(&error);
    if (!error.empty()) {
        std::fprintf(stderr, "zeva-asiohost: %s\n", error.c_str());
        return kExitNoDriver;
    }
    const AAsioDriverEntry* chosen = nullptr;
    for (const auto& d : drivers) {
        if (o.driver.empty() || d.name == o.driver) {
            chosen = &d;
            break;
        }
    }
    if (chosen == nullptr && !o.driver.empty())
        for (const auto& d : drivers)
            if (d.name.find(o.driver) != std::string::npos) {
                chosen = &d;
                break;
            }
    if (chosen == nullptr) {
        if (drivers.empty())
            std::fprintf(stderr, "zeva-asiohost: no ASIO driver is registered (zeva-asioreg register LIBRARY)\n");
        else
            std::fprintf(stderr, "zeva-asiohost: no registered driver is called '%s' (see --list)\n", o.driver.c_str());
        return kExitNoDriver;
    }
    ALoadedAsioDriver loaded;
    if (!loaded.Load(*chosen, &error)) {
        std::fprintf(stderr, "zeva-asiohost: %s: %s\n", chosen->name.c_str(), error.c_str());
        return kExitNoDriver;
    }
    IASIO* driver = loaded.Driver();
    if (driver->init(nullptr) != ASIOTrue) {
        char text[kAsioErrorMessageSize] = {};
        driver->getErrorMessage(text);
        std::fprintf(stderr, "zeva-asiohost: the driver did not initialise: %s\n", text);
        return kExitDriver;
    }
    char name[kAsioDriverNameSize] = {};
    driver->getDriverName(name);
    std::printf(
        "Driver: %s (version %d) from %s\n", name, static_cast<int>(driver->getDriverVersion()), chosen->path.c_str());

    int32_t inputs = 0, outputs = 0;
    if (ASIOError e = driver->getChannels(&inputs, &outputs); e != ASE_OK) return Refused(driver, "getChannels", e);
    int32_t inputLatency = 0, outputLatency = 0;
    if (ASIOError e = driver->getLatencies(&inputLatency, &outputLatency); e != ASE_OK)
        return Refused(driver, "getLatencies", e);
    int32_t minimum = 0, maximum = 0, preferred = 0, granularity = 0;
    if (ASIOError e = driver->getBufferSize(&minimum, &maximum, &preferred, &granularity); e != ASE_OK)
        return Refused(driver, "getBufferSize", e);
    std::printf("Channels: %d in, %d out; latencies %d in, %d out (frames)\n", static_cast<int>(inputs),
        static_cast<int>(outputs), static_cast<int>(inputLatency), static_cast<int>(outputLatency));
    std::printf("Buffer size: minimum %d, maximum %d, preferred %d, granularity %d (frames)\n",
        static_cast<int>(minimum), static_cast<int>(maximum), static_cast<int>(preferred),
        static_cast<int>(granularity));
    for (int32_t c = 0; c < std::max(inputs, outputs); ++c) {
        ASIOChannelInfo in {};
        in.channel = c;
        in.isInput = ASIOTrue;
        ASIOChannelInfo out = in;
        out.isInput = ASIOFalse;
        const bool hasIn = c < inputs && driver->getChannelInfo(&in) == ASE_OK;
        const bool hasOut = c < outputs && driver->getChannelInfo(&out) == ASE_OK;
        std::printf("  channel %d: in %s, out %s, sample type %d\n", static_cast<int>(c) + 1, hasIn ? in.name : "-",
            hasOut ? out.name : "-", static_cast<int>(hasIn ? in.type : out.type));
    }
    std::printf("Sample rates:");
    for (double r : { 44100.0, 48000.0, 32000.0, 96000.0 })
        std::printf(" %.0f %s", r, driver->canSampleRate(r) == ASE_OK ? "yes" : "no");
    std::printf("\n");
    ASIOClockSource clocks[4] {};
    int32_t clockCount = 4;
    if (ASIOError e = driver->getClockSources(clocks, &clockCount); e != ASE_OK)
        return Refused(driver, "getClockSources", e);
    std::printf("Clock sources:");
    for (int32_t i = 0; i < clockCount; ++i)
        std::printf(" %s%s", clocks[i].name, clocks[i].isCurrentSource ? " (current)" : "");
    std::printf("\n");

    if (o.rate != 0)
        if (ASIOError e = driver->setSampleRate(o.rate); e != ASE_OK) return Refused(driver, "setSampleRate", e);
    if (o.clock >= 0)
        if (ASIOError e = driver->setClockSource(o.clock); e != ASE_OK) return Refused(driver, "setClockSource", e);
    double rate = 0;
    if (ASIOError e = driver->getSampleRate(&rate); e != ASE_OK) return Refused(driver, "getSampleRate", e);
    std::printf("Running at %.0f Hz\n", rate);
    if (o.seconds <= 0) return kExitOk;
    if (inputs < kChannels || outputs < kChannels) {
        std::fprintf(stderr, "zeva-asiohost: the driver has fewer than 8 inputs or outputs\n");
        return kExitDriver;
    }

    gStream.rate = rate;
    gStream.blockFrames = preferred;
    if (!o.play.empty() && !LoadPlayFile(o, rate)) return kExitFile;
    if (!o.record.empty()) {
        gStream.recordCapacity = static_cast<int64_t>(o.seconds * rate) + 4 * preferred;
        gStream.recordSamples.assign(static_cast<size_t>(gStream.recordCapacity * kChannels), 0);
    }
    const double period = preferred / rate;
    if (o.verbose) gStream.records.resize(static_cast<size_t>(o.seconds / period) + 16);

    gWantTimeInfo = !o.plain;
    ASIOBufferInfo infos[2 * kChannels] {};
    for (int c = 0; c < kChannels; ++c) {
        infos[c] = { ASIOTrue, c, { nullptr, nullptr } };
        infos[kChannels + c] = { ASIOFalse, c, { nullptr, nullptr } };
    }
    if (ASIOError e = driver->createBuffers(infos, 2 * kChannels, preferred, &gCallbacks); e != ASE_OK)
        return Refused(driver, "createBuffers", e);
    for (int c = 0; c < kChannels; ++c) {
        gStream.input[c] = static_cast<int32_t*>(infos[c].buffers[0]);
        gStream.output[c] = static_cast<int32_t*>(infos[kChannels + c].buffers[0]);
    }
    if (o.timeCode || o.verbose) driver->future(kAsioEnableTimeCodeRead, nullptr);
    gStream.driver = driver;
    if (ASIOError e = driver->start(); e != ASE_OK) {
        driver->disposeBuffers();
        return Refused(driver, "start", e);
    }
    std::printf(
        "Streaming for %.1f s (block %d frames, %.2f ms)...\n", o.seconds, static_cast<int>(preferred), period * 1000);
    std::fflush(stdout);
    const auto begin = std::chrono::steady_clock::now();
    const auto end = begin + std::chrono::duration<double>(o.seconds);
    auto nextReport = begin + std::chrono::seconds(1);
    struct sigaction action { };
    action.sa_handler = &OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    while (std::chrono::steady_clock::now() < end && gInterrupted == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (std::chrono::steady_clock::now() >= nextReport) {
            nextReport += std::chrono::seconds(1);
            ASIOSamples position {};
            ASIOTimeStamp stamp {};
            driver->getSamplePosition(&position, &stamp);
            std::printf("  %3.0f s: %lld switches, position %llu, %lld resync, %lld late\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(),
                static_cast<long long>(gStream.switches.load()),
                static_cast<unsigned long long>(AsioJoin(position.hi, position.lo)),
                static_cast<long long>(gStream.resyncs.load()), static_cast<long long>(gStream.late.load()));
            std::fflush(stdout);
        }
    }
    driver->stop();
    driver->disposeBuffers();  // waits for a switch under way: the figures below are final
    if (gInterrupted != 0) std::printf("Interrupted: streaming ended early.\n");

    const int64_t switches = gStream.switches.load();
    const double ran = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const double expected = ran / period;
    std::printf("Switches: %lld (about %.0f expected)\n", static_cast<long long>(switches), expected);
    std::printf("Resync requests: %lld\n", static_cast<long long>(gStream.resyncs.load()));
    std::printf("Late switches: %lld\n", static_cast<long long>(gStream.late.load()));
    if (gStream.intervals > 0)
        std::printf("Switch interval: min %.2f ms, mean %.2f ms, max %.2f ms (block %.2f ms)\n",
            gStream.intervalMin / 1e6, static_cast<double>(gStream.intervalSum) / gStream.intervals / 1e6,
            gStream.intervalMax / 1e6, period * 1000);
    if (switches > 0)
        std::printf("Host work per switch: mean %.3f ms, max %.3f ms\n",
            static_cast<double>(gStream.tookSum) / switches / 1e6, gStream.tookMax / 1e6);
    if (o.timeCode) std::printf("Last time code: %lld samples\n", static_cast<long long>(gStream.lastTimeCode.load()));
    if (o.verbose) {
        PrintSwitches();
        StatePositions(o, preferred, rate);
    }
    int result = kExitOk;
    if (!o.record.empty() && !WriteRecording(o, rate)) result = kExitFile;
    if (switches == 0) {
        if (!CardAnswers())
            std::fprintf(stderr, "zeva-asiohost: no buffer switch came in %.1f s: %s\n", ran, kNoCardHint);
        else
            std::fprintf(stderr,
                "zeva-asiohost: no buffer switch came in %.1f s, though the card runs (see zevacard status)\n", ran);
        if (result == kExitOk) result = kExitStreaming;
    }
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    AOptions options;
    if (const int status = ParseArguments(argc, argv, &options); status >= 0) return status;
    if (options.list) return ListDrivers();
    const int result = Run(options);
    // The driver is released by now. Its library stays loaded, and the card's
    // kernel-driver endpoint inside it keeps a thread that static destructors
    // at exit would wait for; the host ends without running them.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(result);
}
