"""Parses every file of the interpreter's standard library with `ast.parse` alone and with
parse plus conversion into the C++ tree, and reports both times and their ratio.

Run from the checkout after ./scripts/setup.sh (the conversion is reached through the
test-only probe module in the build tree):  .venv/bin/python bench/parse_convert.py
"""

import ast
import gc
import pathlib
import sys
import sysconfig
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path[:0] = [str(path) for path in sorted(ROOT.glob("build/cp313-*/probe"))]
import _probe_syntax  # noqa: E402


def bare_parse(source, filename):
    # Ours pauses the cyclic collector around the parse; measure the interpreter alike.
    was_enabled = gc.isenabled()
    gc.disable()
    try:
        return ast.parse(source, filename)
    finally:
        if was_enabled:
            gc.enable()


def main():
    stdlib = pathlib.Path(sysconfig.get_paths()["stdlib"])
    sources = []
    for path in sorted(stdlib.rglob("*.py")):
        try:
            source = path.read_text(encoding="utf-8")
            bare_parse(source, str(path))
        except (UnicodeDecodeError, SyntaxError, RecursionError, MemoryError, ValueError):
            continue
        sources.append((source, str(path)))

    # Alternate per file so that a change in machine load hits both sides alike.
    parse_seconds = convert_seconds = 0.0
    nodes = 0
    for source, filename in sources:
        start = time.perf_counter()
        tree = bare_parse(source, filename)
        del tree
        middle = time.perf_counter()
        nodes += _probe_syntax.node_count(source, filename)
        end = time.perf_counter()
        parse_seconds += middle - start
        convert_seconds += end - middle

    megabytes = sum(len(source.encode("utf-8")) for source, _ in sources) / 1e6
    print(f"files: {len(sources)}  source: {megabytes:.1f} MB  nodes: {nodes}")
    print(f"ast.parse:             {parse_seconds:7.2f} s")
    print(f"parse and conversion:  {convert_seconds:7.2f} s")
    print(f"ratio:                 {convert_seconds / parse_seconds:7.3f}")


if __name__ == "__main__":
    main()
