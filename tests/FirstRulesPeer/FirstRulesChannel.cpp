#include "FirstRulesChannel.h"

#include <atomic>

namespace {

constexpr wchar_t kMappingName[] = L"Zrv.Org.Telem.ZSMem.Impl";
constexpr wchar_t kWriteEventName[] = L"Zrv.Org.Telem.ZSMem.WriteEvent";
constexpr wchar_t kReadEventName[] = L"Zrv.Org.Telem.ZSMem.ReadEvent";

std::string Failure(const char* step, DWORD dwErr) {
    return std::string(step) + " failed with error " + std::to_string(dwErr);
}

// One event made or opened; a writer refuses one that it made itself (no reader holds it).
bool OpenEvent(UniqueHandle& event, const wchar_t* name, bool isWriter, const char* step,
               std::string& failure) {
    event.Reset(CreateEventW(nullptr, FALSE, FALSE, name));
    const DWORD dwErr = GetLastError();
    if (event == nullptr) {
        failure = Failure(step, dwErr);
        return false;
    }
    if (isWriter && dwErr != ERROR_ALREADY_EXISTS) {
        failure = std::string(step) + ": the event did not exist, no master holds it";
        return false;
    }
    return true;
}

}  // namespace

bool FirstRulesChannel::Open(bool isWriter, std::string& failure) {
    if (!OpenEvent(m_hWriteEvent, kWriteEventName, isWriter, "CreateEventW of the write event", failure) ||
        !OpenEvent(m_hReadEvent, kReadEventName, isWriter, "CreateEventW of the read event", failure)) {
        Close();
        return false;
    }
    HANDLE hMapping =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBufferBytes, kMappingName);
    DWORD dwErr = GetLastError();
    m_hMapping.Reset(hMapping == INVALID_HANDLE_VALUE ? nullptr : hMapping);
    if (m_hMapping == nullptr) {
        failure = Failure("CreateFileMappingW", dwErr);
        Close();
        return false;
    }
    m_pBuffer.Reset(MapViewOfFile(m_hMapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    dwErr = GetLastError();
    if (m_pBuffer == nullptr) {
        failure = Failure("MapViewOfFile", dwErr);
        Close();
        return false;
    }
    return true;
}

void FirstRulesChannel::Close() {
    m_pBuffer.Reset();
    m_hMapping.Reset();
    m_hWriteEvent.Reset();
    m_hReadEvent.Reset();
}

bool FirstRulesChannel::Write(std::u16string_view text, DWORD dwWaitMs, std::string& failure) {
    // Refused before the turn is taken: a writer that took it and wrote nothing would hold every
    // later writer up until the master's next serve.
    if (text.size() > kMaxMessageUnits) {
        failure = "a text of " + std::to_string(text.size()) + " units does not fit the buffer";
        return false;
    }
    HANDLE hReadEvent = OpenEventW(SYNCHRONIZE, FALSE, kReadEventName);
    if (hReadEvent == nullptr) {
        failure = Failure("OpenEventW of the read event", GetLastError());
        return false;
    }
    CloseHandle(hReadEvent);
    const DWORD dwWait = WaitForSingleObject(m_hReadEvent, dwWaitMs);
    if (dwWait != WAIT_OBJECT_0) {
        failure = dwWait == WAIT_TIMEOUT ? std::string("no free buffer within the write wait")
                                         : Failure("WaitForSingleObject on the read event", GetLastError());
        return false;
    }
    // One unit after the other from the front, as the rules' plain copy stores them: a reader that
    // looks while a writer is half-way finds the new text's front and the old one's rest.
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::atomic_ref<char16_t>(m_pBuffer[i]).store(text[i], std::memory_order_relaxed);
    }
    std::atomic_ref<char16_t>(m_pBuffer[text.size()]).store(u'\0', std::memory_order_release);
    SetEvent(m_hWriteEvent);
    return true;
}

bool FirstRulesChannel::Read(std::u16string& text, DWORD dwWaitMs) {
    if (WaitForSingleObject(m_hWriteEvent, dwWaitMs) != WAIT_OBJECT_0) {
        return false;
    }
    std::size_t length = 0;
    while (length < kBufferUnits &&
           std::atomic_ref<char16_t>(m_pBuffer[length]).load(std::memory_order_acquire) != u'\0') {
        ++length;
    }
    text.assign(m_pBuffer, length);
    SetEvent(m_hReadEvent);
    return true;
}

void FirstRulesChannel::SignalFreeBuffer() { SetEvent(m_hReadEvent); }
