// Linux only: gives the documented Win32 behaviour of exactly these calls; nothing else goes here.
// The layer's flock waits, each with a bound.
#include "BoundedFlock.h"

#include "Win32Error.h"

#include <sys/file.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

bool FlockWithin(int fd, int operation, DWORD waitMs, DWORD* pdwError) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    // A live holder lets go within microseconds: the first pauses are short so that a storm of
    // instances is not slowed, the later ones long enough not to spin.
    std::chrono::microseconds pause(20);
    for (;;) {
        if (flock(fd, operation | LOCK_NB) == 0) {
            return true;
        }
        const int err = errno;
        if (err != EWOULDBLOCK && err != EINTR) {
            *pdwError = Win32ErrorFromErrno(err);
            return false;
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            *pdwError = ERROR_TIMEOUT;
            return false;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::microseconds(2000));
    }
}
