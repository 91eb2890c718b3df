"""What a cut leaves of a tree, by the flushes made (tools/powercut/powercut/durable_image.py)."""

import os
import random
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "powercut"))
from powercut import durable_image  # noqa: E402
from powercut.durable_image import ROOT  # noqa: E402


def folder_and_file(image, flush_data, flush_folder):
    """A folder "d" in the root (durable), a file "d/f" written with b"abc"."""
    d = image.create(ROOT, "d", True, 0o755)
    image.flush_folder(ROOT)
    f = image.create(d, "f", False, 0o600)
    image.write(f, 0, b"abc")
    if flush_data:
        image.flush_file(f)
    if flush_folder:
        image.flush_folder(d)
    return d, f


class FlushedOnly(unittest.TestCase):
    """A cut that keeps nothing that was not flushed."""

    def survivor(self, image):
        tree, _ = image.survivor(0)
        return durable_image.files_of(tree)

    def test_what_each_flush_makes_durable(self):
        cases = [
            # flush of the data, flush of the folder: what the cut leaves of d/f
            (True, True, {"d/f": b"abc"}),
            (True, False, {}),  # the data are durable, no name reaches them
            (False, True, {"d/f": b""}),  # the name is, with none of the data
            (False, False, {}),
        ]
        for flush_data, flush_folder, expected in cases:
            with self.subTest(flush_data=flush_data, flush_folder=flush_folder):
                image = durable_image.Image()
                folder_and_file(image, flush_data, flush_folder)
                self.assertEqual(self.survivor(image), expected)

    def test_a_folder_not_flushed_into_its_parent_takes_its_files_with_it(self):
        image = durable_image.Image()
        d = image.create(ROOT, "d", True, 0o755)
        f = image.create(d, "f", False, 0o600)
        image.write(f, 0, b"abc")
        image.flush_file(f)
        image.flush_folder(d)
        self.assertEqual(self.survivor(image), {})
        image.flush_folder(ROOT)
        self.assertEqual(self.survivor(image), {"d/f": b"abc"})

    def test_a_rename_is_durable_with_its_folder_and_the_data_with_their_file(self):
        image = durable_image.Image()
        d, f = folder_and_file(image, True, True)
        image.rename(d, "f", d, "g")
        image.write(f, 3, b"def")
        self.assertEqual(self.survivor(image), {"d/f": b"abc"})
        image.flush_folder(d)
        self.assertEqual(self.survivor(image), {"d/g": b"abc"})
        image.flush_file(f)
        self.assertEqual(self.survivor(image), {"d/g": b"abcdef"})

    def test_a_removal_is_durable_with_its_folder(self):
        image = durable_image.Image()
        d, _ = folder_and_file(image, True, True)
        image.remove(d, "f")
        self.assertEqual(self.survivor(image), {"d/f": b"abc"})
        image.flush_folder(d)
        self.assertEqual(self.survivor(image), {})

    def test_a_truncation_is_data_of_its_file(self):
        image = durable_image.Image()
        d, f = folder_and_file(image, True, True)
        image.truncate(f, 1)
        self.assertEqual(self.survivor(image), {"d/f": b"abc"})
        image.flush_file(f)
        self.assertEqual(self.survivor(image), {"d/f": b"a"})


class UnflushedPrefix(unittest.TestCase):
    """A cut that keeps part of what was not flushed, in the order it was made."""

    def test_a_prefix_of_the_changes_in_their_order(self):
        image = durable_image.Image()
        d, f = folder_and_file(image, True, True)  # durable: d/f = abc; nothing pending
        image.write(f, 3, b"1")  # change 0
        image.rename(d, "f", d, "g")  # change 1
        image.write(f, 4, b"2")  # change 2
        expected = [{"d/f": b"abc"}, {"d/f": b"abc1"}, {"d/g": b"abc1"}, {"d/g": b"abc12"}]
        for kept, files in enumerate(expected):
            with self.subTest(kept=kept):
                tree, _ = image.survivor(kept)
                self.assertEqual(durable_image.files_of(tree), files)

    def test_a_flush_takes_its_changes_out_of_the_prefix(self):
        image = durable_image.Image()
        d, f = folder_and_file(image, False, False)  # pending: d/f's entry, its write
        image.create(d, "g", False, 0o600)
        image.flush_file(f)  # the write to f is durable now, whatever the prefix
        self.assertEqual(len(image.pending), 2)  # the entries of f and g
        tree, _ = image.survivor(1)  # f's entry kept, g's not
        self.assertEqual(durable_image.files_of(tree), {"d/f": b"abc"})

    def test_a_torn_write_keeps_its_first_bytes_or_its_length_of_zeros(self):
        for torn, expected in [(("part", 2), b"abcde"), (("zeros",), b"abc\0\0\0\0")]:
            with self.subTest(torn=torn):
                image = durable_image.Image()
                _, f = folder_and_file(image, True, True)
                image.write(f, 3, b"defg")
                tree, change = image.survivor(0, torn)
                self.assertEqual(durable_image.files_of(tree), {"d/f": expected})
                self.assertIsNotNone(change)

    def test_each_kind_of_draw_keeps_what_it_says(self):
        image = durable_image.Image()
        _, f = folder_and_file(image, True, True)
        for i in range(20):
            image.write(f, 3 + i, b"x")
        rng = random.Random(7)
        for keep, kept_check in [("flushed", lambda d: d["kept"] == 0), ("all", lambda d: d["kept"] == 20),
                                 ("prefix", lambda d: 0 <= d["kept"] <= 20),
                                 ("torn", lambda d: d["keep"] == "torn"),
                                 ("zeroed", lambda d: d["keep"] == "zeroed")]:
            with self.subTest(keep=keep):
                tree, described = image.draw_survivor(rng, keep)
                self.assertTrue(kept_check(described), described)
                data = durable_image.files_of(tree)["d/f"]
                self.assertTrue(data.startswith(b"abc"))


class Seeding(unittest.TestCase):
    def test_a_seeded_tree_is_durable_as_it_stands_and_written_back_with_its_times(self):
        with tempfile.TemporaryDirectory() as scratch:
            source = os.path.join(scratch, "source")
            os.makedirs(os.path.join(source, "a", "b"))
            with open(os.path.join(source, "a", "b", "f"), "wb") as f:
                f.write(b"kept")
            os.utime(os.path.join(source, "a", "b", "f"), (1_000_000, 1_000_000))
            image = durable_image.Image.from_directory(source)
            tree, _ = image.survivor(0)
            self.assertEqual(durable_image.files_of(tree), {"a/b/f": b"kept"})
            target = os.path.join(scratch, "target")
            durable_image.write_tree(tree, target)
            self.assertEqual(os.stat(os.path.join(target, "a", "b", "f")).st_mtime, 1_000_000)


if __name__ == "__main__":
    unittest.main()
