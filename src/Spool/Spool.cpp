#include "Spool.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "FileFlush.h"
#include "ProcessIdentity.h"
#include "SpoolFormat.h"
#include "TextEncoding.h"
#include "UtcTimestamp.h"
#include "WidePath.h"
#include "ZorvelUtilities.h"

namespace {

constexpr std::wstring_view kSpoolSuffix = L".spool";
// A file being made: it gets its lock and its header under this name and only then its spool name,
// so that a take-over never meets a spool file that its owner does not hold yet.
constexpr std::wstring_view kNewSuffix = L".spool.new";
constexpr wchar_t kSetAsideSuffix[] = L".unreadable";
// Set-aside files kept for a look, the newest; older ones go.
constexpr std::size_t kMaxSetAside = 4;
// A file still being made after this long belongs to a process that ended while making it.
constexpr auto kAbandonedNewFileAge = std::chrono::minutes(1);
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

// The names in the folder that end in `suffix`, oldest first (names start with their UTC time); a
// folder that cannot be listed gives a notice and what could be listed.
std::vector<std::wstring> NamesEndingIn(const std::wstring& folder, std::wstring_view suffix,
                                        std::vector<std::wstring>& notices) {
    std::vector<std::wstring> names;
    std::error_code error;
    std::filesystem::directory_iterator it(PathFromWide(folder), error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        std::wstring name = WideFromPath(it->path().filename());
        if (EndsWith(name, suffix)) {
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

// Removes files that processes ended while making (their lock free, made long ago).
void RemoveAbandonedNewFiles(const std::wstring& folder, std::vector<std::wstring>& notices) {
    for (const std::wstring& name : NamesEndingIn(folder, kNewSuffix, notices)) {
        std::error_code error;
        const auto made = std::filesystem::last_write_time(PathFromWide(Join(folder, name)), error);
        if (error || std::filesystem::file_time_type::clock::now() - made < kAbandonedNewFileAge) {
            continue;
        }
        unsigned long dwError = 0;
        LockedFile file = LockedFile::OpenIfUnlocked(Join(folder, name), dwError);
        if (file.IsOpen()) {
            file.Remove();
        }
    }
}

// Keeps the newest kMaxSetAside set-aside files: the folder must not grow with every damaged file.
void LimitSetAside(const std::wstring& folder, std::vector<std::wstring>& notices) {
    const std::vector<std::wstring> names = NamesEndingIn(folder, kSetAsideSuffix, notices);
    for (std::size_t i = 0; i + kMaxSetAside < names.size(); ++i) {
        std::error_code error;
        std::filesystem::remove(PathFromWide(Join(folder, names[i])), error);
    }
}

// One notice for what a reading of a file skipped.
void NoteDamage(const std::wstring& name, const SpoolFormat::Contents& contents, std::uint64_t size,
                std::vector<std::wstring>& notices) {
    if (contents.m_Tail == SpoolFormat::Tail::Torn) {
        notices.push_back(L"Spool file " + name + L": a torn record at its end (" +
                          std::to_wstring(size - contents.m_ValidEnd) + L" bytes) is ignored");
    }
    if (contents.m_HeaderDamaged) {
        notices.push_back(L"Spool file " + name + L": its header is damaged; its whole records are read");
    }
    for (const SpoolFormat::Damage& damage : contents.m_Damaged) {
        notices.push_back(L"Spool file " + name + L": damaged at byte " + std::to_wstring(damage.m_Offset) +
                          L"; " + std::to_wstring(damage.m_Bytes) +
                          L" bytes that are no whole record are skipped, the records behind them read");
    }
}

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
        // Each folder made, durable in its parent; one that cannot be made shows in CreateNew below.
        ZorvelUtilities::CreateFoldersDurably(folder);
        for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
            std::string stem = NewFileStem();
            const std::wstring wideStem = ZorvelUtilities::FromUtf8(stem);
            LockedFile file =
                LockedFile::CreateNew(Join(folder, wideStem + std::wstring(kNewSuffix)), dwError);
            if (dwError == LockedFile::kNameTaken) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            if (!file.IsOpen()) {
                return nullptr;
            }
            dwError = file.WriteAt(0, SpoolFormat::kHeader);
            if (dwError == 0) {
                dwError = file.MoveToNewName(Join(folder, wideStem + std::wstring(kSpoolSuffix)));
            }
            // Its name durable before any entry counts on it: a flush of the file alone makes
            // nothing of its name durable. A file system that cannot flush keeps the spool all the
            // same: what it keeps is safe from a kill, and nothing there is safe from a power cut.
            if (dwError == 0 && file.Flush() == 0) {
                ZorvelUtilities::FlushFolder(folder);
            }
            if (dwError != 0) {
                file.Remove();
                if (dwError == LockedFile::kNameTaken) {  // this process made one in the same ms
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    continue;
                }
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

SpoolAppendResult Spool::Append(std::wstring_view commandLine) { return Append(commandLine, std::string()); }

SpoolAppendResult Spool::Append(std::wstring_view commandLine, const std::string& givenId) {
    SpoolAppendResult result;
    try {
        // Each wide character is at least one UTF-16 unit, so this refuses before converting.
        if (commandLine.size() > SpoolFormat::kMaxCommandLineBytes / 2 ||
            givenId.size() > SpoolFormat::kMaxIdBytes) {
            result.m_Error = kInvalidParameter;
            return result;
        }
        const std::lock_guard<std::mutex> lock(m_Mutex);
        const bool bOwnId = givenId.empty();
        std::vector<std::string> ids{bOwnId ? m_Stem + "-" + std::to_string(m_NextSequence) : givenId};
        std::vector<std::string> records{SpoolFormat::EncodeEntry(ids.front(), commandLine)};
        // Counted in UTF-16 units now: a record longer than a command line can be reads as damage.
        if (records.front().size() >
                SpoolFormat::kRecordHeaderBytes + ids.front().size() + SpoolFormat::kMaxCommandLineBytes ||
            m_Offsets.count(ids.front()) != 0) {
            result.m_Error = kInvalidParameter;
            return result;
        }
        result.m_Error = WriteRecords(ids, records);
        if (result.m_Error == 0) {
            if (bOwnId) {
                ++m_NextSequence;
            }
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
    ++m_Appends;  // a failed write may have left part of a record: a flush does no harm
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

SpoolTakeOverResult Spool::TakeOver() {
    SpoolTakeOverResult result;
    try {
        // No lock on the folder: each file's own lock keeps two masters from taking the same file,
        // and a file gets its spool name only once its owner holds it.
        RemoveAbandonedNewFiles(m_Folder, result.m_Notices);
        std::vector<TakenFile> taken = LockFilesOfGoneOwners(result);
        std::vector<SpoolEntry> entries = EntriesToTake(taken);
        result.m_Error = KeepTaken(entries, result.m_Dropped);
        result.m_Entries = std::move(entries);
        // The old files go only once this spool's copies of their entries are durable: a cut after
        // their removal would otherwise take both.
        if (result.m_Error == 0) {
            result.m_Error = Flush();
        }
        if (result.m_Error != 0) {
            result.m_Notices.push_back(L"The taken-over entries could not be written to this spool (" +
                                       ErrorText(result.m_Error) + L"); their files stay for a later master");
            return result;
        }
        // Only now that this spool holds the entries: a kill before here leaves the old files.
        RemoveTakenFiles(taken, result.m_Notices);
    } catch (...) {
        result.m_Error = kNotEnoughMemory;
    }
    return result;
}

std::vector<Spool::TakenFile> Spool::LockFilesOfGoneOwners(SpoolTakeOverResult& result) {
    const std::wstring ownName = ZorvelUtilities::FromUtf8(m_Stem) + std::wstring(kSpoolSuffix);
    std::vector<TakenFile> taken;
    for (const std::wstring& name : NamesEndingIn(m_Folder, kSpoolSuffix, result.m_Notices)) {
        if (name == ownName) {
            continue;
        }
        unsigned long dwError = 0;
        LockedFile file = LockedFile::OpenIfUnlocked(Join(m_Folder, name), dwError);
        if (!file.IsOpen()) {
            // One whose lock is held is a live master's, to send itself; one gone meanwhile was its
            // owner's to remove.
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
        NoteDamage(name, contents, bytes.size(), result.m_Notices);
        ++result.m_Files;
        taken.push_back(TakenFile{std::move(file), name, std::move(contents)});
    }
    return taken;
}

std::vector<SpoolEntry> Spool::EntriesToTake(std::vector<TakenFile>& taken) {
    // Each id once, in file order. One settled or dropped in any of the files is done: its line was
    // written, or its event rejected, or it was given up for the bound. One pending here already
    // (a handed-over event its writer recorded itself, under its own id) is this master's to send.
    // Any other is taken, whatever else holds a copy of it (a live master, a writer, a line already
    // written): the events file takes each id once.
    std::unordered_set<std::string> seen;
    {
        const std::lock_guard<std::mutex> lock(m_Mutex);
        for (const auto& pending : m_Offsets) {
            seen.insert(pending.first);
        }
    }
    for (const TakenFile& file : taken) {
        for (const SpoolFormat::Record& record : file.m_Contents.m_Records) {
            if (record.m_State == SpoolFormat::kSettled || record.m_State == SpoolFormat::kDropped) {
                seen.insert(record.m_Id);
            }
        }
    }
    std::vector<SpoolEntry> entries;
    for (TakenFile& file : taken) {
        for (SpoolFormat::Record& record : file.m_Contents.m_Records) {
            if (seen.insert(record.m_Id).second) {
                entries.push_back(SpoolEntry{std::move(record.m_Id), std::move(record.m_CommandLine)});
            }
        }
    }
    return entries;
}

unsigned long Spool::KeepTaken(std::vector<SpoolEntry>& entries, std::size_t& dropped) {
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
    const unsigned long dwError = records.empty() ? 0 : WriteRecords(ids, records);
    dropped = first + (dwError == 0 ? MakeRoom() : 0);
    return dwError;
}

void Spool::RemoveTakenFiles(std::vector<TakenFile>& taken, std::vector<std::wstring>& notices) {
    bool bSetAside = false;
    for (TakenFile& file : taken) {
        const SpoolFormat::Contents& contents = file.m_Contents;
        if (contents.m_HeaderDamaged || !contents.m_Damaged.empty()) {
            const unsigned long dwError = file.m_File.MoveTo(file.m_File.Path() + kSetAsideSuffix);
            notices.push_back(L"Spool file " + file.m_Name +
                              (dwError == 0 ? L" set aside as " + file.m_Name + kSetAsideSuffix
                                            : L" could not be set aside: " + ErrorText(dwError)));
            bSetAside = bSetAside || dwError == 0;
            continue;
        }
        const unsigned long dwError = file.m_File.Remove();
        if (dwError != 0) {
            notices.push_back(L"Spool file " + file.m_Name + L" could not be removed after its take-over: " +
                              ErrorText(dwError));
        }
    }
    if (bSetAside) {
        LimitSetAside(m_Folder, notices);
    }
}

SpoolDiscardResult Spool::DiscardLeftOver(const std::wstring& folder) {
    SpoolDiscardResult result;
    try {
        std::error_code error;
        if (!std::filesystem::exists(PathFromWide(folder), error)) {
            return result;  // nothing was ever kept here (or the look failed: the next master looks again)
        }
        RemoveAbandonedNewFiles(folder, result.m_Notices);
        for (const std::wstring& name : NamesEndingIn(folder, kSpoolSuffix, result.m_Notices)) {
            unsigned long dwError = 0;
            LockedFile file = LockedFile::OpenIfUnlocked(Join(folder, name), dwError);
            if (!file.IsOpen()) {
                continue;  // a live master's, or gone meanwhile
            }
            // Read only to say how many events go unsent.
            std::string bytes;
            if (file.ReadAll(bytes) == 0) {
                for (const SpoolFormat::Record& record : SpoolFormat::Parse(bytes).m_Records) {
                    if (record.m_State != SpoolFormat::kSettled && record.m_State != SpoolFormat::kDropped) {
                        ++result.m_Pending;
                    }
                }
            }
            dwError = file.Remove();
            if (dwError == 0) {
                ++result.m_Files;
            } else {
                result.m_Notices.push_back(L"Spool file " + name + L" could not be removed: " +
                                           ErrorText(dwError));
            }
        }
        for (const std::wstring& name : NamesEndingIn(folder, kSetAsideSuffix, result.m_Notices)) {
            std::filesystem::remove(PathFromWide(Join(folder, name)), error);
        }
    } catch (...) {
        result.m_Notices.push_back(L"The spool folder could not be cleared: " + ErrorText(kNotEnoughMemory));
    }
    return result;
}

unsigned long Spool::Flush() {
    const std::lock_guard<std::mutex> flushing(m_FlushMutex);
    std::uint64_t appends = 0;
    {
        const std::lock_guard<std::mutex> lock(m_Mutex);
        appends = m_Appends;
    }
    if (appends == m_FlushedAppends) {
        return 0;
    }
    // Without m_Mutex: an Append meanwhile writes on; whether this flush covers it or the next does,
    // it is counted as not flushed until the next.
    const unsigned long dwError = m_File.Flush();
    if (dwError == 0) {
        m_FlushedAppends = appends;
    }
    return dwError;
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

bool Spool::IsPending(const std::string& id) {
    const std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Offsets.count(id) != 0;
}
