// The SNMP response decoder on arbitrary datagrams, as an agent (or anyone on the network) could
// send them. libFuzzer hands over a buffer of exactly the datagram's size, so AddressSanitizer
// catches any read past its end.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "SnmpBer.h"

namespace {

// The seeds in corpus/SnmpResponseFuzz answer this request.
constexpr std::int32_t kRequestId = 0x12345678;
constexpr auto kSerialOid = std::to_array<std::uint32_t>({1, 3, 6, 1, 2, 1, 43, 5, 1, 1, 17, 1});

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> datagram(data, size);
    const SnmpBer::Response response = SnmpBer::DecodeGetResponse(datagram, "public", kRequestId, kSerialOid);
    if (response.verdict == SnmpBer::Verdict::Value) {
        // A value can only be bytes of the datagram itself.
        const auto found =
            std::search(datagram.begin(), datagram.end(), response.value.begin(), response.value.end(),
                        [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
        if (response.value.size() > size || (!response.value.empty() && found == datagram.end())) {
            __builtin_trap();
        }
    } else if (!response.value.empty()) {
        __builtin_trap();  // only an answer with a value carries one
    }
    return 0;
}
