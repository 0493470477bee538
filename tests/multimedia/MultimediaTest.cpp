// The multimedia layer over the loopback driver: device lists, formats, header
// flags, the callback thread and the teardown guarantees.
#include "platform/MultimediaDriver.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The layer reads the driver list at its first call.
const bool kDriversChosen = [] {
    ::setenv("ZEVA_MM_DRIVERS", ZEVA_MM_LOOPBACK, 1);
    // The lambda runs while the globals are initialised, before a test can make that first call.
    // The last argument of setenv replaces a value inherited from the shell.
    return true;
}();

// Another driver list for one test: the run's own list is set and loaded
// again when the scope ends, however the test ends.
class ADriverListScope {
public:
    // Sets the variable and nothing more. The test calls MmReloadDrivers itself, so that it can
    // check the result.
    explicit ADriverListScope(const char* list) : list_("ZEVA_MM_DRIVERS", list) { }
    ~ADriverListScope()
    {
        // The order matters: the reload reads the variable, and the member's own destructor would
        // put it back only after this body. A reload is refused while a device is open, so devices
        // opened inside the scope must be closed before it ends.
        list_.Restore();
        MmReloadDrivers();
    }

private:
    zevatest::AScopedEnvironment list_;
};

// The loopback's own controls, from the copy the layer loaded.
void* Control(const char* name)
{
    waveOutGetNumDevs();  // the layer loads its drivers at its first call
    // RTLD_NOLOAD finds a library only if it is already in the process. The controls therefore act
    // on the very copy the layer plays through, and a driver that failed to load shows up as null
    // here.
    void* library = ::dlopen(ZEVA_MM_LOOPBACK, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(library, nullptr) << "the loopback driver is not loaded";
    void* symbol = library ? ::dlsym(library, name) : nullptr;
    // Records a failure without ending the test and returns null, so the helpers below test the
    // pointer before they call it.
    if (!symbol) ADD_FAILURE() << "no control " << name << " in the loopback driver";
    return symbol;
}

// While paused, written blocks stay queued, which lets a test look at their flags without racing
// the callback thread. The setting lives in the driver and outlasts the test, so a test that
// pauses has to resume.
void SetPaused(bool paused)
{
    if (auto f = reinterpret_cast<void (*)(int)>(Control("LoopbackSetPaused"))) f(paused ? 1 : 0);
}

// Sets how long a long MIDI send takes to complete; with `neverDone` it stays pending until a
// reset. This too outlasts the test that set it.
void SetMidiDelay(int ms, bool neverDone)
{
    if (auto f = reinterpret_cast<void (*)(int, int)>(Control("LoopbackSetMidiDelay"))) f(ms, neverDone ? 1 : 0);
}

// Feeds raw bytes to the MIDI input as if they came over the wire. A message may be split over
// several calls.
void InjectMidi(const std::vector<uint8_t>& bytes)
{
    if (auto f = reinterpret_cast<void (*)(const uint8_t*, uint32_t)>(Control("LoopbackInjectMidi")))
        f(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Stereo at 24 bits makes a frame of 2 * 3 = 6 bytes, hence rate * 6 bytes a second, 288000 at 48
// kHz. Block sizes in these tests are multiples of 6: 600 bytes are 100 frames, about 2 ms.
WAVEFORMATEX CardFormat(DWORD rate = 48000)
{
    return { WAVE_FORMAT_PCM, 2, rate, rate * 6, 6, 24, 0 };
}

using zevatest::WaitUntil;

// What the callbacks saw.
struct ARecorder {
    // Guards the three vectors, which the callback thread fills while the test thread reads. The
    // counters beside them are atomic and need no lock.
    std::mutex mutex;
    std::vector<UINT> messages;
    // The first parameter of each callback, at the same index as its message; for a finished block
    // it is the address of its header.
    std::vector<DWORD_PTR> headers;
    std::vector<std::thread::id> threads;
    // Callbacks entered but not yet finished. A reset that really waits leaves this at 0.
    std::atomic<int> running { 0 };
    std::atomic<int> returned { 0 };
    // A plain int, so it has to be set before the device is opened and callbacks can read it.
    int sleepMs = 0;
    // Set by the test once close has returned; a callback that starts later is counted in
    // afterClose.
    std::atomic<bool> closed { false };
    std::atomic<int> afterClose { 0 };

    // Takes the mutex itself, so it must not be called by a thread that already holds it:
    // std::mutex does not lock twice.
    size_t Count(UINT message)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::count(messages.begin(), messages.end(), message);
    }
};

// Common body of the output and input callbacks. The recorder comes in as the instance value given
// at open, so it has to outlive the device.
void CALLBACK OnWave(void*, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR)
{
    auto* r = reinterpret_cast<ARecorder*>(instance);
    if (r->closed) ++r->afterClose;
    ++r->running;
    // A slow callback, as a busy program has: the pause models its time.
    if (r->sleepMs) std::this_thread::sleep_for(std::chrono::milliseconds(r->sleepMs));
    {
        // Locked only after the sleep, so that Count on the test thread is not held up by a slow
        // callback.
        std::lock_guard<std::mutex> lock(r->mutex);
        r->messages.push_back(message);
        r->headers.push_back(param1);
        r->threads.push_back(std::this_thread::get_id());
    }
    --r->running;
    ++r->returned;
}

// The two handle types differ, so each direction needs a function with its own signature to pass
// to open.
void CALLBACK OnWaveOut(HWAVEOUT h, UINT m, DWORD_PTR i, DWORD_PTR p1, DWORD_PTR p2)
{
    OnWave(h, m, i, p1, p2);
}
void CALLBACK OnWaveIn(HWAVEIN h, UINT m, DWORD_PTR i, DWORD_PTR p1, DWORD_PTR p2)
{
    OnWave(h, m, i, p1, p2);
}

// The header points into the block's own vector and the driver keeps the header's address while
// the block is queued. A block must therefore stay where it is, which is why the tests that
// collect blocks hold them by unique_ptr: the vector may grow, the headers do not move.
struct ABlock {
    WAVEHDR header {};
    std::vector<char> data;
    explicit ABlock(size_t bytes, char fill = 0) : data(bytes, fill)
    {
        header.lpData = data.data();
        header.dwBufferLength = static_cast<DWORD>(bytes);
    }
};

// Ids count from 0, so with two outputs id 1 is the last good one and id 2 the first bad one.
TEST(MultimediaDevices, CountsCapabilitiesAndBadIds)
{
    ASSERT_EQ(waveOutGetNumDevs(), 2u);
    ASSERT_EQ(waveInGetNumDevs(), 2u);
    ASSERT_EQ(midiOutGetNumDevs(), 1u);
    ASSERT_EQ(midiInGetNumDevs(), 1u);
    WAVEOUTCAPSA out {};
    ASSERT_EQ(waveOutGetDevCapsA(1, &out, sizeof out), MMSYSERR_NOERROR);
    EXPECT_STREQ(out.szPname, "Loop Out 2");
    EXPECT_EQ(out.wMid, 7);
    EXPECT_EQ(out.wPid, 15);
    WAVEINCAPSA in {};
    ASSERT_EQ(waveInGetDevCapsA(1, &in, sizeof in), MMSYSERR_NOERROR);
    EXPECT_EQ(std::strlen(in.szPname), MAXPNAMELEN - 1) << "an overlong driver name is cut and terminated";
    MIDIOUTCAPSA midi {};
    ASSERT_EQ(midiOutGetDevCapsA(0, &midi, sizeof midi), MMSYSERR_NOERROR);
    EXPECT_STREQ(midi.szPname, "Loop MIDI Out 1");
    EXPECT_EQ(waveOutGetDevCapsA(2, &out, sizeof out), MMSYSERR_BADDEVICEID);
    // Both the id and the pointer are wrong here. The answer is about the pointer, so the
    // parameter check comes first.
    EXPECT_EQ(midiInGetDevCapsA(5, nullptr, 0), MMSYSERR_INVALPARAM);
    HWAVEOUT h = nullptr;
    const WAVEFORMATEX f = CardFormat();
    EXPECT_EQ(waveOutOpen(&h, 9, &f, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    // WAVE_MAPPER asks for a default device; the layer picks none and treats it as an unknown id.
    EXPECT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
}

TEST(MultimediaDevices, OtherFormatsAreRefused)
{
    struct ACase {
        const char* name;
        WAVEFORMATEX format;
    };
    // Each variant changes one property and keeps the derived fields in step, so the refusal can
    // only be about that property: mono has 1 * 3 = 3 bytes a frame, 16-bit stereo 2 * 2 = 4.
    WAVEFORMATEX mono = CardFormat();
    mono.nChannels = 1;
    mono.nBlockAlign = 3;
    mono.nAvgBytesPerSec = 48000 * 3;
    WAVEFORMATEX bits16 = CardFormat();
    bits16.wBitsPerSample = 16;
    bits16.nBlockAlign = 4;
    bits16.nAvgBytesPerSec = 48000 * 4;
    WAVEFORMATEX rate = CardFormat(32000);
    WAVEFORMATEX tag = CardFormat();
    tag.wFormatTag = 3;
    for (const ACase& c :
        { ACase { "mono", mono }, ACase { "16-bit", bits16 }, ACase { "32 kHz", rate }, ACase { "float", tag } }) {
        HWAVEOUT out = nullptr;
        HWAVEIN in = nullptr;
        EXPECT_EQ(waveOutOpen(&out, 0, &c.format, 0, 0, CALLBACK_NULL), WAVERR_BADFORMAT) << c.name;
        EXPECT_EQ(waveInOpen(&in, 0, &c.format, 0, 0, CALLBACK_NULL), WAVERR_BADFORMAT) << c.name;
        // A query opens nothing and so needs no place for a handle. It must agree with a real
        // open.
        EXPECT_EQ(waveOutOpen(nullptr, 0, &c.format, 0, 0, WAVE_FORMAT_QUERY), WAVERR_BADFORMAT) << c.name;
    }
    const WAVEFORMATEX good = CardFormat(44100);
    EXPECT_EQ(waveOutOpen(nullptr, 0, &good, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
    HWAVEOUT out = nullptr;
    // Opens the same device the query just asked about, which shows that the query did not occupy
    // it.
    ASSERT_EQ(waveOutOpen(&out, 0, &good, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    HWAVEOUT second = nullptr;
    EXPECT_EQ(waveOutOpen(&second, 0, &good, 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);
    // Device 1 is free, so this refusal comes from the flag and not from a device already in use.
    EXPECT_EQ(waveOutOpen(&second, 1, &good, 0, 0, 0x00050000), MMSYSERR_INVALFLAG);
    // A driver that takes no device messages of its own.
    EXPECT_EQ(waveOutMessage(out, DRV_USER, 0, 0), MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(out), MMSYSERR_INVALHANDLE) << "a closed handle is dead";
    EXPECT_EQ(waveOutMessage(out, DRV_USER, 0, 0), MMSYSERR_INVALHANDLE);
    // No open ever returned this value. It has to be recognised as unknown without being read
    // through as a pointer.
    EXPECT_EQ(waveInMessage(reinterpret_cast<HWAVEIN>(0x1234), DRV_USER, 0, 0), MMSYSERR_INVALHANDLE);
    // The header is null as well, but the answer is about the handle: that is checked first.
    EXPECT_EQ(waveOutWrite(reinterpret_cast<HWAVEOUT>(0x1234), nullptr, sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
}

// Before a check that nothing happens (no callback after a close, no send
// completing): blocks written to another output come back through their
// callback one after the other, so the callback thread has made whole passes
// meanwhile.
void LetTheCallbackThreadPass()
{
    // Opens output 0, so a caller must have closed its own use of that output, and the loopback
    // must not be paused or the block would not come back. A failed ASSERT in here leaves only
    // this helper, not the calling test.
    ARecorder witness;
    HWAVEOUT out = nullptr;
    const WAVEFORMATEX f = CardFormat();
    ASSERT_EQ(waveOutOpen(&out, 0, &f, reinterpret_cast<DWORD_PTR>(&OnWaveOut), reinterpret_cast<DWORD_PTR>(&witness),
                  CALLBACK_FUNCTION),
        MMSYSERR_NOERROR);
    ABlock block(600);
    ASSERT_EQ(waveOutPrepareHeader(out, &block.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    // A block still queued cannot be written again, so each round waits for the n-th completion
    // before the next write.
    for (size_t n = 1; n <= 3; ++n) {
        ASSERT_EQ(waveOutWrite(out, &block.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_TRUE(WaitUntil([&] { return witness.Count(MM_WOM_DONE) == n; }))
            << "the other output's block did not come back";
    }
    EXPECT_EQ(waveOutUnprepareHeader(out, &block.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
}

// Follows a header through its states: prepared, prepared and queued, prepared and done, and only
// done after unprepare. The callbacks must be one open, four completions in the order written and
// one close, all on a single thread that is not the caller's.
TEST(MultimediaWave, HeaderFlagsAndCallbacksOnTheCallbackThread)
{
    ARecorder r;
    HWAVEOUT out = nullptr;
    const WAVEFORMATEX f = CardFormat();
    ASSERT_EQ(waveOutOpen(&out, 0, &f, reinterpret_cast<DWORD_PTR>(&OnWaveOut), reinterpret_cast<DWORD_PTR>(&r),
                  CALLBACK_FUNCTION),
        MMSYSERR_NOERROR);
    // Holds the blocks in the queue, so the checks for WHDR_INQUEUE and the refusals below do not
    // depend on timing.
    SetPaused(true);
    std::vector<std::unique_ptr<ABlock>> blocks;
    for (int i = 0; i < 4; ++i) blocks.push_back(std::make_unique<ABlock>(600, char(i)));
    EXPECT_EQ(waveOutWrite(out, &blocks[0]->header, sizeof(WAVEHDR)), WAVERR_UNPREPARED);
    for (auto& b : blocks) {
        ASSERT_EQ(waveOutPrepareHeader(out, &b->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        EXPECT_EQ(MmHeaderFlags(&b->header), WHDR_PREPARED);
        ASSERT_EQ(waveOutWrite(out, &b->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        EXPECT_EQ(MmHeaderFlags(&b->header), WHDR_PREPARED | WHDR_INQUEUE);
    }
    // A queued block can be neither written again nor unprepared, and its device cannot be closed.
    // Each refusal must leave the queue as it was, since all four blocks still have to come back.
    EXPECT_EQ(waveOutWrite(out, &blocks[0]->header, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutUnprepareHeader(out, &blocks[0]->header, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutClose(out), WAVERR_STILLPLAYING);
    SetPaused(false);
    ASSERT_TRUE(WaitUntil([&] { return r.Count(MM_WOM_DONE) == 4; })) << "not every block came back";
    for (auto& b : blocks) {
        EXPECT_EQ(MmHeaderFlags(&b->header), WHDR_PREPARED | WHDR_DONE);
        EXPECT_EQ(waveOutUnprepareHeader(out, &b->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        EXPECT_EQ(MmHeaderFlags(&b->header), WHDR_DONE);
    }
    ASSERT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
    // The vectors are read directly from here on; calling Count with this lock held would
    // deadlock.
    std::lock_guard<std::mutex> lock(r.mutex);
    ASSERT_EQ(r.messages.size(), 6u);
    EXPECT_EQ(r.messages.front(), MM_WOM_OPEN);
    EXPECT_EQ(r.messages.back(), MM_WOM_CLOSE) << "close returned before its callback";
    // Entry 0 is the open message, so block i is found at i + 1.
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(r.headers[i + 1], reinterpret_cast<DWORD_PTR>(&blocks[i]->header)) << "out of order";
    for (const auto& id : r.threads) {
        EXPECT_EQ(id, r.threads.front()) << "callbacks on more than one thread";
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

// Output 1 feeds input 1. Two blocks of 600 bytes fill the 1200-byte capture exactly, so there is
// one completion, with the first byte from block a and the last from block b.
TEST(MultimediaWave, LoopedOutputArrivesAtTheInput)
{
    ARecorder r;
    const WAVEFORMATEX f = CardFormat();
    HWAVEOUT out = nullptr;
    HWAVEIN in = nullptr;
    ASSERT_EQ(waveOutOpen(&out, 1, &f, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInOpen(&in, 1, &f, reinterpret_cast<DWORD_PTR>(&OnWaveIn), reinterpret_cast<DWORD_PTR>(&r),
                  CALLBACK_FUNCTION),
        MMSYSERR_NOERROR);
    ABlock capture(1200);
    ASSERT_EQ(waveInPrepareHeader(in, &capture.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(in, &capture.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    // The input runs with its buffer queued before anything is written, otherwise the start of
    // block a could be missed.
    ASSERT_EQ(waveInStart(in), MMSYSERR_NOERROR);
    ABlock a(600, 0x11), b(600, 0x22);
    for (ABlock* x : { &a, &b }) {
        ASSERT_EQ(waveOutPrepareHeader(out, &x->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(out, &x->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    ASSERT_TRUE(WaitUntil([&] { return r.Count(MM_WIM_DATA) == 1; })) << "the input block never filled";
    EXPECT_EQ(MmBytesRecorded(&capture.header), 1200u);
    EXPECT_EQ(capture.data[0], 0x11);
    EXPECT_EQ(capture.data[1199], 0x22);
    // The input can be full before the output has marked its last block done, and closing the
    // output while that block is queued would be refused.
    ASSERT_TRUE(WaitUntil([&] { return MmHeaderFlags(&b.header) & WHDR_DONE; }));
    EXPECT_EQ(waveInReset(in), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInUnprepareHeader(in, &capture.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(in), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
}

// Reset and close return only after the callbacks they caused have returned,
// and nothing of the device runs after its close.
TEST(MultimediaWave, ResetAndCloseWaitForTheirCallbacks)
{
    ARecorder r;
    // Five buffers at 20 ms each make about 100 ms of callbacks. A reset that returned early would
    // be caught with fewer than five counted or one still running.
    r.sleepMs = 20;
    const WAVEFORMATEX f = CardFormat();
    HWAVEIN in = nullptr;
    ASSERT_EQ(waveInOpen(&in, 0, &f, reinterpret_cast<DWORD_PTR>(&OnWaveIn), reinterpret_cast<DWORD_PTR>(&r),
                  CALLBACK_FUNCTION),
        MMSYSERR_NOERROR);
    std::vector<std::unique_ptr<ABlock>> blocks;
    for (int i = 0; i < 5; ++i) {
        blocks.push_back(std::make_unique<ABlock>(6000));
        ASSERT_EQ(waveInPrepareHeader(in, &blocks.back()->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveInAddBuffer(in, &blocks.back()->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(waveInStart(in), MMSYSERR_NOERROR);  // nothing loops in: the buffers stay queued
    ASSERT_EQ(waveInReset(in), MMSYSERR_NOERROR);
    EXPECT_EQ(r.Count(MM_WIM_DATA), 5u) << "reset returned before its callbacks ran";
    EXPECT_EQ(r.running.load(), 0) << "reset returned while a callback still ran";
    for (auto& b : blocks) {
        // The mask leaves the prepared flag out of the comparison: the block must be done and no
        // longer queued.
        EXPECT_EQ(MmHeaderFlags(&b->header) & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
        EXPECT_EQ(MmBytesRecorded(&b->header), 0u);
        ASSERT_EQ(waveInUnprepareHeader(in, &b->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(waveInClose(in), MMSYSERR_NOERROR);
    EXPECT_EQ(r.Count(MM_WIM_CLOSE), 1u);
    // Set only after close has returned, because the close callback itself is allowed. The pass
    // that follows gives a late callback time to show up.
    r.closed = true;
    LetTheCallbackThreadPass();
    EXPECT_EQ(r.afterClose.load(), 0) << "a callback ran after close returned";
}

// A callback that resets and closes its own device (teardown from inside the
// audio thread) must neither deadlock nor leave callbacks behind.
struct ASelfClose {
    HWAVEOUT out = nullptr;
    // Borrowed from the test, which fills it before completions start and leaves it alone until
    // the callback has finished.
    std::vector<std::unique_ptr<ABlock>>* blocks = nullptr;
    std::atomic<int> done { 0 };
    // Starts at a value other than MMSYSERR_NOERROR, so a call that was not made cannot pass for a
    // success.
    std::atomic<MMRESULT> resetResult { 99 }, closeResult { 99 };
    // Written last, after both results, so a test that sees it true can read them and let the
    // blocks go.
    std::atomic<bool> finished { false };
};

// The first completion resets the device, and that reset delivers the other three completions
// through nested calls of this same function. They raise the count to 2, 3 and 4 and so skip the
// branch; without the comparison with 1 each would start a teardown of its own.
void CALLBACK OnSelfClose(HWAVEOUT h, UINT message, DWORD_PTR instance, DWORD_PTR, DWORD_PTR)
{
    auto* s = reinterpret_cast<ASelfClose*>(instance);
    if (message != MM_WOM_DONE) return;
    if (++s->done == 1) {
        s->resetResult = waveOutReset(h);
        // Has to come between reset and close: the reset takes the blocks out of the queue, and
        // unprepare needs a handle that is still open.
        for (auto& b : *s->blocks) waveOutUnprepareHeader(h, &b->header, sizeof(WAVEHDR));
        s->closeResult = waveOutClose(h);
        s->finished = true;
    }
}

TEST(MultimediaWave, ResetAndCloseFromInsideACallback)
{
    ASelfClose s;
    std::vector<std::unique_ptr<ABlock>> blocks;
    s.blocks = &blocks;
    const WAVEFORMATEX f = CardFormat();
    // Paused until all four blocks are queued, so the first callback finds three more for its
    // reset to return and does not walk the list of blocks while it grows.
    SetPaused(true);
    ASSERT_EQ(waveOutOpen(&s.out, 0, &f, reinterpret_cast<DWORD_PTR>(&OnSelfClose), reinterpret_cast<DWORD_PTR>(&s),
                  CALLBACK_FUNCTION),
        MMSYSERR_NOERROR);
    for (int i = 0; i < 4; ++i) {
        blocks.push_back(std::make_unique<ABlock>(60));
        ASSERT_EQ(waveOutPrepareHeader(s.out, &blocks.back()->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(s.out, &blocks.back()->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    SetPaused(false);
    ASSERT_TRUE(WaitUntil([&] { return s.finished.load(); })) << "the callback's reset or close never returned";
    EXPECT_EQ(s.resetResult.load(), MMSYSERR_NOERROR);
    EXPECT_EQ(s.closeResult.load(), MMSYSERR_NOERROR);
    EXPECT_EQ(s.done.load(), 4) << "the reset's callbacks ran inside the callback, before reset returned";
}

// No callbacks are used on either side, so completion shows only in the header flags. What goes
// out through the MIDI output comes back at the input.
TEST(MultimediaMidi, LongMessageDoneFlagAndInputBuffers)
{
    // The delay leaves time to see the send unfinished and its header refused by unprepare.
    SetMidiDelay(10, false);
    HMIDIOUT out = nullptr;
    HMIDIIN in = nullptr;
    ASSERT_EQ(midiOutOpen(&out, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    ASSERT_EQ(midiInOpen(&in, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    char receive[2][16] = {};
    MIDIHDR inHeaders[2] = {};
    for (int i = 0; i < 2; ++i) {
        inHeaders[i].lpData = receive[i];
        inHeaders[i].dwBufferLength = sizeof receive[i];
        ASSERT_EQ(midiInPrepareHeader(in, &inHeaders[i], sizeof(MIDIHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(midiInAddBuffer(in, &inHeaders[i], sizeof(MIDIHDR)), MMSYSERR_NOERROR);
    }
    InjectMidi({ 0xF0, 0x7F, 0x7F, 0x06, 0x01, 0xF7 });  // before start: dropped
    EXPECT_EQ(MmBytesRecorded(&inHeaders[0]), 0u);
    ASSERT_EQ(midiInStart(in), MMSYSERR_NOERROR);

    // The casts are needed where char is signed: 0xF0 and 0xF7 do not fit, and braces refuse a
    // narrowing constant.
    char message[] = { char(0xF0), 0x7F, 0x7F, 0x06, 0x02, char(0xF7) };
    MIDIHDR h {};
    h.lpData = message;
    h.dwBufferLength = sizeof message;
    EXPECT_EQ(midiOutLongMsg(out, &h, sizeof h), MIDIERR_UNPREPARED);
    ASSERT_EQ(midiOutPrepareHeader(out, &h, sizeof h), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutLongMsg(out, &h, sizeof h), MMSYSERR_NOERROR);
    EXPECT_EQ(MmHeaderFlags(&h) & MHDR_DONE, 0u) << "done before the wire time";
    EXPECT_EQ(midiOutUnprepareHeader(out, &h, sizeof h), MIDIERR_STILLPLAYING);
    ASSERT_TRUE(WaitUntil([&] { return MmHeaderFlags(&h) & MHDR_DONE; })) << "the send never completed";
    EXPECT_EQ(midiOutUnprepareHeader(out, &h, sizeof h), MMSYSERR_NOERROR);

    ASSERT_TRUE(WaitUntil([&] { return MmHeaderFlags(&inHeaders[0]) & MHDR_DONE; })) << "nothing was received";
    EXPECT_EQ(MmBytesRecorded(&inHeaders[0]), 6u);
    EXPECT_EQ(std::memcmp(receive[0], message, 6), 0);
    // F7 ends the message, so the first buffer comes back with 6 of its 16 bytes used, and the
    // next message starts in the second one.
    EXPECT_EQ(MmHeaderFlags(&inHeaders[1]) & MHDR_INQUEUE, MHDR_INQUEUE);

    // A message longer than the buffer continues in the next one.
    std::vector<uint8_t> longer(20, 0x11);
    longer.front() = 0xF0;
    longer.back() = 0xF7;
    InjectMidi(longer);
    // Only the second buffer is still queued. It takes 16 of the 20 bytes and comes back full; the
    // last 4 find no buffer.
    ASSERT_TRUE(WaitUntil([&] { return MmHeaderFlags(&inHeaders[1]) & MHDR_DONE; }));
    EXPECT_EQ(MmBytesRecorded(&inHeaders[1]), 16u);

    EXPECT_EQ(midiInClose(in), MMSYSERR_NOERROR) << "no buffer is queued any more";
    EXPECT_EQ(midiOutClose(out), MMSYSERR_NOERROR);
}

// A send that does not complete keeps its header queued and its device open. Reset is the way out:
// it marks the header done, after which unprepare and close succeed.
TEST(MultimediaMidi, NeverCompletingSendIsReturnedByReset)
{
    SetMidiDelay(0, true);
    HMIDIOUT out = nullptr;
    ASSERT_EQ(midiOutOpen(&out, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    char message[] = { char(0xF0), 0x7F, 0x7F, 0x06, 0x01, char(0xF7) };
    MIDIHDR h {};
    h.lpData = message;
    h.dwBufferLength = sizeof message;
    ASSERT_EQ(midiOutPrepareHeader(out, &h, sizeof h), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutLongMsg(out, &h, sizeof h), MMSYSERR_NOERROR);
    // Lets the callback thread work for a while first; the flag would be clear right after the
    // send in any case and prove nothing.
    LetTheCallbackThreadPass();
    EXPECT_EQ(MmHeaderFlags(&h) & MHDR_DONE, 0u);
    EXPECT_EQ(midiOutClose(out), MIDIERR_STILLPLAYING);
    ASSERT_EQ(midiOutReset(out), MMSYSERR_NOERROR);
    EXPECT_EQ(MmHeaderFlags(&h) & (MHDR_DONE | MHDR_INQUEUE), MHDR_DONE);
    EXPECT_EQ(midiOutUnprepareHeader(out, &h, sizeof h), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutClose(out), MMSYSERR_NOERROR);
    // Later tests share the driver, so sends must be able to complete again.
    SetMidiDelay(5, false);
}

struct AShortRecorder {
    std::mutex mutex;
    // Pairs of message and first parameter. For MM_MIM_DATA that parameter is the packed short
    // message, with the status byte lowest.
    std::vector<std::pair<UINT, DWORD_PTR>> seen;
};

// Records everything, open and close included, so readers have to filter by message.
void CALLBACK OnMidiIn(HMIDIIN, UINT message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR)
{
    auto* r = reinterpret_cast<AShortRecorder*>(instance);
    std::lock_guard<std::mutex> lock(r->mutex);
    r->seen.emplace_back(message, p1);
}

// 41 takes over the status 90 from the message before it. F8 arrives between 41 and 60 and is
// delivered at once, ahead of the message it interrupts, which still comes out whole as 0x604190.
TEST(MultimediaMidi, ShortMessagesWithRunningStatusAndRealTime)
{
    AShortRecorder r;
    HMIDIIN in = nullptr;
    ASSERT_EQ(
        midiInOpen(&in, 0, reinterpret_cast<DWORD_PTR>(&OnMidiIn), reinterpret_cast<DWORD_PTR>(&r), CALLBACK_FUNCTION),
        MMSYSERR_NOERROR);
    ASSERT_EQ(midiInStart(in), MMSYSERR_NOERROR);
    InjectMidi({ 0x90, 0x40, 0x7F, 0x41, 0xF8, 0x60, 0xC0, 0x05 });
    // Waits for at least four, so that a surplus message fails the comparison at the end and not
    // as a timeout here.
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(r.mutex);
        return std::count_if(r.seen.begin(), r.seen.end(), [](auto& e) { return e.first == MM_MIM_DATA; }) >= 4;
    }));
    ASSERT_EQ(midiInReset(in), MMSYSERR_NOERROR);
    ASSERT_EQ(midiInClose(in), MMSYSERR_NOERROR);
    std::vector<DWORD_PTR> data;
    // Needs no lock: the device is closed and its callbacks are over.
    for (auto& e : r.seen)
        if (e.first == MM_MIM_DATA) data.push_back(e.second);
    EXPECT_EQ(data, (std::vector<DWORD_PTR> { 0x7F4090, 0xF8, 0x604190, 0x05C0 }));
}

TEST(MultimediaMidi, AMessageWithNoBufferIsReportedLostAndNoneOfItLandsInALaterOne)
{
    AShortRecorder r;
    auto count = [&](UINT message) {
        std::lock_guard<std::mutex> lock(r.mutex);
        return std::count_if(r.seen.begin(), r.seen.end(), [&](auto& e) { return e.first == message; });
    };
    HMIDIIN in = nullptr;
    ASSERT_EQ(
        midiInOpen(&in, 0, reinterpret_cast<DWORD_PTR>(&OnMidiIn), reinterpret_cast<DWORD_PTR>(&r), CALLBACK_FUNCTION),
        MMSYSERR_NOERROR);
    ASSERT_EQ(midiInStart(in), MMSYSERR_NOERROR);
    // Begins a message with no buffer queued and leaves it unfinished, so the loss must be
    // reported before the message has ended.
    InjectMidi({ 0xF0, 0x01, 0x02 });
    ASSERT_TRUE(WaitUntil([&] { return count(MM_MIM_LONGERROR) == 1; })) << "the lost message was not reported";

    // The program hands a buffer in while the lost message goes on.
    char receive[16] = {};
    MIDIHDR h {};
    h.lpData = receive;
    h.dwBufferLength = sizeof receive;
    ASSERT_EQ(midiInPrepareHeader(in, &h, sizeof h), MMSYSERR_NOERROR);
    ASSERT_EQ(midiInAddBuffer(in, &h, sizeof h), MMSYSERR_NOERROR);
    // 03 F7 finishes the lost message; F0 04 F7 is a new one and should be all that the buffer
    // holds.
    InjectMidi({ 0x03, 0xF7, 0xF0, 0x04, 0xF7 });
    ASSERT_TRUE(WaitUntil([&] { return count(MM_MIM_LONGDATA) == 1; })) << "the next message never arrived";
    EXPECT_EQ(MmBytesRecorded(&h), 3u);
    EXPECT_EQ(std::memcmp(receive, "\xF0\x04\xF7", 3), 0) << "the buffer holds a piece of the lost message";
    // Checked after the following message has arrived, so the tail 03 F7 has been through the
    // parser and had its chance to cause a second report.
    EXPECT_EQ(count(MM_MIM_LONGERROR), 1) << "one report per lost message";
    ASSERT_EQ(midiInReset(in), MMSYSERR_NOERROR);
    ASSERT_EQ(midiInUnprepareHeader(in, &h, sizeof h), MMSYSERR_NOERROR);
    ASSERT_EQ(midiInClose(in), MMSYSERR_NOERROR);
}

}  // namespace

namespace {

// The engine's pattern: every completion writes the block again from the
// callback thread while another thread writes to a second device; then the
// main thread tears both down. Must end without deadlock or stray callbacks.
struct ARequeue {
    HWAVEOUT out = nullptr;
    std::atomic<int> completions { 0 };
    // Has to be set before the reset. Otherwise the callbacks caused by the reset would write
    // their blocks again and keep the device busy.
    std::atomic<bool> stop { false };
};

// The block comes back as the first parameter and goes out again through the same header, which
// stays prepared between rounds.
void CALLBACK OnRequeue(HWAVEOUT h, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR)
{
    auto* r = reinterpret_cast<ARequeue*>(instance);
    if (message != MM_WOM_DONE) return;
    // Counts before looking at `stop`, so completions caused by the reset are included and the
    // total taken after close is final.
    ++r->completions;
    if (!r->stop) waveOutWrite(h, reinterpret_cast<LPWAVEHDR>(param1), sizeof(WAVEHDR));
}

TEST(MultimediaWave, RequeueFromCallbacksWhileTearingDown)
{
    const WAVEFORMATEX f = CardFormat();
    ARequeue a, b;
    ASSERT_EQ(waveOutOpen(&a.out, 0, &f, reinterpret_cast<DWORD_PTR>(&OnRequeue), reinterpret_cast<DWORD_PTR>(&a),
                  CALLBACK_FUNCTION),
        MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutOpen(&b.out, 1, &f, reinterpret_cast<DWORD_PTR>(&OnRequeue), reinterpret_cast<DWORD_PTR>(&b),
                  CALLBACK_FUNCTION),
        MMSYSERR_NOERROR);
    std::vector<std::unique_ptr<ABlock>> blocks;
    // The order of filling matters later: blocks 0 to 5 belong to device a and 6 to 11 to device
    // b. Six short blocks of 36 bytes, 6 frames each, keep both queues moving.
    for (ARequeue* r : { &a, &b }) {
        for (int i = 0; i < 6; ++i) {
            blocks.push_back(std::make_unique<ABlock>(36));
            ASSERT_EQ(waveOutPrepareHeader(r->out, &blocks.back()->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
            ASSERT_EQ(waveOutWrite(r->out, &blocks.back()->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        }
    }
    // More than 200 completions from six blocks means that blocks have gone round over 30 times on
    // average, so rewriting from callbacks is well under way when the teardown starts.
    ASSERT_TRUE(WaitUntil([&] { return a.completions > 200 && b.completions > 200; }))
        << "the devices stopped completing while blocks were written back from the callbacks";
    // Resets device b on a second thread while the main thread resets a, so both resets and the
    // callback thread compete with each other.
    std::thread other([&] {
        b.stop = true;
        EXPECT_EQ(waveOutReset(b.out), MMSYSERR_NOERROR);
    });
    a.stop = true;
    EXPECT_EQ(waveOutReset(a.out), MMSYSERR_NOERROR);
    // Joined before the blocks of b are touched: their flags are settled only once its reset has
    // returned.
    other.join();
    for (size_t i = 0; i < blocks.size(); ++i) {
        HWAVEOUT h = i < 6 ? a.out : b.out;
        // A block written back by a callback that ran just before the reset
        // took effect may be queued again: reset once more, as a caller would.
        if (MmHeaderFlags(&blocks[i]->header) & WHDR_INQUEUE) waveOutReset(h);
        EXPECT_EQ(waveOutUnprepareHeader(h, &blocks[i]->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    EXPECT_EQ(waveOutClose(a.out), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(b.out), MMSYSERR_NOERROR);
    // Taken after both closes, when the counts should no longer move.
    const int after = a.completions + b.completions;
    LetTheCallbackThreadPass();
    EXPECT_EQ(a.completions + b.completions, after) << "a callback ran after close";
}

// An open device keeps the drivers loaded: the reload is refused and the device can still be
// closed normally.
TEST(MultimediaDrivers, NoDriverMeansNoDevicesAndReloadNeedsEveryDeviceClosed)
{
    HMIDIOUT out = nullptr;
    ASSERT_EQ(midiOutOpen(&out, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_FALSE(MmReloadDrivers()) << "drivers unloaded under an open device";
    ASSERT_EQ(midiOutClose(out), MMSYSERR_NOERROR);

    {
        // Neither library exists. The reload still succeeds and leaves empty device lists, and an
        // open then fails as for any unknown id.
        const ADriverListScope none("/nonexistent/libNothing.so:libAlsoMissing.so");
        ASSERT_TRUE(MmReloadDrivers());
        EXPECT_EQ(waveOutGetNumDevs(), 0u);
        EXPECT_EQ(waveInGetNumDevs(), 0u);
        EXPECT_EQ(midiOutGetNumDevs(), 0u);
        EXPECT_EQ(midiInGetNumDevs(), 0u);
        HWAVEIN in = nullptr;
        const WAVEFORMATEX f = CardFormat();
        EXPECT_EQ(waveInOpen(&in, 0, &f, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    }
    // The scope has ended by now, so the run's own list is back and its two outputs with it.
    EXPECT_EQ(waveOutGetNumDevs(), 2u) << "the loopback did not load again";
}

}  // namespace
