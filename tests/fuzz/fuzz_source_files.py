"""Mutated source files through the file-level entry points (signatures, contexts, scan and
metadata pass), each in a child process.

Seeds are files of the interpreter's standard library. Each mutation is written to a file and
analysed in a fresh interpreter; the harness reports crashes (a signal, or any exit but a clean
one: the entry points never raise), the slowest run per megabyte and the largest peak memory
above an empty run's, per megabyte of input.

    .venv/bin/python tests/fuzz/fuzz_source_files.py [--runs N] [--seed S]

Exits with status 1 when a child crashed.
"""

import argparse
import pathlib
import random
import subprocess
import sys
import sysconfig
import tempfile
import time

CHILD = """
import logging, sys
logging.disable(logging.CRITICAL)
from kestrun.scanner.core import ast_scanner as m

def peak_kilobytes():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return line.split()[1]

path = sys.argv[1]
if path != "-":
    m.extract_signatures_from_file(path)
    m.extract_context_from_file(path)
    m.scan_file(path)
    m.extract_metadata_from_file(path)
print(peak_kilobytes())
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


def run_child(path):
    start = time.perf_counter()
    done = subprocess.run([sys.executable, "-c", CHILD, path], capture_output=True, text=True)
    return done, time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=200)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    seeds = sorted(pathlib.Path(sysconfig.get_paths()["stdlib"]).glob("*.py"))
    baseline, _ = run_child("-")
    base_kb = int(baseline.stdout.split()[-1])
    crashes = 0
    worst_seconds_per_mb = worst_kb_per_mb = 0.0
    with tempfile.TemporaryDirectory() as work:
        for run in range(args.runs):
            seed_path = rng.choice(seeds)
            data = mutate(seed_path.read_bytes(), rng)
            path = pathlib.Path(work) / f"case{run}.py"
            path.write_bytes(data)
            done, seconds = run_child(str(path))
            megabytes = max(len(data) / 1e6, 0.01)
            if done.returncode != 0:
                crashes += 1
                kept = pathlib.Path(work).parent / f"fuzz_source_crash_{run}.py"
                kept.write_bytes(data)
                print(f"crash ({done.returncode}) from {seed_path.name}: kept as {kept}")
                print(done.stderr[-2000:])
                continue
            worst_seconds_per_mb = max(worst_seconds_per_mb, seconds / megabytes)
            peak = int(done.stdout.split()[-1]) - base_kb
            worst_kb_per_mb = max(worst_kb_per_mb, peak / megabytes)
    print(f"runs: {args.runs}  crashes: {crashes}")
    print(f"slowest: {worst_seconds_per_mb:.1f} s per MB (child start-up included)")
    print(f"largest peak above an empty run: {worst_kb_per_mb / 1024:.1f} MB per MB of input")
    raise SystemExit(1 if crashes else 0)


if __name__ == "__main__":
    main()
