// Which of some event ids already stand in the events file: the take-over of a spool skips an
// entry whose line was written before its owner could settle it.
#pragma once

#include <chrono>
#include <string>
#include <unordered_set>

// What a search of the events files found.
struct RecordedEventIds {
    std::unordered_set<std::string> m_Found;  // the ids of `wanted` that a whole line carries
    // Not 0: a file that had to be searched could not be opened or read (the error): an id not found
    // may stand in it all the same.
    unsigned long m_Error = 0;
};

// The ids of `wanted` that a whole event line carries as its "id" (the key right after "pid"), in
// the events file and in its rotated files ("<events file>.1", the newest, ".2", ...; see
// FileRotation.h), of those files only the ones last written at or after `writtenSince`: a file
// last written before an event was kept cannot hold its line, and neither can the older ones behind
// it. The files go newest first, so that a rotation meanwhile, which moves each file to the next
// higher name, can make one be read twice but never passed over; the search ends once every id is
// found. A line counts only when it is whole: its JSON object closes on its last byte, so a line
// torn after its id does not. A missing file holds none; a path that is not a regular file (a FIFO,
// a device) holds none and is never waited on. Any other failure to open or read a file is given in
// m_Error, so that the caller does not take an unfound id for an unrecorded one.
RecordedEventIds FindRecordedEventIds(const std::wstring& eventsPath,
                                      const std::unordered_set<std::string>& wanted,
                                      std::chrono::system_clock::time_point writtenSince);
