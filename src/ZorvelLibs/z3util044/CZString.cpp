// CZString: value semantics over std::wstring. Code units are compared as unsigned numbers so that
// Compare and operator< give the same order on both targets for the same wchar_t values.
#include "CZString.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "TextEncoding.h"
#include "WhiteSpace.h"

namespace {

int CompareUnits(std::wstring_view left, std::wstring_view right) noexcept {
    const std::size_t common = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < common; ++i) {
        const std::uint32_t l = static_cast<std::make_unsigned_t<wchar_t>>(left[i]);
        const std::uint32_t r = static_cast<std::make_unsigned_t<wchar_t>>(right[i]);
        if (l != r) {
            return l < r ? -1 : 1;
        }
    }
    if (left.size() == right.size()) {
        return 0;
    }
    return left.size() < right.size() ? -1 : 1;
}

}  // namespace

CZString::CZString(const wchar_t* text) : m_Text(text != nullptr ? text : L"") {}

CZString::CZString(const char* text)
    : m_Text(text != nullptr ? ZorvelUtilities::FromUtf8(text) : std::wstring()) {}

CZString::CZString(std::wstring text) noexcept : m_Text(std::move(text)) {}

CZString& CZString::operator=(const wchar_t* text) {
    // Assigning from our own buffer must not read freed memory: copy first.
    std::wstring copy(text != nullptr ? text : L"");
    m_Text.swap(copy);
    return *this;
}

CZString& CZString::operator+=(const wchar_t* text) {
    if (text != nullptr) {
        const std::wstring copy(text);  // text may point into m_Text
        m_Text += copy;
    }
    return *this;
}

CZString& CZString::operator+=(const CZString& text) {
    m_Text += std::wstring(text.m_Text);  // text may be *this
    return *this;
}

wchar_t CZString::operator[](int index) const {
    // Out of range reads give L'\0' (the terminator's value) instead of undefined behaviour.
    if (index < 0 || static_cast<std::size_t>(index) >= m_Text.size()) {
        return L'\0';
    }
    return m_Text[static_cast<std::size_t>(index)];
}

int CZString::GetLength() const noexcept { return static_cast<int>(m_Text.size()); }

int CZString::IsBlank() const noexcept {
    return std::all_of(m_Text.begin(), m_Text.end(),
                       [](wchar_t ch) {
                           return ZorvelUtilities::IsUnicodeWhiteSpace(
                               static_cast<std::make_unsigned_t<wchar_t>>(ch));
                       })
               ? 1
               : 0;
}

int CZString::Compare(const wchar_t* text) const {
    return CompareUnits(m_Text, text != nullptr ? std::wstring_view(text) : std::wstring_view());
}

int CZString::Replace(const wchar_t* oldText, const wchar_t* newText) {
    if (oldText == nullptr || *oldText == L'\0') {
        return 0;  // an empty pattern would match everywhere: nothing to replace
    }
    const std::wstring pattern(oldText);
    const std::wstring replacement(newText != nullptr ? newText : L"");
    std::wstring result;
    int count = 0;
    std::size_t from = 0;
    for (std::size_t at = m_Text.find(pattern); at != std::wstring::npos; at = m_Text.find(pattern, from)) {
        result.append(m_Text, from, at - from);
        result += replacement;
        from = at + pattern.size();
        ++count;
    }
    if (count > 0) {
        result.append(m_Text, from, std::wstring::npos);
        m_Text.swap(result);
    }
    return count;
}

std::vector<CZString> CZString::Tokenize(wchar_t delimiter) const {
    std::vector<CZString> pieces;
    std::size_t from = 0;
    for (std::size_t at = m_Text.find(delimiter); at != std::wstring::npos;
         at = m_Text.find(delimiter, from)) {
        pieces.emplace_back().m_Text.assign(m_Text, from, at - from);
        from = at + 1;
    }
    pieces.emplace_back().m_Text.assign(m_Text, from, std::wstring::npos);
    return pieces;
}

bool operator<(const CZString& left, const CZString& right) {
    return CompareUnits(left.Str(), right.Str()) < 0;
}

bool operator==(const CZString& left, const CZString& right) { return left.Str() == right.Str(); }
