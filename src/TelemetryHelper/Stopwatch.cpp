/*
 * Start stores one clock reading, which later queries subtract from a fresh one.
 */
#include "Stopwatch.h"

#include <chrono>

namespace {
std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

void Stopwatch::Start() { m_StartNs = NowNs(); }

// Without a Start, this measures from the clock's epoch.
std::int64_t Stopwatch::ElapsedMicroseconds() const { return (NowNs() - m_StartNs) / 1000; }
