#pragma once
// What the status bar says about the card beyond the transport and the role:
// that the card went away (while the program waits for it), and what the
// last transfer left out at its beginning.
//
// Threads: the user-interface thread only. Neither asks the card anything,
// so they cost nothing while the card is gone.

#include <QString>

class ATransferEngine;

// "No card, waiting for it\tThe card went away at 00:00:14.36", with
// " during the transfer" when the streams were running, then
// "\tTo ZEVA on tape up to 00:00:14.36" when files were playing.
QString CardGoneStatusText(const ATransferEngine& engine);

// One line of the tracks whose file (To ZEVA) or transfer range (From ZEVA)
// began before the tape position where the streams started, for example
// "Track 1: 72000 samples before 00:00:01.50 not on tape"; empty when the
// last transfer left nothing out.
QString TransferNotesText(const ATransferEngine& engine);
