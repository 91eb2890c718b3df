#include "TicketHolder.h"

#include <chrono>

#include "UniqueHandle.h"
#include "Win32Api.h"

namespace {

// FILETIME counts 100 ns from 1601-01-01; this many of them had passed at 1970-01-01.
constexpr std::uint64_t kFileTimeAt1970 = 116444736000000000ull;

std::uint64_t NowMs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

}  // namespace

std::uint64_t TicketHolder::TicketMs(std::uint32_t lowMs, std::uint64_t nowMs) {
    // The distance from now to the ticket in the low 32 bits, as a signed number: within half the
    // 32-bit range either way.
    const auto ahead = static_cast<std::int32_t>(lowMs - static_cast<std::uint32_t>(nowMs));
    if (ahead < 0 && static_cast<std::uint64_t>(-static_cast<std::int64_t>(ahead)) > nowMs) {
        return lowMs;  // a clock near 1970: no ms before it
    }
    return nowMs + static_cast<std::uint64_t>(static_cast<std::int64_t>(ahead));
}

bool TicketHolder::MayBeTheWriter(const Look& look, std::uint64_t ticketMs) {
    // A process that cannot be asked might be a writer that lives and writes: taking its block would
    // have two writers write at once, which the block is there to prevent. What it costs, were it
    // an unrelated process that got the id, is the wait for the master's end, as before.
    if (look.m_Seen == Seen::CannotTell) {
        return true;
    }
    return look.m_Seen == Seen::Running && look.m_CreatedMs <= ticketMs + kCreationSlackMs;
}

TicketHolder::Look TicketHolder::LookAt(std::uint32_t processId) {
    const UniqueHandle hProcess(
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, processId));
    if (hProcess == nullptr) {
        return {GetLastError() == ERROR_INVALID_PARAMETER ? Seen::NoProcess : Seen::CannotTell, 0};
    }
    const DWORD dwWait = WaitForSingleObject(hProcess, 0);
    if (dwWait == WAIT_OBJECT_0) {
        return {Seen::Ended, 0};
    }
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    if (dwWait != WAIT_TIMEOUT || !GetProcessTimes(hProcess, &created, &exited, &kernel, &user)) {
        return {Seen::CannotTell, 0};
    }
    const std::uint64_t fileTime =
        (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    return {Seen::Running, fileTime < kFileTimeAt1970 ? 0 : (fileTime - kFileTimeAt1970) / 10'000};
}

bool TicketHolder::Lives(std::uint64_t ticket) {
    const auto processId = static_cast<std::uint32_t>(ticket >> 32);
    const auto lowMs = static_cast<std::uint32_t>(ticket & 0xFFFFFFFFu);
    const std::uint64_t ticketMs = TicketMs(lowMs, NowMs());
    return MayBeTheWriter(LookAt(processId), ticketMs);
}
