#include "RecordedEventIds.h"

#include <string_view>

#include "FileRotation.h"
#include "RegularFile.h"

namespace {

// The id comes right after the time and the pid, so it starts within this many bytes of a line.
constexpr std::size_t kIdSearchBytes = 128;

// The line's top-level "id" value; empty when it has none. Values of the line hold no unescaped
// quote, so the first "id":" before "track" is the key of the line itself, not a property's.
std::string_view IdOf(std::string_view line) {
    constexpr std::string_view kIdKey = R"(,"id":")";
    const std::string_view head = line.substr(0, kIdSearchBytes);
    const std::size_t key = head.find(kIdKey);
    const std::size_t track = head.find(R"(,"track":)");
    if (key == std::string_view::npos || (track != std::string_view::npos && track < key)) {
        return {};
    }
    const std::size_t start = key + kIdKey.size();
    const std::size_t end = line.find('"', start);
    return end == std::string_view::npos ? std::string_view() : line.substr(start, end - start);
}

// True when the line is one JSON object that closes on its last byte (a '\r' before the line end
// aside): what a torn line never is.
bool IsWholeObject(std::string_view line) {
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    if (line.empty() || line.front() != '{') {
        return false;
    }
    int depth = 0;
    bool bInString = false;
    bool bEscaped = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (bInString) {
            if (bEscaped) {
                bEscaped = false;
            } else if (c == '\\') {
                bEscaped = true;
            } else if (c == '"') {
                bInString = false;
            }
        } else if (c == '"') {
            bInString = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
            return i + 1 == line.size();
        }
    }
    return false;
}

// Adds to `found` the ids of `wanted` whose whole lines the open file holds; the error of a read
// that failed, else 0.
unsigned long AddRecordedIds(RegularFile& events, const std::unordered_set<std::string>& wanted,
                             std::unordered_set<std::string>& found) {
    // Line by line through a buffer of its own: the file can be far larger than memory should hold,
    // and a line longer than any event line (one without line ends at all, say) is passed over.
    constexpr std::size_t kChunkBytes = 1 << 16;
    constexpr std::size_t kMaxLineBytes = 4u << 20;
    std::string pending;     // the start of a line whose end has not been read yet
    bool bOverlong = false;  // the line being read is longer than kMaxLineBytes: not an event line
    std::string chunk(kChunkBytes, '\0');
    for (;;) {
        std::size_t got = 0;
        if (const unsigned long dwError = events.Read(chunk.data(), chunk.size(), got)) {
            return dwError;
        }
        if (got == 0) {
            return 0;  // a last piece without its line end is a line still being written or torn
        }
        std::string_view rest(chunk.data(), got);
        for (std::size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
            std::string_view line = rest.substr(0, end);
            if (!pending.empty()) {
                pending.append(line);
                line = pending;
            }
            const std::string_view id = bOverlong ? std::string_view() : IdOf(line);
            if (!id.empty()) {
                const auto it = wanted.find(std::string(id));
                if (it != wanted.end() && IsWholeObject(line)) {
                    found.insert(*it);
                }
            }
            pending.clear();
            bOverlong = false;
            rest.remove_prefix(end + 1);
        }
        if (!bOverlong && pending.size() + rest.size() > kMaxLineBytes) {
            bOverlong = true;
            pending.clear();
        }
        if (!bOverlong) {
            pending.append(rest);
        }
    }
}

}  // namespace

RecordedEventIds FindRecordedEventIds(const std::wstring& eventsPath,
                                      const std::unordered_set<std::string>& wanted,
                                      std::chrono::system_clock::time_point writtenSince) {
    constexpr unsigned long kFileNotFound = 2;
    constexpr unsigned long kPathNotFound = 3;
    RecordedEventIds result;
    // The events file itself (0), then every name a rotation can leave: one can be missing where a
    // rotation stopped half-way, and the ones behind it still count.
    for (unsigned n = 0;
         n <= ZorvelUtilities::FileRotation::kMostKept && result.m_Found.size() < wanted.size(); ++n) {
        RegularFile events;
        const unsigned long dwOpen =
            events.Open(n == 0 ? eventsPath : ZorvelUtilities::RotatedFilePath(eventsPath, n));
        if (dwOpen != 0) {
            if (dwOpen != kFileNotFound && dwOpen != kPathNotFound && dwOpen != RegularFile::kNotRegular &&
                result.m_Error == 0) {
                result.m_Error = dwOpen;
            }
            continue;
        }
        std::chrono::system_clock::time_point written;
        if (events.LastWriteTime(written) == 0 && written < writtenSince) {
            break;  // and every file behind it is older still
        }
        const unsigned long dwRead = AddRecordedIds(events, wanted, result.m_Found);
        if (dwRead != 0 && result.m_Error == 0) {
            result.m_Error = dwRead;
        }
    }
    return result;
}
