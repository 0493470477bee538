#pragma once
// The card's own messages to its wave devices (waveInMessage and
// waveOutMessage, platform/Multimedia.h), answered by the card's wave driver.
//
// kZevaWaveGetLostFrames, param1 = AZevaLostFrames*, param2 = its size in
// bytes (at least sizeof(AZevaLostFrames)): the frames the device lost since
// its last reset - frames whose block was not with the device in time, which
// an input device gives back as silence and an output device never puts on
// tape - and where, as runs of device frames. Frames are counted as the
// streams count them, from 0 at the device's first frame after its reset
// (the pumps' alignment places frame k on the tape). The card keeps
// kZevaLostRuns runs; once they are used up the last run takes in every
// later loss, so it may span frames that were not lost (its `frames` is still
// exact). Answers MMSYSERR_NOERROR, MMSYSERR_INVALPARAM for a missing or short
// record, MMSYSERR_NODRIVER when the card has gone.
//
// Thread: any; the answer is a snapshot of counters the card keeps while it
// streams.

#include "platform/Multimedia.h"

#include <cstdint>

inline constexpr UINT kZevaWaveGetLostFrames = DRV_USER + 0x5A01;
inline constexpr uint32_t kZevaLostRuns = 16;

struct AZevaLostRun {
    uint64_t first = 0;   // device frame of the run's first lost frame
    uint64_t last = 0;    // ... of its last
    uint64_t frames = 0;  // frames lost in it: last - first + 1 unless later runs were taken in
};

struct AZevaLostFrames {
    uint64_t frames = 0;  // lost since the last reset
    uint32_t runs = 0;    // runs filled, 0-kZevaLostRuns
    uint32_t reserved = 0;
    AZevaLostRun run[kZevaLostRuns];
};
