#!/usr/bin/env python3
"""File watcher for scripts/soak: logs every file that is closed after writing, or moved
into place, in each bot's working folder, so that the summary can count the
replacements of Log.p per scan run.

  soak-watch.py DIR...

Appends "time<TAB>event<TAB>name" (UTC, milliseconds) to DIR/file-events.log for each
event in DIR, until SIGTERM or SIGINT. Linux only (inotify).
"""

import ctypes
import ctypes.util
import datetime
import os
import select
import signal
import struct
import sys

IN_CLOSE_WRITE = 0x00000008
IN_MOVED_TO = 0x00000080
NAMES = {IN_CLOSE_WRITE: "written", IN_MOVED_TO: "moved-in"}


def main():
    dirs = sys.argv[1:]
    libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
    fd = libc.inotify_init()
    if fd < 0:
        sys.exit("soak-watch: inotify_init failed: %s" % os.strerror(ctypes.get_errno()))
    logs = {}
    for d in dirs:
        wd = libc.inotify_add_watch(fd, os.fsencode(d), IN_CLOSE_WRITE | IN_MOVED_TO)
        if wd < 0:
            sys.exit("soak-watch: cannot watch %s: %s" % (d, os.strerror(ctypes.get_errno())))
        logs[wd] = open(os.path.join(d, "file-events.log"), "a", buffering=1, encoding="utf-8")
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    signal.signal(signal.SIGINT, lambda *_: stop.append(1))
    while not stop:
        try:
            ready, _, _ = select.select([fd], [], [], 1.0)
        except InterruptedError:
            continue
        if not ready:
            continue
        data = os.read(fd, 65536)
        now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%f")[:-3] + "Z"
        i = 0
        while i + 16 <= len(data):
            wd, mask, _, length = struct.unpack_from("iIII", data, i)
            name = data[i + 16:i + 16 + length].rstrip(b"\0").decode("utf-8", "replace")
            i += 16 + length
            log = logs.get(wd)
            if log and name != "file-events.log":
                for bit, text in NAMES.items():
                    if mask & bit:
                        log.write("%s\t%s\t%s\n" % (now, text, name))


if __name__ == "__main__":
    main()
