"""Real instances of the fast program, started as a driver starts them, for the shipping tests.

The events are those of scripts/storm (its event_args: a Print event whose property Seq names the
instance), so that what a shipper delivers can be held against the instances that raised it. Each
storm has an events file, a diagnostic log and kernel names of its own (a fresh XDG_RUNTIME_DIR),
and every process it starts has a bound on its life: one that outlives it is killed, and counts as
not ended with 0. close() kills whatever still runs, however the test ends.
"""

import os
import resource
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import types
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent.parent


def _load_storm():
    """scripts/storm as a module (its file has no .py name), for its events and bounds."""
    path = ROOT / "scripts" / "storm"
    module = types.ModuleType("storm_tool")
    module.__file__ = str(path)
    exec(compile(path.read_text(encoding="utf-8"), str(path), "exec"), module.__dict__)
    return module


STORM = _load_storm()
# A master of the fast build serves 3 s after its last message, a later instance ends once it is
# answered (a write wait, 3 s, and the fall-back's serving at most): a bound with room for a loaded
# machine, as scripts/storm gives.
INSTANCE_LIFE_S = STORM.INSTANCE_LIFE_S


def parse_pairs(text, number=False):
    """The map a "<key>|<value>;..." list gives, as the program parses the texts used here: a quote in
    a property's key or value is kept with a backslash before it (the event builder's EscapeQuotes,
    as the first program did)."""
    pairs = {}
    for pair in text.split(";")[:-1]:
        key, value = pair.split("|", 1)
        if number:
            pairs[key] = int(value) if value.lstrip("-").isdigit() else float(value)
        else:
            pairs[key.replace('"', '\\"')] = value.replace('"', '\\"')
    return pairs


class Instance:
    """One started instance: its arguments, what its event must hold, its process."""

    def __init__(self, sequence, args, process):
        self.sequence = sequence
        self.args = args
        self.process = process
        self.exit_code = None  # None until waited for, and for good when it outlived its bound
        self.waited = False

    def expected_properties(self):
        return parse_pairs(self.args[2])

    def expected_metrics(self):
        return parse_pairs(self.args[3], number=True)

    def wait(self, seconds=INSTANCE_LIFE_S):
        if not self.waited:
            try:
                self.exit_code = self.process.wait(timeout=seconds)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=10)
                self.exit_code = None
            self.waited = True
        return self.exit_code


def _limited(file_size_limit):
    """A pre-exec step that sets RLIMIT_FSIZE, as prlimit --fsize or ulimit -f would."""
    def apply():
        resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, resource.RLIM_INFINITY))
    return apply


class Storm:
    """Instances of one program that share an events file, as a driver's events on one machine do."""

    def __init__(self, program, folder, max_bytes=None, keep=None):
        self.program = str(program)
        self.folder = Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        self.events = self.folder / "events.jsonl"
        self.log = self.folder / "debug.log"
        self.runtime_dir = tempfile.mkdtemp(prefix="shipping-kernel-names-")  # 0700, as the layer requires
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime_dir, Z3UTIL_TELEMETRY_FILE=str(self.events),
                        Z3UTIL_DEBUG_LOG=str(self.log))
        for name in ("Z3UTIL_TELEMETRY_DISABLED", "Z3UTIL_TELEMETRY_FILE_MAX_BYTES", "Z3UTIL_TELEMETRY_FILE_KEEP"):
            self.env.pop(name, None)
        if max_bytes is not None:
            self.env["Z3UTIL_TELEMETRY_FILE_MAX_BYTES"] = str(max_bytes)
        if keep is not None:
            self.env["Z3UTIL_TELEMETRY_FILE_KEEP"] = str(keep)
        self.instances = []
        self._lock = threading.Lock()

    def start(self, sequence, args=None, long=False, file_size_limit=None, env=None):
        args = args if args is not None else STORM.event_args(sequence, long)
        process = subprocess.Popen([self.program] + args, env=dict(self.env, **(env or {})), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   preexec_fn=_limited(file_size_limit) if file_size_limit else None)
        instance = Instance(sequence, args, process)
        with self._lock:
            self.instances.append(instance)
        return instance

    def start_master(self, sequence=0, ready_s=10, env=None):
        """The first instance, once it serves: its own event is recorded, later ones find its name."""
        master = self.start(sequence, env=env)
        deadline = time.monotonic() + ready_s
        while self.lines_in_events_file() < 1 and time.monotonic() < deadline and master.process.poll() is None:
            time.sleep(0.01)
        if self.lines_in_events_file() < 1:
            raise AssertionError(f"the master recorded no event within {ready_s} s (see {self.log})")
        return master

    def burst(self, sequences, launchers=4, args_of=None):
        """Later instances started at once from a few threads, as a driver's flood of events starts them."""
        sequences = list(sequences)
        failures = []

        def launcher(first):
            for index in range(first, len(sequences), launchers):
                sequence = sequences[index]
                try:
                    args = args_of(sequence) if args_of else None
                    self.start(sequence, args=args)
                except OSError as error:
                    failures.append(f"instance {sequence}: {error}")

        threads = [threading.Thread(target=launcher, args=(t,)) for t in range(launchers)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        if failures:
            raise AssertionError("not started: " + "; ".join(failures))

    def ended_with_zero(self):
        """How many instances have ended with 0 so far."""
        with self._lock:
            instances = list(self.instances)
        return sum(1 for i in instances if i.process.poll() == 0)

    def lines_in_events_file(self):
        try:
            with open(self.events, "rb") as events:
                return sum(1 for _ in events)
        except FileNotFoundError:
            return 0

    def wait_all(self):
        """Each instance's exit code, waited for within its bound; the sequences that ended with 0."""
        for instance in list(self.instances):
            instance.wait()
        return {i.sequence for i in self.instances if i.exit_code == 0}

    def event_files(self):
        """The events file and its rotated files that are still there, oldest first."""
        rotated = sorted((p for p in self.folder.glob("events.jsonl.*") if p.suffix[1:].isdigit()),
                         key=lambda p: -int(p.suffix[1:]))
        return rotated + ([self.events] if self.events.exists() else [])

    def close(self):
        for instance in self.instances:
            if instance.process.poll() is None:
                instance.process.send_signal(signal.SIGKILL)
                instance.process.wait(timeout=10)
        shutil.rmtree(self.runtime_dir, ignore_errors=True)
