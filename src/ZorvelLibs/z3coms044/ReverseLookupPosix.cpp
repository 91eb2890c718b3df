// POSIX only: getnameinfo gives the name as UTF-8 bytes (hosts file entries may hold any bytes);
// invalid sequences become U+FFFD.
#include "ReverseLookup.h"

#include "TextEncoding.h"

std::wstring ReverseLookup::NameOf(const IpAddress& address) {
    char host[NI_MAXHOST] = {};
    const int err =
        getnameinfo(address.Address(), address.Length(), host, sizeof host, nullptr, 0, NI_NAMEREQD);
    if (err != 0) {
        return {};
    }
    return ZorvelUtilities::FromUtf8(host);
}
