/*
 * Builds hand-off tickets from the process id and the clock, or from a control block's word, and
 * converts them to and from event id text. EventId and TicketOfEventId must agree on the last two
 * parts, a decimal process id and eight hex digits. The timestamp in front is not read back.
 */
#include "HandOffTicket.h"

#include <chrono>

#include "ProcessIdentity.h"
#include "UtcTimestamp.h"

namespace {

constexpr std::uint64_t kPidMask = HandOffTicket::kPidMask;

// `digits` lower-case hex digits of value, leading zeros included.
std::string Hex(std::uint64_t value, int digits) {
    // Filled from the right, four bits a step: Hex(0x2f, 4) gives "002f". Higher digits that do
    // not fit are cut.
    std::string text(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4) {
        text[static_cast<std::size_t>(i)] = "0123456789abcdef"[value & 0xF];
    }
    return text;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

HandOffTicket HandOffTicket::New() {
    const auto now = std::chrono::system_clock::now();
    const auto ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
    // 29 bits shifted by 32 end just below bit 61, where the state bits start.
    const std::uint64_t pid = ZorvelUtilities::CurrentProcessNumber() & kPidMask;
    return HandOffTicket((pid << 32) | (ms & 0xFFFFFFFFu), ms);
}

HandOffTicket HandOffTicket::FromControlBlock(std::uint64_t word, std::uint64_t writerMs) {
    return HandOffTicket(word & ~kStateMask, writerMs);
}

std::optional<std::uint64_t> HandOffTicket::TicketOfEventId(std::string_view eventId) {
    // "...-<pid>-h<8 hex>": the last two parts.
    const std::size_t h = eventId.rfind("-h");
    // 10 is "-h" plus eight hex digits.
    if (h == std::string_view::npos || eventId.size() - h != 10) {
        return std::nullopt;
    }
    // With h at 0, h - 1 wraps around and the search covers the whole text; the h == 0 test then
    // rejects the id. The limit of 11 is the dash plus ten digits, too few to overflow 64 bits.
    const std::size_t pidStart = eventId.rfind('-', h - 1);
    if (h == 0 || pidStart == std::string_view::npos || pidStart + 1 == h || h - pidStart > 11) {
        return std::nullopt;
    }
    std::uint64_t pid = 0;
    for (std::size_t i = pidStart + 1; i < h; ++i) {
        if (!IsDigit(eventId[i])) {
            return std::nullopt;
        }
        pid = pid * 10 + static_cast<std::uint64_t>(eventId[i] - '0');
    }
    std::uint64_t low = 0;
    for (std::size_t i = h + 2; i < eventId.size(); ++i) {
        if (!IsHexDigit(eventId[i])) {
            return std::nullopt;
        }
        low = low * 16 +
              static_cast<std::uint64_t>(IsDigit(eventId[i]) ? eventId[i] - '0' : eventId[i] - 'a' + 10);
    }
    // A larger number would run into the state bits, and New cannot have produced it.
    if (pid > kPidMask) {
        return std::nullopt;
    }
    // An id ending in "-1234-h0000002a" gives 1234 << 32 | 42.
    return (pid << 32) | low;
}

std::string HandOffTicket::EventId() const {
    // The same digits as a spool file's name: yyyymmddThhmmssmmm.
    const std::chrono::system_clock::time_point when{std::chrono::milliseconds(m_WriterMs)};
    std::string id;
    for (const char c : ZorvelUtilities::FormatUtcTimestamp(when)) {
        if (c != '-' && c != ':' && c != '.' && c != 'Z') {
            id += c;
        }
    }
    return id + "-" + std::to_string(m_Ticket >> 32) + "-h" + Hex(m_Ticket & 0xFFFFFFFFu, 8);
}
