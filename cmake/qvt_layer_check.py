#!/usr/bin/env python3
"""Checks that firmware module libraries call only down the layers.

Given the libraries lowest layer first, every symbol a library leaves undefined must be defined
by the library itself, by one below it, by the C and compiler runtime libraries, or be one of
the hooks named for it (symbols the images define for the library: the boot flow and the
transport binding). Anything else is a call up into a higher layer, which the layered link of
the images would resolve only by chance (when the higher library happens to be linked in for
another reason), so the check fails the build and names the symbol and the library.

    qvt_layer_check.py --nm NM --runtime LIB.a ... --layer NAME=LIB.a[:HOOK|HOOK...] ...
"""
import argparse
import re
import subprocess
import sys

# "-P" lines: name, type letter, then value and size in hex when defined. The demangled name
# may contain spaces.
LINE = re.compile(r"^(.*?) ([A-Za-z])( [0-9a-fA-F]+){0,2}$")


def symbols(nm, path):
    """(defined, undefined) demangled global symbol names of an archive or object."""
    out = subprocess.run([nm, "-C", "-g", "-P", path], check=True, capture_output=True,
                         text=True).stdout
    defined, undefined = set(), set()
    for line in out.splitlines():
        line = line.strip()
        m = LINE.match(line)
        if not m:  # archive member headers
            continue
        name, kind = m.group(1), m.group(2)
        if kind in "Uw":
            undefined.add(name)
        else:
            defined.add(name)
    return defined, undefined


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nm", required=True)
    ap.add_argument("--runtime", action="append", default=[])
    ap.add_argument("--layer", action="append", default=[], required=True)
    args = ap.parse_args()

    below = set()
    for path in args.runtime:
        below |= symbols(args.nm, path)[0]

    failed = False
    for layer_arg in args.layer:
        name, _, rest = layer_arg.partition("=")
        path, _, hooks = rest.partition(":")
        allowed = {h for h in hooks.split("|") if h}
        defined, undefined = symbols(args.nm, path)
        upward = sorted(undefined - defined - below - allowed)
        for sym in upward:
            print(f"layer check: {name} calls {sym}, which no lower layer defines",
                  file=sys.stderr)
        failed = failed or bool(upward)
        below |= defined
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
