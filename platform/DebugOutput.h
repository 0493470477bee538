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
//
// Real-time code (the ASIO driver's kernel notification) queues its lines
// instead: OutputDebugStringQueued copies the text into a fixed ring of
// kDebugQueueLines lines, without a lock, an allocation or a wait (a line
// queued while the draining thread sleeps wakes it with one non-blocking
// call), and a thread of normal priority hands the lines to
// OutputDebugStringA in the order they were queued, so a sink or a file
// that is slow holds up only that thread. A text of kDebugQueueLineBytes
// characters or more, or one that finds the ring full, is dropped and
// counted; nothing waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

void OutputDebugStringA(const char* text);

inline constexpr size_t kDebugQueueLines = 64;       // lines the ring holds (a power of two)
inline constexpr size_t kDebugQueueLineBytes = 128;  // a line's characters, its terminating zero included

// Starts the draining thread (once per process; later calls do nothing).
// Call it from a thread that may allocate, before real-time code queues
// lines: until it runs, queued lines wait in the ring.
void StartDebugOutputQueue();
// Any thread, real-time ones included. True when the text was queued.
bool OutputDebugStringQueued(const char* text);
// Lines dropped so far (too long, or the ring full).
uint64_t DebugOutputQueueDropped();
// Waits until every line queued before the call has been handed on, at most
// `timeoutMs`; false when that did not happen (a sink that blocks). Tests.
bool FlushDebugOutputQueue(int timeoutMs);

// Installs a sink that receives every text instead of the environment's
// choice (tests use it); an empty function removes it. The sink is called
// under a lock, one text at a time, on the caller's thread.
void SetDebugOutputSink(std::function<void(const char*)> sink);
