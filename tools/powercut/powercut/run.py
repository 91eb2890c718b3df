"""One power-cut trial with real instances of the program, natively or under Wine.

A trial mounts the layer (cut_fs.py) on a folder of its own, starts a master and then a storm of later
instances whose events file lies on the mount, cuts at a moment drawn from the trial's seed, kills
every process of the run, lets the layer decide what the disk kept, and then starts the next master on
what survived (on a plain folder: nothing cuts it) and waits for it to end. The oracle (oracle.py)
judges the result. Scenarios:

- storm: a cut at a moment of a storm and of its master's serving after it (a time, or the n-th
  change the processes make on the mount);
- rotation: the same with an events file bound to 16 KiB, cut at the n-th rename of an events file (a
  rotation's renames, each of them, cut half-way or after);
- takeover: a storm cut, then a master on what survived, cut at the n-th change it makes (its
  take-over of the spools the storm left, its sends), then the recovery.

Every process has a bound on its life: one that outlives it is killed and the trial reports it.
"""

import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
from dataclasses import dataclass, field

from . import oracle

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
NATIVE_PROGRAM = os.path.join(ROOT, "build/native/src/TelemetryHelper/TelemetryHelper-fast")
WINE_PROGRAM = os.path.join(ROOT, "build/windows/src/TelemetryHelper/TelemetryHelper-fast.exe")
# Debian's own interpreter: python3-fusepy is installed for it (scripts/setup).
LAYER_PYTHON = "/usr/bin/python3"

INSTANCE_LIFE_S = 90  # of an instance or a master of the fast build, with room for a loaded machine
LAYER_START_S = 10
MASTER_READY_S = 20
RECOVERY_SEQ = 999_000  # the recovering master's own event
TAKEOVER_SEQ = 998_000  # the event of the master that the takeover scenario cuts
# Lines of about 230 bytes: the first wave brings a file of 16 KiB near its bound, the rest take it
# past it twice.
ROTATION_INSTANCES = 200
ROTATION_FIRST_WAVE = 60
NEVER = 1 << 40  # a count of changes no trial reaches


class LayerError(Exception):
    pass


class Layer:
    """The FUSE layer in a process of its own, and its control socket."""

    def __init__(self, folder, seed_from=None):
        folder = os.path.abspath(folder)  # the layer runs in a folder of its own
        self.mount = os.path.join(folder, "mnt")
        self.socket_path = os.path.join(folder, "control.sock")
        os.makedirs(self.mount, exist_ok=True)
        command = [LAYER_PYTHON, "-m", "powercut.cut_fs", self.mount, self.socket_path]
        if seed_from:
            command += ["--seed-from", os.path.abspath(seed_from)]
        self.log = open(os.path.join(folder, "layer.log"), "ab")
        self.process = subprocess.Popen(command, cwd=os.path.join(ROOT, "tools", "powercut"),
                                        stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
        deadline = time.monotonic() + LAYER_START_S
        while not (os.path.ismount(self.mount) and os.path.exists(self.socket_path)):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise LayerError(f"the layer did not mount {self.mount} (see {self.log.name})")
            time.sleep(0.02)
        self.connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.connection.settimeout(60)
        self.connection.connect(self.socket_path)
        self.stream = self.connection.makefile("rw")

    def ask(self, **request):
        self.stream.write(json.dumps(request) + "\n")
        self.stream.flush()
        line = self.stream.readline()
        if not line:
            raise LayerError("the layer closed its control socket")
        reply = json.loads(line)
        if "error" in reply:
            raise LayerError(reply["error"])
        return reply

    def stop(self):
        try:
            if getattr(self, "connection", None):
                self.connection.close()
        finally:
            subprocess.run(["umount", "-l", self.mount], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=30, check=False)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=10)
            self.log.close()


class Target:
    """How the program is started: natively, or the Windows build under Wine."""

    def __init__(self, kind, program=None):
        self.kind = kind
        self.program = program or (NATIVE_PROGRAM if kind == "native" else WINE_PROGRAM)
        if not os.path.isfile(self.program):
            raise LayerError(f"{self.program} is missing (build it: cmake --build --preset "
                             f"{'native' if kind == 'native' else 'windows'} --target TelemetryHelper-fast)")

    def path(self, linux_path):
        return linux_path if self.kind == "native" else "Z:" + linux_path.replace("/", "\\")

    def command(self, args):
        return [self.program] + args if self.kind == "native" else ["wine", self.program] + args

    def environment(self, events, log, runtime_dir, extra=None):
        env = dict(os.environ, Z3UTIL_TELEMETRY_FILE=self.path(events), Z3UTIL_DEBUG_LOG=self.path(log))
        env.update(extra or {})
        env.pop("Z3UTIL_TELEMETRY_DISABLED", None)
        if self.kind == "native":
            env["XDG_RUNTIME_DIR"] = runtime_dir  # kernel names of the trial's own
        else:
            env.update(WINEDEBUG="-all")
            env.pop("DISPLAY", None)
        return env

    def kill_everything(self):
        """After the kills of the processes the runner started: what else ran on the machine."""
        if self.kind == "wine":
            subprocess.run(["wineserver", "-k"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=60, check=False)


class Instance:
    """One process of the program, its exit code and the moment it ended (monotonic)."""

    def __init__(self, target, seq, env):
        self.seq = seq
        self.process = subprocess.Popen(target.command(oracle.event_args(seq)), env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.code = None
        self.ended_at = None
        self.outlived = False
        self.reaper = threading.Thread(target=self._reap, daemon=True)
        self.reaper.start()

    def _reap(self):
        try:
            self.code = self.process.wait(timeout=INSTANCE_LIFE_S)
        except subprocess.TimeoutExpired:
            self.outlived = True
            self.process.kill()
            self.code = self.process.wait(timeout=30)
        self.ended_at = time.monotonic()

    def kill(self):
        if self.process.poll() is None:
            try:
                self.process.send_signal(signal.SIGKILL)
            except ProcessLookupError:
                pass

    def join(self):
        self.reaper.join(timeout=INSTANCE_LIFE_S + 60)


@dataclass
class Config:
    target: Target
    instances: int = 40
    window: float = 1.0
    keeps: tuple = ("flushed", "prefix", "torn", "zeroed")
    # How a storm's cut is drawn: at a time, at the n-th change, or before the n-th flush of the
    # events file (its lines written, their spool entries perhaps settled, the flush not made).
    cuts: tuple = ("time", "change", "before-flush")
    env: dict = field(default_factory=dict)  # for every process of the program, besides its own
    launchers: int = 4
    # How long a storm's master serves, storm included, and how many changes the storm makes: the
    # span over which cut moments are drawn (calibrated by the first trial of each scenario).
    spans: dict = field(default_factory=dict)


@dataclass
class Trial:
    scenario: str
    seed: int
    cuts: list = field(default_factory=list)  # what each cut was and what it kept
    raised: set = field(default_factory=set)
    acknowledged: set = field(default_factory=set)
    tails: list = field(default_factory=list)
    spooled: set = field(default_factory=set)  # events of which a spool record survived a cut
    recovery_exit: int = 0
    outlived: list = field(default_factory=list)
    verdict: object = None

    def summary(self):
        return {"scenario": self.scenario, "seed": self.seed, "cuts": self.cuts,
                "raised": len(self.raised), "checked": self.verdict.checked if self.verdict else 0,
                "recorded": self.verdict.recorded if self.verdict else 0,
                "violations": self.verdict.violations if self.verdict else [],
                "outlived": self.outlived}


def _events_lines(path):
    try:
        with open(path, "rb") as events:
            return events.read().count(b"\n")
    except OSError:
        return 0


def _storm_phase(config, trial, rng, folder, layer, env, scenario):
    """A master, then the storm, then a cut drawn from rng; every process killed. Returns the cut's
    description, the instances and the moment of the cut."""
    events = os.path.join(layer.mount, "state", "telemetry", "events.jsonl")
    instances = [Instance(config.target, 0, env)]
    trial.raised.add(0)
    deadline = time.monotonic() + MASTER_READY_S
    while _events_lines(events) < 1 and time.monotonic() < deadline and instances[0].process.poll() is None:
        time.sleep(0.01)
    span = config.spans.get(scenario)
    if span is None:
        # The calibrating trial: no change cuts, the cut comes once every process has ended.
        plan = {"how": "end", "n": NEVER}
        layer.ask(cmd="arm", op="any", path="", count=NEVER)
    elif scenario == "rotation":
        plan = {"how": "rename", "n": rng.randint(1, max(1, span["renames"]))}
        layer.ask(cmd="arm", op="rename", path="/events.jsonl", exclude=".spool", count=plan["n"])
    else:
        how = rng.choice(config.cuts)
        if how == "change":
            plan = {"how": "change", "n": rng.randint(1, max(1, span["changes"]))}
            layer.ask(cmd="arm", op="any", path="", count=plan["n"])
        elif how == "before-flush":
            # The last flushes of the calibrating storm's count may not come in another's grouping.
            plan = {"how": "before-flush", "n": rng.randint(1, max(1, span.get("eventsFlushes", 2) - 1))}
            layer.ask(cmd="arm", op="flush", path="/events.jsonl", exclude=".spool", before=True, count=plan["n"])
        else:
            plan = {"how": "time", "at": round(rng.uniform(0, span["seconds"]), 3)}
    started = time.monotonic()
    changes_before = layer.ask(cmd="status")["changes"]

    # Two waves, a window and a half apart, so that a cut in the second finds the first acknowledged
    # for longer than the window. A rotation's first wave brings the 16 KiB file near its bound, the
    # second takes it past it a few times.
    if scenario == "rotation":
        waves = [ROTATION_FIRST_WAVE, max(config.instances, ROTATION_INSTANCES) - ROTATION_FIRST_WAVE]
    else:
        waves = [config.instances // 2, config.instances - config.instances // 2]
    first_seq = 1
    for number, count in enumerate(waves):
        if number:
            wave_at = time.monotonic() + config.window * 1.5
            if plan["how"] == "time" and started + plan["at"] < wave_at:
                break  # the cut comes before this wave would
            time.sleep(wave_at - time.monotonic())
        later = [None] * count

        def launcher(first):
            for index in range(first, count, config.launchers):
                later[index] = Instance(config.target, first_seq + index, env)

        threads = [threading.Thread(target=launcher, args=(t,)) for t in range(config.launchers)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        instances += [i for i in later if i is not None]
        first_seq += count
    trial.raised.update(i.seq for i in instances)

    cut = None
    if plan["how"] == "time":
        time.sleep(max(0.0, started + plan["at"] - time.monotonic()))
        cut = layer.ask(cmd="cut")
    else:
        # The armed change cuts; a trial whose change never comes cuts once every process ended.
        while cut is None:
            status = layer.ask(cmd="wait", timeout=0.2)
            if status["frozen"]:
                cut = status
            elif all(i.process.poll() is not None for i in instances):
                cut = layer.ask(cmd="cut")
                plan["after"] = "the end of every process"
    for instance in instances:
        instance.kill()
    config.target.kill_everything()
    for instance in instances:
        instance.join()
    ended = [i.ended_at for i in instances if i.ended_at is not None]
    plan["seconds"] = round(cut["cutAt"] - started, 3)
    plan["changes"] = cut["cutChange"] - changes_before
    if all(i.code == 0 for i in instances) and ended:
        plan["storm"] = {"seconds": round(max(ended) - started, 3), "changes": plan["changes"],
                         "renames": cut["counts"].get("rename", 0),
                         "eventsFlushes": cut["counts"].get("events flush", 0)}
    trial.outlived += [i.seq for i in instances if i.outlived]
    return plan, instances, cut["cutAt"]


def _acknowledge(trial, instances, cut_at, window):
    for instance in instances:
        if instance.code == 0 and instance.ended_at is not None and instance.ended_at <= cut_at - window:
            trial.acknowledged.add(instance.seq)


def _survive(config, trial, rng, layer, plan, folder, name):
    keep = rng.choice(config.keeps)
    survivor = os.path.join(folder, name)
    described = layer.ask(cmd="survivor", dir=survivor, keep=keep, seed=rng.randrange(1 << 30))
    plan.update({k: v for k, v in described.items() if k != "status"})
    plan["flushes"] = described["status"]["fileFlushes"] + described["status"]["folderFlushes"]
    trial.cuts.append(plan)
    trial.tails += oracle.tails_of(os.path.join(survivor, "state", "telemetry"))
    trial.spooled |= oracle.spooled_seqs(os.path.join(survivor, "state", "telemetry"))
    return survivor


def run_trial(config, scenario, seed, folder):
    import random

    rng = random.Random(f"{scenario}-{seed}")
    trial = Trial(scenario, seed)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    logs = os.path.join(folder, "logs")
    os.makedirs(logs)
    runtime_dir = tempfile.mkdtemp(prefix="power-cut-kernel-names-")
    try:
        layer = Layer(os.path.join(folder, "storm"))
        try:
            env = config.target.environment(os.path.join(layer.mount, "state", "telemetry", "events.jsonl"),
                                            os.path.join(logs, "storm.log"), runtime_dir, config.env)
            if scenario == "rotation":
                env.update(Z3UTIL_TELEMETRY_FILE_MAX_BYTES="16384", Z3UTIL_TELEMETRY_FILE_KEEP="3")
            plan, instances, cut_at = _storm_phase(config, trial, rng, folder, layer, env, scenario)
            _acknowledge(trial, instances, cut_at, config.window)
            survivor = _survive(config, trial, rng, layer, plan, folder, "after-cut")
        finally:
            layer.stop()
        if scenario == "takeover":
            survivor = _takeover_phase(config, trial, rng, folder, survivor, logs, runtime_dir)
        recovered = os.path.join(folder, "recovered")
        shutil.copytree(survivor, recovered, symlinks=True)
        events = os.path.join(recovered, "state", "telemetry", "events.jsonl")
        env = config.target.environment(events, os.path.join(logs, "recovery.log"), runtime_dir)
        if scenario == "rotation":
            env.update(Z3UTIL_TELEMETRY_FILE_MAX_BYTES="16384", Z3UTIL_TELEMETRY_FILE_KEEP="3")
        recovery = Instance(config.target, RECOVERY_SEQ, env)
        trial.raised.add(RECOVERY_SEQ)
        recovery.join()
        trial.recovery_exit = recovery.code
        if recovery.outlived:
            trial.outlived.append(RECOVERY_SEQ)
        if recovery.code == 0:
            trial.acknowledged.add(RECOVERY_SEQ)
        trial.verdict = oracle.judge(os.path.dirname(events), trial.raised, trial.acknowledged, trial.tails,
                                     trial.recovery_exit, trial.spooled)
        for seq in trial.outlived:
            trial.verdict.add("bound", f"Seq {seq} outlived its bound of {INSTANCE_LIFE_S} s")
        return trial
    finally:
        config.target.kill_everything()
        shutil.rmtree(runtime_dir, ignore_errors=True)


def _takeover_phase(config, trial, rng, folder, survivor, logs, runtime_dir):
    """A master on what the storm's cut left, cut at the n-th change it makes."""
    layer = Layer(os.path.join(folder, "takeover"), seed_from=survivor)
    try:
        env = config.target.environment(os.path.join(layer.mount, "state", "telemetry", "events.jsonl"),
                                        os.path.join(logs, "takeover.log"), runtime_dir, config.env)
        span = config.spans.get("takeover-master")
        plan = {"how": "takeover-change", "n": rng.randint(1, max(1, span["changes"]))} if span else \
            {"how": "takeover-end", "n": NEVER}
        layer.ask(cmd="arm", op="any", path="", count=plan["n"])
        changes_before = layer.ask(cmd="status")["changes"]
        started = time.monotonic()
        master = Instance(config.target, TAKEOVER_SEQ, env)
        trial.raised.add(TAKEOVER_SEQ)
        cut = None
        while cut is None:
            status = layer.ask(cmd="wait", timeout=0.2)
            if status["frozen"]:
                cut = status
            elif master.process.poll() is not None:
                cut = layer.ask(cmd="cut")
                plan["after"] = "the end of the master"
        master.kill()
        config.target.kill_everything()
        master.join()
        if master.outlived:
            trial.outlived.append(TAKEOVER_SEQ)
        plan["seconds"] = round(cut["cutAt"] - started, 3)
        plan["changes"] = cut["cutChange"] - changes_before
        if master.code == 0:
            plan["master"] = {"changes": plan["changes"]}
        _acknowledge(trial, [master], cut["cutAt"], config.window)
        return _survive(config, trial, rng, layer, plan, folder, "after-takeover-cut")
    finally:
        layer.stop()
