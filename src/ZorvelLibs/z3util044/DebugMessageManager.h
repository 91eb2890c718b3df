// DebugMessageManager: where diagnostic messages go. Configured once, at first use, from the
// environment (Z3UTIL_DEBUG_LOG, Z3UTIL_DEBUG_ODS, Z3UTIL_DEBUG_ZMSG, Z3UTIL_DEBUG_SHOW_METHOD,
// Z3UTIL_DEBUG_SHOW_FILE, Z3UTIL_DEBUG_CATEGORIES). Each message becomes one log line appended with
// one write, so lines of concurrent processes never mix. Never throws.
#pragma once

#include "DebugMessageCategories.h"
#include "ZorvelDebugMessage.h"

class DebugMessageManager {
public:
    DebugMessageManager() = default;
    DebugMessageManager(const DebugMessageManager&) = delete;
    DebugMessageManager& operator=(const DebugMessageManager&) = delete;

    bool IsInitialized() const;
    bool IsEnabled() const;
    bool AreZMsgMessagesEnabledByConfiguration() const;
    bool IsShowMethod() const;
    bool IsShowFileName() const;
    // True when some wanted category is allowed; `allowed` receives the wanted categories that are.
    bool AllowsMessageWithTheseCategories(const DebugMessageCategories& wanted,
                                          DebugMessageCategories& allowed) const;
    // Writes the message as one log line (see DebugLogLine.h) when the manager is enabled and some
    // wanted category is allowed. Every line is written at once and ends with a line end, whatever
    // `immediate` and `addLineEnd` say, so that a line is always one whole message.
    void AddMessage(bool immediate, const DebugMessageCategories& wanted,
                    const DebugMessageCategories& allowed, bool addLineEnd,
                    const ZorvelDebugMessage& message) const;
};

extern DebugMessageManager goDbgMsgMgr;
