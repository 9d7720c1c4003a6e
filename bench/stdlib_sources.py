"""The python3.13 standard library's source files that the interpreter parses, for the
benchmarks that run over it."""

import ast
import pathlib
import sysconfig
import time


def load_sources(limit):
    """(path, text) of each parsable standard-library file in path order; `limit` 0 means all."""
    sources = []
    for path in sorted(pathlib.Path(sysconfig.get_paths()["stdlib"]).rglob("*.py")):
        try:
            text = path.read_text(encoding="utf-8")
            ast.parse(text, filename=str(path))
        except (UnicodeDecodeError, SyntaxError, ValueError, RecursionError, MemoryError):
            continue
        sources.append((str(path), text))
        if limit and len(sources) >= limit:
            break
    return sources


def time_parse(paths):
    """Seconds of bare ast.parse over `paths` and the number of files it parsed."""
    parsed = 0
    start = time.perf_counter()
    for path in paths:
        try:
            ast.parse(path.read_text(encoding="utf-8"), filename=str(path))
            parsed += 1
        except (UnicodeDecodeError, SyntaxError, ValueError, RecursionError, MemoryError):
            continue
    return time.perf_counter() - start, parsed
