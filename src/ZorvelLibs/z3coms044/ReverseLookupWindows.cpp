// Windows only: GetNameInfoW gives the name as UTF-16 directly, with no trip through the ANSI code
// page.
#include "ReverseLookup.h"

#include "NetworkStartup.h"

std::wstring ReverseLookup::NameOf(const IpAddress& address) {
    if (!NetworkStartup::Ensure()) {
        return {};
    }
    wchar_t host[NI_MAXHOST] = {};
    const int err =
        GetNameInfoW(address.Address(), address.Length(), host, NI_MAXHOST, nullptr, 0, NI_NAMEREQD);
    if (err != 0) {
        return {};
    }
    return std::wstring(host);
}
