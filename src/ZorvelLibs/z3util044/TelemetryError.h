// Why this thread's last track call wrote no line: TelemetryUtil's track calls only answer true or
// false, and a caller that logs a failure wants the system's own words for it. Likewise why a line
// that was written went into a file past its bound.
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

// True when this thread's last track call wrote nothing because a line of its event's id stands in
// the events file already (TelemetryEventIdScope.h): the event is recorded, once. Set by every
// track call.
bool LastTelemetryEventStood() noexcept;
void SetLastTelemetryEventStood(bool bStood) noexcept;

// Why the events file is past its bound, for a log line: set by the first track call of the
// process that wrote its line into a full file it could not rotate (on Windows, a file that another
// program holds open without sharing deletion), e.g. "The events file is past its bound of 4194304
// bytes, as C:\...\events.jsonl could not be renamed: The process cannot access the file because it
// is being used by another process. (error 32); nothing kept was removed, and the next record past the
// bound tries again". Once per process, so that a file held for long costs one log line, not one
// per event. Empty when there is nothing to say; taking it clears it, for this thread.
CZString TakeTelemetryFileWarning();
void SetTelemetryFileWarning(CZString text) noexcept;

}  // namespace ZorvelUtilities
