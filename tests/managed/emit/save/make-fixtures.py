#!/usr/bin/env python3
"""Writes the data files of the saved multi-module assembly into the folder given: the Win32
resource file fixture.res and the embedded resource embedded.bin.

The entries are out of type order and two share a type and name with different languages, so a
reader can tell whether types come out ascending and languages in the order they were given."""
import os
import struct
import sys

ENTRIES = [  # type id, name id, language, data
    (10, 1, 0x0409, b"orva-en"),
    (4, 7, 0x0000, b"menu-data"),
    (10, 1, 0x0407, b"orva-de"),
]


def entry(type_id, name_id, lang, data):
    header = struct.pack("<II", len(data), 32)
    header += struct.pack("<HHHH", 0xFFFF, type_id, 0xFFFF, name_id)
    header += struct.pack("<IHHII", 0, 0x1030, lang, 0, 0)
    pad = b"\0" * (-len(data) % 4)
    return header + data + pad


def main():
    out = struct.pack("<II", 0, 32) + struct.pack("<HHHH", 0xFFFF, 0, 0xFFFF, 0) + b"\0" * 16
    for e in ENTRIES:
        out += entry(*e)
    with open(os.path.join(sys.argv[1], "fixture.res"), "wb") as f:
        f.write(out)
    with open(os.path.join(sys.argv[1], "embedded.bin"), "wb") as f:
        f.write(bytes([0x10, 0x20, 0x30, 0x40, 0x50]))


if __name__ == "__main__":
    main()
