"""Runs the local scan pipeline on the interpreter's standard library folder and reports, from
one run: each step's share of the pipeline's time, the digest step against gitingest alone on
the same folder, and the source analysis against bare ast.parse of the files it analyses.
Goal: the whole pipeline costs no more than gitingest alone plus twice that parse.

The pipeline, gitingest alone and the parse alternate for a few rounds, so that all three run
under the same load on a shared machine. Medians are shown; the verdict compares the best
times of the rounds, which a busy neighbour on a shared machine disturbs least.

Run: .venv/bin/python bench/pipeline_stdlib.py [--folder DIR] [--rounds N]
"""

import argparse
import gc
import logging
import pathlib
import statistics
import sysconfig
import tempfile
import time
import warnings

import gitingest
from stdlib_sources import time_parse

from kestrun.scanner import pipeline
from kestrun.scanner.core.ast_scanner import GlobalAnalyzer

STEPS = (
    "run_ast_scanner",
    "extract_customer_prompts",
    "run_gitingest",
    "run_gitingest_preprocessor",
    "run_merger",
    "run_stage1_classifier",
)


def time_steps(seconds):
    """Wraps each step of the pipeline module in a timer; the pipeline looks them up per run."""
    for name in STEPS:
        original = getattr(pipeline, name)

        def timed(*arguments, _original=original, _name=name):
            start = time.perf_counter()
            try:
                return _original(*arguments)
            finally:
                seconds[_name] = time.perf_counter() - start

        setattr(pipeline, name, timed)


def time_gitingest_alone(folder, output):
    start = time.perf_counter()
    gitingest.ingest(source=str(folder), output=str(output))
    return time.perf_counter() - start


def time_bare_parse(folder):
    """ast.parse of the files the source analysis collects, with the cyclic collector paused."""
    paths = GlobalAnalyzer(str(folder)).collect_files()
    gc.disable()
    try:
        seconds, parsed = time_parse(paths)
    finally:
        gc.enable()
    return seconds, parsed, len(paths)


def time_round(folder):
    """(pipeline, gitingest alone, parse) seconds, the digest's size and the file counts."""
    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        start = time.perf_counter()
        pipeline.run_local_pipeline(str(folder), str(work / "scan"))
        total = time.perf_counter() - start
        digest_size = (work / "scan" / "gitingest_output.txt").stat().st_size
        alone = time_gitingest_alone(folder, work / "alone.txt")
    parse, parsed, collected = time_bare_parse(folder)
    return total, alone, parse, digest_size, parsed, collected


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--folder", default=sysconfig.get_paths()["stdlib"])
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    folder = pathlib.Path(args.folder).resolve()
    warnings.simplefilter("ignore")  # invalid escape sequences in old test files
    logging.disable(logging.ERROR)  # the files that fail to parse are expected

    seconds = {}
    time_steps(seconds)
    rounds = []
    for round_number in range(1, args.rounds + 1):
        total, alone, parse, digest_size, parsed, collected = time_round(folder)
        rounds.append((total, alone, parse, dict(seconds)))
        print(f"round {round_number}: pipeline {total:.2f} s  gitingest alone {alone:.2f} s  "
              f"ast.parse {parse:.2f} s  ratio to budget {total / (alone + 2 * parse):.2f}")

    print(f"folder: {folder}  files analysed: {collected} (parsed: {parsed})  digest: {digest_size / 1e6:.1f} MB")
    total = statistics.median(r[0] for r in rounds)
    alone = statistics.median(r[1] for r in rounds)
    parse = statistics.median(r[2] for r in rounds)
    steps = {name: statistics.median(r[3][name] for r in rounds) for name in STEPS}
    print(f"median pipeline: {total:.2f} s")
    for name in STEPS:
        print(f"  {name:28s} {steps[name]:7.2f} s  {100 * steps[name] / total:5.1f} %")
    digest = steps["run_gitingest"]
    analysis = steps["run_ast_scanner"]
    print(f"digest step / gitingest alone: {digest / alone:.2f} ({digest:.2f} s / {alone:.2f} s)")
    print(f"source analysis / ast.parse: {analysis / parse:.2f} ({analysis:.2f} s / {parse:.2f} s)")
    print(f"median pipeline / (gitingest alone + 2 x ast.parse): {total / (alone + 2 * parse):.2f}")
    total, alone, parse = (min(r[index] for r in rounds) for index in range(3))
    budget = alone + 2 * parse
    verdict = "within" if total <= budget else "OVER"
    print(f"best pipeline / (best gitingest alone + 2 x best ast.parse): {total / budget:.2f} "
          f"({total:.2f} s / {budget:.2f} s) -> {verdict} budget")


if __name__ == "__main__":
    main()
