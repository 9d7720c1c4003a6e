"""Times GlobalAnalyzer.scan_all over the interpreter's standard library folder against bare
ast.parse of the files it collects, in one run (goal: a ratio of at most 2).

Run: .venv/bin/python bench/global_scan_stdlib.py [--root DIR]
"""

import argparse
import gc
import logging
import sysconfig
import time
import warnings

from stdlib_sources import time_parse

from kestrun.scanner.core.ast_scanner import GlobalAnalyzer


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=sysconfig.get_paths()["stdlib"])
    args = parser.parse_args()
    warnings.simplefilter("ignore")  # invalid escape sequences in old test files
    logging.disable(logging.ERROR)  # the files that fail are expected and counted below
    paths = GlobalAnalyzer(args.root).collect_files()
    size = sum(path.stat().st_size for path in paths)
    # Both sides run with the cyclic collector paused, as the scan's parser does per file.
    gc.disable()
    try:
        parse_seconds, parsed = time_parse(paths)
        analyzer = GlobalAnalyzer(args.root)
        start = time.perf_counter()
        records = analyzer.scan_all()
        scan_seconds = time.perf_counter() - start
    finally:
        gc.enable()
    print(f"files: {len(paths)}  parsed: {parsed}  analysed: {len(analyzer.file_results)}"
          f"  source: {size / 1e6:.1f} MB  records: {len(records)}")
    print(f"ast.parse: {parse_seconds:.2f} s")
    print(f"scan_all:  {scan_seconds:.2f} s  ratio {scan_seconds / parse_seconds:.2f}")


if __name__ == "__main__":
    main()
