#pragma once
// Verify after transfer: the range is played again and every track recorded
// from the tape is compared, sample by sample, with the track's file as the
// tape plays (nothing is kept on disk). A file played onto tape must be on
// tape exactly (a 16-bit file's samples with a zero low byte); a file
// recorded from tape must hold what the tape holds in the bits it carries.
// Frames the card lost during the playback are told as lost (result.lost),
// never as differences.
//
// Thread: the engine's user-interface thread, like RunTransfer; the
// comparing runs on the engine's recording writer.

#include "connect/record/TransferReport.h"
#include "connect/record/TransferRun.h"

#include <cstdint>
#include <vector>

class ASoundFile;
class ATransferEngine;

// Plays back, as master, the part of the tape the plan's files cover (files
// played: inside rangeStart-rangeEnd; files recorded: their whole length) and
// compares. result.completed is false, with the reason, when the playback
// could not run or a file could not be read. Returns result.Passed().
// held: per plan track, the open sound file object to take its layout from
// when something (a recording between transfers) holds the file open.
bool VerifyTracks(ATransferEngine& engine, const ATransferPlan& plan, uint32_t rangeStart, uint32_t rangeEnd,
    AVerifyResult& result, const std::vector<const ASoundFile*>& held = {});

// Compares the tape with the plan's files without transferring anything: the
// files played over the plan's range (all of them without one), the files
// "recorded" (which must exist) over their whole length. described tells the
// files as a transfer report does. Returns result.Passed().
bool VerifyOnly(ATransferEngine& engine, const ATransferPlan& plan, AVerifyResult& result, ATransferReport& described);
