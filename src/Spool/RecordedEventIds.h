// Which of some event ids already stand in the events file: the take-over of a spool skips an
// entry whose line was written before its owner could settle it.
#pragma once

#include <string>
#include <unordered_set>

// The ids of `wanted` that a whole event line of the file carries as its "id" (the key right after
// "pid"). A line counts only when it is whole: its JSON object closes on its last byte, so a line
// torn after its id does not. A file that is missing or cannot be read holds none: the caller then
// records such an event again rather than lose it (the id tells the copies apart downstream). A
// path that is not a regular file (a FIFO, a device) holds none and is never waited on.
std::unordered_set<std::string> FindRecordedEventIds(const std::wstring& eventsPath,
                                                     const std::unordered_set<std::string>& wanted);
