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
    """The trace's events, each as its JSON text: some ten times faster than dictionaries given to
    json, which matters at a million lines (texts repeat, and each is encoded once)."""
    encoded = {}

    def q(text):
        found = encoded.get(text)
        if found is None:
            found = encoded[text] = json.dumps(text, ensure_ascii=False)
        return found

    lines = storm.lines
    kind_names = [(q(kind.label), q(kind.key)) for kind in KINDS]
    out = []
    for process in storm.processes:
        pid = process.pid
        role = ROLE_BY_KEY[process.role].label
        out.append(f'{{"ph":"M","name":"process_name","pid":{pid},"tid":{pid},"ts":0,'
                   f'"args":{{"name":{q(f"TelemetryHelper {pid}: {role}")}}}}}')
        out.append(f'{{"ph":"M","name":"process_sort_index","pid":{pid},"tid":{pid},"ts":0,'
                   f'"args":{{"sort_index":{process.index}}}}}')
        spans = {}
        for line_index in process.lines:
            line = lines[line_index]
            first, last = spans.get(line.tid, (line.ms, line.ms))
            spans[line.tid] = (min(first, line.ms), max(last, line.ms))
        for position, tid in enumerate(process.tids):
            name = "main thread" if position == 0 else f"thread {tid}"
            out.append(f'{{"ph":"M","name":"thread_name","pid":{pid},"tid":{tid},"ts":0,"args":{{"name":{q(name)}}}}}')
            first, last = spans[tid]
            # At least 1 us, so that a thread of one line still encloses its marks and flows.
            duration = max(_us(storm, last) - _us(storm, first), 1)
            out.append(f'{{"ph":"X","name":{q(role if position == 0 else name)},"cat":"process","pid":{pid},'
                       f'"tid":{tid},"ts":{_us(storm, first)},"dur":{duration}}}')
        for line_index, kind in zip(process.lines, process.kinds):
            line = lines[line_index]
            name, category = kind_names[kind]
            out.append(f'{{"ph":"i","s":"t","name":{name},"cat":{category},"pid":{pid},"tid":{line.tid},'
                       f'"ts":{_us(storm, line.ms)},"args":{{"method":{q(line.method)},"file":{q(line.file)},'
                       f'"text":{q(line.text)}}}}}')
        if len(encoded) > 200_000:
            encoded.clear()  # texts that carry numbers would otherwise grow it without bound
    for number, flow in enumerate(storm.flows, start=1):
        writer = storm.processes[flow.writer]
        reader = storm.processes[flow.reader]
        write = lines[flow.write_line]
        read = lines[flow.read_line]
        args = f'{{"event":{q(flow.event_id)}}}' if flow.event_id else "{}"
        # A writer stamps its line after it has signalled the message, so the stamp may come after the
        # read; the message was written before it was read, and viewers pair a flow's ends in time
        # order: its start is put at the read then (never before the writer's thread began).
        begun = min(lines[i].ms for i in writer.lines if lines[i].tid == write.tid)
        start = max(min(write.ms, read.ms), begun)
        out.append(f'{{"ph":"s","id":{number},"cat":"hand-off","name":"hand-off","pid":{writer.pid},'
                   f'"tid":{write.tid},"ts":{_us(storm, start)},"args":{args}}}')
        out.append(f'{{"ph":"f","bp":"e","id":{number},"cat":"hand-off","name":"hand-off","pid":{reader.pid},'
                   f'"tid":{read.tid},"ts":{_us(storm, read.ms)},"args":{args}}}')
    return out


def write_trace(storm, path):
    other = json.dumps({"source": "scripts/timeline", "firstLineUtcMs": storm.t0})
    with open(path, "w", encoding="utf-8") as stream:
        stream.write('{"traceEvents":[\n')
        stream.write(",\n".join(trace_events(storm)))
        stream.write(f'\n],"displayTimeUnit":"ms","otherData":{other}}}\n')
