// SnmpBer: encoder and strict decoder. The decoder never trusts a length: every element's content is
// a sub-span checked against what is left of its parent, so a hostile datagram can at worst be
// judged Malformed.
#include "SnmpBer.h"

#include <algorithm>
#include <cstddef>

namespace {

constexpr std::uint8_t kTagInteger = 0x02;
constexpr std::uint8_t kTagOctetString = 0x04;
constexpr std::uint8_t kTagNull = 0x05;
constexpr std::uint8_t kTagOid = 0x06;
constexpr std::uint8_t kTagSequence = 0x30;
constexpr std::uint8_t kTagGetRequest = 0xA0;
constexpr std::uint8_t kTagGetResponse = 0xA2;
constexpr std::int64_t kSnmpVersion1 = 0;  // the version field holds version - 1

using Bytes = std::vector<std::uint8_t>;

void AppendLength(Bytes& out, std::size_t length) {
    if (length < 0x80) {
        out.push_back(static_cast<std::uint8_t>(length));
        return;
    }
    std::uint8_t digits[sizeof(std::size_t)] = {};
    std::size_t count = 0;
    for (std::size_t rest = length; rest != 0; rest >>= 8) {
        digits[count++] = static_cast<std::uint8_t>(rest & 0xFF);
    }
    out.push_back(static_cast<std::uint8_t>(0x80 | count));
    while (count != 0) {
        out.push_back(digits[--count]);
    }
}

Bytes Tlv(std::uint8_t tag, const Bytes& content) {
    Bytes out;
    out.reserve(content.size() + 6);
    out.push_back(tag);
    AppendLength(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// Two's complement, big-endian, in the fewest bytes that keep the sign.
Bytes IntegerContent(std::int64_t value) {
    Bytes be;
    for (int shift = 56; shift >= 0; shift -= 8) {
        be.push_back(static_cast<std::uint8_t>((static_cast<std::uint64_t>(value) >> shift) & 0xFF));
    }
    std::size_t first = 0;
    while (first + 1 < be.size()) {
        const bool redundant = (be[first] == 0x00 && (be[first + 1] & 0x80) == 0) ||
                               (be[first] == 0xFF && (be[first + 1] & 0x80) != 0);
        if (!redundant) {
            break;
        }
        ++first;
    }
    return Bytes(be.begin() + static_cast<std::ptrdiff_t>(first), be.end());
}

// First two arcs share one sub-identifier (40 * a + b); each is base 128, high bit = more follows.
Bytes OidContent(std::span<const std::uint32_t> oid) {
    Bytes out;
    if (oid.size() < 2) {
        return out;
    }
    auto appendArc = [&out](std::uint64_t arc) {
        std::uint8_t groups[10] = {};
        std::size_t count = 0;
        do {
            groups[count++] = static_cast<std::uint8_t>(arc & 0x7F);
            arc >>= 7;
        } while (arc != 0);
        while (count != 0) {
            --count;
            out.push_back(static_cast<std::uint8_t>(groups[count] | (count != 0 ? 0x80 : 0x00)));
        }
    };
    appendArc(std::uint64_t{oid[0]} * 40 + oid[1]);
    for (std::size_t i = 2; i < oid.size(); ++i) {
        appendArc(oid[i]);
    }
    return out;
}

// Walks the elements of one constructed value (or of the datagram itself) from front to back.
class BerReader {
public:
    explicit BerReader(std::span<const std::uint8_t> bytes) : m_Bytes(bytes) {}

    bool AtEnd() const noexcept { return m_Pos == m_Bytes.size(); }

    // The next element; false (and nothing consumed) when what is left does not hold a whole one.
    bool Next(std::uint8_t& tag, std::span<const std::uint8_t>& content) {
        std::size_t pos = m_Pos;
        if (m_Bytes.size() - pos < 2) {
            return false;
        }
        const std::uint8_t t = m_Bytes[pos++];
        if ((t & 0x1F) == 0x1F) {
            return false;  // multi-byte tag numbers: never used by SNMP v1
        }
        const std::uint8_t first = m_Bytes[pos++];
        std::size_t length = first;
        if (first & 0x80) {
            const std::size_t count = first & 0x7F;
            if (count == 0 || count > 4 || m_Bytes.size() - pos < count) {
                return false;  // indefinite form, or a length no datagram can have
            }
            length = 0;
            for (std::size_t i = 0; i < count; ++i) {
                length = (length << 8) | m_Bytes[pos++];
            }
        }
        if (length > m_Bytes.size() - pos) {
            return false;
        }
        tag = t;
        content = m_Bytes.subspan(pos, length);
        m_Pos = pos + length;
        return true;
    }

    bool Expect(std::uint8_t tag, std::span<const std::uint8_t>& content) {
        std::uint8_t actual = 0;
        return Next(actual, content) && actual == tag;
    }

    bool ExpectInteger(std::int64_t& value) {
        std::span<const std::uint8_t> content;
        if (!Expect(kTagInteger, content) || content.empty() || content.size() > 8) {
            return false;
        }
        std::uint64_t bits = (content[0] & 0x80) ? ~std::uint64_t{0} : 0;
        for (const std::uint8_t byte : content) {
            bits = (bits << 8) | byte;
        }
        value = static_cast<std::int64_t>(bits);
        return true;
    }

private:
    std::span<const std::uint8_t> m_Bytes;  // the elements being walked
    std::size_t m_Pos = 0;                  // offset of the next element, never past m_Bytes.size()
};

// Everything of a GetResponse the verdict depends on, taken apart before any of it is judged, so a
// message is judged on its content only once it is known to be whole.
struct ParsedMessage {
    std::int64_t version = -1;                 // version field
    std::span<const std::uint8_t> community;   // community bytes
    std::uint8_t pduTag = 0;                   // PDU tag (0xA2 for GetResponse)
    std::int64_t requestId = 0;                // request-id
    std::int64_t errorStatus = 0;              // error-status
    std::size_t bindingCount = 0;              // number of variable bindings
    std::span<const std::uint8_t> firstOid;    // OID content of the first binding
    std::uint8_t firstValueTag = 0;            // value tag of the first binding
    std::span<const std::uint8_t> firstValue;  // value content of the first binding
};

bool Parse(std::span<const std::uint8_t> datagram, ParsedMessage& msg) {
    BerReader top(datagram);
    std::span<const std::uint8_t> message;
    if (!top.Expect(kTagSequence, message) || !top.AtEnd()) {
        return false;
    }
    BerReader fields(message);
    std::span<const std::uint8_t> pdu;
    if (!fields.ExpectInteger(msg.version) || !fields.Expect(kTagOctetString, msg.community) ||
        !fields.Next(msg.pduTag, pdu) || !fields.AtEnd()) {
        return false;
    }
    if ((msg.pduTag & 0xE0) != 0xA0) {
        return false;  // a PDU is always context-specific and constructed
    }
    BerReader pduFields(pdu);
    std::int64_t errorIndex = 0;
    std::span<const std::uint8_t> bindings;
    if (!pduFields.ExpectInteger(msg.requestId) || !pduFields.ExpectInteger(msg.errorStatus) ||
        !pduFields.ExpectInteger(errorIndex) || !pduFields.Expect(kTagSequence, bindings) ||
        !pduFields.AtEnd()) {
        return false;
    }
    BerReader list(bindings);
    while (!list.AtEnd()) {
        std::span<const std::uint8_t> binding;
        std::span<const std::uint8_t> oid;
        std::uint8_t valueTag = 0;
        std::span<const std::uint8_t> value;
        if (!list.Expect(kTagSequence, binding)) {
            return false;
        }
        BerReader pair(binding);
        if (!pair.Expect(kTagOid, oid) || !pair.Next(valueTag, value) || !pair.AtEnd()) {
            return false;
        }
        if (msg.bindingCount++ == 0) {
            msg.firstOid = oid;
            msg.firstValueTag = valueTag;
            msg.firstValue = value;
        }
    }
    return true;
}

bool SameBytes(std::span<const std::uint8_t> left, std::span<const std::uint8_t> right) {
    return std::equal(left.begin(), left.end(), right.begin(), right.end());
}

}  // namespace

std::vector<std::uint8_t> SnmpBer::EncodeGetRequest(std::string_view community, std::int32_t requestId,
                                                    std::span<const std::uint32_t> oid) {
    const Bytes binding = Tlv(kTagSequence, Concat({Tlv(kTagOid, OidContent(oid)), Tlv(kTagNull, {})}));
    const Bytes pdu = Tlv(kTagGetRequest, Concat({
                                              Tlv(kTagInteger, IntegerContent(requestId)),
                                              Tlv(kTagInteger, IntegerContent(0)),  // error-status
                                              Tlv(kTagInteger, IntegerContent(0)),  // error-index
                                              Tlv(kTagSequence, binding),
                                          }));
    return Tlv(kTagSequence, Concat({
                                 Tlv(kTagInteger, IntegerContent(kSnmpVersion1)),
                                 Tlv(kTagOctetString, Bytes(community.begin(), community.end())),
                                 pdu,
                             }));
}

SnmpBer::Response SnmpBer::DecodeGetResponse(std::span<const std::uint8_t> datagram,
                                             std::string_view community, std::int32_t requestId,
                                             std::span<const std::uint32_t> oid) {
    Response response;
    ParsedMessage msg;
    if (!Parse(datagram, msg)) {
        response.verdict = Verdict::Malformed;
        return response;
    }
    const Bytes expectedOid = OidContent(oid);
    const std::span<const std::uint8_t> expectedCommunity(
        reinterpret_cast<const std::uint8_t*>(community.data()), community.size());
    if (msg.version != kSnmpVersion1) {
        response.verdict = Verdict::WrongVersion;
    } else if (!SameBytes(msg.community, expectedCommunity)) {
        response.verdict = Verdict::WrongCommunity;
    } else if (msg.pduTag != kTagGetResponse) {
        response.verdict = Verdict::WrongPduType;
    } else if (msg.requestId != requestId) {
        response.verdict = Verdict::WrongRequestId;
    } else if (msg.errorStatus != 0) {
        response.verdict = Verdict::ErrorStatus;
    } else if (msg.bindingCount != 1 || !SameBytes(msg.firstOid, expectedOid)) {
        response.verdict = Verdict::WrongOid;
    } else if (msg.firstValueTag != kTagOctetString) {
        response.verdict = Verdict::NotOctetString;
    } else {
        response.verdict = Verdict::Value;
        response.value.assign(msg.firstValue.begin(), msg.firstValue.end());
    }
    return response;
}
