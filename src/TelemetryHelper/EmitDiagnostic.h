// The one way the program emits a diagnostic message. The manager's three gates are asked in
// order, the category test comes before the text is formatted (a filtered message costs no
// formatting), and method and file are passed only when the manager shows them. A message never
// changes the thread's last error: a caller can report a failure and still pass its code on.
#pragma once

#include "DebugMessageCategories.h"
#include "DebugMessageManager.h"
#include "Win32Api.h"
#include "ZorvelDebugMessage.h"
#include "ZorvelUtilities.h"

namespace Diagnostics {

// Puts the thread's last error back as it was when the object was made.
class LastErrorKeeper {
public:
    LastErrorKeeper() noexcept : m_dwSaved(GetLastError()) {}
    LastErrorKeeper(const LastErrorKeeper&) = delete;
    LastErrorKeeper& operator=(const LastErrorKeeper&) = delete;
    ~LastErrorKeeper() { SetLastError(m_dwSaved); }

private:
    DWORD m_dwSaved;  // the last error on entry
};

inline constexpr DebugMessageCategories kOwnCategories{0x8u, 0x40000000u};
inline constexpr DebugMessageCategories kSystemWideCategories{0x0u, 0x40000000u};
inline constexpr DebugMessageCategories kSourceFileCategories{};  // no file adds categories

template <typename Format, typename... Args>
void Emit(const wchar_t* method, const wchar_t* sourceFile, unsigned int line, Format format,
          const Args&... args) {
    const LastErrorKeeper keeper;
    if (!goDbgMsgMgr.IsInitialized() || !goDbgMsgMgr.IsEnabled() ||
        !goDbgMsgMgr.AreZMsgMessagesEnabledByConfiguration()) {
        return;
    }
    const DebugMessageCategories wanted = kOwnCategories | kSystemWideCategories | kSourceFileCategories;
    DebugMessageCategories allowed;
    if (!goDbgMsgMgr.AllowsMessageWithTheseCategories(wanted, allowed)) {
        return;
    }
    const CZString text = ZorvelUtilities::formatString(format, args...);
    const CZString shownMethod = goDbgMsgMgr.IsShowMethod() ? CZString(method) : CZString();
    const CZString shownFile = goDbgMsgMgr.IsShowFileName() ? CZString(sourceFile) : CZString();
    goDbgMsgMgr.AddMessage(false, wanted, allowed, true,
                           ZorvelDebugMessage(text, shownFile, line, shownMethod));
}

}  // namespace Diagnostics

// ZDBG(method, sourceFile, format, args...): emits with the line of the call.
#define ZDBG(method, sourceFile, ...) ::Diagnostics::Emit((method), (sourceFile), __LINE__, __VA_ARGS__)
