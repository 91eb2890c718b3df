/*
 * Derives the program's waits from one build-time divisor, and lets environment variables add
 * delays and switches in the fast build only.
 */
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
const DWORD g_dwFlushGroupMs = 100 / kDivisor;

namespace {
// A test's pause from the environment, in the fast build only: the shipped program never pauses.
DWORD TestPauseMs(const char* variable) {
    if constexpr (kDivisor == 1) {
        return 0;
    }
    const char* text = std::getenv(variable);
    // Text that does not start with a number gives 0, just like an unset variable.
    return text != nullptr ? static_cast<DWORD>(std::strtoul(text, nullptr, 10)) : 0;
}
}  // namespace

DWORD ShutdownPauseMs() { return TestPauseMs("TELEMETRY_TEST_SHUTDOWN_PAUSE_MS"); }

DWORD HeldEventsMs() {
    // Read once, at the first call, then fixed; 0 or unset falls back to the default, 300000 / 10
    // = 30000 ms in the fast build.
    static const DWORD dwHeldMs = [] {
        const DWORD dwTestMs = TestPauseMs("TELEMETRY_TEST_HELD_EVENTS_MS");
        return dwTestMs != 0 ? dwTestMs : 300000 / kDivisor;
    }();
    return dwHeldMs;
}

DWORD SendDelayMs() { return TestPauseMs("TELEMETRY_TEST_SEND_DELAY_MS"); }

// The number serves as a switch: 1 is on; 0, 2 or unset is off.
bool SettleBeforeFlush() { return TestPauseMs("TELEMETRY_TEST_SETTLE_BEFORE_FLUSH") == 1; }

bool SkipFlushes() { return TestPauseMs("TELEMETRY_TEST_SKIP_FLUSHES") == 1; }
