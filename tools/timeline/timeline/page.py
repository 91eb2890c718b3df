"""The timeline as one self-contained HTML page: the template, its CSS and its JS inlined, the storm as
JSON beside them, and the summary written out, so that it opens from a file with no network.

The page's hooks for tools and tests: each lane an element with data-pid and data-role (made by the
page's script), the summary an element with data-processes, data-events and data-faults.
"""

import html
import json
import os
import re
from collections import Counter, OrderedDict
from datetime import datetime, timezone

from .log_texts import KINDS, ROLES

PAGE_DIR = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "page")
_SLOT = re.compile(r"@@(\w+)@@")
# Faults start listed open up to this many in all; a group of more than LISTED_FAULTS is listed by
# the page's script once opened, so that a storm of thousands of faults does not weigh on the page.
OPEN_FAULTS = 12
LISTED_FAULTS = 100


def utc(ms):
    return datetime.fromtimestamp(ms / 1000, tz=timezone.utc).strftime("%Y-%m-%d %H:%M:%S.%f")[:-3] + "Z"


def _duration(us):
    if us is None:
        return "-"
    return f"{us / 1000:.1f} ms" if us < 10_000_000 else f"{us / 1_000_000:.2f} s"


def page_data(storm):
    """The storm as the page's script reads it (columns of numbers, texts once each), the index of
    each text there, and the index there of each line of the log."""
    strings = OrderedDict()

    def string(text):
        index = strings.get(text)
        if index is None:
            index = strings[text] = len(strings)
        return index

    lines = storm.lines
    line_index = {}
    columns = {"t": [], "tid": [], "m": [], "f": [], "x": []}
    lanes = []
    for process in storm.processes:
        first = len(columns["t"])  # a lane's lines are consecutive here
        for index in process.lines:
            line = lines[index]
            line_index[index] = len(columns["t"])
            columns["t"].append(line.ms - storm.t0)
            columns["tid"].append(line.tid)
            columns["m"].append(string(line.method))
            columns["f"].append(string(line.file))
            columns["x"].append(string(line.text))
        lanes.append({
            "pid": process.pid,
            "role": process.role,
            "started": process.started,
            "ended": process.ended,
            "tids": process.tids,
            "first": first,
            "kinds": process.kinds,
            "us": process.handoff_us,
        })
    flows = []
    for flow in storm.flows:
        flows.extend([flow.writer, line_index[flow.write_line], flow.reader, line_index[flow.read_line],
                      string(flow.event_id), string(flow.matched_by)])
    faults = []
    for fault in storm.faults:
        faults.extend([fault.process, line_index.get(fault.line, -1), string(fault.label)])
    return {
        "t0": storm.t0,
        "span": storm.t1 - storm.t0,
        "kinds": [{"key": k.key, "label": k.label, "color": k.color, "shape": k.shape} for k in KINDS],
        "roles": [{"key": r.key, "label": r.label, "color": r.color} for r in ROLES],
        "strings": list(strings),
        "line": columns,
        "lanes": lanes,
        "flows": flows,
        "faults": faults,
    }, strings, line_index


def summary_html(storm, events_files, strings, line_index):
    e = html.escape
    processes = storm.processes
    roles = Counter(process.role for process in processes)
    parts = [f'<section id="summary" data-processes="{len(processes)}" data-events="{storm.events_count}" '
             f'data-faults="{len(storm.faults)}" data-handoffs="{len(storm.flows)}">']
    role_items = "".join(
        f'<li class="role" data-role="{role.key}" data-count="{roles[role.key]}">'
        f'<i style="background:{role.color}"></i>{roles[role.key]} {e(role.label)}</li>'
        for role in ROLES if roles[role.key])
    parts.append(f'<div class="stat"><b>{len(processes)}</b> processes<ul class="roles">{role_items}</ul></div>')
    if storm.events_given:
        names = ", ".join(os.path.basename(path) for path in events_files) or "-"
        duplicates = f", {storm.duplicate_ids} ids twice" if storm.duplicate_ids else ""
        parts.append(f'<div class="stat"><b>{storm.events_count}</b> events recorded '
                     f'<span class="dim">({e(names)}{duplicates})</span></div>')
    else:
        parts.append(f'<div class="stat"><b>{storm.events_count}</b> events recorded '
                     f'<span class="dim">(the log\'s "Processed" lines; no events file given)</span></div>')
    if storm.handoff_median_us is not None:
        slowest = storm.handoff_slowest
        parts.append(f'<div class="stat">hand-off <b>{_duration(storm.handoff_median_us)}</b> median, slowest '
                     f'<a href="#lane-{slowest.index}" data-lane="{slowest.index}">{_duration(slowest.handoff_us)} '
                     f'(pid {slowest.pid})</a> <span class="dim">(each writer\'s own time)</span></div>')
    else:
        parts.append('<div class="stat">hand-off <b>-</b> <span class="dim">(no process handed over)</span></div>')
    parts.append(f'<div class="stat"><b>{len(storm.flows)}</b> hand-offs drawn</div>')

    groups = OrderedDict()
    for fault in storm.faults:
        groups.setdefault(fault.label, []).append(fault)
    if storm.faults:
        parts.append(f'<div class="faults"><b>{len(storm.faults)}</b> faults')
        for label, faults in groups.items():
            opened = " open" if len(storm.faults) <= OPEN_FAULTS else ""
            if len(faults) <= LISTED_FAULTS:
                links = "".join(
                    f'<li><a href="#lane-{f.process}" data-lane="{f.process}" data-line="{line_index.get(f.line, -1)}">'
                    f'{utc(f.ms)[11:]} pid {processes[f.process].pid}</a></li>' for f in faults)
                listed = f"<ul>{links}</ul>"
            else:
                listed = f'<ul data-label="{strings[label]}"></ul>'  # the page's script lists them when opened
            parts.append(f'<details class="fault"{opened}><summary>{len(faults)} &times; {e(label)}</summary>'
                         f'{listed}</details>')
        parts.append("</div>")
    else:
        parts.append('<div class="faults"><b>0</b> faults</div>')
    parts.append("</section>")
    return "".join(parts)


def notes_html(notes):
    if not notes:
        return ""
    items = "".join(f"<li>{html.escape(str(note))}</li>" for note in notes)
    return f'<section id="notes"><b>Read with trouble</b><ul>{items}</ul></section>'


def _read(name):
    with open(os.path.join(PAGE_DIR, name), encoding="utf-8") as stream:
        return stream.read()


def render(storm, log_files, events_files):
    data, strings, line_index = page_data(storm)
    data = json.dumps(data, ensure_ascii=False, separators=(",", ":"))
    # Inside <script> the text must never close the element; "<" is escaped in the JSON.
    data = data.replace("<", "\\u003c")
    title = "Storm timeline: " + ", ".join(os.path.basename(path) for path in log_files)
    when = f"{utc(storm.t0)} to {utc(storm.t1)[11:]}" if storm.lines else "no line"
    slots = {
        "TITLE": html.escape(title),
        "WHEN": html.escape(when),
        "CSS": _read("timeline.css"),
        "JS": _read("timeline.js"),
        "SUMMARY": summary_html(storm, events_files, strings, line_index),
        "NOTES": notes_html(storm.notes),
        "DATA": data,
    }
    return _SLOT.sub(lambda match: slots[match.group(1)], _read("timeline.html"))


def write_page(storm, log_files, events_files, path):
    with open(path, "w", encoding="utf-8") as stream:
        stream.write(render(storm, log_files, events_files))
