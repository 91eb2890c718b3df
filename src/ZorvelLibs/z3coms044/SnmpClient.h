// SnmpClient: one SNMP v1 GET of one object over UDP, bounded in time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "IpAddress.h"

class SnmpClient {
public:
    // The request is sent up to `attempts` times; each transmission waits `perAttempt` for the
    // answer. The whole exchange therefore never takes longer than attempts * perAttempt (plus the
    // few socket calls themselves).
    struct Timing {
        int attempts = 2;                           // transmissions of the same request
        std::chrono::milliseconds perAttempt{500};  // wait after each transmission
    };

    // The OCTET STRING value of `oid` at the agent (address and port), or nothing: no answer in
    // time, an ICMP refusal or another socket error (given up at once), an error status, a value
    // of another type. Datagrams that are malformed or answer something else (other request id,
    // community, OID) are ignored and the wait goes on. Each call uses a fresh random request id;
    // a retransmission repeats it, so a late answer to the first transmission still counts.
    static std::optional<std::string> GetOctetString(const IpAddress& agent, std::string_view community,
                                                     std::span<const std::uint32_t> oid,
                                                     const Timing& timing);
    static std::optional<std::string> GetOctetString(const IpAddress& agent, std::string_view community,
                                                     std::span<const std::uint32_t> oid) {
        return GetOctetString(agent, community, oid, Timing{});
    }
};
