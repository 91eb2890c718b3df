// FakeSnmpAgent: the agent thread polls its socket in short slices so Stop never waits long.
#include "FakeSnmpAgent.h"

#include <chrono>

// Joins the agent thread before the members it uses are destroyed; a std::thread destroyed while
// still joinable would terminate the process.
FakeSnmpAgent::~FakeSnmpAgent() { Stop(); }

bool FakeSnmpAgent::Start(const std::string& address, std::uint16_t port, Script script, std::string& why) {
    if (!m_Peer.Bind(address, port, why)) {
        return false;
    }
    m_Script = std::move(script);
    // The script and the cleared flag must be in place before the thread is created, since Serve
    // reads both without m_Mutex. Clearing the flag also allows a new Start after Stop.
    m_Stop = false;
    m_Thread = std::thread([this] { Serve(); });
    return true;
}

void FakeSnmpAgent::Stop() {
    m_Stop = true;
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
    // Closed only after the join, because Serve uses the socket without a lock.
    m_Peer.Close();
}

std::vector<SnmpPacket::Request> FakeSnmpAgent::Requests() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Requests;
}

void FakeSnmpAgent::Serve() {
    int index = 0;
    while (!m_Stop) {
        const std::optional<LoopbackUdpPeer::Datagram> datagram =
            m_Peer.Receive(std::chrono::milliseconds(20));
        if (!datagram) {
            continue;
        }
        SnmpPacket::Request request;
        if (const auto parsed = SnmpPacket::ParseRequest(datagram->bytes)) {
            request = *parsed;
        } else {
            request.community = "<unparsable>";
        }
        {
            // Recorded before any reply goes out, so a test that has its answer also finds the
            // request in Requests(). The lock is released before the script runs.
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Requests.push_back(request);
        }
        for (const SnmpPacket::Bytes& reply : m_Script(request, index)) {
            m_Peer.SendTo(*datagram, reply);
        }
        ++index;
    }
}
