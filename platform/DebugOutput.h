// The debug output channel: diagnostic lines a developer can watch, never
// shown to the user.
//
// OutputDebugStringA(text) hands the text to the sink installed by
// SetDebugOutputSink when there is one. Otherwise it looks at the environment
// variable ZEVA_DEBUG_OUTPUT: "1" or "stderr" writes the text to standard
// error, any other non-empty value is a file path the text is appended to
// (created 0600); unset or empty drops the text. A newline is added when the
// text does not end with one. Callable from any thread, but it formats,
// locks and may write to a file: not for real-time code.
#pragma once

#include <functional>

void OutputDebugStringA(const char* text);

// Installs a sink that receives every text instead of the environment's
// choice (tests use it); an empty function removes it. The sink is called
// under a lock, one text at a time, on the caller's thread.
void SetDebugOutputSink(std::function<void(const char*)> sink);
