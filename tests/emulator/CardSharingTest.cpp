// Process sharing and safety: two processes on one card, a client killed
// mid-stream, a peer of another user, and malformed requests.
#include "tests/emulator/CardTestUtil.h"

#include "cardapi/ZevaKolAPI.h"
#include "emulator/common/CardLink.h"
#include "emulator/common/CardProtocol.h"
#include "emulator/common/RuntimeDir.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef ZEVA_TEST_CLIENT
// The build can define this macro itself; otherwise the bare name here is what AHelper::Start puts
// first in the argument list.
#define ZEVA_TEST_CLIENT "zevacard_test_client"
#endif

using namespace zevatest;
using namespace zevacard;

namespace {

// A running helper process and the lines it has written.
struct AHelper {
    // Kept open to the tests, since one of them sends a signal to the process directly.
    AProgram program;
    size_t taken = 0;  // of its output, what Line() has given

    bool Start(const std::vector<std::string>& arguments)
    {
        // The helper's own name goes first, so the caller's arguments follow it as ordinary
        // command words.
        std::vector<std::string> all { ZEVA_TEST_CLIENT };
        all.insert(all.end(), arguments.begin(), arguments.end());
        return program.Start(all);
    }

    // The next line of output, within the deadline (empty when none came).
    std::string Line(std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::string line;
        // Each try looks at the output again until a whole line is there. An empty result can mean
        // either that the deadline passed or that the helper wrote an empty line.
        WaitUntil(
            [&] {
                // This is the whole output from the beginning, which is why `taken` is an index
                // into it. With "a\nbc\n", the first call finds the newline at 1 and sets `taken`
                // to 2; the second finds it at 4, gives "bc" and sets `taken` to 5.
                const std::string written = program.OutputSoFar();
                const size_t end = written.find('\n', taken);
                // A line still without its newline is left untouched, so a later try gets it whole
                // and not in pieces.
                if (end == std::string::npos) return false;
                line = written.substr(taken, end - taken);
                taken = end + 1;
                return true;
            },
            limit);
        return line;
    }

    int Wait() { return program.Wait().exitCode; }
};

// Gives the status back instead of asserting on it, because the callers expect a refusal at one
// point and success at another.
int32_t OpenOut(ACardLink& link)
{
    ADeviceRequest open { kDeviceWaveOut, 0, 0, 0, 48000 };
    return link.Request(kRequestDeviceOpen, &open, sizeof open, nullptr);
}

}  // namespace

TEST(CardSharing, TwoProcessesShareTheCardsRegisters)
{
    ATestCard card;
    ZEVA_START_CARD(card);
    // Establishes that the register starts clear, so that finding it set further down can only be
    // the helper's doing.
    EXPECT_FALSE(ZevaFlag(ZEVAIsForcedMaster()));
    AHelper helper;
    ASSERT_TRUE(helper.Start({ "forced-master", "1" }));
    EXPECT_EQ(helper.Line(), "1");
    // The helper has exited before the register is read here, so the change must also outlast the
    // process that made it.
    EXPECT_EQ(helper.Wait(), 0);
    EXPECT_TRUE(ZevaFlag(ZEVAIsForcedMaster())) << "the other process's change is not visible here";
    ZEVASetForcedMaster(0);
    AHelper again;
    ASSERT_TRUE(again.Start({ "forced-master", "0" }));
    EXPECT_EQ(again.Line(), "0");
}

TEST(CardSharing, AClientKilledMidStreamFreesItsDeviceAndTheCardGoesOn)
{
    ACardOptions options;
    // The test never steps the card itself, yet at the end it waits for the sample counter to
    // move.
    options.threaded = true;
    ATestCard card(options);
    ZEVA_START_CARD(card);
    AHelper helper;
    ASSERT_TRUE(helper.Start({ "stream" }));
    // The helper must have its device before this process tries the same one; without this wait
    // OpenOut could get there first and succeed.
    ASSERT_EQ(helper.Line(), "streaming");
    ACardLink link;
    ASSERT_TRUE(link.Connect());
    EXPECT_EQ(OpenOut(link), kStatusAllocated) << "two processes opened one device";
    std::string out;
    ASSERT_EQ(card.Run({ "play" }, &out), 0);
    // SIGKILL cannot be caught, so the helper runs no cleanup of its own and the release has to
    // come from the card's side.
    helper.program.Signal(SIGKILL);
    helper.Wait();
    // The release may come a little after the death, so the open is retried on the link that was
    // refused before. The try that succeeds takes the device for this link.
    EXPECT_TRUE(WaitUntil([&] { return OpenOut(link) == kStatusOk; }, std::chrono::seconds(5)))
        << "the dead client's device stayed taken";
    const uint32_t before = ZEVAGetCurrentSample();
    // 4800 samples are a tenth of a second at 48 kHz, well inside the five seconds allowed.
    EXPECT_TRUE(WaitUntil([&] { return ZEVAGetCurrentSample() > before + 4800; }, std::chrono::seconds(5)))
        << "the card stopped running";
    ASSERT_EQ(card.Run({ "status" }, &out), 0) << out;
}

TEST(CardSharing, APeerOfAnotherUserIsRefused)
{
    if (getuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    ATestCard card;
    ZEVA_START_CARD(card);
    // Open the folder and socket to everyone, so only the daemon's own peer
    // check stands between the other user and the card.
    ASSERT_EQ(chmod(card.Folder().c_str(), 0755), 0);
    ASSERT_EQ(chmod(card.RuntimeDir().c_str(), 0755), 0);
    // Connecting to a Unix socket takes write permission on it, while the folders above need only
    // be searchable.
    ASSERT_EQ(chmod(CardSocketPath(card.RuntimeDir()).c_str(), 0666), 0);
    AHelper helper;
    ASSERT_TRUE(helper.Start({ "as-user", "65534" }));
    EXPECT_EQ(helper.Line(), "refused");
    helper.Wait();
    // The helper's word alone does not show who turned it away; the log line ties the refusal to
    // the daemon and to user 65534.
    std::ifstream log(card.RuntimeDir() + "/card.log");
    const std::string text((std::istreambuf_iterator<char>(log)), {});
    EXPECT_NE(text.find("refused a client of user 65534"), std::string::npos) << text;
    chmod(card.RuntimeDir().c_str(), 0700);
}

TEST(CardSharing, MalformedRequestsGetErrorsAndChangeNothing)
{
    ATestCard card;
    ZEVA_START_CARD(card);
    // A raw socket lets the test send headers that are wrong on purpose. SOCK_SEQPACKET keeps
    // message boundaries, so a three-byte message cannot run into the next one and each recv takes
    // one reply.
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string path = CardSocketPath(card.RuntimeDir());
    // Copying at most one byte less than the field into a zeroed address keeps the path
    // terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    // The length is given apart from the payload, so a case can claim 100 bytes and send none.
    auto message = [](uint32_t magic, uint16_t version, uint16_t code, int32_t status, uint32_t length,
                       std::vector<uint8_t> payload) {
        AMessageHeader header { magic, version, code, status, length };
        std::vector<uint8_t> bytes(sizeof header + payload.size());
        std::memcpy(bytes.data(), &header, sizeof header);
        // An empty vector's data() may be null, which memcpy must not be given even for zero
        // bytes.
        if (!payload.empty()) std::memcpy(bytes.data() + sizeof header, payload.data(), payload.size());
        return bytes;
    };
    auto with = [](const auto& value) {
        std::vector<uint8_t> bytes(sizeof value);
        std::memcpy(bytes.data(), &value, sizeof value);
        return bytes;
    };
    const uint32_t M = kProtocolMagic;
    const uint16_t V = kProtocolVersion;
    struct ACase {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // Bad framing and headers come first, then sound headers with bad payloads. Cards, machines
    // and tracks count from 0: card 4 is "card 5", machine 8 is "machine 9", and first track 7
    // with a count of 2 is "tracks 8-9". The tape write announces 10 frames but ends after its
    // ATapeChunk.
    const ACase cases[] = {
        { "three bytes", { 1, 2, 3 } },
        { "wrong mark", message(0xDEADBEEF, V, kRequestStatus, 0, 0, {}) },
        { "wrong version", message(M, 99, kRequestStatus, 0, 0, {}) },
        { "length larger than sent", message(M, V, kRequestStatus, 0, 100, {}) },
        { "unknown code", message(M, V, 999, 0, 0, {}) },
        { "status field set", message(M, V, kRequestStatus, 5, 0, {}) },
        { "card call, short", message(M, V, kRequestCardCall, 0, 2, { 1, 2 }) },
        { "card call index 26",
            message(M, V, kRequestCardCall, 0, sizeof(ACardCall), with(ACardCall { 26, 0, { 0, 0 } })) },
        { "transport 0",
            message(M, V, kRequestTransport, 0, sizeof(ATransportRequest), with(ATransportRequest { 0, 0, 0 })) },
        { "locate past the tape",
            message(M, V, kRequestTransport, 0, sizeof(ATransportRequest),
                with(ATransportRequest { kTransportLocate, 0, 0xFFFFFFF0u })) },
        { "device of card 5",
            message(M, V, kRequestDeviceOpen, 0, sizeof(ADeviceRequest),
                with(ADeviceRequest { kDeviceWaveOut, 4, 0, 0, 48000 })) },
        { "device at 96 kHz",
            message(M, V, kRequestDeviceOpen, 0, sizeof(ADeviceRequest),
                with(ADeviceRequest { kDeviceWaveOut, 0, 0, 0, 96000 })) },
        { "close of a device not open",
            message(M, V, kRequestDeviceClose, 0, sizeof(ADeviceRequest),
                with(ADeviceRequest { kDeviceWaveIn, 0, 1, 0, 0 })) },
        { "tape read of machine 9",
            message(M, V, kRequestTapeRead, 0, sizeof(ATapeChunk), with(ATapeChunk { 8, 0, 1, 5760000, 10 })) },
        { "tape read of tracks 8-9",
            message(M, V, kRequestTapeRead, 0, sizeof(ATapeChunk), with(ATapeChunk { 0, 7, 2, 5760000, 10 })) },
        { "tape write with missing frames",
            message(M, V, kRequestTapeWrite, 0, sizeof(ATapeChunk), with(ATapeChunk { 0, 0, 1, 5760000, 10 })) },
        { "MIDI with zero bytes",
            message(M, V, kRequestMidiFromProgram, 0, sizeof(AMidiBytes), with(AMidiBytes { 0, 0 })) },
        { "MIDI for card 2",
            message(M, V, kRequestMidiFromProgram, 0, sizeof(AMidiBytes) + 1,
                [&] {
                    // The one byte announced does follow, so the card number is what remains to be
                    // refused.
                    auto b = with(AMidiBytes { 1, 1 });
                    b.push_back(0xF8);
                    return b;
                }()) },
        { "fault 0", message(M, V, kRequestFault, 0, sizeof(AFaultRequest), with(AFaultRequest { 0, 0, 0 })) },
    };
    // All cases share one connection, so each also shows that the refusal before it did not close
    // the link.
    for (const ACase& c : cases) {
        ASSERT_EQ(send(fd, c.bytes.data(), c.bytes.size(), 0), ssize_t(c.bytes.size())) << c.what;
        pollfd waiting { fd, POLLIN, 0 };
        // Without this limit a request that got no answer would leave recv blocked and hang the
        // test.
        ASSERT_EQ(poll(&waiting, 1, 5000), 1) << c.what << ": no reply";
        uint8_t reply[kMaxMessageBytes];
        const ssize_t got = recv(fd, reply, sizeof reply, 0);
        ASSERT_GE(got, ssize_t(sizeof(AMessageHeader))) << c.what;
        AMessageHeader header;
        std::memcpy(&header, reply, sizeof header);
        EXPECT_LT(header.status, 0) << c.what << " was accepted";
        EXPECT_GT(header.length, 0u) << c.what << ": the refusal carries no reason";
    }
    // The same connection and the card still work.
    const auto status = message(M, V, kRequestStatus, 0, 0, {});
    ASSERT_EQ(send(fd, status.data(), status.size(), 0), ssize_t(status.size()));
    uint8_t reply[kMaxMessageBytes];
    pollfd waiting { fd, POLLIN, 0 };
    ASSERT_EQ(poll(&waiting, 1, 5000), 1);
    // The exact size matters: a surplus reply left over from a refused request would be read here
    // first and give itself away.
    ASSERT_EQ(recv(fd, reply, sizeof reply, 0), ssize_t(sizeof(AMessageHeader) + sizeof(AStatusReply)));
    AMessageHeader header;
    std::memcpy(&header, reply, sizeof header);
    EXPECT_EQ(header.status, kStatusOk);
    close(fd);
    std::string out;
    EXPECT_EQ(card.Run({ "status" }, &out), 0) << out;
    // An accepted transport request from the table could show up here as a changed mode.
    EXPECT_EQ(ZEVAGetTransportMode(), 1u);
}

// The status tells every open device of a full card set: the devices of the
// fifth card sit past the first 32 slots.
TEST(CardSharing, TheStatusCountsTheDevicesOfEveryCardOfAFullSet)
{
    ACardOptions options;
    options.cards = 5;
    ATestCard card(options);
    ZEVA_START_CARD(card);
    // Must stay connected until the status is read, as the card takes back the devices of a client
    // that goes away.
    ACardLink link;
    ASSERT_TRUE(link.Connect());
    // Inputs of cards 4 and 5 beside the outputs that share their slot's
    // number modulo 32.
    for (const ADeviceRequest open :
        { ADeviceRequest { kDeviceWaveIn, 3, 0, 0, 48000 }, ADeviceRequest { kDeviceWaveOut, 0, 0, 0, 48000 },
            ADeviceRequest { kDeviceWaveIn, 4, 3, 0, 48000 }, ADeviceRequest { kDeviceWaveOut, 1, 3, 0, 48000 } })
        ASSERT_EQ(link.Request(kRequestDeviceOpen, &open, sizeof open, nullptr), kStatusOk);
    // A count that folded slots modulo 32 would merge each input with its output and give 2.
    EXPECT_EQ(JsonField(Status(card), "openDevices"), "4");
}
