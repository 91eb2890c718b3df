/*
 * Turns what is known of a printer into a repeatable identifier and a display name.
 * DerivePrinterIdentity trims its three inputs, takes the first source that is not blank and has
 * IdentityOf hash it under a label; the name comes from the DNS name alone, whichever source was
 * hashed. Nothing is kept between calls, so equal input gives equal output.
 */
#include "PrinterIdentity.h"

#include <string>
#include <type_traits>

#include "Sha256.h"
#include "TextEncoding.h"
#include "WhiteSpace.h"

namespace ZorvelUtilities {
namespace {

bool IsSpace(wchar_t ch) { return IsUnicodeWhiteSpace(static_cast<std::make_unsigned_t<wchar_t>>(ch)); }

std::wstring Trimmed(const std::wstring& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsSpace(text[begin])) {
        ++begin;
    }
    while (end > begin && IsSpace(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

// The DNS name as shown: trimmed, without the final dot of a fully qualified name.
std::wstring DisplayDnsName(const CZString& dnsName) {
    std::wstring name = Trimmed(dnsName.Str());
    if (!name.empty() && name.back() == L'.') {
        name.pop_back();
    }
    return name;
}

// DNS names compare without regard to ASCII case (RFC 4343): one name, one identity.
std::wstring AsciiLower(std::wstring text) {
    for (wchar_t& ch : text) {
        if (ch >= L'A' && ch <= L'Z') {
            ch = static_cast<wchar_t>(ch - L'A' + L'a');
        }
    }
    return text;
}

// The label keeps equal text from different sources apart: a serial number "x" is hashed as
// "serial:x", a DNS name "x" as "dns:x". A change to the labels, the colon or the encoding changes
// the identities of known printers.
std::wstring IdentityOf(std::string_view domain, const std::wstring& source) {
    std::string input(domain);
    input += ':';
    input += ToUtf8(source);
    const Sha256::Digest digest = Sha256::Of(input);
    static constexpr wchar_t kHex[] = L"0123456789abcdef";
    std::wstring identity = L"zpid-";
    for (std::size_t i = 0; i < 16; ++i) {
        identity += kHex[digest[i] >> 4];
        identity += kHex[digest[i] & 0x0F];
    }
    return identity;
}

}  // namespace

void DerivePrinterIdentity(const CZString& address, const CZString& serialNumber, const CZString& dnsName,
                           CZString& identity, CZString& name) {
    // All three inputs are copied before an output is written, so an output may be the same object
    // as an input.
    const std::wstring shownName = DisplayDnsName(dnsName);
    const std::wstring serial = Trimmed(serialNumber.Str());
    const std::wstring trimmedAddress = Trimmed(address.Str());
    if (!serial.empty()) {
        identity = CZString(IdentityOf("serial", serial));
    } else if (!shownName.empty()) {
        // Only the hashed text is lowered: " Lab.Example. " is shown as "Lab.Example" and hashed
        // as "dns:lab.example".
        identity = CZString(IdentityOf("dns", AsciiLower(shownName)));
    } else if (!trimmedAddress.empty()) {
        identity = CZString(IdentityOf("address", trimmedAddress));
    } else {
        identity = CZString();
    }
    name = CZString(shownName);
}

}  // namespace ZorvelUtilities
