#!/usr/bin/env python3
"""Checks the Windows Package Manager manifest that docs/deploying.md shows.

Usage: check-winget.py SOURCE_DIR [PAGE]

Each ```yaml block of the page (PAGE, docs/deploying.md by default), with its
placeholders filled in from SAMPLES, must be an installer manifest that winget's
published schema (winget/manifest.installer.1.6.0.json) takes, with no key the
schema does not name, and of the schema's manifest version. The exit codes it
maps must be those of the page's exit-code table, and the switches it passes
those of the page's table of the setup's switches, /D= only where winget puts
it last. Exits with 1 and names each fault.
"""

import json
import re
import sys
from pathlib import Path

import jsonschema
import yaml

# What a packager puts in place of each placeholder of the page.
SAMPLES = {
    "<Publisher.Product>": "Acme.Wordpad",
    "<the manifest's [product] key>": "AcmeWordpad",
    "<the manifest's [product] name>": "Acme Wordpad",
    "<the manifest's [product] publisher>": "Acme Software",
    "<the manifest's [product] version>": "2.1.0",
    "<the image's address>": "https://downloads.example/acme/wordpad-2.1.0.exe",
    "<the image's SHA-256>": "9F2C" * 16,
    "<the user image's address>": "https://downloads.example/acme/wordpad-2.1.0-user.exe",
    "<the user image's SHA-256>": "07e1" * 16,
}
# Tokens that winget itself replaces when it starts the installer.
WINGET_TOKENS = {"<INSTALLPATH>", "<LOGPATH>"}


def closed(schema):
    """The schema with every object that lists its properties refusing others,
    as winget refuses a manifest with a field it does not know."""
    if isinstance(schema, list):
        return [closed(s) for s in schema]
    if not isinstance(schema, dict):
        return schema
    out = {k: closed(v) for k, v in schema.items()}
    if "properties" in out and isinstance(out["properties"], dict):
        out.setdefault("additionalProperties", False)
    return out


def section(markdown, title):
    """The text of the section headed `## title`, up to the next heading of its level."""
    m = re.search(rf"^## {re.escape(title)}\n(.*?)(?=^## |\Z)", markdown, re.M | re.S)
    return m.group(1) if m else ""


def first_cells(text):
    """The first cell of each row of the Markdown tables in text, header and rule left out."""
    cells = [line.split("|")[1].strip() for line in text.splitlines() if line.startswith("|")]
    return [c for c in cells if c and not set(c) <= set("-:") and c not in ("Switch", "Code")]


def switch_name(word):
    """/D=path gives /D=, /S gives /S; in capitals, as the setup takes any case."""
    return (word.split("=")[0] + "=" if "=" in word else word).upper()


def where(path):
    return "".join(f"[{p}]" if isinstance(p, int) else f".{p}" for p in path) or "the top"


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: check-winget.py SOURCE_DIR [PAGE]")
    root = Path(sys.argv[1])
    page = Path(sys.argv[2]) if len(sys.argv) == 3 else root / "docs" / "deploying.md"
    here = Path(__file__).resolve().parent
    schema = json.loads((here / "winget" / "manifest.installer.1.6.0.json").read_text(encoding="utf-8"))
    jsonschema.Draft7Validator.check_schema(schema)
    validator = jsonschema.Draft7Validator(closed(schema))
    version = schema["properties"]["ManifestVersion"]["default"]

    markdown = page.read_text(encoding="utf-8")
    codes = {int(c) for c in first_cells(section(markdown, "Exit codes")) if c.isdigit()}
    switches = {switch_name(c.strip("`")) for c in first_cells(section(markdown, "The setup's switches"))}
    failures = []
    if not codes or not switches:
        failures.append(f"{page.name}: no exit-code table or no table of the setup's switches found")

    manifests = 0
    for m in re.finditer(r"^```yaml\n(.*?)^```", markdown, re.M | re.S):
        name = f"{page.name}:{markdown.count(chr(10), 0, m.start()) + 2}"
        text = m.group(1)
        for placeholder in sorted(set(re.findall(r"<[^<>\n]+>", text)) - WINGET_TOKENS):
            if placeholder in SAMPLES:
                text = text.replace(placeholder, SAMPLES[placeholder])
            else:
                failures.append(f"{name}: no sample value for the placeholder {placeholder}")
        try:
            manifest = yaml.safe_load(text)
        except yaml.YAMLError as e:
            failures.append(f"{name}: not YAML: {e}")
            continue
        manifests += 1
        for e in validator.iter_errors(manifest):
            failures.append(f"{name}: refused by winget's schema: {e.message} at {where(e.absolute_path)}")
        if not isinstance(manifest, dict):
            continue
        if manifest.get("ManifestVersion") != version:
            failures.append(f"{name}: ManifestVersion is {manifest.get('ManifestVersion')!r}, the schema's {version}")
        # The installers' own fields, and those of the top that they all share.
        installers = [i for i in manifest.get("Installers") or [] if isinstance(i, dict)]
        for at, fields in [((), manifest)] + [(("Installers", n), i) for n, i in enumerate(installers)]:
            for n, expected in enumerate(fields.get("ExpectedReturnCodes") or []):
                code = expected.get("InstallerReturnCode") if isinstance(expected, dict) else None
                if code not in codes:
                    failures.append(f"{name}: exit code {code} at {where(at + ('ExpectedReturnCodes', n))} "
                                    f"is none of the page's ({', '.join(map(str, sorted(codes)))})")
            for kind, value in (fields.get("InstallerSwitches") or {}).items():
                for word in str(value).split():
                    if not word.startswith("/"):
                        continue
                    if switch_name(word) not in switches:
                        failures.append(f"{name}: {kind} passes {word}, not a switch of the setup")
                    elif switch_name(word) == "/D=" and kind != "InstallLocation":
                        failures.append(f"{name}: {kind} passes /D=, which must come last: only "
                                        "InstallLocation, which winget puts last, may")
    if not manifests:
        failures.append(f"{page.name}: no yaml block found")

    for f in failures:
        print("FAIL:", f)
    print(f"{manifests} manifest(s) checked, {len(failures)} fault(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
