"""docs/event-line.schema.json held against what the program writes, with Debian's python3-jsonschema.

Every line of real storms must be valid: scripts/storm's (a master, 40 later instances, one of which
records its own event with a command line too long for the channel) and one of every kind of event
(each track and run type, metrics of every form the recorder writes, texts of every kind, an event
that no spool could take and that has no id). A table of lines that break the format, each made
from a real line, must be refused.

Environment: SHIPPING_PROGRAM (the fast program), SHIPPING_SCRATCH (a folder for the storms).
"""

import copy
import json
import os
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

import jsonschema

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from real_instances import ROOT, Storm  # noqa: E402

SCHEMA = ROOT / "docs" / "event-line.schema.json"
STORM_LATER = 40

# One of every kind of event: (event descriptor, properties, metrics).
KINDS = [
    ("Print|1|V3", "Seq|k1;Mode|Fast;", "Pages|3;Copies|1;"),
    ("Print|1|V3", "Seq|k2;", "NotANumber|nan;Up|inf;Down|-inf;Zero|-0;Hex|0x10;Part|0.25;Big|1e300;"),
    ("Print|1|V3", "Seq|k3;Text|Grüße 中文 😀 \x7f \x01 \"q\" back\\slash\ttab;", ""),
    ("PageView|1|V3", "Seq|k4;Screen|Main;", ""),
    ("Run|1|V3", "Seq|k5;", "Ignored|1;"),
    ("Run|1|AutoRun", "Seq|k6;", ""),
    ("Run|1|JobTracker", "Seq|k7;", ""),
    ("Run|1|DefaultEvent", "Seq|k8;", ""),
]


def lines_of(folder):
    """The lines of the events file and of its rotated files (not of the spool beside them)."""
    lines = []
    for path in sorted(Path(folder).glob("events.jsonl*")):
        if path.name == "events.jsonl" or path.suffix[1:].isdigit():
            lines += path.read_bytes().splitlines()
    return lines


def strict_json(line):
    return json.loads(line, parse_constant=lambda name: (_ for _ in ()).throw(ValueError(f"{name} is not JSON")))


class EventLineSchema(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        program = os.environ["SHIPPING_PROGRAM"]
        scratch = Path(os.environ["SHIPPING_SCRATCH"])
        shutil.rmtree(scratch, ignore_errors=True)
        scratch.mkdir(parents=True)
        with open(SCHEMA, encoding="utf-8") as stream:
            schema = json.load(stream)
        jsonschema.Draft202012Validator.check_schema(schema)
        cls.validator = jsonschema.Draft202012Validator(schema)

        storm = subprocess.run([sys.executable, str(ROOT / "scripts" / "storm"), str(scratch / "storm"), "-n",
                                str(STORM_LATER), "--program", program], capture_output=True, text=True, timeout=180)
        assert storm.returncode == 0, storm.stdout + storm.stderr
        cls.storm_lines = lines_of(scratch / "storm")

        kinds = Storm(program, scratch / "kinds")
        try:
            kinds.start_master(0)
            kinds.burst(range(1, len(KINDS) + 1), args_of=lambda i: [KINDS[i - 1][0], "x", *KINDS[i - 1][1:]])
            ended = kinds.wait_all()
        finally:
            kinds.close()
        assert len(ended) == len(KINDS) + 1, "every instance ends with 0"
        cls.kind_lines = lines_of(scratch / "kinds")

        # No spool can be made where a file stands in the spool folder's place: the line has no id.
        unkept = Storm(program, scratch / "unkept")
        try:
            (scratch / "unkept" / "events.jsonl.spool").write_text("not a folder")
            alone = unkept.start(1, args=["Print|1|V3", "x", "Seq|u1;", "Pages|1;"])
            assert alone.wait() == 0
        finally:
            unkept.close()
        cls.unkept_lines = lines_of(scratch / "unkept")

    def events(self, lines):
        return [strict_json(line) for line in lines]

    def test_every_line_of_real_storms_is_an_event_of_the_schema(self):
        self.assertEqual(len(self.storm_lines), STORM_LATER + 1)
        self.assertEqual(len(self.kind_lines), len(KINDS) + 1)
        self.assertEqual(len(self.unkept_lines), 1)
        for line in self.storm_lines + self.kind_lines + self.unkept_lines:
            with self.subTest(line=line[:120]):
                self.validator.validate(strict_json(line))
        # What the lines are made of, so that each part of the schema met a real line.
        kinds = self.events(self.kind_lines)
        self.assertEqual({(e["track"], e["runEventType"]) for e in kinds},
                         {("Print", None), ("Pageview", 0), ("Run", 0), ("Run", 1), ("Run", 2), ("Run", 3)})
        metrics = {value for e in kinds for value in e["metrics"].values() if isinstance(value, str)}
        self.assertEqual(metrics, {"NaN", "Infinity", "-Infinity"})
        ids = [e["id"] for e in self.events(self.storm_lines) if "id" in e]
        self.assertEqual(len(ids), STORM_LATER + 1)
        self.assertTrue(any("-h" in i for i in ids) and any("-h" not in i for i in ids),
                        "ids of both forms: a handed-over event's and a spool entry's")
        self.assertNotIn("id", self.events(self.unkept_lines)[0])

    def test_a_line_that_breaks_the_format_is_refused(self):
        print_event = next(e for e in self.events(self.kind_lines) if e["track"] == "Print" and e["metrics"])
        run_event = next(e for e in self.events(self.kind_lines) if e["track"] == "Run")

        def changed(event, **changes):
            broken = copy.deepcopy(event)
            for key, value in changes.items():
                if value is KeyError:
                    broken.pop(key)
                else:
                    broken[key] = value
            return broken

        cases = [
            ("no time", changed(print_event, time=KeyError)),
            ("a time without milliseconds", changed(print_event, time="2026-12-16T13:35:35Z")),
            ("a local time", changed(print_event, time="2026-12-16T13:35:35.123+01:00")),
            ("a pid as text", changed(print_event, pid="1234")),
            ("a negative pid", changed(print_event, pid=-1)),
            ("an id of another form", changed(print_event, id="20261216T133535123-1234")),
            ("an id that is no text", changed(print_event, id=17)),
            ("the event type's spelling as the track", changed(print_event, track="PageView")),
            ("a run type for Print", changed(print_event, runEventType=0)),
            ("no run type for Run", changed(run_event, runEventType=None)),
            ("a run type that names none", changed(run_event, runEventType=4)),
            ("a metric for Run", changed(run_event, metrics={"Pages": 1})),
            ("a property that is a number", changed(print_event, properties={"Seq": 1})),
            ("a metric as text", changed(print_event, metrics={"Pages": "3"})),
            ("a non-finite metric spelt otherwise", changed(print_event, metrics={"Pages": "nan"})),
            ("a metric that is a truth value", changed(print_event, metrics={"Pages": True})),
            ("no properties", changed(print_event, properties=KeyError)),
            ("no metrics", changed(print_event, metrics=KeyError)),
            ("a key of its own", changed(print_event, extra="x")),
        ]
        self.validator.validate(print_event)
        self.validator.validate(run_event)
        for name, broken in cases:
            with self.subTest(name):
                self.assertFalse(self.validator.is_valid(broken), json.dumps(broken)[:200])


if __name__ == "__main__":
    unittest.main()
