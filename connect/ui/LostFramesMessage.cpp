#include "connect/ui/LostFramesMessage.h"

#include "connect/shell/ErrorMessages.h"
#include "connect/engine/TransferEngine.h"
#include "connect/files/TapeTime.h"

#include <cstdio>

std::string LostFramesText(const ATransferEngine& engine)
{
    const std::vector<ATrackLoss>& losses = engine.LostFrames();
    if (losses.empty()) return {};
    std::string text = "The card lost audio in the last transfer: its blocks did not arrive in time.\n";
    for (const ATrackLoss& loss : losses) {
        const uint32_t first = loss.first < int32_t(kTapeZeroSample) ? kTapeZeroSample : uint32_t(loss.first);
        const std::string at = ATapeTime::FromSamplePosition(first, engine.SampleRate()).Format();
        char line[160];
        std::snprintf(line, sizeof line, "\nTrack %d: %d frame%s from %s %s.", loss.track + 1, int(loss.frames),
            loss.frames == 1 ? "" : "s", at.c_str(),
            loss.direction == kTrackToTape ? "did not reach the tape" : "are silence in the file");
        text += line;
    }
    return text;
}

void ShowLostFrames(const ATransferEngine& engine)
{
    const std::string text = LostFramesText(engine);
    if (!text.empty()) ReportText(text.c_str());
}
