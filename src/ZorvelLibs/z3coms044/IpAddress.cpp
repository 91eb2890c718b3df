// IpAddress: literal parsing only, never a resolver query. inet_pton takes nothing but the standard
// forms (four decimal parts for IPv4; getaddrinfo would also take "127.1" or "0x7f.1").
#include "IpAddress.h"

#include <cstring>
#include <string>

#include "NetworkStartup.h"

namespace {

// An IP literal is printable ASCII; anything else (NUL, blanks, non-ASCII) is refused before the text
// is narrowed, so no character can be lost or altered on the way to the C API.
std::optional<std::string> NarrowLiteralText(std::wstring_view text) {
    if (text.empty() || text.size() > INET6_ADDRSTRLEN + 64) {
        return std::nullopt;
    }
    std::string narrow;
    narrow.reserve(text.size());
    for (const wchar_t ch : text) {
        if (ch <= L' ' || ch > L'~') {
            return std::nullopt;
        }
        narrow.push_back(static_cast<char>(ch));
    }
    return narrow;
}

}  // namespace

std::optional<IpAddress> IpAddress::Parse(std::wstring_view text) {
    const std::optional<std::string> narrow = NarrowLiteralText(text);
    if (!narrow || !NetworkStartup::Ensure()) {
        return std::nullopt;
    }

    IpAddress address;
    sockaddr_in v4{};
    if (inet_pton(AF_INET, narrow->c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        std::memcpy(&address.m_Storage, &v4, sizeof v4);
        address.m_Length = static_cast<socklen_t>(sizeof v4);
        return address;
    }
    // IPv6: the address part must be what inet_pton takes. getaddrinfo runs only for a scope id
    // ("%eth0" or "%2"), which inet_pton does not know; the strict check first keeps its laxer
    // parsers (some take "[::1]") from widening what counts as a literal.
    const std::size_t percent = narrow->find('%');
    const std::string addressPart = narrow->substr(0, percent);
    sockaddr_in6 v6{};
    if (inet_pton(AF_INET6, addressPart.c_str(), &v6.sin6_addr) != 1) {
        return std::nullopt;
    }
    if (percent == std::string::npos) {
        v6.sin6_family = AF_INET6;
        std::memcpy(&address.m_Storage, &v6, sizeof v6);
        address.m_Length = static_cast<socklen_t>(sizeof v6);
        return address;
    }
    if (percent + 1 == narrow->size()) {
        return std::nullopt;
    }

    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* pResult = nullptr;
    if (getaddrinfo(narrow->c_str(), nullptr, &hints, &pResult) != 0 || pResult == nullptr) {
        return std::nullopt;
    }
    const bool fits = pResult->ai_family == AF_INET6 && pResult->ai_addr != nullptr &&
                      pResult->ai_addrlen <= sizeof address.m_Storage;
    if (fits) {
        std::memcpy(&address.m_Storage, pResult->ai_addr, pResult->ai_addrlen);
        address.m_Length = static_cast<socklen_t>(pResult->ai_addrlen);
    }
    freeaddrinfo(pResult);
    pResult = nullptr;
    if (!fits) {
        return std::nullopt;
    }
    return address;
}

IpAddress IpAddress::WithPort(std::uint16_t port) const {
    // Copied in and out rather than cast, so no sockaddr type is read through another's pointer.
    IpAddress copy = *this;
    if (copy.m_Storage.ss_family == AF_INET) {
        sockaddr_in v4{};
        std::memcpy(&v4, &copy.m_Storage, sizeof v4);
        v4.sin_port = htons(port);
        std::memcpy(&copy.m_Storage, &v4, sizeof v4);
    } else {
        sockaddr_in6 v6{};
        std::memcpy(&v6, &copy.m_Storage, sizeof v6);
        v6.sin6_port = htons(port);
        std::memcpy(&copy.m_Storage, &v6, sizeof v6);
    }
    return copy;
}
