"""The judge of a power-cut run: what the next master made of the files a cut left.

The promises it holds the program to:
- every event whose instance ended with 0 at least the window before the cut (and every event of an
  instance that ended with 0 after the last cut, such as the recovering master's own) is recorded
  exactly once (`lost` when it is not there, `duplicate` when it is there twice, under one id or two);
- every event of which a whole spool record survived a cut, in whatever state, is recorded (`lost`):
  what a spool held durably is never given up, and an entry settled before its line was durable is
  how it would be;
- no event is recorded twice, whenever its instance ended (`duplicate`);
- nothing is recorded that no instance raised, and what is recorded is what its instance raised
  (`foreign`);
- every line of the events file and of its rotated files is whole JSON, but for the tails that a cut
  left (the bytes after the last line end of a file the cut left: a torn line or zeros), each of
  which may stand once as a line of its own (`unreadable`);
- no spool file is set aside as damaged after the recovery (`spool-damage`: a cut's tail of a spool
  file taken for damage);
- the recovering master ends with 0 (`recovery`).
"""

import json
import os
import re
import zlib
from dataclasses import dataclass, field

EVENTS_NAME = re.compile(r"^events\.jsonl(\.\d+)?$")


def event_args(seq):
    """The command line of the instance of this sequence number, as arguments."""
    return ["Print|1|V3", "x", f"DriverName|Zorvel Universal PCL6;Color|Mono;Seq|{seq:06d};",
            "Pages|3;Copies|1;"]


def expected_fields(seq):
    """What the line of that instance's event holds, but for its time, pid and id."""
    return {"track": "Print", "runEventType": None,
            "properties": {"Color": "Mono", "DriverName": "Zorvel Universal PCL6", "Seq": f"{seq:06d}"},
            "metrics": {"Copies": 1, "Pages": 3}}


def events_files(folder):
    """The events file and its rotated files in a folder: their paths, newest lines last."""
    if not os.path.isdir(folder):
        return []
    names = [n for n in os.listdir(folder) if EVENTS_NAME.match(n) and os.path.isfile(os.path.join(folder, n))]
    # events.jsonl.N is older the larger N is; events.jsonl is the newest.
    names.sort(key=lambda n: -int(n.rsplit(".", 1)[1]) if n != "events.jsonl" else 0)
    return [os.path.join(folder, n) for n in names]


def tails_of(folder):
    """The bytes after the last line end of each events file in a folder (those that have any)."""
    tails = []
    for path in events_files(folder):
        with open(path, "rb") as source:
            data = source.read()
        tail = data[data.rfind(b"\n") + 1:]
        if tail:
            tails.append(tail)
    return tails


@dataclass
class Verdict:
    checked: int = 0  # events that had to be recorded (acknowledged, or durably spooled)
    recorded: int = 0  # event lines read
    violations: list = field(default_factory=list)  # (kind, detail)

    def add(self, kind, detail):
        self.violations.append((kind, detail))


SPOOL_HEADER = b"ZSPOOL1\n"
SEQ_IN_COMMAND_LINE = re.compile(r"Seq\|(\d+);")


def spooled_seqs(folder):
    """The sequence numbers of the events of which a spool file in the events folder holds a whole
    record (docs/SPOOL.md, "File format"; its CRC checked), whatever its state."""
    seqs = set()
    spool = os.path.join(folder, "events.jsonl.spool")
    if not os.path.isdir(spool):
        return seqs
    for name in os.listdir(spool):
        with open(os.path.join(spool, name), "rb") as source:
            data = source.read()
        at = len(SPOOL_HEADER) if data.startswith(SPOOL_HEADER) else 0
        while at + 12 <= len(data):
            id_bytes = int.from_bytes(data[at + 2:at + 4], "little")
            text_bytes = int.from_bytes(data[at + 4:at + 8], "little")
            end = at + 12 + id_bytes + text_bytes
            record = data[at:end]
            whole = data[at:at + 1] == b"E" and end <= len(data) and \
                zlib.crc32(record[:1] + record[2:8] + record[12:]) == int.from_bytes(record[8:12], "little")
            if not whole:
                at += 1  # damage or a torn end: the next whole record is looked for
                continue
            match = SEQ_IN_COMMAND_LINE.search(record[12 + id_bytes:].decode("utf-16-le", "replace"))
            if match:
                seqs.add(int(match.group(1)))
            at = end
    return seqs


def judge(folder, raised, acknowledged, allowed_tails, recovery_exit=0, spooled=frozenset()):
    """folder: where the events file lies after the recovery; raised: the sequence numbers of every
    instance started; acknowledged: those that had to be recorded exactly once; allowed_tails: the
    tails the cuts left (tails_of); recovery_exit: the recovering master's exit code; spooled: the
    events of which a spool record survived a cut (spooled_seqs)."""
    verdict = Verdict(checked=len(set(acknowledged) | set(spooled)))
    tails = list(allowed_tails)
    lines_of = {}  # seq: ids of its lines
    for path in events_files(folder):
        with open(path, "rb") as source:
            data = source.read()
        for number, line in enumerate(data.split(b"\n"), 1):
            if not line:
                continue
            where = f"{os.path.basename(path)}:{number}"
            try:
                record = json.loads(line.decode("utf-8"))
                if not isinstance(record, dict):
                    raise ValueError("not an object")
            except (ValueError, UnicodeDecodeError):
                if line in tails:
                    tails.remove(line)
                else:
                    verdict.add("unreadable", f"{where}: {line[:80]!r}")
                continue
            verdict.recorded += 1
            seq_text = (record.get("properties") or {}).get("Seq") if isinstance(record.get("properties"), dict) else None
            seq = int(seq_text) if isinstance(seq_text, str) and seq_text.isdigit() else None
            if seq is None or seq not in raised:
                verdict.add("foreign", f"{where}: an event no instance raised: {line[:120]!r}")
                continue
            fields = {k: record.get(k) for k in ("track", "runEventType", "properties", "metrics")}
            if fields != expected_fields(seq):
                verdict.add("foreign", f"{where}: Seq {seq} recorded as {fields}, raised as {expected_fields(seq)}")
                continue
            lines_of.setdefault(seq, []).append(record.get("id"))
    for seq, ids in sorted(lines_of.items()):
        if len(ids) > 1:
            verdict.add("duplicate", f"Seq {seq} recorded {len(ids)} times (ids {ids})")
    for seq in sorted(acknowledged):
        if seq not in lines_of:
            verdict.add("lost", f"Seq {seq} ended with 0 before the window and is not recorded")
    for seq in sorted(set(spooled) - set(acknowledged)):
        if seq not in lines_of:
            verdict.add("lost", f"Seq {seq} had a spool record that survived the cut and is not recorded")
    spool = os.path.join(folder, "events.jsonl.spool")
    if os.path.isdir(spool):
        for name in sorted(os.listdir(spool)):
            if name.endswith(".unreadable"):
                verdict.add("spool-damage", f"{name}: a spool file set aside as damaged")
    if recovery_exit != 0:
        verdict.add("recovery", f"the recovering master ended with {recovery_exit}")
    return verdict
