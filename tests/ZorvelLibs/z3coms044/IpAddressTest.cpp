// IpAddress: which texts count as IP literals. Host names are refused even when they would resolve,
// which is how a forward lookup is ruled out.
#include "IpAddress.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Zero can mark a refusal because neither AF_INET nor AF_INET6 is zero.
struct Case {
    const wchar_t* text;
    int family;  // AF_INET, AF_INET6, or 0 when the text must be refused
};

const Case kCases[] = {
    {L"127.0.0.1", AF_INET},
    {L"192.0.2.10", AF_INET},
    {L"0.0.0.0", AF_INET},
    {L"255.255.255.255", AF_INET},
    {L"::1", AF_INET6},
    {L"2001:db8::10", AF_INET6},
    {L"::ffff:192.0.2.10", AF_INET6},
    {L"fe80::1%1", AF_INET6},
    {L"", 0},
    {L"localhost", 0},  // resolvable everywhere, still refused
    {L"printer.example", 0},
    {L"1.2.3", 0},
    {L"127.1", 0},
    {L"0x7f.0.0.1", 0},
    {L"0177.0.0.1", 0},
    {L"256.1.1.1", 0},
    {L"1.2.3.4.5", 0},
    {L" 127.0.0.1", 0},
    {L"127.0.0.1 ", 0},
    {L"127.0.0.1:161", 0},
    {L"[::1]", 0},
    {L"fe80::1%", 0},
    {L"192.0.2.10%1", 0},
    {L"::1::", 0},
    {L"2001:db8::g", 0},
    {L"\uFF11\uFF12\uFF17.0.0.1", 0},  // full-width digits
};

}  // namespace

TEST(IpAddressTest, AcceptsExactlyIpLiterals) {
    for (const Case& c : kCases) {
        const std::optional<IpAddress> address = IpAddress::Parse(c.text);
        const std::string label(c.text, c.text + std::wcslen(c.text));  // printable ASCII here
        if (c.family == 0) {
            EXPECT_FALSE(address.has_value()) << "'" << label << "'";
            continue;
        }
        // ASSERT rather than EXPECT, since the lines below dereference the optional; a failure
        // here also ends the remaining rows.
        ASSERT_TRUE(address.has_value()) << "'" << label << "'";
        EXPECT_EQ(address->Family(), c.family) << label;
        EXPECT_EQ(static_cast<std::size_t>(address->Length()),
                  c.family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6))
            << label;
    }
}

TEST(IpAddressTest, EmbeddedNulIsRefused) {
    EXPECT_FALSE(IpAddress::Parse(std::wstring(L"127.0.0.1\0junk", 14)).has_value());
    EXPECT_FALSE(IpAddress::Parse(std::wstring(L"127.0.0.1\0", 10)).has_value());
}

TEST(IpAddressTest, WithPortSetsThePortAndKeepsTheAddress) {
    const auto v4 = IpAddress::Parse(L"192.0.2.10");
    ASSERT_TRUE(v4);
    const IpAddress v4At161 = v4->WithPort(161);
    sockaddr_in in4{};
    std::memcpy(&in4, v4At161.Address(), sizeof in4);
    EXPECT_EQ(ntohs(in4.sin_port), 161);
    EXPECT_EQ(ntohl(in4.sin_addr.s_addr), 0xC000020Au);

    const auto v6 = IpAddress::Parse(L"2001:db8::10");
    ASSERT_TRUE(v6);
    sockaddr_in6 in6{};
    // The temporary that WithPort returns lives until the end of this statement, so its address
    // may be read here but not kept.
    std::memcpy(&in6, v6->WithPort(161).Address(), sizeof in6);
    EXPECT_EQ(ntohs(in6.sin6_port), 161);
    // The first and last bytes of 2001:db8::10; the final group is hexadecimal, hence 0x10 and not
    // 10.
    EXPECT_EQ(in6.sin6_addr.s6_addr[0], 0x20);
    EXPECT_EQ(in6.sin6_addr.s6_addr[15], 0x10);
}
