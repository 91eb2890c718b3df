#include "FileRotation.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "WhiteSpace.h"
#include "ZorvelUtilities.h"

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

RotationFailure RotateFileNames(const std::wstring& path, const FileRotation& rotation,
                                const RenameFile& rename, const RemoveFile& remove) {
    const unsigned keep = std::min(rotation.m_Keep, FileRotation::kMostKept);
    const auto nameOf = [&path](unsigned n) { return n == 0 ? path : RotatedFilePath(path, n); };
    // The first name past the kept ones holds the oldest kept file until the file itself has moved.
    if (const unsigned long dwError = remove(nameOf(keep + 1)); dwError != 0 && dwError != kNoSuchFile) {
        return RotationFailure{dwError, nameOf(keep + 1), true};
    }
    for (unsigned n = keep + 2; n <= FileRotation::kMostKept + 1 && remove(nameOf(n)) == 0; ++n) {
    }
    // Each file moves one name on, the oldest first, into the name that the one before it freed.
    std::vector<unsigned> moved;  // the names whose files have moved on, in that order
    moved.reserve(keep + 1);
    for (unsigned n = keep + 1; n-- > 0;) {
        const unsigned long dwError = rename(nameOf(n), nameOf(n + 1));
        if (dwError == 0) {
            moved.push_back(n);
            continue;
        }
        if (dwError == kNoSuchFile && n != 0) {
            continue;
        }
        // Each name that a file left is free again when its turn comes. An undo fails only where
        // another program opened a moved file in between: that file stays one name on (the oldest,
        // past the kept ones by then, goes with the next rotation).
        for (auto undo = moved.rbegin(); undo != moved.rend(); ++undo) {
            rename(nameOf(*undo + 1), nameOf(*undo));
        }
        return RotationFailure{dwError, nameOf(n)};
    }
    remove(nameOf(keep + 1));
    return RotationFailure{};
}

std::wstring DescribeRotationFailure(const FileRotation& rotation, const RotationFailure& failure) {
    return formatString(
               L"is past its bound of %llu bytes, as %s could not be %s: %s; nothing kept was removed, "
               L"and the next record past the bound tries again",
               rotation.m_MaxBytes, failure.m_Name, failure.m_bRemoving ? L"removed" : L"renamed",
               FormatLastErrorDisplayString(failure.m_Error, true))
        .Str();
}

}  // namespace ZorvelUtilities
