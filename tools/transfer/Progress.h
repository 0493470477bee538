#pragma once
// What zeva-transfer shows while a run goes on: the tape time, how much of
// the range is done, the time the pass has taken and the time it still
// needs, and the frames the card lost so far.
//
// - kLine (standard output is a terminal): one line rewritten in place
//   (carriage return) about once a second; a step line ("Locating to ...")
//   takes its place and the next tick draws it again below.
// - kPlain (standard output is a file or a pipe): a line every 10 s, and one
//   when a pass ends.
// - kJson: one JSON object per line, about once a second and when a pass
//   ends; the step lines are objects too.
// - kNone: nothing.
//
// The remaining time comes from the speed the tape is seen to move at, so
// it holds on a card that runs faster than real time; before the machines
// roll it is not known.
//
// Thread: the tool's main thread, from the run's own polls (never from the
// streams' threads). Times are seconds of a steady clock, given by the
// caller.

#include "connect/record/TransferRun.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

enum class AProgressStyle { kNone, kLine, kPlain, kJson };

// What one progress line tells.
struct AProgressFigures {
    std::string pass;      // "transfer" or "verify"
    std::string tapeTime;  // "00:00:05.50"
    uint32_t position = 0;
    double percent = 0;                  // of the range rolled through, 0-100
    double elapsed = 0;                  // seconds since the pass started
    std::optional<double> remaining;     // seconds until the end of the range; none: not known yet
    std::optional<uint64_t> lostFrames;  // by the card, on the run's devices, so far; none: not counted
    bool rolling = false;
    bool done = false;  // the pass has ended
};

// "2:05", "1:02:05".
std::string ClockWords(double seconds);

// The line each style prints for figures (without the line's end).
std::string ProgressLine(AProgressStyle style, const AProgressFigures& figures);

class AProgressMeter {
public:
    // out: where the lines go. lost: the frames the card lost on the run's
    // devices so far, asked only when a line is due (may be empty: not
    // counted).
    AProgressMeter(AProgressStyle style, std::FILE* out, std::function<std::optional<uint64_t>()> lost = {});

    // A new pass begins at now: its elapsed time counts from here.
    void Begin(const std::string& pass, double now);
    // Where the run is, on every poll: a line when one is due.
    void Watch(const ATransferProgress& where, double now);
    // A step of the run ("Locating to 00:00:01.50.").
    void Say(const std::string& step);
    // The pass ended at now: its last line, whatever it reached.
    void End(double now);

    // kLine: the terminal's width in columns; a longer line is cut to fit,
    // since a line that wraps cannot be drawn over in place. 0: not known.
    void SetWidth(size_t columns) { width = columns; }

    AProgressStyle Style() const { return style; }

private:
    AProgressFigures Figures(double now) const;
    void Print(const AProgressFigures& figures);
    void ClearLine();

    AProgressStyle style;
    std::FILE* out;
    std::function<std::optional<uint64_t>()> lost;
    std::string pass;
    double began = 0;
    double lastShown = -1;
    bool haveWhere = false;
    ATransferProgress where;
    uint32_t reached = 0;  // the furthest position the machines rolled to in this pass
    // The tape's speed, from where and when it was first seen rolling.
    bool rollSeen = false;
    double rollSince = 0;
    uint32_t rollFrom = 0;
    size_t lineShown = 0;  // kLine: characters of the line on screen now
    size_t width = 0;
};
