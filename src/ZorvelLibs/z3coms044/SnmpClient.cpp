// SnmpClient: the exchange itself. All waits are measured against one deadline per transmission on
// the monotonic clock, so ignored datagrams cannot stretch the bound.
#include "SnmpClient.h"

#include <limits>
#include <random>
#include <vector>

#include "SnmpBer.h"
#include "UdpSocket.h"

namespace {

// Larger than any UDP payload, so no datagram is ever cut short.
constexpr std::size_t kReceiveBufferSize = 65536;

std::int32_t NewRequestId() {
    // The id ties an answer to its request; unpredictable, so an off-path sender cannot easily
    // forge an answer. Zero is left out only to keep it visibly "set".
    std::random_device source;
    std::uniform_int_distribution<std::int32_t> pick(1, std::numeric_limits<std::int32_t>::max());
    return pick(source);
}

}  // namespace

std::optional<std::string> SnmpClient::GetOctetString(const IpAddress& agent, std::string_view community,
                                                      std::span<const std::uint32_t> oid,
                                                      const Timing& timing) {
    using Clock = std::chrono::steady_clock;

    const std::int32_t requestId = NewRequestId();
    const std::vector<std::uint8_t> request = SnmpBer::EncodeGetRequest(community, requestId, oid);
    UdpSocket socket;
    if (socket.Connect(agent) != UdpSocket::Result::Ok) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> buffer(kReceiveBufferSize);

    for (int attempt = 0; attempt < timing.attempts; ++attempt) {
        if (socket.Send(request) != UdpSocket::Result::Ok) {
            return std::nullopt;
        }
        const Clock::time_point deadline = Clock::now() + timing.perAttempt;
        for (;;) {
            const Clock::duration left = deadline - Clock::now();
            if (left <= Clock::duration::zero()) {
                break;
            }
            // Rounded up: a wait of 0 ms for a sub-millisecond rest would spin.
            const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(left);
            std::size_t received = 0;
            const UdpSocket::Result result = socket.Receive(buffer, waitMs, received);
            if (result == UdpSocket::Result::TimedOut || result == UdpSocket::Result::Discarded) {
                continue;
            }
            if (result != UdpSocket::Result::Ok) {
                return std::nullopt;
            }
            const SnmpBer::Response response = SnmpBer::DecodeGetResponse(
                std::span<const std::uint8_t>(buffer.data(), received), community, requestId, oid);
            switch (response.verdict) {
                case SnmpBer::Verdict::Value:
                    return response.value;
                case SnmpBer::Verdict::ErrorStatus:
                case SnmpBer::Verdict::NotOctetString:
                    return std::nullopt;
                default:
                    break;  // not the answer to this request: keep waiting
            }
        }
    }
    return std::nullopt;
}
