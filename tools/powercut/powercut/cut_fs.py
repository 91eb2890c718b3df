"""A file system for power-cut runs: FUSE in front of a durable_image.Image.

    /usr/bin/python3 -m powercut.cut_fs MOUNTPOINT CONTROL_SOCKET [--seed-from DIR]

Every change the processes make goes into the image's live tree and is kept in the layer's own cache
until they flush it (fsync or fdatasync of a file, fsync of a folder; see durable_image.py for what
each makes durable). Nothing is written to any disk: the whole tree lives in this process.

The runner drives it through CONTROL_SOCKET, one JSON object a line each way:

    {"cmd": "arm", "op": "rename", "path": "events.jsonl", "count": 1}
        cut as the count-th change of that kind ("write", "truncate", "create", "mkdir", "link",
        "remove", "rename", "flush" or "any") whose path holds that text (and not the text of
        "exclude", if given) has been made; with "before": true (flushes only), as it is about to
        be made: the flush is refused, as every call after a cut
    {"cmd": "cut"}             cut now
    {"cmd": "wait", "timeout": 5}  until a cut has happened, or the time is out
    {"cmd": "status"}          counts of changes and flushes, and the cut's moment if there was one
    {"cmd": "survivor", "dir": D, "keep": "flushed|prefix|torn|zeroed|all", "seed": N}
                               writes what the cut left into D (made as needed) and describes it

At a cut the layer freezes: every call after it fails with EIO and changes nothing, so what the image
holds is what the disk had at that moment; the runner then kills every process of the run. A cut's
moment is given on the monotonic clock (CLOCK_MONOTONIC, the one every process of the machine shares),
so the runner can tell which instances had ended before it.

Locks are the kernel's own (the layer answers no lock call, so flock and fcntl locks are kept by the
kernel for the mount, as on a local file system). Every file is opened with direct I/O, so that no
page cache of the kernel stands between the processes and this cache, and inode numbers are the
layer's own, so that a file keeps its number across a rename, as the program's checks need.
"""

import argparse
import errno
import json
import os
import socket
import stat
import sys
import threading
import time

import fusepy

from . import durable_image
from .durable_image import ROOT


def _split(path):
    parent, _, name = path.rstrip("/").rpartition("/")
    return (parent or "/"), name


class CutFs(fusepy.Operations):
    use_ns = True
    # Calls on an open file name no path: the file may have been renamed or removed since its open.
    flag_nullpath_ok = 1
    flag_nopath = 1
    lock = None  # the kernel keeps the locks
    ioctl = None
    getxattr = None
    listxattr = None
    setxattr = None
    removexattr = None

    def __init__(self, image):
        self.image = image
        self.mutex = threading.Lock()  # guards everything below, and the image
        self.handles = {}  # open file handle: node number
        self.next_handle = 1
        self.frozen = False
        self.cut_at = None  # monotonic seconds of the cut
        self.cut_change = None  # changes made up to the cut
        self.changes = 0
        self.counts = {}  # changes and flushes by kind
        self.trigger = None  # (kind, text, count left)
        self.cut_event = threading.Event()

    # --- the control side ---

    def _cut(self):
        """Under self.mutex."""
        if not self.frozen:
            self.frozen = True
            self.cut_at = time.monotonic()
            self.cut_change = self.changes
            self.cut_event.set()

    def _matches(self, kind, path, before):
        """Under self.mutex: whether this change is the armed one (counting it when it is of its kind)."""
        if self.trigger is None or self.trigger[4] != before:
            return False
        wanted, text, exclude, left, _ = self.trigger
        if (wanted == "any" or wanted == kind) and text in (path or "") and \
                not (exclude and exclude in (path or "")):
            left -= 1
            self.trigger = (wanted, text, exclude, left, before)
            if left <= 0:
                self.trigger = None
                return True
        return False

    def _coming(self, kind, path):
        """Under self.mutex, before a change is made: a cut armed "before" it cuts now, and the change
        is refused as every call after a cut is."""
        if self._matches(kind, path, True):
            self._cut()
            raise fusepy.FuseOSError(errno.EIO)

    def _changed(self, kind, path):
        """Under self.mutex: counts a change made, and cuts when it is the armed one."""
        self.changes += 1
        self.counts[kind] = self.counts.get(kind, 0) + 1
        if self._matches(kind, path, False):
            self._cut()

    def control(self, request):
        command = request.get("cmd")
        if command == "wait":
            self.cut_event.wait(timeout=float(request.get("timeout", 0)))
            command = "status"
        with self.mutex:
            if command == "arm":
                self.trigger = (request["op"], request.get("path", ""), request.get("exclude"),
                                int(request.get("count", 1)), bool(request.get("before")))
                return {"armed": True}
            if command == "cut":
                self._cut()
                return self._status()
            if command == "status":
                return self._status()
            if command == "survivor":
                if not self.frozen:
                    self._cut()
                rng = durable_image.new_rng(request.get("seed", 0))
                tree, described = self.image.draw_survivor(rng, request.get("keep", "flushed"))
                durable_image.write_tree(tree, request["dir"])
                described["status"] = self._status()
                return described
        return {"error": f"unknown command {command!r}"}

    def _status(self):
        return {"frozen": self.frozen, "cutAt": self.cut_at, "changes": self.changes,
                "cutChange": self.cut_change, "counts": dict(self.counts),
                "fileFlushes": self.image.file_flushes, "folderFlushes": self.image.folder_flushes,
                "pending": len(self.image.pending)}

    # --- helpers of the calls ---

    def _alive(self):
        if self.frozen:
            raise fusepy.FuseOSError(errno.EIO)

    def _node(self, path):
        number = self.image.lookup(path)
        if number is None:
            raise fusepy.FuseOSError(errno.ENOENT)
        return number

    def _folder(self, path):
        number = self._node(path)
        if not self.image.live[number].is_dir:
            raise fusepy.FuseOSError(errno.ENOTDIR)
        return number

    def _of(self, path, fh):
        return self.handles[fh] if fh is not None and fh in self.handles else self._node(path)

    def _open_handle(self, number):
        handle = self.next_handle
        self.next_handle += 1
        self.handles[handle] = number
        return handle

    # --- the calls ---

    def getattr(self, path, fh=None):
        with self.mutex:
            self._alive()
            number = self._of(path, fh)
            node = self.image.live[number]
            kind = stat.S_IFDIR if node.is_dir else stat.S_IFREG
            ns = int(node.mtime * 1e9)
            return {"st_mode": kind | node.mode, "st_ino": number, "st_nlink": 2 if node.is_dir else 1,
                    "st_size": 0 if node.is_dir else len(node.data), "st_uid": os.getuid(),
                    "st_gid": os.getgid(), "st_mtime": ns, "st_ctime": ns, "st_atime": ns,
                    "st_blocks": (len(node.data) + 511) // 512, "st_blksize": 4096}

    def opendir(self, path):
        with self.mutex:
            self._alive()
            return self._open_handle(self._folder(path))

    def releasedir(self, path, fh):
        with self.mutex:
            self.handles.pop(fh, None)
            return 0

    def readdir(self, path, fh):
        with self.mutex:
            self._alive()
            return [".", ".."] + list(self.image.live[self._of(path, fh)].entries)

    def access(self, path, amode):
        with self.mutex:
            self._alive()
            self._node(path)
            return 0

    def statfs(self, path):
        return {"f_bsize": 4096, "f_frsize": 4096, "f_blocks": 1 << 20, "f_bfree": 1 << 19,
                "f_bavail": 1 << 19, "f_files": 1 << 16, "f_ffree": 1 << 15, "f_namemax": 255}

    def _make(self, path, is_dir, mode, kind):
        parent, name = _split(path)
        folder = self._folder(parent)
        if name in self.image.live[folder].entries:
            raise fusepy.FuseOSError(errno.EEXIST)
        number = self.image.create(folder, name, is_dir, mode & 0o7777)
        self._changed(kind, path)
        return number

    def mkdir(self, path, mode):
        with self.mutex:
            self._alive()
            self._make(path, True, mode, "mkdir")
            return 0

    def create(self, path, mode, fi=None):
        with self.mutex:
            self._alive()
            return self._open_handle(self._make(path, False, mode, "create"))

    def open(self, path, flags):
        with self.mutex:
            self._alive()
            number = self._node(path)
            if self.image.live[number].is_dir:
                raise fusepy.FuseOSError(errno.EISDIR)
            return self._open_handle(number)

    def release(self, path, fh):
        with self.mutex:
            self.handles.pop(fh, None)
            return 0

    def flush(self, path, fh):
        with self.mutex:
            self._alive()
            return 0

    def read(self, path, size, offset, fh):
        with self.mutex:
            self._alive()
            return bytes(self.image.live[self._of(path, fh)].data[offset:offset + size])

    def write(self, path, data, offset, fh):
        with self.mutex:
            self._alive()
            number = self._of(path, fh)
            self.image.write(number, offset, data)
            self._changed("write", self._path_of(number))
            return len(data)

    def truncate(self, path, length, fh=None):
        with self.mutex:
            self._alive()
            number = self._of(path, fh)
            self.image.truncate(number, length)
            self._changed("truncate", self._path_of(number))
            return 0

    def _path_of(self, number):
        """A name of the node, for triggers: the first found from the root ("" when none)."""
        def walk(folder, prefix):
            for name, child in self.image.live[folder].entries.items():
                if child == number:
                    return prefix + name
                if self.image.live[child].is_dir:
                    found = walk(child, prefix + name + "/")
                    if found:
                        return found
            return ""
        return walk(ROOT, "/")

    def unlink(self, path):
        with self.mutex:
            self._alive()
            parent, name = _split(path)
            folder = self._folder(parent)
            number = self.image.live[folder].entries.get(name)
            if number is None:
                raise fusepy.FuseOSError(errno.ENOENT)
            if self.image.live[number].is_dir:
                raise fusepy.FuseOSError(errno.EISDIR)
            self.image.remove(folder, name)
            self._changed("remove", path)
            return 0

    def rmdir(self, path):
        with self.mutex:
            self._alive()
            parent, name = _split(path)
            folder = self._folder(parent)
            number = self._folder(path)
            if self.image.live[number].entries:
                raise fusepy.FuseOSError(errno.ENOTEMPTY)
            self.image.remove(folder, name)
            self._changed("remove", path)
            return 0

    def rename(self, old, new):
        with self.mutex:
            self._alive()
            old_parent, old_name = _split(old)
            new_parent, new_name = _split(new)
            old_folder = self._folder(old_parent)
            new_folder = self._folder(new_parent)
            number = self.image.live[old_folder].entries.get(old_name)
            if number is None:
                raise fusepy.FuseOSError(errno.ENOENT)
            target = self.image.live[new_folder].entries.get(new_name)
            if target is not None and self.image.live[target].is_dir:
                if not self.image.live[number].is_dir:
                    raise fusepy.FuseOSError(errno.EISDIR)
                if self.image.live[target].entries:
                    raise fusepy.FuseOSError(errno.ENOTEMPTY)
            if target == number:
                return 0
            self.image.rename(old_folder, old_name, new_folder, new_name)
            self._changed("rename", old + " " + new)
            return 0

    def link(self, target, source):
        """target: the new name; source: the file it is to mean (fusepy's order)."""
        with self.mutex:
            self._alive()
            number = self._node(source)
            parent, name = _split(target)
            folder = self._folder(parent)
            if name in self.image.live[folder].entries:
                raise fusepy.FuseOSError(errno.EEXIST)
            self.image.link(folder, name, number)
            self._changed("link", target)
            return 0

    def fsync(self, path, datasync, fh):
        with self.mutex:
            self._alive()
            number = self._of(path, fh)
            self._coming("flush", self._path_of(number))
            self.image.flush_file(number)
            self._changed("flush", self._path_of(number))
            if "/events.jsonl" in self._path_of(number) and ".spool" not in self._path_of(number):
                self.counts["events flush"] = self.counts.get("events flush", 0) + 1
            return 0

    def fsyncdir(self, path, datasync, fh):
        with self.mutex:
            self._alive()
            number = self._of(path, fh)
            self._coming("flush", self._path_of(number) or "/")
            self.image.flush_folder(number)
            self._changed("flush", self._path_of(number) or "/")
            return 0

    def chmod(self, path, mode):
        with self.mutex:
            self._alive()
            self.image.live[self._node(path)].mode = mode & 0o7777
            return 0

    def chown(self, path, uid, gid):
        with self.mutex:
            self._alive()
            self._node(path)
            return 0

    def utimens(self, path, times=None):
        with self.mutex:
            self._alive()
            node = self.image.live[self._node(path)]
            node.mtime = times[1] / 1e9 if times else time.time()
            return 0


def serve_control(fs, socket_path):
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    if os.path.exists(socket_path):
        os.unlink(socket_path)
    server.bind(socket_path)
    server.listen(8)

    def answer(connection):
        with connection, connection.makefile("rw") as stream:
            for line in stream:
                try:
                    reply = fs.control(json.loads(line))
                except Exception as error:  # a bad request is answered, never fatal
                    reply = {"error": repr(error)}
                stream.write(json.dumps(reply) + "\n")
                stream.flush()

    def accept():
        while True:
            connection, _ = server.accept()
            threading.Thread(target=answer, args=(connection,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()


def main(argv=None):
    parser = argparse.ArgumentParser(description="A FUSE file system that loses what was not flushed at a cut")
    parser.add_argument("mountpoint")
    parser.add_argument("control")
    parser.add_argument("--seed-from", help="a folder whose tree the file system starts with, durable")
    args = parser.parse_args(argv)
    image = durable_image.Image.from_directory(args.seed_from) if args.seed_from else durable_image.Image()
    fs = CutFs(image)
    serve_control(fs, args.control)
    # One thread serves the calls (the image is one structure); attribute and name caches of the
    # kernel are off, so every look at a name or a size comes here.
    fusepy.FUSE(fs, args.mountpoint, foreground=True, nothreads=True, use_ino=True, hard_remove=True,
                direct_io=True, attr_timeout=0, entry_timeout=0, negative_timeout=0,
                default_permissions=True, fsname="powercut")
    return 0


if __name__ == "__main__":
    sys.exit(main())
