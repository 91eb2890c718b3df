// Windows only: LoopbackUdpPeer on Winsock 2.
#include "LoopbackUdpPeer.h"

#include <cstring>

#include "NetworkStartup.h"

namespace {

SOCKET Native(std::uintptr_t socket) { return static_cast<SOCKET>(socket); }

}  // namespace

LoopbackUdpPeer::~LoopbackUdpPeer() { Close(); }

void LoopbackUdpPeer::Close() noexcept {
    if (m_Socket != kNoSocket) {
        ::closesocket(Native(m_Socket));
        m_Socket = kNoSocket;
    }
}

bool LoopbackUdpPeer::Bind(const std::string& address, std::uint16_t port, std::string& why) {
    Close();
    if (!NetworkStartup::Ensure()) {
        why = "WSAStartup failed";
        return false;
    }
    sockaddr_storage storage{};
    int length = 0;
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    if (inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        std::memcpy(&storage, &v4, sizeof v4);
        length = sizeof v4;
    } else if (inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        std::memcpy(&storage, &v6, sizeof v6);
        length = sizeof v6;
    } else {
        why = "not an IP literal: " + address;
        return false;
    }
    const SOCKET s = ::socket(storage.ss_family, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
        const int err = ::WSAGetLastError();
        why = "socket: WSA error " + std::to_string(err);
        return false;
    }
    m_Socket = static_cast<std::uintptr_t>(s);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&storage), length) != 0) {
        const int err = ::WSAGetLastError();
        why = "cannot bind " + address + ":" + std::to_string(port) + ": WSA error " + std::to_string(err);
        Close();
        return false;
    }
    sockaddr_storage bound{};
    int boundLength = sizeof bound;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    m_Port = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                              : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    return true;
}

std::uint16_t LoopbackUdpPeer::Port() const { return m_Port; }

std::optional<LoopbackUdpPeer::Datagram> LoopbackUdpPeer::Receive(std::chrono::milliseconds timeout) {
    if (m_Socket == kNoSocket) {
        return std::nullopt;
    }
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(Native(m_Socket), &readable);
    timeval wait{};
    wait.tv_sec = static_cast<long>(timeout.count() / 1000);
    wait.tv_usec = static_cast<long>((timeout.count() % 1000) * 1000);
    if (::select(0, &readable, nullptr, nullptr, &wait) <= 0) {
        return std::nullopt;
    }
    Datagram datagram;
    datagram.bytes.resize(65536);
    int fromLength = sizeof datagram.from;
    const int got = ::recvfrom(Native(m_Socket), reinterpret_cast<char*>(datagram.bytes.data()),
                               static_cast<int>(datagram.bytes.size()), 0,
                               reinterpret_cast<sockaddr*>(&datagram.from), &fromLength);
    if (got == SOCKET_ERROR) {
        return std::nullopt;
    }
    datagram.fromLength = fromLength;
    datagram.bytes.resize(static_cast<std::size_t>(got));
    return datagram;
}

bool LoopbackUdpPeer::SendTo(const Datagram& to, std::span<const std::uint8_t> bytes) {
    const int sent = ::sendto(Native(m_Socket), reinterpret_cast<const char*>(bytes.data()),
                              static_cast<int>(bytes.size()), 0, reinterpret_cast<const sockaddr*>(&to.from),
                              to.fromLength);
    return sent == static_cast<int>(bytes.size());
}
