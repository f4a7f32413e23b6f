#!/usr/bin/env python3
"""Writes the program's two icon files: setup.ico (the setup's own icon) and
uninstall.ico (the uninstaller's, which the installer writes into the uninstaller
it leaves behind).  Each holds a 32x32 and a 16x16 image in 16 colours, the 32x32
one first, so that its 744 bytes start at byte 38 of the file.

    python3 setup/wizard/make-icons.py     # rewrites both files beside this script
"""
import os
import struct

# The 16 standard VGA colours, as (blue, green, red, 0).
PALETTE = [(0, 0, 0), (0, 0, 128), (0, 128, 0), (0, 128, 128), (128, 0, 0), (128, 0, 128),
           (128, 128, 0), (192, 192, 192), (128, 128, 128), (0, 0, 255), (0, 255, 0),
           (0, 255, 255), (255, 0, 0), (255, 0, 255), (255, 255, 0), (255, 255, 255)]
BLACK, DARK_BLUE, GREY, LIGHT_GREY, RED, WHITE, BLUE = 0, 4, 8, 7, 9, 15, 12


def picture(size, mark):
    """A box seen from the front with a lid, and a mark: an arrow going in or a cross."""
    s = size / 32.0
    px = [[None] * size for _ in range(size)]  # None: transparent
    for y in range(size):
        for x in range(size):
            if int(6 * s) <= x < int(27 * s) and int(12 * s) <= y < int(29 * s):
                edge = x in (int(6 * s), int(27 * s) - 1) or y in (int(12 * s), int(29 * s) - 1)
                px[y][x] = BLACK if edge else LIGHT_GREY
            elif int(4 * s) <= x < int(29 * s) and int(9 * s) <= y < int(12 * s):
                px[y][x] = DARK_BLUE
    cx = size // 2
    for y in range(size):
        for x in range(size):
            if mark == "arrow":
                shaft = abs(x - cx) <= max(1, int(2 * s)) and int(2 * s) <= y < int(16 * s)
                head = int(16 * s) <= y < int(22 * s) and abs(x - cx) <= int((22 * s - y) * 1.0)
                if shaft or head:
                    px[y][x] = BLUE
            else:
                u, v = x - cx, y - int(20 * s)
                if abs(u) <= int(7 * s) and abs(v) <= int(7 * s) and (abs(u - v) <= max(1, int(1.5 * s)) or abs(u + v) <= max(1, int(1.5 * s))):
                    px[y][x] = RED
    return px


def image(size, mark):
    px = picture(size, mark)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (b, g, r) in PALETTE)
    xor = bytearray()
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for y in reversed(range(size)):  # bottom-up rows
        row = [px[y][x] if px[y][x] is not None else 0 for x in range(size)]
        for x in range(0, size, 2):
            xor.append(row[x] << 4 | row[x + 1])
        bits = bytearray(mask_stride)
        for x in range(size):
            if px[y][x] is None:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + palette + bytes(xor) + bytes(mask)


def icon_file(mark):
    images = [image(32, mark), image(16, mark)]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip((32, 16), images):
        out += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    for name, mark in (("setup.ico", "arrow"), ("uninstall.ico", "cross")):
        data = icon_file(mark)
        assert struct.unpack_from("<II", data, 14) == (744, 38)
        with open(os.path.join(here, name), "wb") as f:
            f.write(data)
