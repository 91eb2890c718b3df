#include "FileRotation.h"

#include <algorithm>
#include <optional>

#include "WhiteSpace.h"

namespace ZorvelUtilities {
namespace {

// A decimal number without sign, blanks around it allowed; nullopt when there is none. One too
// large for 64 bits reads as the largest there is, which the caller's bound then holds.
std::optional<std::uint64_t> ParseDecimal(const std::optional<std::wstring>& text) {
    if (!text.has_value()) {
        return std::nullopt;
    }
    std::size_t begin = 0;
    std::size_t end = text->size();
    while (begin < end && IsUnicodeWhiteSpace(static_cast<char32_t>((*text)[begin]))) {
        ++begin;
    }
    while (end > begin && IsUnicodeWhiteSpace(static_cast<char32_t>((*text)[end - 1]))) {
        --end;
    }
    if (begin == end) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (std::size_t i = begin; i < end; ++i) {
        const wchar_t ch = (*text)[i];
        if (ch < L'0' || ch > L'9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(ch - L'0');
        value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
    }
    return value;
}

}  // namespace

FileRotation ReadFileRotation(const EnvironmentLookup& lookup, const wchar_t* maxBytesName,
                              const wchar_t* keepName) {
    FileRotation rotation;
    const std::optional<std::uint64_t> maxBytes = ParseDecimal(lookup(maxBytesName));
    rotation.m_MaxBytes = maxBytes.value_or(0) == 0 ? FileRotation::kDefaultMaxBytes
                                                    : std::clamp(*maxBytes, FileRotation::kSmallestMaxBytes,
                                                                 FileRotation::kLargestMaxBytes);
    const std::optional<std::uint64_t> keep = ParseDecimal(lookup(keepName));
    rotation.m_Keep = static_cast<unsigned>(
        std::min<std::uint64_t>(keep.value_or(FileRotation::kDefaultKeep), FileRotation::kMostKept));
    return rotation;
}

std::wstring RotatedFilePath(const std::wstring& path, unsigned n) {
    return path + L"." + std::to_wstring(n);
}

bool ExceedsBound(const FileRotation& rotation, std::uint64_t length, std::uint64_t recordBytes) {
    return rotation.m_MaxBytes != 0 && length != 0 &&
           recordBytes > rotation.m_MaxBytes - std::min(length, rotation.m_MaxBytes);
}

bool RotateFileNames(const std::wstring& path, const FileRotation& rotation, const RenameFile& rename,
                     const RemoveFile& remove) {
    const unsigned keep = std::min(rotation.m_Keep, FileRotation::kMostKept);
    // The oldest kept name is freed first, with every name past it: each rename then goes to a free
    // name. A rename that replaces a file makes some file systems (ext4) write the renamed file's data
    // out first, which costs milliseconds per rename.
    if (keep != 0) {
        remove(RotatedFilePath(path, keep));
    }
    for (unsigned n = keep + 1; n <= FileRotation::kMostKept && remove(RotatedFilePath(path, n)); ++n) {
    }
    for (unsigned n = keep; n > 1; --n) {
        if (rename(RotatedFilePath(path, n - 1), RotatedFilePath(path, n)) == RenameOutcome::Failed) {
            return false;
        }
    }
    if (rename(path, RotatedFilePath(path, 1)) != RenameOutcome::Done) {
        return false;
    }
    if (keep == 0) {
        remove(RotatedFilePath(path, 1));
    }
    return true;
}

}  // namespace ZorvelUtilities
