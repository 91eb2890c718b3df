// The POSIX file calls that the *Posix.cpp files make (opens, locks, reads, writes, cuts, renames,
// removals): the system's own, or in the fault build (TELEMETRY_FAULT_POINTS) each through its
// fault point (src/FaultPoints). Nothing but this include choice belongs here.
#pragma once

#include "PosixFileCallsDirect.h"
#if defined(TELEMETRY_FAULT_POINTS)
#include "PosixFileFaultPointMacros.h"
#endif
