"""The power-cut oracle's verdicts on small events folders (tools/powercut/powercut/oracle.py)."""

import json
import os
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "powercut"))
from powercut import oracle  # noqa: E402


def line(seq, event_id=None, **changes):
    record = {"time": "2027-01-04T21:00:18.469Z", "pid": 100 + seq, "id": event_id or f"id-{seq}"}
    record.update(oracle.expected_fields(seq))
    for key, value in changes.items():
        record[key] = value
    return json.dumps(record, separators=(",", ":")).encode() + b"\n"


RAISED = {0, 1, 2, 3}
ACKNOWLEDGED = {1, 2}

CASES = [
    # name, files of the folder, tails the cuts left, recovery exit, violations expected (kinds)
    ("every event once", {"events.jsonl": line(0) + line(1) + line(2)}, [], 0, []),
    ("one not acknowledged may be missing", {"events.jsonl": line(1) + line(2)}, [], 0, []),
    ("across the rotated files", {"events.jsonl.2": line(1), "events.jsonl.1": line(0), "events.jsonl": line(2)},
     [], 0, []),
    ("an acknowledged one missing", {"events.jsonl": line(1)}, [], 0, ["lost"]),
    ("no events file at all", {}, [], 0, ["lost", "lost"]),
    ("twice under one id", {"events.jsonl": line(1) + line(2) + line(2)}, [], 0, ["duplicate"]),
    ("twice under two ids, one not acknowledged", {"events.jsonl": line(1) + line(2) + line(3) + line(3, "x")},
     [], 0, ["duplicate"]),
    ("twice across a rotation", {"events.jsonl.1": line(1) + line(2), "events.jsonl": line(1)}, [], 0,
     ["duplicate"]),
    ("an event no instance raised", {"events.jsonl": line(1) + line(2) + line(7)}, [], 0, ["foreign"]),
    ("another text than the one raised",
     {"events.jsonl": line(1) + line(2, properties={"Seq": "000002", "Color": "Mono"})}, [], 0, ["foreign", "lost"]),
    ("a torn tail the cut left", {"events.jsonl": line(1) + b'{"time":"20\n' + line(2)}, [b'{"time":"20'], 0, []),
    ("a zeroed tail the cut left", {"events.jsonl": line(1) + b"\0\0\0\0\n" + line(2)}, [b"\0\0\0\0"], 0, []),
    ("a tail the cut did not leave", {"events.jsonl": line(1) + b'{"time":"20\n' + line(2)}, [], 0, ["unreadable"]),
    ("a cut's tail stands once only", {"events.jsonl": line(1) + b"{\n{\n" + line(2)}, [b"{"], 0, ["unreadable"]),
    ("a line that is JSON but no object", {"events.jsonl": line(1) + b"[1]\n" + line(2)}, [], 0, ["unreadable"]),
    ("a spool file set aside", {"events.jsonl": line(1) + line(2), "events.jsonl.spool/x.spool.unreadable": b"zz"},
     [], 0, ["spool-damage"]),
    ("a recovery that failed", {"events.jsonl": line(1) + line(2)}, [], 1, ["recovery"]),
]


def spool_record(seq, state=b"P", torn=False):
    """A spool record of the event of this sequence number, as the program writes it."""
    event_id = f"20270104T210018469-4242-{seq}".encode()
    text = " ".join(oracle.event_args(seq)).encode("utf-16-le")
    head = b"E" + state + len(event_id).to_bytes(2, "little") + len(text).to_bytes(4, "little")
    crc = zlib.crc32(head[:1] + head[2:8] + event_id + text)
    record = head + crc.to_bytes(4, "little") + event_id + text
    return record[:len(record) // 2] if torn else record


class SpooledEvents(unittest.TestCase):
    def test_the_events_of_whole_records_in_any_state_and_none_of_a_torn_one_or_of_damage(self):
        with tempfile.TemporaryDirectory() as folder:
            spool = os.path.join(folder, "events.jsonl.spool")
            os.makedirs(spool)
            with open(os.path.join(spool, "a.spool"), "wb") as f:
                f.write(oracle.SPOOL_HEADER + spool_record(1) + b"junk" + spool_record(2, b"S") +
                        spool_record(3, torn=True))
            with open(os.path.join(spool, "b.spool.unreadable"), "wb") as f:
                f.write(spool_record(4, b"D") + b"\0" * 20)
            self.assertEqual(oracle.spooled_seqs(folder), {1, 2, 4})

    def test_a_spooled_event_that_is_not_recorded_is_lost_whatever_its_instance_did(self):
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "events.jsonl"), "wb") as f:
                f.write(line(1) + line(2))
            verdict = oracle.judge(folder, RAISED, ACKNOWLEDGED, [], 0, spooled={2, 3})
            self.assertEqual([kind for kind, _ in verdict.violations], ["lost"])
            self.assertIn("Seq 3", verdict.violations[0][1])
            self.assertEqual(verdict.checked, 3)


class Verdicts(unittest.TestCase):
    def test_each_promise_broken_is_told_and_nothing_else(self):
        for name, files, tails, recovery_exit, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                for path, data in files.items():
                    os.makedirs(os.path.dirname(os.path.join(folder, path)), exist_ok=True)
                    with open(os.path.join(folder, path), "wb") as f:
                        f.write(data)
                verdict = oracle.judge(folder, RAISED, ACKNOWLEDGED, tails, recovery_exit)
                self.assertEqual(sorted(kind for kind, _ in verdict.violations), sorted(expected),
                                 verdict.violations)
                self.assertEqual(verdict.checked, len(ACKNOWLEDGED))

    def test_the_tails_of_a_cut_are_the_bytes_after_each_files_last_line_end(self):
        with tempfile.TemporaryDirectory() as folder:
            for name, data in {"events.jsonl": b"a\nb\n{tor", "events.jsonl.1": b"a\n", "events.jsonl.2": b"\0\0",
                               "other.txt": b"x"}.items():
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(data)
            self.assertEqual(sorted(oracle.tails_of(folder)), [b"\0\0", b"{tor"])


if __name__ == "__main__":
    unittest.main()
