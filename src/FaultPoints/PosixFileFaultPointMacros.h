// Included by PosixFileCalls.h in the fault build only: from here on each POSIX file call of the
// *Posix.cpp files is its fault point's wrapper, named by the call and the function that makes it.
#pragma once

#include "PosixFileFaultPoints.h"

#define TELEMETRY_FAULT_SITE __PRETTY_FUNCTION__

#define PosixOpen(...) ::FaultPoints::PosixOpen(TELEMETRY_FAULT_SITE, __VA_ARGS__)
#define PosixFlock(...) ::FaultPoints::PosixFlock(TELEMETRY_FAULT_SITE, __VA_ARGS__)
#define PosixPread(...) ::FaultPoints::PosixPread(TELEMETRY_FAULT_SITE, __VA_ARGS__)
#define PosixPwrite(...) ::FaultPoints::PosixPwrite(TELEMETRY_FAULT_SITE, __VA_ARGS__)
#define PosixWritev(...) ::FaultPoints::PosixWritev(TELEMETRY_FAULT_SITE, __VA_ARGS__)
#define PosixFtruncate(...) ::FaultPoints::PosixFtruncate(TELEMETRY_FAULT_SITE, __VA_ARGS__)
#define PosixStat(...) ::FaultPoints::PosixStat(TELEMETRY_FAULT_SITE, __VA_ARGS__)
#define PosixUnlink(...) ::FaultPoints::PosixUnlink(TELEMETRY_FAULT_SITE, __VA_ARGS__)
#define PosixRename(...) ::FaultPoints::PosixRename(TELEMETRY_FAULT_SITE, __VA_ARGS__)
#define PosixRead(...) ::FaultPoints::PosixRead(TELEMETRY_FAULT_SITE, __VA_ARGS__)
#define PosixRenameNoReplace(...) ::FaultPoints::PosixRenameNoReplace(TELEMETRY_FAULT_SITE, __VA_ARGS__)
#define PosixLink(...) ::FaultPoints::PosixLink(TELEMETRY_FAULT_SITE, __VA_ARGS__)
