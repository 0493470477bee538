#include "tools/transfer/CardLost.h"

#include "connect/record/TransferRun.h"
#include "emulator/common/CardLink.h"
#include "emulator/common/CardShared.h"

#include <cstring>
#include <vector>

uint64_t ALostFrames::Total() const
{
    uint64_t total = 0;
    for (int i = 0; i < 4; ++i) total += output[i] + input[i];
    return total;
}

std::vector<int64_t> LostFramesPerTrack(const ATransferReport& run, const ALostFrames& before, const ALostFrames& after)
{
    std::vector<int64_t> lost;
    for (const ATrackResult& r : run.tracks) {
        const int pair = r.track.track / 2;
        const bool input = r.track.direction == kTrackFromTape;
        const uint64_t a = input ? after.input[pair] : after.output[pair];
        const uint64_t b = input ? before.input[pair] : before.output[pair];
        lost.push_back(a >= b ? int64_t(a - b) : 0);
    }
    return lost;
}

bool QueryLostFrames(int card, ALostFrames* lost, std::string* error)
{
    zevacard::ACardLink link;
    std::vector<uint8_t> reply;
    const int32_t status = link.Request(zevacard::kRequestLost, nullptr, 0, &reply, error);
    if (status != zevacard::kStatusOk) return false;
    zevacard::ALostReply answer {};
    if (reply.size() < sizeof answer) {
        if (error) *error = "the card's answer is truncated";
        return false;
    }
    std::memcpy(&answer, reply.data(), sizeof answer);
    for (int pair = 0; pair < 4; ++pair) {
        lost->output[pair] = answer.lost[zevacard::WaveSlot(false, card, pair)];
        lost->input[pair] = answer.lost[zevacard::WaveSlot(true, card, pair)];
    }
    return true;
}

bool QueryTapeState(ACardTapeState* state)
{
    static zevacard::ACardLink link;
    std::vector<uint8_t> reply;
    zevacard::AStatusReply status {};
    if (link.Request(zevacard::kRequestStatus, nullptr, 0, &reply) != zevacard::kStatusOk
        || reply.size() != sizeof status)
        return false;
    std::memcpy(&status, reply.data(), sizeof status);
    state->tapeEnd = status.tapeEnd;
    state->diskFullCount = status.diskFullCount;
    state->diskFullPosition = status.diskFullPosition;
    return true;
}
