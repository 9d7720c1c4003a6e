"""Times GlobalAnalyzer.scan_all over the interpreter's standard library folder against bare
ast.parse of the files it collects, in one run (goal: a ratio of at most 2).

The two sides alternate for a few rounds, so that both run under the same load on a shared
machine; the ratio is that of the median times. Process CPU time is shown beside wall time.

Run: .venv/bin/python bench/global_scan_stdlib.py [--root DIR] [--rounds N]
"""

import argparse
import gc
import logging
import statistics
import sysconfig
import time
import warnings

from stdlib_sources import time_parse

from kestrun.scanner.core.ast_scanner import GlobalAnalyzer


def timed(work):
    """(wall seconds, CPU seconds, result) of one call."""
    wall, cpu = time.perf_counter(), time.process_time()
    result = work()
    return time.perf_counter() - wall, time.process_time() - cpu, result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=sysconfig.get_paths()["stdlib"])
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    warnings.simplefilter("ignore")  # invalid escape sequences in old test files
    logging.disable(logging.ERROR)  # the files that fail are expected and counted below
    paths = GlobalAnalyzer(args.root).collect_files()
    size = sum(path.stat().st_size for path in paths)
    parse_times, scan_times = [], []
    for round_number in range(1, args.rounds + 1):
        # Both sides run with the cyclic collector paused, as the scan's parser does per file.
        gc.disable()
        try:
            parse_wall, parse_cpu, (_, parsed) = timed(lambda: time_parse(paths))
            analyzer = GlobalAnalyzer(args.root)
            scan_wall, scan_cpu, records = timed(analyzer.scan_all)
        finally:
            gc.enable()
        parse_times.append((parse_wall, parse_cpu))
        scan_times.append((scan_wall, scan_cpu))
        print(f"round {round_number}: ast.parse {parse_wall:.2f} s (CPU {parse_cpu:.2f} s)"
              f"  scan_all {scan_wall:.2f} s (CPU {scan_cpu:.2f} s)"
              f"  ratio {scan_wall / parse_wall:.2f} (CPU {scan_cpu / parse_cpu:.2f})")
        analysed, record_count = len(analyzer.file_results), len(records)
        del analyzer, records  # freed before the next round, outside the timings
    print(f"files: {len(paths)}  parsed: {parsed}  analysed: {analysed}"
          f"  source: {size / 1e6:.1f} MB  records: {record_count}")
    for label, index in (("wall", 0), ("CPU", 1)):
        parse = statistics.median(times[index] for times in parse_times)
        scan = statistics.median(times[index] for times in scan_times)
        print(f"median {label}: ast.parse {parse:.2f} s  scan_all {scan:.2f} s"
              f"  ratio {scan / parse:.2f}")


if __name__ == "__main__":
    main()
