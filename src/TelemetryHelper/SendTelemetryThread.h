// The sender thread: takes the queued command lines one after the other and sends each through
// Master::SendTelemetryImpl. Started and stopped by the master's service loop.
#pragma once

#include <atomic>
#include <string>

#include "Win32Api.h"

unsigned __stdcall SendTelemetryThread(void* unused);

// Sends one command line, reporting (never propagating) whatever the event builder throws. Used by
// the sender thread, and by the master itself when it has no sender thread.
void SendOneCommandLine(const std::wstring& commandLine);

// True from just before the sender thread is started until it ends. When the master's bounded wait
// for it runs out, the process ends without running static destructors, so the thread never meets a
// destroyed global.
extern std::atomic<bool> g_bSenderThreadRunning;
