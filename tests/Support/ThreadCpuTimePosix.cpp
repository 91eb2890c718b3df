// POSIX side of CallingThreadCpuMs: the calling thread's CPU clock.
#include <ctime>

#include "LagProbe.h"

double CallingThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}
