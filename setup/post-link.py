#!/usr/bin/env python3
"""Finishes the linked setup program: its headers in the first 512 bytes of the
file, and a note of where its icon image lies.

The linker puts the PE header after a 64-byte DOS stub program (which only says
that the program does not run in DOS), so with four sections the headers come to
536 bytes and take two 512-byte blocks of the file.  Without the stub they take
472: the PE header moves up to right after the DOS header, and every section's
raw data moves down one block (their places in memory stay as they are).

The resources lie in the import tables' section, for which the linker leaves the
resource directory entry empty; it is set from the linker's map (the symbols
__rsrc_start__ and __rsrc_end__ that setup.ld defines around them).

The uninstaller is the program with its icon image (RT_ICON 1) replaced; where
that image lies in the file is written to the DOS header's reserved words at
offset 40, which the loader does not read, so the program need not look for it.

usage: post-link.py PROGRAM.exe MAP   (the program is rewritten in place)
"""
import re
import struct
import sys

BLOCK = 512


def pe_checksum(data):
    """The PE checksum of a file whose checksum field holds 0: its 16-bit words
    summed with their carries folded in, plus the file's length."""
    total = 0
    for (word,) in struct.iter_unpack("<H", bytes(data) + b"\0" * (len(data) % 2)):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return total + len(data)


ICON_IMAGE_AT = 40  # the DOS header's e_res2, covered by the image checksum


def icon_image_offset(data, pe, table, sections):
    """The file offset of the data of resource RT_ICON 1 (its first language)."""
    def file_offset(address):
        for i in range(sections):
            start, length, pointer = struct.unpack_from("<III", data, table + 40 * i + 12)
            if start <= address < start + length:
                return pointer + address - start
        sys.exit("an address outside every section")

    def entry(directory, wanted):
        named, numbered = struct.unpack_from("<HH", data, directory + 12)
        for i in range(named + numbered):
            ident, value = struct.unpack_from("<II", data, directory + 16 + 8 * i)
            if wanted is None or ident == wanted:
                return value
        sys.exit(f"no resource entry {wanted}")

    root = file_offset(struct.unpack_from("<I", data, pe + 24 + 96 + 16)[0])
    names = entry(root, 3) & 0x7FFFFFFF
    languages = entry(root + names, 1) & 0x7FFFFFFF
    data_entry = root + entry(root + languages, None)
    return file_offset(struct.unpack_from("<I", data, data_entry)[0])


def squeeze(path, data):
    """Moves the PE header over the DOS stub; returns where it then lies."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        sys.exit(f"{path}: no PE header where the DOS header points")
    sections, optional = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    size = 4 + 20 + optional + 40 * sections
    headers_at = pe + 24 + 60  # SizeOfHeaders in the optional header
    table = pe + 24 + optional
    old_headers = struct.unpack_from("<I", data, headers_at)[0]
    new_pe = 0x40
    if pe == new_pe or new_pe + size > BLOCK or old_headers != 2 * BLOCK:
        print(f"{path}: headers left as they are ({new_pe + size} bytes without the stub)")
        return pe
    raw = [struct.unpack_from("<II", data, table + 40 * i + 16) for i in range(sections)]
    if any(pointer and pointer < old_headers for _, pointer in raw):
        sys.exit(f"{path}: a section's data lies inside the headers")
    header = bytes(data[pe:pe + size])
    data[new_pe:BLOCK] = header + bytes(BLOCK - new_pe - size)
    struct.pack_into("<I", data, 0x3C, new_pe)
    headers_at, table = new_pe + 24 + 60, new_pe + 24 + optional
    struct.pack_into("<I", data, headers_at, BLOCK)
    for i, (length, pointer) in enumerate(raw):
        if pointer:
            struct.pack_into("<I", data, table + 40 * i + 20, pointer - BLOCK)
    del data[BLOCK:2 * BLOCK]
    return new_pe


def set_resource_directory(data, pe, map_path):
    """Points the resource directory entry at the resources between the map's
    __rsrc_start__ and __rsrc_end__."""
    text = open(map_path).read()
    start, end = (int(re.search(r"(0x[0-9a-f]+)\s+%s = \." % name, text).group(1), 16)
                  for name in ("__rsrc_start__", "__rsrc_end__"))
    base = struct.unpack_from("<I", data, pe + 24 + 28)[0]
    if end <= start:
        sys.exit("post-link: no resources between __rsrc_start__ and __rsrc_end__")
    struct.pack_into("<II", data, pe + 24 + 96 + 16, start - base, end - start)


def main():
    path = sys.argv[1]
    data = bytearray(open(path, "rb").read())
    pe = squeeze(path, data)
    set_resource_directory(data, pe, sys.argv[2])
    sections, optional = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    struct.pack_into("<I", data, ICON_IMAGE_AT, icon_image_offset(data, pe, pe + 24 + optional, sections))
    # The linker sets the checksum; it is set again for the file as it is now.
    checksum_at = pe + 24 + 64
    struct.pack_into("<I", data, checksum_at, 0)
    struct.pack_into("<I", data, checksum_at, pe_checksum(data))
    open(path, "wb").write(data)


main()
