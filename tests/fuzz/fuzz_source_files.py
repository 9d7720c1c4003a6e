"""Mutated source files through the file-level entry points (signatures, contexts, scan and
metadata pass), each in a child process (tests/fuzz/runner.py reports crashes, ordinary errors,
time and peak memory by input size; the entry points never raise, so any error is a finding).

Seeds are files of the interpreter's standard library.

    .venv/bin/python tests/fuzz/fuzz_source_files.py [--runs N] [--seed S] [--workers W]

Exits with status 1 when a child crashed.
"""

import pathlib
import random
import sys
import sysconfig

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import common_args  # noqa: E402
import runner  # noqa: E402

CHILD = """
import logging
logging.disable(logging.CRITICAL)
from kestrun.scanner.core import ast_scanner as m

def run(path):
    m.extract_signatures_from_file(path)
    m.extract_context_from_file(path)
    m.scan_file(path)
    m.extract_metadata_from_file(path)
"""

SNIPPETS = [b"(", b")", b"[", b"\"\"\"", b"'", b"\\", b"\r", b"\r\n", b"\xef\xbb\xbf", b"\xff",
            b"\x00", b"#", b"@", b":", b"    ", b"\t", b"class C:\n", b"def f(*, a=1, /):\n",
            b"async def g() -> int | None: ...\n", b"x = 1 + " * 400 + b"1\n",
            b"agent(\n" * 50, b"import a.b.c\n", b"from . import x\n", b"\xe2\x80\xa8"]


def mutate(data, rng):
    data = bytearray(data)
    for _ in range(rng.randint(1, 8)):
        at = rng.randint(0, len(data))
        choice = rng.random()
        if choice < 0.4:
            data[at:at] = rng.choice(SNIPPETS)
        elif choice < 0.7 and data:
            end = min(len(data), at + rng.randint(1, 200))
            del data[at:end]
        elif data:
            start = rng.randint(0, len(data) - 1)
            chunk = data[start:start + rng.randint(1, 400)]
            data[at:at] = chunk * rng.randint(1, 20)
    return bytes(data)


def main():
    args = common_args.parse(__doc__.splitlines()[0])
    rng = random.Random(args.seed)
    seeds = sorted(pathlib.Path(sysconfig.get_paths()["stdlib"]).glob("*.py"))
    inputs = (mutate(rng.choice(seeds).read_bytes(), rng) for _ in range(args.runs))
    report = runner.fuzz("source_files", CHILD, inputs, b"", ".py", args.workers)
    report.print()
    if report.crashes or report.errors:
        raise SystemExit(1)


if __name__ == "__main__":
    main()
