#!/usr/bin/python3
"""A file system whose files take every write and fail every close.

Mounted at MOUNTPOINT until it is unmounted, it holds one directory in
which files can be created and written; what is written is kept, so that
it can be read back, but the flush that close(2) asks of the file system
fails with EIO, as a network file system reports a write that failed only
when the file is closed. The program that closes such a file is told so by
close's result, natively and under qemu alike.

    tests/failing-close-fs.py MOUNTPOINT      (needs python3-fusepy; as a user, fusermount too)
    tests/failing-close-fs.py --unmount MOUNTPOINT

Unmounting asks no helper that may be missing (umount needs /proc, and
fusermount the fuse package): root detaches the mount itself, anyone else
has mounted through fusermount, and so has it.
"""
import ctypes
import errno
import os
import stat
import subprocess
import sys
import time

from fusepy import FUSE, FuseOSError, Operations


class FailingClose(Operations):
    def __init__(self):
        self.files = {}  # path: bytes written
        self.now = time.time()

    def getattr(self, path, fh=None):
        # The mounting user's, as the kernel checks access by what this says.
        owner = {"st_uid": os.getuid(), "st_gid": os.getgid()}
        if path == "/":
            return {"st_mode": stat.S_IFDIR | 0o755, "st_nlink": 2, **owner}
        if path not in self.files:
            raise FuseOSError(errno.ENOENT)
        times = {"st_atime": self.now, "st_mtime": self.now, "st_ctime": self.now}
        return {"st_mode": stat.S_IFREG | 0o644, "st_nlink": 1, "st_size": len(self.files[path]), **times, **owner}

    def readdir(self, path, fh):
        return [".", ".."] + [name[1:] for name in self.files]

    def create(self, path, mode, fi=None):
        self.files[path] = b""
        return 0

    def open(self, path, flags):
        if path not in self.files:
            raise FuseOSError(errno.ENOENT)
        return 0

    def truncate(self, path, length, fh=None):
        self.files[path] = self.files[path][:length]

    def read(self, path, size, offset, fh):
        return self.files[path][offset : offset + size]

    def write(self, path, data, offset, fh):
        old = self.files[path]
        self.files[path] = old[:offset].ljust(offset, b"\0") + data + old[offset + len(data) :]
        return len(data)

    def flush(self, path, fh):
        raise FuseOSError(errno.EIO)


def unmount(mountpoint):
    if os.geteuid() != 0:
        subprocess.run(["fusermount", "-u", "-z", mountpoint], check=True)
        return
    MNT_DETACH = 2
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.umount2(os.fsencode(mountpoint), MNT_DETACH) != 0:
        sys.exit(f"{mountpoint}: {os.strerror(ctypes.get_errno())}")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--unmount":
        unmount(sys.argv[2])
    elif len(sys.argv) == 2:
        FUSE(FailingClose(), sys.argv[1], foreground=True, nothreads=True, default_permissions=True)
    else:
        sys.exit(__doc__)
