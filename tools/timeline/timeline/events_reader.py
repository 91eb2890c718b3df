"""Reads events files (docs/EVENTS.md): one JSON object per line, with the recorder's pid and the id.

An event's id names the process it came from: `<UTC time>-<pid>-h<ticket>` for an event handed over
by that writer, `<UTC time>-<pid>-<n>` for one kept in that process's spool (a master's own event).
A line that is not such an object is counted and left out, never fatal.
"""

import json
import re
from dataclasses import dataclass
from datetime import datetime, timezone

from .log_reader import Note, rotation_order

_ID = re.compile(r"^(?P<stamp>\d{8}T\d{9})-(?P<pid>\d+)-(?P<handed>h)?[0-9a-fA-F]+$")


@dataclass
class Event:
    pid: int             # the process that recorded it
    event_id: str        # "" when the line has none
    origin: int | None   # the process the id names: the writer of a handed-over event
    handed: bool         # the id is a hand-off's
    time: str


@dataclass
class Events:
    events: list
    files: list
    notes: list


def parse_id(event_id):
    match = _ID.match(event_id or "")
    if not match:
        return None, False
    return int(match.group("pid")), match.group("handed") is not None


def id_ms(event_id):
    """The UTC time an id was made at (its writer's clock), ms since 1970; None for another id."""
    match = _ID.match(event_id or "")
    if not match:
        return None
    stamp = match.group("stamp")
    try:
        made = datetime(int(stamp[0:4]), int(stamp[4:6]), int(stamp[6:8]), int(stamp[9:11]), int(stamp[11:13]),
                        int(stamp[13:15]), tzinfo=timezone.utc)
    except ValueError:
        return None
    return int(made.timestamp()) * 1000 + int(stamp[15:18])


def read_events(paths):
    events = []
    notes = []
    files = []
    for path in rotation_order(paths):
        try:
            with open(path, "rb") as stream:
                data = stream.read()
        except OSError as error:
            notes.append(Note(path, f"cannot be read: {error.strerror}"))
            continue
        files.append(path)
        bad = 0
        first_bad = None
        for number, raw in enumerate(data.split(b"\n"), start=1):
            if not raw.strip():
                continue
            try:
                record = json.loads(raw)
                pid = record["pid"]
                if not isinstance(record, dict) or not isinstance(pid, int):
                    raise ValueError
            except (ValueError, KeyError, TypeError):
                bad += 1
                first_bad = first_bad or number
                continue
            event_id = record.get("id") if isinstance(record.get("id"), str) else ""
            origin, handed = parse_id(event_id)
            events.append(Event(pid, event_id, origin, handed, str(record.get("time", ""))))
        if bad:
            notes.append(Note(path, f"{bad} lines are not event records (torn or not this program's) and are "
                                    f"not counted; the first is line {first_bad}"))
        if not data.strip():
            notes.append(Note(path, "is empty"))
    return Events(events, files, notes)
