#pragma once
// The message after a transfer in which the card lost frames: which tracks,
// how many frames, and the tape time of the first, so a take with a dropout
// is not mistaken for a complete one.
//
// Thread: the user-interface thread.

#include <string>

class ATransferEngine;

// The text for the engine's LostFrames of the last transfer at its sample
// rate; empty when nothing was lost.
std::string LostFramesText(const ATransferEngine& engine);
// Shows that text in the program's message box (nothing when it is empty).
void ShowLostFrames(const ATransferEngine& engine);
