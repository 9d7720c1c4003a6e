"""Mutated projects through GlobalAnalyzer.scan_all, each in a child process.

Each case is a small project directory of mutated standard-library files (two of them in a
package, one a prompt module) scanned in a fresh interpreter (tests/fuzz/runner.py). A failing
file is logged and left out, so an ordinary Python error is a finding as much as a crash.

    .venv/bin/python tests/fuzz/fuzz_global_scan.py [--runs N] [--seed S] [--workers W]

Exits with status 1 when a child crashed or raised.
"""

import pathlib
import random
import sys
import sysconfig

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import common_args  # noqa: E402
import runner  # noqa: E402
from fuzz_source_files import mutate  # noqa: E402

CHILD = """
import logging
logging.disable(logging.CRITICAL)
from kestrun.scanner.core.ast_scanner import GlobalAnalyzer

def run(root):
    GlobalAnalyzer(root).scan_all()
"""

PROMPTS = b'SYSTEM_PROMPT = """\\nYou answer {question}.\\n"""\nUSER_TEMPLATE = f"Q: {q}"\n'
CALLER = (b"from pkg.prompts import SYSTEM_PROMPT\nfrom openai import OpenAI\n"
          b"client = OpenAI()\ndef run(q):\n"
          b"    return client.chat.completions.create(model='m', messages=[SYSTEM_PROMPT])\n")


def projects(rng, seeds, runs):
    for _ in range(runs):
        yield {"pkg/prompts.py": mutate(PROMPTS, rng), "app.py": mutate(CALLER, rng),
               "pkg/a.py": mutate(rng.choice(seeds).read_bytes(), rng),
               "b.py": mutate(rng.choice(seeds).read_bytes(), rng)}


def main():
    args = common_args.parse(__doc__.splitlines()[0])
    rng = random.Random(args.seed)
    seeds = sorted(pathlib.Path(sysconfig.get_paths()["stdlib"]).glob("*.py"))
    report = runner.fuzz("global_scan", CHILD, projects(rng, seeds, args.runs), {}, "",
                         args.workers)
    report.print()
    if report.crashes or report.errors:
        raise SystemExit(1)


if __name__ == "__main__":
    main()
