"""Reading logs and events files (tools/timeline): what a support engineer may be handed, good and bad."""

import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "timeline"))
from timeline import events_reader, log_reader, log_texts  # noqa: E402

START = "wWinMain src\\TelemetryHelper\\Main:20 START : TelemetryHelper::WinMain"
WRITTEN = "ZSharedMemory::Write src\\TelemetryHelper\\ZSharedMemory:295 ZSharedMemory::Write() Writing Complete..."


def line(ms, pid, text=START, tid=None):
    seconds, millis = divmod(ms, 1000)
    return f"2026-12-17T23:28:{seconds:02d}.{millis:03d}Z pid={pid} tid={tid or pid} {text}"


class LogFiles(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def file(self, name, content):
        path = os.path.join(self.dir.name, name)
        with open(path, "wb") as stream:
            stream.write(content if isinstance(content, bytes) else content.encode("utf-8"))
        return path

    def test_bad_input_is_named_and_the_rest_is_read(self):
        good = "\n".join([line(1000, 7), line(1002, 7, WRITTEN)]) + "\n"
        cases = [
            # (name, files {name: content}, pids read in order, words each note must hold)
            ("a good log", {"debug.log": good}, [7, 7], []),
            ("an empty log", {"debug.log": ""}, [], ["debug.log: is empty", "nothing to draw"]),
            ("a log that is not ours, beside ours",
             {"other.txt": "Dec 17 23:28:30 host kernel: something\nplain text\n", "debug.log": good},
             [7, 7], ["other.txt: holds no line of the diagnostic log's format (2 lines"]),
            ("a line torn in its header by a kill, and one in its text",
             {"debug.log": line(1000, 7) + "\n2026-12-17T23:28:01.0\n" + line(1001, 8, WRITTEN[:60]) + "\n"},
             [7, 8], ["1 of 3 lines are not of the log's format", "line 2"]),
            ("a file that cannot be opened, beside one that can",
             {"debug.log": good}, [7, 7], []),
            ("binary bytes and CR LF line ends",
             {"debug.log": b"\x00\xff\xfe garbage\r\n" + line(1000, 9).encode() + b"\r\n"},
             [9], ["1 of 2 lines are not of the log's format"]),
            ("a time that is no time", {"debug.log": line(1000, 7).replace("23:28", "23:61") + "\n" + line(1000, 8)},
             [8], ["1 of 2 lines"]),
        ]
        for name, files, pids, notes in cases:
            with self.subTest(name):
                paths = [self.file(file_name, content) for file_name, content in files.items()]
                if name.startswith("a file that cannot be opened"):
                    paths.append(os.path.join(self.dir.name, "missing.log"))
                    notes = ["missing.log: cannot be read"]
                log = log_reader.read_logs(paths)
                self.assertEqual([entry.pid for entry in log.lines], pids)
                shown = [str(note) for note in log.notes]
                for words in notes:
                    self.assertTrue(any(words in note for note in shown), f"{words!r} not in {shown}")
                if not notes:
                    self.assertEqual(shown, [])

    def test_rotated_files_are_one_log_oldest_first_whatever_order_they_are_given_in(self):
        oldest = self.file("debug.log.2", line(1000, 1) + "\n")
        older = self.file("debug.log.1", line(2000, 2) + "\n")
        newest = self.file("debug.log", line(3000, 3) + "\n")
        log = log_reader.read_logs([newest, oldest, older])
        self.assertEqual(log.files, [oldest, older, newest])
        self.assertEqual([entry.pid for entry in log.lines], [1, 2, 3])
        self.assertEqual(log.notes, [])
        # A file given twice (here by another name) is read once.
        os.link(newest, os.path.join(self.dir.name, "again.log"))
        log = log_reader.read_logs([newest, os.path.join(self.dir.name, "again.log")])
        self.assertEqual(len(log.lines), 1)
        self.assertIn("given twice", str(log.notes[0]))

    def test_lines_out_of_order_across_rotated_files_are_named_and_drawn_in_time_order(self):
        # debug.log.1 should be the older, but holds the later lines (copied back, renamed by hand).
        rotated = self.file("debug.log.1", line(9000, 2) + "\n" + line(9500, 2, WRITTEN) + "\n")
        current = self.file("debug.log", line(1000, 1) + "\n")
        log = log_reader.read_logs([current, rotated])
        self.assertEqual([entry.ms % 60000 for entry in log.lines], [1000, 9000, 9500])
        self.assertEqual(len(log.notes), 1)
        self.assertIn("debug.log: its lines begin before the end of", str(log.notes[0]))
        # Within one file a line stamped some ms before the one above it is an appender that waited
        # for the lock: put in its place without a note.
        waited = self.file("waited.log", line(1000, 1) + "\n" + line(1021, 2) + "\n" + line(1003, 3) + "\n")
        log = log_reader.read_logs([waited])
        self.assertEqual([entry.pid for entry in log.lines], [1, 3, 2])
        self.assertEqual(log.notes, [])

    def test_a_line_keeps_its_fields_and_its_escaped_text_verbatim(self):
        text = "SendTelemetryThread src\\TelemetryHelper\\SendTelemetryThread:46 bad \\n line\\x01 \u00e9 end"
        parsed = log_reader.parse_line(line(1234, 42, text, tid=43), log_reader._Times())
        self.assertEqual((parsed.pid, parsed.tid, parsed.method, parsed.file), (42, 43, "SendTelemetryThread",
                                                                                  "src\\TelemetryHelper\\SendTelemetryThread:46"))
        self.assertEqual(parsed.text, "bad \\n line\\x01 \u00e9 end")
        self.assertEqual(parsed.ms % 60000, 1234)
        # A line of only method and file (no text) is still a line; one without them is not.
        self.assertEqual(log_reader.parse_line(line(0, 1, "- -"), log_reader._Times()).text, "")
        self.assertIsNone(log_reader.parse_line("2026-12-17T23:28:00.000Z pid=1 tid=1 -", log_reader._Times()))
        self.assertIsNone(log_reader.parse_line(line(0, 1).replace("pid=1", "pid=x"), log_reader._Times()))


class EventsFiles(unittest.TestCase):
    def test_events_name_their_writer_and_bad_lines_are_counted(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "events.jsonl")
            records = [
                {"time": "t", "pid": 10, "id": "20261217T232830248-10-1", "track": "Print"},
                {"time": "t", "pid": 10, "id": "20261217T232830263-11-h8655f637", "track": "Print"},
                {"time": "t", "pid": 12, "track": "Print"},
            ]
            with open(path, "w") as stream:
                stream.write("\n".join(json.dumps(r) for r in records))
                stream.write('\n{"time":"t","pid":1\n[1,2]\n{"pid":"13"}\n')
            events = events_reader.read_events([path])
            self.assertEqual([(e.pid, e.origin, e.handed) for e in events.events],
                             [(10, 10, False), (10, 11, True), (12, None, False)])
            self.assertEqual(len(events.notes), 1)
            self.assertIn("3 lines are not event records", str(events.notes[0]))
            missing = events_reader.read_events([os.path.join(folder, "none.jsonl")])
            self.assertIn("cannot be read", str(missing.notes[0]))


class LogTexts(unittest.TestCase):
    def test_the_table_is_consistent(self):
        log_texts.check_table()

    def test_the_programs_texts_mean_what_they_say(self):
        K = log_texts.KIND_INDEX
        cases = [
            # (text as the program logs it, kind, role, words of the fault or None, channel)
            ("START : TelemetryHelper::WinMain", "start", None, None, None),
            ("ZSharedMemory::Write() Writing Complete...", "written", "handed-over", None, log_texts.WRITE),
            ("TimeTaken to TelemetryHelper::WinMain::SendMessageToExistingInstance : 971", "handed-off",
             "handed-over", None, None),
            ("TimeTaken to TelemetryHelper::WinMain::ProcessMessageFromNewInstance : 3000123", "serve-end", "master",
             None, None),
            ("ZSharedMemory::Read() Reading Complete...", "read", "master", None, log_texts.READ),
            ("This process started as Slave and could not hand over since  Write() return value is false; another "
             "instance serves, so it records its own event itself", "fall-back", "recorded-own",
             "could not hand over (Write() return value is false): recorded its own event", None),
            ("This process started as Slave but ended up as Master since  no reader kept the message in time",
             "fall-back", "fell-back-to-serve", "could not hand over (no reader kept the message in time): served",
             None),
            ("This process holds no election name, so it records its own event itself", "fall-back", "recorded-own",
             "held no election name", None),
            ("ZSharedMemory::Write() message of 40123 code units exceeds the 32767 that fit the buffer, not written",
             "not-written", None, "message too long", None),
            ("ZSharedMemory::Write() cannot tell how the reader would answer (Access is denied. (error 5)); not "
             "written", "not-written", None, "could not tell", log_texts.WRITE),
            ("ZSharedMemory::Write() received no answer in 30 sec wait...", "no-answer", None, "no answer", None),
            ("ZSharedMemory::Write() no reader was heard to keep the message; the writer records it itself",
             "withdrawn", None, None, None),
            ("ZSharedMemory::Write() found a second turn while it held its own, and no reader that answers; not "
             "written", "not-written", None, "turn restored", None),
            ("The line of event 20261218T010203004-42-h0000abcd stands in the events file already; it is not "
             "recorded again", "stood", None, "recorded once", None),
            ("The free-buffer signal was gone for two silent reads and is issued again; had a writer only stalled "
             "that long, two may now write at once, and each takes care of its own message", "restored", "master",
             "restored", None),
            ("The free-buffer signal was gone for two silent reads and is issued again; had a writer only stalled "
             "that long, the control block keeps two writers from writing at once", "restored", "master",
             "restored", None),
            ("ZSharedMemory::Write() another writer of this version (process 4242) holds the control block; not "
             "written", "not-written", None, "control block held by another writer", None),
            ("ZSharedMemory::Write() the message was declined", "declined", None, "recorded by its writer", None),
            ("A text that is not the one the control block describes was taken as a message of the first rules; the "
             "writer of event 20261218T010203004-42-h0000abcd is told to record its own", "declined", "master",
             "its writer declined", None),
            ("A message that could be neither kept in the spool nor written yet is held, and tried again while this "
             "process serves", "held", "master", "nothing durable", None),
            ("The writer of event 20261218T010203004-42-h0000abcd could not be told at once that its message is "
             "kept (The handle is invalid. (error 6))", "not-told", "master", "finds the answer", None),
            ("Telemetry is off (the environment sets Z3UTIL_TELEMETRY_DISABLED=1) for this instance's own event: it "
             "is neither recorded nor handed over", "off", "off", None, None),
            ("The sender thread did not end within its wait; the process ends without it, and 0 events that nothing "
             "keeps are lost with it", "lost", None, "outlived", None),
            ("Telemetry Print event Processed", "processed", None, None, None),
            ("Telemetry Print event Not Processed, kept to be tried again: There is not enough space on the disk. "
             "(error 112)", "not-processed", None, "kept to be tried again", None),
            ("3 events could be neither written nor kept in a spool, and are lost: Access is denied. (error 5)",
             "lost", None, "events lost", None),
            ("++++ZorvelException at ZSharedMemory::EventInitialize g_hWriteEvent NULL: x", "error", None,
             "channel error at ZSharedMemory::EventInitialize", None),
            # A text the table does not know (a later version's) is a plain mark, never a fault.
            ("ZSharedMemory::Write() a text of a later version 123", "other", None, None, None),
            ("", "other", None, None, None),
        ]
        for text, kind, role, fault, channel in cases:
            with self.subTest(text):
                found = log_texts.meaning(text)
                self.assertEqual(log_texts.KINDS[found.kind].key, kind)
                self.assertEqual(found.kind, K[kind])
                self.assertEqual(found.role, role)
                self.assertEqual(found.channel, channel)
                if fault is None:
                    self.assertIsNone(found.fault)
                else:
                    self.assertIn(fault, found.fault or "")


if __name__ == "__main__":
    unittest.main()
