// IpAddress: an IPv4 or IPv6 literal turned into a socket address, without any name lookup.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "SocketApi.h"

class IpAddress {
public:
    // Accepts exactly a dotted-quad IPv4 literal ("192.0.2.10") or an IPv6 literal ("::1",
    // "fe80::1%2"); anything else, including host names, short forms such as "127.1", brackets and
    // surrounding blanks, gives nothing. Never queries a resolver: text from a command line must not
    // cause a forward lookup.
    static std::optional<IpAddress> Parse(std::wstring_view text);

    // The same address with the given UDP/TCP port.
    IpAddress WithPort(std::uint16_t port) const;

    int Family() const noexcept { return m_Storage.ss_family; }
    const sockaddr* Address() const noexcept { return reinterpret_cast<const sockaddr*>(&m_Storage); }
    socklen_t Length() const noexcept { return m_Length; }

private:
    IpAddress() = default;

    sockaddr_storage m_Storage{};  // sockaddr_in or sockaddr_in6, port 0 unless WithPort set it
    socklen_t m_Length = 0;        // bytes of m_Storage that hold the address
};
