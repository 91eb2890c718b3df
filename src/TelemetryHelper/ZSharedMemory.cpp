#include "ZSharedMemory.h"

#include <cstring>
#include <exception>
#include <stdexcept>

#include "EmitDiagnostic.h"
#include "TextEncoding.h"
#include "Timings.h"

UniqueMappedView<char16_t> g_pBuffer;
UniqueHandle g_hSharedMemory;
UniqueHandle g_hWriteEvent;
UniqueHandle g_hReadEvent;

namespace {

bool g_bReadEventCreatedHere = false;  // the open read event was new at set-up; main thread only

constexpr wchar_t kSourceFile[] = L"src\\TelemetryHelper\\ZSharedMemory";
constexpr wchar_t kMappingName[] = L"Zrv.Org.Telem.ZSMem.Impl";
constexpr wchar_t kWriteEventName[] = L"Zrv.Org.Telem.ZSMem.WriteEvent";
constexpr wchar_t kReadEventName[] = L"Zrv.Org.Telem.ZSMem.ReadEvent";

// The display text of an error code; the thread's last error stays as it was.
CZString ErrorText(DWORD dwErr) {
    const Diagnostics::LastErrorKeeper keeper;
    return ZorvelUtilities::FormatLastErrorDisplayString(dwErr, true);
}

// Creates or opens one auto-reset event, non-signalled when new, into `event`. `dwErr` receives the
// last error of the call, which tells whether the event existed before.
void CreateChannelEvent(UniqueHandle& event, const wchar_t* name, DWORD& dwErr) {
    HANDLE hEvent = CreateEventW(nullptr, FALSE, FALSE, name);
    dwErr = GetLastError();
    event.Reset(hEvent);
}

// Bytes of the view at pView, from its start to the end of its mapping; 0 when unknown.
SIZE_T ViewBytes(const void* pView) {
    MEMORY_BASIC_INFORMATION info{};
    return VirtualQuery(pView, &info, sizeof info) == sizeof info ? info.RegionSize : 0;
}

}  // namespace

ZSharedMemory* ZSharedMemory::Initialize(bool isSlave) {
    try {
        return new ZSharedMemory(isSlave);
    } catch (const std::exception& error) {
        // Saved before the clean-up so that the report names the error of the failing step.
        const DWORD dwErr = GetLastError();
        ReleaseChannel();
        ZDBG(L"ZSharedMemory::Initialize", kSourceFile,
             "++++ZorvelException at ZSharedMemory::Initialize : %s %s",
             ZorvelUtilities::FromUtf8(error.what()), ErrorText(dwErr));
        return nullptr;
    }
}

ZSharedMemory::ZSharedMemory(bool isSlave) {
    if (EventInitialize(isSlave) && SharedMemInitialize()) {
        return;
    }
    // The message keeps the failing step's error for Initialize's report.
    ZDBG(L"ZSharedMemory::ZSharedMemory", kSourceFile,
         "++++ZorvelException at ZSharedMemory::ZSharedMemory : %s", ErrorText(GetLastError()));
    throw std::runtime_error("Init failed!!! ZSharedMemory object can't be created ");
}

ZSharedMemory::~ZSharedMemory() { ReleaseChannel(); }

bool ZSharedMemory::EventInitialize(bool isSlave) {
    constexpr wchar_t kMethod[] = L"ZSharedMemory::EventInitialize";
    DWORD dwErr = 0;
    CreateChannelEvent(g_hWriteEvent, kWriteEventName, dwErr);
    if (g_hWriteEvent == nullptr) {
        ZDBG(kMethod, kSourceFile,
             "++++ZorvelException at ZSharedMemory::EventInitialize g_hWriteEvent NULL: %s",
             ErrorText(dwErr));
        return false;
    }
    // A writer needs a reader that holds the events already; the one it just created is closed
    // again by Initialize's clean-up.
    if (isSlave && dwErr != ERROR_ALREADY_EXISTS) {
        ZDBG(kMethod, kSourceFile,
             "++++ZorvelException at ZSharedMemory::EventInitialize g_hWriteEvent Slave event NOT exists: %s",
             ErrorText(dwErr));
        return false;
    }
    CreateChannelEvent(g_hReadEvent, kReadEventName, dwErr);
    if (g_hReadEvent == nullptr) {
        ZDBG(kMethod, kSourceFile,
             "++++ZorvelException at ZSharedMemory::EventInitialize g_hReadEvent NULL: %s", ErrorText(dwErr));
        return false;
    }
    g_bReadEventCreatedHere = dwErr != ERROR_ALREADY_EXISTS;
    if (isSlave && dwErr != ERROR_ALREADY_EXISTS) {
        ZDBG(kMethod, kSourceFile,
             "++++ZorvelException at ZSharedMemory::EventInitialize g_hReadEvent Slave event NOT exists: %s",
             ErrorText(dwErr));
        return false;
    }
    return true;
}

bool ZSharedMemory::SharedMemInitialize() {
    constexpr wchar_t kMethod[] = L"ZSharedMemory::SharedMemInitialize";
    HANDLE hMapping =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBufferBytes, kMappingName);
    DWORD dwErr = GetLastError();
    // INVALID_HANDLE_VALUE is no handle to close.
    g_hSharedMemory.Reset(hMapping == INVALID_HANDLE_VALUE ? nullptr : hMapping);
    if (g_hSharedMemory == nullptr) {
        ZDBG(kMethod, kSourceFile,
             "++++ZorvelException at ZSharedMemory::SharedMemInitialize g_hSharedMemory NULL: %s",
             ErrorText(dwErr));
        return false;
    }
    void* pView = MapViewOfFile(g_hSharedMemory, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    dwErr = GetLastError();
    g_pBuffer.Reset(pView);
    if (g_pBuffer == nullptr) {
        ZDBG(kMethod, kSourceFile,
             "++++ZorvelException at ZSharedMemory::SharedMemInitialize g_pBuffer NULL: %s",
             ErrorText(dwErr));
        return false;
    }
    // A mapping of this name that someone made smaller (another program, another version) opens
    // with its own size: writing a whole message into it would run past the view.
    const SIZE_T viewBytes = ViewBytes(g_pBuffer);
    if (viewBytes < kBufferBytes) {
        SetLastError(ERROR_INVALID_DATA);
        ZDBG(kMethod, kSourceFile,
             "++++ZorvelException at ZSharedMemory::SharedMemInitialize g_pBuffer view of %u bytes is "
             "smaller than the channel's %u: %s",
             static_cast<unsigned>(viewBytes), static_cast<unsigned>(kBufferBytes),
             ErrorText(ERROR_INVALID_DATA));
        return false;
    }
    return true;
}

void ZSharedMemory::ReleaseChannel() {
    // The read event goes last: whoever holds the mapping holds the read event too, so a read event
    // made anew means a mapping made anew, with no message left in it.
    g_pBuffer.Reset();
    g_hSharedMemory.Reset();
    g_hWriteEvent.Reset();
    g_hReadEvent.Reset();
    g_bReadEventCreatedHere = false;
}

bool ZSharedMemory::ReadEventCreatedHere() { return g_bReadEventCreatedHere; }

bool ZSharedMemory::IsReadEventHandleValid() {
    HANDLE hReadEvent = OpenEventW(SYNCHRONIZE, FALSE, kReadEventName);
    const DWORD dwErr = GetLastError();
    if (hReadEvent != nullptr) {
        CloseHandle(hReadEvent);
        return true;
    }
    ZDBG(L"ZSharedMemory::IsReadEventHandleValid", kSourceFile,
         "++++ZorvelException at ZSharedMemory::IsReadEventHandleValid  rEvnt NULL: %s", ErrorText(dwErr));
    return false;
}

bool ZSharedMemory::Write(std::wstring message) {
    constexpr wchar_t kMethod[] = L"ZSharedMemory::Write";
    const std::u16string units = ZorvelUtilities::ToUtf16(message);
    // Refused before the read event is taken: a writer that took the turn and wrote nothing would
    // leave the channel without a free-buffer signal for good.
    if (units.size() > kMaxMessageUnits) {
        ZDBG(
            kMethod, kSourceFile,
            "ZSharedMemory::Write() message of %u code units exceeds the %u that fit the buffer, not written",
            units.size(), kMaxMessageUnits);
        return false;
    }
    if (!IsReadEventHandleValid()) {
        ZDBG(kMethod, kSourceFile,
             "++++ZorvelException at ZSharedMemory::Write  IsReadEventHandleValid() is not Valid");
        return false;
    }
    const DWORD dwWait = WaitForSingleObject(g_hReadEvent, g_dwChannelWriteWaitMs);
    if (dwWait != WAIT_OBJECT_0) {
        ZDBG(kMethod, kSourceFile, "ZSharedMemory::Write() didn't receive write event in 30 sec wait...");
        return false;
    }
    std::memcpy(g_pBuffer, units.data(), units.size() * sizeof(char16_t));
    g_pBuffer[units.size()] = u'\0';
    SetEvent(g_hWriteEvent);
    ZDBG(kMethod, kSourceFile, "ZSharedMemory::Write() Writing Complete...");
    return true;
}

bool ZSharedMemory::Read(std::wstring& message, const Keeper& keep) {
    constexpr wchar_t kMethod[] = L"ZSharedMemory::Read";
    const DWORD dwWait = WaitForSingleObject(g_hWriteEvent, g_dwChannelReadWaitMs);
    if (dwWait != WAIT_OBJECT_0) {
        ZDBG(kMethod, kSourceFile, "ZSharedMemory::Read Doesn't receive any event in 30 sec, hence exiting");
        return false;
    }
    TakeMessageOut(message, keep);
    SetEvent(g_hReadEvent);
    ZDBG(kMethod, kSourceFile, "ZSharedMemory::Read() Reading Complete...");
    return true;
}

bool ZSharedMemory::TakeLeftMessage(std::wstring& message, const Keeper& keep) {
    if (WaitForSingleObject(g_hWriteEvent, 0) != WAIT_OBJECT_0) {
        return false;
    }
    TakeMessageOut(message, keep);
    return true;
}

bool ZSharedMemory::TakeUnreadMessage(std::wstring& message, const Keeper& keep) {
    if (g_pBuffer[0] == u'\0') {
        return false;
    }
    TakeMessageOut(message, keep);
    return true;
}

void ZSharedMemory::TakeMessageOut(std::wstring& message, const Keeper& keep) {
    // Our writers always terminate the text. A buffer that another program filled without a
    // terminator yields the whole buffer as the message: the scan never passes its end.
    std::size_t length = 0;
    while (length < kBufferUnits && g_pBuffer[length] != u'\0') {
        ++length;
    }
    message = ZorvelUtilities::FromUtf16(std::u16string_view(g_pBuffer, length));
    // Kept before the buffer is emptied: a kill in between leaves the message where the next reader
    // finds it, rather than nowhere.
    if (keep) {
        keep(message);
    }
    g_pBuffer[0] = u'\0';
    if (length == kBufferUnits) {
        ZDBG(L"ZSharedMemory::Read", kSourceFile,
             "ZSharedMemory::Read() found no terminator; the whole buffer was taken as the message");
    }
}
