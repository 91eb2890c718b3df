"""The power-cut layer through the kernel: what each flush of a process makes durable, the locks and
appends the program relies on, and the cut (tools/powercut/powercut/cut_fs.py). Needs FUSE: exits
with 77 (skipped) where the machine cannot mount it."""

import errno
import fcntl
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "powercut"))
from powercut import cli, durable_image, run  # noqa: E402


def fsync_path(path):
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def read_tree(folder):
    found = {}
    for parent, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(parent, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = f.read()
    return found


class Layer(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.layer = run.Layer(os.path.join(self.scratch.name, "layer"))
        self.mount = self.layer.mount

    def tearDown(self):
        self.layer.stop()
        self.scratch.cleanup()

    def survivor(self, keep):
        target = os.path.join(self.scratch.name, keep)
        self.layer.ask(cmd="survivor", dir=target, keep=keep, seed=1)
        return read_tree(target)

    def test_what_the_flushes_of_a_process_make_durable(self):
        d = os.path.join(self.mount, "d")
        os.mkdir(d)
        fsync_path(self.mount)
        fd = os.open(os.path.join(d, "f"), os.O_CREAT | os.O_WRONLY, 0o600)
        os.write(fd, b"abc")
        os.fsync(fd)
        fsync_path(d)
        os.write(fd, b"def")
        os.fdatasync(fd)
        os.write(fd, b"ghi")  # never flushed
        os.close(fd)
        os.rename(os.path.join(d, "f"), os.path.join(d, "g"))  # its folder never flushed
        with open(os.path.join(self.mount, "new"), "wb") as f:  # the root not flushed since
            f.write(b"x")
            os.fsync(f.fileno())
        self.assertEqual(self.survivor("flushed"), {"d/f": b"abcdef"})
        self.assertEqual(self.survivor("all"), {"d/g": b"abcdefghi", "new": b"x"})
        status = self.layer.ask(cmd="status")
        self.assertEqual((status["fileFlushes"], status["folderFlushes"]), (3, 2))

    def test_after_a_cut_every_call_fails_and_changes_nothing(self):
        with open(os.path.join(self.mount, "f"), "wb") as f:
            f.write(b"abc")
        self.layer.ask(cmd="cut")
        for call in [lambda: os.stat(os.path.join(self.mount, "f")),
                     lambda: open(os.path.join(self.mount, "g"), "wb"),
                     lambda: os.rename(os.path.join(self.mount, "f"), os.path.join(self.mount, "h"))]:
            with self.assertRaises(OSError) as raised:
                call()
            self.assertEqual(raised.exception.errno, errno.EIO)
        self.assertEqual(self.survivor("all"), {"f": b"abc"})

    def test_an_armed_change_cuts_right_after_it(self):
        self.layer.ask(cmd="arm", op="rename", path="/a", exclude=".spool", count=2)
        for name in ["a", "b", "x.spool"]:
            with open(os.path.join(self.mount, name), "wb") as f:
                f.write(name.encode())
        os.rename(os.path.join(self.mount, "x.spool"), os.path.join(self.mount, "a.spool"))  # excluded
        os.rename(os.path.join(self.mount, "a"), os.path.join(self.mount, "a1"))  # the first
        os.rename(os.path.join(self.mount, "b"), os.path.join(self.mount, "a"))  # the second: the cut
        with self.assertRaises(OSError):
            os.rename(os.path.join(self.mount, "a1"), os.path.join(self.mount, "c"))
        self.assertTrue(self.layer.ask(cmd="status")["frozen"])
        self.assertEqual(self.survivor("all"), {"a1": b"a", "a": b"b", "a.spool": b"x.spool"})

    def test_locks_appends_and_file_numbers_behave_as_on_a_local_file_system(self):
        path = os.path.join(self.mount, "events.jsonl")
        first = os.open(path, os.O_CREAT | os.O_RDWR | os.O_APPEND, 0o600)
        second = os.open(path, os.O_RDWR | os.O_APPEND)
        try:
            fcntl.flock(first, fcntl.LOCK_EX | fcntl.LOCK_NB)
            with self.assertRaises(BlockingIOError):
                fcntl.flock(second, fcntl.LOCK_EX | fcntl.LOCK_NB)
            os.write(first, b"one\n")
            os.write(second, b"two\n")
            os.write(first, b"three\n")
            fcntl.flock(first, fcntl.LOCK_UN)
            fcntl.flock(second, fcntl.LOCK_EX | fcntl.LOCK_NB)
            number = os.fstat(first).st_ino
            os.rename(path, path + ".1")
            self.assertEqual(os.stat(path + ".1").st_ino, number)
            os.link(path + ".1", path + ".link")
            self.assertEqual(os.stat(path + ".link").st_ino, number)
        finally:
            os.close(first)
            os.close(second)
        with open(path + ".1", "rb") as f:
            self.assertEqual(f.read(), b"one\ntwo\nthree\n")

    def test_a_survivor_seeds_the_next_layer_durable_as_it_stands(self):
        os.makedirs(os.path.join(self.mount, "a", "b"))
        with open(os.path.join(self.mount, "a", "b", "f"), "wb") as f:
            f.write(b"kept")
        target = os.path.join(self.scratch.name, "all")
        self.layer.ask(cmd="survivor", dir=target, keep="all", seed=1)
        self.layer.stop()
        self.layer = run.Layer(os.path.join(self.scratch.name, "next"), seed_from=target)
        self.mount = self.layer.mount
        with open(os.path.join(self.mount, "a", "b", "f"), "ab") as f:
            f.write(b" and lost")
        self.assertEqual(self.survivor("flushed"), {"a/b/f": b"kept"})


if __name__ == "__main__":
    if not cli.fuse_usable():
        print("cut_fs_test: no usable FUSE here (/dev/fuse, fusepy for /usr/bin/python3): skipped")
        sys.exit(77)
    unittest.main()
