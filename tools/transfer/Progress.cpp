#include "tools/transfer/Progress.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace {

// Seconds between two lines: on a terminal and for scripts about once a
// second, in a log every 10 s.
double Interval(AProgressStyle style)
{
    return style == AProgressStyle::kPlain ? 10.0 : 1.0;
}

// The tape is taken to move at a steady speed once it has rolled this long.
constexpr double kSpeedKnownAfter = 0.5;

}  // namespace

std::string ClockWords(double seconds)
{
    const long total = long(std::max(0.0, std::round(seconds)));
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

std::string ProgressLine(AProgressStyle style, const AProgressFigures& f)
{
    if (style == AProgressStyle::kJson) {
        nlohmann::ordered_json line;
        line["type"] = "progress";
        line["pass"] = f.pass;
        line["tapeTime"] = f.tapeTime;
        line["sample"] = f.position;
        line["percent"] = std::round(f.percent * 10) / 10;
        line["elapsedSeconds"] = std::round(f.elapsed * 10) / 10;
        line["remainingSeconds"]
            = f.remaining ? nlohmann::ordered_json(std::round(*f.remaining * 10) / 10) : nlohmann::ordered_json();
        line["lostFrames"] = f.lostFrames ? nlohmann::ordered_json(*f.lostFrames) : nlohmann::ordered_json();
        line["rolling"] = f.rolling;
        line["done"] = f.done;
        return line.dump();
    }
    std::string words = f.pass == "verify" ? "Verify " : "Transfer ";
    char percent[16];
    std::snprintf(percent, sizeof percent, "%3d %%", int(std::floor(f.percent)));
    return words + f.tapeTime + "  " + percent + "  elapsed " + ClockWords(f.elapsed) + "  remaining "
        + (f.remaining ? ClockWords(*f.remaining) : std::string("-:--"))
        + (f.lostFrames ? "  lost frames " + std::to_string(*f.lostFrames) : std::string());
}

AProgressMeter::AProgressMeter(AProgressStyle s, std::FILE* o, std::function<std::optional<uint64_t>()> l)
    : style(s),
      out(o),
      lost(std::move(l))
{
}

void AProgressMeter::Begin(const std::string& name, double now)
{
    pass = name;
    began = now;
    lastShown = -1;
    haveWhere = false;
    rollSeen = false;
}

void AProgressMeter::Watch(const ATransferProgress& now, double at)
{
    where = now;
    if (!haveWhere) reached = now.rangeStart;
    haveWhere = true;
    // The range is done as far as the machines have rolled through it: a
    // locate that winds through it does nothing of it.
    if (now.rolling) reached = std::max(reached, now.position);
    if (!now.rolling) {
        rollSeen = false;
    } else if (!rollSeen) {
        rollSeen = true;
        rollSince = at;
        rollFrom = now.position;
    }
    if (style == AProgressStyle::kNone) return;
    // A log gets its first line after one interval, not at once.
    const double since = lastShown < 0 ? (style == AProgressStyle::kPlain ? began : at - Interval(style)) : lastShown;
    if (at - since < Interval(style)) return;
    lastShown = at;
    Print(Figures(at));
}

void AProgressMeter::Say(const std::string& step)
{
    switch (style) {
    case AProgressStyle::kNone:
        return;
    case AProgressStyle::kJson:
        std::fprintf(out, "%s\n",
            nlohmann::ordered_json { { "type", "step" }, { "text", step } }
                .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                .c_str());
        break;
    case AProgressStyle::kLine:
        ClearLine();
        [[fallthrough]];
    case AProgressStyle::kPlain:
        std::fprintf(out, "%s\n", step.c_str());
        break;
    }
    std::fflush(out);
}

void AProgressMeter::End(double now)
{
    if (style == AProgressStyle::kNone || !haveWhere) return;
    AProgressFigures figures = Figures(now);
    figures.done = true;
    Print(figures);
    if (style == AProgressStyle::kLine) {
        std::fputc('\n', out);
        lineShown = 0;
    }
    std::fflush(out);
    haveWhere = false;
}

AProgressFigures AProgressMeter::Figures(double now) const
{
    AProgressFigures f;
    f.pass = pass;
    f.position = where.position;
    f.tapeTime = FormatPosition(where.position, where.rate);
    f.rolling = where.rolling;
    f.elapsed = now - began;
    const uint32_t from = where.rangeStart, to = where.rangeEnd;
    if (reached >= to)
        f.percent = 100;
    else if (reached > from)
        f.percent = 100.0 * double(reached - from) / double(to - from);
    if (reached >= to) {
        f.remaining = 0.0;
    } else if (rollSeen && now - rollSince >= kSpeedKnownAfter && where.position > rollFrom) {
        const double speed = double(where.position - rollFrom) / (now - rollSince);  // samples per second
        f.remaining = double(to - where.position) / speed;
    }
    if (lost) f.lostFrames = lost();
    return f;
}

void AProgressMeter::Print(const AProgressFigures& figures)
{
    std::string line = ProgressLine(style, figures);
    if (style == AProgressStyle::kLine) {
        // The last column stays free: a terminal may wrap on a line that fills it.
        if (width > 1 && line.size() > width - 1) line.resize(width - 1);
        // The line is drawn over the one before; spaces cover what was longer.
        std::fprintf(out, "\r%s%s", line.c_str(),
            std::string(lineShown > line.size() ? lineShown - line.size() : 0, ' ').c_str());
        lineShown = line.size();
    } else {
        std::fprintf(out, "%s\n", line.c_str());
    }
    std::fflush(out);
}

void AProgressMeter::ClearLine()
{
    if (lineShown == 0) return;
    std::fprintf(out, "\r%s\r", std::string(lineShown, ' ').c_str());
    lineShown = 0;
}
