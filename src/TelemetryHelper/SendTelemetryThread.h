// The sender thread: takes the queued command lines one after the other and sends each through
// Master::SendTelemetryImpl. Started and stopped by the master's service loop.
#pragma once

#include <atomic>
#include <string>

#include "Win32Api.h"

class EventSpool;

// The thread procedure. Its argument is the master's EventSpool (null when it has none), in which
// the thread settles each command line it is done with; one whose event line could not be written
// stays pending and is tried again at each of the thread's wake-ups.
unsigned __stdcall SendTelemetryThread(void* pEventSpool);

// What became of one command line.
enum class SendOutcome {
    Recorded,     // its event line is written (or its run type names no event)
    Rejected,     // the event builder refused it or threw: bad input, never tried again
    NotRecorded,  // the event line could not be written: to be tried again
};

// Sends one command line, its event line carrying eventId (when not empty), reporting (never
// propagating) whatever the event builder throws.
SendOutcome SendOneCommandLine(const std::wstring& commandLine, const std::string& eventId = {});

// Records this process's own event without a sender thread, kept in a spool of its own until its
// line is written: one that cannot be written now is taken over by a later master.
void RecordOwnEvent(const std::wstring& commandLine);

// True from just before the sender thread is started until it ends. When the master's bounded wait
// for it runs out, the process ends without running static destructors, so the thread never meets a
// destroyed global.
extern std::atomic<bool> g_bSenderThreadRunning;
