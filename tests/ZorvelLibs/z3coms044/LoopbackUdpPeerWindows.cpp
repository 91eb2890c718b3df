// Windows only: LoopbackUdpPeer on Winsock 2.
#include "LoopbackUdpPeer.h"

#include <cstring>

#include "NetworkStartup.h"

namespace {

// SOCKET is an unsigned integer as wide as a pointer, so the trip through uintptr_t loses nothing
// and the header needs no separate member for Windows.
SOCKET Native(std::uintptr_t socket) { return static_cast<SOCKET>(socket); }

}  // namespace

LoopbackUdpPeer::~LoopbackUdpPeer() { Close(); }

// Safe to repeat, as the handle is reset after closing. Bind relies on this to drop an earlier
// socket and to clean up after a failure.
void LoopbackUdpPeer::Close() noexcept {
    if (m_Socket != kNoSocket) {
        ::closesocket(Native(m_Socket));
        m_Socket = kNoSocket;
    }
}

bool LoopbackUdpPeer::Bind(const std::string& address, std::uint16_t port, std::string& why) {
    Close();
    // Winsock calls fail until WSAStartup has run in the process, so this comes before the first
    // of them, inet_pton included.
    if (!NetworkStartup::Ensure()) {
        why = "WSAStartup failed";
        return false;
    }
    sockaddr_storage storage{};
    int length = 0;
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    // Only complete numeric literals give 1; nothing is resolved. IPv4 is tried first, then IPv6,
    // and the filled structure is copied into storage so one bind call serves both.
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
        // Fetched at once, before another call on this thread can replace the last error.
        const int err = ::WSAGetLastError();
        why = "socket: WSA error " + std::to_string(err);
        return false;
    }
    // From here on the object owns the socket, so the failure paths only need Close.
    m_Socket = static_cast<std::uintptr_t>(s);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&storage), length) != 0) {
        const int err = ::WSAGetLastError();
        why = "cannot bind " + address + ":" + std::to_string(port) + ": WSA error " + std::to_string(err);
        if (err == WSAEADDRINUSE) {
            why +=
                " (address in use; Wine binds a loopback alias as the wildcard address, which collides "
                "with any socket on that port, such as the agent on 127.0.0.1)";
        }
        Close();
        return false;
    }
    // With port 0 the system picks the number, and only getsockname reveals it. The address is
    // read back too, to catch a bind that landed elsewhere.
    sockaddr_storage bound{};
    int boundLength = sizeof bound;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    char boundText[INET6_ADDRSTRLEN] = {};
    if (bound.ss_family == AF_INET) {
        sockaddr_in in4{};
        std::memcpy(&in4, &bound, sizeof in4);
        m_Port = ntohs(in4.sin_port);
        inet_ntop(AF_INET, &in4.sin_addr, boundText, sizeof boundText);
    } else {
        sockaddr_in6 in6{};
        std::memcpy(&in6, &bound, sizeof in6);
        m_Port = ntohs(in6.sin6_port);
        inet_ntop(AF_INET6, &in6.sin6_addr, boundText, sizeof boundText);
    }
    // A comparison of texts: the caller must use the spelling inet_ntop produces, such as "::1"
    // and not a longer form of the same address.
    if (address != boundText) {
        why = "asked to bind " + address + ", the socket layer bound " + boundText;
        Close();
        return false;
    }
    return true;
}

std::uint16_t LoopbackUdpPeer::Port() const { return m_Port; }

std::optional<LoopbackUdpPeer::Datagram> LoopbackUdpPeer::Receive(std::chrono::milliseconds timeout) {
    // FD_SET needs a real socket, so a closed peer returns at once without waiting.
    if (m_Socket == kNoSocket) {
        return std::nullopt;
    }
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(Native(m_Socket), &readable);
    timeval wait{};
    // The timeout is split into whole seconds and remaining microseconds: 1500 ms becomes 1 and
    // 500000, and the agent's 20 ms becomes 0 and 20000.
    wait.tv_sec = static_cast<long>(timeout.count() / 1000);
    wait.tv_usec = static_cast<long>((timeout.count() % 1000) * 1000);
    // Winsock ignores the first argument. Zero means the time ran out and a negative result is an
    // error; both give nullopt.
    if (::select(0, &readable, nullptr, nullptr, &wait) <= 0) {
        return std::nullopt;
    }
    Datagram datagram;
    // Above the largest UDP payload, because Winsock fails a receive whose datagram does not fit
    // the buffer.
    datagram.bytes.resize(65536);
    int fromLength = sizeof datagram.from;
    const int got = ::recvfrom(Native(m_Socket), reinterpret_cast<char*>(datagram.bytes.data()),
                               static_cast<int>(datagram.bytes.size()), 0,
                               reinterpret_cast<sockaddr*>(&datagram.from), &fromLength);
    // Winsock can report here that an earlier reply hit a closed port. The caller sees nullopt,
    // just as for a timeout, and can go on receiving.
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
    // A datagram is sent whole or not at all, so any other count, SOCKET_ERROR included, means
    // failure.
    return sent == static_cast<int>(bytes.size());
}

bool LoopbackUdpPeer::RefusalWakesWaiters(std::string& why) {
    std::uint16_t freePort = 0;
    {
        // The probe borrows a free port and gives it back at the closing brace; the send below
        // needs a port with no listener.
        LoopbackUdpPeer probe;
        if (!probe.Bind("127.0.0.1", 0, why)) {
            return false;
        }
        freePort = probe.Port();
    }
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
        why = "socket failed";
        return false;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(freePort);
    inet_pton(AF_INET, "127.0.0.1", &peer.sin_addr);
    const char byte = 0;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval wait{0, 500000};
    // Connecting a UDP socket sends nothing, but it fixes the peer so that an ICMP error can be
    // matched to this socket. The short-circuit keeps the wait from running after a failed connect
    // or send; the wait is 500000 microseconds, half a second.
    const bool woke = ::connect(s, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0 &&
                      ::send(s, &byte, 1, 0) == 1 && ::select(0, &readable, nullptr, nullptr, &wait) == 1;
    char sink = 0;
    // Read only after a wake-up, since this socket blocks and nothing else would ever arrive on
    // it.
    const int got = woke ? ::recv(s, &sink, 1, 0) : 0;
    const int err = got == SOCKET_ERROR ? ::WSAGetLastError() : 0;
    // Winsock reports an unreachable port on a UDP receive as WSAECONNRESET; the
    // connection-refused code is accepted as well.
    const bool refused = err == WSAECONNRESET || err == WSAECONNREFUSED;
    ::closesocket(s);
    if (!refused) {
        why =
            "an ICMP port unreachable on loopback does not wake a wait on a connected UDP socket here "
            "(Wine 8 reports it through SO_ERROR only)";
    }
    return refused;
}
