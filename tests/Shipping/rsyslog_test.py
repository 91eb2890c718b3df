"""Events that leave the machine through a real shipper: Debian's rsyslog, imfile in inotify mode.

rsyslogd runs the configuration that docs/SHIPPING.md gives (its three paths replaced by the test's),
as a daemon of its own: its own work folder, pid file and output, no system socket, nothing of the
system's logging touched, its life bounded by timeout(1) and stopped however the test ends. While it
follows the events file, real instances of the fast program record across several rotations, the
kept file deleted at each: a storm at the smallest bound, long lines at a bound above the longest,
a storm whose master is killed while its spool holds events, torn last lines left by an appender
that a file-size limit kills, and an append of the program's own that such a limit cuts short. The
oracle is what rsyslog wrote out, held against the instances: every event of an instance
that ended with 0 shipped once, none twice, each line byte for byte a line of the recorder's form,
valid against docs/event-line.schema.json, with the properties and metrics its instance was given;
every line still on disk at the end shipped as it stands; no other line but the fragments the case
made.

Environment: SHIPPING_PROGRAM (the fast program), SHIPPING_SCRATCH (a folder for the runs).
"""

import collections
import json
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import threading
import time
import unittest
from pathlib import Path

import jsonschema

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from real_instances import ROOT, STORM, Storm  # noqa: E402

SHIPPING_DOC = ROOT / "docs" / "SHIPPING.md"
SCHEMA = ROOT / "docs" / "event-line.schema.json"
# The paths of the documented configuration, which the test replaces by its own.
DOC_WORK = "/var/lib/zorvel-telemetry-shipper"
DOC_EVENTS = "/home/user/.local/state/zorvel/telemetry/events.jsonl"
DOC_SHIPPED = "/var/log/zorvel-telemetry/shipped.jsonl"

SMALLEST_BOUND = 16 * 1024  # Z3UTIL_TELEMETRY_FILE_MAX_BYTES is held at 16 KiB at least
KEEP = 1                    # so that each rotation deletes the file kept before
LONG_LINES_BOUND = 256 * 1024  # above the longest line there can be
RSYSLOGD_LIFE_S = 240       # timeout(1)'s bound on the daemon, whatever happens to the test
READY_S = 20                # rsyslogd reads its inputs within this
SHIPPED_S = 60              # what stands in the events file is shipped within this
STOP_S = 15
SLOW_SENDER_MS = 50         # the killed master's sender writes a line at most every 50 ms
HELD_BEFORE_KILL = 20       # it is killed once it answered for this many more events than it wrote
KILL_WAIT_S = 20
CUT_SHORT_ROOM = 60         # bytes of a line that a file-size limit lets through

# The channel holds 32,767 units of command line: this one fills it, with control characters, each
# written as six bytes (\u0001): the longest line an event handed over can have.
WIDEST_SEQUENCE_UNITS = 32_767
TEXTS = ["Grüße aus Köln", "中文打印机", "emoji 😀 and DEL \x7f", 'a "quoted" C:\\path\\ text\\',
         "tab\tand\x01control"]


def documented_configuration():
    """The rsyslog block of docs/SHIPPING.md that follows its 'tested rsyslog configuration' note."""
    text = SHIPPING_DOC.read_text(encoding="utf-8")
    match = re.search(r"<!-- The tested rsyslog configuration.*?-->\n```\n(.*?)```\n", text, re.S)
    if match is None:
        raise AssertionError(f"{SHIPPING_DOC} holds no tested rsyslog configuration block")
    return match.group(1)


def rsyslogd_program():
    found = shutil.which("rsyslogd", path=os.environ.get("PATH", "") + os.pathsep + "/usr/sbin:/sbin")
    if found is None:
        raise AssertionError("rsyslogd is not installed (scripts/setup installs Debian's rsyslog)")
    return found


class Rsyslogd:
    """rsyslogd with the documented configuration, following one events file into a file of its own."""

    def __init__(self, folder, events):
        self.folder = Path(folder) / "rsyslog"
        self.folder.mkdir(parents=True)
        self.work = self.folder / "work"
        self.work.mkdir()
        self.shipped = self.folder / "shipped.jsonl"
        self.ready_in = self.folder / "ready.txt"
        self.ready_out = self.folder / "ready-shipped.txt"
        self.output = self.folder / "rsyslogd.out"
        self.pid_file = self.folder / "rsyslogd.pid"
        documented = documented_configuration()
        for path in (DOC_WORK, DOC_EVENTS, DOC_SHIPPED):
            assert path in documented, f"the documented configuration no longer names {path}"
        config = (documented.replace(DOC_WORK, str(self.work)).replace(DOC_EVENTS, str(events))
                  .replace(DOC_SHIPPED, str(self.shipped)))
        # After the documented input, so that it is watched before this one is read: a line of this
        # file shipped says that rsyslog follows the events file.
        config += (f'input(type="imfile" file="{self.ready_in}" tag="ready" ruleset="Ready")\n'
                   f'ruleset(name="Ready") {{ action(type="omfile" file="{self.ready_out}" '
                   f'template="TelemetryEventLine") }}\n')
        self.config = self.folder / "rsyslog.conf"
        self.config.write_text(config, encoding="utf-8")
        self.process = None

    def __enter__(self):
        with open(self.output, "wb") as output:
            # A session of its own, so that a stop reaches rsyslogd through timeout(1) and a kill
            # reaches both.
            self.process = subprocess.Popen(
                ["timeout", "-k", "5", str(RSYSLOGD_LIFE_S), rsyslogd_program(), "-n", "-f", str(self.config),
                 "-i", str(self.pid_file)],
                stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT, start_new_session=True)
        try:
            self._wait_ready()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def _wait_ready(self):
        with open(self.ready_in, "a") as ready:
            ready.write("ready\n")
        deadline = time.monotonic() + READY_S
        while time.monotonic() < deadline:
            if self.ready_out.exists() and b"ready\n" in self.ready_out.read_bytes():
                return
            if self.process.poll() is not None:
                raise AssertionError(f"rsyslogd ended with {self.process.returncode}: {self.messages()}")
            time.sleep(0.05)
        raise AssertionError(f"rsyslogd shipped nothing within {READY_S} s: {self.messages()}")

    def stop(self):
        """rsyslogd's exit code after a SIGTERM (it flushes its output), or None when it had to be killed."""
        if self.process is None:
            return None
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)  # timeout(1) passes it on
            try:
                self.process.wait(timeout=STOP_S)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait(timeout=10)
                return None
        return self.process.returncode

    def messages(self):
        return self.output.read_text(encoding="utf-8", errors="replace")[-3000:] if self.output.exists() else ""

    def shipped_lines(self):
        """The whole lines shipped so far (a line still being written is left for later)."""
        if not self.shipped.exists():
            return []
        data = self.shipped.read_bytes()
        return data[:data.rfind(b"\n") + 1].split(b"\n")[:-1]


def whole_lines(path):
    data = path.read_bytes()
    return data[:data.rfind(b"\n") + 1].split(b"\n")[:-1] if b"\n" in data else []


def widest_args(sequence):
    args = ["Print|1|V3", "x", f"Seq|{sequence:06d};Wide|;", "Pages|3;Copies|1;"]
    length = sum(len(a) for a in args) + len(args) - 1  # no argument here needs quotes
    args[2] = f"Seq|{sequence:06d};Wide|" + "\x01" * (WIDEST_SEQUENCE_UNITS - length) + ";"
    return args


def long_args(sequence):
    args = STORM.event_args(sequence, long=True)
    args[2] = args[2][:-len("xxxx;")] + ";"  # a few units short of the channel's: it hands over
    return args


def text_args(sequence, text):
    args = STORM.event_args(sequence)
    args[2] += f"Text|{text};"
    return args


def kill_appender_mid_line(events, line, room):
    """Appends line as an appender of the file does (O_APPEND, the appenders' flock) under a file-size
    limit that leaves room bytes: the kernel writes those, and the write of the rest raises SIGXFSZ,
    which ends the appender (its default action). What it leaves is the torn line a killed writer
    leaves; the fragment is returned."""
    size = events.stat().st_size
    child = subprocess.run(
        [sys.executable, "-c",
         "import fcntl, os, signal, sys\n"
         "signal.signal(signal.SIGXFSZ, signal.SIG_DFL)  # Python ignores it, a plain appender does not\n"
         "fd = os.open(sys.argv[1], os.O_WRONLY | os.O_APPEND)\n"
         "fcntl.flock(fd, fcntl.LOCK_EX)\n"
         "data = sys.argv[2].encode()\n"
         "while data:\n"
         "    data = data[os.write(fd, data):]\n",
         str(events), line.decode()],
        preexec_fn=lambda: (resource.setrlimit(resource.RLIMIT_FSIZE, (size + room, resource.RLIM_INFINITY)),
                            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))),
        stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
    assert child.returncode == -signal.SIGXFSZ, (child.returncode, child.stderr)
    fragment = events.read_bytes()[size:]
    assert fragment == line[:room], "the limit cut the line where it was set"
    return fragment


class ShippedByRsyslog(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.program = os.environ["SHIPPING_PROGRAM"]
        cls.scratch = Path(os.environ["SHIPPING_SCRATCH"])
        shutil.rmtree(cls.scratch, ignore_errors=True)
        cls.scratch.mkdir(parents=True)
        with open(SCHEMA, encoding="utf-8") as stream:
            schema = json.load(stream)
        jsonschema.Draft202012Validator.check_schema(schema)
        cls.validator = jsonschema.Draft202012Validator(schema)

    def storm_in(self, name, bound=SMALLEST_BOUND):
        """A storm of the given bound, one file kept, in a folder of its own; closed however the test ends."""
        folder = self.scratch / self.id().rsplit(".", 1)[-1] / name
        storm = Storm(self.program, folder / "storm", max_bytes=bound, keep=KEEP)
        self.addCleanup(storm.close)
        self.storm = storm
        self.bound = bound
        return storm, folder

    def wait_until_shipped(self, shipper):
        """Until the last line of the events file is shipped: rsyslog then read every file to its end."""
        deadline = time.monotonic() + SHIPPED_S
        while True:
            last = whole_lines(self.storm.events)[-1:]
            if last and last[0] in set(shipper.shipped_lines()):
                return
            if time.monotonic() > deadline:
                self.fail(f"the last event line was not shipped within {SHIPPED_S} s: {shipper.messages()}")
            time.sleep(0.1)

    def stop_and_read(self, shipper):
        self.wait_until_shipped(shipper)
        self.assertEqual(shipper.stop(), 0, shipper.messages())
        return shipper.shipped_lines()

    def assert_rotated_away(self, shipped):
        """Enough was written for the kept files to be deleted several times while rsyslog read."""
        written = sum(len(line) + 1 for line in shipped)
        self.assertGreater(written, (KEEP + 3) * self.bound, "too few rotations to delete kept files")

    def assert_each_once_and_whole(self, shipped, delivered, fragments=()):
        """delivered: the sequences whose events must be shipped once; any other instance's at most once."""
        by_sequence = {instance.sequence: instance for instance in self.storm.instances}
        counts = collections.Counter()
        fragments_shipped = collections.Counter()
        for number, line in enumerate(shipped, 1):
            if line in fragments:
                fragments_shipped[line] += 1
                continue
            where = f"shipped line {number}: {line[:160]!r}"
            try:
                event = json.loads(line, parse_constant=lambda name: self.fail(f"{name} is not JSON"))
            except ValueError:
                self.fail(f"{where} is no event (torn or mixed)")
            self.assertEqual(json.dumps(event, ensure_ascii=False, separators=(",", ":")).encode(), line,
                             f"{where} is not byte for byte a line of the recorder's form")
            self.validator.validate(event)
            sequence = int(event["properties"]["Seq"])
            self.assertIn(sequence, by_sequence, f"{where}: no instance raised it")
            instance = by_sequence[sequence]
            self.assertEqual(event["track"], "Print", where)
            self.assertEqual(event["properties"], instance.expected_properties(), where)
            self.assertEqual(event["metrics"], instance.expected_metrics(), where)
            counts[sequence] += 1
        self.assertEqual(sorted(s for s in delivered if counts[s] != 1), [],
                         "events of instances that ended with 0 not shipped exactly once")
        self.assertEqual(sorted(s for s, count in counts.items() if count > 1), [], "events shipped twice")
        for fragment, count in fragments_shipped.items():
            self.assertEqual(count, 1, f"fragment {fragment[:80]!r} shipped more than once")
        # What still stands on disk was shipped as it stands there.
        shipped_set = set(shipped)
        for path in self.storm.event_files():
            for line in whole_lines(path):
                self.assertIn(line, shipped_set, f"{path.name}: a line not shipped as written: {line[:120]!r}")
        return fragments_shipped

    def test_a_storm_across_rotations_ships_each_event_once_and_whole(self):
        later = 400
        varied = {later + 1 + i: text for i, text in enumerate(TEXTS)}
        storm, folder = self.storm_in("storm")
        with Rsyslogd(folder, storm.events) as shipper:
            storm.start_master(0)
            storm.burst(range(1, later + len(varied) + 1),
                        args_of=lambda s: text_args(s, varied[s]) if s in varied else STORM.event_args(s))
            ended = storm.wait_all()
            self.assertEqual(ended, {i.sequence for i in storm.instances}, "every instance ends with 0")
            shipped = self.stop_and_read(shipper)
        self.assert_each_once_and_whole(shipped, ended)
        self.assert_rotated_away(shipped)

    def test_long_lines_across_rotations_ship_whole(self):
        # A bound above the longest line: a line longer than the bound gets a file of its own, which
        # the next line rotates away at once, before a shipper that follows the name may open it
        # (docs/SHIPPING.md, "Line length").
        later = 30
        widest = later + 1
        storm, folder = self.storm_in("long", bound=LONG_LINES_BOUND)
        with Rsyslogd(folder, storm.events) as shipper:
            storm.start_master(0)
            # Each later instance's command line fills the channel but for a few units; the one in
            # the middle has one unit more than the channel holds and records its own event.
            storm.burst(range(1, widest + 1), args_of=lambda s: (
                widest_args(s) if s == widest else STORM.event_args(s, long=True) if s == later // 2 else long_args(s)))
            ended = storm.wait_all()
            self.assertEqual(ended, {i.sequence for i in storm.instances}, "every instance ends with 0")
            shipped = self.stop_and_read(shipper)
        self.assert_each_once_and_whole(shipped, ended)
        self.assert_rotated_away(shipped)
        self.assertIn(max(len(line) for line in shipped), range(190_000, 200_000), "the widest line shipped whole")

    def test_a_master_killed_mid_storm_loses_no_event_of_an_instance_that_ended_with_zero(self):
        later = 400
        storm, folder = self.storm_in("killed")
        with Rsyslogd(folder, storm.events) as shipper:
            # A sender slower than the hand-offs (a slow disk): the master keeps what it answered for
            # in its spool faster than it writes the lines, and is killed once it holds some of them,
            # so that the next master takes them over.
            master = storm.start_master(0, env={"TELEMETRY_TEST_SEND_DELAY_MS": str(SLOW_SENDER_MS)})
            killer = threading.Thread(target=self.kill_once_it_holds_events, args=(master,))
            killer.start()
            try:
                storm.burst(range(1, later + 1))
            finally:
                killer.join()
            storm.wait_all()
            # Any instance after the storm takes over whatever the killed master's spool still holds.
            self.assertEqual(storm.start(later + 1).wait(), 0)
            delivered = storm.wait_all() | {0}  # the master's own was recorded before the kill
            self.assertEqual(master.exit_code, -signal.SIGKILL, "the master was killed, not ended")
            shipped = self.stop_and_read(shipper)
        taken = [int(n) for log in storm.folder.glob("debug.log*")
                 for n in re.findall(rb"Took over (\d+) pending events", log.read_bytes())]
        self.assertGreater(sum(taken), 0, "a later master took over the killed one's events")
        self.assert_each_once_and_whole(shipped, delivered)
        self.assert_rotated_away(shipped)

    def kill_once_it_holds_events(self, master):
        """Kills the master once HELD_BEFORE_KILL more instances ended (answered: kept) than lines stand."""
        deadline = time.monotonic() + KILL_WAIT_S
        while (self.storm.ended_with_zero() - self.storm.lines_in_events_file() < HELD_BEFORE_KILL
               and time.monotonic() < deadline):
            time.sleep(0.005)
        master.process.kill()

    def test_a_torn_last_line_stays_a_line_of_its_own_and_no_event_is_torn(self):
        cases = [
            # (case, how many bytes of the line the file-size limit lets through, given the file's
            # size then, and whether rsyslog ships the fragment: a torn end of a rotated file has no
            # line end, and rsyslog drops it)
            ("fits", "the next line fits behind the fragment", lambda size: 150, 1),
            ("fills", "the fragment fills the file to its bound: the next line rotates it away",
             lambda size: SMALLEST_BOUND - size - 100, None),
        ]
        for name, what, room_of, times_shipped in cases:
            with self.subTest(what):
                storm, folder = self.storm_in(name)
                with Rsyslogd(folder, storm.events) as shipper:
                    storm.start_master(0)
                    # The line the killed writer was appending: an event as long as a command line
                    # that fills the channel.
                    line = whole_lines(storm.events)[0][:-2] + b',"Note":"' + b"x" * 32_000 + b'"}}\n'
                    fragment = kill_appender_mid_line(storm.events, line, room_of(storm.events.stat().st_size))
                    storm.burst(range(1, 101))
                    ended = storm.wait_all()
                    self.assertEqual(len(ended), 101, "every instance ends with 0")
                    shipped = self.stop_and_read(shipper)
                fragments = self.assert_each_once_and_whole(shipped, ended, fragments={fragment})
                if times_shipped is not None:
                    self.assertEqual(fragments[fragment], times_shipped, "the torn line, as a line of its own")

    def test_an_append_of_the_program_cut_short_leaves_its_fragment_and_the_event_is_shipped_whole(self):
        storm, folder = self.storm_in("cut-short")
        with Rsyslogd(folder, storm.events) as shipper:
            storm.start_master(0)
            storm.burst(range(1, 101))
            sequence = 101
            self.assertEqual(len(storm.wait_all()), sequence, "every instance ends with 0")
            # Room for the limited instance's own spool file, and for the next line behind the
            # fragment: events.jsonl neither too short nor too near its bound.
            while not 1000 <= storm.events.stat().st_size <= SMALLEST_BOUND - 1000 and sequence < 120:
                self.assertEqual(storm.start(sequence).wait(), 0)
                sequence += 1
            size = storm.events.stat().st_size
            # Alone under a file-size limit (no master serves, and the channel's objects cannot be
            # made under it): the instance records its own event, and the limit cuts its line short.
            limited = storm.start(sequence, file_size_limit=size + CUT_SHORT_ROOM)
            self.assertEqual(limited.wait(), 0)
            fragment = storm.events.read_bytes()[size:]
            self.assertEqual(len(fragment), CUT_SHORT_ROOM, "what went out of the failed append stays")
            self.assertTrue(fragment.startswith(b'{"time":"'), fragment)
            # The next master takes over the limited instance's spool and records its event whole.
            self.assertEqual(storm.start(sequence + 1).wait(), 0)
            delivered = storm.wait_all()
            self.assertIn(sequence, delivered)
            shipped = self.stop_and_read(shipper)
        fragments = self.assert_each_once_and_whole(shipped, delivered, fragments={fragment})
        self.assertEqual(fragments[fragment], 1, "the fragment, as a line of its own")

if __name__ == "__main__":
    unittest.main()
