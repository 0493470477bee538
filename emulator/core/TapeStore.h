// The tapes of the chain's machines on disk: one file per machine in the data
// folder, "machine-NN.tape" (NN = 01..16), mapped into memory.
//
// File layout (little-endian): a 4,096-byte header — bytes 0-7 "ZEVATAPE",
// 8-11 format version (1), 12-15 tracks (8), 16-19 bytes per sample (3),
// 20-23 positions the file holds, 24-27 header size (4,096); the rest zero —
// then one 24-byte frame per tape position from position 0: track 0's 24-bit
// two's complement sample first, least significant byte first. The file is
// sparse: positions never recorded occupy no disk space and read as silence.
// Each file is locked (flock) while a card has it open, so two cards cannot
// share one data folder.
//
// Not thread-safe; the card core owns it. Reads and writes never allocate.
#pragma once

#include "emulator/core/CardCore.h"

#include <cstddef>
#include <cstdint>
#include <string>

class ATapeStore {
public:
    static constexpr uint32_t kLastPosition = CardTapeEnd(48000);  // inclusive
    static constexpr uint32_t kFrameBytes = 24;
    static constexpr size_t kHeaderBytes = 4096;
    static constexpr uint32_t kVersion = 1;

    ATapeStore() = default;
    ~ATapeStore();
    ATapeStore(const ATapeStore&) = delete;
    ATapeStore& operator=(const ATapeStore&) = delete;

    // Creates the folder (0700) and every missing tape; checks existing ones.
    // False with a reason for a folder that cannot be used, a damaged tape
    // (left untouched) or a tape in use by another card.
    bool Open(const std::string& folder, uint32_t machines, std::string* error);
    void Close();

    // Frames outside the tape read as silence and are not written.
    void ReadFrame(uint32_t machine, uint32_t position, int32_t out[kCardTracks]) const;
    void WriteFrame(uint32_t machine, uint32_t position, const int32_t in[kCardTracks]);
    void Flush();

private:
    struct ATape {
        int fd = -1;
        uint8_t* map = nullptr;
        size_t bytes = 0;
    };
    ATape tapes_[kCardMaxMachines];
    uint32_t machines_ = 0;
};
