"""The storm in the Trace Event Format (JSON), which Perfetto and chrome://tracing open.

Each process is a trace process named by its role and sorted by its start; each of its threads a
complete event ("X") from its first line to its last; each line an instant event ("i") in the
category of its kind, the line itself in its args; each hand-off a flow ("s" at the writer's line,
"f" at the reader's, bound to the enclosing slice). Times are microseconds from the log's first line.
"""

import json

from .log_texts import KINDS, ROLE_BY_KEY


def _us(storm, ms):
    return (ms - storm.t0) * 1000


def trace_events(storm):
    lines = storm.lines
    out = []
    for process in storm.processes:
        role = ROLE_BY_KEY[process.role].label
        out.append({"ph": "M", "name": "process_name", "pid": process.pid, "tid": process.pid, "ts": 0,
                    "args": {"name": f"TelemetryHelper {process.pid}: {role}"}})
        out.append({"ph": "M", "name": "process_sort_index", "pid": process.pid, "tid": process.pid, "ts": 0,
                    "args": {"sort_index": process.index}})
        spans = {}
        for line_index in process.lines:
            line = lines[line_index]
            first, last = spans.get(line.tid, (line.ms, line.ms))
            spans[line.tid] = (min(first, line.ms), max(last, line.ms))
        for position, tid in enumerate(process.tids):
            name = "main thread" if position == 0 else f"thread {tid}"
            out.append({"ph": "M", "name": "thread_name", "pid": process.pid, "tid": tid, "ts": 0,
                        "args": {"name": name}})
            first, last = spans[tid]
            # At least 1 us, so that a thread of one line still encloses its marks and flows.
            out.append({"ph": "X", "name": role if position == 0 else name, "cat": "process",
                        "pid": process.pid, "tid": tid, "ts": _us(storm, first),
                        "dur": max(_us(storm, last) - _us(storm, first), 1)})
        for line_index, kind in zip(process.lines, process.kinds):
            line = lines[line_index]
            out.append({"ph": "i", "s": "t", "name": KINDS[kind].label, "cat": KINDS[kind].key,
                        "pid": process.pid, "tid": line.tid, "ts": _us(storm, line.ms),
                        "args": {"method": line.method, "file": line.file, "text": line.text}})
    for number, flow in enumerate(storm.flows, start=1):
        writer = storm.processes[flow.writer]
        reader = storm.processes[flow.reader]
        write = lines[flow.write_line]
        read = lines[flow.read_line]
        name = "hand-off"
        args = {"event": flow.event_id} if flow.event_id else {}
        out.append({"ph": "s", "id": number, "cat": "hand-off", "name": name, "pid": writer.pid,
                    "tid": write.tid, "ts": _us(storm, write.ms), "args": args})
        out.append({"ph": "f", "bp": "e", "id": number, "cat": "hand-off", "name": name, "pid": reader.pid,
                    "tid": read.tid, "ts": _us(storm, read.ms), "args": args})
    return out


def write_trace(storm, path):
    document = {
        "traceEvents": trace_events(storm),
        "displayTimeUnit": "ms",
        "otherData": {"source": "scripts/timeline", "firstLineUtcMs": storm.t0},
    }
    with open(path, "w", encoding="utf-8") as stream:
        json.dump(document, stream, separators=(",", ":"), ensure_ascii=False)
        stream.write("\n")
