"""Times ASTScanner over every file of the interpreter's standard library against bare
ast.parse of the same files, in one run: scan_source alone (goal: at most 1.5 times the parse)
and scan_source followed by extract_metadata (goal: at most 1.7).

Run: .venv/bin/python bench/scan_stdlib.py [--limit N]
"""

import argparse
import ast
import gc
import time
import warnings

from kestrun.scanner.core import ast_scanner
from stdlib_sources import load_sources


def time_parse(sources):
    start = time.perf_counter()
    for path, text in sources:
        ast.parse(text, filename=path)
    return time.perf_counter() - start


def time_scan(sources, with_metadata):
    records = enriched = 0
    start = time.perf_counter()
    for path, text in sources:
        scanner = ast_scanner.ASTScanner(path, text)
        detections = scanner.scan_source()
        records += len(detections)
        if with_metadata:
            args_data = [{"feature_id": r.get("feature_id", ""), "arguments": r["arguments"]}
                         for r in detections if "arguments" in r]
            copies = scanner.extract_metadata(detections, args_data, text)
            enriched += sum("metadata" in r for r in copies)
    return time.perf_counter() - start, records, enriched


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--limit", type=int, default=0, help="only the first N files")
    args = parser.parse_args()
    warnings.simplefilter("ignore")  # invalid escape sequences in old test files
    sources = load_sources(args.limit)
    size = sum(len(text.encode("utf-8", "surrogatepass")) for _, text in sources)
    # Every side runs with the cyclic collector paused, as the scanner's parser does per file.
    gc.disable()
    try:
        parse_seconds = time_parse(sources)
        scan_seconds, records, _ = time_scan(sources, with_metadata=False)
        full_seconds, _, enriched = time_scan(sources, with_metadata=True)
    finally:
        gc.enable()
    print(f"files: {len(sources)}  source: {size / 1e6:.1f} MB  records: {records}"
          f"  with metadata: {enriched}")
    print(f"ast.parse:                      {parse_seconds:.2f} s")
    print(f"scan_source:                    {scan_seconds:.2f} s"
          f"  ratio {scan_seconds / parse_seconds:.2f}")
    print(f"scan_source + extract_metadata: {full_seconds:.2f} s"
          f"  ratio {full_seconds / parse_seconds:.2f}")


if __name__ == "__main__":
    main()
