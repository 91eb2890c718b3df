// The numbers that identify this process and the calling thread in logs and events.
#pragma once

namespace ZorvelUtilities {

unsigned long CurrentProcessNumber() noexcept;
unsigned long CurrentThreadNumber() noexcept;

}  // namespace ZorvelUtilities
