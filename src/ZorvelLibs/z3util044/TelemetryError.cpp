// Kept per thread, as GetLastError is: the sender thread reads the result of its own call, whatever
// other threads record meanwhile.
#include "TelemetryError.h"

#include <utility>

#include "ZorvelUtilities.h"

namespace ZorvelUtilities {
namespace {
thread_local unsigned long g_dwLastTelemetryError = 0;  // this thread's last track call; 0: written
thread_local CZString g_TelemetryFileWarning;           // not taken yet; empty: nothing to say
thread_local bool g_bLastTelemetryEventStood = false;   // this thread's last track call found its id
}  // namespace

unsigned long LastTelemetryError() noexcept { return g_dwLastTelemetryError; }

CZString LastTelemetryErrorText() { return FormatLastErrorDisplayString(g_dwLastTelemetryError, true); }

void SetLastTelemetryError(unsigned long errorCode) noexcept { g_dwLastTelemetryError = errorCode; }

bool LastTelemetryEventStood() noexcept { return g_bLastTelemetryEventStood; }

void SetLastTelemetryEventStood(bool bStood) noexcept { g_bLastTelemetryEventStood = bStood; }

CZString TakeTelemetryFileWarning() { return std::exchange(g_TelemetryFileWarning, CZString()); }

void SetTelemetryFileWarning(CZString text) noexcept { g_TelemetryFileWarning = std::move(text); }

}  // namespace ZorvelUtilities
