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
// The disk: a page of the map written while the file has no disk space under
// it would end the card (SIGBUS) once the disk is full, and on tmpfs even a
// page only read takes space. So the store never touches a page through the
// map unless it knows the space is there. The file is split into regions of
// kRegionBytes; before a region is first written, fallocate allocates it and
// its own bytes are written back with pwrite, which takes its space or fails
// (fallocate alone is not enough: ext4 still needs room when the map first
// writes into a block it only allocated). A region that holds nothing is read
// as silence without touching the map; a region partly on disk (a tape written
// before regions were reserved) is reserved when first read, or read with
// pread while the disk has no room for it. A write the disk has no room for is
// refused and changes nothing.
//
// Frames move in runs: ReadFrames reads kRunFrames positions at a time and
// looks at each region a run touches once, so a run in a region on disk is a
// plain decode from the map; WriteFrames encodes a run into the map once
// Reserve has made its room.
//
// Not thread-safe; the card core owns it. Reads and writes never allocate; the
// first write into a region copies the region once (2 MiB, a read and a write
// call) — about 1.8 s of tape at 48 kHz.
#pragma once

#include "emulator/core/CardCore.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class ATapeStore {
public:
    // Positions a tape holds at most (48 kHz): 0 to kPositions - 1.
    static constexpr uint32_t kPositions = CardTapeEnd(48000);
    // Frames in the file: one more than the tape holds. Tapes were written
    // with this size before the tape's end was settled as exclusive; the
    // extra frame keeps them valid and is never read or written.
    static constexpr uint64_t kFilePositions = uint64_t(kPositions) + 1;
    static constexpr uint32_t kFrameBytes = 24;
    static constexpr size_t kHeaderBytes = 4096;
    static constexpr uint32_t kVersion = 1;
    // A region is as large as the largest folio the page cache may map at
    // once (2 MiB, PMD size): a write fault takes space for its whole folio,
    // so a smaller region would leave part of the folio unreserved.
    static constexpr size_t kRegionBytes = 2 * 1024 * 1024;
    // Positions one ReadFrames or WriteFrames call moves at most.
    static constexpr uint32_t kRunFrames = 512;

    ATapeStore() = default;
    ~ATapeStore();
    ATapeStore(const ATapeStore&) = delete;
    ATapeStore& operator=(const ATapeStore&) = delete;

    // Creates the folder (0700) and every missing tape; checks existing ones.
    // False with a reason for a folder that cannot be used, a damaged tape
    // (any file that is not a whole tape, an empty one too; left untouched)
    // or a tape in use by another card.
    bool Open(const std::string& folder, uint32_t machines, std::string* error);
    void Close();

    // `frames` positions from `position` on into `out`,
    // kCardTracks sign-extended 24-bit samples per position. Positions
    // outside the tape, and what cannot be read, read as silence.
    void ReadFrames(uint32_t machine, uint32_t position, uint32_t frames, int32_t* out);
    // Writes the positions i (0 <= i < frames) with write[i]
    // non-zero (every one for nullptr), kCardTracks samples each from `in`
    // (their low 24 bits). The caller has reserved their room (Reserve), so
    // the write cannot fail; false for a range outside the tape.
    bool WriteFrames(uint32_t machine, uint32_t position, uint32_t frames, const int32_t* in, const uint8_t* write);
    // Reserves the disk space of `frames` positions from `position` on, so
    // that writing them cannot fail. False when the disk has no room (the
    // regions before the one without room stay reserved; nothing is written)
    // or the range leaves the tape.
    bool Reserve(uint32_t machine, uint32_t position, uint32_t frames);
    void Flush();

private:
    enum ARegion : uint8_t {
        kUnknown = 0,  // not looked at since the tape was opened
        kEmpty,        // no byte of it on disk: reads as silence
        kPartial,      // partly on disk, and no room to reserve the rest: read with pread
        kReserved,     // all of it on disk: the map may be read and written
    };
    struct ATape {
        int fd = -1;
        uint8_t* map = nullptr;
        size_t bytes = 0;
    };
    static size_t Offset(uint32_t position) { return kHeaderBytes + size_t(position) * kFrameBytes; }
    ARegion Look(uint32_t machine, size_t region);
    bool ReserveRegion(uint32_t machine, size_t region);
    bool ReserveBytes(uint32_t machine, size_t from, size_t to);
    void ReadRun(uint32_t machine, uint32_t position, uint32_t frames, int32_t* out);  // frames <= kRunFrames

    ATape tapes_[kCardMaxMachines];
    uint32_t machines_ = 0;
    size_t regions_ = 0;                     // per tape
    std::unique_ptr<uint8_t[]> states_;      // ARegion per region, tape after tape (reads fill it in)
    std::unique_ptr<uint8_t[]> region_;      // one region's bytes, while it is reserved
    uint8_t run_[kRunFrames * kFrameBytes];  // a run read with pread
};
