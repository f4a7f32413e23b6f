#!/usr/bin/env python3
"""Writes examples/demo.ico, the demo product's icon, which its setup image shows
in Explorer (`setup-icon` in examples/demo.toml): a blue disc with a white
ring, at 16 and 32 pixels in 32-bit colour with an alpha channel, at 48 pixels in
256 colours, and at 48 pixels in 32-bit colour, which the builder leaves out when
it would make the setup program too large.

    python3 examples/make-demo-icon.py     # rewrites examples/demo.ico
"""
import math
import os
import struct


def colour(size, x, y):
    """(blue, green, red, alpha) of the pixel at x, y (y from the top)."""
    c = (size - 1) / 2.0
    r = math.hypot(x - c, y - c) / (size / 2.0)
    if r > 1.0:
        return (0, 0, 0, 0)
    if 0.55 <= r <= 0.72:
        return (255, 255, 255, 255)
    shade = int(200 - 120 * r)
    return (min(255, shade + 55), shade // 2, 24, 255)


def bitmap_header(size, bits, colours):
    # Height counts the image and its mask.
    return struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, bits, 0, 0, 0, 0, colours, 0)


def mask(size, pixels):
    """The AND mask, one bit a pixel, rows padded to 32 bits, bottom row first."""
    row_bytes = (size + 31) // 32 * 4
    out = b""
    for y in reversed(range(size)):
        row = bytearray(row_bytes)
        for x in range(size):
            if pixels[y][x][3] == 0:
                row[x // 8] |= 0x80 >> (x % 8)
        out += bytes(row)
    return out


def image_32(size):
    pixels = [[colour(size, x, y) for x in range(size)] for y in range(size)]
    data = b"".join(bytes(pixels[y][x]) for y in reversed(range(size)) for x in range(size))
    return bitmap_header(size, 32, 0) + data + mask(size, pixels)


def image_8(size):
    pixels = [[colour(size, x, y) for x in range(size)] for y in range(size)]
    palette = sorted({p[:3] for row in pixels for p in row})
    assert len(palette) <= 256
    index = {p: i for i, p in enumerate(palette)}
    table = b"".join(bytes(p) + b"\0" for p in palette) + b"\0" * 4 * (256 - len(palette))
    data = b"".join(bytes(index[pixels[y][x][:3]] for x in range(size)) for y in reversed(range(size)))
    return bitmap_header(size, 8, 256) + table + data + mask(size, pixels)


def main():
    images = [(16, 32, image_32(16)), (32, 32, image_32(32)), (48, 8, image_8(48)), (48, 32, image_32(48))]
    out = struct.pack("<HHH", 0, 1, len(images))
    at = 6 + 16 * len(images)
    for size, bits, data in images:
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, bits, len(data), at)
        at += len(data)
    out += b"".join(data for _, _, data in images)
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "demo.ico")
    with open(path, "wb") as f:
        f.write(out)


main()
