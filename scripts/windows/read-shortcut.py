#!/usr/bin/env python3
"""Prints a Windows shortcut's (.lnk) target, working folder and arguments, one per
line, as the file holds them (the Shell Link binary format)."""
import struct
import sys

HAS_ID_LIST, HAS_LINK_INFO, HAS_NAME, HAS_RELATIVE_PATH = 0x1, 0x2, 0x4, 0x8
HAS_WORKING_DIR, HAS_ARGUMENTS, HAS_ICON, IS_UNICODE = 0x10, 0x20, 0x40, 0x80


def strings(data):
    if len(data) < 76 or struct.unpack_from("<I", data, 0)[0] != 76:
        raise ValueError("not a shortcut")
    flags = struct.unpack_from("<I", data, 20)[0]
    at = 76
    if flags & HAS_ID_LIST:
        at += 2 + struct.unpack_from("<H", data, at)[0]
    found = {}
    if flags & HAS_LINK_INFO:
        size, header = struct.unpack_from("<II", data, at)
        base = struct.unpack_from("<I", data, at + 16)[0]
        if header >= 0x24:
            wide = struct.unpack_from("<I", data, at + 28)[0]
            end = wide
            while data[at + end:at + end + 2] != b"\0\0":
                end += 2
            found["target"] = data[at + wide:at + end].decode("utf-16-le")
        elif base:
            found["target"] = data[at + base:data.index(b"\0", at + base)].decode("latin-1")
        at += size
    for name, bit in (("name", HAS_NAME), ("relative_path", HAS_RELATIVE_PATH),
                      ("working_dir", HAS_WORKING_DIR), ("arguments", HAS_ARGUMENTS),
                      ("icon", HAS_ICON)):
        if flags & bit:
            count = struct.unpack_from("<H", data, at)[0]
            at += 2
            width = 2 if flags & IS_UNICODE else 1
            raw = data[at:at + count * width]
            found[name] = raw.decode("utf-16-le" if width == 2 else "mbcs" if sys.platform == "win32" else "latin-1")
            at += count * width
    return found


if __name__ == "__main__":
    with open(sys.argv[1], "rb") as f:
        s = strings(f.read())
    for key in ("target", "working_dir", "arguments"):
        print(s.get(key, ""))
