"""Every file of the interpreter's own standard library that parses: our walks, unparse,
docstrings and source segments against the `ast` module's on the same source."""

import ast
import concurrent.futures
import multiprocessing
import os
import pathlib
import sys
import sysconfig

import _probe_syntax as probe

POSITIONS = ("lineno", "col_offset", "end_lineno", "end_col_offset")
DEFINITIONS = (ast.Module, ast.ClassDef, ast.FunctionDef, ast.AsyncFunctionDef)
# The interpreter's get_source_segment rescans the file for every call: sample sparsely.
SEGMENT_EVERY = 401
RECURSION_ERROR = ("error", "RecursionError")  # the probe's mark for an unparse that hit the depth limit


def kind_and_position(node):
    position = tuple(getattr(node, name, None) for name in POSITIONS) if node._attributes else None
    return (type(node).__name__, position)


class Recorder(ast.NodeVisitor):
    def __init__(self):
        self.order = []

    def visit(self, node):
        self.order.append(kind_and_position(node))
        self.generic_visit(node)


def python_unparse(node):
    try:
        return ast.unparse(node)
    except RecursionError:
        return RECURSION_ERROR


def compare_file(path):
    """Names the first difference of each view, or nothing when the file agrees."""
    try:
        source = pathlib.Path(path).read_text(encoding="utf-8")
        tree = ast.parse(source, path)
    except (UnicodeDecodeError, SyntaxError, RecursionError, MemoryError, ValueError):
        return None  # files that do not parse are not compared
    sys.setrecursionlimit(max(sys.getrecursionlimit(), 5000))
    nodes = list(ast.walk(tree))
    recorder = Recorder()
    recorder.visit(tree)
    expected = {
        "walk": [kind_and_position(node) for node in nodes],
        "preorder": recorder.order,
        "unparse": [python_unparse(node) for node in nodes if isinstance(node, ast.expr)],
        "docstrings": [ast.get_docstring(node) for node in nodes if isinstance(node, DEFINITIONS)],
        "segments": [ast.get_source_segment(source, node) for node in nodes[::SEGMENT_EVERY]],
    }
    ours = probe.views(source, SEGMENT_EVERY)
    differences = []
    for view, wanted in expected.items():
        got = ours[view]
        if got == wanted:
            continue
        at = next((i for i, (a, b) in enumerate(zip(wanted, got)) if a != b), min(len(got), len(wanted)))
        sample = (wanted[at] if at < len(wanted) else None, got[at] if at < len(got) else None)
        differences.append(f"{path}: {view}[{at}]: expected {sample[0]!r}, got {sample[1]!r}")
    return differences, len(expected["unparse"])


def test_stdlib_agrees_with_the_interpreter():
    stdlib = pathlib.Path(sysconfig.get_paths()["stdlib"])
    paths = sorted(str(path) for path in stdlib.rglob("*.py"))
    # Half the processors this process may run on, and workers that start as fresh interpreters:
    # a fork of this process, whose other threads may hold locks, could deadlock.
    workers = max(1, min(4, (os.process_cpu_count() or 1) // 2))
    differences = []
    compared = expressions = 0
    spawn = multiprocessing.get_context("spawn")
    with concurrent.futures.ProcessPoolExecutor(workers, mp_context=spawn) as pool:
        for result in pool.map(compare_file, paths, chunksize=8):
            if result is None:
                continue
            compared += 1
            expressions += result[1]
            differences.extend(result[0])
    assert compared > 1000 and expressions > 1_000_000  # the corpus was really there
    assert differences == []
