// One diagnostic message as one log line (UTF-8):
//
//   <UTC time> pid=<n> tid=<n> <method or -> <file:line or -> <text>\n
//
// e.g. "2026-12-16T13:35:35.123Z pid=4242 tid=4243 wWinMain src\TelemetryHelper\Main:57 START\n".
// Control characters (C0, DEL and C1) are escaped as \n, \r, \t or \xNN wherever they occur, so a
// line is always exactly one message. The text is otherwise verbatim and runs to the end of the
// line; in the method and the file a space is escaped too (\x20), so that each stays one field.
// Lone surrogates, which UTF-8 cannot carry, become U+FFFD.
#pragma once

#include <string>
#include <string_view>

#include "ZorvelDebugMessage.h"

namespace ZorvelUtilities {

std::string FormatDebugLogLine(std::string_view timestamp, unsigned long processId, unsigned long threadId,
                               const ZorvelDebugMessage& message);

}  // namespace ZorvelUtilities
