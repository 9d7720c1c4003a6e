"""Size, time and peak memory of the digest preprocessor, and of a whole local scan, on one
generated Python file whose size doubles: N functions that each build a request text in an
f-string (a generated API client), and N module constants above N functions whose docstrings
read as prompts. Every prompt artifact of a file carries the file's names, so the document
stays linear only where a long list is not copied into each of them.

Each measurement runs in a fresh interpreter, so its peak memory is its own. The report gives
per size the document's bytes, the seconds and the peak, then each doubling's byte and time
ratios, measured in one run: about 2 where the stage is linear.

    .venv/bin/python bench/preprocessor_name_lists.py [--sizes 1000 2000 4000 8000] [--scan]
        [--native DIR]

--native loads kestrun's extension modules from DIR (a copy of another build's installed
`kestrun/_native` folder), to measure two builds in one run.
"""

import argparse
import json
import pathlib
import subprocess
import sys
import tempfile

SEPARATOR = "=" * 48

# Loads the extension modules from another build's folder when one is given.
NATIVE_FINDER = """
import importlib.util, os, sys
class NativeFinder:
    @classmethod
    def find_spec(cls, name, path=None, target=None):
        if not name.startswith("kestrun._native."):
            return None
        leaf = name.rsplit(".", 1)[1] + ".cpython"
        for entry in os.listdir(NATIVE):
            if entry.startswith(leaf):
                return importlib.util.spec_from_file_location(name, os.path.join(NATIVE, entry))
        return None
sys.meta_path.insert(0, NativeFinder)
"""
PREPROCESSOR = """
import json, resource, sys, time
from kestrun.scanner.core import gitingest_preprocessor
started = time.perf_counter()
gitingest_preprocessor.run_preprocessor(input_path=sys.argv[1], output_path=sys.argv[2])
seconds = time.perf_counter() - started
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
print(json.dumps({"seconds": seconds, "peak": peak}))
"""
# The token estimate of the digest library tries a download: left out alike of every run.
SCAN = """
import json, resource, sys, time
import requests, tiktoken
def no_download(name):
    raise requests.exceptions.ConnectionError(name)
tiktoken.get_encoding = no_download
from kestrun.__main__ import main
sys.argv = ["kestrun", "scan", sys.argv[1], "--skip-upload", "--output-dir", sys.argv[2]]
started = time.perf_counter()
try:
    main()
except SystemExit:
    pass
seconds = time.perf_counter() - started
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
print(json.dumps({"seconds": seconds, "peak": peak}))
"""


def functions_with_fstrings(count):
    lines = ["import httpx", ""]
    for i in range(count):
        lines += [f"def op_{i}(c, x):", f'    q = f"fetch item {{x}} of {i}"', "    return c.get(q)"]
    return "\n".join(lines) + "\n"


def constants_above_docstrings(count):
    lines = [f"CODE_{i} = {i}" for i in range(count)] + [""] * 12
    for i in range(count):
        lines += [f"def op_{i}(x):",
                  f'    """Explain the answer to question {i} in full detail, step by step.',
                  '    """', "    return x"]
    return "\n".join(lines) + "\n"


SHAPES = {"functions with f-strings": functions_with_fstrings,
          "constants and docstrings": constants_above_docstrings}


def run_child(code, native, *arguments):
    prelude = f"NATIVE = {native!r}\n{NATIVE_FINDER}" if native else ""
    done = subprocess.run([sys.executable, "-c", prelude + code, *map(str, arguments)],
                          capture_output=True, text=True)
    if done.returncode:
        return {"error": (done.stderr.strip().splitlines() or ["exit"])[-1]}
    return json.loads(done.stdout.strip().splitlines()[-1])


def measure(work, content, native, scan):
    repo = work / "repo"
    repo.mkdir(exist_ok=True)
    (repo / "client.py").write_text(content)
    digest, document = work / "digest.txt", work / "document.json"
    digest.write_text(f"{SEPARATOR}\nFILE: client.py\n{SEPARATOR}\n{content}\n")
    alone = run_child(PREPROCESSOR, native, digest, document)
    alone["bytes"] = document.stat().st_size if document.exists() else 0
    document.unlink(missing_ok=True)
    row = {"file": len(content), "alone": alone}
    if scan:
        row["scan"] = run_child(SCAN, native, repo, work / "out")
        metadata = work / "out" / "latest" / "gitingest_metadata.json"
        row["scan"]["bytes"] = metadata.stat().st_size if metadata.exists() else 0
    return row


def cell(result):
    if "error" in result:
        return f"{'failed: ' + result['error'][:40]:>34}"
    return f"{result['bytes'] / 1e6:>9.2f} MB {result['seconds']:>7.2f} s {result['peak'] / 1e6:>6.0f} MB"


def ratios(rows, part, key):
    values = [row[part].get(key) for row in rows]
    return " ".join(f"{b / a:.2f}" if a and b else "-" for a, b in zip(values, values[1:]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[1000, 2000, 4000, 8000])
    parser.add_argument("--scan", action="store_true", help="also time a whole local scan")
    parser.add_argument("--native", help="load the extension modules from this folder")
    options = parser.parse_args()
    native = str(pathlib.Path(options.native).resolve()) if options.native else None
    parts = ["alone"] + (["scan"] if options.scan else [])
    for shape, make in SHAPES.items():
        print(f"{shape}: document bytes, seconds and peak memory"
              + (" (preprocessor alone | whole scan)" if options.scan else ""))
        rows = []
        for size in options.sizes:
            with tempfile.TemporaryDirectory() as work:
                row = measure(pathlib.Path(work), make(size), native, options.scan)
            rows.append(row)
            print(f"  {size:>6} ({row['file'] / 1e3:.0f} KB) "
                  + " | ".join(cell(row[part]) for part in parts), flush=True)
        for part in parts:
            print(f"  {part} doubling ratios: bytes {ratios(rows, part, 'bytes')}"
                  f"  time {ratios(rows, part, 'seconds')}")


if __name__ == "__main__":
    main()
