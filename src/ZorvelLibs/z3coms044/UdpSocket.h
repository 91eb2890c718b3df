// UdpSocket: one connected UDP socket for a request/response exchange with a single peer. Connected,
// so the kernel drops datagrams from other sources and reports an ICMP refusal of the peer as an
// error on the next receive (ECONNREFUSED on POSIX, WSAECONNRESET on Windows).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "IpAddress.h"

class UdpSocket {
public:
    enum class Result {
        Ok,         // done; for Receive, one whole datagram is in the buffer
        Discarded,  // a datagram arrived that did not fit the buffer; it is gone
        TimedOut,   // nothing arrived in the time given (or the wait was interrupted)
        Refused,    // the peer's host said nothing listens on that port (ICMP port unreachable)
        Failed,     // any other error (no route, host unreachable, no socket...)
    };

    UdpSocket() = default;
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Creates the socket for the peer's family and connects it to the peer's address and port.
    Result Connect(const IpAddress& peer);
    Result Send(std::span<const std::uint8_t> datagram);
    // Waits at most timeout for a datagram and takes it; never blocks past timeout.
    Result Receive(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout, std::size_t& received);
    // Safe to call twice; the destructor calls it.
    void Close() noexcept;

private:
    static constexpr std::uintptr_t kNoSocket = ~std::uintptr_t{0};

    std::uintptr_t m_Socket = kNoSocket;  // the native socket (an fd or a SOCKET), kNoSocket when none
};
