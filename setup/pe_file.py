"""The parts of a linked PE program that the build's post-link step and size
report read: its section table and its resources."""
import struct


def sections(data):
    """(name, raw size, virtual address, file offset, virtual size) of each section."""
    pe = struct.unpack_from("<I", data, 60)[0]
    count = struct.unpack_from("<H", data, pe + 6)[0]
    optional = struct.unpack_from("<H", data, pe + 20)[0]
    at, found = pe + 24 + optional, []
    for _ in range(count):
        name = data[at:at + 8].rstrip(b"\0").decode()
        virtual_size, address, raw_size, offset = struct.unpack_from("<IIII", data, at + 8)
        found.append((name, raw_size, address, offset, virtual_size))
        at += 40
    return found


def file_offset(data, address):
    """Where the byte at `address` (relative to the image base) lies in the file,
    or None when no section holds it there."""
    for _, raw_size, start, offset, _ in sections(data):
        if start <= address < start + raw_size:
            return offset + address - start
    return None


def resources(data):
    """(type, number, data address, size) of each resource in every language, found
    by the resource directory entry of the optional header."""
    pe = struct.unpack_from("<I", data, 60)[0]
    root = file_offset(data, struct.unpack_from("<I", data, pe + 24 + 96 + 16)[0])
    if root is None:
        return []

    def entries(at):
        named, numbered = struct.unpack_from("<HH", data, root + at + 12)
        for i in range(named + numbered):
            ident, value = struct.unpack_from("<II", data, root + at + 16 + 8 * i)
            yield ident, value & 0x7FFFFFFF

    found = []
    for kind, types in entries(0):
        for number, names in entries(types):
            for _, leaf in entries(names):
                address, size = struct.unpack_from("<II", data, root + leaf)
                found.append((kind, number, address, size))
    return found
