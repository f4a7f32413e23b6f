#!/usr/bin/env python3
"""The include-graph check on small made-up builds: each case is a set of
objects, each with its source and the files its dependency file lists, written
the way gcc writes them into a build folder of its own beside a source tree of
empty files; the check must find exactly the faults the case names.

usage: include-graph-test.py
"""
import io
import os
import runpy
import tempfile
import types
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
graph = types.SimpleNamespace(**runpy.run_path(os.path.join(HERE, "include-graph.py")))

# (name, {object: (source, [dependencies])}, [text of each fault expected]).
# Paths are relative to the source tree; "@" marks one written relative to the
# Makefile's folder, as a generated or relative command line would give it.
CASES = [
    ("clean layers", {
        "setup/CMakeFiles/talvorn.dir/startup/entry.cpp.obj": ("setup/startup/entry.cpp", [
            "setup/startup/entry.h", "setup/wizard/frame.h", "setup/install/worker.h",
            "setup/image/image.h", "setup/base/text.h", "format/script.h", "/usr/include/windows.h"]),
        "setup/CMakeFiles/talvorn.dir/install/worker.cpp.obj": ("setup/install/worker.cpp", [
            "setup/install/worker.h", "setup/uninstall/journal.h", "setup/script/script.h",
            "setup/base/../base/text.h"]),
        "builder/CMakeFiles/b.dir/main.cpp.o": ("builder/main.cpp", [
            "builder/preview/preview.h", "builder/image/image_writer.h", "builder/base/file_io.h",
            "format/image.h"]),
        "tests/host/CMakeFiles/t.dir/x_test.cpp.o": ("tests/host/x_test.cpp", [
            "setup/startup/entry.h", "builder/main.cpp"]),
    }, []),
    ("an include into a higher folder", {
        "setup/CMakeFiles/talvorn.dir/base/text.cpp.obj": ("setup/base/text.cpp", [
            "setup/base/text.h", "setup/wizard/languages.h"]),
    }, ["setup/base/text reaches setup/wizard/languages: a higher folder"]),
    ("the two programs", {
        "builder/CMakeFiles/b.dir/preview/preview.cpp.o": ("builder/preview/preview.cpp", [
            "setup/wizard/ids.h"]),
        "setup/CMakeFiles/talvorn.dir/image/image.cpp.obj": ("setup/image/image.cpp", [
            "builder/base/file_io.h"]),
        "builder/CMakeFiles/b.dir/base/crc.cpp.o": ("format/crc.cpp", ["format/crc.h"]),
    }, ["builder/preview/preview reaches setup/wizard/ids: the other program",
        "setup/image/image reaches builder/base/file_io: the other program"]),
    ("format includes nothing of the programs", {
        "x/CMakeFiles/f.dir/image.cpp.o": ("format/image.cpp", ["setup/base/text.h"]),
    }, ["format/image reaches setup/base/text: a higher folder"]),
    ("a circle across folders of one layer", {
        "setup/CMakeFiles/talvorn.dir/script/script_loader.cpp.obj": ("setup/script/script_loader.cpp", [
            "setup/image/image.h"]),
        "setup/CMakeFiles/talvorn.dir/image/image.cpp.obj": ("setup/image/image.cpp", [
            "setup/script/script_loader.h"]),
    }, ["a circle across folders: setup/image/image <-> setup/script/script_loader"]),
    ("uninstall lies below install", {
        "setup/CMakeFiles/talvorn.dir/uninstall/journal.cpp.obj": ("setup/uninstall/journal.cpp", [
            "setup/install/worker.h"]),
    }, ["setup/uninstall/journal reaches setup/install/worker: a higher folder"]),
    ("a circle inside one folder, and a unit that reaches only itself", {
        "setup/CMakeFiles/talvorn.dir/install/worker.cpp.obj": ("setup/install/worker.cpp", [
            "setup/install/worker.h", "setup/install/extract.h"]),
        "setup/CMakeFiles/talvorn.dir/install/extract.cpp.obj": ("setup/install/extract.cpp", [
            "setup/install/worker.h"]),
    }, []),
    ("a folder the layers do not name", {
        "setup/CMakeFiles/talvorn.dir/misc/a.cpp.obj": ("setup/misc/a.cpp", ["setup/base/text.h"]),
        "builder/CMakeFiles/b.dir/toml_text.cpp.o": ("builder/toml_text.cpp", ["format/script.h"]),
    }, ["builder/toml_text: a folder that has no place", "setup/misc: a folder that has no place"]),
    ("an old object of a moved source is passed over, as a header that is gone", {
        "setup/CMakeFiles/talvorn.dir/base/gone.cpp.obj": ("-setup/base/gone.cpp", ["setup/wizard/frame.h"]),
        "setup/CMakeFiles/talvorn.dir/base/text.cpp.obj": ("setup/base/text.cpp", ["-setup/wizard/old.h"]),
    }, []),
    ("paths relative to the Makefile's folder, in the Windows build", {
        "win/setup/CMakeFiles/talvorn.dir/base/text.cpp.obj": ("@setup/base/text.cpp", [
            "@setup/startup/crt.h"]),
    }, ["setup/base/text reaches setup/startup/crt: a higher folder"]),
    ("nothing built", {}, ["no dependency files"]),
]


def write_case(top, objects):
    """The source tree and the build folder of a case; returns their paths."""
    src, build = os.path.join(top, "src"), os.path.join(top, "build")
    os.makedirs(build)

    def place(path, makefile_dir):
        gone = path.startswith("-")
        relative = path.startswith("@")
        path = path.lstrip("-@")
        if path.startswith("/"):
            return path
        full = os.path.join(src, path)
        if not gone:
            os.makedirs(os.path.dirname(full), exist_ok=True)
            open(full, "a").close()
        return os.path.relpath(full, makefile_dir) if relative else full

    for obj, (source, deps) in objects.items():
        makefile_dir = os.path.join(build, obj[:obj.index("CMakeFiles")])
        depfile = os.path.join(build, obj + ".d")
        os.makedirs(os.path.dirname(depfile), exist_ok=True)
        files = [place(p, makefile_dir) for p in [source] + deps]
        with open(depfile, "w") as f:
            f.write(obj + ": \\\n " + " \\\n ".join(files) + "\n")
            # gcc's -MP adds an empty rule for each header; they are no object.
            for header in files[1:]:
                f.write("\n" + header + ":\n")
    return src, build


class IncludeGraph(unittest.TestCase):
    def test_cases(self):
        for name, objects, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as top:
                src, build = write_case(top, objects)
                out = io.StringIO()
                faults = graph.check(src, [build], out)
                lines = [l for l in out.getvalue().splitlines() if l.startswith("include-graph: ")]
                found = [l for l in lines if "every include points down" not in l]
                self.assertEqual(faults, len(expected), out.getvalue())
                self.assertEqual(len(found), len(expected), out.getvalue())
                for text, line in zip(sorted(expected), sorted(found)):
                    self.assertIn(text, line, out.getvalue())
                if not expected:
                    self.assertIn("every include points down", out.getvalue())

    def test_the_graph_of_folders_is_printed(self):
        with tempfile.TemporaryDirectory() as top:
            src, build = write_case(top, CASES[0][1])
            out = io.StringIO()
            graph.check(src, [build], out)
            text = out.getvalue()
            self.assertIn("  setup/startup -> format (1), setup/base (1), setup/image (1), "
                          "setup/install (1), setup/wizard (1)\n", text)
            self.assertIn("  setup/install -> setup/base (1), setup/script (1), setup/uninstall (1)\n", text)
            self.assertIn("  builder/main -> builder/base (1), builder/image (1), builder/preview (1), "
                          "format (1)\n", text)
            self.assertNotIn("tests/", text)

    def test_a_path_with_a_space(self):
        files, deps = graph.parse_depfile("a.o: \\\n /x/my\\ file.cpp /y/b.h \\\n /y/c.h\n\n/y/b.h:\n")
        self.assertEqual((files, deps), ("/x/my file.cpp", ["/y/b.h", "/y/c.h"]))


if __name__ == "__main__":
    unittest.main()
