#pragma once
// Frames the virtual card counted as lost on the wave devices of one card
// (blocks that were not with a device in time), as `zevacard lost` shows
// them. Only the virtual card keeps this count.

#include <cstdint>
#include <string>
#include <vector>

struct ATransferReport;

struct ALostFrames {
    uint64_t output[4] = {};
    uint64_t input[4] = {};
    uint64_t Total() const;
};

// False (with the reason) when no card answers.
bool QueryLostFrames(int card, ALostFrames* lost, std::string* error);

// Frames the card lost on the device of each track of run between the two
// counts: the input device of a track recorded, the output device of one
// played.
std::vector<int64_t> LostFramesPerTrack(
    const ATransferReport& run, const ALostFrames& before, const ALostFrames& after);

// The virtual card's tapes: where they end, and recordings its disk had no
// room for. False when no card answers. Keeps one connection for the
// repeated questions of a run; the calling thread only.
struct ACardTapeState;
bool QueryTapeState(ACardTapeState* state);
