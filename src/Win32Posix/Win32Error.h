// Linux only: the translation of the kernel's errno values into the Win32 error codes this layer
// reports; nothing else goes here.
#pragma once

#include "Win32Posix.h"

// The Win32 code that stands for a failed system call's errno. Only the codes listed in
// docs/WIN32POSIX.md come out, so the program's error texts cover all of them.
DWORD Win32ErrorFromErrno(int err);
