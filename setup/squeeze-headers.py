#!/usr/bin/env python3
"""Fits the setup program's headers into the first 512 bytes of its file.

The linker puts the PE header after a 64-byte DOS stub program (which only says
that the program does not run in DOS), so with four sections the headers come to
536 bytes and take two 512-byte blocks of the file.  Without the stub they take
472: the PE header moves up to right after the DOS header, and every section's
raw data moves down one block (their places in memory stay as they are).

usage: squeeze-headers.py PROGRAM.exe   (rewritten in place)
"""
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


def main():
    path = sys.argv[1]
    data = bytearray(open(path, "rb").read())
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
        return
    raw = [struct.unpack_from("<II", data, table + 40 * i + 16) for i in range(sections)]
    if any(pointer and pointer < old_headers for _, pointer in raw):
        sys.exit(f"{path}: a section's data lies inside the headers")
    header = bytes(data[pe:pe + size])
    data[new_pe:BLOCK] = header + bytes(BLOCK - new_pe - size)
    struct.pack_into("<I", data, 0x3C, new_pe)
    pe, headers_at, table = new_pe, new_pe + 24 + 60, new_pe + 24 + optional
    struct.pack_into("<I", data, headers_at, BLOCK)
    for i, (length, pointer) in enumerate(raw):
        if pointer:
            struct.pack_into("<I", data, table + 40 * i + 20, pointer - BLOCK)
    del data[BLOCK:2 * BLOCK]
    # The linker sets the checksum; it is set again for the file as it is now.
    checksum_at = pe + 24 + 64
    struct.pack_into("<I", data, checksum_at, 0)
    struct.pack_into("<I", data, checksum_at, pe_checksum(data))
    open(path, "wb").write(data)


main()
