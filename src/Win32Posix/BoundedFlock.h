// Linux only: the layer's flock waits, each with a bound.
#pragma once

#include "Win32Posix.h"

// How long one create, open or last close of a named object waits for a lock that another process
// holds. Those locks are held for microseconds by a live process; one held longer belongs to a
// process that is stopped (a debugger, SIGSTOP) or starved, and the Win32 calls these locks stand
// for never wait for another process on Windows.
constexpr DWORD kNamedObjectLockWaitMs = 1000;

// flock(fd, operation) (LOCK_EX or LOCK_SH), retried without blocking until it is had or `waitMs`
// have passed. False with the error otherwise: ERROR_TIMEOUT when another process held it all along.
bool FlockWithin(int fd, int operation, DWORD waitMs, DWORD* pdwError);
