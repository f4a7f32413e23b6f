#!/usr/bin/env python3
"""The include graph of the two programs' folders, read from the build itself.

usage: include-graph.py SOURCE_DIR BUILD_DIR...

Every object the compiler builds leaves a dependency file beside it under its
target's CMakeFiles folder (`<object>.o.d` or `<object>.obj.d`, gcc's -MD: the
object, its source, then every header the source reached, directly or through
other headers); CMake's compiler_depend.make only gathers these, and
depend.make covers the resource scripts alone.  Each BUILD_DIR is searched
whole, so the host build's folder covers the Windows build inside it (win/).

A unit is a source and its header (setup/install/worker.cpp and .h are one),
and a unit's folder is setup/<folder>, builder/<folder> or format; a file
directly in builder/ is a folder of its own (builder/main).  Units elsewhere
(tests, the harness, generated files, system headers) are not looked at.

Prints the graph of folders, one line per folder with the folders it reaches,
and fails on
  - a folder missing from LAYERS below,
  - a unit that reaches a unit of a higher layer, or of the other program,
  - a circle of units that passes through more than one folder (units of
    folders on one layer may reach each other, but not both ways).
Since a dependency file lists what a source reaches through headers as well,
a line names the unit whose source reached the other unit, not always the
file holding the #include.  A dependency file whose source is gone (an old
object of a moved file) is passed over.
"""
import os
import sys
from collections import defaultdict

# The layers, lowest first: a folder may include from its own layer and those
# below it.  Each program's folders sit above format, which both share; the two
# programs never include each other.
LAYERS = [
    # (program, folders on this layer)
    ("", ["format"]),
    ("setup", ["setup/base"]),
    ("setup", ["setup/script", "setup/image"]),
    ("setup", ["setup/uninstall"]),
    ("setup", ["setup/install"]),
    ("setup", ["setup/wizard"]),
    ("setup", ["setup/startup"]),
    ("builder", ["builder/base"]),
    ("builder", ["builder/inspect"]),
    ("builder", ["builder/image"]),
    ("builder", ["builder/manifest"]),
    ("builder", ["builder/preview"]),
    ("builder", ["builder/main"]),
]

CHECKED = ("setup/", "builder/", "format/")


def layer_of():
    table = {}
    for rank, (program, folders) in enumerate(LAYERS):
        for folder in folders:
            table[folder] = (program, rank)
    return table


def parse_depfile(text):
    """The object's source and the files it depends on: the first rule of a
    make fragment as gcc writes it (continued lines, escaped spaces)."""
    text = text.replace("\\\n", " ")
    for line in text.splitlines():
        if ":" not in line or line.lstrip().startswith("#"):
            continue
        target, _, rest = line.partition(": ")
        if not rest.strip():
            continue
        words = rest.replace("\\ ", "\0").split()
        files = [w.replace("\0", " ") for w in words]
        return files[0], files[1:]
    return None, []


def unit_of(root, path, base):
    """The unit ("setup/install/worker") and folder of a file, or None when the
    file lies outside the checked folders."""
    if not os.path.isabs(path):
        path = os.path.join(base, path)
    rel = os.path.relpath(os.path.realpath(path), root)
    if not rel.startswith(CHECKED) or not os.path.exists(os.path.join(root, rel)):
        return None
    parts = rel.split(os.sep)
    unit = os.path.splitext(rel)[0]
    if parts[0] == "format":
        folder = "format"
    elif len(parts) == 2:
        folder = unit
    else:
        folder = parts[0] + "/" + parts[1]
    return unit, folder


def read_graph(root, build_dirs):
    """unit -> set of units its sources reach, and unit -> folder."""
    reaches = defaultdict(set)
    folder = {}
    for build in build_dirs:
        for dirpath, _, names in os.walk(build):
            if os.sep + "CMakeFiles" not in dirpath + os.sep:
                continue
            for name in names:
                if not (name.endswith(".o.d") or name.endswith(".obj.d")):
                    continue
                # gcc writes the paths as the compiler was given them, from the
                # folder of the target's Makefile (the one above CMakeFiles).
                base = dirpath[:dirpath.index(os.sep + "CMakeFiles")]
                with open(os.path.join(dirpath, name), encoding="utf-8", errors="replace") as f:
                    source, deps = parse_depfile(f.read())
                if source is None:
                    continue
                src = unit_of(root, source, base)
                if src is None:
                    continue
                folder[src[0]] = src[1]
                for dep in deps:
                    d = unit_of(root, dep, base)
                    if d is not None and d[0] != src[0]:
                        folder[d[0]] = d[1]
                        reaches[src[0]].add(d[0])
    return reaches, folder


def circles(reaches):
    """The strongly connected groups of more than one unit (Tarjan's way,
    without recursion)."""
    index, low, on_stack, stack, groups = {}, {}, set(), [], []
    counter = 0
    nodes = sorted(set(reaches) | {d for ds in reaches.values() for d in ds})
    for start in nodes:
        if start in index:
            continue
        work = [(start, iter(sorted(reaches.get(start, ()))))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, it = work[-1]
            nxt = next(it, None)
            if nxt is not None:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter
                    counter += 1
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(sorted(reaches.get(nxt, ())))))
                elif nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                group = []
                while True:
                    u = stack.pop()
                    on_stack.discard(u)
                    group.append(u)
                    if u == node:
                        break
                if len(group) > 1:
                    groups.append(sorted(group))
    return groups


def check(root, build_dirs, out=sys.stdout):
    """Prints the graph and every fault; returns the number of faults."""
    root = os.path.realpath(root)
    reaches, folder = read_graph(root, build_dirs)
    if not folder:
        print("include-graph: no dependency files of setup/, builder/ or format/ found in "
              + " ".join(build_dirs), file=out)
        return 1
    layers = layer_of()
    faults = []

    folders = defaultdict(lambda: defaultdict(int))
    for unit in sorted(folder):
        folders[folder[unit]]
        for dep in reaches.get(unit, ()):
            if folder[dep] != folder[unit]:
                folders[folder[unit]][folder[dep]] += 1
    print("folders (each with the folders it reaches, and how many unit pairs):", file=out)
    for f in sorted(folders, key=lambda f: (layers.get(f, ("~", 99))[1], f)):
        targets = ", ".join(f"{t} ({n})" for t, n in sorted(folders[f].items()))
        print(f"  {f} -> {targets or '-'}", file=out)

    for f in sorted(folders):
        if f not in layers:
            faults.append(f"{f}: a folder that has no place in the layers of include-graph.py")
    for unit in sorted(reaches):
        for dep in sorted(reaches[unit]):
            a, b = layers.get(folder[unit]), layers.get(folder[dep])
            if a is None or b is None:
                continue
            if a[0] and b[0] and a[0] != b[0]:
                faults.append(f"{unit} reaches {dep}: the other program")
            elif b[1] > a[1]:
                faults.append(f"{unit} reaches {dep}: a higher folder")
    for group in circles(reaches):
        if len({folder[u] for u in group}) > 1:
            faults.append("a circle across folders: " + " <-> ".join(group))

    for fault in faults:
        print("include-graph: " + fault, file=out)
    if not faults:
        print(f"include-graph: {len(folder)} units in {len(folders)} folders, every include points down",
              file=out)
    return len(faults)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__.split("\n\n")[1])
    sys.exit(1 if check(sys.argv[1], sys.argv[2:]) else 0)
