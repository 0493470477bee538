// Fuzz target: requests to the card daemon, decoded and carried out by the
// daemon's real service on a real card core (a small card set in a
// temporary folder, gone once the card has opened it). Whatever arrives, the
// service must answer without crashing, reading out of bounds or leaking,
// and keep serving.
//
// Input: when the first byte is odd, the rest is a payload behind a valid
// header whose code is the second byte (so the fuzzer reaches the checks of
// every request); otherwise the whole input is one raw message.
#include "emulator/daemon/CardService.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

using namespace zevacard;

namespace {

ACardService& Service()
{
    static ACardService* service = [] {
        std::string folder = (std::filesystem::temp_directory_path() / "zevacard-fuzz-XXXXXX").string();
        if (!mkdtemp(folder.data())) std::abort();
        ADaemonConfig config;
        config.card.cards = 2;
        config.card.machines = 2;
        config.card.dataFolder = folder;
        auto* s = new ACardService(config);
        std::string error;
        if (!s->Open(&error)) std::abort();
        // The card keeps its tapes open and mapped; their names go now, so
        // the run leaves no folder behind however it ends (its disk space
        // comes back when the process does).
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        return s;
    }();
    return *service;
}

// Tape writes far from tape zero would make the sparse tape files grow
// without teaching the fuzzer anything new about the decoder.
bool Acceptable(const std::vector<uint8_t>& message)
{
    if (message.size() < sizeof(AMessageHeader) + sizeof(ATapeChunk)) return true;
    AMessageHeader header;
    std::memcpy(&header, message.data(), sizeof header);
    if (header.code != kRequestTapeWrite) return true;
    ATapeChunk chunk;
    std::memcpy(&chunk, message.data() + sizeof header, sizeof chunk);
    return chunk.position >= kCardTapeZero - 480000u && chunk.position < kCardTapeZero + 480000u;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ACardService& service = Service();
    std::vector<uint8_t> message;
    if (size >= 2 && (data[0] & 1)) {
        const AMessageHeader header { kProtocolMagic, kProtocolVersion, uint16_t(data[1] % (kRequestCodeEnd + 2)), 0,
            uint32_t(size - 2) };
        message.resize(sizeof header);
        std::memcpy(message.data(), &header, sizeof header);
        message.insert(message.end(), data + 2, data + size);
    } else {
        message.assign(data, data + size);
    }
    if (!Acceptable(message)) return 0;
    const AReply reply = service.Handle(1, 4242, message.data(), message.size());
    if (reply.status != kStatusOk && reply.payload.empty()) std::abort();  // every refusal says why
    if (reply.payload.size() > kMaxPayloadBytes) std::abort();             // it would not fit a reply
    service.Step(64);
    if (size % 7 == 0) service.ClientGone(1);
    return 0;
}
