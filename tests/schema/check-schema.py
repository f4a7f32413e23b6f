#!/usr/bin/env python3
"""Checks docs/manifest.schema.json, the JSON Schema that editors use for manifests.

Usage: check-schema.py SOURCE_DIR

The schema must be a valid draft-07 schema with no key written twice. It must
take every example manifest (examples/*.toml), the TOML blocks of
docs/manifest.md taken together as one manifest (some rules reach across
sections), leaving language packs out, the smallest entry of each section
(SMALLEST) and the manifests of ACCEPTED. It must refuse each smallest entry
with a key more or a key less, or with a value of VALUES it does not take, and
each manifest of REFUSED, with an error at the place named there. Exits with 1
and names each case that went wrong.
"""

import json
import re
import sys
import tomllib
from pathlib import Path

import jsonschema

# The smallest entry of each section: the builder takes it, and refuses it
# with an unknown key added, with any one of its keys left out, with a comma in
# one of the fields of its line, an empty text where one is needed, and a NUL
# in any text (the fields' texts and those named last).
SMALLEST = [
    # header, entry, fields of the line, texts that must not be empty, other texts
    ("[product]", 'key = "K"\nname = "N"', "version publisher url help-url icon",
     "key name version publisher url help-url icon", "key name launch readme install-path"),
    ("[[variable]]", 'name = "%V%"', "", "name", "name value"),
    ("[licence]", 'text = "L"', "", "", "text"),
    ("[readme]", 'file = "readme.txt"', "", "", ""),
    ("[readme]", 'text = "R"', "", "", "text"),
    ("[languages]", 'list = [9]', "", "", ""),
    ("[[text]]", 'language = 9\ntarget = "welcome"\nindex = "title"\ntext = "T"', "", "", "text"),
    ("[colours]", 'top = "#000000"\nbottom = "#FFFFFF"', "", "", ""),
    ("[[shortcut]]", 'path = "a.lnk"\ntarget = "a.exe"', "path target arguments folder icon", "path target", ""),
    ("[[shortcut]]", 'line = "a.lnk,a.exe"', "", "", "line"),
    ("[[registry]]", 'root = "HKCU"\nkey = "K"', "key name data", "key", ""),
    ("[[ini]]", 'file = "a.ini"\nsection = "S"', "file section key value", "file section", ""),
    ("[[file-type]]", 'extension = ".a"\ntype = "A.Document"',
     "extension type content-type description info-tip command icon", "extension type", ""),
    ("[[program]]", 'program = "a.exe"', "program arguments folder", "program", ""),
    ("[[program]]", 'open = "a.txt"', "open folder", "open", ""),
    ("[[library-call]]", 'library = "a.dll"\nfunction = "F"', "library function arg1 arg2", "library function", ""),
    ("[[record]]", 'kind = 16', "", "", ""),
    ("[[files]]", 'destination = "D"\nsource = "f"', "", "destination", "destination"),
    ("[[files]]", 'destination = "D"\nlist = ["a"]', "", "destination", "destination"),
    ("[signing]", 'command = "sign %1"', "", "command", "command"),
]

# Values that several keys take, each in the smallest entry of its section:
# (kind, values taken, values refused, the keys), values written as in TOML.
VALUES = [
    ("a colour", ['"#00ff00"', "0", "0xFFFFFFFF"], ['"#12345"', '"red"', "-1", "0x100000000"],
     [("[colours]", "top"), ("[colours]", "bottom"), ("[colours]", "banner")]),
    ("a 32-bit number", ["-2147483648", "4294967295"], ["-2147483649", "4294967296"],
     [("[[shortcut]]", "icon-index"), ("[[shortcut]]", "show"), ("[[shortcut]]", "hotkey"),
      ("[[file-type]]", "icon-index"), ("[[registry]]", "data")]),
    ("a flag", ["true", "false", "-2147483648", "4294967295"], ['"yes"', "-2147483649", "4294967296"],
     [("[[program]]", "wait"), ("[[program]]", "remove"), ("[[library-call]]", "remove")]),
    ("a moment", ['"before"', '"uninstall"', '"license"', '"finish"', "-1", "12"],
     ['"uninstalling"', '"after"', "-2", "13"], [("[[program]]", "when"), ("[[library-call]]", "when")]),
]

# Manifests the builder takes, written to reach the corners of the schema.
ACCEPTED = [
    ("no defaults", 'defaults = false\n'),
    ("languages by name, packs beside the manifest",
     '[languages]\nlist = ["German", "deutsch", 9]\npacks = ["packs/extra.toml"]\ncodepages = { 07 = 1252, 25 = 1251 }\n'),
    ("pages by number, those without a dialog too", 'pages = [0, 4, 5, 7, 11, "startmenu"]\n'),
    ("licence and readme pages with their texts",
     'pages = [2, "readme"]\n[licence]\ntext = "L"\n[readme]\nfile = "readme.txt"\n'),
    ("texts of every target kind",
     '[[text]]\nlanguage = 97\ntarget = 96\nindex = 1\ntext = "x"\n'
     '[[text]]\nlanguage = 1\ntarget = "buttons"\nindex = "licence-next"\ntext = "x"\n'
     '[[text]]\nlanguage = 9\ntarget = 12\nindex = "title"\ntext = "x"\n'
     '[[text]]\nlanguage = 9\ntarget = "background"\nindex = "caption"\ntext = "x"\n'
     '[[text]]\nlanguage = 9\ntarget = "uninstalling"\nindex = 255\ntext = "x"\n'),
    ("whole lines with commas and a code page",
     '[[registry]]\nline = "2,Software\\\\X,,1,a,b"\ncodepage = 1251\n'
     '[[program]]\nline = "x.exe,,,99"\n'),
    ("registry data of each kind",
     '[[registry]]\nroot = 6\nkey = "K"\ntype = "binary"\ndata = "0aFF"\n'
     '[[registry]]\nroot = "HKCU"\nkey = "/K"\ntype = 7\ndata = ["a", "b"]\n'
     '[[registry]]\nroot = "HKCU"\nkey = "K"\ntype = 3\ndata = -1\n'
     '[[registry]]\nroot = "HKCU"\nkey = "K"\ntype = 11\ndata = 4294967295\n'
     '[[registry]]\nroot = "HKCU"\nkey = "K"\ndata = "not hexadecimal"\n'),
    ("a document opened before the wizard, flags as numbers",
     '[[program]]\nopen = "readme.txt"\nwhen = -1\nwait = 2\nremove = false\n'
     '[[library-call]]\nlibrary = "a.dll"\nfunction = "F"\nwhen = "before"\nremove = 0\n'),
    ("option byte whole", '[product]\nkey = "K"\nname = "N"\noptions = 0xFF\n'),
    ("the values of the product's entry",
     '[product]\nkey = "K"\nname = "N"\nversion = "2.1.0"\npublisher = "P"\nurl = "https://x/"\n'
     'help-url = "https://x/help"\nicon = "%INSTALLPATH%\\\\a <1 b>.exe"\n'),
    ("install path written whole", '[product]\nkey = "K"\nname = "N"\ninstall-path = "HKLM,Software\\\\X,Path"\n'),
    ("both upgrade options", '[product]\nkey = "K"\nname = "N"\nversion = "2.0"\n'
                             '[upgrade]\nallow-downgrade = true\nremove-old-files = false\n'),
    ("an empty upgrade section", '[product]\nkey = "K"\nname = "N"\n[upgrade]\n'),
    ("install path without a value", '[product]\nkey = "K"\nname = "N"\ninstall-path = { root = "HKPD", key = "S" }\n'),
    ("raw records", '[[record]]\nkind = 0xFFFFFFFE\nplace = "first"\nbytes = [0, 255]\n'
                    '[[record]]\nkind = 0\nhex = " 0 1\\tff "\n'),
    ("files by number modes", '[[files]]\ndestination = "D"\nlist = ["a"]\noverwrite = 4\ncompare = 7\ncodepage = 1250\n'),
]

# Manifests the builder refuses: (what, manifest, where the schema must find
# the fault, as the path of keys and list positions down to it).
REFUSED = [
    ("unknown key at the top", 'cpdepage = 1252\n', ()),
    ("defaults not a boolean", 'defaults = "no"\n', ("defaults",)),
    ("code page 0", 'codepage = 0\n', ("codepage",)),
    ("code page over 16 bits", 'codepage = 65536\n', ("codepage",)),
    ("wrong page name", 'pages = ["welcom"]\n', ("pages", 0)),
    ("page number -1", 'pages = [-1]\n', ("pages", 0)),
    ("the uninstaller's page switched", 'pages = ["uninstalling"]\n', ("pages", 0)),
    ("page number 12", 'pages = [12]\n', ("pages", 0)),
    ("licence page without a licence", 'pages = ["welcome", "license"]\n[readme]\ntext = "R"\n', ()),
    ("readme page without a readme", 'pages = [3]\n', ()),
    ("options mixed with a named bit", '[product]\nkey = "K"\nname = "N"\noptions = 1\ncompact = false\n',
     ("product",)),
    ("options over a byte", '[product]\nkey = "K"\nname = "N"\noptions = 256\n', ("product", "options")),
    ("options below 0", '[product]\nkey = "K"\nname = "N"\noptions = -1\n', ("product", "options")),
    ("a folder token in the icon", '[product]\nkey = "K"\nname = "N"\nicon = "<ProgramFiles>\\\\a.exe"\n',
     ("product", "icon")),
    ("install-path root that does not exist",
     '[product]\nkey = "K"\nname = "N"\ninstall-path = { root = "HKXX", key = "K" }\n', ("product", "install-path")),
    ("install-path without key", '[product]\nkey = "K"\nname = "N"\ninstall-path = { root = "HKLM" }\n',
     ("product", "install-path")),
    ("install-path with an empty key", '[product]\nkey = "K"\nname = "N"\ninstall-path = { root = "HKLM", key = "" }\n',
     ("product", "install-path")),
    ("install-path with a comma in its key",
     '[product]\nkey = "K"\nname = "N"\ninstall-path = { root = "HKLM", key = "a,b" }\n', ("product", "install-path")),
    ("install-path with a comma in its value",
     '[product]\nkey = "K"\nname = "N"\ninstall-path = { root = "HKLM", key = "K", value = "a,b" }\n',
     ("product", "install-path")),
    ("install-path with an unknown key",
     '[product]\nkey = "K"\nname = "N"\ninstall-path = { root = "HKLM", key = "K", vaule = "V" }\n',
     ("product", "install-path")),
    ("variable name without percent signs", '[[variable]]\nname = "INSTALLPATH"\n', ("variable", 0, "name")),
    ("variable name of percent signs only", '[[variable]]\nname = "%%"\n', ("variable", 0, "name")),
    ("the setup program's own variable", '[[variable]]\nname = "%INSTALLEDVERSION%"\n', ("variable", 0, "name")),
    ("unknown upgrade option", '[product]\nkey = "K"\nname = "N"\n[upgrade]\nallow-downgrades = true\n', ("upgrade",)),
    ("upgrade option not a boolean", '[product]\nkey = "K"\nname = "N"\n[upgrade]\nremove-old-files = "yes"\n',
     ("upgrade", "remove-old-files")),
    ("upgrade as a value", 'upgrade = true\n[product]\nkey = "K"\nname = "N"\n', ("upgrade",)),
    ("upgrade options without a product", '[upgrade]\nallow-downgrade = true\n', ()),
    ("licence both file and text", '[licence]\nfile = "l.txt"\ntext = "x"\n', ("licence",)),
    ("language list empty", '[languages]\nlist = []\n', ("languages", "list")),
    ("language number 0", '[languages]\nlist = [0]\n', ("languages", "list", 0)),
    ("language number 98", '[languages]\nlist = [9, 98]\n', ("languages", "list", 1)),
    ("language name empty", '[languages]\nlist = [""]\n', ("languages", "list", 0)),
    ("code page of language 0", '[languages]\nlist = [9]\ncodepages = { 0 = 1252 }\n', ("languages", "codepages")),
    ("code page of a language as a text", '[languages]\nlist = [9]\ncodepages = { 25 = "1251" }\n',
     ("languages", "codepages", "25")),
    ("language pack not a text", '[languages]\nlist = [9]\npacks = [1]\n', ("languages", "packs", 0)),
    ("language pack without a name", '[languages]\nlist = [9]\npacks = [""]\n', ("languages", "packs", 0)),
    ("text language 0", '[[text]]\nlanguage = 0\ntarget = 1\nindex = 0\ntext = "x"\n', ("text", 0, "language")),
    ("text language 98", '[[text]]\nlanguage = 98\ntarget = 1\nindex = 0\ntext = "x"\n', ("text", 0, "language")),
    ("text target 13", '[[text]]\nlanguage = 9\ntarget = 13\nindex = 0\ntext = "x"\n', ("text", 0, "target")),
    ("text target -1", '[[text]]\nlanguage = 9\ntarget = -1\nindex = 0\ntext = "x"\n', ("text", 0, "target")),
    ("text target unknown", '[[text]]\nlanguage = 9\ntarget = "button"\nindex = 0\ntext = "x"\n',
     ("text", 0, "target")),
    ("button role on a page", '[[text]]\nlanguage = 9\ntarget = "welcome"\nindex = "next"\ntext = "x"\n',
     ("text", 0, "index")),
    ("message role on page 0", '[[text]]\nlanguage = 9\ntarget = 0\nindex = "cancel-question"\ntext = "x"\n',
     ("text", 0, "index")),
    ("page role on the buttons", '[[text]]\nlanguage = 9\ntarget = 128\nindex = "title"\ntext = "x"\n',
     ("text", 0, "index")),
    ("page role on the messages", '[[text]]\nlanguage = 9\ntarget = "messages"\nindex = "title"\ntext = "x"\n',
     ("text", 0, "index")),
    ("page role on the background", '[[text]]\nlanguage = 9\ntarget = 112\nindex = "title"\ntext = "x"\n',
     ("text", 0, "index")),
    ("text index over a byte", '[[text]]\nlanguage = 9\ntarget = 1\nindex = 256\ntext = "x"\n',
     ("text", 0, "index")),
    ("text index below 0", '[[text]]\nlanguage = 9\ntarget = 1\nindex = -1\ntext = "x"\n', ("text", 0, "index")),
    ("number field as a text", '[[shortcut]]\npath = "a.lnk"\ntarget = "a.exe"\nhotkey = "0x741"\n',
     ("shortcut", 0)),
    ("icon index as a text", '[[shortcut]]\npath = "a.lnk"\ntarget = "a.exe"\nicon-index = "1"\n', ("shortcut", 0)),
    ("line beside named fields", '[[shortcut]]\nline = "a.lnk,b"\npath = "a.lnk"\n', ("shortcut", 0)),
    ("a code page alone", '[[ini]]\ncodepage = 1252\n', ("ini", 0)),
    ("registry root that does not exist", '[[registry]]\nroot = "HKEY_LOCAL"\nkey = "K"\n', ("registry", 0)),
    ("registry root number 7", '[[registry]]\nroot = 7\nkey = "K"\n', ("registry", 0)),
    ("registry root number -1", '[[registry]]\nroot = -1\nkey = "K"\n', ("registry", 0)),
    ("empty registry key path", '[[registry]]\nroot = "HKCU"\nkey = "\\\\"\n', ("registry", 0)),
    ("unknown value type", '[[registry]]\nroot = 1\nkey = "K"\ntype = "qword"\n', ("registry", 0)),
    ("value type -1", '[[registry]]\nroot = 1\nkey = "K"\ntype = -1\n', ("registry", 0)),
    ("value type over 32 bits", '[[registry]]\nroot = 1\nkey = "K"\ntype = 0x100000000\n', ("registry", 0)),
    ("list of texts for a text value", '[[registry]]\nroot = 1\nkey = "K"\ntype = "sz"\ndata = ["a"]\n',
     ("registry", 0)),
    ("list of texts without a type", '[[registry]]\nroot = 1\nkey = "K"\ndata = ["a"]\n', ("registry", 0)),
    ("multi-sz item holding |", '[[registry]]\nroot = 1\nkey = "K"\ntype = "multi-sz"\ndata = ["a|b"]\n',
     ("registry", 0)),
    ("binary data not hexadecimal pairs", '[[registry]]\nroot = 1\nkey = "K"\ntype = "binary"\ndata = "0g"\n',
     ("registry", 0)),
    ("binary data of an odd length", '[[registry]]\nroot = 1\nkey = "K"\ntype = 3\ndata = "0ff"\n', ("registry", 0)),
    ("both program and open", '[[program]]\nprogram = "a.exe"\nopen = "b.txt"\n', ("program", 0)),
    ("a document with arguments", '[[program]]\nopen = "b.txt"\narguments = "-x"\n', ("program", 0)),
    ("the end record's kind", '[[record]]\nkind = 0xFFFFFFFF\n', ("record", 0, "kind")),
    ("record kind -1", '[[record]]\nkind = -1\n', ("record", 0, "kind")),
    ("record data twice", '[[record]]\nkind = 16\nhex = "01"\nbytes = [1]\n', ("record", 0)),
    ("record data as texts and bytes", '[[record]]\nkind = 16\ntexts = ["a"]\nbytes = [1]\n', ("record", 0)),
    ("odd number of hex digits", '[[record]]\nkind = 16\nhex = "0 12"\n', ("record", 0, "hex")),
    ("no hex digit", '[[record]]\nkind = 16\nhex = "0x12"\n', ("record", 0, "hex")),
    ("NUL in a record's text", '[[record]]\nkind = 16\ntexts = ["a\\u0000"]\n', ("record", 0, "texts", 0)),
    ("byte over 255", '[[record]]\nkind = 16\nbytes = [256]\n', ("record", 0, "bytes", 0)),
    ("byte below 0", '[[record]]\nkind = 16\nbytes = [-1]\n', ("record", 0, "bytes", 0)),
    ("unknown place", '[[record]]\nkind = 16\nplace = "middle"\n', ("record", 0, "place")),
    ("both source and list", '[[files]]\ndestination = "D"\nsource = "f"\nlist = ["a"]\n', ("files", 0)),
    ("empty destination", '[[files]]\ndestination = ""\nsource = "f"\n', ("files", 0, "destination")),
    ("empty list", '[[files]]\ndestination = "D"\nlist = []\n', ("files", 0, "list")),
    ("overwrite mode out of range", '[[files]]\ndestination = "D"\nsource = "f"\noverwrite = 5\n',
     ("files", 0, "overwrite")),
    ("overwrite mode below 0", '[[files]]\ndestination = "D"\nsource = "f"\noverwrite = -1\n',
     ("files", 0, "overwrite")),
    ("unknown overwrite mode", '[[files]]\ndestination = "D"\nsource = "f"\noverwrite = "sometimes"\n',
     ("files", 0, "overwrite")),
    ("unknown compare mode", '[[files]]\ndestination = "D"\nsource = "f"\ncompare = "size"\n',
     ("files", 0, "compare")),
    ("compare mode below 0", '[[files]]\ndestination = "D"\nsource = "f"\ncompare = -1\n',
     ("files", 0, "compare")),
    ("compare mode over 32 bits", '[[files]]\ndestination = "D"\nsource = "f"\ncompare = 0x100000000\n',
     ("files", 0, "compare")),
    ("an extension without its dot", '[[file-type]]\nextension = "rtf"\ntype = "T"\n', ("file-type", 0)),
    ("a sign command without %1", '[signing]\ncommand = "sign"\n', ("signing", "command")),
    ("files as one table", '[files]\ndestination = "D"\nsource = "f"\n', ("files",)),
]


def section(header, keys):
    """A manifest of one section from its {key: TOML line}, and the path of its entry."""
    name = header.strip("[]")
    return "\n".join([header] + list(keys.values())) + "\n", (name, 0) if header.startswith("[[") else (name,)


def smallest_cases():
    """(accepted, refused) cases made from SMALLEST."""
    accepted, refused = [], []
    for header, body, fields, needed, texts in SMALLEST:
        keys = {line.split(" = ")[0]: line for line in body.splitlines()}
        text, path = section(header, keys)
        accepted.append((f"smallest {header} ({body.splitlines()[0]}...)", text))

        def refuse(what, change):
            refused.append((f"{header} {what}", section(header, {**keys, **change})[0], path))

        refuse("with an unknown key", {"bogus": "bogus = 1"})
        for key in keys:
            refused.append((f"{header} without {key}", section(header, {k: v for k, v in keys.items() if k != key})[0],
                            path))
        for key in fields.split():
            refuse(f"with a comma in {key}", {key: f'{key} = "a,b"'})
        for key in needed.split():
            refuse(f"with an empty {key}", {key: f'{key} = ""'})
        for key in fields.split() + texts.split():
            refuse(f"with a NUL in {key}", {key: f'{key} = "a\\u0000b"'})
    for kind, good, bad, places in VALUES:
        for header, key in places:
            body = next(body for h, body, *_ in SMALLEST if h == header)
            keys = {line.split(" = ")[0]: line for line in body.splitlines()}
            for value in good:
                accepted.append((f"{header} {key} = {value}", section(header, {**keys, key: f"{key} = {value}"})[0]))
            for value in bad:
                text, path = section(header, {**keys, key: f"{key} = {value}"})
                refused.append((f"{header} {key} = {value}, not {kind}", text, path))
    return accepted, refused


def toml_blocks(markdown):
    """(line, text) of each ```toml block of a Markdown text."""
    return [(markdown.count("\n", 0, m.start()) + 2, m.group(1))
            for m in re.finditer(r"^```toml\n(.*?)^```", markdown, re.M | re.S)]


def merge(into, chunk, origin, line, path=()):
    """Adds the parsed TOML `chunk` to `into`: tables are merged, arrays of
    tables appended. `origin` maps each path added to the `line` it came from."""
    for key, value in chunk.items():
        at = path + (key,)
        if isinstance(value, dict) and isinstance(into.get(key), dict):
            merge(into[key], value, origin, line, at)
        elif isinstance(value, list) and isinstance(into.get(key), list) and all(isinstance(v, dict) for v in value):
            origin.update({at + (len(into[key]) + i,): line for i in range(len(value))})
            into[key].extend(value)
        else:
            into[key] = value
            origin[at] = line


def no_key_twice(pairs):
    keys = [k for k, _ in pairs]
    twice = sorted({k for k in keys if keys.count(k) > 1})
    if twice:
        raise ValueError(f"keys written twice in one object: {', '.join(twice)}")
    return dict(pairs)


def where(path):
    return "".join(f"[{p}]" if isinstance(p, int) else f".{p}" for p in path) or "the top"


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: check-schema.py SOURCE_DIR")
    root = Path(sys.argv[1])
    failures = []
    checked = passed = 0

    schema_file = root / "docs" / "manifest.schema.json"
    try:
        schema = json.loads(schema_file.read_text(encoding="utf-8"), object_pairs_hook=no_key_twice)
        jsonschema.Draft7Validator.check_schema(schema)
    except ValueError as e:
        sys.exit(f"FAIL: {schema_file}: {e}")
    except jsonschema.SchemaError as e:
        sys.exit(f"FAIL: {schema_file} is no valid draft-07 schema: {e.message} at {where(e.absolute_path)}")
    validator = jsonschema.Draft7Validator(schema)

    def found(ok, problem):
        nonlocal checked, passed
        checked += 1
        passed += ok
        if not ok:
            failures.append(problem)

    def errors_of(manifest):
        return list(validator.iter_errors(manifest))

    def accept(name, manifest, origin=None):
        errors = errors_of(manifest)
        for e in errors:
            path = tuple(e.absolute_path)
            lines = [origin[path[:n]] for n in range(len(path), 0, -1) if path[:n] in origin] if origin else []
            failures.append(f"{name}{':' + str(lines[0]) if lines else ''}: refused: {e.message} at {where(path)}")
        return not errors

    def parse(name, text):
        try:
            return tomllib.loads(text)
        except tomllib.TOMLDecodeError as e:
            failures.append(f"{name}: not TOML: {e}")
            return None

    # Language packs (examples of them too) are TOML files of another kind.
    def language_pack(doc):
        return doc is not None and {"number", "names"} <= doc.keys()

    examples = 0
    for f in sorted((root / "examples").glob("*.toml")):
        name = str(f.relative_to(root))
        manifest = parse(name, f.read_text(encoding="utf-8"))
        if language_pack(manifest):
            continue
        examples += 1
        checked += 1
        passed += manifest is not None and accept(name, manifest)
    found(examples > 0, "no example manifest in examples/*.toml")

    # The blocks of the documentation show one section each; together they make
    # one manifest. Too few blocks means they were not recognised.
    blocks = toml_blocks((root / "docs" / "manifest.md").read_text(encoding="utf-8"))
    whole, origin, parsed, used = {}, {}, True, 0
    for line, text in blocks:
        chunk = parse(f"docs/manifest.md:{line}", text)
        parsed &= chunk is not None
        if chunk is not None and not language_pack(chunk):
            merge(whole, chunk, origin, line)
            used += 1
    found(used >= 10, f"only {used} manifest blocks found in docs/manifest.md")
    checked += 1
    passed += accept("docs/manifest.md", whole, origin) and parsed

    smallest_accepted, smallest_refused = smallest_cases()
    for name, text in smallest_accepted + ACCEPTED:
        checked += 1
        passed += accept(f"accepted case \"{name}\"", tomllib.loads(text))

    for name, text, path in smallest_refused + REFUSED:
        errors = errors_of(tomllib.loads(text))
        found(any(tuple(e.absolute_path)[:len(path)] == path for e in errors),
              f"refused case \"{name}\": " + ("the schema takes it" if not errors else
              f"refused, but not at {where(path)}: " +
              "; ".join(f"{e.message} at {where(e.absolute_path)}" for e in errors)))

    for f in failures:
        print("FAIL:", f)
    print(f"{passed} passed, {checked - passed} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
