// CZString: the utility library's wide string. A thin value type over std::wstring with the
// operations the driver tools use; on Linux wchar_t holds one code point, on Windows one UTF-16
// code unit.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class CZString {
public:
    CZString() = default;
    CZString(const CZString&) = default;
    CZString(CZString&&) noexcept = default;
    CZString(const wchar_t* text);         // NOLINT(google-explicit-constructor): used as text
    CZString(const char* text);            // NOLINT(google-explicit-constructor): UTF-8, bad bytes U+FFFD
    CZString(std::wstring text) noexcept;  // NOLINT(google-explicit-constructor)
    ~CZString() = default;

    CZString& operator=(const CZString&) = default;
    CZString& operator=(CZString&&) noexcept = default;
    CZString& operator=(const wchar_t* text);
    CZString& operator+=(const wchar_t* text);
    CZString& operator+=(const CZString& text);

    operator const wchar_t*() const noexcept { return m_Text.c_str(); }  // NOLINT
    wchar_t operator[](int index) const;                                 // L'\0' outside [0, GetLength())
    int GetLength() const noexcept;
    bool IsEmpty() const noexcept { return m_Text.empty(); }
    int IsBlank() const noexcept;            // non-zero when empty or Unicode White_Space only
    int Compare(const wchar_t* text) const;  // <0, 0, >0 by code unit
    // Replaces every occurrence, left to right, without rescanning inserted text; returns the number
    // of replacements. An empty or null oldText replaces nothing.
    int Replace(const wchar_t* oldText, const wchar_t* newText);
    // The pieces between delimiters in order, always including the piece after the last
    // delimiter (empty when the text ends with one). An empty text gives one empty piece; two
    // delimiters in a row give an empty piece between them.
    std::vector<CZString> Tokenize(wchar_t delimiter) const;

    const std::wstring& Str() const noexcept { return m_Text; }

private:
    std::wstring m_Text;  // the text itself
};

// The order of Compare: maps keyed by CZString agree with it.
bool operator<(const CZString& left, const CZString& right);
bool operator==(const CZString& left, const CZString& right);
