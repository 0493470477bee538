// Message framing on the card's SOCK_SEQPACKET socket, for both ends.
//
// SendCardMessage writes one header + payload as one packet, optionally with
// file descriptors (SCM_RIGHTS). ReceiveCardMessage reads one packet of at
// most kMaxMessageBytes into `buffer` (resized to what arrived), collecting
// passed descriptors into `fds` (the caller owns and closes them). Both
// return false on a closed or broken socket; ReceiveCardMessage also on a
// deadline (milliseconds, -1: none). A packet that was truncated because it
// was larger than the limit is reported as a failure too.
//
// Thread: any; one socket must not be used by two threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zevacard {

bool SendCardMessage(int socket, uint16_t code, int32_t status, const void* payload, size_t length,
    const int* fds = nullptr, int fdCount = 0);
bool ReceiveCardMessage(int socket, std::vector<uint8_t>& buffer, int timeoutMs, std::vector<int>* fds = nullptr);

}  // namespace zevacard
