// The one place that decides where the Win32 calls come from: the system's headers on Windows, our
// own layer (src/Win32Posix) elsewhere; in the fault build (TELEMETRY_FAULT_POINTS) each call then
// goes through its fault point (src/FaultPoints). Nothing but these include choices belongs here.
#pragma once

#if defined(_WIN32)
// <windows.h> must come before the headers that build on it.
// clang-format off
#include <windows.h>
#include <process.h>
#include <shellapi.h>
// clang-format on
#else
#include "Win32Posix.h"
#endif
#if defined(TELEMETRY_FAULT_POINTS)
#include "Win32FaultPointMacros.h"
#endif
