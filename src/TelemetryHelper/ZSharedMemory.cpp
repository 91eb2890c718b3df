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

// The control block's layout (docs/HAND_OFF.md, "The control block"). "ZCB2": the block of the
// hand-off that delivers at least once; a process that knows another layout reads none of it.
constexpr std::uint32_t kLayout = 0x3242435Au;  // "ZCB2"
constexpr std::size_t kLayoutOffset = 0;        // 4 bytes
constexpr std::size_t kReaderOffset = 4;        // the serving reader's process id, 0 when none names itself
constexpr std::size_t kClaimOffset = 8;         // the claim word, 8 bytes, changed by compare-and-swap only
constexpr std::size_t kWriterMsOffset = 16;     // the writer's ms since 1970, 8 bytes
constexpr std::size_t kLengthOffset = 24;       // the message's length in UTF-16 units, 4 bytes
constexpr std::size_t kChecksumOffset = 32;     // FNV-1a 64 of ticket, length and units, 8 bytes
constexpr std::size_t kAnswerOffset = 40;       // the answer word: the reader's last answer, 8 bytes
constexpr std::size_t kTurnOffset = 48;         // the writer a claimed answer carries the turn to, 8 bytes
static_assert(kTurnOffset + 8 <= ZSharedMemory::kControlBytes);

// The states of the block, and who changes them. Each word holds a state in its top three bits and
// a writer's ticket (process id and the low 32 bits of its clock) in the rest.
//
// The claim word: who holds the block. Compare-and-swap only.
//
//   FREE ------------- Write: a writer W takes the block -------------> WRITING(W)
//     ^   (so does a state naming a writer that has ended)                  |
//     |                                                                     | Write: text, length,
//     |                                                                     | clock, checksum stored
//     |                                                                     v
//     +---- AnswerClaimed: the reader kept W's message (answer first) --- OPEN(W)
//     +---- Decline: the reader found another text there (answer after) ----+
//     +---- GiveUp: W's answer did not come in time, its text is out -------+
//
//   WRITING  exists so that no two writers of ours ever write the buffer at once, whatever the bound
//            (a writer stopped past it, and a second signal issued meanwhile); a reader reads nothing
//            under it, the text being half written. A writer that finds the block held by a writer
//            that lives leaves it and records its own event.
//   OPEN     says that the text in the buffer is W's message, as far as the checksum binds ticket,
//            length and text; its writer waits for the answer. A text the block does not match is
//            one of the first rules': read as they read it, and W declined.
//
// A reader loads the first unit and the claim word before it copies the text and the block, and
// both again after: a copy during which either changed is no message (a writer that took the block
// from one that had ended, past the bound, is writing over it). A writer that takes the block
// empties the first unit first, so that a first unit a reader sees is always the one stored last
// by the writer the claim word names.
//
// The answer word: the reader's last answer, CLAIMED(W) (kept; the turn goes to W) or DECLINED(W)
// (W records its event at once). Written by the reader; read by W when the answer event is set and
// when its wait runs out. A later answer writes over it: a writer stopped past the bound then finds
// none, and records its event itself, under the same id (the events file keeps one line).
//
// The turn word: the writer a claimed answer carries the turn to. W takes it by compare-and-swap to
// 0 and frees the buffer (the read event): exactly one process passes the turn on.
//
// Nothing here decides who records a message: a writer that does not hear in time that its message
// is kept records it itself, and both recording it is harmless. What the states exist for is the
// text: that it is never mixed, never read half written, and never read as another writer's, or
// under an id that is not its writer's.

constexpr std::uint64_t kTicketMask = ~HandOffTicket::kStateMask;

template <typename T>
std::atomic_ref<T> At(unsigned char* pBlock, std::size_t offset) {
    return std::atomic_ref<T>(*reinterpret_cast<T*>(pBlock + offset));
}

std::atomic_ref<std::uint64_t> ClaimWord(unsigned char* pBlock) {
    return At<std::uint64_t>(pBlock, kClaimOffset);
}
std::atomic_ref<std::uint64_t> AnswerWord(unsigned char* pBlock) {
    return At<std::uint64_t>(pBlock, kAnswerOffset);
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

// The block is another writer's while its writer lives: it may still store into the buffer, or its
// message waits for an answer. Lives: the process behind the ticket's id may be the one that made
// the ticket, not a later one that got the id (docs/HAND_OFF.md, "The holder's liveness").
bool HeldByAnotherWriter(std::uint64_t word, std::uint64_t ticket) {
    if (StateOf(word) == HandOffTicket::kFree || (word & kTicketMask) == ticket) {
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

HandOffResult ZSharedMemory::Write(const std::wstring& message, const HandOffTicket& ticket,
                                   HANDLE hElection) {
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
        PassTurnAsEmptyMessage();
        ZDBG(kMethod, kSourceFile, "ZSharedMemory::Write() Writing Complete...");
        return HandOffResult::Taken;
    }
    // The turn is in hand: whether its reader answers is asked now, so that a reader that did but
    // has gone meanwhile is not waited for.
    DWORD dwErr = ERROR_SUCCESS;
    if (!OpenAnswerChannel(dwErr)) {
        PassTurnAsEmptyMessage();
        ZDBG(kMethod, kSourceFile,
             "ZSharedMemory::Write() cannot tell how the reader would answer (%s); not written",
             ErrorText(dwErr));
        return HandOffResult::NotWritten;
    }
    return m_bAnswered ? WriteThroughBlock(ticket) : WriteBesideFirstRules(hElection);
}

void ZSharedMemory::PassTurnAsEmptyMessage() {
    // A writer that cannot tell how it would be answered writes no message: the turn goes on as an
    // empty one, so that nothing left in the buffer is read again, and its reader sees it come by.
    FirstUnit().store(u'\0', std::memory_order_release);
    SetEvent(g_hWriteEvent);
}

HandOffResult ZSharedMemory::WriteBesideFirstRules(HANDLE hElection) {
    constexpr wchar_t kMethod[] = L"ZSharedMemory::Write";
    // A reader of the first rules never owns the election mutex, a reader of ours does. Abandoned, a
    // reader of ours died owning it, and may have restored the turn before it died, while this writer
    // held its own: a signal coming back would prove nothing, and this writer owns the mutex now and
    // serves, with the turn in hand. Owned by another, a reader of ours sets up and does not answer
    // yet: this writer cannot tell how it would be answered.
    const DWORD dwOwner = hElection != nullptr ? WaitForSingleObject(hElection, 0) : WAIT_FAILED;
    if (dwOwner == WAIT_ABANDONED) {
        ZDBG(kMethod, kSourceFile,
             "ZSharedMemory::Write() the reader that owned the election mutex has gone; this writer serves, "
             "with the turn in hand");
        return HandOffResult::ReaderGone;
    }
    if (dwOwner != WAIT_OBJECT_0) {
        PassTurnAsEmptyMessage();
        ZDBG(kMethod, kSourceFile,
             "ZSharedMemory::Write() cannot tell how the reader would answer (a reader of this version owns "
             "the election mutex and does not answer yet); not written");
        return HandOffResult::NotWritten;
    }
    ReleaseMutex(hElection);  // made without an owner: the first rules'
    // The text alone, its first unit last, and the free-buffer signal's return as the answer (such a
    // reader sets it once it has taken the message).
    std::memcpy(g_pBuffer + 1, m_Units.data() + 1, (m_Units.size() - 1) * sizeof(char16_t));
    g_pBuffer[m_Units.size()] = u'\0';
    FirstUnit().store(m_Units[0], std::memory_order_release);
    m_bSignalled = SetEvent(g_hWriteEvent) != FALSE;
    if (!m_bSignalled) {
        // No reader was told of the message, so none took it: a free-buffer signal that comes back
        // now (one the reader restored) is no answer. It is taken back (GiveUp) and its writer
        // records it; the turn went with the failed set, and the reader restores it.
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

bool ZSharedMemory::TakeBlock(const HandOffTicket& ticket) {
    // Taken before anything is written, so no two writers of this version ever write at once,
    // whatever the bound. One that another writer still holds is left to it. The turn taken goes
    // back to the read event, untouched: the holder signals its own message, and a write event set
    // now would be a signal with no message of its own, for which a reader of the first rules
    // (serving beside ours) reads the holder's text once more.
    const std::uint64_t own = ticket.Ticket();
    std::uint64_t word = ClaimWord(m_pControl).load(std::memory_order_acquire);
    for (;;) {
        if (HeldByAnotherWriter(word, own)) {
            SetEvent(g_hReadEvent);
            ZDBG(
                L"ZSharedMemory::Write", kSourceFile,
                "ZSharedMemory::Write() another writer of this version (process %u) holds the control block; "
                "not written",
                static_cast<unsigned>((word & kTicketMask) >> 32));
            ReleaseAnswerChannel();
            return false;
        }
        if (ClaimWord(m_pControl)
                .compare_exchange_weak(word, own | HandOffTicket::kWriting, std::memory_order_acq_rel)) {
            return true;
        }
    }
}

HandOffResult ZSharedMemory::WriteThroughBlock(const HandOffTicket& ticket) {
    constexpr wchar_t kMethod[] = L"ZSharedMemory::Write";
    if (!TakeBlock(ticket)) {
        return HandOffResult::NotWritten;
    }
    // The first unit emptied (a writer that ended before its message was read may have left its own),
    // then everything but the first unit, then the block, then the claim word, then the first unit:
    // a reader loads them the other way round, so a first unit it sees brings all that went before.
    unsigned char* const pBlock = m_pControl;
    const std::uint64_t own = ticket.Ticket();
    FirstUnit().store(u'\0', std::memory_order_release);
    std::memcpy(g_pBuffer + 1, m_Units.data() + 1, (m_Units.size() - 1) * sizeof(char16_t));
    g_pBuffer[m_Units.size()] = u'\0';
    const auto length = static_cast<std::uint32_t>(m_Units.size());
    At<std::uint64_t>(pBlock, kWriterMsOffset).store(ticket.WriterMs(), std::memory_order_relaxed);
    At<std::uint32_t>(pBlock, kLengthOffset).store(length, std::memory_order_relaxed);
    At<std::uint64_t>(pBlock, kChecksumOffset)
        .store(Checksum(own, length, m_Units), std::memory_order_relaxed);
    std::uint64_t word = own | HandOffTicket::kWriting;
    ClaimWord(pBlock).compare_exchange_strong(word, own | HandOffTicket::kOpen, std::memory_order_acq_rel);
    FirstUnit().store(m_Units[0], std::memory_order_release);
    SetEvent(g_hWriteEvent);
    ZDBG(kMethod, kSourceFile, "ZSharedMemory::Write() Writing Complete...");
    // The answer comes through the reader's objects: the write event is let go now, while the reader
    // works, rather than after. The buffer is kept, so that a writer whose answer does not come can
    // always take its text out (a reopen could fail, and the text then be read later as the first
    // rules', under another id). The read event too: an answer that claims the message brings the
    // turn, which the writer passes on there (were the event to go with its last holder, a new reader
    // would issue a second signal beside it).
    g_hWriteEvent.Reset();
    if (const std::optional<HandOffResult> answer = WaitForAnswer(ticket, g_dwChannelWriteWaitMs)) {
        return *answer;
    }
    ZDBG(kMethod, kSourceFile, "ZSharedMemory::Write() received no answer in 30 sec wait...");
    return HandOffResult::Unanswered;
}

std::optional<HandOffResult> ZSharedMemory::AnswerFor(const HandOffTicket& ticket) {
    const std::uint64_t answer = AnswerWord(m_pControl).load(std::memory_order_acquire);
    if (answer == (ticket.Ticket() | HandOffTicket::kClaimed)) {
        PassTurnIfAddressed(ticket);
        return HandOffResult::Acknowledged;
    }
    if (answer == (ticket.Ticket() | HandOffTicket::kDeclined)) {
        return HandOffResult::Declined;
    }
    return std::nullopt;
}

std::optional<HandOffResult> ZSharedMemory::WaitForAnswer(const HandOffTicket& ticket, DWORD dwWaitMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(dwWaitMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        // A set that answers another writer (one that went past the bound) only costs another look.
        if (WaitForSingleObject(m_hAnswer, static_cast<DWORD>(left.count())) != WAIT_OBJECT_0) {
            return std::nullopt;
        }
        if (const std::optional<HandOffResult> answer = AnswerFor(ticket)) {
            return answer;
        }
    }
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
    // While its block is open no other writer of this version writes there; a writer of the first
    // rules may have, and its text is left alone.
    if (g_pBuffer != nullptr && BufferText(FirstUnit().load(std::memory_order_acquire)) == m_Units) {
        char16_t first = m_Units[0];
        FirstUnit().compare_exchange_strong(first, u'\0', std::memory_order_acq_rel);
    }
}

HandOffResult ZSharedMemory::GiveUp(const HandOffTicket& ticket) {
    constexpr wchar_t kMethod[] = L"ZSharedMemory::Write";
    if (!AnswersThroughBlock()) {
        return GiveUpBesideFirstRules();
    }
    // Its text out of the buffer first, then the block let go: a text left there under a free block
    // would be read as one of the first rules', under another id.
    EmptyOwnMessage();
    std::uint64_t open = ticket.Ticket() | HandOffTicket::kOpen;
    ClaimWord(m_pControl).compare_exchange_strong(open, HandOffTicket::kFree, std::memory_order_acq_rel);
    if (const std::optional<HandOffResult> answer = AnswerFor(ticket)) {
        ZDBG(kMethod, kSourceFile,
             *answer == HandOffResult::Acknowledged ? "ZSharedMemory::Write() the message was taken after all"
                                                    : "ZSharedMemory::Write() the message was declined");
        return *answer == HandOffResult::Acknowledged ? HandOffResult::Acknowledged : HandOffResult::NotKept;
    }
    // A reader that keeps it after all records it under the same id: one line.
    ZDBG(kMethod, kSourceFile,
         "ZSharedMemory::Write() no reader was heard to keep the message; the writer records it itself");
    return HandOffResult::NotKept;
}

HandOffResult ZSharedMemory::GiveUpBesideFirstRules() {
    constexpr wchar_t kMethod[] = L"ZSharedMemory::Write";
    // Beside a reader of the first rules: a message that still waits is taken back when it is this
    // writer's own text; another writer's is left as it was. Either way the turn goes on: with another
    // writer's message through the write event, for a reader to take it; with none left through the
    // read event, to the next writer. A write event set over an emptied buffer would be a signal with
    // no message of its own: a reader of the first rules reads whatever the buffer holds at it, and
    // would record a later writer's message once more.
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
    const std::uint32_t length = At<std::uint32_t>(pBlock, kLengthOffset).load(std::memory_order_relaxed);
    const std::uint64_t checksum = At<std::uint64_t>(pBlock, kChecksumOffset).load(std::memory_order_relaxed);
    const std::uint64_t writerMs = At<std::uint64_t>(pBlock, kWriterMsOffset).load(std::memory_order_relaxed);
    // Both again once the copy is made: a copy during which either changed was being written over.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (ClaimWord(pBlock).load(std::memory_order_relaxed) != word ||
        FirstUnit().load(std::memory_order_relaxed) != first) {
        ZDBG(L"ZSharedMemory::Read", kSourceFile,
             "ZSharedMemory::Read() found the buffer written over while it read it; not taken");
        return;
    }
    if (units.size() == kBufferUnits) {
        ZDBG(L"ZSharedMemory::Read", kSourceFile,
             "ZSharedMemory::Read() found no terminator; the whole buffer was taken as the message");
    }
    if (state == HandOffTicket::kOpen) {
        const HandOffTicket blockTicket = HandOffTicket::FromControlBlock(word, writerMs);
        if (length == units.size() && checksum == Checksum(word & kTicketMask, length, units)) {
            message.m_Ticket = blockTicket;
        } else {
            // The text is not the one the open ticket's writer stored: a writer of the first rules
            // wrote it. It is read as they read it, and that writer is told at once.
            message.m_Declined = blockTicket;
        }
    }
    message.m_Text = ZorvelUtilities::FromUtf16(units);
}

bool ZSharedMemory::AnswerClaimed(const HandOffTicket& ticket) {
    // The answer first: a writer whose wait runs out as the block is let go finds it there. Then the
    // buffer emptied (before the block is let go, or it could empty another writer's message) and
    // the block let go, then the turn addressed: the answer carries it to the writer, which frees the
    // buffer, and the next writer may write at once.
    AnswerWord(m_pControl).store(ticket.Ticket() | HandOffTicket::kClaimed, std::memory_order_release);
    EmptyBuffer();
    std::uint64_t open = ticket.Ticket() | HandOffTicket::kOpen;
    if (!ClaimWord(m_pControl)
             .compare_exchange_strong(open, HandOffTicket::kFree, std::memory_order_acq_rel)) {
        // Late: its writer's wait ran out first (a stopped or starved reader), and it records the
        // event itself, under the same id.
        ZDBG(L"ZSharedMemory::Read", kSourceFile,
             "ZSharedMemory::Read() the message's writer gave up its wait before it was claimed, and records "
             "its event too: one line under one id");
    }
    At<std::uint64_t>(m_pControl, kTurnOffset).store(ticket.Ticket(), std::memory_order_release);
    const bool bSet = SetEvent(m_hAnswer) != FALSE;
    ZDBG(L"ZSharedMemory::Read", kSourceFile, "ZSharedMemory::Read() Reading Complete...");
    return bSet;
}

bool ZSharedMemory::Decline(const HandOffTicket& ticket) {
    // The buffer emptied before the block is let go: another writer of ours may write once it is.
    EmptyBuffer();
    std::uint64_t open = ticket.Ticket() | HandOffTicket::kOpen;
    if (!ClaimWord(m_pControl)
             .compare_exchange_strong(open, HandOffTicket::kFree, std::memory_order_acq_rel)) {
        return false;  // its writer gave up meanwhile, and records its event itself
    }
    AnswerWord(m_pControl).store(ticket.Ticket() | HandOffTicket::kDeclined, std::memory_order_release);
    SetEvent(m_hAnswer);
    return true;
}

void ZSharedMemory::EmptyBuffer() { FirstUnit().store(u'\0', std::memory_order_release); }

void ZSharedMemory::FinishRead() {
    EmptyBuffer();
    SetEvent(g_hReadEvent);
    ZDBG(L"ZSharedMemory::Read", kSourceFile, "ZSharedMemory::Read() Reading Complete...");
}
