// The non-template parts of formatString: preparing a printf format for {fmt}, and the text that
// stands in for a format that could not be applied.
#include <string>

#include "ZorvelUtilities.h"

namespace ZorvelUtilities::FormatDetail {
namespace {

// Flags, argument index, width and precision: {fmt} reads them as printf does.
bool IsSpecChar(wchar_t ch) {
    return (ch >= L'0' && ch <= L'9') || ch == L'$' || ch == L'-' || ch == L'+' || ch == L' ' || ch == L'#' ||
           ch == L'*' || ch == L'.';
}

// Length of the length modifier that starts at `at`, 0 when none does.
std::size_t LengthModifierSize(std::wstring_view format, std::size_t at) {
    const std::wstring_view rest = format.substr(at);
    for (const std::wstring_view modifier : {L"I64", L"I32", L"hh", L"ll"}) {
        if (rest.substr(0, modifier.size()) == modifier) {
            return modifier.size();
        }
    }
    if (!rest.empty() && std::wstring_view(L"hlzjtLqI").find(rest.front()) != std::wstring_view::npos) {
        return 1;
    }
    return 0;
}

}  // namespace

std::wstring StripLengthModifiers(std::wstring_view format) {
    std::wstring out;
    out.reserve(format.size());
    std::size_t i = 0;
    while (i < format.size()) {
        const wchar_t ch = format[i++];
        out.push_back(ch);
        if (ch != L'%') {
            continue;
        }
        if (i < format.size() && format[i] == L'%') {
            out.push_back(format[i++]);
            continue;
        }
        while (i < format.size() && IsSpecChar(format[i])) {
            out.push_back(format[i++]);
        }
        // Several modifiers in a row ("%lI64d") are malformed, but dropping them all is harmless.
        for (std::size_t size = LengthModifierSize(format, i); size != 0 && i < format.size();
             size = LengthModifierSize(format, i)) {
            i += size;
        }
    }
    return out;
}

CZString FaultText(std::wstring_view format, const char* fault) noexcept {
    try {
        std::wstring text = L"<format error: ";
        text += FromUtf8(fault != nullptr ? fault : "unknown");
        text += L"; format \"";
        text += format;
        text += L"\">";
        return CZString(std::move(text));
    } catch (...) {
        return CZString();  // nothing can be said without memory
    }
}

}  // namespace ZorvelUtilities::FormatDetail
