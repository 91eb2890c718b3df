"""Reads diagnostic logs (docs/DIAGNOSTIC_LOG.md) into lines, whatever they hold.

A line is `<UTC time, ISO 8601 with ms> pid=<n> tid=<n> <method or -> <file:line or -> <text>`. Rotated
files given together (`debug.log.2 debug.log.1 debug.log`, in any order) are read as one log, the
oldest first. Nothing here stops at bad input: a line that is not of the format (torn by a kill,
another program's, binary) is counted and skipped, a file that cannot be read or holds no line of the
format is named, lines whose times run backwards across files are put in time order, and every such
finding is a note that the caller shows.
"""

import calendar
import os
import re
from dataclasses import dataclass
from datetime import datetime

_ROTATED = re.compile(r"^(?P<base>.*)\.(?P<n>\d+)$")
# Lines stamped this much earlier than the file before ended are not a rotation's order.
OUT_OF_ORDER_MS = 1000
EXAMPLE_CHARS = 80


@dataclass(slots=True)
class Line:
    ms: int          # UTC, ms since 1970
    pid: int
    tid: int
    method: str
    file: str
    text: str
    source: int      # index of the file it came from
    number: int      # its line number there, from 1


@dataclass
class Note:
    source: str      # the file (or "" for the whole log)
    text: str

    def __str__(self):
        return f"{self.source}: {self.text}" if self.source else self.text


def rotation_order(paths):
    """Oldest first: `log.3`, `log.2`, `log.1`, `log` (a rotation's number counts up with its age)."""
    def key(path):
        match = _ROTATED.match(os.path.basename(path))
        return (-int(match.group("n")), path) if match else (0, path)
    return sorted(paths, key=key)


class _Times:
    """ISO 8601 times to ms since 1970; the lines of one second share their conversion."""

    def __init__(self):
        self._seconds = {}  # "2026-12-16T13:35:35" -> seconds since 1970, or False when it is no time

    def ms(self, stamp):
        # 2026-12-16T13:35:35.123Z
        head = stamp[:19]
        seconds = self._seconds.get(head)
        if seconds is None:
            if len(self._seconds) > 1_000_000:
                self._seconds.clear()  # a file of garbage would otherwise grow it without bound
            seconds = self._seconds[head] = self._convert(head)
        if seconds is False or len(stamp) != 24 or stamp[19] != "." or stamp[23] != "Z":
            return None
        fraction = stamp[20:23]
        if not fraction.isdecimal():
            return None
        return seconds * 1000 + int(fraction)

    @staticmethod
    def _convert(head):
        if len(head) != 19 or head[4] != "-" or head[7] != "-" or head[10] != "T" or head[13] != ":" \
                or head[16] != ":" or not head.replace("-", "").replace(":", "").replace("T", "").isdecimal():
            return False
        try:
            return calendar.timegm(datetime(int(head[0:4]), int(head[5:7]), int(head[8:10]), int(head[11:13]),
                                            int(head[14:16]), int(head[17:19])).timetuple())
        except ValueError:  # a month 13, a minute 61...
            return False


def parse_line(raw, times, source=0, number=0):
    """A Line, or None when the text is not a line of the log's format."""
    parts = raw.split(" ", 5)
    if len(parts) < 5:
        return None
    pid, tid = parts[1], parts[2]
    if pid[:4] != "pid=" or tid[:4] != "tid=" or not pid[4:].isdecimal() or not tid[4:].isdecimal():
        return None
    ms = times.ms(parts[0])
    if ms is None:
        return None
    return Line(ms, int(pid[4:]), int(tid[4:]), parts[3], parts[4], parts[5] if len(parts) == 6 else "", source,
                number)


@dataclass
class Log:
    lines: list      # every line of the format, in time order (file order where times are equal)
    files: list      # the files read, oldest first
    notes: list      # what could not be read, and why


def read_logs(paths):
    notes = []
    files = []
    seen = set()
    for path in rotation_order(paths):
        try:
            identity = os.stat(path)
        except OSError as error:
            notes.append(Note(path, f"cannot be read: {error.strerror}"))
            continue
        key = (identity.st_dev, identity.st_ino)
        if key in seen:
            notes.append(Note(path, "given twice: read once"))
            continue
        seen.add(key)
        files.append(path)

    times = _Times()
    lines = []
    previous_end = None  # the last time of the files before, and the last file's name
    for source, path in enumerate(files):
        try:
            with open(path, "rb") as stream:
                data = stream.read()
        except OSError as error:
            notes.append(Note(path, f"cannot be read: {error.strerror}"))
            continue
        if not data:
            notes.append(Note(path, "is empty"))
            continue
        # The program writes UTF-8; a torn or foreign byte is shown as U+FFFD rather than refused.
        text = data.decode("utf-8", errors="replace")
        bad = 0
        example = None
        first_index = len(lines)
        number = 0
        for number, raw in enumerate(text.split("\n"), start=1):
            if raw.endswith("\r"):
                raw = raw[:-1]
            if not raw:
                continue
            line = parse_line(raw, times, source, number)
            if line is None:
                bad += 1
                if example is None:
                    example = (number, raw)
                continue
            lines.append(line)
        good = len(lines) - first_index
        if good == 0:
            notes.append(Note(path, f"holds no line of the diagnostic log's format ({bad} line{'s' if bad != 1 else ''}, the first: "
                                    f"{_shown(example[1])}); is it this program's log?"))
            continue
        if bad:
            notes.append(Note(path, f"{bad} of {bad + good} lines are not of the log's format (torn or "
                                    f"not this program's) and are left out; the first, line {example[0]}: "
                                    f"{_shown(example[1])}"))
        first_ms = min(line.ms for line in lines[first_index:first_index + 50])
        if previous_end is not None and first_ms < previous_end[0] - OUT_OF_ORDER_MS:
            notes.append(Note(path, f"its lines begin before the end of {previous_end[1]}, which is taken to be "
                                    f"older: drawn in the order of their times"))
        last_ms = max(line.ms for line in lines[-50:])
        previous_end = (max(last_ms, previous_end[0]) if previous_end else last_ms, path)

    if not lines:
        notes.append(Note("", "nothing to draw: no line of the log could be read"))
    # Times within one file run back by some ms where appenders waited for the file's lock; drawing
    # goes by time, and equal times keep their file order (the sort is stable).
    lines.sort(key=lambda line: line.ms)
    return Log(lines, files, notes)


def _shown(raw):
    shown = raw if len(raw) <= EXAMPLE_CHARS else raw[:EXAMPLE_CHARS] + "..."
    return repr(shown)
