"""Time of the digest preprocessor on single files that hold one long match (a USER: marker,
a ### section, a triple-quoted string, an endpoint URL, a Settings model name), each at 1, 2,
4, 8 and 16 MB, as a digest through run_preprocessor. The report gives each size's time over
the previous size's and the 16 MB time over the 1 MB time, measured in one run: about 2 and
16 where the stage is linear.

With --against-re the artifacts of each file, and of the same files at 10.2 MB, are compared
with what the interpreter's `re` gives for the same patterns
(tests/python/scanner/core/preprocessor_re_model.py; `re` takes seconds per file).

    .venv/bin/python bench/preprocessor_long_files.py [--repeat N] [--against-re]

Exits with status 1 when an artifact list differs from the `re` one.
"""

import argparse
import pathlib
import sys
import tempfile
import time

from kestrun.scanner.core import gitingest_preprocessor

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "python" / "scanner" / "core"))

import preprocessor_re_model as model  # noqa: E402

SIZES_MB = [1, 2, 4, 8, 16]
SEPARATOR = "=" * 48


def best_time(digest, output, repeat):
    best = float("inf")
    for _ in range(repeat):
        started = time.perf_counter()
        gitingest_preprocessor.run_preprocessor(input_path=str(digest), output_path=str(output))
        best = min(best, time.perf_counter() - started)
    return best


def same_as_re(path, content):
    ours = gitingest_preprocessor.extract_artifacts_from_content(path, content)
    file_type = gitingest_preprocessor.classify_file_type(path)
    return ours == model.extract_artifacts_from_content(path, content, file_type)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=3, help="runs per size; the best counts")
    parser.add_argument("--against-re", action="store_true", help="compare with re as well")
    options = parser.parse_args()

    differences = 0
    with tempfile.TemporaryDirectory() as work:
        digest, output = pathlib.Path(work) / "digest.txt", pathlib.Path(work) / "out.json"
        names = list(model.long_file_cases(0))
        header = "".join(f"{size:>6} MB" for size in SIZES_MB)
        print(f"{'case':<22}{header}   doubling ratios   16/1")
        for name in names:
            times = []
            for size in SIZES_MB:
                path, content = model.long_file_cases(size * 1_000_000)[name]
                digest.write_text(f"{SEPARATOR}\nFILE: {path}\n{SEPARATOR}\n{content}\n")
                times.append(best_time(digest, output, options.repeat))
                if options.against_re and not same_as_re(path, content):
                    print(f"{name} at {size} MB: artifacts differ from re's")
                    differences += 1
            ratios = " ".join(f"{b / a:.2f}" for a, b in zip(times, times[1:]))
            print(f"{name:<22}" + "".join(f"{t:>8.3f}s" for t in times)
                  + f"   {ratios}   {times[-1] / times[0]:.1f}")
    if options.against_re:
        for name, (path, content) in model.long_file_cases(10_200_000).items():
            same = same_as_re(path, content)
            differences += not same
            print(f"{name} at 10.2 MB: {'same as' if same else 'DIFFERENT from'} re")
    return 1 if differences else 0


if __name__ == "__main__":
    raise SystemExit(main())
