"""Mutated projects through GlobalAnalyzer.scan_all, each in a child process.

Each case is a small project of mutated standard-library files (two of them in a package, one
a prompt module) scanned in a fresh interpreter; the harness reports crashes (a signal, or any
exit but a clean one: a failing file is logged and left out), the slowest run per megabyte and
the largest peak memory above an empty run's, per megabyte of input.

    .venv/bin/python tests/fuzz/fuzz_global_scan.py [--runs N] [--seed S]

Exits with status 1 when a child crashed.
"""

import argparse
import pathlib
import random
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import time

from fuzz_source_files import mutate

CHILD = """
import logging, sys
logging.disable(logging.CRITICAL)
from kestrun.scanner.core.ast_scanner import GlobalAnalyzer

def peak_kilobytes():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return line.split()[1]

root = sys.argv[1]
if root != "-":
    GlobalAnalyzer(root).scan_all()
print(peak_kilobytes())
"""

PROMPTS = b'SYSTEM_PROMPT = """\\nYou answer {question}.\\n"""\nUSER_TEMPLATE = f"Q: {q}"\n'
CALLER = (b"from pkg.prompts import SYSTEM_PROMPT\nfrom openai import OpenAI\n"
          b"client = OpenAI()\ndef run(q):\n"
          b"    return client.chat.completions.create(model='m', messages=[SYSTEM_PROMPT])\n")


def run_child(root):
    start = time.perf_counter()
    done = subprocess.run([sys.executable, "-c", CHILD, root], capture_output=True, text=True)
    return done, time.perf_counter() - start


def write_project(root, rng, seeds):
    files = {"pkg/prompts.py": mutate(PROMPTS, rng), "app.py": mutate(CALLER, rng),
             "pkg/a.py": mutate(rng.choice(seeds).read_bytes(), rng),
             "b.py": mutate(rng.choice(seeds).read_bytes(), rng)}
    for relative, data in files.items():
        path = root / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    return sum(len(data) for data in files.values())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=100)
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
            root = pathlib.Path(work) / f"case{run}"
            size = write_project(root, rng, seeds)
            done, seconds = run_child(str(root))
            megabytes = max(size / 1e6, 0.01)
            if done.returncode != 0:
                crashes += 1
                kept = pathlib.Path(work).parent / f"fuzz_global_crash_{run}"
                shutil.copytree(root, kept, dirs_exist_ok=True)
                print(f"crash ({done.returncode}): kept as {kept}")
                print(done.stderr[-2000:])
                continue
            worst_seconds_per_mb = max(worst_seconds_per_mb, seconds / megabytes)
            peak = int(done.stdout.split()[-1]) - base_kb
            worst_kb_per_mb = max(worst_kb_per_mb, peak / megabytes)
            shutil.rmtree(root)
    print(f"runs: {args.runs}  crashes: {crashes}")
    print(f"slowest: {worst_seconds_per_mb:.1f} s per MB (child start-up included)")
    print(f"largest peak above an empty run: {worst_kb_per_mb / 1024:.1f} MB per MB of input")
    raise SystemExit(1 if crashes else 0)


if __name__ == "__main__":
    main()
