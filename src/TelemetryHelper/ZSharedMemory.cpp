#include "ZSharedMemory.h"

#include <cstring>
#include <exception>
#include <stdexcept>

#include "EmitDiagnostic.h"
#include "TextEncoding.h"
#include "Timings.h"

char16_t* g_pBuffer = nullptr;
HANDLE g_hSharedMemory = nullptr;
HANDLE g_hWriteEvent = nullptr;
HANDLE g_hReadEvent = nullptr;

namespace {
bool g_bReadEventCreatedHere = false;  // the open read event was new at set-up; main thread only
}  // namespace

namespace {

constexpr wchar_t kSourceFile[] = L"src\\TelemetryHelper\\ZSharedMemory";
constexpr wchar_t kMappingName[] = L"Zrv.Org.Telem.ZSMem.Impl";
constexpr wchar_t kWriteEventName[] = L"Zrv.Org.Telem.ZSMem.WriteEvent";
constexpr wchar_t kReadEventName[] = L"Zrv.Org.Telem.ZSMem.ReadEvent";

CZString ErrorText(DWORD dwErr) { return ZorvelUtilities::FormatLastErrorDisplayString(dwErr, true); }

// Creates or opens one auto-reset event, non-signalled when new. `dwErr` receives the last error of
// the call, which tells whether the event existed before.
HANDLE CreateChannelEvent(const wchar_t* name, DWORD& dwErr) {
    HANDLE hEvent = CreateEventW(nullptr, FALSE, FALSE, name);
    dwErr = GetLastError();
    return hEvent;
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
    const DWORD dwErr = GetLastError();
    ZDBG(L"ZSharedMemory::ZSharedMemory", kSourceFile,
         "++++ZorvelException at ZSharedMemory::ZSharedMemory : %s", ErrorText(dwErr));
    // The failing step's error must survive the throw for Initialize's report.
    SetLastError(dwErr);
    throw std::runtime_error("Init failed!!! ZSharedMemory object can't be created ");
}

ZSharedMemory::~ZSharedMemory() { ReleaseChannel(); }

bool ZSharedMemory::EventInitialize(bool isSlave) {
    constexpr wchar_t kMethod[] = L"ZSharedMemory::EventInitialize";
    DWORD dwErr = 0;
    g_hWriteEvent = CreateChannelEvent(kWriteEventName, dwErr);
    if (g_hWriteEvent == nullptr) {
        ZDBG(kMethod, kSourceFile,
             "++++ZorvelException at ZSharedMemory::EventInitialize g_hWriteEvent NULL: %s",
             ErrorText(dwErr));
        SetLastError(dwErr);
        return false;
    }
    // A writer needs a reader that holds the events already; the one it just created is closed
    // again by Initialize's clean-up.
    if (isSlave && dwErr != ERROR_ALREADY_EXISTS) {
        ZDBG(kMethod, kSourceFile,
             "++++ZorvelException at ZSharedMemory::EventInitialize g_hWriteEvent Slave event NOT exists: %s",
             ErrorText(dwErr));
        SetLastError(dwErr);
        return false;
    }
    g_hReadEvent = CreateChannelEvent(kReadEventName, dwErr);
    if (g_hReadEvent == nullptr) {
        ZDBG(kMethod, kSourceFile,
             "++++ZorvelException at ZSharedMemory::EventInitialize g_hReadEvent NULL: %s", ErrorText(dwErr));
        SetLastError(dwErr);
        return false;
    }
    g_bReadEventCreatedHere = dwErr != ERROR_ALREADY_EXISTS;
    if (isSlave && dwErr != ERROR_ALREADY_EXISTS) {
        ZDBG(kMethod, kSourceFile,
             "++++ZorvelException at ZSharedMemory::EventInitialize g_hReadEvent Slave event NOT exists: %s",
             ErrorText(dwErr));
        SetLastError(dwErr);
        return false;
    }
    return true;
}

bool ZSharedMemory::SharedMemInitialize() {
    constexpr wchar_t kMethod[] = L"ZSharedMemory::SharedMemInitialize";
    g_hSharedMemory =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBufferBytes, kMappingName);
    DWORD dwErr = GetLastError();
    if (g_hSharedMemory == nullptr || g_hSharedMemory == INVALID_HANDLE_VALUE) {
        g_hSharedMemory = nullptr;  // INVALID_HANDLE_VALUE is no handle to close
        ZDBG(kMethod, kSourceFile,
             "++++ZorvelException at ZSharedMemory::SharedMemInitialize g_hSharedMemory NULL: %s",
             ErrorText(dwErr));
        SetLastError(dwErr);
        return false;
    }
    g_pBuffer = static_cast<char16_t*>(MapViewOfFile(g_hSharedMemory, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    dwErr = GetLastError();
    if (g_pBuffer == nullptr) {
        ZDBG(kMethod, kSourceFile,
             "++++ZorvelException at ZSharedMemory::SharedMemInitialize g_pBuffer NULL: %s",
             ErrorText(dwErr));
        SetLastError(dwErr);
        return false;
    }
    return true;
}

void ZSharedMemory::ReleaseChannel() {
    if (g_pBuffer != nullptr) {
        UnmapViewOfFile(g_pBuffer);
        g_pBuffer = nullptr;
    }
    if (g_hSharedMemory != nullptr) {
        CloseHandle(g_hSharedMemory);
        g_hSharedMemory = nullptr;
    }
    if (g_hWriteEvent != nullptr) {
        CloseHandle(g_hWriteEvent);
        g_hWriteEvent = nullptr;
    }
    if (g_hReadEvent != nullptr) {
        CloseHandle(g_hReadEvent);
        g_hReadEvent = nullptr;
    }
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

bool ZSharedMemory::Read(std::wstring& message) {
    constexpr wchar_t kMethod[] = L"ZSharedMemory::Read";
    const DWORD dwWait = WaitForSingleObject(g_hWriteEvent, g_dwChannelReadWaitMs);
    if (dwWait != WAIT_OBJECT_0) {
        ZDBG(kMethod, kSourceFile, "ZSharedMemory::Read Doesn't receive any event in 30 sec, hence exiting");
        return false;
    }
    // Our writers always terminate the text. A buffer that another program filled without a
    // terminator yields the whole buffer as the message: the scan never passes its end.
    std::size_t length = 0;
    while (length < kBufferUnits && g_pBuffer[length] != u'\0') {
        ++length;
    }
    message = ZorvelUtilities::FromUtf16(std::u16string_view(g_pBuffer, length));
    SetEvent(g_hReadEvent);
    if (length == kBufferUnits) {
        ZDBG(kMethod, kSourceFile,
             "ZSharedMemory::Read() found no terminator; the whole buffer was taken as the message");
    }
    ZDBG(kMethod, kSourceFile, "ZSharedMemory::Read() Reading Complete...");
    return true;
}
