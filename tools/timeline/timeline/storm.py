"""A storm as the log and the events file tell it: processes, their roles and marks, the hand-offs
from writer to reader, and the faults.

Which read took which writer's message cannot be read off the order of the lines: a writer logs
"Writing Complete" after it has signalled its message, so its line may be stamped (and appended) after
the reader's. A line that names the event's id (`<time>-<pid>-h<ticket>`) is matched by it. Otherwise
the events file tells, for each master, the writers of the events it recorded in the order it took
them (its sender records in arrival order); without it, writes are taken in the order of their times.
Either sequence is then aligned to the master's reads by their times, a read that took no message
(an empty or withdrawn one) being left out where the counts differ.
"""

import re
import statistics
from dataclasses import dataclass, field

from . import log_texts
from .events_reader import id_ms, parse_id
from .log_texts import KIND_INDEX, READ, ROLE_BY_KEY, WRITE

_EVENT_ID = re.compile(r"\b\d{8}T\d{9}-\d+-h[0-9a-fA-F]{8}\b")
# Alignment gives up its exact search when the counts differ by more than this (then each write
# takes the next read at or after it).
ALIGN_BAND = 300
ALIGN_COST_CAP_MS = 10_000

START = KIND_INDEX["start"]
END = KIND_INDEX["end"]
DECLINED = KIND_INDEX["declined"]
OFF = KIND_INDEX["off"]


@dataclass(slots=True)
class Process:
    pid: int
    lines: list = field(default_factory=list)   # indices into the log's lines, in time order
    kinds: list = field(default_factory=list)   # the kind of each of those lines
    tids: list = field(default_factory=list)    # in the order first seen
    role: str = "unknown"
    started: bool = False                        # its START line is in the log
    ended: bool = False                          # its END line is in the log
    handoff_us: int | None = None                # its own "TimeTaken" of a hand-off
    index: int = 0                               # its lane, by start
    first_ms: int = 0
    last_ms: int = 0


@dataclass
class Fault:
    process: int      # lane
    line: int         # index into the log's lines, -1 when the finding is the events file's
    label: str
    ms: int


@dataclass
class Flow:
    writer: int       # lane
    write_line: int   # index into the log's lines
    reader: int
    read_line: int
    event_id: str     # "" when not known
    matched_by: str   # "id", "events" or "time"


@dataclass
class Storm:
    lines: list
    processes: list
    flows: list
    faults: list
    notes: list
    events_given: bool
    events_count: int
    duplicate_ids: int
    handoff_median_us: float | None
    handoff_slowest: Process | None
    t0: int
    t1: int


def build(log, events=None):
    lines = log.lines
    meanings = [log_texts.meaning(line.text) for line in lines]
    processes = _processes(lines, meanings)
    faults = []
    for process in processes:
        for line_index in process.lines:
            found = meanings[line_index]
            if found.fault:
                faults.append(Fault(process.index, line_index, found.fault, lines[line_index].ms))

    duplicate_ids = 0
    if events is not None:
        duplicate_ids = _event_faults(processes, events, faults)
    flows = _flows(processes, lines, meanings, events)
    faults.sort(key=lambda fault: (fault.ms, fault.process))

    times = [p.handoff_us for p in processes if p.role == "handed-over" and p.handoff_us is not None]
    slowest = max((p for p in processes if p.role == "handed-over" and p.handoff_us is not None),
                  key=lambda p: p.handoff_us, default=None)
    if events is not None:
        events_count = len(events.events)
    else:
        processed = KIND_INDEX["processed"]
        events_count = sum(kind == processed for p in processes for kind in p.kinds)
    return Storm(lines, processes, flows, faults, list(log.notes) + (events.notes if events else []),
                 events is not None, events_count, duplicate_ids,
                 statistics.median(times) if times else None, slowest,
                 lines[0].ms if lines else 0, lines[-1].ms if lines else 0)


def _processes(lines, meanings):
    """One process per life of a pid: a second START of a pid begins another (its number reused)."""
    current = {}
    processes = []
    handed_off = KIND_INDEX["handed-off"]
    for line_index, line in enumerate(lines):
        found = meanings[line_index]
        process = current.get(line.pid)
        if process is None or (found.kind == START and process.lines):
            process = Process(line.pid)
            current[line.pid] = process
            processes.append(process)
        process.lines.append(line_index)
        process.kinds.append(found.kind)
        if line.tid not in process.tids:
            process.tids.append(line.tid)
        if found.kind == START:
            process.started = True
        elif found.kind == END:
            process.ended = True
        if found.number is not None and found.kind == handed_off:
            process.handoff_us = found.number
        if found.role is not None and ROLE_BY_KEY[found.role].rank > ROLE_BY_KEY[process.role].rank:
            process.role = found.role
    for process in processes:
        process.first_ms = lines[process.lines[0]].ms
        process.last_ms = lines[process.lines[-1]].ms
        # The main thread first: the one whose id is the process's, else the first seen.
        if process.pid in process.tids:
            process.tids.remove(process.pid)
            process.tids.insert(0, process.pid)
    processes.sort(key=lambda p: (p.first_ms, p.pid))
    for index, process in enumerate(processes):
        process.index = index
    return processes


def _event_faults(processes, events, faults):
    """Events recorded twice under one id, and processes of which the events file holds no event."""
    lives = {}
    for process in processes:
        lives.setdefault(process.pid, []).append(process)

    def process_of(event_id, pid):
        # A pid may have had several lives: the id's time tells which one made it.
        candidates = lives.get(pid)
        if not candidates:
            return None
        made = id_ms(event_id)
        if made is None or len(candidates) == 1:
            return candidates[-1]
        return min(candidates, key=lambda p: max(p.first_ms - made, made - p.last_ms, 0))

    by_id = {}
    with_event = set()
    for event in events.events:
        if event.event_id:
            by_id.setdefault(event.event_id, []).append(event.pid)
        if event.origin is not None:
            process = process_of(event.event_id, event.origin)
            if process is not None:
                with_event.add(process.index)
    duplicates = 0
    for event_id, recorders in by_id.items():
        if len(recorders) > 1:
            duplicates += 1
            origin, _ = parse_id(event_id)
            process = process_of(event_id, origin) or process_of(event_id, recorders[0])
            if process is not None:
                faults.append(Fault(process.index, -1, f"event {event_id} recorded {len(recorders)} times "
                                                       f"(by {', '.join(map(str, recorders))})", process.last_ms))
    telemetry_off = any(kind == OFF for p in processes for kind in p.kinds)
    if events.events and not telemetry_off:
        for process in processes:
            if process.started and process.index not in with_event:
                faults.append(Fault(process.index, -1, "no event of it in the events file", process.last_ms))
    return duplicates


def _channel_lines(processes, lines, meanings):
    """Each process's writes and reads: (process, line index); a read after a decline took nothing."""
    writes, reads = [], []
    for process in processes:
        previous_main = None
        for line_index, kind in zip(process.lines, process.kinds):
            line = lines[line_index]
            channel = meanings[line_index].channel
            if channel == WRITE:
                writes.append((process, line_index))
            elif channel == READ and previous_main != DECLINED:
                reads.append((process, line_index))
            if line.tid == process.tids[0]:
                previous_main = kind
    return writes, reads


def _flows(processes, lines, meanings, events):
    writes, reads = _channel_lines(processes, lines, meanings)
    flows = []

    # Lines that name the event's id are matched by it.
    def named(entries):
        found = {}
        for process, line_index in entries:
            match = _EVENT_ID.search(lines[line_index].text)
            if match:
                found.setdefault(match.group(0), (process, line_index))
        return found
    named_writes, named_reads = named(writes), named(reads)
    used_writes, used_reads = set(), set()
    for event_id, (writer, write_line) in named_writes.items():
        if event_id in named_reads:
            reader, read_line = named_reads[event_id]
            flows.append(Flow(writer.index, write_line, reader.index, read_line, event_id, "id"))
            used_writes.add(write_line)
            used_reads.add(read_line)
    writes = [w for w in writes if w[1] not in used_writes]
    reads = [r for r in reads if r[1] not in used_reads]

    if events is not None and events.events:
        # Per master: the writers of the events it recorded, in its order, against its reads.
        last_write = {}
        for process, line_index in writes:
            last_write[process.pid] = (process, line_index)
        reads_of = {}
        for process, line_index in reads:
            reads_of.setdefault(process.pid, []).append((process, line_index))
        sequence_of = {}
        for event in events.events:
            if event.handed and event.origin != event.pid and event.origin in last_write:
                sequence_of.setdefault(event.pid, []).append((last_write[event.origin], event.event_id))
        for reader_pid, sequence in sequence_of.items():
            taken = reads_of.get(reader_pid, [])
            pairs = align([lines[w[1]].ms for w, _ in sequence], [lines[r[1]].ms for r in taken])
            for a, b in pairs:
                (writer, write_line), event_id = sequence[a]
                reader, read_line = taken[b]
                flows.append(Flow(writer.index, write_line, reader.index, read_line, event_id, "events"))
    else:
        handed = [w for w in writes if w[0].role == "handed-over"]
        handed.sort(key=lambda w: lines[w[1]].ms)
        pairs = align([lines[w[1]].ms for w in handed], [lines[r[1]].ms for r in reads])
        for a, b in pairs:
            writer, write_line = handed[a]
            reader, read_line = reads[b]
            flows.append(Flow(writer.index, write_line, reader.index, read_line, "", "time"))
    return flows


def align(a_times, b_times):
    """Pairs (i, j), increasing in both, that match every element of the shorter sequence to one of the
    longer, at the least sum of time differences. Both sequences are in their own order."""
    swapped = len(a_times) > len(b_times)
    if swapped:
        a_times, b_times = b_times, a_times
    n, m = len(a_times), len(b_times)
    if n == 0:
        return []
    band = m - n
    if band == 0:
        pairs = [(i, i) for i in range(n)]
    elif band > ALIGN_BAND:
        pairs = []
        j = 0
        for i, t in enumerate(a_times):
            # The next read at or after the write, but never so far on that the rest cannot be matched.
            while j < m - (n - i) and b_times[j] < t:
                j += 1
            pairs.append((i, j))
            j += 1
    else:
        # j = i + d with d never decreasing: cost[d] is the best sum so far with a_times[i] at i + d.
        infinity = float("inf")
        cost = [0.0] * (band + 1)
        choice = []
        for i, t in enumerate(a_times):
            best = infinity
            best_d = 0
            row = []
            new_cost = [0.0] * (band + 1)
            for d in range(band + 1):
                if cost[d] < best:
                    best, best_d = cost[d], d
                row.append(best_d)
                new_cost[d] = best + min(abs(b_times[i + d] - t), ALIGN_COST_CAP_MS)
            cost = new_cost
            choice.append(row)
        d = min(range(band + 1), key=lambda k: cost[k])
        pairs = []
        for i in range(n - 1, -1, -1):
            pairs.append((i, i + d))
            d = choice[i][d]
        pairs.reverse()
    return [(j, i) for i, j in pairs] if swapped else pairs
