// DebugMessageManager: the manager's own members and its one instance, nothing else, so that tests
// can link a recording double in their place. The configuration lives in DebugLogConfig.
#include "DebugMessageManager.h"

#include "DebugLogConfig.h"
#include "DebugLogLine.h"
#include "DebugLogWriter.h"
#include "DebugOutput.h"
#include "ProcessIdentity.h"
#include "TextEncoding.h"
#include "UtcTimestamp.h"

using ZorvelUtilities::ActiveDebugLogConfig;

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
            // One writer per process: what it keeps (the lock's one wait, the lines it dropped) is
            // the process's. Never destroyed: a thread that outlives the main one (a sender thread
            // past its join) may still log while the process's statics are being destroyed.
            static ZorvelUtilities::DebugLogWriter& s_Writer = *new ZorvelUtilities::DebugLogWriter(
                config.m_LogPath, config.m_Rotation, config.m_ShowMethod, config.m_ShowFileName);
            s_Writer.Write(line);
        }
        if (config.m_DebugOutput) {
            ZorvelUtilities::WriteDebugOutput(ZorvelUtilities::FromUtf8(line));
        }
    } catch (...) {
        // Diagnostics must never disturb the caller: a message that cannot be built is dropped.
    }
}
