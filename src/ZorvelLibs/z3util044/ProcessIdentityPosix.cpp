// POSIX only: the kernel's process and thread ids (the thread id is the one ps and /proc show).
// Taken from the kernel directly so the library does not depend on the Win32 layer.
#include <sys/types.h>
#include <unistd.h>

#include "ProcessIdentity.h"

namespace ZorvelUtilities {

unsigned long CurrentProcessNumber() noexcept { return static_cast<unsigned long>(getpid()); }
unsigned long CurrentThreadNumber() noexcept { return static_cast<unsigned long>(gettid()); }

}  // namespace ZorvelUtilities
