// The ids of the event lines that stand in an events file and its rotated files, as one process has
// read them: what makes the recorder's append idempotent. Under the appenders' lock, before a line
// goes out, its appender asks whether a whole line of the same id stands already, and writes nothing
// if one does: an event handed on twice (a writer that records its own event when no answer came in
// time, a take-over that sends what a dead master had written already) is recorded once.
//
// Cheap by what it remembers: for each file it has met (by identity, so that it follows a file that
// a rotation renamed to "<path>.1") the stretch of lines it has read and their ids. At each look it
// reads only what other appenders wrote since its last one, and for an id older than what it has
// read, back only as far as the id's own time allows: a line is never older than the id it carries,
// and the lines of the files are in the order of their times, which each appender takes under the
// lock (AppendOptions::m_TimeStampAt).
//
// Its horizon: an id whose line has left the kept files (rotated past the keep count, or removed
// by hand) is not found, and its event is recorded again. A clock set back by more than kClockSlack
// between an id and its line can hide that line too.
//
// Not thread-safe: its caller holds the appenders' lock of the file, and one mutex of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "AppendFile.h"
#include "RegularFile.h"

namespace ZorvelUtilities {

// The time an event id begins with (UTC "yyyymmddThhmmssmmm", as the ids of hand-offs and of spool
// entries do: "20261216T133535123-4242-17"); nothing when it does not.
std::optional<std::chrono::system_clock::time_point> EventIdTime(std::string_view id);

// What both appenders do under the lock for an idempotent append (AppendOptions::m_pRecordedIds),
// through their locked file's descriptor or handle: nothing when the record is to be written (or
// there is no index); the result to give otherwise (its id stands already, or the look failed).
std::optional<AppendResult> LookBeforeAppend(const AppendOptions& options, std::intptr_t lockedFile,
                                             RotationFailure& notRotated);

class RecordedIdIndex {
public:
    using TimePoint = std::chrono::system_clock::time_point;
    // How far the clock may have been set back between an id and its line.
    static constexpr std::chrono::minutes kClockSlack{1};

    explicit RecordedIdIndex(std::wstring eventsPath) : m_EventsPath(std::move(eventsPath)) {}

    const std::wstring& EventsPath() const { return m_EventsPath; }

    // Whether a whole line of `id` stands in `current` (the file the events path names now, locked by
    // the caller) or in one of the rotated files. `idTime`: the id's own time (EventIdTime); without
    // one every kept file is read. Not 0: a file that had to be read could not be (the error), and
    // nothing may be written: an id not found may stand in it.
    unsigned long Find(RegularFile& current, std::string_view id, std::optional<TimePoint> idTime,
                       bool& bStands);
    // The caller wrote the line of `id` into the file of its last Find, which now ends at `end`.
    void Wrote(std::string_view id, std::uint64_t end);

private:
    // What has been read of one file: the lines from m_From to m_To, and their ids.
    struct KnownFile {
        std::uint64_t m_From = 0;
        std::uint64_t m_To = 0;
        std::unordered_set<std::string> m_Ids;
        // Its first bytes (up to kHeadBytes): an identity outlives its file (a removed file's inode
        // goes to the next file made), the first line of events never repeats.
        std::string m_Head;
    };
    static constexpr std::size_t kHeadBytes = 64;

    // The entry of the file of this identity, made anew (bNew) when there is none or when the one
    // there was another file's: then m_From = m_To = `at`.
    unsigned long Known(RegularFile& file, const FileIdentity& identity, std::uint64_t at, KnownFile*& pKnown,
                        bool& bNew);

    // Reads what others appended since the last look: the rest of the file read last, wherever a
    // rotation put it, every file made after it, and `current` up to its end.
    unsigned long CatchUp(RegularFile& current, const FileIdentity& identity);
    // Reads back, from the newest file to the oldest, until every line of `since` or later is read.
    unsigned long ReadBack(RegularFile& current, TimePoint since);
    // Forgets the files that are no longer at any of the kept names.
    void ForgetFilesOutside(const std::map<FileIdentity, unsigned>& chain);

    const std::wstring m_EventsPath;            // the events file; its rotated files are "<path>.<n>"
    std::map<FileIdentity, KnownFile> m_Files;  // every file met and still kept
    std::optional<FileIdentity> m_Current;      // the file of the last look
    // Every line of this time or later in the kept files has been read.
    TimePoint m_CoveredSince = TimePoint::max();
};

}  // namespace ZorvelUtilities
