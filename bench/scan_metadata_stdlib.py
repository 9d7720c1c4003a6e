"""Times ASTScanner.scan_source followed by extract_metadata over every file of the
interpreter's standard library against bare ast.parse of the same files, and reports the ratio
(the goal: at most 1.7).

Run: .venv/bin/python bench/scan_metadata_stdlib.py [--limit N]
"""

import argparse
import gc
import time
import warnings

from scan_stdlib import load_sources, time_parse

from kestrun.scanner.core import ast_scanner


def time_scan_and_metadata(sources):
    records = enriched = 0
    start = time.perf_counter()
    for path, text in sources:
        scanner = ast_scanner.ASTScanner(path, text)
        detections = scanner.scan_source()
        args_data = [{"feature_id": r.get("feature_id", ""), "arguments": r["arguments"]}
                     for r in detections if "arguments" in r]
        copies = scanner.extract_metadata(detections, args_data, text)
        records += len(copies)
        enriched += sum("metadata" in r for r in copies)
    return time.perf_counter() - start, records, enriched


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--limit", type=int, default=0, help="only the first N files")
    args = parser.parse_args()
    warnings.simplefilter("ignore")  # invalid escape sequences in old test files
    sources = load_sources(args.limit)
    size = sum(len(text.encode("utf-8", "surrogatepass")) for _, text in sources)
    # Both sides run with the cyclic collector paused, as the scanner's parser does per file.
    gc.disable()
    try:
        parse_seconds = time_parse(sources)
        seconds, records, enriched = time_scan_and_metadata(sources)
    finally:
        gc.enable()
    print(f"files: {len(sources)}  source: {size / 1e6:.1f} MB  records: {records}"
          f"  with metadata: {enriched}")
    print(f"ast.parse:                    {parse_seconds:.2f} s")
    print(f"scan_source+extract_metadata: {seconds:.2f} s")
    print(f"ratio:                        {seconds / parse_seconds:.2f}")


if __name__ == "__main__":
    main()
