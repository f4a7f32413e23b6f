#!/usr/bin/env python3
"""Packs the dialog templates of a compiled resource file, and the image that
the uninstaller gets as its icon, into one zlib block.

    pack-dialogs.py DIALOGS.RES UNINSTALL.ICO OUTPUT.BIN

The output holds the unpacked size (4 bytes, little-endian) and then the zlib
stream of the records, made by zopfli (a standard zlib stream, about 6 % smaller
than zlib's own level 9 makes it): for each dialog, by number, its number and its template's
size (2 bytes each) and the template, padded with zeros to a multiple of 4 bytes,
so that every template starts on a 4-byte boundary; then record 101, the first
image of the icon file; a number 0 ends the list.  The program unpacks the block
once at start-up and creates its dialogs from it.
"""
import struct
import subprocess
import sys
import tempfile
import zlib


def name_field(data, at):
    """An ordinal (0xFFFF and a number) or a UTF-16 name; (value, next offset)."""
    if struct.unpack_from("<H", data, at)[0] == 0xFFFF:
        return struct.unpack_from("<H", data, at + 2)[0], at + 4
    end = at
    while struct.unpack_from("<H", data, end)[0]:
        end += 2
    return data[at:end].decode("utf-16-le"), end + 2


def dialogs(data):
    at, found = 0, {}
    while at + 8 <= len(data):
        size, header = struct.unpack_from("<II", data, at)
        kind, after = name_field(data, at + 8)
        name, _ = name_field(data, after)
        body = data[at + header:at + header + size]
        if kind == 5:
            if not isinstance(name, int) or not 0 < name < 0x10000 or size >= 0x10000:
                sys.exit(f"pack-dialogs: dialog {name!r} cannot be packed")
            found[name] = body
        at += (header + size + 3) & ~3
    return found


def first_icon_image(data):
    """The bytes of the first image of an .ico file."""
    size, offset = struct.unpack_from("<II", data, 6 + 8)
    return data[offset:offset + size]


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    with open(sys.argv[1], "rb") as f:
        items = dialogs(f.read())
    if not items:
        sys.exit("pack-dialogs: no dialog in " + sys.argv[1])
    with open(sys.argv[2], "rb") as f:
        items[101] = first_icon_image(f.read())
    records = bytearray()
    for number in sorted(items):
        body = items[number]
        records += struct.pack("<HH", number, len(body)) + body
        records += bytes(-len(records) % 4)
    records += bytes(4)
    # zopfli reads a file, not a pipe.
    with tempfile.NamedTemporaryFile(suffix=".records") as raw:
        raw.write(records)
        raw.flush()
        packed = subprocess.run(["zopfli", "--zlib", "--i1000", "-c", raw.name], capture_output=True,
                                check=True).stdout
    if zlib.decompress(packed) != records:
        sys.exit("pack-dialogs: zopfli's stream does not give the records back")
    with open(sys.argv[3], "wb") as f:
        f.write(struct.pack("<I", len(records)) + packed)


main()
