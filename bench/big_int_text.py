"""Time of big int decimal text in kestrun against the interpreter's own conversion.

For each size (decimal digits of the number) one run measures:
  str  - a hexadecimal default value rendered by `extract_signatures_from_file` (parse, crossing
         into the core, decimal text), against `str(int(hex_digits, 16))`;
  int  - a decimal number read from an artifacts JSON file by `load_git_artifacts` (the int
         reaches the interpreter as an int), against `int(decimal_text)`.
The ratio is kestrun's time over the interpreter's (best of --repeat); below 1 is faster.

    .venv/bin/python bench/big_int_text.py [--sizes 10000 100000 500000 2000000] [--repeat 3]
"""

import argparse
import json
import pathlib
import random
import sys
import tempfile
import time

from kestrun.scanner.core import ast_scanner, merger


def best_time(run, repeat):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        result = run()
        best = min(best, time.perf_counter() - start)
    return best, result


def decimal_digits(count, seed):
    generator = random.Random(seed)
    return str(generator.randint(1, 9)) + "".join(
        str(generator.randint(0, 9)) for _ in range(count - 1))


def measure(size, folder, repeat):
    decimal = decimal_digits(size, size)
    number = int(decimal)
    hex_digits = format(number, "x")

    source = folder / f"literal_{size}.py"
    source.write_text(f"def f(x=0x{hex_digits}): pass\n")
    ours_str, records = best_time(lambda: ast_scanner.extract_signatures_from_file(str(source)),
                                  repeat)
    assert records[0]["args"][0]["default"] == decimal
    theirs_str, _ = best_time(lambda: str(int(hex_digits, 16)), repeat)

    artifacts = folder / f"artifacts_{size}.json"
    artifacts.write_text(json.dumps({"artifacts": [{"n": number}]}))
    ours_int, loaded = best_time(lambda: merger.load_git_artifacts(str(artifacts)), repeat)
    assert loaded[0]["n"] == number
    theirs_int, _ = best_time(lambda: int(decimal), repeat)
    return ours_str, theirs_str, ours_int, theirs_int


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+",
                        default=[10**4, 10**5, 5 * 10**5, 2 * 10**6])
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    sys.set_int_max_str_digits(0)
    print(f"{'digits':>9} {'str ours':>9} {'python':>9} {'ratio':>6} "
          f"{'int ours':>9} {'python':>9} {'ratio':>6}")
    with tempfile.TemporaryDirectory() as folder:
        for size in args.sizes:
            ours_str, theirs_str, ours_int, theirs_int = measure(size, pathlib.Path(folder),
                                                                 args.repeat)
            print(f"{size:>9} {ours_str:>9.4f} {theirs_str:>9.4f} {ours_str / theirs_str:>6.2f} "
                  f"{ours_int:>9.4f} {theirs_int:>9.4f} {ours_int / theirs_int:>6.2f}")


if __name__ == "__main__":
    main()
