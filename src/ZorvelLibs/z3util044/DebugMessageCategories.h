// Category set of a diagnostic message: 64 bits held as two 32-bit words, low then high.
#pragma once

#include <cstdint>

// A small value without setters: combining two sets makes a new one, and a default-constructed
// object is the empty set.
class DebugMessageCategories {
public:
    constexpr DebugMessageCategories() = default;
    constexpr DebugMessageCategories(std::uint32_t low, std::uint32_t high) : m_Low(low), m_High(high) {}

    constexpr std::uint32_t Low() const { return m_Low; }
    constexpr std::uint32_t High() const { return m_High; }
    // The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // Low 1 and High 2 give 0x200000001, categories 0 and 33.
    constexpr std::uint64_t Bits() const { return (std::uint64_t{m_High} << 32) | m_Low; }
    constexpr bool IsEmpty() const { return Bits() == 0; }

    friend constexpr DebugMessageCategories operator|(DebugMessageCategories a, DebugMessageCategories b) {
        return {a.m_Low | b.m_Low, a.m_High | b.m_High};
    }
    friend constexpr bool operator==(DebugMessageCategories a, DebugMessageCategories b) {
        return a.m_Low == b.m_Low && a.m_High == b.m_High;
    }

private:
    std::uint32_t m_Low = 0;   // categories 0..31
    std::uint32_t m_High = 0;  // categories 32..63
};
