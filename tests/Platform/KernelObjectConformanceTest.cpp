// The kernel-object behaviour the program relies on, checked with real second processes against
// whichever backend the build uses: our Linux layer natively, the system's (Wine's) kernel32 in the
// Windows build. A case that fails on one backend only is a difference between the two.
#include "Win32Api.h"

#include "ChildMode.h"
#include "LagProbe.h"
#include "ProcessPaths.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kChildTimeoutMs = 30'000;  // bound for a child that should end by itself
constexpr DWORD kMappingSize = 65'536;        // the size the program's channel uses
// The second-create child exits with a last error, so these two codes keep clear of the values its
// tests expect: 0 for ERROR_SUCCESS and 183 for ERROR_ALREADY_EXISTS.
constexpr int kChildCreateFailed = 250;       // child-mode exit code: the object could not be made or opened
constexpr int kChildUseFailed = 251;          // child-mode exit code: the handle did not work

// Widens each char by itself, which is right for ASCII only; the names and kinds used here are
// ASCII.
std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// Names no other test, run or process uses at the same time.
std::string UniqueName(const std::string& what) {
    // The process id in the name keeps processes apart. A child calling UniqueName would therefore
    // get another name, which is why the names to be shared are passed to it as arguments.
    static std::atomic<unsigned> g_Counter{0};  // tells apart the names of one process
    return "KernelObjectConformance." + std::to_string(GetCurrentProcessId()) + "." +
           std::to_string(g_Counter.fetch_add(1)) + "." + what;
}

// The first FALSE asks for an auto-reset event: a wait that gets the signal also takes it. Many
// checks below rely on this, expecting WAIT_OBJECT_0 from one wait and WAIT_TIMEOUT from the next.
HANDLE CreateNamedEvent(const std::string& name, BOOL bInitialState = FALSE) {
    return CreateEventW(nullptr, FALSE, bInitialState, Wide(name).c_str());
}

// INVALID_HANDLE_VALUE asks for memory with no file of the caller's behind it. Callers read
// GetLastError right after this to tell a new mapping from an existing one, so no call that could
// change it may follow the creation here.
HANDLE CreateNamedMapping(const std::string& name, DWORD dwSize = kMappingSize) {
    return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, dwSize, Wide(name).c_str());
}

// Clearing the handle makes a second call harmless. The result of CloseHandle is dropped here; a
// test that is about closing calls CloseHandle itself.
void CloseAndClear(HANDLE& h) {
    if (h != nullptr) {
        CloseHandle(h);
        h = nullptr;
    }
}

// The factor is odd, so 256 neighbouring offsets give 256 different bytes before the pattern
// repeats: offset 0 gives 3, offset 1 gives 10, and offset 37 gives 262, cut to 6.
std::uint8_t PatternByte(std::size_t offset) { return static_cast<std::uint8_t>(offset * 7 + 3); }

// Fractions are cut off, so 99.9 ms counts as 99; a check for at least 100 cannot pass early
// through rounding.
long long ElapsedMs(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// ---- child modes: each ends the child process with its result ----

// args: kind ("event", "mutex", "mapping"), name. Creates the object, proves the handle works
// (sets the event; writes 0xA5 at offset 1 of the mapping) and exits with the creation's last error.
int SecondCreateChild(const std::vector<std::string>& args) {
    const std::string& kind = args.at(0);
    const std::wstring name = Wide(args.at(1));
    HANDLE h = nullptr;
    if (kind == "event") {
        h = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
    } else if (kind == "mutex") {
        h = CreateMutexW(nullptr, FALSE, name.c_str());
    } else {
        h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kMappingSize, name.c_str());
    }
    // Saved before the handle is tried out, because SetEvent or MapViewOfFile may change the last
    // error.
    const DWORD dwCreateError = GetLastError();
    if (h == nullptr) {
        return kChildCreateFailed;
    }
    // For a mutex this stays true: getting a handle at all is the whole proof there.
    bool bWorked = true;
    if (kind == "event") {
        bWorked = SetEvent(h) != FALSE;
    } else if (kind == "mapping") {
        auto* pView = static_cast<std::uint8_t*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        bWorked = pView != nullptr;
        if (pView != nullptr) {
            // Not zero, so that the parent can tell this write from the zeroed bytes of a new
            // mapping.
            pView[1] = 0xA5;
            UnmapViewOfFile(pView);
        }
    }
    CloseHandle(h);
    return bWorked ? static_cast<int>(dwCreateError) : kChildUseFailed;
}

// args: event name, ready-event name, timeout in ms. Sets the ready event, then waits once:
// exit 0 when the wait got the signal, 1 on timeout.
int WaitForEvent(const std::vector<std::string>& args) {
    // Opened, not created: when the parent does not hold the event, the child fails instead of
    // waiting on an event of its own. Waiting needs SYNCHRONIZE.
    HANDLE hEvent = OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, Wide(args.at(0)).c_str());
    HANDLE hReady = OpenEventW(EVENT_MODIFY_STATE, FALSE, Wide(args.at(1)).c_str());
    if (hEvent == nullptr || hReady == nullptr) {
        return kChildCreateFailed;
    }
    // Tells the parent that the wait is about to begin, not that this process is already asleep in
    // it. A parent that needs the sleep has to allow some time more.
    SetEvent(hReady);
    const DWORD dwWait = WaitForSingleObject(hEvent, static_cast<DWORD>(std::stoul(args.at(2))));
    CloseHandle(hReady);
    CloseHandle(hEvent);
    return dwWait == WAIT_OBJECT_0 ? 0 : dwWait == WAIT_TIMEOUT ? 1 : kChildUseFailed;
}

// args: event name, count. Opens the event and sets it count times.
int SetEventRepeatedly(const std::vector<std::string>& args) {
    HANDLE hEvent = OpenEventW(EVENT_MODIFY_STATE, FALSE, Wide(args.at(0)).c_str());
    if (hEvent == nullptr) {
        return kChildCreateFailed;
    }
    bool bAllSet = true;
    for (int i = 0; i < std::stoi(args.at(1)); ++i) {
        // SetEvent stands on the left of the &&, so it is called on every round, even after an
        // earlier one failed.
        bAllSet = SetEvent(hEvent) != FALSE && bAllSet;
    }
    CloseHandle(hEvent);
    return bAllSet ? 0 : kChildUseFailed;
}

// args: mapping name. Opens the mapping the parent filled with PatternByte, checks every byte and
// writes the complement of the pattern into the first and last 16 bytes.
int CheckMapping(const std::vector<std::string>& args) {
    HANDLE hMapping = CreateNamedMapping(args.at(0));
    const DWORD dwCreateError = GetLastError();
    // A mapping made fresh here would hold zeros and say nothing about sharing, so the child
    // insists on having met the parent's.
    if (hMapping == nullptr || dwCreateError != ERROR_ALREADY_EXISTS) {
        return kChildCreateFailed;
    }
    auto* pView = static_cast<std::uint8_t*>(MapViewOfFile(hMapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (pView == nullptr) {
        return kChildUseFailed;
    }
    int result = 0;
    for (std::size_t i = 0; i < kMappingSize; ++i) {
        if (pView[i] != PatternByte(i)) {
            // Only the comparison stops here; the complements below are written either way, so the
            // parent can still check the other direction.
            result = 1;
            break;
        }
    }
    // Both ends are written, offsets 0 to 15 and 65,535 down to 65,520. A complement differs from
    // the pattern in every bit, so an unchanged byte cannot pass for a written one.
    for (std::size_t i = 0; i < 16; ++i) {
        pView[i] = static_cast<std::uint8_t>(~PatternByte(i));
        pView[kMappingSize - 1 - i] = static_cast<std::uint8_t>(~PatternByte(kMappingSize - 1 - i));
    }
    UnmapViewOfFile(pView);
    CloseHandle(hMapping);
    return result;
}

// args: event, mapping, mutex, ready-event names, and a quit-event name or "" to hold until killed.
// Creates all three objects fresh, leaves the event signalled and "held" at the mapping's start,
// then sets the ready event.
int HoldObjects(const std::vector<std::string>& args) {
    // Each creation's last error is saved at once, as the next creation overwrites it. All three
    // must be ERROR_SUCCESS: an object that existed already would spoil what the parent is to see.
    HANDLE hEvent = CreateNamedEvent(args.at(0));
    const DWORD dwEventError = GetLastError();
    HANDLE hMapping = CreateNamedMapping(args.at(1));
    const DWORD dwMappingError = GetLastError();
    HANDLE hMutex = CreateMutexW(nullptr, FALSE, Wide(args.at(2)).c_str());
    const DWORD dwMutexError = GetLastError();
    HANDLE hReady = OpenEventW(EVENT_MODIFY_STATE, FALSE, Wide(args.at(3)).c_str());
    // Without a quit name, the child waits on an event whose name it tells nobody, so only a kill
    // ends it.
    HANDLE hQuit = args.at(4).empty() ? CreateNamedEvent(UniqueName("never"))
                                      : OpenEventW(SYNCHRONIZE, FALSE, Wide(args.at(4)).c_str());
    if (hEvent == nullptr || hMapping == nullptr || hMutex == nullptr || hReady == nullptr ||
        hQuit == nullptr || dwEventError != ERROR_SUCCESS || dwMappingError != ERROR_SUCCESS ||
        dwMutexError != ERROR_SUCCESS) {
        return kChildCreateFailed;
    }
    auto* pView = static_cast<char*>(MapViewOfFile(hMapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (pView == nullptr || !SetEvent(hEvent)) {
        return kChildUseFailed;
    }
    // Five bytes: the four letters and the terminator, so that the parent can read them as a C
    // string.
    std::copy_n("held", 5, pView);
    // Set last, so that a parent that sees it finds the event signalled and the bytes in place.
    SetEvent(hReady);
    // The open handles keep the three names alive during this wait, and they are closed only after
    // it.
    const DWORD dwWait = WaitForSingleObject(hQuit, INFINITE);
    UnmapViewOfFile(pView);
    CloseHandle(hMutex);
    CloseHandle(hMapping);
    CloseHandle(hEvent);
    return dwWait == WAIT_OBJECT_0 ? 0 : kChildUseFailed;
}

// Exit codes of the mutex children: what their take of the mutex gave.
int TakeResultCode(DWORD dwWait) {
    // An abandoned mutex has a code of its own, so a test that expects 0 also proves that the
    // mutex was released properly and not left by a dead owner.
    return dwWait == WAIT_OBJECT_0    ? 0
           : dwWait == WAIT_TIMEOUT   ? 1
           : dwWait == WAIT_ABANDONED ? 2
                                      : kChildUseFailed;
}

// args: mutex name. Opens the mutex, tries once to own it (releasing it again when it did) and
// exits with TakeResultCode of the try.
int TryMutex(const std::vector<std::string>& args) {
    HANDLE hMutex = CreateMutexW(nullptr, FALSE, Wide(args.at(0)).c_str());
    if (hMutex == nullptr) {
        return kChildCreateFailed;
    }
    // A wait of 0 only tries: a mutex owned elsewhere gives WAIT_TIMEOUT at once and the child
    // does not hang.
    const DWORD dwWait = WaitForSingleObject(hMutex, 0);
    // WAIT_ABANDONED gives ownership just as WAIT_OBJECT_0 does, so both need the release; after a
    // timeout there is nothing to release.
    if ((dwWait == WAIT_OBJECT_0 || dwWait == WAIT_ABANDONED) && !ReleaseMutex(hMutex)) {
        return kChildUseFailed;
    }
    CloseHandle(hMutex);
    return TakeResultCode(dwWait);
}

// args: mutex name, ready-event name. Creates the mutex asking for initial ownership, which a mutex
// that exists does not give: exits 0 when its release fails with ERROR_NOT_OWNER.
int CreateOwnedOfExistingMutex(const std::vector<std::string>& args) {
    HANDLE hMutex = CreateMutexW(nullptr, TRUE, Wide(args.at(0)).c_str());
    const DWORD dwCreateError = GetLastError();
    if (hMutex == nullptr || dwCreateError != ERROR_ALREADY_EXISTS) {
        return kChildCreateFailed;
    }
    // Cleared so that the ERROR_NOT_OWNER read next can only come from the release.
    SetLastError(ERROR_SUCCESS);
    const bool bReleaseRefused = !ReleaseMutex(hMutex) && GetLastError() == ERROR_NOT_OWNER;
    CloseHandle(hMutex);
    return bReleaseRefused ? 0 : kChildUseFailed;
}

// args: mutex name, ready-event name. Owns the mutex, sets the ready event and waits to be killed.
int OwnMutexUntilKilled(const std::vector<std::string>& args) {
    HANDLE hMutex = CreateMutexW(nullptr, FALSE, Wide(args.at(0)).c_str());
    HANDLE hReady = OpenEventW(EVENT_MODIFY_STATE, FALSE, Wide(args.at(1)).c_str());
    // The mutex has to be free and not abandoned: any result but WAIT_OBJECT_0 ends the child
    // before it reports ready.
    if (hMutex == nullptr || hReady == nullptr || WaitForSingleObject(hMutex, 0) != WAIT_OBJECT_0) {
        return kChildCreateFailed;
    }
    SetEvent(hReady);
    // Nobody sets this event, so the wait lasts until the kill. The mutex is then still owned,
    // which is what makes it abandoned.
    HANDLE hNever = CreateNamedEvent(UniqueName("never"));
    WaitForSingleObject(hNever, INFINITE);
    return kChildUseFailed;
}

// Initialised before main runs. The definitions of one file are initialised in order, so this
// comes before g_pRuntimeDir below. The names in the table must match those the tests pass to
// StartChildMode, and each function reads its arguments by position.
const bool g_bChildModeChecked = RunRequestedChildMode({
    {"try-mutex", &TryMutex},
    {"create-owned-of-existing-mutex", &CreateOwnedOfExistingMutex},
    {"own-mutex-until-killed", &OwnMutexUntilKilled},
    {"second-create", &SecondCreateChild},
    {"wait-event", &WaitForEvent},
    {"set-event", &SetEventRepeatedly},
    {"check-mapping", &CheckMapping},
    {"hold-objects", &HoldObjects},
});

// Our layer keeps named objects under $XDG_RUNTIME_DIR: every test process gets a folder of its own
// so that runs never meet. Wine ignores the variable.
class PrivateRuntimeDir : public ::testing::Environment {
public:
    // GoogleTest calls this before the first test. The variable has to be in place before any
    // object is made or any child started, as parent and child must look for names in the same
    // folder.
    void SetUp() override {
        m_Path = MakeTempDir();
        SetEnvironmentVariableUtf8("XDG_RUNTIME_DIR", m_Path);
    }
    void TearDown() override { RemoveTree(m_Path); }

private:
    std::string m_Path;  // the folder, made in SetUp
};

// GoogleTest takes ownership of the environment and deletes it, hence the plain new with no delete
// here.
[[maybe_unused]] ::testing::Environment* const g_pRuntimeDir =
    ::testing::AddGlobalTestEnvironment(new PrivateRuntimeDir);

// Sets a fresh named event and waits (bounded) until the child has set it.
class ReadySignal {
public:
    // m_Name is declared first, so it is ready when the event is created from it. The event exists
    // before Name() can be handed to a child, which only opens it.
    ReadySignal() : m_Name(UniqueName("ready")), m_hEvent(CreateNamedEvent(m_Name)) {}
    // The destructor closes the handle, so a copy would close the same one twice.
    ReadySignal(const ReadySignal&) = delete;
    ReadySignal& operator=(const ReadySignal&) = delete;
    ~ReadySignal() { CloseAndClear(m_hEvent); }
    const std::string& Name() const { return m_Name; }
    // The wait takes the signal: a second call would need the child to set the event again.
    bool Wait() const { return WaitForSingleObject(m_hEvent, kChildTimeoutMs) == WAIT_OBJECT_0; }

private:
    std::string m_Name;  // the event's name, passed to the child
    HANDLE m_hEvent;     // held here so the child can open it
};

// ---- creating and opening ----

class SecondCreate : public ::testing::TestWithParam<const char*> {};

// The child exits with the last error of its own creation. ERROR_ALREADY_EXISTS therefore shows
// that it met our object, and ERROR_SUCCESS that it made a new one. The suite runs this for an
// event, a mutex and a mapping.
TEST_P(SecondCreate, ReportsAlreadyExistsAndAWorkingHandleWhileHeldAndMakesAFreshOneAfter) {
    const std::string kind = GetParam();
    const std::string name = UniqueName(kind);
    // Any code but ERROR_SUCCESS will do: the check below then shows that the creation itself
    // cleared it.
    SetLastError(ERROR_GEN_FAILURE);
    HANDLE h = kind == "event"   ? CreateNamedEvent(name)
               : kind == "mutex" ? CreateMutexW(nullptr, FALSE, Wide(name).c_str())
                                 : CreateNamedMapping(name);
    ASSERT_NE(h, nullptr) << GetLastError();
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "a new object clears the last error";
    std::uint8_t* pView = nullptr;
    if (kind == "mapping") {
        pView = static_cast<std::uint8_t*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        ASSERT_NE(pView, nullptr);
    }

    ChildProcess child = StartChildMode("second-create", {kind, name});
    // The child has ended once this returns, so its signal or its written byte is there to be
    // checked.
    EXPECT_EQ(child.Wait(kChildTimeoutMs), static_cast<int>(ERROR_ALREADY_EXISTS));
    if (kind == "event") {
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0) << "the child's SetEvent reached our event";
    } else if (kind == "mapping") {
        EXPECT_EQ(pView[1], 0xA5) << "the child's write reached our view";
        EXPECT_TRUE(UnmapViewOfFile(pView));
    }
    // The last handle has to go before the second child starts, or that child would find the name
    // still held.
    EXPECT_TRUE(CloseHandle(h));

    ChildProcess afterClose = StartChildMode("second-create", {kind, name});
    EXPECT_EQ(afterClose.Wait(kChildTimeoutMs), static_cast<int>(ERROR_SUCCESS))
        << "nobody holds the name any more, so the child creates it anew";
}

INSTANTIATE_TEST_SUITE_P(KernelObjectConformance, SecondCreate,
                         ::testing::Values("event", "mutex", "mapping"));

TEST(KernelObjectConformance, OpenEventFindsTheEventOnlyWhileSomeoneHoldsIt) {
    const std::string name = UniqueName("event");
    // The failing call has to set the code itself; the reset keeps one left by an earlier call
    // from passing the check.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, Wide(name).c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    HANDLE hCreated = CreateNamedEvent(name);
    ASSERT_NE(hCreated, nullptr);
    // EVENT_MODIFY_STATE is for the SetEvent through this handle; the wait goes through the
    // creator's handle.
    HANDLE hOpened = OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, Wide(name).c_str());
    ASSERT_NE(hOpened, nullptr);
    EXPECT_TRUE(SetEvent(hOpened));
    EXPECT_EQ(WaitForSingleObject(hCreated, 0), WAIT_OBJECT_0) << "both handles name one event";
    CloseAndClear(hCreated);
    CloseAndClear(hOpened);

    // Both handles are closed by now, so the same lookup that succeeded above has to fail again as
    // it did at the start.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, Wide(name).c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(KernelObjectConformance, EveryHandleOfAProcessHoldsTheNameWhicheverIsClosedFirst) {
    const std::string name = UniqueName("event");
    HANDLE hFirst = CreateNamedEvent(name);
    ASSERT_NE(hFirst, nullptr);
    // The second creation, in the same process, gives another handle to the same event. The two
    // values must differ, as closing one may not close the other.
    HANDLE hSecond = CreateNamedEvent(name);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    ASSERT_NE(hSecond, nullptr);
    EXPECT_NE(hSecond, hFirst);
    // SYNCHRONIZE is enough for the wait below, and a handle with so few rights still keeps the
    // name alive.
    HANDLE hOpened = OpenEventW(SYNCHRONIZE, FALSE, Wide(name).c_str());
    ASSERT_NE(hOpened, nullptr);
    CloseAndClear(hFirst);
    CloseAndClear(hSecond);

    // Only the opened handle holds the name now: another process still finds it and its signal
    // reaches that handle.
    ChildProcess setter = StartChildMode("set-event", {name, "1"});
    // A child that did not find the name would exit with kChildCreateFailed, so 0 proves both the
    // lookup and the set.
    EXPECT_EQ(setter.Wait(kChildTimeoutMs), 0);
    EXPECT_EQ(WaitForSingleObject(hOpened, 0), WAIT_OBJECT_0);
    CloseAndClear(hOpened);

    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, Wide(name).c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// Events, mutexes and mappings share one set of names. The name is found but its type does not
// fit, which gives ERROR_INVALID_HANDLE and not ERROR_FILE_NOT_FOUND. Creating is tried on the
// mutex's name, opening on the mapping's.
TEST(KernelObjectConformance, ANameHeldByOneTypeCannotBeUsedAsAnother) {
    const std::string mutexName = UniqueName("mutex");
    HANDLE hMutex = CreateMutexW(nullptr, FALSE, Wide(mutexName).c_str());
    ASSERT_NE(hMutex, nullptr);
    const std::string mappingName = UniqueName("mapping");
    HANDLE hMapping = CreateNamedMapping(mappingName);
    ASSERT_NE(hMapping, nullptr);

    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(CreateNamedEvent(mutexName), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, Wide(mappingName).c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    CloseAndClear(hMapping);
    CloseAndClear(hMutex);
}

// ---- events ----

TEST(KernelObjectConformance, OneSetEventReleasesExactlyOneOfTwoWaitingProcesses) {
    const std::string name = UniqueName("event");
    HANDLE hEvent = CreateNamedEvent(name);
    ASSERT_NE(hEvent, nullptr);
    // One ready event for each child: with a shared one, two sets close together could merge into
    // one signal and the second wait here would time out.
    ReadySignal ready1;
    ReadySignal ready2;
    ChildProcess waiters[2] = {StartChildMode("wait-event", {name, ready1.Name(), "20000"}),
                               StartChildMode("wait-event", {name, ready2.Name(), "20000"})};
    ASSERT_TRUE(ready1.Wait());
    ASSERT_TRUE(ready2.Wait());
    // Give both time to go to sleep in the wait; a waiter that is late finds the signal still there,
    // which must not change the outcome either.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    ASSERT_TRUE(SetEvent(hEvent));
    int released = -1;
    const Clock::time_point start = Clock::now();
    // Asks the two children in turn, 20 ms each, and keeps the first that has ended. The test on
    // `released` in the inner loop stops it from being overwritten by the other child.
    while (released < 0 && ElapsedMs(start) < kChildTimeoutMs) {
        for (int i = 0; i < 2 && released < 0; ++i) {
            if (waiters[i].Wait(20).has_value()) {
                released = i;
            }
        }
    }
    ASSERT_GE(released, 0) << "nobody was released";
    // A waiter that ran into its own 20 s timeout would also have ended the loop, but with exit
    // code 1; 0 shows that it got the signal.
    EXPECT_EQ(waiters[released].Wait(0), 0);
    ChildProcess& other = waiters[1 - released];
    // Half a second in which a wrongly released child would end; nothing returned means that it is
    // still running.
    EXPECT_EQ(other.Wait(500), std::nullopt) << "one signal released both waiters";

    // The second signal shows that the other child was really waiting on this event and had not
    // merely hung.
    ASSERT_TRUE(SetEvent(hEvent));
    EXPECT_EQ(other.Wait(kChildTimeoutMs), 0);
    EXPECT_EQ(WaitForSingleObject(hEvent, 0), WAIT_TIMEOUT) << "each release took its signal";
    CloseAndClear(hEvent);
}

struct SignalCase {
    const char* m_pszName;  // what the case shows
    BOOL m_bInitialState;   // bInitialState at creation
    int m_ChildSets;        // SetEvent calls by a second process
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of the struct's bytes.
void PrintTo(const SignalCase& signalCase, std::ostream* pOut) { *pOut << signalCase.m_pszName; }

class SettingASignalledEvent : public ::testing::TestWithParam<SignalCase> {};

// An event is a state and not a counter: however often it is set, the first wait takes the signal
// and the second finds nothing.
TEST_P(SettingASignalledEvent, LeavesExactlyOneSignal) {
    const std::string name = UniqueName("event");
    HANDLE hEvent = CreateNamedEvent(name, GetParam().m_bInitialState);
    ASSERT_NE(hEvent, nullptr);
    if (GetParam().m_ChildSets > 0) {
        ChildProcess child = StartChildMode("set-event", {name, std::to_string(GetParam().m_ChildSets)});
        // The child has to be done before the first wait here. Otherwise that wait could fall
        // between two sets and leave a signal for the second.
        ASSERT_EQ(child.Wait(kChildTimeoutMs), 0);
    }
    EXPECT_EQ(WaitForSingleObject(hEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(hEvent, 0), WAIT_TIMEOUT) << "the signal did not count twice";
    CloseAndClear(hEvent);
}

// The last argument names each test after its case; such names may hold only letters, digits and
// underscores, so m_pszName has to keep to them.
INSTANTIATE_TEST_SUITE_P(KernelObjectConformance, SettingASignalledEvent,
                         ::testing::Values(SignalCase{"SetTwice", FALSE, 2},
                                           SignalCase{"InitiallySetThenSet", TRUE, 1},
                                           SignalCase{"InitiallySet", TRUE, 0}),
                         [](const auto& testParam) { return std::string(testParam.param.m_pszName); });

class WaitTimeout : public ::testing::TestWithParam<DWORD> {};

TEST_P(WaitTimeout, EndsWithinItsBoundAndNeverEarly) {
    HANDLE hEvent = CreateNamedEvent(UniqueName("event"));
    ASSERT_NE(hEvent, nullptr);
    const DWORD dwTimeout = GetParam();
    const LagProbe lag;  // the machine's own delay over the wait
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(WaitForSingleObject(hEvent, dwTimeout), WAIT_TIMEOUT);
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    EXPECT_GE(elapsed.count(), static_cast<long long>(dwTimeout) * 1000) << "the wait ended early";
    // The wait's own granularity (Windows rounds a wait up to its timer's tick, 15.6 ms at most),
    // then what the machine added.
    constexpr long long kTimerTickUs = 15625;
    EXPECT_LT(elapsed.count(), static_cast<long long>(dwTimeout) * 1000 + kTimerTickUs +
                                   (lag.OwnWorkMs() + lag.LagMs()) * 1000)
        << "the wait overran its bound; the machine's delay " << lag.LagMs() << " ms";
    CloseAndClear(hEvent);
}

INSTANTIATE_TEST_SUITE_P(KernelObjectConformance, WaitTimeout, ::testing::Values(0u, 1u, 30u, 250u));

TEST(KernelObjectConformance, HandleRightsLimitWhatAnOpenedEventAllows) {
    const std::string name = UniqueName("event");
    HANDLE hEvent = CreateNamedEvent(name);
    ASSERT_NE(hEvent, nullptr);
    // Two handles to one event with one right each: the first may only wait, the second may only
    // set.
    HANDLE hWaitOnly = OpenEventW(SYNCHRONIZE, FALSE, Wide(name).c_str());
    HANDLE hSetOnly = OpenEventW(EVENT_MODIFY_STATE, FALSE, Wide(name).c_str());
    ASSERT_NE(hWaitOnly, nullptr);
    ASSERT_NE(hSetOnly, nullptr);

    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(SetEvent(hWaitOnly));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Needed here above all: the refused SetEvent just left the very code that is expected next,
    // so without the reset the check would pass on the old value.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(hSetOnly, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // After the refusals each handle does what its right allows, and the signal set through one
    // arrives at the other.
    EXPECT_TRUE(SetEvent(hSetOnly));
    EXPECT_EQ(WaitForSingleObject(hWaitOnly, 0), WAIT_OBJECT_0);

    CloseAndClear(hSetOnly);
    CloseAndClear(hWaitOnly);
    CloseAndClear(hEvent);
}

// ---- file mappings ----

TEST(KernelObjectConformance, TwoProcessesSeeTheSameMappingBytes) {
    const std::string name = UniqueName("mapping");
    HANDLE hMapping = CreateNamedMapping(name);
    ASSERT_NE(hMapping, nullptr);
    auto* pView = static_cast<std::uint8_t*>(MapViewOfFile(hMapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(pView, nullptr);
    // Each byte is checked for zero before the pattern goes in, so the loop proves that a new
    // mapping is zeroed and prepares it for the child in one pass.
    for (std::size_t i = 0; i < kMappingSize; ++i) {
        ASSERT_EQ(pView[i], 0) << "a new mapping is zero at " << i;
        pView[i] = PatternByte(i);
    }

    ChildProcess child = StartChildMode("check-mapping", {name});
    EXPECT_EQ(child.Wait(kChildTimeoutMs), 0) << "the child saw other bytes than we wrote";
    // The other direction: the child replaced these 32 bytes with their complements, and its exit
    // above means that the writes are complete.
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(pView[i], static_cast<std::uint8_t>(~PatternByte(i)));
        EXPECT_EQ(pView[kMappingSize - 1 - i], static_cast<std::uint8_t>(~PatternByte(kMappingSize - 1 - i)));
    }
    EXPECT_TRUE(UnmapViewOfFile(pView));
    CloseAndClear(hMapping);
}

TEST(KernelObjectConformance, AnExistingMappingKeepsItsSize) {
    const std::string name = UniqueName("mapping");
    HANDLE hSmall = CreateNamedMapping(name, 4096);
    ASSERT_NE(hSmall, nullptr);
    HANDLE hLarger = CreateNamedMapping(name, kMappingSize);
    // Saved at once, because the assertion that follows is not the place to rely on an unchanged
    // last error.
    const DWORD dwLargerError = GetLastError();
    ASSERT_NE(hLarger, nullptr);
    EXPECT_EQ(dwLargerError, ERROR_ALREADY_EXISTS);

    SetLastError(ERROR_SUCCESS);
    // Although 65,536 bytes were asked for at the second creation, the mapping still has its first
    // 4,096, so a view of the larger size is refused.
    EXPECT_EQ(MapViewOfFile(hLarger, FILE_MAP_ALL_ACCESS, 0, 0, kMappingSize), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // A size of 0 maps the whole mapping, which works through either handle since both mean the
    // same 4,096 bytes.
    auto* pSmallView = static_cast<std::uint8_t*>(MapViewOfFile(hSmall, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    auto* pLargerView = static_cast<std::uint8_t*>(MapViewOfFile(hLarger, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(pSmallView, nullptr);
    ASSERT_NE(pLargerView, nullptr);
    // The last byte of the small mapping, written through one view and read through the other.
    pSmallView[4095] = 0x3C;
    EXPECT_EQ(pLargerView[4095], 0x3C);

    EXPECT_TRUE(UnmapViewOfFile(pLargerView));
    EXPECT_TRUE(UnmapViewOfFile(pSmallView));
    CloseAndClear(hLarger);
    CloseAndClear(hSmall);
}

// Two lifetimes are told apart here: the name ends with the last handle, the memory with the last
// view. The child then gets a mapping of its own under the same name.
TEST(KernelObjectConformance, AMappedViewKeepsItsBytesButNotTheNameAfterTheLastHandleIsClosed) {
    const std::string name = UniqueName("mapping");
    HANDLE hMapping = CreateNamedMapping(name);
    ASSERT_NE(hMapping, nullptr);
    auto* pView = static_cast<std::uint8_t*>(MapViewOfFile(hMapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(pView, nullptr);
    pView[1] = 0x5A;
    CloseAndClear(hMapping);
    EXPECT_EQ(pView[1], 0x5A) << "the view still shows the mapping's bytes";

    ChildProcess child = StartChildMode("second-create", {"mapping", name});
    EXPECT_EQ(child.Wait(kChildTimeoutMs), static_cast<int>(ERROR_SUCCESS))
        << "the name went with the last handle";
    // The child wrote 0xA5 at this very offset of its mapping, so a value still at 0x5A shows that
    // the two share no memory.
    EXPECT_EQ(pView[1], 0x5A) << "the child's new mapping is not ours";
    EXPECT_TRUE(UnmapViewOfFile(pView));
}

// With no file to take a size from, a mapping of 0 bytes cannot be made.
TEST(KernelObjectConformance, AMappingNeedsASize) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(CreateNamedMapping(UniqueName("mapping"), 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// ---- lifetime across processes ----

TEST(KernelObjectConformance, ObjectsKeepTheirStateWhileHeldAndStartFreshOnceAllHoldersClosed) {
    const std::string eventName = UniqueName("event");
    const std::string mappingName = UniqueName("mapping");
    const std::string mutexName = UniqueName("mutex");
    const std::string quitName = UniqueName("quit");
    HANDLE hQuit = CreateNamedEvent(quitName);
    ASSERT_NE(hQuit, nullptr);
    ReadySignal ready;
    ChildProcess holder =
        StartChildMode("hold-objects", {eventName, mappingName, mutexName, ready.Name(), quitName});
    // From here on the holder has set its event and written its bytes, so the creations below must
    // meet existing objects.
    ASSERT_TRUE(ready.Wait());

    HANDLE hEvent = CreateNamedEvent(eventName);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    HANDLE hMapping = CreateNamedMapping(mappingName);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    ASSERT_NE(hEvent, nullptr);
    ASSERT_NE(hMapping, nullptr);
    // This process asked for a non-signalled event, but the initial state counts only for a new
    // one. The wait also takes the signal, which is why the event is set again further down.
    EXPECT_EQ(WaitForSingleObject(hEvent, 0), WAIT_OBJECT_0) << "opening kept the holder's signal";
    auto* pView = static_cast<const char*>(MapViewOfFile(hMapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(pView, nullptr);
    EXPECT_STREQ(pView, "held") << "opening kept the holder's bytes";
    // Leave state behind that a fresh object must not show.
    EXPECT_TRUE(SetEvent(hEvent));
    EXPECT_TRUE(UnmapViewOfFile(pView));
    // Our own handles go first and the holder is told to quit after that. Its exit, waited for
    // below, then leaves no holder of either name.
    CloseAndClear(hMapping);
    CloseAndClear(hEvent);
    EXPECT_TRUE(SetEvent(hQuit));
    EXPECT_EQ(holder.Wait(kChildTimeoutMs), 0);

    // The same names once more. The event was left signalled and the mapping held text, so
    // anything carried over from the old objects would show.
    hEvent = CreateNamedEvent(eventName);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    hMapping = CreateNamedMapping(mappingName);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    ASSERT_NE(hEvent, nullptr);
    ASSERT_NE(hMapping, nullptr);
    EXPECT_EQ(WaitForSingleObject(hEvent, 0), WAIT_TIMEOUT) << "a fresh event starts non-signalled";
    pView = static_cast<const char*>(MapViewOfFile(hMapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(pView, nullptr);
    // Compares all five bytes that "held" and its terminator took; a C string comparison would
    // stop at the first zero.
    EXPECT_EQ(std::string(pView, 5), std::string(5, '\0')) << "a fresh mapping starts zeroed";
    EXPECT_TRUE(UnmapViewOfFile(pView));
    CloseAndClear(hMapping);
    CloseAndClear(hEvent);
    CloseAndClear(hQuit);
}

TEST(KernelObjectConformance, AKilledHolderLeavesNoStaleName) {
    const std::string eventName = UniqueName("event");
    const std::string mappingName = UniqueName("mapping");
    const std::string mutexName = UniqueName("mutex");
    ReadySignal ready;
    // The empty last argument makes the holder wait until it is killed, so it never reaches its
    // own closing of handles.
    ChildProcess holder =
        StartChildMode("hold-objects", {eventName, mappingName, mutexName, ready.Name(), ""});
    ASSERT_TRUE(ready.Wait());
    HANDLE hProbe = OpenEventW(SYNCHRONIZE, FALSE, Wide(eventName).c_str());
    EXPECT_NE(hProbe, nullptr) << "the holder holds the event";
    // Closed before the kill, as this handle would itself keep the event's name alive and the
    // lookup below would succeed.
    CloseAndClear(hProbe);

    holder.Kill();
    // Waits for the process to be gone: until then its handles may still hold the names.
    EXPECT_EQ(holder.Wait(kChildTimeoutMs), ChildProcess::kKilledExitCode);

    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, Wide(eventName).c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // For the mutex and the mapping the proof is that creating them reports a new object; the
    // event was proved by a lookup that fails.
    HANDLE hMutex = CreateMutexW(nullptr, FALSE, Wide(mutexName).c_str());
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE hMapping = CreateNamedMapping(mappingName);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    ASSERT_NE(hMapping, nullptr);
    auto* pView = static_cast<const char*>(MapViewOfFile(hMapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(pView, nullptr);
    EXPECT_EQ(pView[0], '\0');
    EXPECT_TRUE(UnmapViewOfFile(pView));
    CloseAndClear(hMapping);
    CloseAndClear(hMutex);
}

// ---- mutex ownership ----

TEST(KernelObjectConformance, TheCreatorAsksForOwnershipAndHoldsItUntilItReleasesIt) {
    const std::string name = UniqueName("mutex");
    // TRUE makes the calling thread the owner, as the mutex is new. That counts as the first take
    // and needs a release of its own.
    HANDLE hMutex = CreateMutexW(nullptr, TRUE, Wide(name).c_str());
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    ASSERT_NE(hMutex, nullptr);
    EXPECT_EQ(StartChildMode("try-mutex", {name}).Wait(kChildTimeoutMs), 1)
        << "owned: another cannot take it";
    ReadySignal unused;
    EXPECT_EQ(StartChildMode("create-owned-of-existing-mutex", {name, unused.Name()}).Wait(kChildTimeoutMs),
              0)
        << "asking for ownership of a mutex that exists gives none";

    // Taken again by its owner, it needs one release per take.
    EXPECT_EQ(WaitForSingleObject(hMutex, 0), WAIT_OBJECT_0);
    // The creation and the wait make two takes. This release leaves one, so the child's try still
    // times out with 1; the next leaves none and the try gives 0.
    EXPECT_TRUE(ReleaseMutex(hMutex));
    EXPECT_EQ(StartChildMode("try-mutex", {name}).Wait(kChildTimeoutMs), 1) << "one take is still held";
    EXPECT_TRUE(ReleaseMutex(hMutex));
    EXPECT_EQ(StartChildMode("try-mutex", {name}).Wait(kChildTimeoutMs), 0) << "released: free to take";
    SetLastError(ERROR_SUCCESS);
    // Nobody owns the mutex now, the child having released its own take, so one release too many
    // is refused.
    EXPECT_FALSE(ReleaseMutex(hMutex));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    CloseAndClear(hMutex);
}

TEST(KernelObjectConformance, AnOwnerThatDiesAbandonsTheMutexToTheNextTake) {
    const std::string name = UniqueName("mutex");
    // This handle keeps the mutex in being when its owner dies. Without it the object would go
    // with the child, and the next creation would find a fresh mutex instead of an abandoned one.
    HANDLE hMutex = CreateMutexW(nullptr, FALSE, Wide(name).c_str());
    ASSERT_NE(hMutex, nullptr);
    ReadySignal ready;
    ChildProcess owner = StartChildMode("own-mutex-until-killed", {name, ready.Name()});
    ASSERT_TRUE(ready.Wait());
    EXPECT_EQ(WaitForSingleObject(hMutex, 0), WAIT_TIMEOUT) << "the child owns it";
    owner.Kill();
    EXPECT_EQ(owner.Wait(kChildTimeoutMs), ChildProcess::kKilledExitCode);

    // The result reports the dead owner, but the take has succeeded: the child's try below times
    // out and the mutex has to be released here.
    EXPECT_EQ(WaitForSingleObject(hMutex, 0), WAIT_ABANDONED) << "and takes ownership";
    EXPECT_EQ(StartChildMode("try-mutex", {name}).Wait(kChildTimeoutMs), 1);
    EXPECT_TRUE(ReleaseMutex(hMutex));
    // Exit code 0 and not 2, so the next owner no longer hears of the abandonment.
    EXPECT_EQ(StartChildMode("try-mutex", {name}).Wait(kChildTimeoutMs), 0)
        << "a release ends the abandonment";
    CloseAndClear(hMutex);
}

// ---- the size of a view ----

TEST(KernelObjectConformance, AViewReportsTheBytesOfItsMappingFromTheAddressOn) {
    // VirtualQuery counts in pages, here of 4,096 bytes. Offset 5,000 lies in the second page, so
    // the region runs from 4,096 to the end: 65,536 less 4,096 is 61,440. A mapping of 100 bytes
    // still takes one whole page.
    const struct {
        DWORD m_dwMappingSize;  // the mapping's size at creation
        SIZE_T m_Offset;        // where in the view VirtualQuery is asked
        SIZE_T m_Expected;      // RegionSize: whole pages from the address's page to the view's end
    } cases[] = {{kMappingSize, 0, kMappingSize},
                 {kMappingSize, 5000, kMappingSize - 4096},
                 {4096, 0, 4096},
                 {100, 0, 4096}};
    for (const auto& c : cases) {
        HANDLE hMapping = CreateNamedMapping(UniqueName("mapping"), c.m_dwMappingSize);
        ASSERT_NE(hMapping, nullptr);
        auto* pView = static_cast<std::uint8_t*>(MapViewOfFile(hMapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        ASSERT_NE(pView, nullptr);
        MEMORY_BASIC_INFORMATION info{};
        // The return value is the number of bytes written to `info`, so comparing it with the
        // struct's size checks that the call succeeded.
        EXPECT_EQ(VirtualQuery(pView + c.m_Offset, &info, sizeof info), sizeof info);
        EXPECT_EQ(info.RegionSize, c.m_Expected) << c.m_dwMappingSize << " bytes, at " << c.m_Offset;
        // The start of the view, even when the address asked about lies further in.
        EXPECT_EQ(info.AllocationBase, pView);
        EXPECT_TRUE(UnmapViewOfFile(pView));
        CloseAndClear(hMapping);
    }
}

// ---- threads ----

struct ThreadWork {
    HANDLE m_hGo = nullptr;                                // the thread waits for this before it ends
    bool m_bEndThread = false;                             // end by _endthreadex instead of returning
    // Atomic because the new thread writes them and the test's thread reads them. Both start with
    // values that the checks would refuse, so a thread that stored nothing is noticed.
    std::atomic<DWORD> m_dwThreadId{0};                    // the thread's own GetCurrentThreadId
    std::atomic<DWORD> m_dwFirstError{ERROR_GEN_FAILURE};  // the thread's last error before any call
};

unsigned __stdcall ThreadMain(void* pArg) {
    auto* pWork = static_cast<ThreadWork*>(pArg);
    // Has to be the first call in the thread, before anything else can change its last error.
    pWork->m_dwFirstError = GetLastError();
    pWork->m_dwThreadId = GetCurrentThreadId();
    // A code that the test's thread does not expect: if the last error were shared between
    // threads, it would turn up there.
    SetLastError(ERROR_INVALID_NAME);
    WaitForSingleObject(pWork->m_hGo, INFINITE);
    if (pWork->m_bEndThread) {
        // Does not return, so in this case the return below is not reached.
        _endthreadex(0);
    }
    return 0;
}

class ThreadHandle : public ::testing::TestWithParam<bool> {};

TEST_P(ThreadHandle, TimesOutWhileTheThreadRunsAndIsSignalledOnceItEnds) {
    // Lives on the test's stack while the thread holds a pointer to it, so the thread has to end
    // before this function does.
    ThreadWork work;
    work.m_hGo = CreateNamedEvent(UniqueName("go"));
    ASSERT_NE(work.m_hGo, nullptr);
    work.m_bEndThread = GetParam();
    // Set before the thread starts and used twice: the new thread must not inherit it, and it must
    // still be here after the thread has set its own.
    SetLastError(ERROR_ACCESS_DENIED);
    unsigned threadId = 0;
    const std::uintptr_t thread = _beginthreadex(nullptr, 0, &ThreadMain, &work, 0, &threadId);
    ASSERT_NE(thread, 0u);
    // _beginthreadex gives the handle as an integer and leaves the closing to the caller.
    HANDLE hThread = reinterpret_cast<HANDLE>(thread);

    const Clock::time_point start = Clock::now();
    // The thread cannot end before the go event is set, so this wait has to run its full 100 ms.
    EXPECT_EQ(WaitForSingleObject(hThread, 100), WAIT_TIMEOUT);
    EXPECT_GE(ElapsedMs(start), 100);
    EXPECT_TRUE(SetEvent(work.m_hGo));
    EXPECT_EQ(WaitForSingleObject(hThread, kChildTimeoutMs), WAIT_OBJECT_0);
    // Unlike the auto-reset events above, a thread's handle does not lose its signal to a wait.
    EXPECT_EQ(WaitForSingleObject(hThread, 0), WAIT_OBJECT_0) << "an ended thread stays signalled";

    EXPECT_EQ(threadId, work.m_dwThreadId.load());
    EXPECT_NE(threadId, GetCurrentThreadId());
    EXPECT_EQ(work.m_dwFirstError.load(), ERROR_SUCCESS) << "a new thread starts with last error 0";
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << "the thread's SetLastError changed ours";
    EXPECT_TRUE(CloseHandle(hThread));
    CloseAndClear(work.m_hGo);
}

INSTANTIATE_TEST_SUITE_P(KernelObjectConformance, ThreadHandle, ::testing::Values(false, true),
                         [](const auto& testParam) {
                             return std::string(testParam.param ? "EndThreadEx" : "Return");
                         });

struct DetachedWork {
    HANDLE m_hGo = nullptr;    // the thread waits for this
    HANDLE m_hDone = nullptr;  // set by the thread as its last act
};

unsigned __stdcall DetachedMain(void* pArg) {
    auto* pWork = static_cast<DetachedWork*>(pArg);
    WaitForSingleObject(pWork->m_hGo, INFINITE);
    // The thread's handle is closed by then, so this event is the only way for the test to learn
    // that the thread got here.
    SetEvent(pWork->m_hDone);
    return 0;
}

TEST(KernelObjectConformance, ClosingARunningThreadsHandleLetsItRunToItsEnd) {
    DetachedWork work;
    work.m_hGo = CreateNamedEvent(UniqueName("go"));
    work.m_hDone = CreateNamedEvent(UniqueName("done"));
    ASSERT_NE(work.m_hGo, nullptr);
    ASSERT_NE(work.m_hDone, nullptr);
    const std::uintptr_t thread = _beginthreadex(nullptr, 0, &DetachedMain, &work, 0, nullptr);
    ASSERT_NE(thread, 0u);
    // Closed before the go event is set, so the thread is certainly still running at this point.
    // Closing gives up the handle only and does not stop the thread.
    EXPECT_TRUE(CloseHandle(reinterpret_cast<HANDLE>(thread)));
    EXPECT_TRUE(SetEvent(work.m_hGo));
    EXPECT_EQ(WaitForSingleObject(work.m_hDone, kChildTimeoutMs), WAIT_OBJECT_0);
    CloseAndClear(work.m_hDone);
    CloseAndClear(work.m_hGo);
}

// ---- other processes, by their id ----

// FILETIME counts 100 ns from 1601-01-01; this many of them had passed at 1970-01-01.
constexpr std::uint64_t kFileTimeAt1970 = 116444736000000000ull;
// A backend gives a creation time cut down to its unit: Windows to a tick of its clock interrupt
// (15.6 ms at most), Linux to a clock tick (10 ms).
constexpr long long kCreationUnitMs = 20;
// No process can have this id: above Linux's largest (2^22), and not a multiple of 4 as Windows' are.
constexpr DWORD kNoProcessId = 0x1FFFFFFF;

long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

long long MsSince1970(const FILETIME& time) {
    const std::uint64_t units = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return static_cast<long long>((units - kFileTimeAt1970) / 10'000);
}

// What the program asks of the process behind an id: whether it has ended, and when it was created,
// which lies between the clock before it was started and the clock once it runs.
TEST(KernelObjectConformance, AProcessOpenedByItsIdTellsWhenItWasCreatedAndWhenItHasEnded) {
    const std::string eventName = UniqueName("event");
    HANDLE hEvent = CreateNamedEvent(eventName);
    ASSERT_NE(hEvent, nullptr);
    ReadySignal ready;
    const long long before = NowMs();
    ChildProcess child =
        StartChildMode("wait-event", {eventName, ready.Name(), std::to_string(kChildTimeoutMs)});
    ASSERT_TRUE(ready.Wait());
    HANDLE hProcess =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(child.Pid()));
    ASSERT_NE(hProcess, nullptr);
    EXPECT_EQ(WaitForSingleObject(hProcess, 0), WAIT_TIMEOUT);
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    ASSERT_TRUE(GetProcessTimes(hProcess, &created, &exited, &kernel, &user));
    const long long after = NowMs();
    EXPECT_GE(MsSince1970(created), before - kCreationUnitMs);
    EXPECT_LE(MsSince1970(created), after);

    child.Kill();
    EXPECT_EQ(child.Wait(kChildTimeoutMs), ChildProcess::kKilledExitCode);
    EXPECT_EQ(WaitForSingleObject(hProcess, 0), WAIT_OBJECT_0) << "the handle follows its process to its end";
    CloseAndClear(hProcess);
    CloseAndClear(hEvent);
}

// A handle does what its rights allow: the creation time needs a right to query, the look whether
// it has ended SYNCHRONIZE; and an id that names no process opens nothing.
TEST(KernelObjectConformance, AProcessHandleAllowsWhatItsRightsAllowAndAnIdOfNoProcessOpensNothing) {
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    HANDLE hSynchronize = OpenProcess(SYNCHRONIZE, FALSE, GetCurrentProcessId());
    ASSERT_NE(hSynchronize, nullptr);
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(GetProcessTimes(hSynchronize, &created, &exited, &kernel, &user));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(WaitForSingleObject(hSynchronize, 0), WAIT_TIMEOUT);
    CloseAndClear(hSynchronize);

    HANDLE hQuery = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, GetCurrentProcessId());
    ASSERT_NE(hQuery, nullptr);
    EXPECT_TRUE(GetProcessTimes(hQuery, &created, &exited, &kernel, &user));
    EXPECT_LE(MsSince1970(created), NowMs());
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(hQuery, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseAndClear(hQuery);

    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, kNoProcessId), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// ---- what is not a handle ----

TEST(KernelObjectConformance, CallsOnWhatIsNoHandleFailWithTheirErrorCodes) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(CloseHandle(nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(SetEvent(nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    FILETIME times[4] = {};
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(GetProcessTimes(nullptr, &times[0], &times[1], &times[2], &times[3]));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(MapViewOfFile(nullptr, FILE_MAP_ALL_ACCESS, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    int notAView = 0;
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(UnmapViewOfFile(&notAView));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
}

}  // namespace
