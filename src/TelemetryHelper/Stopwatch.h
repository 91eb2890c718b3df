// Stopwatch: the time since Start on the monotonic clock, in whole microseconds.
#pragma once

#include <cstdint>

class Stopwatch {
public:
    void Start();
    std::int64_t ElapsedMicroseconds() const;  // remainder below one microsecond dropped

private:
    std::int64_t m_StartNs = 0;  // steady-clock time of Start, in nanoseconds; 0 until started
};
