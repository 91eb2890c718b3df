// SnmpBer: the BER encoding of exactly one SNMP v1 exchange, a GetRequest for one object and the
// GetResponse that answers it. Nothing else of SNMP or BER is supported.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class SnmpBer {
public:
    // What a received datagram turned out to be, in the order the checks run: the first failing
    // check names the verdict. Everything from Malformed to WrongOid means "not the answer to our
    // request" (the caller keeps waiting); ErrorStatus and NotOctetString are answers that carry no
    // usable value.
    enum class Verdict {
        Value,           // the answer, with an OCTET STRING value
        Malformed,       // not a well-formed SNMP message (bad length, truncation, trailing bytes...)
        WrongVersion,    // not SNMP v1
        WrongCommunity,  // another community
        WrongPduType,    // not a GetResponse
        WrongRequestId,  // answers another request
        ErrorStatus,     // the agent reported an error for our request
        WrongOid,        // not exactly one variable binding for the object asked for
        NotOctetString,  // the object's value is of another type (NULL, INTEGER, noSuchObject...)
    };

    struct Response {
        Verdict verdict = Verdict::Malformed;  // see Verdict
        std::string value;                     // the OCTET STRING's bytes when verdict is Value
    };

    // The complete GetRequest message for one object, value NULL. oid has at least two arcs, the
    // first 0..2.
    static std::vector<std::uint8_t> EncodeGetRequest(std::string_view community, std::int32_t requestId,
                                                      std::span<const std::uint32_t> oid);

    // Judges one received datagram against the request it may answer. Reads nothing outside
    // datagram, whatever it holds; the whole datagram must be one message.
    static Response DecodeGetResponse(std::span<const std::uint8_t> datagram, std::string_view community,
                                      std::int32_t requestId, std::span<const std::uint32_t> oid);
};
