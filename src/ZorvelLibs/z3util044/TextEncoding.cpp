// Our own UTF-8 / UTF-16 codecs: the program sets no locale, so the C library's multibyte functions
// would refuse anything but ASCII.
#include "TextEncoding.h"

#include <cstdint>
#include <type_traits>

namespace ZorvelUtilities {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Lead and trail surrogates span 1,024 values each, so either one carries ten bits of a
// supplementary character; the shifts by 10 and the 0x3FF masks below rest on that.
constexpr bool IsLead(char32_t value) { return value >= 0xD800 && value <= 0xDBFF; }
constexpr bool IsTrail(char32_t value) { return value >= 0xDC00 && value <= 0xDFFF; }

char32_t UnitValue(wchar_t unit) {
    // wchar_t is signed on Linux: go through its unsigned form so a stray negative value is large.
    return static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(unit));
}

// Expects a code point no higher than 0x10FFFF, which FromUtf8 ensures before it calls. Where
// wchar_t has 16 bits, U+1F600 has offset 0xF600: its upper bits 0x3D give 0xD83D and its lower
// ten bits 0x200 give 0xDE00.
void AppendWide(std::wstring& out, char32_t codePoint) {
    if constexpr (sizeof(wchar_t) == 2) {
        if (codePoint > 0xFFFF) {
            const char32_t offset = codePoint - 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (offset >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (offset & 0x3FF)));
            return;
        }
    }
    out.push_back(static_cast<wchar_t>(codePoint));
}

}  // namespace

char32_t NextCodePoint(std::wstring_view text, std::size_t& index) noexcept {
    // The index moves on before anything else is decided, so a caller's loop makes progress on
    // malformed text too and needs no increment of its own.
    const char32_t first = UnitValue(text[index++]);
    if (IsLead(first) && index < text.size()) {
        const char32_t second = UnitValue(text[index]);
        // When no trail follows, the index stays on the second unit, which the next call then
        // reads in its own right.
        if (IsTrail(second)) {
            ++index;
            // The reverse of the split in AppendWide: 0xD83D and 0xDE00 give 0x10000 + 0xF400 +
            // 0x200 = 0x1F600.
            return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
        }
    }
    return first > 0x10FFFF ? kReplacement : first;
}

void AppendUtf8(std::string& out, char32_t codePoint) {
    // Has to come before the length is chosen: a surrogate would otherwise take the three-byte
    // branch and produce ill-formed UTF-8.
    if (IsSurrogate(codePoint) || codePoint > 0x10FFFF) {
        codePoint = kReplacement;
    }
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        // Four, six and six bits: U+20AC becomes E2 82 AC.
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

std::wstring FromUtf8(std::string_view utf8) {
    std::wstring out;
    // An upper bound: no sequence yields more wide units than it has bytes, even when four bytes
    // become a surrogate pair.
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            out.push_back(static_cast<wchar_t>(lead));
            ++i;
            continue;
        }
        // Length and the allowed range of the first continuation byte (Unicode table 3-7): this
        // rejects overlong forms, surrogates and values above U+10FFFF.
        int continuations = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        char32_t codePoint = 0;
        // C0 and C1 are left to the last branch, since they could only begin overlong forms of
        // values below 0x80.
        if (lead >= 0xC2 && lead <= 0xDF) {
            continuations = 1;
            codePoint = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            continuations = 2;
            codePoint = lead & 0x0Fu;
            // After E0, a byte below A0 would encode a value under 0x800; after ED, one above 9F
            // would encode a surrogate.
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            continuations = 3;
            codePoint = lead & 0x07u;
            // After F0, a byte below 90 would encode a value under 0x10000; after F4, one above 8F
            // would pass 0x10FFFF.
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            // Stray continuation bytes and impossible leads end here. Only one byte is consumed,
            // so each of them yields its own U+FFFD.
            out.push_back(static_cast<wchar_t>(kReplacement));
            ++i;
            continue;
        }
        ++i;
        bool complete = true;
        for (int k = 0; k < continuations; ++k) {
            const auto next = i < utf8.size() ? static_cast<unsigned char>(utf8[i]) : 0;
            // The byte that breaks the sequence is not consumed, so it is read again as a possible
            // lead: E2 82 41 gives U+FFFD and then "A".
            if (i >= utf8.size() || next < low || next > high) {
                complete = false;  // the maximal subpart so far becomes one U+FFFD
                break;
            }
            codePoint = (codePoint << 6) | (next & 0x3Fu);
            ++i;
            // Only the first continuation byte has a narrowed range; the later ones may be
            // anything from 80 to BF.
            low = 0x80;
            high = 0xBF;
        }
        AppendWide(out, complete ? codePoint : kReplacement);
    }
    return out;
}

std::string ToUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    // NextCodePoint advances the index, by two when it joins a surrogate pair.
    for (std::size_t i = 0; i < text.size();) {
        AppendUtf8(out, NextCodePoint(text, i));
    }
    return out;
}

std::u16string ToUtf16(std::wstring_view text) {
    if constexpr (sizeof(wchar_t) == 2) {
        return std::u16string(text.begin(), text.end());
    } else {
        std::u16string out;
        out.reserve(text.size());
        // Goes unit by unit without joining pairs: a pair held as two wchar_t is copied as it
        // stands, which is already its UTF-16 form.
        for (const wchar_t unit : text) {
            char32_t value = UnitValue(unit);
            if (value > 0x10FFFF) {
                value = kReplacement;
            }
            if (value > 0xFFFF) {
                const char32_t offset = value - 0x10000;
                out.push_back(static_cast<char16_t>(0xD800 + (offset >> 10)));
                out.push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
            } else {
                out.push_back(static_cast<char16_t>(value));
            }
        }
        return out;
    }
}

std::wstring FromUtf16(std::u16string_view utf16) {
    if constexpr (sizeof(wchar_t) == 2) {
        return std::wstring(utf16.begin(), utf16.end());
    } else {
        std::wstring out;
        out.reserve(utf16.size());
        for (std::size_t i = 0; i < utf16.size(); ++i) {
            const char32_t first = utf16[i];
            // The bounds test must precede the look at the next unit, because a lead may be the
            // last one in the text.
            if (IsLead(first) && i + 1 < utf16.size() && IsTrail(utf16[i + 1])) {
                out.push_back(
                    static_cast<wchar_t>(0x10000 + ((first - 0xD800) << 10) + (utf16[i + 1] - 0xDC00)));
                // Skips the trail just used, on top of the loop's own step.
                ++i;
            } else {
                out.push_back(static_cast<wchar_t>(first));
            }
        }
        return out;
    }
}

}  // namespace ZorvelUtilities
