// Utf16CodeUnitLess: the order of ToUtf16(left) < ToUtf16(right), computed without allocating.
// Written once for both targets: where wchar_t is 16 bits no value exceeds 0xFFFF, so each
// character is one unit and this is a plain comparison.
#include "TelemetryTypes.h"

#include <cstdint>
#include <type_traits>

namespace {

// Walks wide text as UTF-16 code units: a supplementary character yields its lead and then its
// trail surrogate; a value above U+10FFFF yields U+FFFD, as ToUtf16 writes it.
class Utf16Units {
public:
    explicit Utf16Units(const std::wstring& text) : m_Text(text) {}

    bool Done() const { return m_Index >= m_Text.size(); }

    std::uint32_t Next() {
        std::uint32_t value = static_cast<std::make_unsigned_t<wchar_t>>(m_Text[m_Index]);
        if (value > 0x10FFFF) {
            value = 0xFFFD;
        }
        if (value <= 0xFFFF) {
            ++m_Index;
            return value;
        }
        const std::uint32_t offset = value - 0x10000;
        if (!m_InTrail) {
            m_InTrail = true;
            return 0xD800 + (offset >> 10);
        }
        m_InTrail = false;
        ++m_Index;
        return 0xDC00 + (offset & 0x3FF);
    }

private:
    const std::wstring& m_Text;  // text walked, outlives the walker
    std::size_t m_Index = 0;     // current character
    bool m_InTrail = false;      // lead of the current supplementary character already given
};

std::uint32_t Value(wchar_t character) { return static_cast<std::make_unsigned_t<wchar_t>>(character); }

// The first UTF-16 unit of one valid character: the character itself, or its lead surrogate.
std::uint32_t FirstUnit(std::uint32_t value) {
    return value <= 0xFFFF ? value : 0xD800 + ((value - 0x10000) >> 10);
}

bool IsSupplementary(std::uint32_t value) { return value >= 0x10000 && value <= 0x10FFFF; }

bool LessByUnits(const std::wstring& left, const std::wstring& right) {
    Utf16Units l(left);
    Utf16Units r(right);
    while (!l.Done() && !r.Done()) {
        const std::uint32_t a = l.Next();
        const std::uint32_t b = r.Next();
        if (a != b) {
            return a < b;
        }
    }
    return l.Done() && !r.Done();
}

}  // namespace

// Only the first differing pair needs the UTF-16 view. The unit-by-unit walk is left for the rare
// pairs where that pair alone cannot decide (a lone surrogate that equals the other's lead, or a
// value beyond U+10FFFF).
bool Utf16CodeUnitLess::LessFromFirstDifference(const std::wstring& left, const std::wstring& right,
                                                std::size_t index) noexcept {
    const std::uint32_t a = Value(left[index]);
    const std::uint32_t b = Value(right[index]);
    if (a <= 0x10FFFF && b <= 0x10FFFF) {
        const std::uint32_t unitA = FirstUnit(a);
        const std::uint32_t unitB = FirstUnit(b);
        if (unitA != unitB) {
            return unitA < unitB;
        }
        if (IsSupplementary(a) && IsSupplementary(b)) {
            return a < b;  // same lead surrogate: the trail decides, in the order of the values
        }
    }
    return LessByUnits(left, right);
}
