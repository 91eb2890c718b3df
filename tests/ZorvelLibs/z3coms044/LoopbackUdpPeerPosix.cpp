// POSIX only: LoopbackUdpPeer on BSD sockets.
#include "LoopbackUdpPeer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Undoes the widening done in Bind. kNoSocket becomes -1, which system calls reject as a bad
// descriptor.
int Fd(std::uintptr_t socket) { return static_cast<int>(socket); }

}  // namespace

LoopbackUdpPeer::~LoopbackUdpPeer() { Close(); }

// Resetting m_Socket makes a second call do nothing, so Bind, its failure paths and the destructor
// can all call this freely. m_Port keeps its last value.
void LoopbackUdpPeer::Close() noexcept {
    if (m_Socket != kNoSocket) {
        ::close(Fd(m_Socket));
        m_Socket = kNoSocket;
    }
}

bool LoopbackUdpPeer::Bind(const std::string& address, std::uint16_t port, std::string& why) {
    Close();
    sockaddr_storage storage{};
    socklen_t length = 0;
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    // inet_pton does no name lookup and returns 1 only for a complete literal, so a host name
    // falls through both branches to the error.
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
    const int fd = ::socket(storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        // errno is saved first because building the message can allocate memory and change it.
        const int err = errno;
        why = std::string("socket: ") + std::strerror(err);
        return false;
    }
    // Stored before bind is tried, so that Close releases the descriptor on each failure below.
    m_Socket = static_cast<std::uintptr_t>(fd);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&storage), length) != 0) {
        const int err = errno;
        why = "cannot bind " + address + ":" + std::to_string(port) + ": " + std::strerror(err);
        Close();
        return false;
    }
    // Asking the socket what it got serves two ends: it yields the real port when 0 was requested,
    // and the real address for the comparison below.
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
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
    // This compares text, so the address must be written as inet_ntop prints it: "::1" passes,
    // while "0:0:0:0:0:0:0:1" is bound and then refused.
    if (address != boundText) {
        why = "asked to bind " + address + ", the socket layer bound " + boundText;
        Close();
        return false;
    }
    return true;
}

std::uint16_t LoopbackUdpPeer::Port() const { return m_Port; }

std::optional<LoopbackUdpPeer::Datagram> LoopbackUdpPeer::Receive(std::chrono::milliseconds timeout) {
    pollfd waitFor{};
    waitFor.fd = Fd(m_Socket);
    waitFor.events = POLLIN;
    // The kNoSocket test comes first because poll ignores a negative descriptor and would just
    // sleep for the whole timeout. Timeouts and poll errors both end as nullopt.
    if (m_Socket == kNoSocket || ::poll(&waitFor, 1, static_cast<int>(timeout.count())) <= 0) {
        return std::nullopt;
    }
    Datagram datagram;
    // Larger than the biggest UDP payload, so no datagram is cut; the vector shrinks to the
    // received size below. An empty datagram gives an empty vector, not nullopt.
    datagram.bytes.resize(65536);
    datagram.fromLength = sizeof datagram.from;
    // Linux can report a socket readable and then drop the datagram, for instance on a bad
    // checksum. MSG_DONTWAIT turns that into a nullopt instead of a wait without end.
    const ssize_t got = ::recvfrom(Fd(m_Socket), datagram.bytes.data(), datagram.bytes.size(), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&datagram.from), &datagram.fromLength);
    if (got < 0) {
        return std::nullopt;
    }
    datagram.bytes.resize(static_cast<std::size_t>(got));
    return datagram;
}

bool LoopbackUdpPeer::SendTo(const Datagram& to, std::span<const std::uint8_t> bytes) {
    const ssize_t sent = ::sendto(Fd(m_Socket), bytes.data(), bytes.size(), 0,
                                  reinterpret_cast<const sockaddr*>(&to.from), to.fromLength);
    return sent == static_cast<ssize_t>(bytes.size());
}

bool LoopbackUdpPeer::RefusalWakesWaiters(std::string& why) {
    std::uint16_t freePort = 0;
    {
        // Binding to port 0 finds a free port, and leaving this block closes the probe again, so
        // that nothing listens there when the byte is sent.
        LoopbackUdpPeer probe;
        if (!probe.Bind("127.0.0.1", 0, why)) {
            return false;
        }
        freePort = probe.Port();
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        why = "socket failed";
        return false;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(freePort);
    inet_pton(AF_INET, "127.0.0.1", &peer.sin_addr);
    const char byte = 0;
    pollfd waitFor{fd, POLLIN, 0};
    // The order matters: connecting ties the socket to the peer, which is what lets the kernel
    // report the ICMP error on it, and the send provokes that error. The wait lasts at most 500
    // ms.
    const bool woke = ::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0 &&
                      ::send(fd, &byte, 1, 0) == 1 && ::poll(&waitFor, 1, 500) == 1;
    // A zero-length read is enough to collect the pending socket error. Without a wake-up it is
    // skipped, and the result counts as not refused.
    const ssize_t got = woke ? ::recv(fd, nullptr, 0, MSG_DONTWAIT) : 0;
    const int err = got < 0 ? errno : 0;
    const bool refused = err == ECONNREFUSED;
    ::close(fd);
    if (!refused) {
        why = "an ICMP port unreachable on loopback does not wake a wait on a connected UDP socket here";
    }
    return refused;
}
