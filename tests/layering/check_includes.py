#!/usr/bin/env python3
"""The folders of src/ include one another one way only, and each library's CMake
DEPS names exactly the folders its files include. Run with the project's root folder;
prints every breach and exits 1 when there is one.

Also: private headers stay inside their library, and lumora-server reads core and the
data-only pair list, never the bot's HTTP client."""

import pathlib
import re
import sys

# Which folders each folder may include, besides itself.
ALLOWED = {
    "core": set(),
    "indicators": {"core"},
    "market": {"core"},
    "journal": {"core"},
    "chart": {"core"},
    "notify": {"core", "market"},
    "signals": {"core", "indicators", "market", "journal", "notify"},
    "patterns": {"core", "market", "journal", "notify"},
    "history": {"core", "market", "signals"},
    "ui": {"core", "indicators", "market", "journal", "chart", "notify", "signals", "patterns", "history"},
}
# Headers that only their own library (and its tests) may include.
PRIVATE = {"indicators/kernels.h", "indicators/indicator_steps.h"}
# What lumora-server may include of src/: core and data-only units.
SERVER_ALLOWED = re.compile(r"^(core/[a-z_]+\.h|market/market_pairs\.h)$")

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/([A-Za-z0-9_./]+)"', re.M)
DEPS = re.compile(r"\bzb_([a-z]+)\b")


def includes(folder: pathlib.Path):
    """(file, "folder/header") for every quoted include of a folder of src/."""
    for path in sorted(folder.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        for m in INCLUDE.finditer(path.read_text(errors="replace")):
            if m.group(1) in ALLOWED:
                yield path, f"{m.group(1)}/{m.group(2)}"


def declared(cmake: pathlib.Path, own: str):
    """The folders a library's CMakeLists links as zb_<folder> libraries."""
    text = cmake.read_text()
    found = set()
    for line in text.splitlines():
        if "zb_library(" in line or "target_link_libraries(" in line:
            found |= {d for d in DEPS.findall(line) if d in ALLOWED}
    return found - {own}


def main(root: pathlib.Path) -> int:
    breaches = []
    for folder, allowed in ALLOWED.items():
        used = {}
        for path, header in includes(root / "src" / folder):
            other = header.split("/")[0]
            if other == folder:
                continue
            used.setdefault(other, path.relative_to(root))
            if other not in allowed:
                breaches.append(f"{path.relative_to(root)} includes {header}: {folder} may not include {other}")
            if header in PRIVATE:
                breaches.append(f"{path.relative_to(root)} includes {header}, private to its library")
        deps = declared(root / "src" / folder / "CMakeLists.txt", folder)
        for missing in sorted(set(used) - deps):
            breaches.append(f"src/{folder}/CMakeLists.txt does not declare zb_{missing} ({used[missing]} includes it)")
        for extra in sorted(deps - set(used)):
            breaches.append(f"src/{folder}/CMakeLists.txt declares zb_{extra}, which no file of {folder} includes")
    for where in ("tests", "bench", "fuzz", "app", "tools"):
        for path, header in includes(root / where):
            if header in PRIVATE and not path.relative_to(root).as_posix().startswith("tests/indicators/"):
                breaches.append(f"{path.relative_to(root)} includes {header}, private to its library")
    for path, header in includes(root / "lumora-server"):
        if not SERVER_ALLOWED.match(header):
            breaches.append(f"{path.relative_to(root)} includes {header}: lumora-server reads only core and data-only units")
    for b in breaches:
        print(b)
    if not breaches:
        print("includes follow the folder graph")
    return 1 if breaches else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()))
