"""Throughput of the digest preprocessor on the digest of the interpreter's standard library.

The digest is written once by gitingest into build/bench/ and reused. The preprocessor then
runs on the first quarter, half and all of the digest's files, so the report shows both its
speed (MB of digest per second) and that its time grows linearly with the digest.

    .venv/bin/python bench/preprocessor_throughput.py [--repeat N] [--rebuild]

Exits with status 1 when the full digest is processed at less than 50 MB/s.
"""

import argparse
import itertools
import logging
import pathlib
import sysconfig
import tempfile
import time

from kestrun.scanner.core import gitingest_preprocessor

ROOT = pathlib.Path(__file__).resolve().parents[1]
DIGEST = ROOT / "build" / "bench" / "stdlib_digest.txt"
FILE_HEADER = "FILE: "
TARGET_MB_PER_S = 50.0


def build_digest(path):
    from gitingest import ingest

    for name in ("gitingest", "gitingest.entrypoint", "gitingest.ingestion"):
        logging.getLogger(name).setLevel(logging.WARNING)
    try:
        from loguru import logger

        logger.disable("gitingest")
    except ImportError:
        pass
    path.parent.mkdir(parents=True, exist_ok=True)
    started = time.perf_counter()
    ingest(source=sysconfig.get_paths()["stdlib"], output=str(path))
    print(f"digest written by gitingest in {time.perf_counter() - started:.1f} s: {path}")


def file_sections(text):
    """The digest cut before every file header: [tree, file 1, file 2, ...]."""
    starts = [0]
    position = text.find("\n" + FILE_HEADER)
    while position != -1:
        starts.append(position + 1)
        position = text.find("\n" + FILE_HEADER, position + 1)
    starts.append(len(text))
    return [text[a:b] for a, b in itertools.pairwise(starts)]


def best_time(input_path, output_path, repeat):
    best = float("inf")
    for _ in range(repeat):
        started = time.perf_counter()
        gitingest_preprocessor.run_preprocessor(
            input_path=str(input_path), output_path=str(output_path)
        )
        best = min(best, time.perf_counter() - started)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=3, help="runs per size; the best counts")
    parser.add_argument("--rebuild", action="store_true", help="write the digest anew")
    options = parser.parse_args()

    if options.rebuild or not DIGEST.exists():
        build_digest(DIGEST)
    sections = file_sections(DIGEST.read_text(encoding="utf-8", errors="ignore"))
    files = len(sections) - 1

    rate = 0.0
    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        print(f"{'files':>6} {'MB':>8} {'seconds':>9} {'MB/s':>8} {'s per MB':>9}")
        for share in (4, 2, 1):
            part = work / f"digest_{share}.txt"
            part.write_text("".join(sections[: 1 + files // share]), encoding="utf-8")
            megabytes = part.stat().st_size / 1e6
            seconds = best_time(part, work / "metadata.json", options.repeat)
            rate = megabytes / seconds
            print(
                f"{files // share:>6} {megabytes:>8.1f} {seconds:>9.3f} {rate:>8.1f} "
                f"{seconds / megabytes:>9.4f}"
            )
    if rate < TARGET_MB_PER_S:
        print(f"below the target of {TARGET_MB_PER_S:.0f} MB/s")
        return 1
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
