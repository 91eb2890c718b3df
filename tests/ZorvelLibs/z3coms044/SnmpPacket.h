// Test support: builds SNMP v1 messages byte by byte, independently of the library's encoder, and
// reads the few fields of a GetRequest that a fake agent needs. Deliberately naive: these are the
// packets the tests aim at the decoder, so they must not share its code.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace SnmpPacket {

using Bytes = std::vector<std::uint8_t>;

inline const std::vector<std::uint32_t> kSerialOid = {1, 3, 6, 1, 2, 1, 43, 5, 1, 1, 17, 1};

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// Definite length in the shortest form.
inline Bytes Length(std::size_t length) {
    if (length < 0x80) {
        return {static_cast<std::uint8_t>(length)};
    }
    Bytes digits;
    for (std::size_t rest = length; rest != 0; rest >>= 8) {
        digits.insert(digits.begin(), static_cast<std::uint8_t>(rest & 0xFF));
    }
    digits.insert(digits.begin(), static_cast<std::uint8_t>(0x80 | digits.size()));
    return digits;
}

// An element with an explicitly chosen length encoding (to write long or odd forms).
inline Bytes TlvWithLength(std::uint8_t tag, const Bytes& length, const Bytes& content) {
    return Cat({{tag}, length, content});
}

inline Bytes Tlv(std::uint8_t tag, const Bytes& content) {
    return TlvWithLength(tag, Length(content.size()), content);
}

inline Bytes Integer(std::int64_t value) {
    Bytes content;
    // Shortest two's complement: stop once the remaining value is pure sign extension.
    for (;;) {
        content.insert(content.begin(), static_cast<std::uint8_t>(value & 0xFF));
        const std::int64_t rest = value >> 8;
        const bool signBitSet = (content.front() & 0x80) != 0;
        if ((rest == 0 && !signBitSet) || (rest == -1 && signBitSet)) {
            break;
        }
        value = rest;
    }
    return Tlv(0x02, content);
}

inline Bytes Octets(std::string_view text) { return Tlv(0x04, Bytes(text.begin(), text.end())); }
inline Bytes Null() { return Tlv(0x05, {}); }

inline Bytes OidContent(const std::vector<std::uint32_t>& arcs) {
    Bytes out;
    auto arc = [&out](std::uint64_t value) {
        Bytes groups;
        do {
            groups.insert(groups.begin(),
                          static_cast<std::uint8_t>((value & 0x7F) | (groups.empty() ? 0 : 0x80)));
            value >>= 7;
        } while (value != 0);
        out.insert(out.end(), groups.begin(), groups.end());
    };
    arc(std::uint64_t{arcs.at(0)} * 40 + arcs.at(1));
    for (std::size_t i = 2; i < arcs.size(); ++i) {
        arc(arcs[i]);
    }
    return out;
}

inline Bytes Oid(const std::vector<std::uint32_t>& arcs) { return Tlv(0x06, OidContent(arcs)); }

inline Bytes Binding(const std::vector<std::uint32_t>& arcs, const Bytes& value) {
    return Tlv(0x30, Cat({Oid(arcs), value}));
}

// A response as an agent would send it; every field can be changed to make a wrong one.
struct Response {
    std::int64_t version = 0;          // 0 = SNMP v1
    std::string community = "public";  // community string
    std::uint8_t pduTag = 0xA2;        // GetResponse
    std::int64_t requestId = 0;        // the id it answers
    std::int64_t errorStatus = 0;      // 0 = noError
    std::int64_t errorIndex = 0;       // binding the error refers to (1-based), 0 for none
    std::vector<Bytes> bindings;       // encoded variable bindings, in order

    Bytes Encode() const {
        Bytes list;
        for (const Bytes& binding : bindings) {
            list = Cat({list, binding});
        }
        const Bytes pdu = Tlv(
            pduTag, Cat({Integer(requestId), Integer(errorStatus), Integer(errorIndex), Tlv(0x30, list)}));
        return Tlv(0x30, Cat({Integer(version), Octets(community), pdu}));
    }
};

// The usual answer: one binding of the serial-number object with an OCTET STRING.
inline Bytes SerialAnswer(std::int64_t requestId, std::string_view serial) {
    Response response;
    response.requestId = requestId;
    response.bindings = {Binding(kSerialOid, Octets(serial))};
    return response.Encode();
}

// The fields of a GetRequest that the fake agents look at.
struct Request {
    std::int64_t version = -1;   // version field
    std::string community;       // community string
    std::uint8_t pduTag = 0;     // 0xA0 for a GetRequest
    std::int64_t requestId = 0;  // request-id
    Bytes oidContent;            // OID of the first binding
};

namespace detail {

// One element at data[pos]; short and long definite lengths only.
inline bool Element(std::span<const std::uint8_t> data, std::size_t& pos, std::uint8_t& tag,
                    std::span<const std::uint8_t>& content) {
    if (data.size() - pos < 2) {
        return false;
    }
    tag = data[pos++];
    std::size_t length = data[pos++];
    if (length & 0x80) {
        const std::size_t count = length & 0x7F;
        if (count == 0 || count > 4 || data.size() - pos < count) {
            return false;
        }
        length = 0;
        for (std::size_t i = 0; i < count; ++i) {
            length = (length << 8) | data[pos++];
        }
    }
    if (length > data.size() - pos) {
        return false;
    }
    content = data.subspan(pos, length);
    pos += length;
    return true;
}

inline std::int64_t IntegerValue(std::span<const std::uint8_t> content) {
    std::int64_t value = (!content.empty() && (content[0] & 0x80)) ? -1 : 0;
    for (const std::uint8_t byte : content) {
        value = static_cast<std::int64_t>((static_cast<std::uint64_t>(value) << 8) | byte);
    }
    return value;
}

}  // namespace detail

inline std::optional<Request> ParseRequest(std::span<const std::uint8_t> datagram) {
    using detail::Element;
    std::uint8_t tag = 0;
    std::span<const std::uint8_t> message;
    std::size_t pos = 0;
    if (!Element(datagram, pos, tag, message) || tag != 0x30 || pos != datagram.size()) {
        return std::nullopt;
    }
    Request request;
    std::span<const std::uint8_t> field;
    pos = 0;
    if (!Element(message, pos, tag, field) || tag != 0x02) {
        return std::nullopt;
    }
    request.version = detail::IntegerValue(field);
    if (!Element(message, pos, tag, field) || tag != 0x04) {
        return std::nullopt;
    }
    request.community.assign(field.begin(), field.end());
    std::span<const std::uint8_t> pdu;
    if (!Element(message, pos, request.pduTag, pdu)) {
        return std::nullopt;
    }
    pos = 0;
    if (!Element(pdu, pos, tag, field) || tag != 0x02) {
        return std::nullopt;
    }
    request.requestId = detail::IntegerValue(field);
    for (int skip = 0; skip < 2; ++skip) {  // error-status, error-index
        if (!Element(pdu, pos, tag, field) || tag != 0x02) {
            return std::nullopt;
        }
    }
    std::span<const std::uint8_t> list;
    std::span<const std::uint8_t> binding;
    std::span<const std::uint8_t> oid;
    if (!Element(pdu, pos, tag, list) || tag != 0x30) {
        return std::nullopt;
    }
    pos = 0;
    if (!Element(list, pos, tag, binding) || tag != 0x30) {
        return std::nullopt;
    }
    pos = 0;
    if (!Element(binding, pos, tag, oid) || tag != 0x06) {
        return std::nullopt;
    }
    request.oidContent.assign(oid.begin(), oid.end());
    return request;
}

}  // namespace SnmpPacket
