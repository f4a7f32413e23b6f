#!/usr/bin/env python3
"""Finishes the linked setup program.

The resources lie in the import tables' section (setup.ld), for which the linker
leaves the resource directory entry empty; it is set here from the linker's map,
where setup.ld defines __rsrc_start__ and __rsrc_end__ around them.

The uninstaller is the program with its icon image (RT_ICON 1) replaced; where
that image lies in the file is written to the DOS header's reserved words at
offset 40 (e_res2), which the loader does not read, so the program need not
look for it.

Then the PE checksum, which the linker set, is set again for the file as it is.

usage: post-link.py PROGRAM.exe MAP   (the program is rewritten in place)
"""
import re
import struct
import sys

from pe_file import file_offset, resources

ICON_IMAGE_AT = 40  # e_res2; the image checksum covers it


def pe_checksum(data):
    """The PE checksum of a file whose checksum field holds 0: its 16-bit words
    summed with their carries folded in, plus the file's length."""
    total = 0
    for (word,) in struct.iter_unpack("<H", bytes(data) + b"\0" * (len(data) % 2)):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return total + len(data)


def set_resource_directory(data, optional, map_path):
    """Points the resource directory entry at the resources between the map's
    __rsrc_start__ and __rsrc_end__."""
    text = open(map_path).read()
    start, end = (int(re.search(r"(0x[0-9a-f]+)\s+%s = \." % name, text).group(1), 16)
                  for name in ("__rsrc_start__", "__rsrc_end__"))
    if end <= start:
        sys.exit("post-link: no resources between __rsrc_start__ and __rsrc_end__")
    base = struct.unpack_from("<I", data, optional + 28)[0]
    struct.pack_into("<II", data, optional + 96 + 16, start - base, end - start)


def icon_image_offset(data):
    """The file offset of the data of resource RT_ICON 1 (its first language)."""
    for kind, number, address, _ in resources(data):
        if kind == 3 and number == 1:
            return file_offset(data, address)
    sys.exit("post-link: the program has no icon 1")


def main():
    path, map_path = sys.argv[1], sys.argv[2]
    data = bytearray(open(path, "rb").read())
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        sys.exit(f"post-link: {path}: no PE header where the DOS header points")
    optional = pe + 24
    set_resource_directory(data, optional, map_path)
    struct.pack_into("<I", data, ICON_IMAGE_AT, icon_image_offset(data))
    checksum_at = optional + 64
    struct.pack_into("<I", data, checksum_at, 0)
    struct.pack_into("<I", data, checksum_at, pe_checksum(data))
    open(path, "wb").write(data)


main()
