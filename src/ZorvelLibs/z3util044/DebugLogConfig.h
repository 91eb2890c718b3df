// How the diagnostic-message manager is configured: read from the environment once, at first use.
//
//   Z3UTIL_DEBUG_LOG=<path>        log file; set (and not empty): initialized and enabled
//   Z3UTIL_DEBUG_ODS=1             also send each line to the debugger (Windows only); enough on
//                                  its own to initialize and enable the manager there
//   Z3UTIL_DEBUG_ZMSG=0            ZMsg configuration gate off (any other value: on)
//   Z3UTIL_DEBUG_SHOW_METHOD=0     method names not shown
//   Z3UTIL_DEBUG_SHOW_FILE=0       source files not shown
//   Z3UTIL_DEBUG_CATEGORIES=<hex>  64-bit mask of allowed categories, "0x" optional, 1 to 16 hex
//                                  digits; unset or malformed: every category
//   Z3UTIL_DEBUG_LOG_MAX_BYTES=<n> bound of the log file (FileRotation.h: default 4 MiB)
//   Z3UTIL_DEBUG_LOG_KEEP=<n>      rotated log files kept (default 4, at most 20)
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Environment.h"
#include "FileRotation.h"

namespace ZorvelUtilities {

struct DebugLogConfig {
    bool m_Initialized = false;          // some destination is configured
    bool m_Enabled = false;              // messages are written at all
    bool m_ZMsgEnabled = true;           // the ZMsg configuration gate
    bool m_ShowMethod = true;            // method names go into the line
    bool m_ShowFileName = true;          // source files go into the line
    std::uint64_t m_Categories = ~0ull;  // allowed categories
    std::wstring m_LogPath;              // log file, empty for none
    bool m_DebugOutput = false;          // lines also go to the debugger
    FileRotation m_Rotation;             // bound of the log file
};

// The configuration the variables give. `debugOutputAvailable` says whether this target has a
// debugger channel (Z3UTIL_DEBUG_ODS means nothing without one).
DebugLogConfig ReadDebugLogConfig(const EnvironmentLookup& lookup, bool debugOutputAvailable);

// The mask a Z3UTIL_DEBUG_CATEGORIES value gives; nullopt when it is malformed.
std::optional<std::uint64_t> ParseCategoryMask(const std::wstring& text);

// This process's configuration, read on the first call (thread-safe) and fixed from then on. A
// failure while reading leaves the manager disabled rather than throwing.
const DebugLogConfig& ActiveDebugLogConfig() noexcept;

}  // namespace ZorvelUtilities
