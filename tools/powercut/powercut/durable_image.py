"""What a disk holds after a power cut: a file tree as the processes see it, and the part of it that
has been flushed, as Linux file systems promise it.

Two trees of nodes share one numbering: the live tree (every write, create, rename and removal as it
happened) and the durable one (what a cut cannot take back). Between them, the changes not flushed
yet, in the order they were made. The rules of the flushes are the strict ones that POSIX and the
file systems' own documents give (ext4, XFS: a new name is durable only once its folder is), not the
kinder ones a journal happens to give in practice:

- the flush of a file (fsync, fdatasync) makes its data and its size durable, as they are at that
  moment, and nothing of its names: a file created, written and flushed, in a folder that was not
  flushed, is gone after a cut (its data are durable but no name reaches them);
- the flush of a folder (fsync on the folder) makes its entries durable as they are at that moment:
  each name with the node it means (a rename into or within the folder, a removal, a new file; a
  node that reaches the durable tree this way brings no data of its own unless they were flushed);
- a rename within one folder is one change (a journal makes it atomic); one between two folders is
  a removal from the one and an entry in the other, each durable with its own folder;
- a cut keeps what was flushed, and of the changes not flushed, a prefix in the order they were made
  (none of them, some, or all: a disk that wrote part of its cache); the first change past the prefix
  may be a write that went out in part (a torn tail: the first bytes of it) or as zeros (a tail of
  the right length whose data never came: what a file system that logs sizes before data shows).

Nothing here knows of FUSE: cut_fs.py drives it, and the tests drive it alone.
"""

import os
import random
import time
from dataclasses import dataclass, field

ROOT = 1


@dataclass
class Node:
    is_dir: bool
    data: bytearray = field(default_factory=bytearray)  # a file's bytes
    entries: dict = field(default_factory=dict)  # a folder's names, each to a node number
    mode: int = 0o600
    mtime: float = 0.0

    def copy(self):
        return Node(self.is_dir, bytearray(self.data), dict(self.entries), self.mode, self.mtime)


# The changes not flushed yet. Each holds what it needs to be made again on the durable tree.
@dataclass
class Write:
    node: int
    offset: int
    data: bytes
    mtime: float


@dataclass
class Truncate:
    node: int
    size: int
    mtime: float


@dataclass
class Enter:  # a name in a folder comes to mean a node (a create, a link, a mkdir, a rename's target)
    folder: int
    name: str
    node: int
    is_dir: bool


@dataclass
class Remove:  # a name leaves a folder
    folder: int
    name: str


@dataclass
class Rename:  # within one folder: one change
    folder: int
    old: str
    new: str
    node: int
    is_dir: bool


def _data_of(change):
    return change.node if isinstance(change, (Write, Truncate)) else None


def _folder_of(change):
    return change.folder if isinstance(change, (Enter, Remove, Rename)) else None


def _apply_data(node, change, torn=None):
    """torn: None for the whole change; ("part", n) for its first n bytes; ("zeros",) for its length of
    zeros."""
    if isinstance(change, Truncate):
        if change.size < len(node.data):
            del node.data[change.size:]
        else:
            node.data.extend(b"\0" * (change.size - len(node.data)))
        node.mtime = change.mtime
        return
    data = change.data
    if torn is not None:
        data = data[:torn[1]] if torn[0] == "part" else b"\0" * len(data)
    end = change.offset + len(data)
    if len(node.data) < change.offset:
        node.data.extend(b"\0" * (change.offset - len(node.data)))
    node.data[change.offset:end] = data
    node.mtime = change.mtime


class Image:
    """The live tree, the durable tree and the changes between them. Not thread-safe: its owner
    serialises the calls."""

    def __init__(self):
        self.live = {ROOT: Node(True, mode=0o755, mtime=time.time())}
        self.durable = {ROOT: Node(True, mode=0o755, mtime=self.live[ROOT].mtime)}
        self.pending = []  # the changes not flushed, oldest first
        self.next_node = ROOT + 1
        self.file_flushes = 0
        self.folder_flushes = 0

    # --- seeding: a tree that is durable as it stands (what an earlier cut left) ---

    @classmethod
    def from_directory(cls, path):
        image = cls()
        image._seed(path, ROOT)
        return image

    def _seed(self, path, folder):
        for name in sorted(os.listdir(path)):
            full = os.path.join(path, name)
            info = os.lstat(full)
            number = self._new_node(os.path.isdir(full))
            node = self.live[number]
            node.mode = info.st_mode & 0o7777
            node.mtime = info.st_mtime
            if not node.is_dir:
                with open(full, "rb") as source:
                    node.data = bytearray(source.read())
            self.live[folder].entries[name] = number
            self.durable[number] = node.copy()
            self.durable[folder].entries[name] = number
            if node.is_dir:
                self._seed(full, number)

    # --- what the processes see ---

    def _new_node(self, is_dir):
        number = self.next_node
        self.next_node += 1
        self.live[number] = Node(is_dir, mode=0o755 if is_dir else 0o600, mtime=time.time())
        return number

    def lookup(self, path):
        """The node number of a path ("/a/b"), or None."""
        number = ROOT
        for part in [p for p in path.split("/") if p]:
            node = self.live.get(number)
            if node is None or not node.is_dir or part not in node.entries:
                return None
            number = node.entries[part]
        return number

    def create(self, folder, name, is_dir, mode):
        number = self._new_node(is_dir)
        self.live[number].mode = mode
        self._enter(folder, name, number)
        return number

    def _enter(self, folder, name, number):
        self.live[folder].entries[name] = number
        self.live[folder].mtime = time.time()
        self.pending.append(Enter(folder, name, number, self.live[number].is_dir))

    def link(self, folder, name, number):
        self._enter(folder, name, number)

    def remove(self, folder, name):
        del self.live[folder].entries[name]
        self.live[folder].mtime = time.time()
        self.pending.append(Remove(folder, name))

    def rename(self, old_folder, old, new_folder, new):
        number = self.live[old_folder].entries.pop(old)
        self.live[new_folder].entries[new] = number
        now = time.time()
        self.live[old_folder].mtime = self.live[new_folder].mtime = now
        if old_folder == new_folder:
            self.pending.append(Rename(old_folder, old, new, number, self.live[number].is_dir))
        else:
            self.pending.append(Remove(old_folder, old))
            self.pending.append(Enter(new_folder, new, number, self.live[number].is_dir))

    def write(self, number, offset, data):
        change = Write(number, offset, bytes(data), time.time())
        _apply_data(self.live[number], change)
        self.pending.append(change)

    def truncate(self, number, size):
        change = Truncate(number, size, time.time())
        _apply_data(self.live[number], change)
        self.pending.append(change)

    # --- flushes ---

    def flush_file(self, number):
        self.file_flushes += 1
        live = self.live[number]
        durable = self.durable.setdefault(number, Node(live.is_dir, mode=live.mode))
        durable.data = bytearray(live.data)
        durable.mtime = live.mtime
        self.pending = [c for c in self.pending if _data_of(c) != number]

    def flush_folder(self, number):
        self.folder_flushes += 1
        live = self.live[number]
        durable = self.durable.setdefault(number, Node(True, mode=live.mode))
        durable.entries = dict(live.entries)
        durable.mtime = live.mtime
        for child in live.entries.values():
            if child not in self.durable:
                # Its name is durable now; its data only as far as they were flushed: none.
                self.durable[child] = Node(self.live[child].is_dir, mode=self.live[child].mode,
                                           mtime=self.live[child].mtime)
        self.pending = [c for c in self.pending if _folder_of(c) != number]

    # --- the cut ---

    def survivor(self, kept, torn=None):
        """The durable tree once the first `kept` pending changes are made on it as well, and, with
        `torn` ("part", n) or ("zeros",), the next one in part when it is a write. Returns the tree (a
        dict of nodes) and a description of the torn change, if any."""
        tree = {number: node.copy() for number, node in self.durable.items()}
        kept = max(0, min(kept, len(self.pending)))
        for change in self.pending[:kept]:
            _replay(tree, change)
        torn_change = None
        if torn is not None and kept < len(self.pending) and isinstance(self.pending[kept], Write):
            change = self.pending[kept]
            tree.setdefault(change.node, Node(False))
            _apply_data(tree[change.node], change, torn)
            torn_change = (change, torn)
        return tree, torn_change

    def draw_survivor(self, rng, keep):
        """A survivor of the kind `keep` names, drawn with `rng`: "flushed" (nothing unflushed kept),
        "all" (everything kept, as a kill of every process would leave it), "prefix" (a prefix of the
        unflushed changes), "torn" (a prefix, then a write in part) or "zeroed" (a prefix, then a
        write's length of zeros). Returns (tree, description)."""
        pending = len(self.pending)
        if keep == "flushed":
            tree, _ = self.survivor(0)
            return tree, {"keep": keep, "pending": pending, "kept": 0}
        if keep == "all":
            tree, _ = self.survivor(pending)
            return tree, {"keep": keep, "pending": pending, "kept": pending}
        writes = [i for i, c in enumerate(self.pending) if isinstance(c, Write) and c.data]
        if keep in ("torn", "zeroed") and writes:
            kept = rng.choice(writes)
            size = len(self.pending[kept].data)
            torn = ("part", rng.randrange(1, size)) if keep == "torn" and size > 1 else ("zeros",)
            tree, change = self.survivor(kept, torn)
            described = {"keep": keep, "pending": pending, "kept": kept,
                         "tornBytes": torn[1] if torn[0] == "part" else 0, "tornOf": size}
            return tree, described
        kept = rng.randint(0, pending)
        tree, _ = self.survivor(kept)
        return tree, {"keep": "prefix", "pending": pending, "kept": kept}


def _replay(tree, change):
    if isinstance(change, (Write, Truncate)):
        _apply_data(tree.setdefault(change.node, Node(False)), change)
        return
    folder = tree.setdefault(change.folder, Node(True, mode=0o755))
    if isinstance(change, Enter):
        folder.entries[change.name] = change.node
        tree.setdefault(change.node, Node(change.is_dir, mode=0o755 if change.is_dir else 0o600))
    elif isinstance(change, Remove):
        folder.entries.pop(change.name, None)
    elif isinstance(change, Rename):
        if folder.entries.get(change.old) == change.node:
            del folder.entries[change.old]
        folder.entries[change.new] = change.node
        tree.setdefault(change.node, Node(change.is_dir))


def write_tree(tree, path):
    """Writes what the root of `tree` reaches into the folder `path` (made as needed), file times
    kept: the take-over of the program reads rotated events files by their times."""
    os.makedirs(path, exist_ok=True)
    _write_folder(tree, ROOT, path, set())


def _write_folder(tree, number, path, seen):
    seen.add(number)
    for name, child in sorted(tree[number].entries.items()):
        node = tree.get(child)
        full = os.path.join(path, name)
        if node is None:
            continue
        if node.is_dir:
            if child in seen:
                continue
            os.makedirs(full, exist_ok=True)
            _write_folder(tree, child, full, seen)
            os.chmod(full, node.mode or 0o755)
            if node.mtime:
                os.utime(full, (node.mtime, node.mtime))
        else:
            with open(full, "wb") as target:
                target.write(node.data)
            os.chmod(full, node.mode or 0o600)
            os.utime(full, (node.mtime, node.mtime))


def files_of(tree):
    """Every file the root reaches, by its path relative to the root: its bytes."""
    found = {}

    def walk(number, prefix, seen):
        seen.add(number)
        for name, child in tree[number].entries.items():
            node = tree.get(child)
            if node is None:
                continue
            if node.is_dir:
                if child not in seen:
                    walk(child, prefix + name + "/", seen)
            else:
                found[prefix + name] = bytes(node.data)

    walk(ROOT, "", set())
    return found


def new_rng(seed):
    return random.Random(seed)
