// A client's connection to the running card set.
//
// One link per client library in a process (Zeva16, the wave/MIDI driver, the
// kernel-driver client each hold their own). The link finds the card through
// the runtime folder (RuntimeDir.h), refuses a folder that is not private,
// says hello, and maps the shared state the daemon passes back. When no card
// runs, every call answers at once as an absent card: Shared() is null and
// Request() fails with kStatusNoDevice. A card that stopped (or died) is
// noticed at the next call, and a card started later is found then, so a
// process can outlive many cards (tests start one per test).
//
// Threads: any thread may call. Shared() never waits for another thread: the
// real-time threads that read registers use it, and it only try-locks the
// link; when it has to connect, it gives the card 200 ms to answer. Request()
// waits for the reply (deadline 5 s) under the link's own mutex.
//
// A mapping of a card that went away is kept (never unmapped while the
// process runs) because a reader on another thread may still be inside a
// getter with the old pointer; its pages die with the process.
#pragma once

#include "emulator/common/CardProtocol.h"
#include "emulator/common/CardShared.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace zevacard {

class ACardLink {
public:
    ACardLink() = default;
    ~ACardLink();
    ACardLink(const ACardLink&) = delete;
    ACardLink& operator=(const ACardLink&) = delete;

    // The shared state of the card now, or null when there is none.
    const ACardSharedHeader* Shared();
    // Writable view of the same mapping (streams the client owns).
    ACardSharedHeader* SharedForStreams() { return const_cast<ACardSharedHeader*>(Shared()); }

    // One request and its reply. Returns the reply status (kStatusOk or a
    // negative AReplyStatus); the reply payload goes to `reply` (may be null),
    // a failure sentence to `error` (may be null). Received descriptors go
    // to `fds` when given, else are closed.
    int32_t Request(uint16_t code, const void* payload, size_t length, std::vector<uint8_t>* reply,
        std::string* error = nullptr, std::vector<int>* fds = nullptr);

    // Generation of the connected card, 0 when none: tells a client that the
    // card it opened devices on is not the one running now.
    uint64_t Generation();

    // Connect now if not connected (blocking up to the deadline). Returns
    // true when a card answers.
    bool Connect(std::string* error = nullptr);

    // Drop the connection (the daemon frees what this link held).
    void Disconnect();

    // The daemon's clock steps every 5 or 10 ms; a count that stood still
    // this long makes the link ask the socket.
    static constexpr int64_t kLivenessProofMs = 50;
    // A socket that refused a getter's connection is tried again after this.
    static constexpr int64_t kRetryMs = 500;

private:
    // Who a card's socket is: a new card binds a new one.
    struct ASocketIdentity {
        uint64_t device = 0, inode = 0;
        int64_t changedSeconds = 0, changedNanoseconds = 0;
        bool operator==(const ASocketIdentity&) const = default;
    };
    bool ConnectLocked(std::string* error, int helloDeadlineMs);
    void DropLocked();
    bool StillAliveLocked();
    // For a getter while no card is connected: whether a card may be there.
    bool WorthLookingLocked(ASocketIdentity* identity);

    std::mutex mutex_;
    int socket_ = -1;
    uint64_t generation_ = 0;
    std::atomic<ACardSharedHeader*> shared_ { nullptr };
    size_t sharedBytes_ = 0;
    // Under mutex_: the step count last seen and when the card last proved alive.
    uint32_t lastTick_ = 0;
    int64_t provenAtMs_ = 0;
    int64_t lookedAtMs_ = 0;  // when StillAliveLocked last read the count
    // Under mutex_: the socket a getter's connection last failed on, and when.
    bool failed_ = false;
    ASocketIdentity failedSocket_;
    int64_t failedAtMs_ = 0;
};

}  // namespace zevacard
