/*
 * Lets a test process and a holder child that it starts meet at two named events. The child
 * derives the same event names from the owner's process id, which StartChannelChild puts in its
 * environment. SetUp has to create the events before WaitForHolder or ReleaseHolder uses them, and
 * TearDown closes them. HoldUntilReleased is the child's half: it signals ready, then blocks until
 * release.
 */
#include "ChannelTestSupport.h"

#include "Win32Api.h"

namespace {

std::wstring HolderEventName(const std::string& what) {
    // In a child the variable holds the parent's id; without it the process uses its own. With a
    // test process 4242, both sides arrive at "ChannelTest.Ready.4242".
    const std::string owner =
        GetEnvironmentVariableUtf8("CHANNEL_TEST_OWNER").value_or(std::to_string(GetCurrentProcessId()));
    const std::string name = "ChannelTest." + what + "." + owner;
    // Widens byte by byte, which is right only while the name is plain ASCII.
    return std::wstring(name.begin(), name.end());
}

HANDLE g_hHolderReady = nullptr;    // set by the holder child once it holds; test process only
HANDLE g_hHolderRelease = nullptr;  // set by the test to let the holder go; test process only

}  // namespace

HeldChannel::HeldChannel()
    : m_hWrite(CreateEventW(nullptr, FALSE, FALSE, L"Zrv.Org.Telem.ZSMem.WriteEvent")),
      m_hRead(CreateEventW(nullptr, FALSE, FALSE, L"Zrv.Org.Telem.ZSMem.ReadEvent")),
      m_hMapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0x10000,
                                    L"Zrv.Org.Telem.ZSMem.Impl")) {
    // Without a mapping the view stays null, which makes IsOpen() false.
    if (m_hMapping != nullptr) {
        m_pView.Reset(MapViewOfFile(m_hMapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    }
}

void ChannelTest::SetUp() {
    // Natively every test gets kernel names of its own; under Wine the variable changes nothing.
    SetEnvironmentVariableUtf8("XDG_RUNTIME_DIR", MakeTempDir());
    g_hHolderReady = CreateEventW(nullptr, FALSE, FALSE, HolderEventName("Ready").c_str());
    g_hHolderRelease = CreateEventW(nullptr, FALSE, FALSE, HolderEventName("Release").c_str());
    ASSERT_NE(g_hHolderReady, nullptr);
    ASSERT_NE(g_hHolderRelease, nullptr);
    // Discards what earlier tests logged, so that a test's first call returns only its own
    // messages.
    NewLogTexts();
}

void ChannelTest::TearDown() {
    for (HANDLE* phEvent : {&g_hHolderReady, &g_hHolderRelease}) {
        if (*phEvent != nullptr) {
            CloseHandle(*phEvent);
            *phEvent = nullptr;
        }
    }
}

std::vector<std::string> NewLogTexts() {
    std::vector<std::string> texts;
    for (const LoggedMessage& message : TakeNewLoggedMessages()) {
        texts.push_back(message.m_Text);
    }
    return texts;
}

ChildProcess StartChannelChild(const std::string& mode, const std::vector<std::string>& args) {
    // Static, so the folder lasts until the process exits and the counter gives each child a
    // separate log.
    static const TempDir childLogs;
    static int childCount = 0;
    return StartChildMode(
        mode, args,
        {{"Z3UTIL_DEBUG_LOG", childLogs.Path() + "/child-" + std::to_string(++childCount) + ".log"},
         {"CHANNEL_TEST_OWNER", std::to_string(GetCurrentProcessId())}});
}

bool WaitForHolder() { return WaitForSingleObject(g_hHolderReady, 10000) == WAIT_OBJECT_0; }

void ReleaseHolder() { SetEvent(g_hHolderRelease); }

bool HoldUntilReleased() {
    HANDLE hReady = CreateEventW(nullptr, FALSE, FALSE, HolderEventName("Ready").c_str());
    HANDLE hRelease = CreateEventW(nullptr, FALSE, FALSE, HolderEventName("Release").c_str());
    // The order matters: ready is signalled only once both events exist, so a waiting test never
    // sees a holder that it could not release.
    const bool released = hReady != nullptr && hRelease != nullptr && SetEvent(hReady) &&
                          WaitForSingleObject(hRelease, 20000) == WAIT_OBJECT_0;
    for (HANDLE hEvent : {hReady, hRelease}) {
        if (hEvent != nullptr) {
            CloseHandle(hEvent);
        }
    }
    return released;
}
