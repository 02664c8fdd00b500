#!/usr/bin/env python3
"""Keeps every library the installers extract into their plug-ins folders (TEMP/ns*.tmp).

Each .dll is opened the moment it appears and later read through that handle, so a side of the
installer that extracts, loads and deletes its plug-ins quickly (a busy machine's scheduler does
not wait for us) still leaves its files here, whole. Copies are written as
OUT/<folder>-<file>, or OUT/<folder>.<n>-<file> for a later file of the same path.

  coletor_dlls.py TEMP OUT READY    (READY is created once the watch stands; SIGTERM ends it)
"""
import ctypes
import os
import select
import signal
import struct
import sys

IN_CLOSE_WRITE = 0x00000008
IN_MOVED_TO = 0x00000080
IN_CREATE = 0x00000100
IN_Q_OVERFLOW = 0x00004000
IN_ISDIR = 0x40000000
IN_NONBLOCK = 0o4000
IN_CLOEXEC = 0o2000000
EVENT = struct.Struct("iIII")

libc = ctypes.CDLL(None, use_errno=True)
libc.inotify_add_watch.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_uint32]


def plugins_folder(name):
    return name.startswith("ns") and name.endswith(".tmp")


class Coletor:
    def __init__(self, temp, out):
        self.temp, self.out = temp, out
        self.fd = libc.inotify_init1(IN_NONBLOCK | IN_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        self.folders = {}  # watch descriptor -> folder name
        self.held = {}  # (folder, file) -> [fd, copy name]
        self.names = set()
        self.watch(temp, IN_CREATE | IN_MOVED_TO)
        for name in sorted(os.listdir(temp)):
            self.new_folder(name)

    def watch(self, path, mask):
        wd = libc.inotify_add_watch(self.fd, os.fsencode(path), mask)
        if wd < 0:
            raise OSError(ctypes.get_errno(), "inotify_add_watch", path)
        return wd

    def new_folder(self, name):
        if not plugins_folder(name) or not os.path.isdir(os.path.join(self.temp, name)):
            return
        try:
            wd = self.watch(os.path.join(self.temp, name), IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO)
        except OSError:
            return  # gone already
        self.folders[wd] = name
        # Files written before the watch stood.
        self.rescan(name)

    def rescan(self, folder):
        try:
            files = os.listdir(os.path.join(self.temp, folder))
        except OSError:
            return
        for f in files:
            self.new_file(folder, f, created=False)

    def new_file(self, folder, name, created):
        if not name.lower().endswith(".dll"):
            return
        key = (folder, name)
        if key in self.held and not created:
            return
        try:
            fd = os.open(os.path.join(self.temp, folder, name), os.O_RDONLY | os.O_CLOEXEC)
        except OSError:
            return
        if key in self.held:  # the same path written again: the earlier file is kept as it was
            self.save(key)
            os.close(self.held.pop(key)[0])
        copy = f"{folder}-{name}"
        n = 1
        while copy in self.names:
            n += 1
            copy = f"{folder}.{n}-{name}"
        self.names.add(copy)
        self.held[key] = [fd, copy]

    def save(self, key):
        fd, copy = self.held[key]
        parts, offset = [], 0
        while True:
            chunk = os.pread(fd, 1 << 20, offset)
            if not chunk:
                break
            parts.append(chunk)
            offset += len(chunk)
        if not offset:
            return
        path = os.path.join(self.out, copy)
        with open(path + ".parte", "wb") as f:
            f.write(b"".join(parts))
        os.replace(path + ".parte", path)

    def events(self):
        try:
            data = os.read(self.fd, 1 << 16)
        except BlockingIOError:
            return
        i = 0
        while i + EVENT.size <= len(data):
            wd, mask, _cookie, size = EVENT.unpack_from(data, i)
            name = data[i + EVENT.size:i + EVENT.size + size].rstrip(b"\0").decode("utf-8", "replace")
            i += EVENT.size + size
            if mask & IN_Q_OVERFLOW:
                for folder in list(self.folders.values()):
                    self.rescan(folder)
                for entry in os.listdir(self.temp):
                    if entry not in self.folders.values():
                        self.new_folder(entry)
                continue
            folder = self.folders.get(wd)
            if folder is None:
                if mask & IN_ISDIR:
                    self.new_folder(name)
            elif not mask & IN_ISDIR:
                if mask & (IN_CREATE | IN_MOVED_TO):
                    self.new_file(folder, name, created=True)
                elif mask & IN_CLOSE_WRITE:
                    self.new_file(folder, name, created=False)
                    if (folder, name) in self.held:
                        self.save((folder, name))


def main():
    temp, out, ready = sys.argv[1:4]
    os.makedirs(out, exist_ok=True)
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    c = Coletor(temp, out)
    open(ready, "w").close()
    while not stop:
        try:
            select.select([c.fd], [], [], 0.5)
        except InterruptedError:
            pass
        c.events()
    c.events()
    for key in list(c.held):
        c.save(key)


if __name__ == "__main__":
    main()
