// POSIX only: there is no policy store; the environment is the only switch.
#include "TelemetryPolicy.h"

namespace ZorvelUtilities {

TelemetryPolicy ReadTelemetryPolicy(PolicyScope /*scope*/) noexcept { return TelemetryPolicy{}; }

}  // namespace ZorvelUtilities
