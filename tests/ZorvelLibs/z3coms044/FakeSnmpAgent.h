// Test support: an SNMP agent on a loopback address that answers each request as a test scripts it
// (wrong ids, garbage, silence...), on its own thread, and records what it received.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackUdpPeer.h"
#include "SnmpPacket.h"

class FakeSnmpAgent {
public:
    // Given the n-th request (from 0) as parsed, returns the datagrams to send back, in order.
    // A request that does not parse is recorded with requestId 0 and community "<unparsable>".
    using Script = std::function<std::vector<SnmpPacket::Bytes>(const SnmpPacket::Request&, int)>;

    FakeSnmpAgent() = default;
    ~FakeSnmpAgent();
    FakeSnmpAgent(const FakeSnmpAgent&) = delete;
    FakeSnmpAgent& operator=(const FakeSnmpAgent&) = delete;

    // Binds address:port (0: a free port) and starts answering. On failure, says why.
    bool Start(const std::string& address, std::uint16_t port, Script script, std::string& why);
    void Stop();
    std::uint16_t Port() const { return m_Peer.Port(); }
    std::vector<SnmpPacket::Request> Requests() const;

private:
    void Serve();

    LoopbackUdpPeer m_Peer;                       // the agent's socket; agent thread only once started
    Script m_Script;                              // set before the thread starts, then read-only
    std::atomic<bool> m_Stop{false};              // asks the agent thread to end
    std::thread m_Thread;                         // the agent thread
    mutable std::mutex m_Mutex;                   // guards m_Requests
    std::vector<SnmpPacket::Request> m_Requests;  // guarded by m_Mutex
};
