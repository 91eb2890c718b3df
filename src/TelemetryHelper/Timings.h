// Every wait of the program, in one place. Timings.cpp defines them and is compiled once per
// executable: the shipped program with the nominal values, TelemetryHelper-fast (for multi-process
// tests) with each divided by TELEMETRY_TIMING_DIVISOR.
#pragma once

#include "Win32Api.h"

extern const DWORD g_dwChannelReadWaitMs;   // one Read of the hand-off channel (30,000 ms)
extern const DWORD g_dwChannelWriteWaitMs;  // one Write's wait for the free buffer (30,000 ms)
extern const DWORD g_dwSenderThreadJoinMs;  // the master's final wait for the sender (30,000 ms)
extern const double g_dSenderWaitMs;        // each timed wait of the sender thread (6,000 ms)
// How long the flusher gathers keeps and lines before it flushes them as one group (100 ms): with
// the flushes themselves, what a power cut may take of an event acknowledged (Flusher.h).
extern const DWORD g_dwFlushGroupMs;
// How long the master serves on, at most, for events that nothing durable could take (no spool, and
// their line could not be written): it tries them again meanwhile (300,000 ms; a test of the fast
// build may give another through TELEMETRY_TEST_HELD_EVENTS_MS).
DWORD HeldEventsMs();
// Pause between the master's last silent read and its shutdown; 0 except when a test asks for it
// through TELEMETRY_TEST_SHUTDOWN_PAUSE_MS in the fast build.
DWORD ShutdownPauseMs();
// Pause before each event is sent, standing for a slow printer query; 0 except when a test asks for
// it through TELEMETRY_TEST_SEND_DELAY_MS in the fast build.
DWORD SendDelayMs();
// The order before the flush policy, for the power-cut test that shows it failing: a spool entry
// settled as soon as its line is written, before the line is flushed. False except when a test asks
// for it through TELEMETRY_TEST_SETTLE_BEFORE_FLUSH=1 in the fast build.
bool SettleBeforeFlush();
// The flusher's groups settle without flushing, for the benchmark of what the flushes cost (bench/:
// the same fast build with and without them, in one run). False except when a benchmark asks for it
// through TELEMETRY_TEST_SKIP_FLUSHES=1 in the fast build.
bool SkipFlushes();
