"""What each text of the diagnostic log means on the timeline: the one table to extend.

A row says, for the texts its pattern finds (re.search, case-insensitive, on the text after the
line's method and file), which mark the line draws, which role it shows its process to have, whether
it is a fault (a label for the summary, which may name the pattern's named groups), and which side of
the channel it stands for. The first row that matches wins, so a specific row goes before a general
one. A text that no row matches is drawn as a plain mark ("other"): a new text of the program is
never an error here, only unnamed until a row names it.

To add a text: add a Row in ROWS below (a pattern that keeps to the words that will not change, not
to the numbers or reasons in the text), and if it needs a new kind of mark, a Kind in KINDS.
"""

import re
from dataclasses import dataclass, field


@dataclass(frozen=True)
class Kind:
    key: str     # stable name, used by the page and the trace's categories
    label: str   # what the legend and a hovered mark say
    color: str   # CSS colour of the mark
    shape: str   # tick, dot, diamond, square, triangle or cross: the page draws each in its own way


# In the legend's order: the hand-off's steps first, then the master's, then everything else.
KINDS = [
    Kind("start", "started", "#6b7280", "tick"),
    Kind("written", "message written", "#2563eb", "dot"),
    Kind("handed-off", "hand-off ended (its time)", "#0891b2", "tick"),
    Kind("not-written", "message not written", "#dc2626", "cross"),
    Kind("no-answer", "no answer in time", "#dc2626", "cross"),
    Kind("withdrawn", "taken back by its writer", "#ea580c", "triangle"),
    Kind("fall-back", "fell back", "#ea580c", "diamond"),
    Kind("read", "message read", "#16a34a", "dot"),
    Kind("left-taken", "message left by a master taken", "#ca8a04", "diamond"),
    Kind("declined", "message declined", "#ea580c", "triangle"),
    Kind("not-told", "writer not told", "#dc2626", "cross"),
    Kind("held", "event held: nothing durable took it", "#b45309", "triangle"),
    Kind("not-whole", "message not whole", "#dc2626", "cross"),
    Kind("processed", "event recorded", "#15803d", "square"),
    Kind("stood", "event recorded already: not written again", "#15803d", "triangle"),
    Kind("not-processed", "event not recorded, kept", "#ea580c", "cross"),
    Kind("lost", "events given up or lost", "#b91c1c", "cross"),
    Kind("spool", "spool trouble", "#ea580c", "triangle"),
    Kind("take-over", "spools taken over", "#7c3aed", "diamond"),
    Kind("restored", "signal restored", "#c026d3", "diamond"),
    Kind("queue-wait", "silent read, work queued", "#a3a3a3", "tick"),
    Kind("silent", "silent read", "#a3a3a3", "tick"),
    Kind("serve-end", "stopped serving", "#6b7280", "tick"),
    Kind("off", "telemetry off", "#6b7280", "square"),
    Kind("error", "error", "#b91c1c", "cross"),
    Kind("end", "ended", "#374151", "tick"),
    Kind("other", "other line", "#9ca3af", "dot"),
]
KIND_INDEX = {kind.key: index for index, kind in enumerate(KINDS)}


@dataclass(frozen=True)
class Role:
    key: str        # the lanes' data-role
    label: str
    rank: int       # a later line's role replaces an earlier one of lower rank
    color: str


ROLES = [
    Role("master", "master", 2, "#16a34a"),
    Role("handed-over", "handed over", 1, "#2563eb"),
    Role("recorded-own", "recorded its own event", 3, "#ea580c"),
    Role("fell-back-to-serve", "fell back to serve", 4, "#c026d3"),
    Role("off", "off for its own event", 1, "#6b7280"),
    Role("unknown", "role not in the log", 0, "#9ca3af"),
]
ROLE_BY_KEY = {role.key: role for role in ROLES}

WRITE = "write"  # the line stands for a message set in the channel (even an empty one)
READ = "read"    # the line stands for a message taken out of the channel


@dataclass(frozen=True)
class Row:
    pattern: str
    kind: str
    role: str | None = None    # the role this line shows
    fault: str | None = None   # a label for the summary's faults; {name} takes the pattern's group
    channel: str | None = None  # WRITE or READ, for the lines drawn from a writer to its reader
    compiled: re.Pattern = field(init=False, repr=False, compare=False)

    def __post_init__(self):
        object.__setattr__(self, "compiled", re.compile(self.pattern, re.IGNORECASE))


ROWS = [
    # A process's life (Main).
    Row(r"^START : ", "start"),
    Row(r"^END : ", "end"),
    Row(r"TimeTaken to .*SendMessageToExistingInstance\D*(?P<us>\d+)", "handed-off", role="handed-over"),
    Row(r"TimeTaken to .*ProcessMessageFromNewInstance", "serve-end", role="master"),
    # The writer's side of the hand-off (ZSharedMemory::Write, Master::SendMessageToExistingInstance).
    Row(r"Write\(\) Writing Complete", "written", role="handed-over", channel=WRITE),
    Row(r"Write\(\) cannot tell how the reader would answer", "not-written",
        fault="could not tell how the reader would answer", channel=WRITE),
    Row(r"exceeds the \d+ that fit the buffer", "not-written", fault="message too long for the channel"),
    Row(r"didn't receive write event", "not-written", fault="the turn did not come within the write wait"),
    Row(r"Write\s+IsReadEventHandleValid\(\) is not Valid", "not-written", fault="the channel was not usable"),
    Row(r"another writer of this version .* holds the control block", "not-written",
        fault="the control block held by another writer (one stopped past the bound)"),
    Row(r"message holds a code unit 0", "not-written", fault="a message with a code unit 0"),
    Row(r"received no answer", "no-answer", fault="no answer within the write wait"),
    Row(r"found a second turn while it held its own", "not-written",
        fault="the turn restored while the writer held it, and no reader that answers"),
    Row(r"no reader was heard to keep the message", "withdrawn"),
    Row(r"the message was withdrawn unkept", "withdrawn"),
    Row(r"the message was taken after all", "withdrawn"),
    Row(r"Write\(\) the message was declined", "declined", fault="message declined: recorded by its writer"),
    Row(r"Telemetry is off \(.*\) for this instance's own event", "off", role="off"),
    Row(r"started as Slave but ended up as Master since\s*(?P<reason>.*)", "fall-back", role="fell-back-to-serve",
        fault="could not hand over ({reason}): served"),
    Row(r"started as Slave and could not hand over since\s*(?P<reason>.*?);", "fall-back", role="recorded-own",
        fault="could not hand over ({reason}): recorded its own event"),
    Row(r"holds no election name", "fall-back", role="recorded-own",
        fault="held no election name: recorded its own event"),
    # The reader's side (ZSharedMemory::Read, Master::ProcessMessageFromNewInstance).
    Row(r"Read\(\) Reading Complete", "read", role="master", channel=READ),
    Row(r"left in the shared memory was taken", "left-taken", role="master", channel=READ),
    Row(r"the writer of event \S+ is told to record its own", "declined", role="master",
        fault="a text the control block does not match: read as the first rules', its writer declined"),
    Row(r"could not be told .*that its message is kept", "not-told", role="master",
        fault="writer not told at once: it finds the answer when its wait runs out, or records its own"),
    Row(r"neither kept in the spool nor written yet is held", "held", role="master",
        fault="an event held: nothing durable could take it"),
    Row(r"not written whole|found no terminator", "not-whole", role="master", fault="a message not written whole"),
    Row(r"buffer being written by a writer of this version", "not-whole", role="master",
        fault="the buffer held by a writer of this version that stopped or died"),
    Row(r"free-buffer signal was gone .* issued again", "restored", role="master",
        fault="free-buffer signal lost and restored"),
    Row(r"Read Doesn't receive any event", "silent", role="master"),
    Row(r"Though nothing to read .* queue size", "queue-wait", role="master"),
    Row(r"Nothing to read from slave .* exiting", "serve-end", role="master"),
    # The sender thread and the spool (SendTelemetryThread, TelemetryEventBuilder, EventSpool).
    Row(r"event Not Processed", "not-processed", fault="event not recorded, kept to be tried again"),
    Row(r"event Processed", "processed"),
    Row(r"stands in the events file already", "stood", fault="handed on twice: recorded once"),
    Row(r"could be neither written nor kept .* lost", "lost", fault="events lost"),
    Row(r"sender thread did not end within its wait", "lost", fault="the sender outlived the master's wait"),
    Row(r"events file is past its bound", "error", fault="the events file past its bound: rotation not made"),
    Row(r"dropped \d+ log lines", "other", fault="log lines dropped while another process held the log"),
    Row(r"spool is full .* dropped", "lost", fault="spool full: oldest events dropped"),
    Row(r"could not be kept in the spool", "spool", fault="an event could not be kept in the spool"),
    Row(r"could not be marked done in the spool", "spool", fault="a recorded event not marked done in the spool"),
    Row(r"^No spool", "spool", fault="no spool"),
    Row(r"Took over \d+ pending events", "take-over"),
    Row(r"events taken over stay in their old spools", "take-over", fault="events taken over stay in old spools"),
    Row(r"Telemetry is off", "off"),
    # Errors of set-up and of the event builder.
    Row(r"Mutex Not Created", "error", fault="election mutex not created"),
    Row(r"\+\+\+\+ZorvelException at (?P<where>[\w:]+)", "error", fault="channel error at {where}"),
    Row(r"Error in initializing ZSharedMemory", "error", fault="channel could not be set up"),
    Row(r"Exception thrown while processing", "error", fault="event builder threw"),
    Row(r"could not be split|argument list is empty", "error", fault="command line could not be split"),
    Row(r"Something wrong in the 1st parameter|event is not triggered", "error",
        fault="command line not understood"),
    Row(r"could not be loaded from the system folder", "error", fault="a system library could not be loaded"),
]


@dataclass(frozen=True)
class Meaning:
    kind: int           # index in KINDS
    role: str | None
    fault: str | None   # the label, its groups filled in
    channel: str | None
    number: int | None  # the "us" group, when the row has one


OTHER = Meaning(KIND_INDEX["other"], None, None, None, None)
_cache = {}


def meaning(text):
    """The first row's meaning for this text (texts repeat: each is matched once)."""
    found = _cache.get(text)
    if found is not None:
        return found
    found = OTHER
    for row in ROWS:
        match = row.compiled.search(text)
        if match:
            groups = {name: (value or "").strip() for name, value in match.groupdict().items()}
            number = int(groups["us"]) if groups.get("us", "").isdigit() else None
            fault = row.fault.format(**groups) if row.fault else None
            found = Meaning(KIND_INDEX[row.kind], row.role, fault, row.channel, number)
            break
    if len(_cache) > 200_000:
        _cache.clear()  # texts that carry numbers would otherwise grow it without bound
    _cache[text] = found
    return found


def check_table():
    """Every row names a kind and role that exist (the unit test calls it)."""
    roles = {role.key for role in ROLES}
    for row in ROWS:
        if row.kind not in KIND_INDEX:
            raise ValueError(f"row {row.pattern!r}: no kind {row.kind!r}")
        if row.role is not None and row.role not in roles:
            raise ValueError(f"row {row.pattern!r}: no role {row.role!r}")
        if row.channel not in (None, WRITE, READ):
            raise ValueError(f"row {row.pattern!r}: channel {row.channel!r}")
