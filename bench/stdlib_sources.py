"""The python3.13 standard library's source files that the interpreter parses, for the
benchmarks that run over it."""

import ast
import pathlib
import sysconfig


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
