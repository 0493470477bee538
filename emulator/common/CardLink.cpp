#include "emulator/common/CardLink.h"

#include "emulator/common/CardSocket.h"
#include "emulator/common/RuntimeDir.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace zevacard {

namespace {
constexpr int kReplyDeadlineMs = 5000;
constexpr int kGetterHelloDeadlineMs = 200;  // a getter never waits long for a card that hangs

void SetError(std::string* error, const std::string& text)
{
    if (error) *error = text;
}

// Milliseconds of the coarse monotonic clock: read in the vDSO, no system
// call, and a few milliseconds are all the link needs.
int64_t NowMs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}
}  // namespace

ACardLink::~ACardLink()
{
    std::lock_guard lock(mutex_);
    if (socket_ >= 0) close(socket_);
    socket_ = -1;
}

void ACardLink::DropLocked()
{
    if (socket_ >= 0) close(socket_);
    socket_ = -1;
    generation_ = 0;
    // The old mapping stays mapped (see the header).
    shared_.store(nullptr, std::memory_order_release);
}

bool ACardLink::StillAliveLocked()
{
    if (socket_ < 0) return false;
    ACardSharedHeader* shared = shared_.load(std::memory_order_acquire);
    if (!shared || shared->alive.load(std::memory_order_acquire) == 0) return false;
    // A daemon whose clock steps is alive: no need to ask anything else.
    // The count proves life only since the link last looked: a count that
    // moved after a long pause may have stopped since (a daemon killed in
    // the meantime leaves it where it was), so then the socket is asked.
    const uint32_t tick = shared->tick.load(std::memory_order_acquire);
    const int64_t now = NowMs();
    const bool lookedLately = now - lookedAtMs_ < kLivenessProofMs;
    lookedAtMs_ = now;
    if (tick != lastTick_) {
        lastTick_ = tick;
        if (lookedLately) {
            provenAtMs_ = now;
            return true;
        }
    } else if (now - provenAtMs_ < kLivenessProofMs) {
        return true;
    }
    // The clock stood still (a daemon killed, stopped or starved), or the
    // link had not looked for a while: the daemon never sends without being
    // asked, so anything readable here is the end of the connection.
    pollfd check { socket_, POLLIN, 0 };
    if (poll(&check, 1, 0) != 0) return false;
    provenAtMs_ = now;
    return true;
}

bool ACardLink::WorthLookingLocked(ASocketIdentity* identity)
{
    struct stat info { };
    if (stat(CardSocketPath(CardRuntimeDir()).c_str(), &info) != 0) return false;  // no card's socket
    *identity = ASocketIdentity { uint64_t(info.st_dev), uint64_t(info.st_ino), int64_t(info.st_ctim.tv_sec),
        int64_t(info.st_ctim.tv_nsec) };
    return !failed_ || !(*identity == failedSocket_) || NowMs() - failedAtMs_ >= kRetryMs;
}

bool ACardLink::ConnectLocked(std::string* error, int helloDeadlineMs)
{
    DropLocked();
    const std::string dir = CardRuntimeDir();
    if (!IsPrivateRuntimeDir(dir)) {
        SetError(error, "No card is running (no private runtime folder " + dir + ").");
        return false;
    }
    const std::string path = CardSocketPath(dir);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        SetError(error, "The runtime folder path is too long for a socket.");
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetError(error, std::string("Cannot create a socket: ") + std::strerror(errno) + ".");
        return false;
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        SetError(error, "No card is running (" + path + ": " + std::strerror(errno) + ").");
        close(fd);
        return false;
    }
    // A card that will not serve this program (too many are connected) says
    // why at once and closes: its answer may be waiting even when the hello
    // could no longer be sent.
    const bool sent = SendCardMessage(fd, kRequestHello, 0, nullptr, 0);
    std::vector<uint8_t> buffer;
    std::vector<int> fds;
    const bool received = ReceiveCardMessage(fd, buffer, sent ? helloDeadlineMs : 0, &fds);
    auto closeFds = [&] {
        for (int passed : fds) close(passed);
    };
    AMessageHeader header {};
    AHelloReply hello {};
    if (received && buffer.size() >= sizeof header) {
        std::memcpy(&header, buffer.data(), sizeof header);
        if (header.magic == kProtocolMagic && header.status == kStatusBusy && header.length > 0
            && header.length == buffer.size() - sizeof header) {
            SetError(error, std::string(buffer.begin() + sizeof header, buffer.end()));
            closeFds();
            close(fd);
            return false;
        }
    }
    if (!sent) {
        SetError(error, "The card did not take the hello request.");
        closeFds();
        close(fd);
        return false;
    }
    if (!received || buffer.size() != sizeof header + sizeof hello || fds.size() != 1) {
        SetError(error, "The card did not answer the hello request.");
        closeFds();
        close(fd);
        return false;
    }
    std::memcpy(&header, buffer.data(), sizeof header);
    std::memcpy(&hello, buffer.data() + sizeof header, sizeof hello);
    struct stat info { };
    if (header.magic != kProtocolMagic || header.status != kStatusOk || fstat(fds[0], &info) != 0
        || info.st_uid != getuid() || uint64_t(info.st_size) < hello.sharedBytes
        || hello.sharedBytes < sizeof(ACardSharedHeader)) {
        SetError(error, "The card's hello reply is not valid.");
        closeFds();
        close(fd);
        return false;
    }
    void* mapping = mmap(nullptr, hello.sharedBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fds[0], 0);
    closeFds();
    if (mapping == MAP_FAILED) {
        SetError(error, std::string("Cannot map the card's shared state: ") + std::strerror(errno) + ".");
        close(fd);
        return false;
    }
    auto* shared = static_cast<ACardSharedHeader*>(mapping);
    if (shared->magic != kSharedMagic || shared->version != kSharedVersion || shared->totalBytes != hello.sharedBytes) {
        SetError(error, "The card's shared state has another layout (different build?).");
        munmap(mapping, hello.sharedBytes);
        close(fd);
        return false;
    }
    socket_ = fd;
    generation_ = hello.generation;
    sharedBytes_ = hello.sharedBytes;
    lastTick_ = shared->tick.load(std::memory_order_acquire);
    provenAtMs_ = NowMs();
    lookedAtMs_ = provenAtMs_;
    failed_ = false;
    shared_.store(shared, std::memory_order_release);
    return true;
}

const ACardSharedHeader* ACardLink::Shared()
{
    ACardSharedHeader* shared = shared_.load(std::memory_order_acquire);
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
        // Another thread is talking to the card; answer from what we have.
        if (shared && shared->alive.load(std::memory_order_acquire)) return shared;
        return nullptr;
    }
    if (StillAliveLocked()) return shared_.load(std::memory_order_acquire);
    if (socket_ >= 0) DropLocked();  // the card went away
    ASocketIdentity identity;
    if (!WorthLookingLocked(&identity)) return nullptr;
    if (!ConnectLocked(nullptr, kGetterHelloDeadlineMs)) {
        failed_ = true;
        failedSocket_ = identity;
        failedAtMs_ = NowMs();
        return nullptr;
    }
    return shared_.load(std::memory_order_acquire);
}

bool ACardLink::Connect(std::string* error)
{
    std::lock_guard lock(mutex_);
    if (StillAliveLocked()) return true;
    return ConnectLocked(error, kReplyDeadlineMs);
}

void ACardLink::Disconnect()
{
    std::lock_guard lock(mutex_);
    DropLocked();
}

uint64_t ACardLink::Generation()
{
    std::lock_guard lock(mutex_);
    if (!StillAliveLocked() && !ConnectLocked(nullptr, kReplyDeadlineMs)) return 0;
    return generation_;
}

int32_t ACardLink::Request(uint16_t code, const void* payload, size_t length, std::vector<uint8_t>* reply,
    std::string* error, std::vector<int>* fds)
{
    std::lock_guard lock(mutex_);
    if (!StillAliveLocked() && !ConnectLocked(error, kReplyDeadlineMs)) return kStatusNoDevice;
    if (!SendCardMessage(socket_, code, 0, payload, length)) {
        SetError(error, "The card closed the connection.");
        DropLocked();
        return kStatusNoDevice;
    }
    std::vector<uint8_t> buffer;
    std::vector<int> passed;
    if (!ReceiveCardMessage(socket_, buffer, kReplyDeadlineMs, &passed)) {
        SetError(error, "The card did not answer in time.");
        for (int fd : passed) close(fd);
        DropLocked();
        return kStatusNoDevice;
    }
    AMessageHeader header {};
    if (buffer.size() < sizeof header) {
        SetError(error, "The card's reply is truncated.");
        DropLocked();
        return kStatusNoDevice;
    }
    std::memcpy(&header, buffer.data(), sizeof header);
    if (header.magic != kProtocolMagic || header.code != code || header.length != buffer.size() - sizeof header) {
        SetError(error, "The card's reply does not match the request.");
        for (int fd : passed) close(fd);
        DropLocked();
        return kStatusNoDevice;
    }
    if (fds)
        fds->insert(fds->end(), passed.begin(), passed.end());
    else
        for (int fd : passed) close(fd);
    if (header.status != kStatusOk) {
        SetError(error, std::string(reinterpret_cast<const char*>(buffer.data() + sizeof header), header.length));
        return header.status;
    }
    if (reply) reply->assign(buffer.begin() + sizeof header, buffer.end());
    return kStatusOk;
}

}  // namespace zevacard
