/*
 * Replaces the manager's methods with ones that log each call by name in g_ManagerCalls, in call
 * order, and answer from g_ManagerScript. Messages that get through are stored in g_AddedMessages
 * for a test to inspect. All of this state is global and outlives a test, so the script must be
 * reset and the lists cleared before each run.
 */
#include "RecordingDebugMessageManager.h"

DebugMessageManagerScript g_ManagerScript;
std::vector<std::string> g_ManagerCalls;
std::vector<DebugMessageCategories> g_WantedAsked;
std::vector<RecordedMessage> g_AddedMessages;

DebugMessageManager goDbgMsgMgr;

bool DebugMessageManager::IsInitialized() const {
    g_ManagerCalls.push_back("IsInitialized");
    return g_ManagerScript.m_Initialized;
}

bool DebugMessageManager::IsEnabled() const {
    g_ManagerCalls.push_back("IsEnabled");
    return g_ManagerScript.m_Enabled;
}

bool DebugMessageManager::AreZMsgMessagesEnabledByConfiguration() const {
    g_ManagerCalls.push_back("AreZMsgMessagesEnabledByConfiguration");
    return g_ManagerScript.m_ZMsgEnabled;
}

bool DebugMessageManager::IsShowMethod() const {
    g_ManagerCalls.push_back("IsShowMethod");
    return g_ManagerScript.m_ShowMethod;
}

bool DebugMessageManager::IsShowFileName() const {
    g_ManagerCalls.push_back("IsShowFileName");
    return g_ManagerScript.m_ShowFileName;
}

bool DebugMessageManager::AllowsMessageWithTheseCategories(const DebugMessageCategories& wanted,
                                                           DebugMessageCategories& allowed) const {
    g_ManagerCalls.push_back("AllowsMessageWithTheseCategories");
    g_WantedAsked.push_back(wanted);
    // Filled in even when the scripted answer is false, so the set alone doesn't tell a caller
    // that the message may go out.
    allowed = g_ManagerScript.m_AllowedSet;
    return g_ManagerScript.m_Allows;
}

void DebugMessageManager::AddMessage(bool immediate, const DebugMessageCategories& wanted,
                                     const DebugMessageCategories& allowed, bool addLineEnd,
                                     const ZorvelDebugMessage& message) const {
    g_ManagerCalls.push_back("AddMessage");
    // The values are matched to RecordedMessage's fields by position: file, line, then method,
    // unlike Emit, which takes the method first.
    g_AddedMessages.push_back({immediate, wanted, allowed, addLineEnd, message.Text().Str(),
                               message.File().Str(), message.Line(), message.Method().Str()});
}
