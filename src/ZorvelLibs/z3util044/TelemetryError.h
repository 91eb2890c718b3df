// Why this thread's last track call wrote no line: TelemetryUtil's track calls only answer true or
// false, and a caller that logs a failure wants the system's own words for it.
#pragma once

#include "CZString.h"

namespace ZorvelUtilities {

// The Windows error code (also on Linux) of this thread's last track call: 0 when it wrote its
// line. No events path at all (no LOCALAPPDATA, no HOME) is ERROR_ENVVAR_NOT_FOUND (203).
unsigned long LastTelemetryError() noexcept;

// Its display text with the code, for a log line, e.g.
// "There is not enough space on the disk. (error 112)".
CZString LastTelemetryErrorText();

// Set by every track call, on success too.
void SetLastTelemetryError(unsigned long errorCode) noexcept;

}  // namespace ZorvelUtilities
