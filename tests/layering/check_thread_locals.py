#!/usr/bin/env python3
"""Every thread_local object of the program needs no destructor. With mingw-w64's
thread storage a destructor of a thread_local object can run after the thread's storage
is gone, freeing what it no longer owns (a heap fault at a thread's end, seen under
Wine). Working memory that outlives one call belongs to whoever owns the thread.

Run with the project's root folder; prints every breach and exits 1 when there is one."""

import pathlib
import re
import sys

# Types without a destructor that a thread_local may hold.
TRIVIAL = re.compile(
    r"^(?:const\s+)?(?:bool|char|int|unsigned|long|double|float|size_t|std::size_t|"
    r"std::u?int(?:8|16|32|64)_t|std::mt19937(?:_64)?|[A-Za-z_:]+\s*\*)$"
)
DECLARATION = re.compile(r"\bthread_local\s+(.+?)\s+[A-Za-z_]\w*\s*(?:[{=;(\[]|$)")


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    breaches = []
    for folder in ("src", "app", "tools"):
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in {".h", ".cpp"}:
                continue
            for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
                code = line.split("//", 1)[0]
                if "thread_local" not in code:
                    continue
                match = DECLARATION.search(code)
                kind = re.sub(r"^static\s+", "", match.group(1).strip()) if match else ""
                if not TRIVIAL.match(kind):
                    breaches.append(f"{path.relative_to(root)}:{number}: thread_local {kind or code.strip()}")
    for breach in breaches:
        print(f"{breach}: a thread_local object must need no destructor")
    return 1 if breaches else 0


if __name__ == "__main__":
    sys.exit(main())
