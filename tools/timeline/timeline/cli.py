"""scripts/timeline: a storm's timeline, as a page and as a trace, from its diagnostic log.

    scripts/timeline LOG [LOG.1 ...] [--events EVENTS.jsonl [--events EVENTS.jsonl.1]]
                     [-o timeline.html] [--trace trace.json]

Rotated logs given together are read as one. What cannot be read (a torn line, a file that is not
this program's log, lines out of order across files, an empty log) is said on stderr and on the page,
and the rest is drawn. The exit code is 0 when the page (and the trace) were written, 2 on a usage
error or when they could not be written.
"""

import argparse
import sys
import time

from . import events_reader, log_reader, page, storm, trace


def main(argv=None):
    parser = argparse.ArgumentParser(prog="scripts/timeline", description=__doc__.split("\n\n")[0])
    parser.add_argument("logs", nargs="+", metavar="LOG", help="the diagnostic log and its rotated files")
    parser.add_argument("--events", action="append", default=[], metavar="EVENTS.jsonl",
                        help="the events file (again for each rotated one)")
    parser.add_argument("-o", "--output", default="timeline.html", help="the page (default timeline.html)")
    parser.add_argument("--trace", metavar="trace.json", help="also write the Trace Event Format file")
    parser.add_argument("-q", "--quiet", action="store_true", help="no summary line on stdout")
    args = parser.parse_args(argv)

    started = time.monotonic()
    log = log_reader.read_logs(args.logs)
    events = events_reader.read_events(args.events) if args.events else None
    built = storm.build(log, events)
    for note in built.notes:
        print(f"timeline: {note}", file=sys.stderr)
    try:
        page.write_page(built, log.files or args.logs, events.files if events else [], args.output)
        if args.trace:
            trace.write_trace(built, args.trace)
    except OSError as error:
        print(f"timeline: cannot write {error.filename}: {error.strerror}", file=sys.stderr)
        return 2
    if not args.quiet:
        wrote = args.output + (f" and {args.trace}" if args.trace else "")
        print(f"timeline: {len(built.lines)} lines, {len(built.processes)} processes, {len(built.flows)} hand-offs, "
              f"{len(built.faults)} faults: {wrote} ({time.monotonic() - started:.2f} s)")
    return 0
