"""Times signature extraction plus context records over every file of the interpreter's
standard library against bare ast.parse of the same files, in one run:

- on the tree a caller already holds (the global analysis hands its scanner's tree over),
  goal: at most 0.3 times the parse;
- through FeatureSignatureExtractor from Python (one parse of its own included).

Run from the checkout after ./scripts/setup.sh (the tree handover is reached through the
test-only probe module in the build tree):  .venv/bin/python bench/signatures_stdlib.py
"""

import argparse
import ast
import gc
import logging
import pathlib
import sys
import time
import warnings

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path[:0] = [str(path) for path in sorted(ROOT.glob("build/cp313-*/probe"))]
import _probe_signatures  # noqa: E402

from kestrun.scanner.core import ast_scanner  # noqa: E402
from stdlib_sources import load_sources  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--limit", type=int, default=0, help="only the first N files")
    args = parser.parse_args()
    warnings.simplefilter("ignore")  # invalid escape sequences in old test files
    logging.disable(logging.WARNING)  # files nested too deep for a visitor log a warning
    sources = load_sources(args.limit)
    size = sum(len(text.encode("utf-8", "surrogatepass")) for _, text in sources)
    gc.disable()
    try:
        # Alternate per file so that a change in machine load hits every side alike.
        parse_seconds = handed_seconds = python_seconds = 0.0
        records = 0
        for path, text in sources:
            start = time.perf_counter()
            ast.parse(text, filename=path)
            parse_seconds += time.perf_counter() - start
            spent, count = _probe_signatures.signature_pass_seconds(text, path)
            handed_seconds += spent
            records += count
            start = time.perf_counter()
            extractor = ast_scanner.FeatureSignatureExtractor(path)
            extractor.extract_context(extractor.extract_from_source(text), text)
            python_seconds += time.perf_counter() - start
    finally:
        gc.enable()
    print(f"files: {len(sources)}  source: {size / 1e6:.1f} MB  context records: {records}")
    print(f"ast.parse:                          {parse_seconds:.2f} s")
    print(f"signatures + contexts, tree handed: {handed_seconds:.2f} s"
          f"  ratio {handed_seconds / parse_seconds:.2f}")
    print(f"FeatureSignatureExtractor (Python): {python_seconds:.2f} s"
          f"  ratio {python_seconds / parse_seconds:.2f}")


if __name__ == "__main__":
    main()
