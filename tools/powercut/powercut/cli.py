"""scripts/power-cut: power cuts of storms of real instances, judged by the program's promises.

    scripts/power-cut [--target native|wine] [--quick] [--trials N] [--seed S] [--window 1.0]
                      [--scenarios storm,rotation,takeover] [--keep flushed,prefix,torn,zeroed]
                      [--instances 40] [--parallel 2] [--out DIR] [--expect-violations]

Each scenario starts with a trial that cuts once every process has ended (it also measures how long
a storm lasts and how many changes it makes, over which the later trials draw their cuts); then
--trials more, each from its seed (the trial's number after --seed), so that any trial is repeated
by its scenario and seed. What each cut kept is drawn from --keep (durable_image.py): flushed (only
what was flushed), prefix (a prefix of the changes not flushed), torn (a prefix, then a write in
part), zeroed (a prefix, then a write's length of zeros), all (everything, as a kill of every
process would leave it). Prints one line per trial and per violation, then

    power cut: C cuts, E events checked, V violations

Exit code: 0 when no trial violated a promise (with --expect-violations: when some did), 1
otherwise, 2 when the runs could not be made, 77 when this machine cannot mount a FUSE file system.
The folders of the trials that violated a promise stay in --out (default build/power-cut/<time>).
"""

import argparse
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys
import threading
import time
from collections import Counter

from . import run

QUICK_TRIALS = 4  # per scenario, after its calibrating trial


def fuse_usable():
    return os.path.exists("/dev/fuse") and os.access("/dev/fuse", os.R_OK | os.W_OK) and \
        os.path.exists(run.LAYER_PYTHON) and \
        os.system(f"{run.LAYER_PYTHON} -c 'import fusepy' >/dev/null 2>&1") == 0


def describe(trial):
    parts = []
    for cut in trial.cuts:
        when = {"end": "once every process ended", "time": f"{cut.get('at')} s",
                "change": f"change {cut.get('n')}",
                "before-flush": f"flush {cut.get('n')} of the events file, before it is made", "rename": f"rename {cut.get('n')} of an events file",
                "takeover-change": f"the next master's change {cut.get('n')}",
                "takeover-end": "once the next master ended"}[cut["how"]]
        if cut.get("after") and not cut["how"].endswith("end"):
            when += f" (it never came: at {cut['after']})"
        parts.append(f"cut at {when} ({cut['seconds']} s, {cut['changes']} changes and {cut['flushes']} flushes in), "
                     f"{cut['keep']} kept {cut['kept']} of {cut['pending']} unflushed changes")
    summary = trial.summary()
    return (f"trial {trial.scenario} {trial.seed}: {'; '.join(parts)}: {summary['checked']} events checked, "
            f"{summary['recorded']} recorded, {len(summary['violations'])} violations")


def main(argv=None):
    parser = argparse.ArgumentParser(prog="scripts/power-cut", description=__doc__.split("\n\n")[0])
    parser.add_argument("--target", choices=("native", "wine"), default="native")
    parser.add_argument("--program", help="the program to run (default the fast build of the target)")
    parser.add_argument("--quick", action="store_true", help=f"{QUICK_TRIALS} trials per scenario")
    parser.add_argument("--trials", type=int, default=30, help="trials per scenario (default 30)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--window", type=float, default=1.0,
                        help="seconds after its instance's end from which an event must survive")
    parser.add_argument("--scenarios", default="storm,rotation,takeover")
    parser.add_argument("--keep", default="flushed,prefix,torn,zeroed")
    parser.add_argument("--cuts", default="time,change,before-flush",
                        help="how a storm's cut is drawn: at a time, at the n-th change, before the n-th flush "
                             "of the events file")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="for the processes of the storms and take-overs (not the recovering master)")
    parser.add_argument("--instances", type=int, default=40, help="later instances of a storm")
    parser.add_argument("--wine-prefix", help="under Wine: a prefix of the runs' own, made as needed (default "
                                              "build/wineprefix-power-cut); every cut ends its wineserver")
    parser.add_argument("--parallel", type=int, default=2, help="trials at a time (natively; 1 under Wine)")
    parser.add_argument("--out", help="where the trials' folders go (default build/power-cut/<time>)")
    parser.add_argument("--spans", metavar="RESULTS_JSON",
                        help="the spans of an earlier run's results.json, in place of the calibrating trials "
                             "(with the same --seed, its trials draw the same cuts)")
    parser.add_argument("--keep-folders", action="store_true", help="keep every trial's folder")
    parser.add_argument("--expect-violations", action="store_true",
                        help="succeed only when some trial violates a promise (a program known to lose)")
    args = parser.parse_args(argv)

    if not fuse_usable():
        print("power-cut: no usable FUSE here (/dev/fuse, and fusepy for /usr/bin/python3: scripts/setup)")
        return 77
    try:
        target = run.Target(args.target, args.program)
    except run.LayerError as error:
        print(f"power-cut: {error}")
        return 2
    if args.target == "wine":
        prepare_wine(args.wine_prefix or os.path.join(run.ROOT, "build", "wineprefix-power-cut"))
    try:
        return campaign(args, target)
    finally:
        target.kill_everything()


def prepare_wine(prefix):
    """As scripts/wine-env does: the prefix made (7 s the first time), its services started."""
    os.makedirs(os.path.dirname(prefix), exist_ok=True)
    os.environ.update(WINEPREFIX=prefix, WINEDEBUG="-all")
    os.environ.pop("DISPLAY", None)
    for command in (["wineserver", "-p"], ["wineboot", "-i"]):
        subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=300, check=False)


def campaign(args, target):
    keeps = tuple(k for k in args.keep.split(",") if k)
    config = run.Config(target=target, instances=args.instances, window=args.window, keeps=keeps,
                        cuts=tuple(c for c in args.cuts.split(",") if c),
                        env=dict(e.split("=", 1) for e in args.env))
    if args.spans:
        with open(args.spans) as source:
            config.spans = json.load(source)["spans"]
    trials = QUICK_TRIALS if args.quick else args.trials
    out = os.path.abspath(args.out or os.path.join(run.ROOT, "build", "power-cut", time.strftime("%Y%m%dT%H%M%S")))
    os.makedirs(out, exist_ok=True)
    parallel = 1 if args.target == "wine" else max(1, args.parallel)
    scenarios = [s for s in args.scenarios.split(",") if s]

    results = []
    errors = []
    printing = threading.Lock()

    def say(text):
        with printing:
            print(text, flush=True)

    def one(scenario, seed):
        folder = os.path.join(out, f"{scenario}-{seed}")
        try:
            trial = run.run_trial(config, scenario, seed, folder)
        except (run.LayerError, OSError) as error:
            errors.append(f"trial {scenario} {seed}: {error}")
            say(f"trial {scenario} {seed}: could not be run: {error}")
            return None
        lines = [describe(trial)]
        for kind, detail in trial.verdict.violations:
            lines.append(f"  violation {kind}: {detail}")
        if trial.verdict.violations:
            lines.append(f"  repeat: scripts/power-cut --target {args.target} --scenarios {scenario} "
                         f"--seed {seed} --trials 1 --keep {args.keep} --spans {out}/results.json")
        say("\n".join(lines))
        results.append(trial.summary())
        if not trial.verdict.violations and not args.keep_folders:
            shutil.rmtree(folder, ignore_errors=True)
        return trial

    started = time.monotonic()
    for scenario in scenarios:
        # The calibrating trial: its cut comes after every process ended.
        calibrated = scenario in config.spans and (scenario != "takeover" or "takeover-master" in config.spans)
        calibration = None if calibrated else one(scenario, 0)
        if calibration is not None:
            for cut in calibration.cuts:
                if "storm" in cut:
                    config.spans[scenario] = cut["storm"]
                if "master" in cut:
                    config.spans["takeover-master"] = cut["master"]
        with concurrent.futures.ThreadPoolExecutor(max_workers=parallel) as pool:
            list(pool.map(lambda seed: one(scenario, seed), range(args.seed, args.seed + trials)))

    cuts = sum(len(r["cuts"]) for r in results)
    checked = sum(r["checked"] for r in results)
    violations = [v for r in results for v in r["violations"]]
    by_kind = Counter(kind for kind, _ in violations)
    by_keep = Counter()
    for r in results:
        for cut in r["cuts"]:
            by_keep[cut["keep"]] += 1
    with open(os.path.join(out, "results.json"), "w") as target_file:
        json.dump({"target": args.target, "window": args.window, "keeps": keeps, "spans": config.spans,
                   "seconds": round(time.monotonic() - started, 1), "trials": results}, target_file, indent=1)
    print(f"violations by kind: {dict(by_kind) or 'none'}; cuts by what they kept: {dict(by_keep)}; "
          f"trials with violations: {sum(1 for r in results if r['violations'])} of {len(results)}")
    print(f"power cut: {cuts} cuts, {checked} events checked, {len(violations)} violations")
    if errors:
        print(f"power-cut: {len(errors)} trials could not be run")
        return 2
    if args.expect_violations:
        return 0 if violations else 1
    return 1 if violations else 0


if __name__ == "__main__":
    sys.exit(main())
