/*
 * Builds the DebugLogConfig the process runs with out of environment variables.
 * ActiveDebugLogConfig keeps the result in a function-local static, which ReadActiveConfig fills
 * by handing GetEnvironmentText to ReadDebugLogConfig. That function reaches the environment only
 * through the lookup it is given, so another source of values can stand in for it.
 */
#include "DebugLogConfig.h"

#include "DebugOutput.h"
#include "Environment.h"
#include "WhiteSpace.h"

namespace ZorvelUtilities {
namespace {

// Only the exact text "0" counts: unset, empty, "00" or " 0" all leave the setting on.
bool IsZero(const std::optional<std::wstring>& value) { return value.has_value() && *value == L"0"; }

DebugLogConfig ReadActiveConfig() noexcept {
    // The callers up to ActiveDebugLogConfig are noexcept, so an exception leaving here would end
    // the process. Values read before the failure are discarded as well.
    try {
        return ReadDebugLogConfig([](const wchar_t* name) { return GetEnvironmentText(name); },
                                  DebugOutputAvailable());
    } catch (...) {
        return DebugLogConfig{};  // disabled
    }
}

}  // namespace

std::optional<std::uint64_t> ParseCategoryMask(const std::wstring& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsUnicodeWhiteSpace(static_cast<char32_t>(text[begin]))) {
        ++begin;
    }
    while (end > begin && IsUnicodeWhiteSpace(static_cast<char32_t>(text[end - 1]))) {
        --end;
    }
    if (end - begin >= 2 && text[begin] == L'0' && (text[begin + 1] == L'x' || text[begin + 1] == L'X')) {
        begin += 2;
    }
    // A bare "0x" has no digits left at this point and is malformed, as is blank text. Sixteen
    // digits fill 64 bits; a seventeenth, even a leading zero, is refused so that the shift below
    // cannot push bits out.
    if (begin == end || end - begin > 16) {
        return std::nullopt;
    }
    std::uint64_t mask = 0;
    for (std::size_t i = begin; i < end; ++i) {
        const wchar_t ch = text[i];
        unsigned digit = 0;
        if (ch >= L'0' && ch <= L'9') {
            digit = static_cast<unsigned>(ch - L'0');
        } else if (ch >= L'a' && ch <= L'f') {
            digit = static_cast<unsigned>(ch - L'a' + 10);
        } else if (ch >= L'A' && ch <= L'F') {
            digit = static_cast<unsigned>(ch - L'A' + 10);
        } else {
            return std::nullopt;
        }
        // Each digit moves the earlier ones up four bits: "1F" gives 1, then 16 + 15 = 31.
        mask = (mask << 4) | digit;
    }
    return mask;
}

DebugLogConfig ReadDebugLogConfig(const EnvironmentLookup& lookup, bool debugOutputAvailable) {
    DebugLogConfig config;
    const std::optional<std::wstring> logPath = lookup(L"Z3UTIL_DEBUG_LOG");
    if (logPath.has_value() && !logPath->empty()) {
        config.m_LogPath = *logPath;
    }
    const std::optional<std::wstring> debugOutput = lookup(L"Z3UTIL_DEBUG_ODS");
    config.m_DebugOutput = debugOutputAvailable && debugOutput.has_value() && *debugOutput == L"1";
    config.m_Initialized = !config.m_LogPath.empty() || config.m_DebugOutput;
    config.m_Enabled = config.m_Initialized;
    config.m_ZMsgEnabled = !IsZero(lookup(L"Z3UTIL_DEBUG_ZMSG"));
    config.m_ShowMethod = !IsZero(lookup(L"Z3UTIL_DEBUG_SHOW_METHOD"));
    config.m_ShowFileName = !IsZero(lookup(L"Z3UTIL_DEBUG_SHOW_FILE"));
    if (const std::optional<std::wstring> categories = lookup(L"Z3UTIL_DEBUG_CATEGORIES")) {
        // Malformed text falls back to all bits set, whereas a valid "0" is kept and gives an
        // empty mask.
        config.m_Categories = ParseCategoryMask(*categories).value_or(~0ull);
    }
    if (!config.m_LogPath.empty()) {
        // Only a log file has a bound: every process reads this configuration, most without a log.
        config.m_Rotation = ReadFileRotation(lookup, L"Z3UTIL_DEBUG_LOG_MAX_BYTES", L"Z3UTIL_DEBUG_LOG_KEEP");
    }
    return config;
}

const DebugLogConfig& ActiveDebugLogConfig() noexcept {
    static const DebugLogConfig config = ReadActiveConfig();  // C++ guarantees one initialisation
    return config;
}

}  // namespace ZorvelUtilities
