// DebugMessageManager: the manager's own members and its one instance, nothing else, so that tests
// can link a recording double in their place. The configuration lives in DebugLogConfig.
#include "DebugMessageManager.h"

#include <atomic>

#include "AppendFile.h"
#include "DebugLogConfig.h"
#include "DebugLogLine.h"
#include "DebugOutput.h"
#include "ProcessIdentity.h"
#include "TextEncoding.h"
#include "UtcTimestamp.h"

using ZorvelUtilities::ActiveDebugLogConfig;

namespace {
constexpr unsigned kLogLockWaitMs = 200;
}  // namespace

DebugMessageManager goDbgMsgMgr;

bool DebugMessageManager::IsInitialized() const { return ActiveDebugLogConfig().m_Initialized; }

bool DebugMessageManager::IsEnabled() const { return ActiveDebugLogConfig().m_Enabled; }

bool DebugMessageManager::AreZMsgMessagesEnabledByConfiguration() const {
    return ActiveDebugLogConfig().m_ZMsgEnabled;
}

bool DebugMessageManager::IsShowMethod() const { return ActiveDebugLogConfig().m_ShowMethod; }

bool DebugMessageManager::IsShowFileName() const { return ActiveDebugLogConfig().m_ShowFileName; }

bool DebugMessageManager::AllowsMessageWithTheseCategories(const DebugMessageCategories& wanted,
                                                           DebugMessageCategories& allowed) const {
    const std::uint64_t bits = wanted.Bits() & ActiveDebugLogConfig().m_Categories;
    allowed =
        DebugMessageCategories(static_cast<std::uint32_t>(bits), static_cast<std::uint32_t>(bits >> 32));
    return bits != 0;
}

void DebugMessageManager::AddMessage(bool /*immediate*/, const DebugMessageCategories& wanted,
                                     const DebugMessageCategories& /*allowed*/, bool /*addLineEnd*/,
                                     const ZorvelDebugMessage& message) const {
    const ZorvelUtilities::DebugLogConfig& config = ActiveDebugLogConfig();
    if (!config.m_Initialized || !config.m_Enabled || (wanted.Bits() & config.m_Categories) == 0) {
        return;
    }
    try {
        const std::string line = ZorvelUtilities::FormatDebugLogLine(
            ZorvelUtilities::CurrentUtcTimestamp(), ZorvelUtilities::CurrentProcessNumber(),
            ZorvelUtilities::CurrentThreadNumber(), message);
        if (!config.m_LogPath.empty()) {
            // A log whose lock another process keeps costs one wait per process: later lines are
            // written at once, without it. A lost line is not an error.
            static std::atomic<bool> s_bLockKeptFromUs{false};
            ZorvelUtilities::AppendOptions options;
            options.m_AllowDevice = true;
            options.m_LockWaitMs = s_bLockKeptFromUs ? 0 : kLogLockWaitMs;
            options.m_WriteUnlockedOnTimeout = true;
            options.m_Rotation = config.m_Rotation;
            if (ZorvelUtilities::AppendToFile(config.m_LogPath, line, options).m_bWrittenWithoutLock) {
                s_bLockKeptFromUs = true;
            }
        }
        if (config.m_DebugOutput) {
            ZorvelUtilities::WriteDebugOutput(ZorvelUtilities::FromUtf8(line));
        }
    } catch (...) {
        // Diagnostics must never disturb the caller: a message that cannot be built is dropped.
    }
}
