#!/usr/bin/env python3
"""Packs PNG pictures into one Windows icon: make-ico.py OUT.ico IN.png... (each square, at most 256 px).

Every entry stays PNG-compressed, which icons hold since Windows Vista."""
import struct
import sys


def size_of(png):
    if png[:8] != b"\x89PNG\r\n\x1a\n" or png[12:16] != b"IHDR":
        sys.exit("not a PNG")
    width, height = struct.unpack(">II", png[16:24])
    if width != height or width > 256:
        sys.exit("not a square of at most 256 px")
    return width


def main(out, inputs):
    pictures = [open(path, "rb").read() for path in inputs]
    offset = 6 + 16 * len(pictures)
    head = struct.pack("<HHH", 0, 1, len(pictures))
    for png in pictures:
        size = size_of(png) % 256  # 0 stands for 256
        head += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(png), offset)
        offset += len(png)
    with open(out, "wb") as ico:
        ico.write(head + b"".join(pictures))


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2:])
