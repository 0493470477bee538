#include "emulator/common/CardSocket.h"

#include "emulator/common/CardProtocol.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zevacard {

bool SendCardMessage(
    int socket, uint16_t code, int32_t status, const void* payload, size_t length, const int* fds, int fdCount)
{
    if (length > kMaxPayloadBytes || fdCount < 0 || fdCount > 4) return false;
    AMessageHeader header { kProtocolMagic, kProtocolVersion, code, status, static_cast<uint32_t>(length) };
    iovec parts[2] = { { &header, sizeof header }, { const_cast<void*>(payload), length } };
    msghdr message {};
    message.msg_iov = parts;
    message.msg_iovlen = length ? 2 : 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
    if (fdCount > 0) {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(sizeof(int) * fdCount);
        cmsghdr* item = CMSG_FIRSTHDR(&message);
        item->cmsg_level = SOL_SOCKET;
        item->cmsg_type = SCM_RIGHTS;
        item->cmsg_len = CMSG_LEN(sizeof(int) * fdCount);
        std::memcpy(CMSG_DATA(item), fds, sizeof(int) * fdCount);
    }
    for (;;) {
        const ssize_t sent = sendmsg(socket, &message, MSG_NOSIGNAL);
        if (sent >= 0) return size_t(sent) == sizeof header + length;
        if (errno != EINTR) return false;
    }
}

bool ReceiveCardMessage(int socket, std::vector<uint8_t>& buffer, int timeoutMs, std::vector<int>* fds)
{
    if (timeoutMs >= 0) {
        pollfd waiting { socket, POLLIN, 0 };
        int ready;
        do ready = poll(&waiting, 1, timeoutMs);
        while (ready < 0 && errno == EINTR);
        if (ready <= 0) return false;
    }
    buffer.resize(kMaxMessageBytes);
    iovec part { buffer.data(), buffer.size() };
    msghdr message {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t received;
    do received = recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    while (received < 0 && errno == EINTR);
    // Descriptors are collected (or closed) even when the packet is refused,
    // so a hostile peer cannot make us leak them.
    for (cmsghdr* item = CMSG_FIRSTHDR(&message); item; item = CMSG_NXTHDR(&message, item)) {
        if (item->cmsg_level != SOL_SOCKET || item->cmsg_type != SCM_RIGHTS) continue;
        const size_t count = (item->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(item) + i * sizeof(int), sizeof fd);
            if (fds)
                fds->push_back(fd);
            else
                close(fd);
        }
    }
    if (received <= 0 || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC))) {
        buffer.clear();
        return false;
    }
    buffer.resize(size_t(received));
    return true;
}

}  // namespace zevacard
