// The master's write-ahead log of command lines (docs/SPOOL.md). Every command line the master
// takes is appended to its spool before anything else happens to it, and settled once its event
// line is written (or the event builder rejected it). The spool lives in a folder beside the
// events file, one file per master, locked by that master for its whole life: a file whose lock
// can be taken belongs to a master that is gone, and a new master takes its unsettled entries over.
//
// Thread safety: every member may be called from any thread (the master's reader appends while its
// sender settles); calls are serialised by one mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "LockedFile.h"
#include "SpoolFormat.h"

struct SpoolEntry {
    std::string m_Id;            // unique across processes and time, ASCII: "<file stem>-<n>"
    std::wstring m_CommandLine;  // as the master took it
};

struct SpoolAppendResult {
    std::string m_Id;           // the new entry's id; empty when it was not written
    unsigned long m_Error = 0;  // Windows error code when it was not written, else 0
    std::size_t m_Dropped = 0;  // oldest unsettled entries dropped to keep the bound (for a log line)
};

struct SpoolTakeOverResult {
    std::vector<SpoolEntry> m_Entries;    // to send before anything new, in this order; ids kept
    std::size_t m_Files = 0;              // spool files of gone owners that were read
    std::size_t m_Dropped = 0;            // entries dropped to keep the bound
    std::vector<std::wstring> m_Notices;  // one sentence each: files skipped or set aside, torn ends
    // Windows error code when the entries could not be put in this spool: they are still returned
    // for sending (their ids make any second copy recognisable), but the old files stay for a
    // later master. 0 otherwise.
    unsigned long m_Error = 0;
};

// What discarding the spools that masters which are gone left behind came to (telemetry off).
struct SpoolDiscardResult {
    std::size_t m_Files = 0;              // spool files of gone owners removed
    std::size_t m_Pending = 0;            // entries pending in them, not sent
    std::vector<std::wstring> m_Notices;  // one sentence each: files that could not be removed
};

class Spool {
public:
    static constexpr std::size_t kMaxPendingEntries = 10'000;
    static constexpr std::uint64_t kMaxPendingBytes = 16u * 1024 * 1024;  // of pending records
    // A file at least this long is cut back to its header once nothing in it is pending.
    static constexpr std::uint64_t kCompactionBytes = 256u * 1024;

    // The spool folder of an events file: "<events file>.spool".
    static std::wstring FolderFor(const std::wstring& eventsPath);

    // A new spool file of this process in `folder` (created as needed), locked until the object
    // ends. Null with dwError set when none could be made.
    static std::unique_ptr<Spool> Open(const std::wstring& folder, unsigned long& dwError);

    // With telemetry off, nothing is kept and what was kept before is not sent: removes from
    // `folder` the spool files of gone owners unread, the files that take-overs set aside and the
    // ones abandoned while being made. A live master's file is left to it. Makes no file and no
    // folder.
    static SpoolDiscardResult DiscardLeftOver(const std::wstring& folder);

    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;
    // Removes the file when nothing is pending; otherwise leaves it for the next master.
    ~Spool();

    // Writes the entry with one write; it is whole in the file when this returns. Past the bound
    // the oldest pending entries are dropped then (m_Dropped); a failed write drops nothing. A
    // command line longer than 32,767 UTF-16 units is refused (ERROR_INVALID_PARAMETER).
    SpoolAppendResult Append(std::wstring_view commandLine);
    // The same under an id the event has already (ASCII letters, digits and '-', at most
    // SpoolFormat::kMaxIdBytes): a handed-over event keeps its writer's id wherever it is kept. An
    // id pending here already is refused (ERROR_INVALID_PARAMETER).
    SpoolAppendResult Append(std::wstring_view commandLine, const std::string& id);

    // The entry is done with. Once nothing is pending in a file of kCompactionBytes or more, the
    // file is cut back to its header (so a long-lived master's spool does not grow). An id
    // that is not pending here is nothing to settle (0). Windows error code when the mark could not
    // be written: the entry is settled all the same in this process; a later take-over would find
    // its event line by its id.
    unsigned long Settle(const std::string& id);

    // Takes over the spool files of gone owners in this folder, oldest first: every entry pending in
    // them, each id once, but for the ids settled or dropped in one of them and the ones pending
    // here. What else holds a copy of an entry (a live master's file, a line already written) is not
    // looked at: the events file takes each id once (RecordedIdIndex). It may run beside Append (the
    // master serves meanwhile). See SpoolTakeOverResult.
    SpoolTakeOverResult TakeOver();

    // Makes every record appended so far durable across a power cut (the file's name is durable
    // from Open on); returns at once when none was appended since the last flush. The flush itself
    // holds no lock that Append waits for, so a keep never waits for the disk. Windows error code
    // when the flush failed (the records are tried again by the next call).
    unsigned long Flush();

    // The entries still pending here, in order, read back from the file.
    std::vector<SpoolEntry> Pending();
    std::size_t PendingCount();
    // Whether the entry of this id is pending here.
    bool IsPending(const std::string& id);
    const std::wstring& FilePath() const { return m_File.Path(); }

private:
    struct PendingRecord {
        std::string m_Id;      // the entry's id
        std::uint64_t m_Size;  // bytes of its record
    };

    // A spool file of a gone owner, locked by this process while its entries are taken over.
    struct TakenFile {
        LockedFile m_File;                 // the file, locked
        std::wstring m_Name;               // its name, for notices
        SpoolFormat::Contents m_Contents;  // what it holds
    };

    Spool(std::wstring folder, LockedFile file, std::string stem);

    // The steps of TakeOver: the spool files whose lock can be taken, read; the entries to take from
    // them; those entries written here (one write; the oldest dropped past the bound); the old files
    // removed (or set aside, when damaged), only once this spool holds their entries.
    std::vector<TakenFile> LockFilesOfGoneOwners(SpoolTakeOverResult& result);
    std::vector<SpoolEntry> EntriesToTake(std::vector<TakenFile>& taken);
    unsigned long KeepTaken(std::vector<SpoolEntry>& entries, std::size_t& dropped);
    void RemoveTakenFiles(std::vector<TakenFile>& taken, std::vector<std::wstring>& notices);

    // Drops the oldest pending entries until the pending ones are within the bound; how many.
    std::size_t MakeRoom();  // guarded by m_Mutex
    // Appends the records (one write) and keeps them as pending; cut back on failure.
    unsigned long WriteRecords(const std::vector<std::string>& ids,
                               const std::vector<std::string>& records);  // guarded by m_Mutex
    void Forget(std::uint64_t offset);                                    // guarded by m_Mutex

    const std::wstring m_Folder;  // the spool folder
    const std::string m_Stem;     // this file's name without ".spool", the prefix of its ids

    std::mutex m_Mutex;                                        // guards everything below
    LockedFile m_File;                                         // this process's spool file, locked
    std::uint64_t m_End = 0;                                   // where the next record goes
    std::uint64_t m_NextSequence = 1;                          // of the next id of this file
    std::map<std::uint64_t, PendingRecord> m_Pending;          // pending records by offset (= age)
    std::unordered_map<std::string, std::uint64_t> m_Offsets;  // offset of each pending id
    std::uint64_t m_PendingBytes = 0;                          // bytes of the pending records
    std::uint64_t m_Appends = 0;                               // writes of records so far

    std::mutex m_FlushMutex;             // one flush at a time; taken before m_Mutex, never after it
    std::uint64_t m_FlushedAppends = 0;  // m_Appends covered by the last flush; guarded by m_FlushMutex
};
