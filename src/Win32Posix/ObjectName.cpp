// Linux only: gives the documented Win32 behaviour of exactly these calls; nothing else goes here.
// Object names to file names.
#include "ObjectName.h"

#include <climits>
#include <cstdint>

namespace {

constexpr std::size_t kMaxFileName = NAME_MAX;  // longest file name the folder can hold

bool IsPlainByte(unsigned char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
           byte == '.' || byte == '_' || byte == '-';
}

void AppendByte(std::string& fileName, unsigned char byte) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (IsPlainByte(byte)) {
        fileName.push_back(static_cast<char>(byte));
        return;
    }
    fileName.push_back('%');
    fileName.push_back(kHex[byte >> 4]);
    fileName.push_back(kHex[byte & 0xF]);
}

// UTF-8 of one code point; surrogates are encoded like any other value so that every wchar_t
// sequence a caller can pass keeps a distinct file name.
void AppendCodePoint(std::string& fileName, std::uint32_t cp) {
    if (cp < 0x80) {
        AppendByte(fileName, static_cast<unsigned char>(cp));
    } else if (cp < 0x800) {
        AppendByte(fileName, static_cast<unsigned char>(0xC0 | (cp >> 6)));
        AppendByte(fileName, static_cast<unsigned char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        AppendByte(fileName, static_cast<unsigned char>(0xE0 | (cp >> 12)));
        AppendByte(fileName, static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)));
        AppendByte(fileName, static_cast<unsigned char>(0x80 | (cp & 0x3F)));
    } else {
        AppendByte(fileName, static_cast<unsigned char>(0xF0 | (cp >> 18)));
        AppendByte(fileName, static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F)));
        AppendByte(fileName, static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)));
        AppendByte(fileName, static_cast<unsigned char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

std::optional<std::string> ObjectName::ToFileName(LPCWSTR lpName) {
    if (lpName == nullptr || lpName[0] == L'\0') {
        return std::nullopt;
    }
    std::string fileName = "obj.";
    for (const wchar_t* p = lpName; *p != L'\0'; ++p) {
        const auto cp = static_cast<std::uint32_t>(*p);
        if (cp == '/' || cp == '\\' || cp > 0x10FFFF) {
            return std::nullopt;
        }
        AppendCodePoint(fileName, cp);
        if (fileName.size() > kMaxFileName) {
            return std::nullopt;
        }
    }
    return fileName;
}
