// POSIX only: UdpSocket on BSD sockets. The socket is close-on-exec and every receive is
// non-blocking after poll, so a spurious wake-up can never turn into an unbounded wait.
#include "UdpSocket.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// The member is wide enough for either platform's handle; here it was widened from a non-negative
// int, so narrowing it back loses nothing.
int Fd(std::uintptr_t socket) { return static_cast<int>(socket); }

UdpSocket::Result FromErrno(int err) {
    return err == ECONNREFUSED ? UdpSocket::Result::Refused : UdpSocket::Result::Failed;
}

}  // namespace

UdpSocket::~UdpSocket() { Close(); }

void UdpSocket::Close() noexcept {
    if (m_Socket != kNoSocket) {
        ::close(Fd(m_Socket));
        // Makes a second Close a no-op; otherwise the destructor could close a descriptor number
        // the process has since reused.
        m_Socket = kNoSocket;
    }
}

UdpSocket::Result UdpSocket::Connect(const IpAddress& peer) {
    Close();
    const int fd = ::socket(peer.Family(), SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        return Result::Failed;
    }
    // Stored before connect, so that the Close on the failure path releases the descriptor.
    m_Socket = static_cast<std::uintptr_t>(fd);
    if (::connect(fd, peer.Address(), peer.Length()) != 0) {
        // Saved first because close may overwrite errno.
        const int err = errno;
        Close();
        return FromErrno(err);
    }
    return Result::Ok;
}

UdpSocket::Result UdpSocket::Send(std::span<const std::uint8_t> datagram) {
    if (m_Socket == kNoSocket) {
        return Result::Failed;
    }
    // A refusal provoked by an earlier datagram can surface here as well as in Receive.
    const ssize_t sent = ::send(Fd(m_Socket), datagram.data(), datagram.size(), MSG_NOSIGNAL);
    if (sent < 0) {
        const int err = errno;
        return FromErrno(err);
    }
    return static_cast<std::size_t>(sent) == datagram.size() ? Result::Ok : Result::Failed;
}

UdpSocket::Result UdpSocket::Receive(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout,
                                     std::size_t& received) {
    received = 0;
    if (m_Socket == kNoSocket) {
        return Result::Failed;
    }
    pollfd waitFor{};
    waitFor.fd = Fd(m_Socket);
    waitFor.events = POLLIN;
    // poll takes a negative timeout as "wait forever", so -5 becomes 0, a mere look.
    const auto waitMs = static_cast<int>(std::max<std::chrono::milliseconds::rep>(timeout.count(), 0));
    const int ready = ::poll(&waitFor, 1, waitMs);
    if (ready < 0) {
        const int err = errno;
        // An interrupted wait counts as a time-out; SnmpClient then works out the time left and
        // waits again.
        return err == EINTR ? Result::TimedOut : Result::Failed;
    }
    if (ready == 0) {
        return Result::TimedOut;
    }
    // MSG_TRUNC makes recv report the datagram's real size, so an oversized one is recognised.
    const ssize_t got = ::recv(Fd(m_Socket), buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
    // poll also wakes for a pending socket error, without revents being checked: recv is what
    // fetches that error.
    if (got < 0) {
        const int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) {
            return Result::TimedOut;
        }
        return FromErrno(err);
    }
    // With a 100-byte buffer, a 150-byte datagram gives got = 150 and is discarded, received
    // staying 0; an empty datagram is Ok with received 0.
    if (static_cast<std::size_t>(got) > buffer.size()) {
        return Result::Discarded;
    }
    received = static_cast<std::size_t>(got);
    return Result::Ok;
}
