// The main window when the program closes while the tape rolls for it.

#include "connect/ui/MainWindow.h"

#include "cardapi/ZevaKolAPI.h"
#include "connect/engine/TransferEngine.h"
#include "platform/Time.h"

void AMainWindow::EndTransferForClosing()
{
    const int16_t mode = engine.CurrentMode();
    const bool rolling = mode == kModePlay || mode == kModeTransfer;
    const bool sequenceWas = sequence.Active();
    sequence.Abandon();
    pendingCommand = -1;
    if (engine.CardGone()) return;
    // The locate of an Auto Transfer still winding stops as well.
    const bool winding = sequenceWas && (mode == kModeFastForward || mode == kModeRewind);
    if (!rolling && !winding && !engine.TransferPrepared()) return;
    closing = true;
    closedAt = ZEVAGetCurrentSample();
    const bool ran = transferRan || (mode == kModeTransfer && engine.TransferPrepared() && !engine.Rehearse());
    transferRan = false;
    // As master the machines are told to stop; the streams stop, and the
    // transfer ends here, whatever the card reports next.
    engine.RequestTransport(kModeStop);
    engine.OnTransportReported(kModeStop);
    if (ATransferEngine::IsMaster()) {
        const uint32_t since = GetTickCount();
        while (int16_t(ZEVAGetTransportMode()) != kModeStop && GetTickCount() - since < 5000) {
            engine.PollMidi();
            Sleep(5);
        }
    }
    // The report holds the frames the card lost; no message while closing.
    engine.TakeLostFramesNotice();
    rowRefreshPending = 0;
    rowRefreshSince = 0;
    for (int16_t t = 0; t < kTracks; ++t) RefreshRow(t);
    if (ran) AfterTransfer();
}
