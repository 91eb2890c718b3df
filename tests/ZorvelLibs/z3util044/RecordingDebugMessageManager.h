// A double of DebugMessageManager, linked in place of the library's (link-time seam: the class
// stays non-virtual). It answers from a script and records every call in order.
#pragma once

#include <string>
#include <vector>

#include "DebugMessageManager.h"

struct DebugMessageManagerScript {
    bool m_Initialized = true;              // IsInitialized's answer
    bool m_Enabled = true;                  // IsEnabled's answer
    bool m_ZMsgEnabled = true;              // AreZMsgMessagesEnabledByConfiguration's answer
    bool m_Allows = true;                   // AllowsMessageWithTheseCategories's answer
    DebugMessageCategories m_AllowedSet{};  // what that query fills in
    bool m_ShowMethod = true;               // IsShowMethod's answer
    bool m_ShowFileName = true;             // IsShowFileName's answer
};

struct RecordedMessage {
    bool m_Immediate;                  // AddMessage's first flag
    DebugMessageCategories m_Wanted;   // wanted set passed
    DebugMessageCategories m_Allowed;  // allowed set passed
    bool m_AddLineEnd;                 // AddMessage's second flag
    std::wstring m_Text;               // message text
    std::wstring m_File;               // message file
    unsigned int m_Line;               // message line
    std::wstring m_Method;             // message method
};

// Test thread only.
extern DebugMessageManagerScript g_ManagerScript;          // answers to give
extern std::vector<std::string> g_ManagerCalls;            // member names, in call order
extern std::vector<DebugMessageCategories> g_WantedAsked;  // wanted sets of the category queries
extern std::vector<RecordedMessage> g_AddedMessages;       // AddMessage calls
