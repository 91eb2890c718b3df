// Windows only: UdpSocket on Winsock 2. The socket is non-blocking and waited for with select, so a
// spurious wake-up can never turn into an unbounded wait.
#include "UdpSocket.h"

#include <algorithm>

#include "NetworkStartup.h"

namespace {

SOCKET Native(std::uintptr_t socket) { return static_cast<SOCKET>(socket); }

UdpSocket::Result FromWsaError(int err) {
    // A connected UDP socket reports an ICMP port unreachable as a reset of the "connection".
    return (err == WSAECONNRESET || err == WSAECONNREFUSED) ? UdpSocket::Result::Refused
                                                            : UdpSocket::Result::Failed;
}

}  // namespace

UdpSocket::~UdpSocket() { Close(); }

void UdpSocket::Close() noexcept {
    if (m_Socket != kNoSocket) {
        ::closesocket(Native(m_Socket));
        m_Socket = kNoSocket;
    }
}

UdpSocket::Result UdpSocket::Connect(const IpAddress& peer) {
    Close();
    if (!NetworkStartup::Ensure()) {
        return Result::Failed;
    }
    const SOCKET s = ::socket(peer.Family(), SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
        return Result::Failed;
    }
    m_Socket = static_cast<std::uintptr_t>(s);
    u_long nonBlocking = 1;
    if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        Close();
        return Result::Failed;
    }
    if (::connect(s, peer.Address(), peer.Length()) != 0) {
        const int err = ::WSAGetLastError();
        Close();
        return FromWsaError(err);
    }
    return Result::Ok;
}

UdpSocket::Result UdpSocket::Send(std::span<const std::uint8_t> datagram) {
    if (m_Socket == kNoSocket) {
        return Result::Failed;
    }
    const int sent = ::send(Native(m_Socket), reinterpret_cast<const char*>(datagram.data()),
                            static_cast<int>(datagram.size()), 0);
    if (sent == SOCKET_ERROR) {
        const int err = ::WSAGetLastError();
        return FromWsaError(err);
    }
    return static_cast<std::size_t>(sent) == datagram.size() ? Result::Ok : Result::Failed;
}

UdpSocket::Result UdpSocket::Receive(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout,
                                     std::size_t& received) {
    received = 0;
    if (m_Socket == kNoSocket) {
        return Result::Failed;
    }
    const SOCKET s = Native(m_Socket);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    const long long waitMs = std::max<long long>(timeout.count(), 0);
    timeval wait{};
    wait.tv_sec = static_cast<long>(waitMs / 1000);
    wait.tv_usec = static_cast<long>((waitMs % 1000) * 1000);
    // The first argument is ignored by Winsock.
    const int ready = ::select(0, &readable, nullptr, nullptr, &wait);
    if (ready == SOCKET_ERROR) {
        return Result::Failed;
    }
    if (ready == 0) {
        return Result::TimedOut;
    }
    const int got = ::recv(s, reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()), 0);
    if (got == SOCKET_ERROR) {
        const int err = ::WSAGetLastError();
        if (err == WSAEWOULDBLOCK) {
            return Result::TimedOut;
        }
        // The datagram was larger than the buffer; Winsock has dropped the rest of it.
        if (err == WSAEMSGSIZE) {
            return Result::Discarded;
        }
        return FromWsaError(err);
    }
    received = static_cast<std::size_t>(got);
    return Result::Ok;
}
