"""A real storm's timeline, as a real headless browser shows it, and its trace against the format.

A master and 40 later instances of the fast program run with a log and an events file of their own,
one of them falling back (its command line does not fit the channel: it records its own event while
the master serves). scripts/timeline draws the log; Debian's chromium opens the page and gives back
the document its script made: one lane per process of the log with the role the events file shows
it had, and the summary's counts against the events file. The trace is checked against the Trace
Event Format: the keys and types each phase needs, every flow paired and bound to a slice.

Environment: TIMELINE_PROGRAM (the fast program), TIMELINE_SCRATCH (a folder for the storm). Skipped
(exit 77) only where chromium cannot run at all, and never when CI is set: CI must run it.
"""

import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from html.parser import HTMLParser

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
LATER = 40
SKIP = 77
CHROMIUM_S = 90
CHROMIUM_FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                  "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage"]


def chromium(url, *extra):
    """Runs headless chromium on url with a profile of its own; (exit code, stdout, stderr)."""
    with tempfile.TemporaryDirectory(prefix="timeline-chromium-") as profile:
        done = subprocess.run(["chromium", *CHROMIUM_FLAGS, f"--user-data-dir={profile}", *extra, url],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=CHROMIUM_S)
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")


def chromium_cannot_run():
    """Why chromium cannot run here, or None when it can."""
    if shutil.which("chromium") is None:
        return "chromium is not installed (scripts/setup installs it)"
    try:
        code, out, err = chromium("about:blank", "--dump-dom")
    except (OSError, subprocess.TimeoutExpired) as error:
        return f"chromium does not start: {error}"
    if code != 0 or "<html" not in out:
        return f"chromium ends with {code} on an empty page: {err.strip()[-300:]}"
    return None


class Document(HTMLParser):
    """What the tests look at in the document the browser gives back."""

    def __init__(self):
        super().__init__()
        self.lanes = []        # (data-pid, data-role) of each lane element, in document order
        self.summary = None    # the summary's attributes
        self.root = None       # <html>'s attributes
        self.fault_links = []  # (data-lane, its text)
        self.lanes_count = None
        self._link = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        classes = (a.get("class") or "").split()
        if tag == "html":
            self.root = a
        elif tag == "section" and a.get("id") == "summary":
            self.summary = a
        elif tag == "div" and a.get("id") == "lanes":
            self.lanes_count = a.get("data-lanes")
        elif tag == "div" and "lane" in classes:
            self.lanes.append((a.get("data-pid"), a.get("data-role")))
        elif tag == "a" and "data-line" in a:
            self._link = [a.get("data-lane"), ""]
            self.fault_links.append(self._link)

    def handle_data(self, data):
        if self._link is not None:
            self._link[1] += data

    def handle_endtag(self, tag):
        if tag == "a":
            self._link = None


def check_trace(case, document, pids):
    """The Trace Event Format as Perfetto and chrome://tracing read it."""
    case.assertIsInstance(document, dict)
    events = document["traceEvents"]
    case.assertIsInstance(events, list)
    slices = {}
    flows = {}
    named = set()
    for event in events:
        case.assertIn(event.get("ph"), {"M", "X", "i", "s", "f"}, event)
        case.assertIsInstance(event.get("name"), str, event)
        for key in ("pid", "tid"):
            case.assertIs(type(event.get(key)), int, event)
        case.assertIn(type(event.get("ts")), (int, float), event)
        case.assertGreaterEqual(event["ts"], 0, event)
        phase = event["ph"]
        if phase == "M":
            case.assertIn(event["name"], {"process_name", "process_sort_index", "thread_name"}, event)
            case.assertIsInstance(event.get("args"), dict, event)
            if event["name"] == "process_name":
                named.add(event["pid"])
        elif phase == "X":
            case.assertIn(type(event.get("dur")), (int, float), event)
            case.assertGreaterEqual(event["dur"], 0, event)
            slices.setdefault((event["pid"], event["tid"]), []).append((event["ts"], event["ts"] + event["dur"]))
        elif phase == "i":
            case.assertIn(event.get("s"), {"t", "p", "g"}, event)
        else:
            case.assertIsInstance(event.get("cat"), str, event)
            case.assertIn(type(event.get("id")), (int, str), event)
            if phase == "f":
                case.assertEqual(event.get("bp"), "e", event)
            ends = flows.setdefault((event["cat"], event["id"]), {})
            case.assertNotIn(phase, ends, f"a second '{phase}' of flow {event['id']}")
            ends[phase] = event
    case.assertEqual(named, set(pids))
    for key, ends in flows.items():
        case.assertEqual(set(ends), {"s", "f"}, f"flow {key} is not paired")
        case.assertLessEqual(ends["s"]["ts"], ends["f"]["ts"], f"flow {key} ends before it starts")
        for end in ends.values():
            # Each end binds to the slice of its thread that encloses it.
            case.assertTrue(any(start <= end["ts"] <= stop for start, stop in slices.get((end["pid"], end["tid"]), [])),
                            f"flow {key}: no slice encloses {end}")
    return len(flows)


class StormPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = os.environ["TIMELINE_SCRATCH"]
        shutil.rmtree(cls.dir, ignore_errors=True)
        os.makedirs(cls.dir)
        storm = subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "storm"), cls.dir, "-n", str(LATER),
                                "--program", os.environ["TIMELINE_PROGRAM"]], capture_output=True, text=True, timeout=180)
        assert storm.returncode == 0, storm.stdout + storm.stderr
        with open(os.path.join(cls.dir, "storm.json")) as stream:
            cls.manifest = json.load(stream)
        cls.page = os.path.join(cls.dir, "timeline.html")
        cls.trace = os.path.join(cls.dir, "trace.json")
        logs = glob.glob(os.path.join(cls.dir, "debug.log*"))
        drawn = subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "timeline"), *logs,
                                "--events", os.path.join(cls.dir, "events.jsonl"), "-o", cls.page, "--trace", cls.trace],
                               capture_output=True, text=True, timeout=120)
        assert drawn.returncode == 0, drawn.stdout + drawn.stderr
        cls.log_pids = set()
        for log in logs:
            with open(log, encoding="utf-8", errors="replace") as stream:
                for entry in stream:
                    cls.log_pids.add(int(entry.split(" ", 2)[1][len("pid="):]))
        cls.events = []
        with open(os.path.join(cls.dir, "events.jsonl")) as stream:
            cls.events = [json.loads(entry) for entry in stream]
        code, out, err = chromium("file://" + cls.page, "--dump-dom", "--window-size=1280,900")
        assert code == 0, err[-2000:]
        cls.document = Document()
        cls.document.feed(out)

    def expected_roles(self):
        """Each process's role, from the storm and the events file alone (not from the log's texts)."""
        master, long = self.manifest["master"], self.manifest["long"]
        roles = {master: {"master"}, long: {"recorded-own"}}
        for event in self.events:
            origin = int(event["id"].split("-")[1])
            if origin in roles:
                continue
            # Recorded by the master: handed over; by itself: it fell back (a writer that met a full
            # machine may do so too), to serve or to record its own.
            roles[origin] = {"handed-over"} if event["pid"] == master else {"recorded-own", "fell-back-to-serve"}
        return roles

    def test_one_lane_per_process_of_the_log_with_its_role(self):
        document = self.document
        self.assertIsNotNone(document.root.get("data-drawn-ms"), "the page's script did not run to its end")
        self.assertEqual(len(self.log_pids), LATER + 1)
        self.assertEqual(document.lanes_count, str(LATER + 1))
        pids = [int(pid) for pid, _ in document.lanes]
        self.assertEqual(sorted(pids), sorted(self.log_pids))
        self.assertEqual(pids[0], self.manifest["master"], "lanes go by start: the master's first")
        expected = self.expected_roles()
        for pid, role in document.lanes:
            with self.subTest(pid=pid):
                self.assertIn(role, expected[int(pid)])

    def test_the_summary_counts_what_the_events_file_holds(self):
        summary = self.document.summary
        self.assertEqual(summary["data-processes"], str(LATER + 1))
        self.assertEqual(summary["data-events"], str(len(self.events)))
        self.assertEqual(len(self.events), LATER + 1, "every event recorded once")
        handed = sum(1 for event in self.events if event["pid"] != int(event["id"].split("-")[1]))
        self.assertEqual(summary["data-handoffs"], str(handed), "a line from each writer that handed over")
        # The fall-back is a fault, linked to its lane.
        long_lane = [int(pid) for pid, _ in self.document.lanes].index(self.manifest["long"])
        links = [(int(lane), text) for lane, text in self.document.fault_links]
        self.assertGreaterEqual(int(summary["data-faults"]), 1)
        self.assertEqual(int(summary["data-faults"]), len([1 for lane, _ in links if lane >= 0]))
        self.assertIn((long_lane, f"pid {self.manifest['long']}"), [(lane, text.split(" ", 1)[1]) for lane, text in links])

    def test_the_trace_is_of_the_format(self):
        with open(self.trace) as stream:
            document = json.load(stream, parse_constant=lambda name: self.fail(f"{name} is not JSON"))
        flows = check_trace(self, document, self.log_pids)
        handed = sum(1 for event in self.events if event["pid"] != int(event["id"].split("-")[1]))
        self.assertEqual(flows, handed)


if __name__ == "__main__":
    reason = chromium_cannot_run()
    if reason is not None:
        if os.environ.get("CI"):
            print(f"FAILED: chromium must run on CI, and cannot: {reason}")
            sys.exit(1)
        print(f"SKIPPED: {reason}")
        sys.exit(SKIP)
    unittest.main()
