// SnmpBer: the request's exact bytes, and the decoder's verdict on a table of datagrams. Every
// datagram is copied into a heap block of exactly its size, so under AddressSanitizer a read past
// its end fails the test.
#include "SnmpBer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "SnmpPacket.h"

namespace {

using SnmpPacket::Binding;
using SnmpPacket::Bytes;
using SnmpPacket::Cat;
using SnmpPacket::Integer;
using SnmpPacket::kSerialOid;
using SnmpPacket::Octets;
using SnmpPacket::Tlv;
using SnmpPacket::TlvWithLength;
using Verdict = SnmpBer::Verdict;

// Four different bytes with the top bit clear: the id encodes as 12 34 56 78 without a leading
// zero, and a swapped byte order would show.
constexpr std::int32_t kId = 0x12345678;

// Community and OID are fixed to what Valid() answers, so a row changes the verdict only through
// its datagram or the request id.
SnmpBer::Response Decode(const Bytes& datagram, std::int32_t requestId = kId) {
    // An exact-size copy: no slack after the last byte for an over-read to hide in.
    const std::size_t size = datagram.size();
    // An empty datagram gets a one-byte block, so the pointer refers to real storage, while the
    // span still has length 0.
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[size == 0 ? 1 : size]);
    std::copy(datagram.begin(), datagram.end(), exact.get());
    return SnmpBer::DecodeGetResponse(std::span<const std::uint8_t>(exact.get(), size), "public", requestId,
                                      kSerialOid);
}

// Reads two digits and skips one separator, so "30 2C " gives 0x30 at index 0 and 0x2C at index 3.
// Adjacent literals must each end in a space, or the stride of three breaks.
Bytes Hex(const std::string& text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 3) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// A long-form length of `count` bytes, even where the short form would do.
Bytes LongForm(std::size_t length, int count) {
    // The high bit marks the long form and the low seven bits hold the number of length bytes:
    // length 300 with count 2 gives 82 01 2C, and length 6 with count 1 gives 81 06.
    Bytes out{static_cast<std::uint8_t>(0x80 | count)};
    for (int i = count - 1; i >= 0; --i) {
        // Most significant byte first; unused high bytes come out as zero, which is how the
        // non-minimal forms arise.
        out.push_back(static_cast<std::uint8_t>((length >> (8 * i)) & 0xFF));
    }
    return out;
}

// A response whose request id is written with exactly the given content bytes.
Bytes WithIdBytes(const Bytes& idContent) {
    // The id goes through Tlv instead of Integer so that its content can be empty, padded or too
    // long. The rest matches what Decode asks for, so the id alone settles the verdict.
    return Tlv(0x30, Cat({Integer(0), Octets("public"),
                          Tlv(0xA2, Cat({Tlv(0x02, idContent), Integer(0), Integer(0),
                                         Tlv(0x30, Binding(kSerialOid, Octets("v")))}))}));
}

// The baseline that decodes to a value; fields not set here keep the defaults of
// SnmpPacket::Response.
SnmpPacket::Response Valid() {
    SnmpPacket::Response response;
    response.requestId = kId;
    response.bindings = {Binding(kSerialOid, Octets("ZT-SERIAL-0042"))};
    return response;
}

}  // namespace

TEST(SnmpBerTest, EncodesTheGetRequestByteForByte) {
    // The lengths nest: the OID takes 13 bytes and the NULL 2, giving 0F; that binding with its
    // header gives 11; adding the id (6) and two zero integers (3 each) gives 1F; version (3),
    // community (8) and PDU (33) give 2C, or 44. The OID's first byte 2B packs the arcs 1 and 3 as
    // 1 * 40 + 3.
    const Bytes expected =
        Hex("30 2C 02 01 00 04 06 70 75 62 6C 69 63 A0 1F 02 04 12 34 56 78 02 01 00 02 01 00 30 11 30 0F 06 "
            "0B 2B "
            "06 01 02 01 2B 05 01 01 11 01 05 00 ");
    EXPECT_EQ(SnmpBer::EncodeGetRequest("public", kId, kSerialOid), expected);
}

TEST(SnmpBerTest, EncodesRequestIdsInTheShortestSignedForm) {
    struct Case {
        std::int32_t id;
        Bytes content;
    };
    // BER integers are two's complement, so a set top bit means negative. 128 therefore needs 00
    // 80, and 0x00800000 keeps one zero byte in front, while -1 shrinks to a single FF.
    const Case cases[] = {
        {1, {0x01}},
        {127, {0x7F}},
        {128, {0x00, 0x80}},
        {0x00800000, {0x00, 0x80, 0x00, 0x00}},
        {0x7FFFFFFF, {0x7F, 0xFF, 0xFF, 0xFF}},
        {-1, {0xFF}},
    };
    for (const Case& c : cases) {
        const Bytes request = SnmpBer::EncodeGetRequest("public", c.id, kSerialOid);
        const auto parsed = SnmpPacket::ParseRequest(request);
        ASSERT_TRUE(parsed) << c.id;
        EXPECT_EQ(parsed->requestId, c.id);
        // The id is the first element of the PDU, right after its tag and one length byte.
        const Bytes idTlv = Tlv(0x02, c.content);
        // The parsed value alone would also match a padded id. Searching for the whole element, 02
        // 02 00 80 for 128, pins down its length as well.
        EXPECT_NE(std::search(request.begin(), request.end(), idTlv.begin(), idTlv.end()), request.end())
            << c.id;
    }
}

TEST(SnmpBerTest, EncodesLongFormLengthsForLongCommunities) {
    // Lengths above 127 do not fit the short form, and 300 also exceeds one length byte, so both
    // the community and the enclosing message need two.
    const std::string community(300, 'c');
    const Bytes request = SnmpBer::EncodeGetRequest(community, kId, kSerialOid);
    // Stops the test before the four header bytes are indexed.
    ASSERT_GE(request.size(), 4u);
    EXPECT_EQ(request[0], 0x30);
    EXPECT_EQ(request[1], 0x82);  // two length bytes follow
    // The length excludes its own header of four bytes. Here the content is 3 for the version, 304
    // for the community and 33 for the PDU, so 340, written 01 54.
    EXPECT_EQ((std::size_t{request[2]} << 8 | request[3]), request.size() - 4);
    const auto parsed = SnmpPacket::ParseRequest(request);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->community, community);
    EXPECT_EQ(parsed->pduTag, 0xA0);
    EXPECT_EQ(parsed->oidContent, SnmpPacket::OidContent(kSerialOid));
}

TEST(SnmpBerTest, JudgesEachKindOfDatagram) {
    struct Case {
        const char* name;
        Bytes datagram;
        Verdict verdict;
        std::string value;
    };
    // Each call starts from a fresh Valid(), so rows cannot affect one another. The parameter is
    // auto because every lambda has its own type.
    auto with = [](auto change) {
        SnmpPacket::Response response = Valid();
        change(response);
        return response.Encode();
    };
    const Bytes serialOidTlv = SnmpPacket::Oid(kSerialOid);
    // A whole message written with non-minimal long-form lengths at every level.
    auto longTlv = [](std::uint8_t tag, int lengthBytes, const Bytes& content) {
        return TlvWithLength(tag, LongForm(content.size(), lengthBytes), content);
    };
    // BER, unlike DER, allows lengths longer than necessary, so this must decode to "LF". The
    // outer length uses four bytes, the most a row here expects to be accepted; the row with five
    // is refused.
    const Bytes longForms = longTlv(
        0x30, 4,
        Cat({Integer(0), longTlv(0x04, 1, Bytes{'p', 'u', 'b', 'l', 'i', 'c'}),
             longTlv(
                 0xA2, 2,
                 Cat({Integer(kId), Integer(0), Integer(0),
                      longTlv(0x30, 1,
                              longTlv(0x30, 3, Cat({serialOidTlv, longTlv(0x04, 2, Bytes{'L', 'F'})})))}))}));
    const std::string longSerial(300, 'S');
    // Encoded once for the structural rows, which wrap it, extend it or replace its first byte.
    const Bytes valid = Valid().Encode();

    // Rows that reach a value come first, then well-formed answers to reject, then broken
    // structure. In the last row the string claims five bytes but its binding holds only 'a'; the
    // b, c, d and e behind it make up exactly five, so a check against the datagram's end alone
    // would let it through.
    const Case cases[] = {
        {"valid response", valid, Verdict::Value, "ZT-SERIAL-0042"},
        {"empty serial", with([](auto& r) { r.bindings = {Binding(kSerialOid, Octets(""))}; }),
         Verdict::Value, ""},
        {"long serial", with([&](auto& r) { r.bindings = {Binding(kSerialOid, Octets(longSerial))}; }),
         Verdict::Value, longSerial},
        {"bytes kept as they are",
         with([](auto& r) { r.bindings = {Binding(kSerialOid, Octets(std::string("\xff\0x", 3)))}; }),
         Verdict::Value, std::string("\xff\0x", 3)},
        {"long-form lengths", longForms, Verdict::Value, "LF"},
        {"wrong request id", with([](auto& r) { r.requestId = kId + 1; }), Verdict::WrongRequestId, ""},
        {"request id of other sign", with([](auto& r) { r.requestId = -kId; }), Verdict::WrongRequestId, ""},
        {"wrong community", with([](auto& r) { r.community = "private"; }), Verdict::WrongCommunity, ""},
        {"community prefix", with([](auto& r) { r.community = "publi"; }), Verdict::WrongCommunity, ""},
        {"version 2c", with([](auto& r) { r.version = 1; }), Verdict::WrongVersion, ""},
        {"a GetRequest", with([](auto& r) { r.pduTag = 0xA0; }), Verdict::WrongPduType, ""},
        {"a trap", with([](auto& r) { r.pduTag = 0xA4; }), Verdict::WrongPduType, ""},
        {"error status noSuchName", with([](auto& r) {
             r.errorStatus = 2;
             r.errorIndex = 1;
             // The NULL value would by itself give NotOctetString, so this row also shows that the
             // error status is judged before the value.
             r.bindings = {Binding(kSerialOid, SnmpPacket::Null())};
         }),
         Verdict::ErrorStatus, ""},
        {"other instance", with([](auto& r) {
             // Same length as the requested OID and different only in the last arc, so the content
             // must be compared to its end.
             r.bindings = {Binding({1, 3, 6, 1, 2, 1, 43, 5, 1, 1, 17, 2}, Octets("x"))};
         }),
         Verdict::WrongOid, ""},
        {"OID prefix", with([](auto& r) {
             // One arc short: a comparison over the shorter length alone would take it for a
             // match.
             r.bindings = {Binding({1, 3, 6, 1, 2, 1, 43, 5, 1, 1, 17}, Octets("x"))};
         }),
         Verdict::WrongOid, ""},
        {"OID longer", with([](auto& r) {
             // The reverse case, where the requested OID is a prefix of the one received.
             r.bindings = {Binding({1, 3, 6, 1, 2, 1, 43, 5, 1, 1, 17, 1, 0}, Octets("x"))};
         }),
         Verdict::WrongOid, ""},
        {"no binding", with([](auto& r) { r.bindings = {}; }), Verdict::WrongOid, ""},
        {"two bindings", with([](auto& r) { r.bindings.push_back(r.bindings.front()); }), Verdict::WrongOid,
         ""},
        {"NULL value", with([](auto& r) { r.bindings = {Binding(kSerialOid, SnmpPacket::Null())}; }),
         Verdict::NotOctetString, ""},
        {"INTEGER value", with([](auto& r) { r.bindings = {Binding(kSerialOid, Integer(42))}; }),
         Verdict::NotOctetString, ""},
        {"noSuchObject", with([](auto& r) { r.bindings = {Binding(kSerialOid, Tlv(0x80, {}))}; }),
         Verdict::NotOctetString, ""},
        {"constructed OCTET STRING",
         with([](auto& r) { r.bindings = {Binding(kSerialOid, Tlv(0x24, Octets("x")))}; }),
         Verdict::NotOctetString, ""},
        // Structure.
        {"empty datagram", {}, Verdict::Malformed, ""},
        {"one byte", {0x30}, Verdict::Malformed, ""},
        {"not a SEQUENCE", Cat({{0x31}, Bytes(valid.begin() + 1, valid.end())}), Verdict::Malformed, ""},
        {"trailing byte", Cat({valid, {0x00}}), Verdict::Malformed, ""},
        {"second message appended", Cat({valid, valid}), Verdict::Malformed, ""},
        {"indefinite length", Cat({{0x30, 0x80}, valid, {0x00, 0x00}}), Verdict::Malformed, ""},
        {"length 4 GiB - 1", Cat({{0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF}, valid}), Verdict::Malformed, ""},
        {"five length bytes", Cat({{0x30, 0x85, 0, 0, 0, 0, 0x33}, valid}), Verdict::Malformed, ""},
        {"long form cut short", {0x30, 0x82, 0x01}, Verdict::Malformed, ""},
        {"value with a multi-byte tag", with([](auto& r) {
             // A tag with its low five bits all set continues in the next byte. Read that way this
             // is tag number 1 with length 0, a form the decoder must refuse rather than misread.
             r.bindings = {Binding(kSerialOid, Bytes{0x1F, 0x01, 0x00})};
         }),
         Verdict::Malformed, ""},
        {"empty INTEGER", WithIdBytes({}), Verdict::Malformed, ""},
        // Longer than any 64-bit value: refused rather than silently cut.
        {"nine-byte INTEGER", WithIdBytes(Bytes(9, 0)), Verdict::Malformed, ""},
        {"PDU of universal class", with([](auto& r) { r.pduTag = 0x30; }), Verdict::Malformed, ""},
        {"PDU missing", Tlv(0x30, Cat({Integer(0), Octets("public")})), Verdict::Malformed, ""},
        {"binding list holds an INTEGER",
         Tlv(0x30, Cat({Integer(0), Octets("public"),
                        Tlv(0xA2, Cat({Integer(kId), Integer(0), Integer(0), Tlv(0x30, Integer(5))}))})),
         Verdict::Malformed, ""},
        {"binding of three elements", with([&](auto& r) {
             // The first two elements would make a good binding; the third must not be passed
             // over.
             r.bindings = {Tlv(0x30, Cat({serialOidTlv, Octets("x"), Octets("y")}))};
         }),
         Verdict::Malformed, ""},
        {"binding without value", with([&](auto& r) { r.bindings = {Tlv(0x30, serialOidTlv)}; }),
         Verdict::Malformed, ""},
        {"binding starts with a string", with([](auto& r) {
             // A name of the wrong type breaks the structure and is Malformed, whereas WrongOid is
             // for a real OID that differs.
             r.bindings = {Tlv(0x30, Cat({Octets("x"), Octets("y")}))};
         }),
         Verdict::Malformed, ""},
        // Every enclosing length is right, but the last binding claims more bytes than the datagram
        // has left: only its own bound check stands between the decoder and the end of the buffer.
        {"binding runs past the datagram",
         Tlv(0x30, Cat({Integer(0), Octets("public"),
                        Tlv(0xA2, Cat({Integer(kId), Integer(0), Integer(0),
                                       Tlv(0x30, TlvWithLength(0x30, {0x7F}, serialOidTlv))}))})),
         Verdict::Malformed, ""},
        // A value whose length runs past its binding (but not past the datagram): the parent's bound
        // counts, not the datagram's.
        {"value overruns its binding",
         Tlv(0x30,
             Cat({Integer(0), Octets("public"),
                  Tlv(0xA2, Cat({Integer(kId), Integer(0), Integer(0),
                                 Tlv(0x30, Cat({Tlv(0x30, Cat({serialOidTlv,
                                                               TlvWithLength(0x04, {0x05}, Bytes{'a'})})),
                                                Bytes{'b', 'c', 'd', 'e'}}))}))})),
         Verdict::Malformed, ""},
    };
    for (const Case& c : cases) {
        const SnmpBer::Response response = Decode(c.datagram);
        EXPECT_EQ(response.verdict, c.verdict) << c.name;
        // Checked for refused datagrams too: their value must stay empty, so no partly decoded
        // text reaches a caller.
        EXPECT_EQ(response.value, c.value) << c.name;
    }
}

TEST(SnmpBerTest, RequestIdsAreComparedAsSignedIntegers) {
    // 0x80 alone is -128; 128 needs a leading zero byte; redundant leading bytes change nothing.
    EXPECT_EQ(Decode(WithIdBytes({0x00, 0x80}), 128).verdict, Verdict::Value);
    // The lone byte 80 has its sign bit set and reads as -128; treating it as unsigned would
    // wrongly match 128.
    EXPECT_EQ(Decode(WithIdBytes({0x80}), 128).verdict, Verdict::WrongRequestId);
    EXPECT_EQ(Decode(WithIdBytes({0x80}), -128).verdict, Verdict::Value);
    // Five content bytes exceed the width of an int32, yet the value is still 5. The value
    // decides, not the byte count, up to the nine bytes refused in the table above.
    EXPECT_EQ(Decode(WithIdBytes({0x00, 0x00, 0x00, 0x00, 0x05}), 5).verdict, Verdict::Value);
}

TEST(SnmpBerTest, EveryTruncationIsMalformed) {
    // The second message carries 200 characters, beyond the short form's 127, so some cuts fall
    // inside a multi-byte length.
    for (const Bytes& whole : {Valid().Encode(), SnmpPacket::SerialAnswer(kId, std::string(200, 'x'))}) {
        // Starts with the empty datagram and stops one byte short of the whole message, which
        // would be valid.
        for (std::size_t size = 0; size < whole.size(); ++size) {
            // The outer length still announces the full message, so no cut can pass as complete.
            // Decode copies each prefix into its own block, which exposes a read beyond the cut.
            EXPECT_EQ(Decode(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size))).verdict,
                      Verdict::Malformed)
                << "first " << size << " of " << whole.size() << " bytes";
        }
    }
}
