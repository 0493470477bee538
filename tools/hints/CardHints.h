#pragma once
// What a tool says after an error of the card's devices, so the user learns
// what to do about it. The error keeps its own words ("The system has no
// Wave devices - exiting."); the hint is a sentence of its own said after it.
//
// The card is asked as it is now: call these once the program has closed its
// own devices (a device still open in this process would count as held).
//
// Thread: the tool's main thread.

#include <string>

// True when a card answers on the runtime folder this process uses.
bool CardAnswers();

// The sentence that follows `message` (one of the error table's texts as the
// tool showed it), or "" when there is nothing to add:
//   - no card answers: "no card is running: start one with `zevacard start`."
//   - the card's wave devices could not be opened and another program holds
//     some of them now: "another program is using the card ..."
std::string CardHintAfter(const std::string& message);

// The sentence said when no card answers (without a leading capital, for
// "tool: " before it).
extern const char kNoCardHint[];
