"""The storm the timeline draws (tools/timeline): roles, lives, hand-offs and faults from small logs."""

import json
import os
import sys
import tempfile
import unittest
from contextlib import redirect_stderr, redirect_stdout
from io import StringIO

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "timeline"))
from timeline import cli, events_reader, log_reader, storm, trace  # noqa: E402

MAIN = "wWinMain src\\TelemetryHelper\\Main:20 "
WRITE = "ZSharedMemory::Write src\\TelemetryHelper\\ZSharedMemory:295 "
READ = "ZSharedMemory::Read src\\TelemetryHelper\\ZSharedMemory:429 "
SERVE = "Master::ProcessMessageFromNewInstance src\\TelemetryHelper\\TelemetryMaster:183 "
SEND = "SendTelemetryImpl src\\TelemetryHelper\\TelemetryMaster:358 "
FALL = "Master::SendMessageToExistingInstance src\\TelemetryHelper\\TelemetryMaster:110 "

START = MAIN + "START : TelemetryHelper::WinMain"
END = MAIN + "END : TelemetryHelper::WinMain"
WRITTEN = WRITE + "ZSharedMemory::Write() Writing Complete..."
READ_DONE = READ + "ZSharedMemory::Read() Reading Complete..."
PROCESSED = SEND + "Telemetry Print event Processed"


def handed(us):
    return MAIN + f"TimeTaken to TelemetryHelper::WinMain::SendMessageToExistingInstance : {us}"


# A master (10, its sender thread 11), two writers whose lines are stamped out of the order in which
# the master took their messages (30 was taken first, its line stamped last), a writer (40) that got
# no answer and fell back to serve, and a later process that reuses pid 20.
STORM = [
    (0, 10, 10, START),
    (1, 10, 11, PROCESSED),
    (3, 30, 30, START),
    (4, 20, 20, START),
    (6, 20, 20, WRITTEN),
    (7, 10, 10, READ_DONE),
    (8, 20, 20, handed(4000)),
    (9, 30, 30, WRITTEN),
    (10, 30, 30, handed(7000)),
    (11, 10, 11, PROCESSED),
    (12, 10, 10, READ_DONE),
    (13, 10, 11, PROCESSED),
    (14, 20, 20, END),
    (15, 30, 30, END),
    (20, 40, 40, START),
    (21, 40, 40, WRITTEN),
    (30, 40, 40, WRITE + "ZSharedMemory::Write() received no answer in 30 sec wait..."),
    (31, 40, 40, WRITE + "ZSharedMemory::Write() no reader was heard to keep the message; the writer records it itself"),
    (32, 40, 40, FALL + "This process started as Slave but ended up as Master since  no reader kept the message in time"),
    (33, 10, 10, READ_DONE),  # the withdrawn message: a read that took nothing
    (40, 40, 40, SERVE + "Nothing to read from slave on the Shared memory after timeout, hence exiting "
                         "ProcessMessageFromNewInstance"),
    (41, 40, 40, handed(21000)),
    (42, 40, 40, END),
    (50, 20, 20, START),
]
EVENTS = [
    {"pid": 10, "id": "20261217T232800000-10-1"},
    {"pid": 10, "id": "20261217T232800003-30-h00000003"},
    {"pid": 10, "id": "20261217T232800004-20-h00000004"},
    {"pid": 40, "id": "20261217T232800020-40-h00000014"},
]


def text_of(lines):
    return "".join(f"2026-12-17T23:28:00.{ms:03d}Z pid={pid} tid={tid} {text}\n" for ms, pid, tid, text in lines)


class StormOfALog(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def write(self, name, content):
        path = os.path.join(self.dir.name, name)
        with open(path, "w") as stream:
            stream.write(content)
        return path

    def build(self, lines, events=None):
        log = log_reader.read_logs([self.write("debug.log", text_of(lines))])
        read = None
        if events is not None:
            read = events_reader.read_events(
                [self.write("events.jsonl", "".join(json.dumps(e) + "\n" for e in events))])
        return storm.build(log, read)

    def test_each_life_is_a_lane_by_start_with_the_role_its_lines_show(self):
        built = self.build(STORM)
        self.assertEqual([(p.pid, p.role) for p in built.processes],
                         [(10, "master"), (30, "handed-over"), (20, "handed-over"), (40, "fell-back-to-serve"),
                          (20, "unknown")])
        master, _, writer, fallen, again = built.processes
        self.assertEqual(master.tids, [10, 11])
        self.assertTrue(writer.started and writer.ended)
        self.assertTrue(again.started)
        self.assertFalse(again.ended or master.ended)
        self.assertEqual(built.handoff_median_us, 5500)  # the two that handed over; 40 fell back
        self.assertEqual(built.handoff_slowest.pid, 30)
        self.assertEqual(built.events_count, 3)  # without an events file: the "Processed" lines
        self.assertEqual([(built.processes[f.process].pid, f.label) for f in built.faults],
                         [(40, "no answer within the write wait"),
                          (40, "could not hand over (no reader kept the message in time): served")])

    def test_a_hand_off_goes_from_the_write_to_the_read_that_took_it(self):
        def flows(built):
            return [(built.processes[f.writer].pid, built.lines[f.read_line].ms % 1000, f.matched_by)
                    for f in sorted(built.flows, key=lambda f: f.read_line)]

        # The events file tells which message the master took first, whatever the stamps say.
        self.assertEqual(flows(self.build(STORM, EVENTS)), [(30, 7, "events"), (20, 12, "events")])
        # Without it, the writes go by their times (here wrongly so: the log alone cannot tell).
        self.assertEqual(flows(self.build(STORM)), [(20, 7, "time"), (30, 12, "time")])
        # Lines that name the event's id are matched by it, before either.
        named = [(ms, pid, tid, text + (" event 20261217T232800003-30-h00000003" if ms in (9, 7) else ""))
                 for ms, pid, tid, text in STORM]
        self.assertEqual(flows(self.build(named, EVENTS)), [(30, 7, "id"), (20, 12, "events")])

    def test_the_events_file_shows_events_recorded_twice_and_processes_without_an_event(self):
        events = EVENTS + [{"pid": 40, "id": "20261217T232800004-20-h00000004"}]
        built = self.build(STORM, events)
        self.assertEqual(built.events_count, 5)
        self.assertEqual(built.duplicate_ids, 1)
        found = {(built.processes[f.process].pid, f.label) for f in built.faults}
        self.assertIn((20, "event 20261217T232800004-20-h00000004 recorded 2 times (by 10, 40)"), found)
        # Pid 20's second life has no event of its own; every other process has one.
        self.assertEqual([built.processes[f.process].index for f in built.faults if "no event" in f.label],
                         [4])

    def test_alignment_leaves_out_the_reads_that_took_nothing(self):
        cases = [
            # (write times, read times, pairs)
            ([10, 20], [11, 21], [(0, 0), (1, 1)]),
            ([10, 20], [11, 15, 21], [(0, 0), (1, 2)]),
            ([10, 20], [5, 12, 21], [(0, 1), (1, 2)]),
            ([10, 20, 30], [11, 31], [(0, 0), (2, 1)]),
            ([], [1, 2], []),
            ([5], [], []),
            # Past the band the next read at or after each write is taken.
            ([100], [0] * 400 + [100], [(0, 400)]),
        ]
        for writes, reads, pairs in cases:
            with self.subTest(writes=writes, reads=reads[:5]):
                self.assertEqual(storm.align(writes, reads), pairs)


class TraceOfAStorm(unittest.TestCase):
    def test_every_flow_starts_and_finishes_inside_a_slice_of_its_thread(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "debug.log")
            with open(path, "w") as stream:
                stream.write(text_of(STORM))
            events_path = os.path.join(folder, "events.jsonl")
            with open(events_path, "w") as stream:
                stream.write("".join(json.dumps(e) + "\n" for e in EVENTS))
            built = storm.build(log_reader.read_logs([path]), events_reader.read_events([events_path]))
        events = [json.loads(event) for event in trace.trace_events(built)]
        slices = [e for e in events if e["ph"] == "X"]
        flows = [e for e in events if e["ph"] in "sf"]
        self.assertEqual(len(flows), 2 * len(built.flows))
        for flow in flows:
            self.assertTrue(any(s["pid"] == flow["pid"] and s["tid"] == flow["tid"]
                                and s["ts"] <= flow["ts"] <= s["ts"] + s["dur"] for s in slices), flow)
        # Writer 30's line is stamped after the read that took its message: its flow starts at the read.
        starts = {e["id"]: e["ts"] for e in flows if e["ph"] == "s"}
        finishes = {e["id"]: e["ts"] for e in flows if e["ph"] == "f"}
        self.assertTrue(all(starts[i] <= finishes[i] for i in starts))
        self.assertIn((7000, 7000), [(starts[i], finishes[i]) for i in starts])


class CommandLine(unittest.TestCase):
    def test_bad_input_is_said_and_the_page_is_still_written(self):
        with tempfile.TemporaryDirectory() as folder:
            log = os.path.join(folder, "debug.log")
            with open(log, "w") as stream:
                stream.write(text_of(STORM[:6]) + "2026-12-17T23:28:00.0\n")
            foreign = os.path.join(folder, "syslog")
            with open(foreign, "w") as stream:
                stream.write("Dec 17 23:28:30 host kernel: eth0 up\n")
            page, trace_path = os.path.join(folder, "t.html"), os.path.join(folder, "t.json")
            errors = StringIO()
            with redirect_stderr(errors), redirect_stdout(StringIO()):
                code = cli.main([log, foreign, "--events", os.path.join(folder, "none.jsonl"), "-o", page,
                                 "--trace", trace_path])
            self.assertEqual(code, 0)
            said = errors.getvalue()
            self.assertIn("syslog: holds no line of the diagnostic log's format", said)
            self.assertIn("debug.log: 1 of 7 lines are not of the log's format", said)
            self.assertIn("none.jsonl: cannot be read", said)
            with open(page) as stream:
                written = stream.read()
            self.assertIn('data-processes="3"', written)
            self.assertIn("syslog: holds no line", written)  # the page says it too
            with open(trace_path) as stream:
                self.assertTrue(json.load(stream)["traceEvents"])
            # An output that cannot be written is the one failure.
            with redirect_stderr(StringIO()), redirect_stdout(StringIO()):
                self.assertEqual(cli.main([log, "-o", os.path.join(folder, "no", "such", "t.html")]), 2)


if __name__ == "__main__":
    unittest.main()
