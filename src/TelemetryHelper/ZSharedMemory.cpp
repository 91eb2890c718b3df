#include "ZSharedMemory.h"

#include <algorithm>
#include <atomic>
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
// Held by every reader that claims and acknowledges what it keeps: a writer that finds it, with the
// turn in hand, waits for its acknowledgement.
constexpr wchar_t kAcknowledgingName[] = L"Zrv.Org.Telem.ZSMem.Acknowledging";

// The control block: the last kControlBytes of the buffer.
constexpr std::size_t kControlOffset = ZSharedMemory::kBufferBytes - ZSharedMemory::kControlBytes;
constexpr std::size_t kClaimOffset = kControlOffset;          // the claim word (HandOffTicket), 8 bytes
constexpr std::size_t kWriterMsOffset = kControlOffset + 8;   // the writer's ms since 1970, 8 bytes
constexpr std::size_t kUnitsOffset = kControlOffset + 16;     // the message's length in units, 4 bytes
constexpr std::size_t kChecksumOffset = kControlOffset + 20;  // FNV-1a of its units, 4 bytes

unsigned char* BufferBytes() { return reinterpret_cast<unsigned char*>(static_cast<char16_t*>(g_pBuffer)); }

// The claim word changes by compare-and-swap only, between processes: the one atomic decision of
// who records a message, its reader or its writer.
std::atomic_ref<std::uint64_t> ClaimWord() {
    return std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(BufferBytes() + kClaimOffset));
}
// Written last by a writer, cleared first by a reader: 0 means no message.
std::atomic_ref<char16_t> FirstUnit() { return std::atomic_ref<char16_t>(g_pBuffer[0]); }

template <typename T>
T LoadControl(std::size_t offset) {
    T value{};
    std::memcpy(&value, BufferBytes() + offset, sizeof value);
    return value;
}
template <typename T>
void StoreControl(std::size_t offset, T value) {
    std::memcpy(BufferBytes() + offset, &value, sizeof value);
}

// FNV-1a over the units: a text that two writers ran together, or that one did not finish, does
// not match the checksum its writer stored.
std::uint32_t Checksum(std::u16string_view units) {
    std::uint32_t hash = 2166136261u;
    for (const char16_t unit : units) {
        for (const unsigned byte : {static_cast<unsigned>(unit & 0xFF), static_cast<unsigned>(unit >> 8)}) {
            hash = (hash ^ byte) * 16777619u;
        }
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

void LogNotWhole() {
    ZDBG(L"ZSharedMemory::Read", kSourceFile,
         "ZSharedMemory::Read() found a message that was not written whole; it is not taken");
}

}  // namespace

ZSharedMemory* ZSharedMemory::Initialize(bool isSlave) {
    try {
        auto* pChannel = new ZSharedMemory(isSlave);
        if (!isSlave) {
            pChannel->m_hAcknowledging.Reset(CreateEventW(nullptr, FALSE, FALSE, kAcknowledgingName));
            if (pChannel->m_hAcknowledging == nullptr) {
                // Writers then take the free-buffer signal's return for the answer, as they do beside
                // a reader that does not acknowledge.
                const DWORD dwErr = GetLastError();
                ZDBG(L"ZSharedMemory::Initialize", kSourceFile,
                     "ZSharedMemory::Initialize() the reader cannot say that it acknowledges: %s",
                     ErrorText(dwErr));
            }
        }
        return pChannel;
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

HandOffResult ZSharedMemory::Write(const std::wstring& message, const HandOffTicket& ticket) {
    constexpr wchar_t kMethod[] = L"ZSharedMemory::Write";
    const std::u16string units = ZorvelUtilities::ToUtf16(message);
    // Refused before the read event is taken: a writer that took the turn and wrote nothing would
    // leave the channel without a free-buffer signal for good.
    if (units.size() > kMaxMessageUnits) {
        ZDBG(
            kMethod, kSourceFile,
            "ZSharedMemory::Write() message of %u code units exceeds the %u that fit the buffer, not written",
            units.size(), kMaxMessageUnits);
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
    // The turn is in hand: whether its reader acknowledges is asked now, so that a reader that did
    // but has gone meanwhile is not waited for.
    if (units.empty()) {
        FirstUnit().store(u'\0', std::memory_order_release);
        ClaimWord().store(0, std::memory_order_release);
        SetEvent(g_hWriteEvent);
        ZDBG(kMethod, kSourceFile, "ZSharedMemory::Write() Writing Complete...");
        return HandOffResult::Taken;
    }
    // A writer that cannot tell how its answer would come (the marker cannot be looked at, or its
    // own event cannot be made beside it) writes no message and falls back: it would otherwise take
    // the free-buffer signal for an answer, which a reader that acknowledges also gives when it
    // declines a message. The turn goes on through the reader as an empty message: set straight
    // back, the reader could find it gone at two silent reads in a row while two such writers held
    // it, and issue a second one.
    m_bAcknowledged = false;
    HANDLE hAcknowledging = OpenEventW(SYNCHRONIZE, FALSE, kAcknowledgingName);
    const DWORD dwMarkerError = hAcknowledging != nullptr ? ERROR_SUCCESS : GetLastError();
    if (hAcknowledging != nullptr) {
        CloseHandle(hAcknowledging);
        m_hAck.Reset(CreateEventW(nullptr, FALSE, FALSE, ticket.AckEventName().c_str()));
        m_bAcknowledged = m_hAck != nullptr;
    }
    if (!m_bAcknowledged && dwMarkerError != ERROR_FILE_NOT_FOUND) {
        const DWORD dwErr = dwMarkerError != ERROR_SUCCESS ? dwMarkerError : GetLastError();
        FirstUnit().store(u'\0', std::memory_order_release);
        ClaimWord().store(0, std::memory_order_release);
        SetEvent(g_hWriteEvent);
        ZDBG(kMethod, kSourceFile,
             "ZSharedMemory::Write() cannot tell how the reader would answer (%s); not written",
             ErrorText(dwErr));
        return HandOffResult::NotWritten;
    }
    // Everything but the first unit, then the control block, then the first unit: a writer that
    // ends half-way leaves no message.
    std::memcpy(g_pBuffer + 1, units.data() + 1, (units.size() - 1) * sizeof(char16_t));
    g_pBuffer[units.size()] = u'\0';
    StoreControl<std::uint64_t>(kWriterMsOffset, ticket.WriterMs());
    StoreControl<std::uint32_t>(kUnitsOffset, static_cast<std::uint32_t>(units.size()));
    StoreControl<std::uint32_t>(kChecksumOffset, Checksum(units));
    ClaimWord().store(ticket.Ticket() | HandOffTicket::kOpen, std::memory_order_release);
    FirstUnit().store(units[0], std::memory_order_release);
    SetEvent(g_hWriteEvent);
    ZDBG(kMethod, kSourceFile, "ZSharedMemory::Write() Writing Complete...");

    // The answer: the reader's acknowledgement; from a reader that does not acknowledge, the
    // free-buffer signal, which it sets once it has taken the message (and which goes on at once).
    if (m_bAcknowledged) {
        if (WaitForSingleObject(m_hAck, g_dwChannelWriteWaitMs) == WAIT_OBJECT_0) {
            m_hAck.Reset();
            return HandOffResult::Acknowledged;
        }
    } else if (WaitForSingleObject(g_hReadEvent, g_dwChannelWriteWaitMs) == WAIT_OBJECT_0) {
        SetEvent(g_hReadEvent);
        return HandOffResult::Taken;
    }
    ZDBG(kMethod, kSourceFile, "ZSharedMemory::Write() received no answer in 30 sec wait...");
    return HandOffResult::Unanswered;
}

HandOffResult ZSharedMemory::WithdrawUnanswered(const HandOffTicket& ticket) {
    const std::uint64_t open = ticket.Ticket() | HandOffTicket::kOpen;
    const std::uint64_t claimed = ticket.Ticket() | HandOffTicket::kClaimed;
    const std::uint64_t withdrawn = ticket.Ticket() | HandOffTicket::kWithdrawn;
    HandOffResult result = HandOffResult::Taken;
    if (m_bAcknowledged) {
        std::uint64_t word = open;
        if (ClaimWord().compare_exchange_strong(word, withdrawn, std::memory_order_acq_rel)) {
            result = HandOffResult::NotKept;  // no reader will record it now
        } else if (word == claimed || WaitForSingleObject(m_hAck, 0) == WAIT_OBJECT_0) {
            result = HandOffResult::Acknowledged;  // claimed, maybe acknowledged and emptied just now
        } else {
            result = HandOffResult::NotKept;  // overwritten by a writer that held a turn past the bound
        }
    } else if (WaitForSingleObject(g_hWriteEvent, 0) == WAIT_OBJECT_0) {
        // A message still waits: withdrawn when it is this one (its claim word is the buffer's);
        // another writer's is left as it was. The turn goes on through the reader, to which a
        // withdrawn message is no message.
        std::uint64_t word = open;
        if (ClaimWord().compare_exchange_strong(word, withdrawn, std::memory_order_acq_rel)) {
            result = HandOffResult::NotKept;
        }
        SetEvent(g_hWriteEvent);
    }
    m_hAck.Reset();
    ZDBG(L"ZSharedMemory::Write", kSourceFile,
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
    // The claim word before the first unit: a writer withdraws the other way round.
    const std::uint64_t word = ClaimWord().load(std::memory_order_acquire);
    const char16_t first = FirstUnit().load(std::memory_order_acquire);
    const std::uint64_t state = word & HandOffTicket::kStateMask;
    if (first == u'\0' || state == HandOffTicket::kClaimed || state == HandOffTicket::kWithdrawn) {
        return;  // no message: none written, or withdrawn, or done with
    }
    std::u16string units;
    if (state == HandOffTicket::kOpen) {
        // Its writer stored all its units, its length and their checksum: a text that two writers
        // ran together, or that one did not finish, does not match them.
        const std::uint32_t length = LoadControl<std::uint32_t>(kUnitsOffset);
        if (length == 0 || length > kMaxMessageUnits || g_pBuffer[length] != u'\0') {
            LogNotWhole();
            return;
        }
        units.assign(g_pBuffer, length);
        units[0] = first;
        if (Checksum(units) != LoadControl<std::uint32_t>(kChecksumOffset)) {
            LogNotWhole();
            return;
        }
        message.m_Ticket = HandOffTicket::FromControlBlock(word, LoadControl<std::uint64_t>(kWriterMsOffset));
        units.resize(std::min<std::size_t>(units.size(), units.find(u'\0')));  // the text ends at a NUL
    } else {
        // A writer of an earlier version writes no control block: its text may fill the whole
        // buffer. Such a text without a terminator yields the whole buffer: the scan never passes its
        // end.
        std::size_t length = 1;
        while (length < kBufferUnits && g_pBuffer[length] != u'\0') {
            ++length;
        }
        units.assign(g_pBuffer, length);
        units[0] = first;
        if (length == kBufferUnits) {
            ZDBG(L"ZSharedMemory::Read", kSourceFile,
                 "ZSharedMemory::Read() found no terminator; the whole buffer was taken as the message");
        }
    }
    message.m_Text = ZorvelUtilities::FromUtf16(units);
}

bool ZSharedMemory::Claim(const ReceivedMessage& message) {
    std::uint64_t word = message.m_Ticket->Ticket() | HandOffTicket::kOpen;
    return ClaimWord().compare_exchange_strong(word, message.m_Ticket->Ticket() | HandOffTicket::kClaimed,
                                               std::memory_order_acq_rel);
}

HANDLE ZSharedMemory::OpenAcknowledgement(const HandOffTicket& ticket, DWORD& dwError) {
    // The writer's event lives as long as its writer waits; once gone there is nobody to tell.
    HANDLE hAck = OpenEventW(EVENT_MODIFY_STATE, FALSE, ticket.AckEventName().c_str());
    dwError = hAck != nullptr ? ERROR_SUCCESS : GetLastError();
    return hAck;
}

bool ZSharedMemory::Acknowledge(HANDLE hAck) { return SetEvent(hAck) != FALSE; }

void ZSharedMemory::EmptyBuffer() {
    FirstUnit().store(u'\0', std::memory_order_release);
    ClaimWord().store(0, std::memory_order_release);
}

void ZSharedMemory::FinishRead() {
    EmptyBuffer();
    SetEvent(g_hReadEvent);
    ZDBG(L"ZSharedMemory::Read", kSourceFile, "ZSharedMemory::Read() Reading Complete...");
}

bool ZSharedMemory::ClaimForTakeOver(std::uint64_t ticket) {
    std::uint64_t word = ticket | HandOffTicket::kOpen;
    if (ClaimWord().compare_exchange_strong(word, ticket | HandOffTicket::kClaimed,
                                            std::memory_order_acq_rel)) {
        // Claimed for a copy that is kept already: a writer that cannot be told finds the claim when
        // its wait runs out.
        DWORD dwError = ERROR_SUCCESS;
        const UniqueHandle hAck(OpenAcknowledgement(HandOffTicket::FromControlBlock(ticket, 0), dwError));
        if (hAck) {
            Acknowledge(hAck);
        }
        return true;
    }
    return word == (ticket | HandOffTicket::kClaimed);
}
