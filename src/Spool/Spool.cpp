#include "Spool.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "ProcessIdentity.h"
#include "RecordedEventIds.h"
#include "SpoolFormat.h"
#include "TextEncoding.h"
#include "UtcTimestamp.h"
#include "WidePath.h"
#include "ZorvelUtilities.h"

namespace {

constexpr wchar_t kFolderLockName[] = L"spool.lock";
constexpr std::wstring_view kSpoolSuffix = L".spool";
constexpr wchar_t kSetAsideSuffix[] = L".unreadable";
constexpr int kNameAttempts = 50;  // a name is taken only by a process of the same pid in the same ms
constexpr unsigned long kInvalidParameter = 87;  // ERROR_INVALID_PARAMETER
constexpr unsigned long kNotEnoughMemory = 8;    // ERROR_NOT_ENOUGH_MEMORY

std::wstring Join(const std::wstring& folder, std::wstring_view name) {
    std::wstring path = folder;
    path += static_cast<wchar_t>(std::filesystem::path::preferred_separator);
    path += name;
    return path;
}

std::wstring ErrorText(unsigned long dwError) {
    return ZorvelUtilities::FormatLastErrorDisplayString(dwError, true).Str();
}

// "<UTC time to the ms, digits only>-<pid>": names sort by age, and no two live processes share one.
std::string NewFileStem() {
    std::string stem;
    for (const char c : ZorvelUtilities::CurrentUtcTimestamp()) {
        if (c != '-' && c != ':' && c != '.' && c != 'Z') {
            stem += c;
        }
    }
    return stem + "-" + std::to_string(ZorvelUtilities::CurrentProcessNumber());
}

bool EndsWith(std::wstring_view text, std::wstring_view suffix) {
    return text.size() > suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The names of the spool files in the folder, oldest first; a folder that cannot be listed gives a
// notice and what could be listed.
std::vector<std::wstring> SpoolFileNames(const std::wstring& folder, std::vector<std::wstring>& notices) {
    std::vector<std::wstring> names;
    std::error_code error;
    std::filesystem::directory_iterator it(PathFromWide(folder), error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        std::wstring name = WideFromPath(it->path().filename());
        if (EndsWith(name, kSpoolSuffix)) {
            names.push_back(std::move(name));
        }
    }
    if (error) {
        notices.push_back(L"The spool folder could not be listed completely: " +
                          ZorvelUtilities::FromUtf8(error.message()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A spool file of a gone owner, locked by this process while its entries are taken over.
struct TakenFile {
    LockedFile m_File;                 // the file, locked
    std::wstring m_Name;               // its name, for notices
    SpoolFormat::Contents m_Contents;  // what it holds
};

}  // namespace

std::wstring Spool::FolderFor(const std::wstring& eventsPath) {
    return eventsPath + std::wstring(kSpoolSuffix);
}

Spool::Spool(std::wstring folder, LockedFile file, std::string stem)
    : m_Folder(std::move(folder)),
      m_Stem(std::move(stem)),
      m_File(std::move(file)),
      m_End(SpoolFormat::kHeader.size()) {}

std::unique_ptr<Spool> Spool::Open(const std::wstring& folder, unsigned long& dwError) {
    try {
        std::error_code error;  // a folder that cannot be made shows in the lock below
        std::filesystem::create_directories(PathFromWide(folder), error);
        // Held while the new file is made and gets its header, so a take-over never meets a new
        // file before its owner holds it.
        const LockedFile folderLock = LockedFile::OpenAndWait(Join(folder, kFolderLockName), dwError);
        if (!folderLock.IsOpen()) {
            return nullptr;
        }
        for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
            std::string stem = NewFileStem();
            LockedFile file = LockedFile::CreateNew(
                Join(folder, ZorvelUtilities::FromUtf8(stem) + std::wstring(kSpoolSuffix)), dwError);
            if (dwError == LockedFile::kNameTaken) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            if (!file.IsOpen()) {
                return nullptr;
            }
            dwError = file.WriteAt(0, SpoolFormat::kHeader);
            if (dwError != 0) {
                file.Remove();
                return nullptr;
            }
            return std::unique_ptr<Spool>(new Spool(folder, std::move(file), std::move(stem)));
        }
        return nullptr;
    } catch (...) {
        dwError = kNotEnoughMemory;
        return nullptr;
    }
}

Spool::~Spool() {
    const std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Pending.empty()) {
        m_File.Remove();  // a file that stays behind is read by the next master and removed then
    }
}

SpoolAppendResult Spool::Append(std::wstring_view commandLine) {
    SpoolAppendResult result;
    try {
        // Each wide character is at least one UTF-16 unit, so this refuses before converting.
        if (commandLine.size() > SpoolFormat::kMaxCommandLineBytes / 2) {
            result.m_Error = kInvalidParameter;
            return result;
        }
        const std::lock_guard<std::mutex> lock(m_Mutex);
        std::string id = m_Stem + "-" + std::to_string(m_NextSequence);
        std::vector<std::string> ids{std::move(id)};
        std::vector<std::string> records{SpoolFormat::EncodeEntry(ids.front(), commandLine)};
        if (records.front().size() > kMaxPendingBytes) {
            result.m_Error = kInvalidParameter;
            return result;
        }
        result.m_Error = WriteRecords(ids, records);
        if (result.m_Error == 0) {
            ++m_NextSequence;
            result.m_Id = std::move(ids.front());
            result.m_Dropped = MakeRoom();
        }
    } catch (...) {
        result.m_Error = kNotEnoughMemory;
    }
    return result;
}

unsigned long Spool::Settle(const std::string& id) {
    const std::lock_guard<std::mutex> lock(m_Mutex);
    const auto found = m_Offsets.find(id);
    if (found == m_Offsets.end()) {
        return 0;
    }
    const std::uint64_t offset = found->second;
    Forget(offset);
    // Nothing pending in a file grown past the limit: cutting it back settles the last entry too.
    // A smaller file keeps its settled records: a cut costs more than a mark, and the file goes
    // with its master anyway.
    if (m_Pending.empty() && m_End >= kCompactionBytes && m_File.Truncate(SpoolFormat::kHeader.size()) == 0) {
        m_End = SpoolFormat::kHeader.size();
        return 0;
    }
    return m_File.WriteAt(offset + SpoolFormat::kStateOffset, std::string_view(&SpoolFormat::kSettled, 1));
}

std::size_t Spool::MakeRoom() {
    std::size_t dropped = 0;
    // The newest entries fit on their own (checked before they were written), so only older ones go.
    while (m_Pending.size() > kMaxPendingEntries || m_PendingBytes > kMaxPendingBytes) {
        const std::uint64_t oldest = m_Pending.begin()->first;
        // A mark that cannot be written leaves the entry pending in the file, where a later
        // take-over finds it: dropped here, but not lost.
        m_File.WriteAt(oldest + SpoolFormat::kStateOffset, std::string_view(&SpoolFormat::kDropped, 1));
        Forget(oldest);
        ++dropped;
    }
    return dropped;
}

unsigned long Spool::WriteRecords(const std::vector<std::string>& ids,
                                  const std::vector<std::string>& records) {
    std::string bytes;
    for (const std::string& record : records) {
        bytes += record;
    }
    const unsigned long dwError = m_File.WriteAt(m_End, bytes);
    if (dwError != 0) {
        // What went out is a torn record at most, which a reader ignores; cut it off all the same
        // so that the next record follows whole records.
        m_File.Truncate(m_End);
        return dwError;
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
        m_Pending.emplace(m_End, PendingRecord{ids[i], records[i].size()});
        m_Offsets.emplace(ids[i], m_End);
        m_PendingBytes += records[i].size();
        m_End += records[i].size();
    }
    return 0;
}

void Spool::Forget(std::uint64_t offset) {
    const auto record = m_Pending.find(offset);
    m_PendingBytes -= record->second.m_Size;
    m_Offsets.erase(record->second.m_Id);
    m_Pending.erase(record);
}

SpoolTakeOverResult Spool::TakeOver(const std::wstring& eventsPath) {
    SpoolTakeOverResult result;
    try {
        unsigned long dwError = 0;
        // Two masters starting at once never read the same file; a new file is never met before
        // its owner locked it and wrote its header.
        const LockedFile folderLock = LockedFile::OpenAndWait(Join(m_Folder, kFolderLockName), dwError);
        if (!folderLock.IsOpen()) {
            result.m_Error = dwError;
            result.m_Notices.push_back(L"The spool folder could not be locked: " + ErrorText(dwError));
            return result;
        }
        const std::wstring ownName = ZorvelUtilities::FromUtf8(m_Stem) + std::wstring(kSpoolSuffix);
        std::vector<TakenFile> taken;
        for (const std::wstring& name : SpoolFileNames(m_Folder, result.m_Notices)) {
            if (name == ownName) {
                continue;
            }
            LockedFile file = LockedFile::OpenIfUnlocked(Join(m_Folder, name), dwError);
            if (!file.IsOpen()) {
                // A live owner holds the lock; a file gone meanwhile was its owner's to remove.
                if (dwError != LockedFile::kLockedByOther && dwError != LockedFile::kGone) {
                    result.m_Notices.push_back(L"Spool file " + name + L" skipped: " + ErrorText(dwError));
                }
                continue;
            }
            std::string bytes;
            dwError = file.ReadAll(bytes);
            if (dwError != 0) {
                result.m_Notices.push_back(L"Spool file " + name + L" skipped: " + ErrorText(dwError));
                continue;
            }
            SpoolFormat::Contents contents = SpoolFormat::Parse(bytes);
            if (!contents.m_IsSpool) {
                if (contents.m_HeaderTorn) {
                    file.Remove();  // its owner ended before it wrote a single entry
                    continue;
                }
                dwError = file.MoveTo(file.Path() + kSetAsideSuffix);
                result.m_Notices.push_back(L"Spool file " + name + L" is not a spool file: " +
                                           (dwError == 0 ? L"set aside as " + name + kSetAsideSuffix
                                                         : L"left as it is, " + ErrorText(dwError)));
                continue;
            }
            const std::uint64_t ignored = bytes.size() - contents.m_ValidEnd;
            if (contents.m_Tail == SpoolFormat::Tail::Torn) {
                result.m_Notices.push_back(L"Spool file " + name + L": a torn record at its end (" +
                                           std::to_wstring(ignored) + L" bytes) is ignored");
            } else if (contents.m_Tail == SpoolFormat::Tail::Corrupt) {
                result.m_Notices.push_back(L"Spool file " + name + L": damaged at byte " +
                                           std::to_wstring(contents.m_ValidEnd) + L"; the " +
                                           std::to_wstring(ignored) + L" bytes from there on are ignored");
            }
            ++result.m_Files;
            taken.push_back(TakenFile{std::move(file), name, std::move(contents)});
        }

        // An id settled or dropped in any of the files is done, wherever else it stands.
        std::unordered_set<std::string> seen;
        for (const TakenFile& file : taken) {
            for (const SpoolFormat::Record& record : file.m_Contents.m_Records) {
                if (record.m_State == SpoolFormat::kSettled || record.m_State == SpoolFormat::kDropped) {
                    seen.insert(record.m_Id);
                }
            }
        }
        std::vector<SpoolEntry> entries;
        std::unordered_set<std::string> wanted;
        for (TakenFile& file : taken) {
            for (SpoolFormat::Record& record : file.m_Contents.m_Records) {
                if (seen.insert(record.m_Id).second) {
                    wanted.insert(record.m_Id);
                    entries.push_back(SpoolEntry{std::move(record.m_Id), std::move(record.m_CommandLine)});
                }
            }
        }
        const std::unordered_set<std::string> recorded = FindRecordedEventIds(eventsPath, wanted);
        result.m_AlreadyRecorded = recorded.size();
        entries.erase(
            std::remove_if(entries.begin(), entries.end(),
                           [&recorded](const SpoolEntry& entry) { return recorded.count(entry.m_Id) != 0; }),
            entries.end());

        {
            const std::lock_guard<std::mutex> lock(m_Mutex);
            std::vector<std::string> ids;
            std::vector<std::string> records;
            std::uint64_t bytes = 0;
            for (const SpoolEntry& entry : entries) {
                ids.push_back(entry.m_Id);
                records.push_back(SpoolFormat::EncodeEntry(entry.m_Id, entry.m_CommandLine));
                bytes += records.back().size();
            }
            // The taken entries alone past the bound: their oldest go.
            std::size_t first = 0;
            while (first < records.size() &&
                   (records.size() - first > kMaxPendingEntries || bytes > kMaxPendingBytes)) {
                bytes -= records[first].size();
                ++first;
            }
            ids.erase(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(first));
            records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(first));
            entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(first));
            result.m_Error = records.empty() ? 0 : WriteRecords(ids, records);
            result.m_Dropped = first + (result.m_Error == 0 ? MakeRoom() : 0);
        }
        result.m_Entries = std::move(entries);
        if (result.m_Error != 0) {
            result.m_Notices.push_back(L"The taken-over entries could not be written to this spool (" +
                                       ErrorText(result.m_Error) + L"); their files stay for a later master");
            return result;
        }
        // Only now that this spool holds the entries: a kill before here leaves the old files.
        for (TakenFile& file : taken) {
            if (file.m_Contents.m_Tail == SpoolFormat::Tail::Corrupt) {
                dwError = file.m_File.MoveTo(file.m_File.Path() + kSetAsideSuffix);
                result.m_Notices.push_back(L"Spool file " + file.m_Name +
                                           (dwError == 0
                                                ? L" set aside as " + file.m_Name + kSetAsideSuffix
                                                : L" could not be set aside: " + ErrorText(dwError)));
                continue;
            }
            dwError = file.m_File.Remove();
            if (dwError != 0) {
                result.m_Notices.push_back(L"Spool file " + file.m_Name +
                                           L" could not be removed after its take-over: " +
                                           ErrorText(dwError));
            }
        }
    } catch (...) {
        result.m_Error = kNotEnoughMemory;
    }
    return result;
}

std::vector<SpoolEntry> Spool::Pending() {
    std::vector<SpoolEntry> entries;
    const std::lock_guard<std::mutex> lock(m_Mutex);
    std::string bytes;
    if (m_File.ReadAll(bytes) != 0) {
        return entries;
    }
    for (SpoolFormat::Record& record : SpoolFormat::Parse(bytes).m_Records) {
        if (m_Pending.count(record.m_Offset) != 0) {
            entries.push_back(SpoolEntry{std::move(record.m_Id), std::move(record.m_CommandLine)});
        }
    }
    return entries;
}

std::size_t Spool::PendingCount() {
    const std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Pending.size();
}
