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


def icon_image_offset(data, optional, table, sections):
    """The file offset of the data of resource RT_ICON 1 (its first language)."""
    def file_offset(address):
        for i in range(sections):
            start, length, pointer = struct.unpack_from("<III", data, table + 40 * i + 12)
            if start <= address < start + length:
                return pointer + address - start
        sys.exit(f"post-link: address {address:#x} lies in no section")

    def entry(directory, wanted):
        named, numbered = struct.unpack_from("<HH", data, directory + 12)
        for i in range(named + numbered):
            ident, value = struct.unpack_from("<II", data, directory + 16 + 8 * i)
            if wanted is None or ident == wanted:
                return value & 0x7FFFFFFF
        sys.exit(f"post-link: no resource entry {wanted}")

    root = file_offset(struct.unpack_from("<I", data, optional + 96 + 16)[0])
    names = entry(root, 3)  # RT_ICON
    languages = entry(root + names, 1)
    leaf = root + entry(root + languages, None)
    return file_offset(struct.unpack_from("<I", data, leaf)[0])


def main():
    path, map_path = sys.argv[1], sys.argv[2]
    data = bytearray(open(path, "rb").read())
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        sys.exit(f"post-link: {path}: no PE header where the DOS header points")
    sections, optional_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    set_resource_directory(data, optional, map_path)
    struct.pack_into("<I", data, ICON_IMAGE_AT,
                     icon_image_offset(data, optional, optional + optional_size, sections))
    checksum_at = optional + 64
    struct.pack_into("<I", data, checksum_at, 0)
    struct.pack_into("<I", data, checksum_at, pe_checksum(data))
    open(path, "wb").write(data)


main()
