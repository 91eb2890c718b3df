#include "Timings.h"

#include <cstdlib>

#ifndef TELEMETRY_TIMING_DIVISOR
#error "the build defines TELEMETRY_TIMING_DIVISOR: 1 for the shipped program, 10 for the fast one"
#endif

namespace {
constexpr DWORD kDivisor = TELEMETRY_TIMING_DIVISOR;
}  // namespace

const DWORD g_dwChannelReadWaitMs = 30000 / kDivisor;
const DWORD g_dwChannelWriteWaitMs = 30000 / kDivisor;
const DWORD g_dwSenderThreadJoinMs = 30000 / kDivisor;
const double g_dSenderWaitMs = 6000.0 / kDivisor;

DWORD ShutdownPauseMs() {
    if constexpr (kDivisor == 1) {
        return 0;  // the shipped program never pauses
    }
    const char* text = std::getenv("TELEMETRY_TEST_SHUTDOWN_PAUSE_MS");
    return text != nullptr ? static_cast<DWORD>(std::strtoul(text, nullptr, 10)) : 0;
}
