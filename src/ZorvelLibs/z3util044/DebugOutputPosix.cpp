// POSIX only: there is no debugger output channel; messages go to the log file alone.
#include "DebugOutput.h"

namespace ZorvelUtilities {

bool DebugOutputAvailable() noexcept { return false; }
void WriteDebugOutput(const std::wstring& /*line*/) noexcept {}

}  // namespace ZorvelUtilities
