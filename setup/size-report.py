#!/usr/bin/env python3
"""Prints where the setup program's bytes go, and fails when it is too large.

    size-report.py PROGRAM LIMIT GOAL OBJECT...

One line with the file's size, the limit and the goal and the margin to each;
then the size of each section in the file, of each object's code and constant
data as compiled (before the link drops what nothing calls and inlines across
objects, so the shares add up to more than the program's code), and of each
resource.  Exits 1 when the file is larger than GOAL (or LIMIT, the image
format's, should that be the smaller).
"""
import os
import struct
import sys

from pe_file import resources, sections

RESOURCE_TYPES = {3: "icon", 5: "dialog", 6: "string table", 10: "data", 14: "icon group",
                  16: "version", 24: "manifest"}


def object_size(path):
    """Bytes of code and constant data in a COFF object (its text and rdata sections)."""
    with open(path, "rb") as f:
        data = f.read()
    count = struct.unpack_from("<H", data, 2)[0]
    optional = struct.unpack_from("<H", data, 16)[0]
    total = 0
    for i in range(count):
        at = 20 + optional + 40 * i
        name = data[at:at + 8].rstrip(b"\0")
        if name.startswith(b"/"):  # a long name: an offset into the string table
            table = struct.unpack_from("<I", data, 8)[0] + 18 * struct.unpack_from("<I", data, 12)[0]
            start = table + int(name[1:])
            name = data[start:data.index(b"\0", start)]
        if name.startswith((b".text", b".rdata")):
            total += struct.unpack_from("<I", data, at + 16)[0]
    return total


def main():
    program, limit, goal, objects = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4:]
    with open(program, "rb") as f:
        data = f.read()
    size = len(data)
    print(f"-- talvorn.exe: {size} bytes; limit {limit} (margin {limit - size}), "
          f"goal {goal} (margin {goal - size})")
    print("--   sections: " + ", ".join(f"{n} {r}" for n, r, *_ in sections(data)))
    shares = sorted(((object_size(o), os.path.basename(o).rsplit(".", 1)[0])
                     for o in objects if o.endswith(".obj")), reverse=True)
    print("--   objects (compiled): " + ", ".join(f"{name} {bytes_}" for bytes_, name in shares))
    print("--   resources: " + ", ".join(f"{RESOURCE_TYPES.get(kind, kind)} {number} {bytes_}"
                                         for kind, number, _, bytes_ in resources(data)))
    if size > min(limit, goal):
        print(f"talvorn.exe is {size} bytes: at most {min(limit, goal)} are allowed", file=sys.stderr)
        sys.exit(1)


main()
