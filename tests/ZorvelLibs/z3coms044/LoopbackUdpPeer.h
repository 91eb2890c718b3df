// Test support: the other end of a UDP exchange, bound to a loopback address, as a fake agent or a
// silent host. Only ever bound to 127.0.0.0/8 or ::1.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "SocketApi.h"

class LoopbackUdpPeer {
public:
    struct Datagram {
        std::vector<std::uint8_t> bytes;  // the payload
        sockaddr_storage from{};          // its sender
        socklen_t fromLength = 0;         // bytes of from in use
    };

    LoopbackUdpPeer() = default;
    ~LoopbackUdpPeer();
    LoopbackUdpPeer(const LoopbackUdpPeer&) = delete;
    LoopbackUdpPeer& operator=(const LoopbackUdpPeer&) = delete;

    // Binds to a loopback literal and port (0: any free port). On failure, says why; also when the
    // socket layer bound another address than asked for (Wine binds loopback aliases such as
    // 127.77.0.4 to the wildcard address, so replies would leave from the wrong one).
    bool Bind(const std::string& address, std::uint16_t port, std::string& why);
    // Whether this platform reports an ICMP port unreachable on a connected UDP socket by waking a
    // wait for readability (Linux and Windows do; Wine 8 does not). When not, says so in why.
    static bool RefusalWakesWaiters(std::string& why);
    std::uint16_t Port() const;
    std::optional<Datagram> Receive(std::chrono::milliseconds timeout);
    bool SendTo(const Datagram& to, std::span<const std::uint8_t> bytes);
    void Close() noexcept;

private:
    static constexpr std::uintptr_t kNoSocket = ~std::uintptr_t{0};

    std::uintptr_t m_Socket = kNoSocket;  // native socket, kNoSocket when none
    std::uint16_t m_Port = 0;             // bound port (host order)
};
