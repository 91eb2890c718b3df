#include "RecordedIdIndex.h"

#include <algorithm>
#include <vector>

#include "FileRotation.h"

namespace ZorvelUtilities {
namespace {

using TimePoint = RecordedIdIndex::TimePoint;

constexpr unsigned long kFileNotFound = 2;
constexpr unsigned long kPathNotFound = 3;
// Read in pieces of this size: the files can be far larger than memory should hold.
constexpr std::size_t kChunkBytes = 1 << 16;
// A line longer than any event line can be (one without line ends at all, say) is passed over.
constexpr std::size_t kMaxLineBytes = 4u << 20;
// The id comes right after the time and the pid, so it starts within this many bytes of a line.
constexpr std::size_t kIdSearchBytes = 128;

// Digits at text[at, at + count) as a number; nothing when any is not a digit.
std::optional<int> Digits(std::string_view text, std::size_t at, std::size_t count) {
    if (text.size() < at + count) {
        return std::nullopt;
    }
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// A UTC time from its fields; nothing for a date that does not exist.
std::optional<TimePoint> UtcTime(int year, int month, int day, int hour, int minute, int second, int ms) {
    using namespace std::chrono;
    const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                              std::chrono::day(static_cast<unsigned>(day))};
    if (!date.ok() || hour > 23 || minute > 59 || second > 60) {
        return std::nullopt;
    }
    return TimePoint(sys_days(date)) + hours(hour) + minutes(minute) + seconds(second) + milliseconds(ms);
}

// A UTC time from the digits of its fields (year, month, day, hour, minute, second, ms) at these
// offsets of `text`; nothing when any is not all digits, or the date does not exist.
std::optional<TimePoint> TimeAt(std::string_view text, const std::size_t (&at)[7]) {
    constexpr std::size_t kWidths[7] = {4, 2, 2, 2, 2, 2, 3};
    int fields[7] = {};
    for (std::size_t i = 0; i < 7; ++i) {
        const std::optional<int> value = Digits(text, at[i], kWidths[i]);
        if (!value) {
            return std::nullopt;
        }
        fields[i] = *value;
    }
    return UtcTime(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6]);
}

// The time a line begins with: {"time":"2026-12-16T13:35:35.123Z", ...
std::optional<TimePoint> LineTime(std::string_view line) {
    constexpr std::string_view kPrefix = R"({"time":")";
    if (line.substr(0, kPrefix.size()) != kPrefix) {
        return std::nullopt;
    }
    const std::string_view stamp = line.substr(kPrefix.size(), 24);
    if (stamp.size() != 24 || stamp[4] != '-' || stamp[7] != '-' || stamp[10] != 'T' || stamp[13] != ':' ||
        stamp[16] != ':' || stamp[19] != '.' || stamp[23] != 'Z') {
        return std::nullopt;
    }
    return TimeAt(stamp, {0, 5, 8, 11, 14, 17, 20});
}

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

// Keeps the id of a whole line.
void Take(std::string_view line, std::unordered_set<std::string>& ids) {
    const std::string_view id = IdOf(line);
    if (!id.empty() && IsWholeObject(line)) {
        ids.emplace(id);
    }
}

// Reads the lines of `file` from `from` (a line's start) to its end, keeping their ids; `to`
// becomes the end of the last line read whole (a last line without its line end, torn or being
// written, is read again next time).
unsigned long ReadForward(RegularFile& file, std::uint64_t from, std::uint64_t& to,
                          std::unordered_set<std::string>& ids) {
    std::uint64_t size = 0;
    if (const unsigned long dwError = file.Size(size)) {
        return dwError;
    }
    std::string chunk(kChunkBytes, '\0');
    std::string pending;     // the start of a line whose end has not been read yet
    bool bOverlong = false;  // the line being read is longer than kMaxLineBytes: not an event line
    std::uint64_t at = from;
    to = from;
    while (at < size) {
        std::size_t got = 0;
        if (const unsigned long dwError =
                file.ReadAt(at, chunk.data(),
                            static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, size - at)), got)) {
            return dwError;
        }
        if (got == 0) {
            break;  // cut back meanwhile
        }
        std::string_view rest(chunk.data(), got);
        std::uint64_t restAt = at;
        for (std::size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
            if (!bOverlong) {
                pending.append(rest.substr(0, end));
                Take(pending, ids);
            }
            pending.clear();
            bOverlong = false;
            rest.remove_prefix(end + 1);
            restAt += end + 1;
            to = restAt;
        }
        if (!bOverlong && pending.size() + rest.size() > kMaxLineBytes) {
            bOverlong = true;
            pending.clear();
        }
        if (!bOverlong) {
            pending.append(rest);
        }
        at += got;
    }
    return 0;
}

// Reads the lines of `file` before `from` (a line's start, or the end of the file), newest first,
// keeping their ids, until one older than `since`: every line before it is older still. `from`
// becomes the start of the oldest line read; bReached tells whether such a line was met (else the
// file was read to its start).
unsigned long ReadBackward(RegularFile& file, std::uint64_t& from, TimePoint since,
                           std::unordered_set<std::string>& ids, bool& bReached) {
    bReached = false;
    std::string text;
    std::string pending;     // the part of a line that lies after `at`: its start is further back
    bool bOverlong = false;  // the line that ends the next piece is longer than kMaxLineBytes
    std::uint64_t at = from;
    bool bFirst = true;
    while (at > 0) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, at));
        text.assign(count, '\0');
        std::size_t got = 0;
        if (const unsigned long dwError = file.ReadAt(at - count, text.data(), count, got)) {
            return dwError;
        }
        if (got != count) {
            return 38;  // ERROR_HANDLE_EOF: the file was cut back meanwhile
        }
        at -= count;
        text.append(pending);
        if (bFirst && !text.empty() && text.back() == '\n') {
            text.pop_back();  // the line end of the line before `from`
        }
        bFirst = false;
        // Each line end is followed by a line; the text before the first one goes on further back.
        std::size_t lineEnd = text.size();
        for (std::size_t newline = lineEnd == 0 ? std::string::npos : text.rfind('\n', lineEnd - 1);
             newline != std::string::npos;
             newline = lineEnd == 0 ? std::string::npos : text.rfind('\n', lineEnd - 1)) {
            const std::string_view line = std::string_view(text).substr(newline + 1, lineEnd - newline - 1);
            if (!bOverlong) {
                Take(line, ids);
            }
            bOverlong = false;
            from = at + newline + 1;
            if (const std::optional<TimePoint> time = LineTime(line); time && *time < since) {
                bReached = true;
                return 0;
            }
            lineEnd = newline;
        }
        pending.assign(text, 0, lineEnd);
        if (bOverlong || pending.size() > kMaxLineBytes) {
            bOverlong = true;
            pending.clear();
        }
    }
    if (!bOverlong) {
        Take(pending, ids);  // the file's first line
    }
    from = 0;
    return 0;
}

bool IsMissing(unsigned long dwError) { return dwError == kFileNotFound || dwError == kPathNotFound; }

}  // namespace

std::optional<TimePoint> EventIdTime(std::string_view id) {
    // yyyymmddThhmmssmmm
    if (id.size() < 18 || id[8] != 'T') {
        return std::nullopt;
    }
    return TimeAt(id, {0, 4, 6, 9, 11, 13, 15});
}

std::optional<AppendResult> LookBeforeAppend(const AppendOptions& options, std::intptr_t lockedFile,
                                             RotationFailure& notRotated) {
    if (options.m_pRecordedIds == nullptr) {
        return std::nullopt;
    }
    RegularFile locked = RegularFile::Borrowed(lockedFile);
    bool bStands = false;
    if (const unsigned long dwError =
            options.m_pRecordedIds->Find(locked, options.m_Id, options.m_IdTime, bStands)) {
        return AppendResult{dwError};
    }
    if (!bStands) {
        return std::nullopt;
    }
    AppendResult stood;
    stood.m_bStood = true;
    stood.m_NotRotated = std::move(notRotated);
    return stood;
}

unsigned long RecordedIdIndex::Find(RegularFile& current, std::string_view id,
                                    std::optional<TimePoint> idTime, bool& bStands) {
    bStands = false;
    FileIdentity identity;
    if (const unsigned long dwError = current.Identity(identity)) {
        return dwError;
    }
    if (const unsigned long dwError = CatchUp(current, identity)) {
        return dwError;
    }
    const TimePoint since = idTime ? *idTime - kClockSlack : TimePoint::min();
    if (since < m_CoveredSince) {
        if (const unsigned long dwError = ReadBack(current, since)) {
            return dwError;
        }
    }
    const std::string key(id);
    bStands = std::any_of(m_Files.begin(), m_Files.end(),
                          [&key](const auto& file) { return file.second.m_Ids.count(key) != 0; });
    return 0;
}

void RecordedIdIndex::Wrote(std::string_view id, std::uint64_t end) {
    if (!m_Current) {
        return;
    }
    KnownFile& file = m_Files[*m_Current];
    file.m_Ids.emplace(id);
    file.m_To = end;
}

unsigned long RecordedIdIndex::Known(RegularFile& file, const FileIdentity& identity, std::uint64_t at,
                                     KnownFile*& pKnown, bool& bNew) {
    std::uint64_t size = 0;
    if (const unsigned long dwError = file.Size(size)) {
        return dwError;
    }
    std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(kHeadBytes, size)), '\0');
    std::size_t got = 0;
    if (const unsigned long dwError = file.ReadAt(0, head.data(), head.size(), got)) {
        return dwError;
    }
    head.resize(got);
    auto [it, bInserted] = m_Files.try_emplace(identity);
    KnownFile& known = it->second;
    const std::size_t common = std::min(head.size(), known.m_Head.size());
    bNew = bInserted || head.compare(0, common, known.m_Head, 0, common) != 0 ||
           head.size() < known.m_Head.size();
    if (bNew) {
        known = KnownFile{at, at, {}, {}};
    }
    if (head.size() > known.m_Head.size()) {
        known.m_Head = std::move(head);
    }
    pKnown = &known;
    return 0;
}

unsigned long RecordedIdIndex::CatchUp(RegularFile& current, const FileIdentity& identity) {
    std::uint64_t size = 0;
    if (const unsigned long dwError = current.Size(size)) {
        return dwError;
    }
    KnownFile* pKnown = nullptr;
    bool bNew = false;
    if (!m_Current) {
        // The first look: nothing is read yet, and ReadBack reads what the id's time asks for.
        m_Current = identity;
        return Known(current, identity, size, pKnown, bNew);
    }
    if (const unsigned long dwError = Known(current, identity, 0, pKnown, bNew)) {
        return dwError;
    }
    if (*m_Current != identity || bNew) {
        // The file read last has been renamed away by a rotation (or removed): its rest is read where
        // it stands now, then every file made after it, oldest first. Rotated files are appended to
        // no more, so each is read to its end once. (Still at the current name but made anew: the
        // old one was removed and its identity went to the new one.)
        std::vector<std::pair<unsigned, RegularFile>> rotated;  // the kept names, newest first
        std::map<FileIdentity, unsigned> chain{{identity, 0}};
        std::optional<unsigned> lastRead;
        for (unsigned n = 1; n <= FileRotation::kMostKept; ++n) {
            RegularFile file;
            if (const unsigned long dwOpen = file.Open(RotatedFilePath(m_EventsPath, n))) {
                if (IsMissing(dwOpen) || dwOpen == RegularFile::kNotRegular) {
                    continue;
                }
                return dwOpen;
            }
            FileIdentity rotatedIdentity;
            if (const unsigned long dwError = file.Identity(rotatedIdentity)) {
                return dwError;
            }
            chain.emplace(rotatedIdentity, n);
            if (rotatedIdentity == *m_Current) {
                lastRead = n;
            }
            rotated.emplace_back(n, std::move(file));
        }
        // Not found: gone past the keep count; every kept file is then newer than it.
        for (auto it = rotated.rbegin(); it != rotated.rend(); ++it) {
            if (lastRead && it->first > *lastRead) {
                continue;
            }
            FileIdentity rotatedIdentity;
            KnownFile* pRotated = nullptr;
            bool bRotatedNew = false;
            if (const unsigned long dwError = it->second.Identity(rotatedIdentity)) {
                return dwError;
            }
            if (const unsigned long dwError = Known(it->second, rotatedIdentity, 0, pRotated, bRotatedNew)) {
                return dwError;
            }
            if (const unsigned long dwError =
                    ReadForward(it->second, pRotated->m_To, pRotated->m_To, pRotated->m_Ids)) {
                return dwError;
            }
        }
        ForgetFilesOutside(chain);
        m_Current = identity;
        pKnown = &m_Files[identity];
    }
    return ReadForward(current, pKnown->m_To, pKnown->m_To, pKnown->m_Ids);
}

unsigned long RecordedIdIndex::ReadBack(RegularFile& current, TimePoint since) {
    for (unsigned n = 0; n <= FileRotation::kMostKept; ++n) {
        RegularFile opened;
        RegularFile* pFile = &current;
        if (n != 0) {
            if (const unsigned long dwOpen = opened.Open(RotatedFilePath(m_EventsPath, n))) {
                if (IsMissing(dwOpen) || dwOpen == RegularFile::kNotRegular) {
                    continue;  // a rotation stopped half-way: the ones behind it still count
                }
                return dwOpen;
            }
            pFile = &opened;
            TimePoint written;
            if (pFile->LastWriteTime(written) == 0 && written < since) {
                m_CoveredSince = since;  // its lines are older, and so are the files behind it
                return 0;
            }
        }
        FileIdentity identity;
        if (const unsigned long dwError = pFile->Identity(identity)) {
            return dwError;
        }
        std::uint64_t size = 0;
        if (const unsigned long dwError = pFile->Size(size)) {
            return dwError;
        }
        KnownFile* pKnown = nullptr;
        bool bNew = false;
        if (const unsigned long dwError = Known(*pFile, identity, size, pKnown, bNew)) {
            return dwError;
        }
        bool bReached = false;
        if (const unsigned long dwError =
                ReadBackward(*pFile, pKnown->m_From, since, pKnown->m_Ids, bReached)) {
            return dwError;
        }
        if (bReached) {
            m_CoveredSince = since;
            return 0;
        }
    }
    m_CoveredSince = TimePoint::min();  // every kept line is read
    return 0;
}

void RecordedIdIndex::ForgetFilesOutside(const std::map<FileIdentity, unsigned>& chain) {
    for (auto it = m_Files.begin(); it != m_Files.end();) {
        it = chain.count(it->first) != 0 ? std::next(it) : m_Files.erase(it);
    }
}

}  // namespace ZorvelUtilities
