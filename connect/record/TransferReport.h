#pragma once
// The record a transfer leaves: one JSON document and a plain text summary
// beside it, saying which reel was moved where, whether anything went wrong
// (at the top), who made it on which host, when and with which command, the
// reel details and track names the files carry, and the SHA-256 of each file's sample data as stored and of the
// whole file, so the files can be proved unchanged later. Every file recorded
// also gets a "<file>.sha256" sidecar in the form `sha256sum -c` checks.
//
// Thread: the caller's, after the run (files are read back from disk).

#include "connect/record/TransferRun.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// The first sample that differs, and how many did, after a verify pass.
struct AVerifyResult {
    bool ran = false;        // a verify pass was asked for
    bool completed = false;  // the tape was played back and compared
    std::string error;       // why it could not complete
    int64_t compared = 0;    // samples compared (per channel)
    int64_t differences = 0;
    // Samples the card lost during the playback (silence came back there):
    // neither compared nor counted as differences; a pass that lost any
    // and found no difference could not complete.
    int64_t lost = 0;
    bool haveFirst = false;
    int16_t track = 0;      // 1-8, of the first difference
    uint32_t position = 0;  // its card position
    uint32_t expected = 0;  // as the file has it, in the file's bits
    uint32_t found = 0;     // as the tape has it, in the file's bits
    int16_t bits = 0;       // bits of the file compared there
    bool Passed() const { return completed && differences == 0; }
};

struct ATrackFixity {
    bool ok = false;
    std::string error;  // why the file could not be read back
    int16_t type = -1;  // 0 WAV, 1 AIFF
    int64_t sampleBytes = 0;
    std::string dataSha256;  // of the sample data chunk's samples as stored
    std::string fileSha256;  // of every byte of the file
    std::string sidecar;     // path of the .sha256 written, if any
};

struct AReportInput {
    std::string program = "zeva-transfer";
    bool transferred = true;  // false: a verify pass alone, nothing was transferred
    const ATransferPlan* plan = nullptr;
    const ATransferReport* run = nullptr;
    std::vector<int64_t> lost;  // per run track: frames the card lost on its device; -1 not known
    AVerifyResult verify;
    // The command line that ran it, shell-quoted (ShellCommandLine); empty:
    // the window ran it, and the report says "Zeva Connect".
    std::string commandLine;
    std::time_t started = 0;           // when the run started; 0: not known
    std::time_t when = 0;              // when the transfer ended
    std::vector<ATrackFixity> fixity;  // per run track, filled by WriteTransferReport
};

// One sentence on a verify pass: passed, failed with the first difference,
// or could not complete.
std::string VerifySummary(const AVerifyResult& verify, int32_t rate);

// The sentences at the top of the report: empty when everything went right.
std::vector<std::string> ReportProblems(const AReportInput& input);

// Reads a file back: its samples as the sound file classes read them, and
// all of its bytes.
ATrackFixity ComputeFixity(const std::string& path, bool broadcastWave);
// The same for a file whose layout is known (one still held open by a
// recording): its sample data is dataBytes at dataStart.
ATrackFixity ComputeFixityAt(const std::string& path, int16_t type, int64_t dataStart, int64_t dataBytes);

std::string ReportJson(const AReportInput& input);
std::string ReportText(const AReportInput& input);

// base without a ".json" at its end.
std::string ReportStem(const std::string& base);

// Computes the fixity of every file (unless input.fixity already has one per
// track), writes the sidecars of the files recorded, and writes base + ".json" and base + ".txt" (a base ending in
// ".json" loses it first). False, with the reason, when a file could not be
// written.
bool WriteTransferReport(const std::string& base, AReportInput& input, std::string* error);
