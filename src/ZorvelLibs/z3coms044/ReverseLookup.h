// ReverseLookup: the host name registered for an address (PTR record, hosts file or whatever the
// system resolver consults), asked for with getnameinfo and NI_NAMEREQD.
#pragma once

#include <string>

#include "IpAddress.h"

class ReverseLookup {
public:
    // The name exactly as the resolver returns it; empty when it knows none or the call fails. Blocks
    // for as long as the system resolver takes (its own time-outs and attempts apply).
    static std::wstring NameOf(const IpAddress& address);
};
