// Kept per thread, as GetLastError is: the sender thread reads the result of its own call, whatever
// other threads record meanwhile.
#include "TelemetryError.h"

#include "ZorvelUtilities.h"

namespace ZorvelUtilities {
namespace {
thread_local unsigned long g_dwLastTelemetryError = 0;  // this thread's last track call; 0: written
}  // namespace

unsigned long LastTelemetryError() noexcept { return g_dwLastTelemetryError; }

CZString LastTelemetryErrorText() { return FormatLastErrorDisplayString(g_dwLastTelemetryError, true); }

void SetLastTelemetryError(unsigned long errorCode) noexcept { g_dwLastTelemetryError = errorCode; }

}  // namespace ZorvelUtilities
