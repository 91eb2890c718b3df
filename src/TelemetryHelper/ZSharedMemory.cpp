#include "ZSharedMemory.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "EmitDiagnostic.h"
#include "TextEncoding.h"
#include "TicketHolder.h"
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
// The reader's own objects: made once per serve, never per hand-off.
constexpr wchar_t kControlName[] = L"Zrv.Org.Telem.ZSMem.Control";
constexpr wchar_t kAnswerName[] = L"Zrv.Org.Telem.ZSMem.Answer";

// The control block's layout (docs/HAND_OFF.md).
constexpr std::uint32_t kLayout = 0x3142435Au;  // "ZCB1": a block of this layout
constexpr std::size_t kLayoutOffset = 0;        // 4 bytes
constexpr std::size_t kReaderOffset = 4;        // the serving reader's process id, 0 when none names itself
constexpr std::size_t kClaimOffset = 8;         // the claim word, 8 bytes, changed by compare-and-swap only
constexpr std::size_t kWriterMsOffset = 16;     // the writer's ms since 1970, 8 bytes
constexpr std::size_t kLengthOffset = 24;       // the message's length in UTF-16 units, 4 bytes
constexpr std::size_t kChecksumOffset = 32;     // FNV-1a 64 of ticket, length and units, 8 bytes
constexpr std::size_t kAnswerCountOffset = 40;  // answers recorded so far, 4 bytes
constexpr std::size_t kTurnOffset =
    48;  // the ticket of the writer a claimed answer carries the turn to, 8 bytes
constexpr std::size_t kAnswersOffset = 64;  // the record of recent answers: claim words, 8 bytes each
static_assert(kAnswersOffset + ZSharedMemory::kAnswerRecordEntries * 8 <= ZSharedMemory::kControlBytes);

constexpr std::uint64_t kTicketMask = ~HandOffTicket::kStateMask;

template <typename T>
std::atomic_ref<T> At(unsigned char* pBlock, std::size_t offset) {
    return std::atomic_ref<T>(*reinterpret_cast<T*>(pBlock + offset));
}

// The claim word is the one place where reader and writer decide who records a message.
std::atomic_ref<std::uint64_t> ClaimWord(unsigned char* pBlock) {
    return At<std::uint64_t>(pBlock, kClaimOffset);
}
// Written last by a writer, cleared first by a reader: 0 means no message.
std::atomic_ref<char16_t> FirstUnit() { return std::atomic_ref<char16_t>(g_pBuffer[0]); }

std::uint64_t StateOf(std::uint64_t word) { return word & HandOffTicket::kStateMask; }

// FNV-1a over the ticket, the length and the units, each little-endian: a text that does not match
// what its writer stored, or that another writer's block describes, never passes for it.
std::uint64_t Checksum(std::uint64_t ticket, std::uint32_t length, std::u16string_view units) {
    std::uint64_t hash = 14695981039346656037ull;
    const auto add = [&hash](std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i, value >>= 8) {
            hash = (hash ^ (value & 0xFF)) * 1099511628211ull;
        }
    };
    add(ticket, 8);
    add(length, 4);
    for (const char16_t unit : units) {
        add(unit, 2);
    }
    return hash;
}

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

// Whether the process of this id has ended. A process that cannot be asked about (another user's)
// counts as alive: what it holds is then left to it.
bool ProcessHasEnded(std::uint32_t pid) {
    if (pid == 0) {
        return true;
    }
    HANDLE hProcess = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (hProcess == nullptr) {
        return GetLastError() == ERROR_INVALID_PARAMETER;  // no process has this id
    }
    const bool bEnded = WaitForSingleObject(hProcess, 0) == WAIT_OBJECT_0;
    CloseHandle(hProcess);
    return bEnded;
}

// The block is another writer's while its writer lives: it may still store into the buffer, its
// message is pending, or its answer is in the claim word until reader or writer lets the word go.
// Lives: the process behind the ticket's id may be the one that made the ticket, not a later one
// that got the id (docs/HAND_OFF.md, "The holder's liveness").
bool HeldByAnotherWriter(std::uint64_t word, std::uint64_t ticket) {
    const std::uint64_t state = StateOf(word);
    if (state == HandOffTicket::kFree || state == HandOffTicket::kWithdrawn ||
        (word & kTicketMask) == ticket) {
        return false;
    }
    return TicketHolder::Lives(word & kTicketMask);
}

// The text at the start of the buffer up to its terminator, never past the buffer's end (a text
// without one yields the whole buffer), its first unit given.
std::u16string BufferText(char16_t first) {
    std::size_t length = 1;
    while (length < ZSharedMemory::kBufferUnits && g_pBuffer[length] != u'\0') {
        ++length;
    }
    std::u16string units(g_pBuffer, length);
    units[0] = first;
    return units;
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
    if (EventInitialize(isSlave) && SharedMemInitialize() && (isSlave || AnswerInitialize())) {
        return;
    }
    // The message keeps the failing step's error for Initialize's report.
    ZDBG(L"ZSharedMemory::ZSharedMemory", kSourceFile,
         "++++ZorvelException at ZSharedMemory::ZSharedMemory : %s", ErrorText(GetLastError()));
    {
        const Diagnostics::LastErrorKeeper keeper;
        ReleaseAnswerChannel();
    }
    throw std::runtime_error("Init failed!!! ZSharedMemory object can't be created ");
}

ZSharedMemory::~ZSharedMemory() {
    ReleaseChannel();
    ReleaseAnswerChannel();
}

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

bool ZSharedMemory::AnswerInitialize() {
    constexpr wchar_t kMethod[] = L"ZSharedMemory::AnswerInitialize";
    m_bReader = true;
    // The block first, naming this reader, then the answer event: a writer that finds the event
    // finds the block.
    HANDLE hControl =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kControlBytes, kControlName);
    DWORD dwErr = GetLastError();
    m_hControl.Reset(hControl == INVALID_HANDLE_VALUE ? nullptr : hControl);
    if (m_hControl != nullptr) {
        m_pControl.Reset(MapViewOfFile(m_hControl, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        dwErr = GetLastError();
    }
    if (m_pControl == nullptr || ViewBytes(m_pControl) < kControlBytes) {
        if (m_pControl != nullptr) {
            dwErr = ERROR_INVALID_DATA;
        }
        ZDBG(kMethod, kSourceFile,
             "++++ZorvelException at ZSharedMemory::AnswerInitialize control block NULL: %s",
             ErrorText(dwErr));
        SetLastError(dwErr);
        return false;
    }
    // A block made anew is all zero; one of another layout is not this version's to use.
    std::uint32_t layout = 0;
    if (!At<std::uint32_t>(m_pControl, kLayoutOffset).compare_exchange_strong(layout, kLayout) &&
        layout != kLayout) {
        ZDBG(
            kMethod, kSourceFile,
            "++++ZorvelException at ZSharedMemory::AnswerInitialize control block of another layout (%u): %s",
            static_cast<unsigned>(layout), ErrorText(ERROR_INVALID_DATA));
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    At<std::uint32_t>(m_pControl, kReaderOffset).store(GetCurrentProcessId(), std::memory_order_release);
    HANDLE hAnswer = CreateEventW(nullptr, FALSE, FALSE, kAnswerName);
    dwErr = GetLastError();
    m_hAnswer.Reset(hAnswer);
    if (m_hAnswer == nullptr) {
        ZDBG(kMethod, kSourceFile,
             "++++ZorvelException at ZSharedMemory::AnswerInitialize answer event NULL: %s",
             ErrorText(dwErr));
        SetLastError(dwErr);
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

void ZSharedMemory::ReleaseAnswerChannel() {
    if (m_pControl != nullptr && m_bReader) {
        // A later reader may have named itself already.
        std::uint32_t self = GetCurrentProcessId();
        At<std::uint32_t>(m_pControl, kReaderOffset).compare_exchange_strong(self, 0);
    }
    m_hAnswer.Reset();
    m_pControl.Reset();
    m_hControl.Reset();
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

bool ZSharedMemory::OpenAnswerChannel(DWORD& dwError) {
    m_bAnswered = false;
    // A ticket must name this process, or others could take it for gone while it writes.
    if (GetCurrentProcessId() > HandOffTicket::kPidMask) {
        dwError = ERROR_INVALID_PARAMETER;
        return false;
    }
    HANDLE hAnswer = OpenEventW(SYNCHRONIZE, FALSE, kAnswerName);
    if (hAnswer == nullptr) {
        dwError = GetLastError();
        return dwError == ERROR_FILE_NOT_FOUND;  // no reader of this version
    }
    m_hAnswer.Reset(hAnswer);
    HANDLE hControl =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kControlBytes, kControlName);
    dwError = GetLastError();
    m_hControl.Reset(hControl == INVALID_HANDLE_VALUE ? nullptr : hControl);
    if (m_hControl != nullptr && dwError == ERROR_ALREADY_EXISTS) {
        m_pControl.Reset(MapViewOfFile(m_hControl, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        dwError = GetLastError();
    } else if (m_hControl != nullptr) {
        dwError = ERROR_FILE_NOT_FOUND;  // made anew: the reader that held it has gone meanwhile
    }
    if (m_pControl == nullptr || ViewBytes(m_pControl) < kControlBytes ||
        At<std::uint32_t>(m_pControl, kLayoutOffset).load() != kLayout) {
        if (m_pControl != nullptr) {
            dwError = ERROR_INVALID_DATA;
        }
        ReleaseAnswerChannel();
        return false;
    }
    if (At<std::uint32_t>(m_pControl, kReaderOffset).load(std::memory_order_acquire) == 0) {
        ReleaseAnswerChannel();  // no reader names itself: it ended, and the turn is another's
        return true;
    }
    m_bAnswered = true;
    return true;
}

HandOffResult ZSharedMemory::Write(const std::wstring& message, const HandOffTicket& ticket) {
    constexpr wchar_t kMethod[] = L"ZSharedMemory::Write";
    m_Units = ZorvelUtilities::ToUtf16(message);
    // Refused before the read event is taken: a writer that took the turn and wrote nothing would
    // leave the channel without a free-buffer signal for good. A unit 0 would end the text early.
    if (m_Units.size() > kMaxMessageUnits) {
        ZDBG(
            kMethod, kSourceFile,
            "ZSharedMemory::Write() message of %u code units exceeds the %u that fit the buffer, not written",
            m_Units.size(), kMaxMessageUnits);
        return HandOffResult::NotWritten;
    }
    if (m_Units.find(u'\0') != std::u16string::npos) {
        ZDBG(kMethod, kSourceFile, "ZSharedMemory::Write() message holds a code unit 0, not written");
        return HandOffResult::NotWritten;
    }
    if (!IsReadEventHandleValid()) {
        ZDBG(kMethod, kSourceFile,
             "++++ZorvelException at ZSharedMemory::Write  IsReadEventHandleValid() is not Valid");
        return HandOffResult::NotWritten;
    }
    const DWORD dwWait = WaitForSingleObject(g_hReadEvent, g_dwChannelWriteWaitMs);
    if (dwWait != WAIT_OBJECT_0) {
        ZDBG(kMethod, kSourceFile, "ZSharedMemory::Write() didn't receive write event in 30 sec wait...");
        return HandOffResult::NotWritten;
    }
    if (m_Units.empty()) {
        FirstUnit().store(u'\0', std::memory_order_release);
        SetEvent(g_hWriteEvent);
        ZDBG(kMethod, kSourceFile, "ZSharedMemory::Write() Writing Complete...");
        return HandOffResult::Taken;
    }
    // The turn is in hand: whether its reader answers is asked now, so that a reader that did but
    // has gone meanwhile is not waited for. A writer that cannot tell writes no message: the turn
    // goes on as an empty one, so that nothing left in the buffer is read again.
    DWORD dwErr = ERROR_SUCCESS;
    if (!OpenAnswerChannel(dwErr)) {
        FirstUnit().store(u'\0', std::memory_order_release);
        SetEvent(g_hWriteEvent);
        ZDBG(kMethod, kSourceFile,
             "ZSharedMemory::Write() cannot tell how the reader would answer (%s); not written",
             ErrorText(dwErr));
        return HandOffResult::NotWritten;
    }
    if (!m_bAnswered) {
        // A reader of the first rules: the text alone, its first unit last, and the free-buffer
        // signal's return as the answer (such a reader sets it once it has taken the message).
        std::memcpy(g_pBuffer + 1, m_Units.data() + 1, (m_Units.size() - 1) * sizeof(char16_t));
        g_pBuffer[m_Units.size()] = u'\0';
        FirstUnit().store(m_Units[0], std::memory_order_release);
        m_bSignalled = SetEvent(g_hWriteEvent) != FALSE;
        if (!m_bSignalled) {
            // No reader was told of the message, so none took it: a free-buffer signal that comes
            // back now (one the reader restored) is no answer. It is taken back (WithdrawUnanswered)
            // and its writer records it; the turn went with the failed set, and the reader restores it.
            ZDBG(kMethod, kSourceFile, "ZSharedMemory::Write() could not signal its message (%s)",
                 ErrorText(GetLastError()));
            return HandOffResult::Unanswered;
        }
        ZDBG(kMethod, kSourceFile, "ZSharedMemory::Write() Writing Complete...");
        if (WaitForSingleObject(g_hReadEvent, g_dwChannelWriteWaitMs) == WAIT_OBJECT_0) {
            SetEvent(g_hReadEvent);
            return HandOffResult::Taken;
        }
        ZDBG(kMethod, kSourceFile, "ZSharedMemory::Write() received no answer in 30 sec wait...");
        return HandOffResult::Unanswered;
    }

    // The block is taken before anything is written, so no two writers of this version ever write at
    // once, whatever the bound. One that another writer still holds is left to it, and this writer
    // falls back. The turn it took goes back to the read event, untouched: the holder signals its
    // own message, and a write event set now would be a signal with no message of its own, for which
    // a reader of the first rules (serving beside ours) reads the holder's text once more.
    unsigned char* const pBlock = m_pControl;
    const std::uint64_t own = ticket.Ticket();
    std::uint64_t word = ClaimWord(pBlock).load(std::memory_order_acquire);
    for (;;) {
        if (HeldByAnotherWriter(word, own)) {
            SetEvent(g_hReadEvent);
            ZDBG(kMethod, kSourceFile,
                 "ZSharedMemory::Write() another writer of this version (process %u) holds the control "
                 "block; not "
                 "written",
                 static_cast<unsigned>((word & kTicketMask) >> 32));
            ReleaseAnswerChannel();
            return HandOffResult::NotWritten;
        }
        if (ClaimWord(pBlock).compare_exchange_weak(word, own | HandOffTicket::kWriting,
                                                    std::memory_order_acq_rel)) {
            break;
        }
    }
    // Everything but the first unit, then the block, then the claim word, then the first unit: a
    // reader loads them the other way round, so a first unit it sees brings all that went before.
    std::memcpy(g_pBuffer + 1, m_Units.data() + 1, (m_Units.size() - 1) * sizeof(char16_t));
    g_pBuffer[m_Units.size()] = u'\0';
    const auto length = static_cast<std::uint32_t>(m_Units.size());
    At<std::uint64_t>(pBlock, kWriterMsOffset).store(ticket.WriterMs(), std::memory_order_relaxed);
    At<std::uint32_t>(pBlock, kLengthOffset).store(length, std::memory_order_relaxed);
    At<std::uint64_t>(pBlock, kChecksumOffset)
        .store(Checksum(own, length, m_Units), std::memory_order_relaxed);
    word = own | HandOffTicket::kWriting;
    ClaimWord(pBlock).compare_exchange_strong(word, own | HandOffTicket::kOpen, std::memory_order_acq_rel);
    FirstUnit().store(m_Units[0], std::memory_order_release);
    SetEvent(g_hWriteEvent);
    ZDBG(kMethod, kSourceFile, "ZSharedMemory::Write() Writing Complete...");
    // The answer comes through the reader's objects: the buffer and the write event are let go now,
    // while the reader works, rather than after. The read event is kept: an answer that claims the
    // message brings the turn, which the writer passes on there (were the event to go with its last
    // holder, a new reader would issue a second signal beside it).
    g_pBuffer.Reset();
    g_hSharedMemory.Reset();
    g_hWriteEvent.Reset();
    if (const std::optional<HandOffResult> answer = WaitForAnswer(ticket, g_dwChannelWriteWaitMs)) {
        return *answer;
    }
    ZDBG(kMethod, kSourceFile, "ZSharedMemory::Write() received no answer in 30 sec wait...");
    return HandOffResult::Unanswered;
}

std::optional<HandOffResult> ZSharedMemory::AnswerFor(const HandOffTicket& ticket) {
    unsigned char* const pBlock = m_pControl;
    const std::uint64_t claimed = ticket.Ticket() | HandOffTicket::kClaimed;
    const std::uint64_t declined = ticket.Ticket() | HandOffTicket::kDeclined;
    std::uint64_t word = ClaimWord(pBlock).load(std::memory_order_acquire);
    if (word == claimed || word == declined) {
        // Let go, unless the reader did so already.
        ClaimWord(pBlock).compare_exchange_strong(word, HandOffTicket::kFree, std::memory_order_acq_rel);
        if (word == claimed) {
            PassTurnIfAddressed(ticket);
            return HandOffResult::Acknowledged;
        }
        return HandOffResult::Declined;
    }
    for (std::size_t i = 0; i < kAnswerRecordEntries; ++i) {
        const std::uint64_t answer =
            At<std::uint64_t>(pBlock, kAnswersOffset + i * 8).load(std::memory_order_acquire);
        if (answer == claimed) {
            PassTurnIfAddressed(ticket);
            return HandOffResult::Acknowledged;
        }
        if (answer == declined) {
            return HandOffResult::Declined;
        }
    }
    return std::nullopt;
}

std::optional<HandOffResult> ZSharedMemory::WaitForAnswer(const HandOffTicket& ticket, DWORD dwWaitMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(dwWaitMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            break;
        }
        // A set that answers another writer (one that went past the bound) only costs another look.
        if (WaitForSingleObject(m_hAnswer, static_cast<DWORD>(left.count())) != WAIT_OBJECT_0) {
            break;
        }
        if (const std::optional<HandOffResult> answer = AnswerFor(ticket)) {
            return answer;
        }
    }
    // A set that failed leaves its answer in the block and the record.
    return AnswerFor(ticket);
}

void ZSharedMemory::PassTurnIfAddressed(const HandOffTicket& ticket) {
    // The reader passes the turn on with an answer that claims a message, addressed to its writer: the
    // writer that takes the address frees the buffer. An address nobody takes is a lost turn, which
    // the reader restores.
    std::uint64_t addressed = ticket.Ticket();
    if (At<std::uint64_t>(m_pControl, kTurnOffset)
            .compare_exchange_strong(addressed, 0, std::memory_order_acq_rel) &&
        g_hReadEvent != nullptr) {
        SetEvent(g_hReadEvent);
    }
}

void ZSharedMemory::EmptyOwnMessage() {
    if (m_Units.empty()) {
        return;
    }
    // The buffer was let go once the message was signalled: opened again, and only if it still
    // exists (one made anew holds nothing of it).
    UniqueHandle hMapping(
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBufferBytes, kMappingName));
    if (hMapping == nullptr || hMapping == INVALID_HANDLE_VALUE || GetLastError() != ERROR_ALREADY_EXISTS) {
        if (hMapping == INVALID_HANDLE_VALUE) {
            hMapping.LeaveOpen();
        }
        return;
    }
    UniqueMappedView<char16_t> pView;
    pView.Reset(MapViewOfFile(hMapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (pView == nullptr || ViewBytes(pView) < kBufferBytes) {
        return;
    }
    // While its claim word is open no other writer of this version writes there; a writer of the
    // first rules may have, and its text is left alone.
    if (std::memcmp(pView + 1, m_Units.data() + 1, (m_Units.size() - 1) * sizeof(char16_t)) != 0 ||
        pView[m_Units.size()] != u'\0') {
        return;
    }
    char16_t first = m_Units[0];
    std::atomic_ref<char16_t>(pView[0]).compare_exchange_strong(first, u'\0', std::memory_order_acq_rel);
}

HandOffResult ZSharedMemory::WithdrawUnanswered(const HandOffTicket& ticket) {
    constexpr wchar_t kMethod[] = L"ZSharedMemory::Write";
    if (!AnswersThroughBlock()) {
        // Beside a reader of the first rules: a message that still waits is taken back when it is
        // this writer's own text; another writer's is left as it was. Either way the turn goes on:
        // with another writer's message through the write event, for a reader to take it; with none
        // left through the read event, to the next writer. A write event set over an emptied buffer
        // would be a signal with no message of its own: a reader of the first rules reads whatever
        // the buffer holds at it, and would record a later writer's message once more.
        if (!m_bSignalled) {
            // Never signalled: no reader took it. Its text comes out of the buffer if it is still there.
            if (g_pBuffer != nullptr && BufferText(FirstUnit().load(std::memory_order_acquire)) == m_Units) {
                FirstUnit().store(u'\0', std::memory_order_release);
            }
            ZDBG(kMethod, kSourceFile, "ZSharedMemory::Write() the message was withdrawn unkept");
            return HandOffResult::NotKept;
        }
        HandOffResult result = HandOffResult::Taken;
        if (g_pBuffer != nullptr && WaitForSingleObject(g_hWriteEvent, 0) == WAIT_OBJECT_0) {
            const std::u16string waiting = BufferText(FirstUnit().load(std::memory_order_acquire));
            if (waiting == m_Units) {
                FirstUnit().store(u'\0', std::memory_order_release);
                result = HandOffResult::NotKept;
                SetEvent(g_hReadEvent);
            } else {
                SetEvent(g_hWriteEvent);
            }
        }
        ZDBG(kMethod, kSourceFile,
             result == HandOffResult::NotKept ? "ZSharedMemory::Write() the message was withdrawn unkept"
                                              : "ZSharedMemory::Write() the message was taken after all");
        return result;
    }
    unsigned char* const pBlock = m_pControl;
    const std::uint64_t open = ticket.Ticket() | HandOffTicket::kOpen;
    const std::uint64_t holding = ticket.Ticket() | HandOffTicket::kHolding;
    // A reader that lives and holds the message writes its line before it answers: waited for, two
    // more write waits at most.
    // The withdrawal is recorded before it is tried: a take-over that meets a copy of the message in
    // a dead reader's spool, and finds none of this writer's (its keep failed), leaves it to this
    // writer. A claim that wins the race is recorded too, and goes first.
    const std::uint32_t index =
        At<std::uint32_t>(pBlock, kAnswerCountOffset).fetch_add(1, std::memory_order_acq_rel);
    At<std::uint64_t>(pBlock, kAnswersOffset + (index % kAnswerRecordEntries) * 8)
        .store(ticket.Ticket() | HandOffTicket::kWithdrawn, std::memory_order_release);
    for (int extraWaits = 0;; ++extraWaits) {
        std::uint64_t word = open;
        if (ClaimWord(pBlock).compare_exchange_strong(word, ticket.Ticket() | HandOffTicket::kWithdrawn,
                                                      std::memory_order_acq_rel)) {
            ZDBG(kMethod, kSourceFile, "ZSharedMemory::Write() the message was withdrawn unkept");
            return HandOffResult::NotKept;
        }
        if (const std::optional<HandOffResult> answer = AnswerFor(ticket)) {
            ZDBG(kMethod, kSourceFile,
                 *answer == HandOffResult::Acknowledged
                     ? "ZSharedMemory::Write() the message was taken after all"
                     : "ZSharedMemory::Write() the message was declined");
            return *answer;
        }
        if (word != holding) {
            // Written over by a process that broke the rules: the writer records its own.
            ZDBG(kMethod, kSourceFile,
                 "ZSharedMemory::Write() the message was overwritten; withdrawn unkept");
            return HandOffResult::NotKept;
        }
        const std::uint32_t reader = At<std::uint32_t>(pBlock, kReaderOffset).load(std::memory_order_acquire);
        if (extraWaits < 2 && !ProcessHasEnded(reader)) {
            if (const std::optional<HandOffResult> answer = WaitForAnswer(ticket, g_dwChannelWriteWaitMs)) {
                return *answer;
            }
            continue;
        }
        // Its reader is gone (or stuck): whether its line stands is for the events file to say.
        ClaimWord(pBlock).compare_exchange_strong(word, ticket.Ticket() | HandOffTicket::kWithdrawn,
                                                  std::memory_order_acq_rel);
        ZDBG(kMethod, kSourceFile,
             "ZSharedMemory::Write() the reader that took the message to write its line did not answer");
        return HandOffResult::HeldByGoneReader;
    }
}

bool ZSharedMemory::Read(ReceivedMessage& message) {
    const DWORD dwWait = WaitForSingleObject(g_hWriteEvent, g_dwChannelReadWaitMs);
    if (dwWait != WAIT_OBJECT_0) {
        ZDBG(L"ZSharedMemory::Read", kSourceFile,
             "ZSharedMemory::Read Doesn't receive any event in 30 sec, hence exiting");
        return false;
    }
    CopyOut(message);
    return true;
}

bool ZSharedMemory::TakeLeftMessage(ReceivedMessage& message) {
    if (WaitForSingleObject(g_hWriteEvent, 0) != WAIT_OBJECT_0) {
        return false;
    }
    CopyOut(message);
    return true;
}

void ZSharedMemory::CopyOut(ReceivedMessage& message) {
    message = ReceivedMessage();
    // The first unit, then the claim word, then the block and the text: the reverse of the writer's
    // stores.
    const char16_t first = FirstUnit().load(std::memory_order_acquire);
    if (first == u'\0') {
        return;  // no message: none written, or done with
    }
    unsigned char* const pBlock = m_pControl;
    const std::uint64_t word = ClaimWord(pBlock).load(std::memory_order_acquire);
    const std::uint64_t state = StateOf(word);
    if (state == HandOffTicket::kWriting) {
        // A writer of this version is writing, or stopped or died while it did: nothing to trust.
        ZDBG(L"ZSharedMemory::Read", kSourceFile,
             "ZSharedMemory::Read() found the buffer being written by a writer of this version; not taken");
        return;
    }
    std::u16string units = BufferText(first);
    if (units.size() == kBufferUnits) {
        ZDBG(L"ZSharedMemory::Read", kSourceFile,
             "ZSharedMemory::Read() found no terminator; the whole buffer was taken as the message");
    }
    bool bMatch = false;
    if (state != HandOffTicket::kFree) {
        const std::uint32_t length = At<std::uint32_t>(pBlock, kLengthOffset).load(std::memory_order_relaxed);
        const std::uint64_t checksum =
            At<std::uint64_t>(pBlock, kChecksumOffset).load(std::memory_order_relaxed);
        bMatch = length == units.size() && checksum == Checksum(word & kTicketMask, length, units);
    }
    const HandOffTicket blockTicket = HandOffTicket::FromControlBlock(
        word, At<std::uint64_t>(pBlock, kWriterMsOffset).load(std::memory_order_relaxed));
    if (state == HandOffTicket::kOpen && bMatch) {
        message.m_Ticket = blockTicket;
    } else if (state == HandOffTicket::kOpen) {
        // The text is not the one the open ticket's writer stored: a writer of the first rules wrote
        // it. It is read as they read it, and that writer is told at once.
        message.m_Declined = blockTicket;
    } else if (bMatch) {
        return;  // done with, or withdrawn: read once, never again
    }
    message.m_Text = ZorvelUtilities::FromUtf16(units);
}

bool ZSharedMemory::Claim(const HandOffTicket& ticket) {
    std::uint64_t word = ticket.Ticket() | HandOffTicket::kOpen;
    return ClaimWord(m_pControl)
        .compare_exchange_strong(word, ticket.Ticket() | HandOffTicket::kClaimed, std::memory_order_acq_rel);
}

bool ZSharedMemory::Hold(const HandOffTicket& ticket) {
    std::uint64_t word = ticket.Ticket() | HandOffTicket::kOpen;
    return ClaimWord(m_pControl)
        .compare_exchange_strong(word, ticket.Ticket() | HandOffTicket::kHolding, std::memory_order_acq_rel);
}

void ZSharedMemory::HeldIsClaimed(const HandOffTicket& ticket) {
    std::uint64_t word = ticket.Ticket() | HandOffTicket::kHolding;
    ClaimWord(m_pControl)
        .compare_exchange_strong(word, ticket.Ticket() | HandOffTicket::kClaimed, std::memory_order_acq_rel);
}

bool ZSharedMemory::Decline(const HandOffTicket& ticket) {
    std::uint64_t word = ticket.Ticket() | HandOffTicket::kOpen;
    return ClaimWord(m_pControl)
        .compare_exchange_strong(word, ticket.Ticket() | HandOffTicket::kDeclined, std::memory_order_acq_rel);
}

void ZSharedMemory::RecordAnswer(const HandOffTicket& ticket, bool bClaimed) {
    unsigned char* const pBlock = m_pControl;
    // Recorded before the claim word is let go and the answer set: a writer that is not told, or whose
    // claim word another writer took meanwhile, finds it here.
    const std::uint32_t index =
        At<std::uint32_t>(pBlock, kAnswerCountOffset).fetch_add(1, std::memory_order_acq_rel);
    At<std::uint64_t>(pBlock, kAnswersOffset + (index % kAnswerRecordEntries) * 8)
        .store(ticket.Ticket() | (bClaimed ? HandOffTicket::kClaimed : HandOffTicket::kDeclined),
               std::memory_order_release);
}

bool ZSharedMemory::AnswerClaimed(const HandOffTicket& ticket) {
    RecordAnswer(ticket, true);
    // Emptied before the answer: it carries the turn to the writer, which frees the buffer, and the
    // next writer may write at once.
    EmptyBuffer();
    At<std::uint64_t>(m_pControl, kTurnOffset).store(ticket.Ticket(), std::memory_order_release);
    const bool bSet = SetEvent(m_hAnswer) != FALSE;
    ZDBG(L"ZSharedMemory::Read", kSourceFile, "ZSharedMemory::Read() Reading Complete...");
    return bSet;
}

bool ZSharedMemory::AnswerDeclined(const HandOffTicket& ticket) {
    RecordAnswer(ticket, false);
    return SetEvent(m_hAnswer) != FALSE;
}

void ZSharedMemory::EmptyBuffer() {
    FirstUnit().store(u'\0', std::memory_order_release);
    // The claim word is let go: the record of answers keeps what it said.
    std::uint64_t word = ClaimWord(m_pControl).load(std::memory_order_acquire);
    const std::uint64_t state = StateOf(word);
    if (state == HandOffTicket::kClaimed || state == HandOffTicket::kDeclined ||
        state == HandOffTicket::kWithdrawn) {
        ClaimWord(m_pControl).compare_exchange_strong(word, HandOffTicket::kFree, std::memory_order_acq_rel);
    }
}

void ZSharedMemory::FinishRead() {
    EmptyBuffer();
    SetEvent(g_hReadEvent);
    ZDBG(L"ZSharedMemory::Read", kSourceFile, "ZSharedMemory::Read() Reading Complete...");
}

TakeOverClaim ZSharedMemory::ClaimForTakeOver(std::uint64_t ticket) {
    const HandOffTicket handOff = HandOffTicket::FromControlBlock(ticket, 0);
    if (Claim(handOff)) {
        // Claimed for a copy that is kept already: its writer finds the record when its wait runs
        // out. The answer event is not set: the turn is not the take-over's to pass.
        RecordAnswer(handOff, true);
        return TakeOverClaim::ClaimedNow;
    }
    const std::uint64_t word = ClaimWord(m_pControl).load(std::memory_order_acquire);
    bool bWithdrawn = word == (ticket | HandOffTicket::kWithdrawn);
    if (word == (ticket | HandOffTicket::kClaimed)) {
        return TakeOverClaim::ClaimedBefore;
    }
    for (std::size_t i = 0; i < kAnswerRecordEntries; ++i) {
        const std::uint64_t answer =
            At<std::uint64_t>(m_pControl, kAnswersOffset + i * 8).load(std::memory_order_acquire);
        if (answer == (ticket | HandOffTicket::kClaimed)) {
            return TakeOverClaim::ClaimedBefore;
        }
        bWithdrawn = bWithdrawn || answer == (ticket | HandOffTicket::kWithdrawn);
    }
    return bWithdrawn ? TakeOverClaim::Withdrawn : TakeOverClaim::NotClaimed;
}

HANDLE ZSharedMemory::ReleaseControlHold() {
    m_pControl.Reset();
    m_hAnswer.Reset();
    const HANDLE hControl = m_hControl;
    m_hControl.LeaveOpen();
    return hControl;
}
