// A second process for the card's sharing tests (zevacard_test_client).
//
//   zevacard_test_client forced-master 0|1   sets it through ZevaKolAPI
//   zevacard_test_client stream              opens ZEVAKOL Out (1+2) (1), prints
//                                            "streaming", then keeps its queue full
//                                            until it is killed
//   zevacard_test_client as-user UID         becomes that user and tries to connect;
//                                            prints "refused" or "connected"
#include "cardapi/ZevaKolAPI.h"
#include "emulator/common/CardLink.h"
#include "emulator/common/CardSocket.h"
#include "emulator/common/RuntimeDir.h"
#include "emulator/core/StreamShared.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <cerrno>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using namespace zevacard;

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    const std::string command = argv[1];
    if (command == "forced-master" && argc == 3) {
        ZEVASetForcedMaster(std::atoi(argv[2]));
        std::printf("%u\n", ZEVAIsForcedMaster() & 0xFF);
        return 0;
    }
    if (command == "as-user" && argc == 3) {
        if (setgid(gid_t(std::atoi(argv[2]))) != 0 || setuid(uid_t(std::atoi(argv[2]))) != 0) {
            std::printf("cannot change user\n");
            return 1;
        }
        // Straight to the socket: the client library would already refuse a
        // folder that is not ours; this checks the daemon's own peer check.
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const std::string path = CardSocketPath(CardRuntimeDir());
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            std::printf("cannot connect: %s\n", std::strerror(errno));
            return 1;
        }
        SendCardMessage(fd, kRequestHello, 0, nullptr, 0);
        std::vector<uint8_t> reply;
        std::vector<int> fds;
        const bool answered = ReceiveCardMessage(fd, reply, 5000, &fds);
        std::printf("%s\n", answered ? "connected" : "refused");
        std::fflush(stdout);
        return 0;
    }
    if (command == "stream") {
        ACardLink link;
        ADeviceRequest open { kDeviceWaveOut, 0, 0, 0, 48000 };
        std::string why;
        if (link.Request(kRequestDeviceOpen, &open, sizeof open, nullptr, &why) != kStatusOk) {
            std::printf("cannot open: %s\n", why.c_str());
            return 1;
        }
        ACardSharedHeader* shared = link.SharedForStreams();
        auto* area = reinterpret_cast<AStreamArea*>(reinterpret_cast<uint8_t*>(shared) + shared->streamAreaOffset);
        AStreamQueue* queue = &area->output[0][0];
        std::printf("streaming\n");
        std::fflush(stdout);
        for (uint32_t block = 0;; ++block) {
            while (AStreamSlot* slot = StreamNextFree(queue)) {
                slot->frames = 1024;
                slot->cookie = block;
                std::memset(slot->data, int(block & 0x7F), 1024 * 6);
                StreamPublish(queue);
            }
            // A client's pace: it looks for free slots every 2 ms, as a
            // program's audio thread would.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    return 2;
}
