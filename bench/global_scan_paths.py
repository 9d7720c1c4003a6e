"""Compares, in one run on a generated repository, the ways a global scan can go:

- run_scanner in global mode (the analyzer class is the module's own, so the scan stays in the
  core) against GlobalAnalyzer.scan_all called from Python: time, and the peak of interpreter
  objects under tracemalloc (goal: the core path is the cheaper on both);
- a GlobalAnalyzer subclass with one do-nothing override (a plain super() call) against the
  exact class, at two repository sizes (goal: at most 3 times the exact class, and a ratio
  that does not grow with the repository).

Times are process CPU seconds, each the median of a few rounds, the sides alternating so that
both run under the same load.

Run: .venv/bin/python bench/global_scan_paths.py [--files N] [--rounds N]
"""

import argparse
import logging
import tempfile
import time
import tracemalloc
from pathlib import Path

from kestrun.scanner.core import ast_scanner

MODULE = '''"""Module {index}."""
import openai
from pkg.mod{previous} import run_{previous}, PROMPT_{previous}

PROMPT_{index} = """You are assistant number {index}. Answer the question: {{question}}."""


class Agent{index}:
    def __init__(self):
        self.client = openai.OpenAI()

    def run(self, question):
        return self.client.chat.completions.create(
            model="gpt-4o", messages=[{{"role": "system", "content": PROMPT_{index}}},
                                      {{"role": "user", "content": question}}])


def run_{index}(question):
    answer = Agent{index}().run(question)
    return run_{previous}(answer)
'''


def generate(root, count):
    package = root / "pkg"
    package.mkdir(parents=True)
    (package / "__init__.py").write_text("")
    for index in range(count):
        text = MODULE.format(index=index, previous=(index - 1) % count)
        (package / f"mod{index}.py").write_text(text)


class OneOverride(ast_scanner.GlobalAnalyzer):
    def _index_symbols(self, *args, **kwargs):
        return super()._index_symbols(*args, **kwargs)


def timed(work):
    """CPU seconds of one call: on a shared machine, steadier than wall time."""
    start = time.process_time()
    work()
    return time.process_time() - start


def peak_mb(work):
    """The peak of interpreter objects, in MB, during one call (timed apart: tracing slows
    every allocation)."""
    tracemalloc.start()
    work()
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    return peak / 1e6


def median_of(rounds, sides):
    """The median result of each side, the sides run in turn in every round."""
    results = {name: [] for name in sides}
    for _ in range(rounds):
        for name, work in sides.items():
            results[name].append(work())
    return {name: sorted(values)[len(values) // 2] for name, values in results.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--files", type=int, default=400)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    logging.disable(logging.WARNING)
    with tempfile.TemporaryDirectory() as folder:
        small, large = Path(folder, "small"), Path(folder, "large")
        generate(small, args.files // 4)
        generate(large, args.files)
        output = Path(folder, "out.jsonl")

        sides = {
            "run_scanner": lambda: ast_scanner.run_scanner(str(large), str(output), True),
            "scan_all": lambda: ast_scanner.GlobalAnalyzer(large).scan_all(),
        }
        times = median_of(args.rounds, {name: lambda work=work: timed(work)
                                        for name, work in sides.items()})
        peaks = {name: peak_mb(work) for name, work in sides.items()}
        print(f"{args.files} files, global mode:")
        for name in sides:
            print(f"  {name:12} {times[name]:6.2f} s CPU  interpreter-object peak "
                  f"{peaks[name]:7.2f} MB")
        print(f"  run_scanner / scan_all: time {times['run_scanner'] / times['scan_all']:.2f}, "
              f"peak {peaks['run_scanner'] / peaks['scan_all']:.3f}")

        for root, count in ((small, args.files // 4), (large, args.files)):
            sides = median_of(args.rounds, {
                "exact": lambda: timed(lambda: ast_scanner.GlobalAnalyzer(root).scan_all()),
                "override": lambda: timed(lambda: OneOverride(root).scan_all()),
            })
            print(f"{count} files: exact class {sides['exact']:.2f} s CPU, one do-nothing "
                  f"override {sides['override']:.2f} s, ratio "
                  f"{sides['override'] / sides['exact']:.2f}")


if __name__ == "__main__":
    main()
